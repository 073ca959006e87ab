// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/file_identity.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/syserror.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace util {
namespace {

// The result of one look at a file, in the same form from statx and from the stat fallback; birth
// stays empty when the source gives none.
struct Looked {
    FileIdentity::Node node;
    std::optional<FileIdentity::Birth> birth;
    FileIdentity::Kind kind;
};

FileIdentity::Kind KindOf(mode_t mode)
{
    if (S_ISREG(mode)) return FileIdentity::Kind::FILE;
    if (S_ISDIR(mode)) return FileIdentity::Kind::FOLDER;
    return FileIdentity::Kind::OTHER;
}

/** Where statx is refused (a seccomp filter answers EPERM or ENOSYS): device and inode from stat, without
 *  the birth time, which the log says once. */
std::optional<Looked> LookWithoutBirth(int dirfd, const char* path, int flags, int refusal)
{
    static std::atomic<bool> said{false};
    // exchange hands back the old value, so when several threads get here at once just one of them
    // logs.
    if (!said.exchange(true)) {
        LogWarning("statx is refused here (%s): files are told apart by their device and inode only, without their birth time",
                   SystemErrorText(refusal));
    }
    struct stat st;
    // The flags go through unchanged, so the fallback treats symlinks and empty paths as the
    // refused call would have.
    if (::fstatat(dirfd, path, &st, flags) != 0) return std::nullopt;
    return Looked{{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}, std::nullopt, KindOf(st.st_mode)};
}

std::optional<Looked> Look(int dirfd, const char* path, int flags)
{
    struct statx stx;
    if (::statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &stx) != 0) {
        // Saved at once, since later calls may overwrite errno. Other errors, such as a missing
        // file, mean no result and do not lead to the fallback.
        const int err{errno};
        if (err == EPERM || err == ENOSYS) return LookWithoutBirth(dirfd, path, flags, err);
        return std::nullopt;
    }
    // statx can succeed without filling every field; the mask names those that are valid, and
    // without type and inode there is nothing to identify.
    if ((stx.stx_mask & (STATX_TYPE | STATX_INO)) != (STATX_TYPE | STATX_INO)) return std::nullopt;
    // makedev joins major and minor into the form of st_dev, so nodes from both lookups compare
    // equal for the same file.
    Looked looked{{static_cast<uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor)), static_cast<uint64_t>(stx.stx_ino)},
                  std::nullopt, KindOf(stx.stx_mode)};
    if (stx.stx_mask & STATX_BTIME) looked.birth = FileIdentity::Birth{int64_t{stx.stx_btime.tv_sec}, uint32_t{stx.stx_btime.tv_nsec}};
    return looked;
}

// Gives a text even when the path does not exist or cannot be resolved: each failing step falls
// back to a plainer form. In the loop, "/a/b/" becomes "/a/b", while "/" stays, having no relative
// part.
std::string CanonicalOf(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute{fs::absolute(path, ec)};
    if (ec) absolute = path;
    fs::path canonical{fs::weakly_canonical(absolute, ec)};
    if (ec) canonical = absolute.lexically_normal();
    // "dir/" and "dir" are one folder; the separator would otherwise survive as an empty name.
    while (!canonical.has_filename() && canonical.has_relative_path()) canonical = canonical.parent_path();
    return canonical.native();
}

FileIdentity Identity(std::string canonical, const std::optional<Looked>& looked)
{
    if (!looked) return FileIdentity{std::move(canonical), std::nullopt};
    return FileIdentity{std::move(canonical), looked->node, looked->birth, looked->kind};
}

// Reads a number from the front of text and removes just its digits (and sign): "12:34" gives 12
// and leaves ":34". On overflow or a missing number text stays as it was.
template <typename T>
bool ReadNumber(std::string_view& text, T& value)
{
    const auto [end, ec]{std::from_chars(text.data(), text.data() + text.size(), value)};
    if (ec != std::errc{} || end == text.data()) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
}
} // namespace

FileIdentity FileIdentity::Of(const fs::path& path)
{
    // Flags of 0 follow symlinks, so a link and its target get the same node. A missing file still
    // gets an identity, holding its path alone.
    return Identity(CanonicalOf(path), Look(AT_FDCWD, path.c_str(), 0));
}

std::optional<FileIdentity> FileIdentity::OfDescriptor(int fd, const fs::path& path)
{
    if (fd < 0) return std::nullopt;
    // The empty path with AT_EMPTY_PATH looks at the open descriptor itself, so the node is that
    // of the open file even if another now stands at path.
    const std::optional<Looked> looked{Look(fd, "", AT_EMPTY_PATH)};
    if (!looked) return std::nullopt;
    return Identity(path.empty() ? std::string{} : CanonicalOf(path), looked);
}

std::optional<FileIdentity> FileIdentity::NodeAt(const fs::path& path, Links links)
{
    const std::optional<Looked> looked{Look(AT_FDCWD, path.c_str(), links == Links::KEEP ? AT_SYMLINK_NOFOLLOW : 0)};
    if (!looked) return std::nullopt;
    return Identity(std::string{}, looked);
}

std::optional<FileIdentity> FileIdentity::FolderAt(const fs::path& dir)
{
    // KEEP looks at a link itself, so a symlink to a folder is not of kind FOLDER and gives
    // nothing.
    std::optional<FileIdentity> identity{NodeAt(dir, Links::KEEP)};
    if (!identity || identity->Type() != Kind::FOLDER) return std::nullopt;
    return identity;
}

bool FileIdentity::IsAt(const fs::path& path) const
{
    if (!m_node) return false;
    const std::optional<FileIdentity> there{NodeAt(path)};
    return there && SameNode(*there);
}

void FileIdentity::Refresh()
{
    // Only a path: an identity made from another kind of key has no file to look at.
    if (m_node || !PathFromUtf8String(m_canonical).is_absolute()) return;
    // When the look fails the identity stays without a node, so a later call tries again; once a
    // node is set it is not replaced here.
    if (const std::optional<Looked> looked{Look(AT_FDCWD, m_canonical.c_str(), 0)}) {
        m_node = looked->node;
        m_birth = looked->birth;
        m_kind = looked->kind;
    }
}

std::string FileIdentity::NodeText(char separator) const
{
    if (!m_node) return {};
    std::string text{tinyformat::formatString("%u%c%u", m_node->first, separator, m_node->second)};
    // Nanoseconds are padded to nine digits, which the parser relies on: with ':' as separator,
    // device 5, inode 70 and birth 12 s 34 ns give "5:70:12.000000034".
    if (m_birth) text += tinyformat::formatString("%c%d.%09u", separator, m_birth->first, m_birth->second);
    return text;
}

std::optional<FileIdentity> FileIdentity::FromNodeText(std::string_view text, char separator)
{
    Node node;
    if (!ReadNumber(text, node.first) || text.empty() || text.front() != separator) return std::nullopt;
    text.remove_prefix(1);
    if (!ReadNumber(text, node.second)) return std::nullopt;
    // A text that ends after the inode is complete: it was written for a file without a known
    // birth time.
    if (text.empty()) return FileIdentity{std::string{}, node};
    if (text.front() != separator) return std::nullopt;
    text.remove_prefix(1);
    Birth birth;
    // Ten characters are the dot and exactly nine digits, so "12.34" is refused rather than read
    // as 34 nanoseconds.
    if (!ReadNumber(text, birth.first) || text.size() != 10 || text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    if (!ReadNumber(text, birth.second) || !text.empty() || birth.second >= 1'000'000'000) return std::nullopt;
    return FileIdentity{std::string{}, node, birth};
}

// Replaces whatever was remembered: a failed look or anything but a regular file clears it and
// returns false. The file is looked at before locking, so the mutex is not held during system
// calls.
bool RememberedFile::Take(int fd, const fs::path& path)
{
    std::optional<FileIdentity> identity{FileIdentity::OfDescriptor(fd, path)};
    if (identity && identity->Type() != FileIdentity::Kind::FILE) identity.reset();
    LOCK(m_mutex);
    m_identity = std::move(identity);
    return m_identity.has_value();
}

void RememberedFile::Remember(FileIdentity identity)
{
    LOCK(m_mutex);
    m_identity = std::move(identity);
}

bool RememberedFile::Known() const
{
    LOCK(m_mutex);
    return m_identity.has_value();
}

// Returns a copy made under the lock, which later changes to the remembered file do not affect.
std::optional<FileIdentity> RememberedFile::Identity() const
{
    LOCK(m_mutex);
    return m_identity;
}

bool RememberedFile::IsOpenAs(int fd) const
{
    // A descriptor that cannot be looked at, like having nothing remembered, gives false.
    const std::optional<FileIdentity> open{FileIdentity::OfDescriptor(fd)};
    LOCK(m_mutex);
    return m_identity && open && m_identity->SameNodeAs(*open);
}

} // namespace util
