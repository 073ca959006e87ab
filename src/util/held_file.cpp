// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/held_file.h>

#include <logging.h>
#include <util/syserror.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace util {

// Identifies files by device and inode, so that another spelling of a path or a file moved
// elsewhere does not confuse the caller. HeldFile pins the inode by owning a descriptor, while
// RememberedFile keeps a stamp that StampOf builds for descriptors and paths alike, and compares
// later stamps with it. Both classes make their system calls outside their mutex, which covers
// just the in-memory work on the members.
HeldFile::~HeldFile()
{
    Release();
}

bool HeldFile::Take(int fd, const fs::path& path)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // Ownership of fd passes in even on failure, so it is closed here; the previously held
        // file is let go as well.
        if (fd >= 0) ::close(fd);
        Release();
        return false;
    }
    // The path supplies the canonical name alone. The node comes from fstat on the descriptor, so
    // it stays right even if the path has since been pointed at another file.
    FileIdentity identity{FileIdentity::Of(path).CanonicalPath(),
                          FileIdentity::Node{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
    int old_fd;
    {
        LOCK(m_mutex);
        old_fd = std::exchange(m_fd, fd);
        m_identity = std::move(identity);
    }
    // Closed after the swap, so no caller of Identity can see the new descriptor paired with the
    // old identity.
    if (old_fd >= 0) ::close(old_fd);
    return true;
}

bool HeldFile::Duplicate(int fd, const fs::path& path)
{
    // A failed duplication yields -1, which Take treats like a bad descriptor: what was held is
    // released and the result is false.
    return Take(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0), path);
}

void HeldFile::Release()
{
    int old_fd;
    {
        LOCK(m_mutex);
        old_fd = std::exchange(m_fd, -1);
        m_identity.reset();
    }
    if (old_fd >= 0) ::close(old_fd);
}

std::optional<FileIdentity> HeldFile::Identity() const
{
    LOCK(m_mutex);
    return m_identity;
}

namespace {
/** The stamp from stat where statx is refused (a seccomp filter answers EPERM or ENOSYS): device and
 *  inode only, which the log says once. */
std::optional<RememberedFile::Stamp> StampWithoutBirth(int dirfd, const char* path, int flags, const fs::path& named, int refusal)
{
    static std::atomic<bool> said{false};
    // exchange lets exactly one caller see false, even when several threads arrive together.
    if (!said.exchange(true)) {
        LogWarning("statx is refused here (%s): files are told apart by their device and inode only, without their birth time",
                   SystemErrorText(refusal));
    }
    struct stat st;
    if (::fstatat(dirfd, path, &st, flags) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return RememberedFile::Stamp{FileIdentity{named.empty() ? std::string{} : FileIdentity::Of(named).CanonicalPath(),
                                              FileIdentity::Node{st.st_dev, st.st_ino}},
                                 std::nullopt};
}

std::optional<RememberedFile::Stamp> StampOf(int dirfd, const char* path, int flags, const fs::path& named)
{
    struct statx stx;
    if (::statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &stx) != 0) {
        // Saved at once, because later calls may overwrite errno.
        const int err{errno};
        if (err == EPERM || err == ENOSYS) return StampWithoutBirth(dirfd, path, flags, named, err);
        return std::nullopt;
    }
    // stx_mask tells which fields the file system really filled in; without type and inode there
    // is nothing to compare.
    if ((stx.stx_mask & (STATX_TYPE | STATX_INO)) != (STATX_TYPE | STATX_INO) || !S_ISREG(stx.stx_mode)) return std::nullopt;
    // makedev joins the two halves into the same form as st_dev, so stamps from statx and from
    // fstatat can be compared.
    RememberedFile::Stamp stamp{FileIdentity{named.empty() ? std::string{} : FileIdentity::Of(named).CanonicalPath(),
                                             FileIdentity::Node{makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino}},
                                std::nullopt};
    if (stx.stx_mask & STATX_BTIME) stamp.birth = std::pair{int64_t{stx.stx_btime.tv_sec}, uint32_t{stx.stx_btime.tv_nsec}};
    return stamp;
}
} // namespace

bool RememberedFile::Stamp::SameFileAs(const Stamp& other) const
{
    // A stamp without a node matches nothing, not even another one without a node.
    if (!identity.FileNode() || !other.identity.FileNode() || *identity.FileNode() != *other.identity.FileNode()) return false;
    // A file system that records no birth time leaves the device and inode alone to tell.
    return !birth || !other.birth || *birth == *other.birth;
}

std::optional<RememberedFile::Stamp> RememberedFile::OfDescriptor(int fd, const fs::path& path)
{
    if (fd < 0) return std::nullopt;
    // With AT_EMPTY_PATH the empty name makes statx examine fd itself.
    return StampOf(fd, "", AT_EMPTY_PATH, path);
}

std::optional<RememberedFile::Stamp> RememberedFile::OfPath(const fs::path& path)
{
    // Flags of 0 follow symbolic links, so the stamp is that of the target.
    return StampOf(AT_FDCWD, path.c_str(), 0, path);
}

bool RememberedFile::Take(int fd, const fs::path& path)
{
    std::optional<Stamp> stamp{OfDescriptor(fd, path)};
    LOCK(m_mutex);
    // A failed stamp also replaces the earlier one, so the old file is forgotten.
    m_stamp = std::move(stamp);
    return m_stamp.has_value();
}

void RememberedFile::Remember(Stamp stamp)
{
    LOCK(m_mutex);
    m_stamp = std::move(stamp);
}

bool RememberedFile::Known() const
{
    LOCK(m_mutex);
    return m_stamp.has_value();
}

std::optional<FileIdentity> RememberedFile::Identity() const
{
    LOCK(m_mutex);
    if (!m_stamp) return std::nullopt;
    return m_stamp->identity;
}

bool RememberedFile::Is(const std::optional<Stamp>& other) const
{
    LOCK(m_mutex);
    // With either side absent the answer is false, so an unreadable path never counts as the
    // remembered file.
    return m_stamp && other && m_stamp->SameFileAs(*other);
}

bool RememberedFile::IsAt(const fs::path& path) const
{
    // Compared by node and birth time only: the canonical path is not looked up.
    return Is(StampOf(AT_FDCWD, path.c_str(), 0, fs::path{}));
}

bool RememberedFile::IsOpenAs(int fd) const
{
    return Is(OfDescriptor(fd, fs::path{}));
}

} // namespace util
