// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/anonymousfile.h>

#include <random.h>
#include <util/fs_helpers.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {
namespace {

constexpr std::string_view HIDDEN_MARK{".vx-"};
constexpr std::string_view HIDDEN_END{".part"};
constexpr size_t HIDDEN_HEX{16};

fs::path FolderOf(const fs::path& dest)
{
    const fs::path parent{dest.parent_path()};
    return parent.empty() ? fs::path{"."} : parent;
}

/** The start every hidden name of `dest` shares: "." + its name + the mark. */
std::string HiddenPrefix(const fs::path& dest)
{
    return "." + dest.filename().native() + std::string{HIDDEN_MARK};
}

fs::path NewHiddenName(const fs::path& dest)
{
    static constexpr char DIGITS[]{"0123456789abcdef"};
    uint64_t bits{FastRandomContext{}.RandomU64()};
    std::string name{HiddenPrefix(dest)};
    for (size_t i = 0; i < HIDDEN_HEX; ++i, bits >>= 4) name += DIGITS[bits & 0xf];
    name += HIDDEN_END;
    return FolderOf(dest) / fs::path{std::filesystem::path{name}};
}

bool IsHiddenNameOf(std::string_view entry, std::string_view prefix)
{
    if (entry.size() != prefix.size() + HIDDEN_HEX + HIDDEN_END.size()) return false;
    if (entry.substr(0, prefix.size()) != prefix) return false;
    if (entry.substr(entry.size() - HIDDEN_END.size()) != HIDDEN_END) return false;
    for (char c : entry.substr(prefix.size(), HIDDEN_HEX)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool SyncFolder(const fs::path& folder)
{
    const int fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (fd < 0) return false;
    const bool ok{::fsync(fd) == 0};
    const int err{errno};
    ::close(fd);
    errno = err;
    return ok;
}

/** Whether a file system refused to make an unnamed file rather than the folder refusing a file. */
bool UnnamedRefused(int err)
{
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

std::string ProcFdPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

std::optional<AnonymousFile> AnonymousFile::Create(const fs::path& dest, bool allow_unnamed)
{
    if (dest.filename().empty()) {
        errno = EISDIR;
        return std::nullopt;
    }
    RemoveLeftovers(dest);
    const fs::path folder{FolderOf(dest)};
    // Linking an unnamed file needs its descriptor's name under /proc; without /proc the hidden way is
    // the only one.
    if (allow_unnamed && ::access("/proc/self/fd", X_OK) == 0) {
        const int fd{::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)};
        if (fd >= 0) return AnonymousFile{fd, dest, std::nullopt};
        if (!UnnamedRefused(errno)) return std::nullopt;
        // ENOENT is also a folder that does not exist: the hidden way below finds that out again.
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path hidden{NewHiddenName(dest)};
        const int fd{::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (fd >= 0) return AnonymousFile{fd, dest, std::move(hidden)};
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

AnonymousFile::AnonymousFile(AnonymousFile&& other) noexcept
    : m_fd{other.m_fd}, m_dest{std::move(other.m_dest)}, m_hidden{std::move(other.m_hidden)}, m_published{other.m_published}
{
    other.m_fd = -1;
    other.m_hidden.reset();
}

AnonymousFile::~AnonymousFile()
{
    const int err{errno};
    if (m_hidden && !m_published) ::unlink(m_hidden->c_str());
    if (m_fd >= 0) ::close(m_fd);
    errno = err;
}

bool AnonymousFile::Write(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n{::write(m_fd, bytes.data(), bytes.size())};
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

bool AnonymousFile::LinkHidden(fs::path& hidden_out)
{
    const std::string source{ProcFdPath(m_fd)};
    for (int attempt = 0; attempt < 8; ++attempt) {
        hidden_out = NewHiddenName(m_dest);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, hidden_out.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool AnonymousFile::Publish(Publication publication)
{
    if (m_fd < 0 || m_published) {
        errno = EBADF;
        return false;
    }
    // The bytes reach the disk before the name does: a crash after the link must not leave a name on
    // a file of the right size whose blocks were never written.
    if (::fdatasync(m_fd) != 0) return false;
    if (publication == Publication::Replace && !IsReplaceableByRename(m_dest)) return false;

    if (!m_hidden) {
        const std::string source{ProcFdPath(m_fd)};
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, m_dest.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_published = true;
        } else if (errno != EEXIST || publication == Publication::NoReplace) {
            return false;
        } else {
            // A rename replaces in one step, but it needs a name to rename from: the file gets its
            // hidden name only for the moment between the link and the rename.
            fs::path hidden;
            if (!LinkHidden(hidden)) return false;
            if (::rename(hidden.c_str(), m_dest.c_str()) != 0) {
                const int err{errno};
                ::unlink(hidden.c_str());
                errno = err;
                return false;
            }
            m_published = true;
        }
    } else if (publication == Publication::NoReplace) {
        if (!PublishFileNoReplace(*m_hidden, m_dest)) return false;
        m_published = true;
    } else {
        if (::rename(m_hidden->c_str(), m_dest.c_str()) != 0) return false;
        m_published = true;
    }
    m_hidden.reset();
    if (SyncFolder(FolderOf(m_dest))) return true;
    const int err{errno};
    if (publication == Publication::NoReplace) {
        // The name was free before: giving it up again leaves the folder as it was, rather than a file
        // whose name may not survive a crash while the answer is a failure.
        struct stat mine, there;
        if (::fstat(m_fd, &mine) == 0 && ::lstat(m_dest.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
            mine.st_ino == there.st_ino) {
            (void)::unlink(m_dest.c_str());
        }
    }
    errno = err;
    return false;
}

void AnonymousFile::RemoveLeftovers(const fs::path& dest)
{
    const fs::path folder{FolderOf(dest)};
    const std::string prefix{HiddenPrefix(dest)};
    const int err{errno};
    DIR* dir{::opendir(folder.c_str())};
    if (!dir) {
        errno = err;
        return;
    }
    bool removed{false};
    while (const dirent* entry{::readdir(dir)}) {
        if (!IsHiddenNameOf(entry->d_name, prefix)) continue;
        const fs::path path{folder / entry->d_name};
        struct stat st;
        // Only plain files of this user: the hidden names are made as such and nothing else is touched.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlink(path.c_str()) == 0) removed = true;
    }
    ::closedir(dir);
    if (removed) (void)SyncFolder(folder);
    errno = err;
}

bool PublishFileNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // The file system does not know the flag: a link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    (void)::unlink(from.c_str());
    return true;
}

} // namespace util
