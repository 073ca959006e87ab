// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_REFUSING_FS_H
#define VESSARO_TEST_FUZZ_FUZZ_REFUSING_FS_H

// A file system, under the program, that refuses what some real ones refuse: unnamed files
// (O_TMPFILE answers EOPNOTSUPP, as on FUSE mounts) and renames with flags (renameat2 answers
// EINVAL, as on FUSE and some network file systems), and, when asked, the removal of a file
// (unlink answers EBUSY, as for a file in use on a network mount), a hard link (link and linkat
// answer EPERM, as on file systems without them), and the K-th write or sync of a Berkeley DB log
// file (write, pwrite and fdatasync answer a failed device or a full disk), once or from then on.
// Targets run on tmpfs, which accepts all of these, so without this layer the program's other ways
// are never taken.
//
// For the log the layer also keeps what a disk that refused a sync holds: the file as its last
// accepted sync left it, until another sync is accepted. CopyAsLeft() copies a folder as a kill
// right after the answer would leave it: what the refused writes never wrote is not there, and a
// log file whose last sync was refused ends where its last accepted sync left it.
//
// The calls are taken over for the whole process by defining them here: this header is included
// by one source file of a target, and only by targets built from one file. Everything not refused
// goes to the kernel unchanged.

#include <cerrno>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace refusing_fs {

//! Which calls on a log file count towards the refused one.
enum LogCalls : uint8_t { LOG_WRITES = 1, LOG_SYNCS = 2 };

struct Refusals {
    bool unnamed_files{false};
    bool rename_flags{false};
    bool unlink{false};
    bool link{false};
    //! The counted call on a log file that is refused, 1 for the next one; 0: none.
    uint32_t log_at{0};
    uint8_t log_calls{LOG_WRITES | LOG_SYNCS};
    //! Every counted call from the refused one on is refused.
    bool log_persist{false};
    //! The answer: EIO (a failed device) or ENOSPC (a full disk).
    int log_errno{EIO};
};

inline Refusals& Current()
{
    static Refusals refusals;
    return refusals;
}

/** What the layer knows of the log files since the last Set(). */
struct LogState {
    std::mutex mutex;
    //! Whether log calls are looked at: read without the mutex by every write and sync.
    std::atomic<bool> armed{false};
    uint32_t counted{0};
    uint32_t refused{0};
    //! Each log file's size at its last accepted sync (or when the layer first met it), and whether
    //! a sync was refused since.
    std::map<std::string, std::pair<off_t, bool>> durable;
};

inline LogState& Log()
{
    static LogState state;
    return state;
}

/** Whether this thread is copying a folder as a kill leaves it (CopyAsLeft): the copies' writes are
 *  the layer's own, neither counted nor refused, and it holds the log's mutex meanwhile. */
inline bool& CopyingAsLeft()
{
    thread_local bool copying{false};
    return copying;
}

/** What the layer refuses from now on; the count of log calls starts again. */
inline void Set(const Refusals& refusals)
{
    LogState& log{Log()};
    std::lock_guard lock{log.mutex};
    Current() = refusals;
    log.armed = refusals.log_at != 0;
    log.counted = 0;
    log.refused = 0;
    log.durable.clear();
}

/** The calls on log files refused since the last Set(). */
inline uint32_t LogRefused()
{
    LogState& log{Log()};
    std::lock_guard lock{log.mutex};
    return log.refused;
}

/** The path of the log file open as `fd`, or nothing for any other file. */
inline std::optional<std::string> LogFileOf(int fd)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t length{::readlink(link, target, sizeof(target) - 1)};
    if (length <= 0) return std::nullopt;
    const std::string path{target, static_cast<size_t>(length)};
    if (path.find("/database/log.") == std::string::npos) return std::nullopt;
    return path;
}

/** Whether this call on `fd` is refused (errno is set then); counts it when it is one of a log file. */
inline bool RefusesLogCall(int fd, LogCalls call)
{
    if (!Log().armed || CopyingAsLeft()) return false;
    const std::optional<std::string> path{LogFileOf(fd)};
    if (!path) return false;
    LogState& log{Log()};
    std::lock_guard lock{log.mutex};
    const Refusals& refusals{Current()};
    if (!log.durable.contains(*path)) {
        struct stat st;
        log.durable[*path] = {::fstat(fd, &st) == 0 ? st.st_size : 0, false};
    }
    if (!(refusals.log_calls & call)) return false;
    ++log.counted;
    if (log.counted < refusals.log_at || (log.counted > refusals.log_at && !refusals.log_persist)) return false;
    ++log.refused;
    if (call == LOG_SYNCS) log.durable[*path].second = true;
    errno = refusals.log_errno;
    return true;
}

/** Notes an accepted sync of `fd`. */
/** A target's own refusal of a sync (a folder's, say), asked before the log's: whether it refused, with
 *  errno set. One definition of fsync serves both. */
inline std::function<bool(int fd)>& SyncHook()
{
    static std::function<bool(int fd)> hook;
    return hook;
}

inline void LogSynced(int fd)
{
    if (!Log().armed || CopyingAsLeft()) return;
    const std::optional<std::string> path{LogFileOf(fd)};
    if (!path) return;
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    LogState& log{Log()};
    std::lock_guard lock{log.mutex};
    log.durable[*path] = {st.st_size, false};
}

/** Copies the regular files below `from` to `to` (made anew) as a kill now would leave them on a
 *  disk that lost what a refused sync did not make durable. Lock files are left out: a killed
 *  process holds none. */
inline void CopyAsLeft(const std::filesystem::path& from, const std::filesystem::path& to)
{
    LogState& log{Log()};
    std::lock_guard lock{log.mutex};
    // The copy of a log file may be written through the calls this layer takes over (copy_file falls
    // back to plain writes where the kernel's copy does not serve, as for an empty file).
    CopyingAsLeft() = true;
    struct Done {
        ~Done() { CopyingAsLeft() = false; }
    } done;
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    for (auto it{std::filesystem::recursive_directory_iterator(from, ec)}; !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        const std::filesystem::path dest{to / std::filesystem::relative(it->path(), from)};
        if (it->is_directory()) {
            std::filesystem::create_directories(dest);
            continue;
        }
        if (!it->is_regular_file() || it->path().filename() == ".walletlock") continue;
        std::filesystem::copy_file(it->path(), dest, std::filesystem::copy_options::overwrite_existing);
        std::error_code canonical_ec;
        const auto known{log.durable.find(std::filesystem::canonical(it->path(), canonical_ec).native())};
        if (known != log.durable.end() && known->second.second) std::filesystem::resize_file(dest, static_cast<uintmax_t>(known->second.first));
    }
}

} // namespace refusing_fs

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode{0};
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && refusing_fs::Current().unnamed_files) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned int flags)
{
    if (flags != 0 && refusing_fs::Current().rename_flags) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
}

extern "C" int unlink(const char* path)
{
    if (refusing_fs::Current().unlink) {
        errno = EBUSY;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

extern "C" int link(const char* old_path, const char* new_path)
{
    if (refusing_fs::Current().link) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, old_path, AT_FDCWD, new_path, 0));
}

extern "C" int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags)
{
    if (refusing_fs::Current().link) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, old_dir, old_path, new_dir, new_path, flags));
}

extern "C" ssize_t write(int fd, const void* buf, size_t count)
{
    if (refusing_fs::RefusesLogCall(fd, refusing_fs::LOG_WRITES)) return -1;
    return static_cast<ssize_t>(::syscall(SYS_write, fd, buf, count));
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset)
{
    if (refusing_fs::RefusesLogCall(fd, refusing_fs::LOG_WRITES)) return -1;
    return static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, buf, count, offset));
}

extern "C" int fdatasync(int fd)
{
    if (refusing_fs::RefusesLogCall(fd, refusing_fs::LOG_SYNCS)) return -1;
    const int res{static_cast<int>(::syscall(SYS_fdatasync, fd))};
    if (res == 0) refusing_fs::LogSynced(fd);
    return res;
}

extern "C" int fsync(int fd)
{
    if (const auto& hook{refusing_fs::SyncHook()}; hook && hook(fd)) return -1;
    if (refusing_fs::RefusesLogCall(fd, refusing_fs::LOG_SYNCS)) return -1;
    const int res{static_cast<int>(::syscall(SYS_fsync, fd))};
    if (res == 0) refusing_fs::LogSynced(fd);
    return res;
}

#endif // VESSARO_TEST_FUZZ_FUZZ_REFUSING_FS_H
