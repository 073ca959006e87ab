// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/fs_helpers.h>

#include <logging.h>
#include <sync.h>
#include <util/syserror.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <list>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

/** An open descriptor, closed when the holder goes. */
class UniqueFd
{
public:
    explicit UniqueFd(int fd) noexcept : m_fd{fd} {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd{other.m_fd} { other.m_fd = -1; }
    UniqueFd& operator=(UniqueFd&&) = delete;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

bool SyncPath(const fs::path& p, int flags)
{
    const UniqueFd fd{::open(p.c_str(), flags | O_CLOEXEC)};
    if (fd.get() < 0) return false;
    return ::fsync(fd.get()) == 0;
}

fs::path ParentDirectory(const fs::path& p)
{
    const fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void CommitDirectoryOrWarn(const fs::path& dir)
{
    if (!DirectoryCommit(dir)) {
        const int err = errno;
        LogWarning("Failed to write directory %s to disk: %s", QuotedPath(dir), SystemErrorText(err));
    }
}

} // namespace

bool FileCommit(FILE* file)
{
    if (fflush(file) != 0) {
        LogError("fflush failed: %s", SystemErrorText(errno));
        return false;
    }
    if (fdatasync(fileno(file)) != 0) {
        LogError("FlushFileBuffers failed: %s", SystemErrorText(errno));
        return false;
    }
    return true;
}

bool StartFileWriteback(FILE* file)
{
    if (fflush(file) != 0) return false;
#ifdef SYNC_FILE_RANGE_WRITE
    // A length of 0 reaches to the end of the file; pages already being written are not waited for.
    (void)sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return true;
}

bool DirectoryCommit(const fs::path& dirname)
{
    return SyncPath(dirname, O_RDONLY | O_DIRECTORY);
}

bool TruncateFileTo(FILE* file, uint64_t length)
{
    if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
    if (fflush(file) != 0) return false;
    return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

bool LowerFileIoPriority(FILE*)
{
    return false;
}

void AllocateFileRange(FILE* file, uint64_t offset, uint64_t length)
{
    constexpr uint64_t max_off = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    if (offset > max_off || length > max_off - offset || length == 0) return;
    const int fd = fileno(file);
    if (fflush(file) != 0) return;
    int rc;
    do {
        rc = posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length));
    } while (rc == EINTR);
    if (rc == 0) return;
    // Some file systems cannot reserve blocks; a longer (sparse) file still serves the purpose.
    struct stat st;
    const uint64_t end = offset + length;
    if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < end) {
        (void)ftruncate(fd, static_cast<off_t>(end));
    }
}

bool HasFreeDiskSpace(const fs::path& dir, uint64_t additional_bytes)
{
    struct statvfs vfs;
    if (statvfs(dir.c_str(), &vfs) != 0) return false;
    uint64_t free_bytes;
    if (__builtin_mul_overflow(uint64_t{vfs.f_bavail}, uint64_t{vfs.f_frsize}, &free_bytes)) {
        free_bytes = std::numeric_limits<uint64_t>::max();
    }
    return free_bytes >= MIN_DISK_SPACE && free_bytes - MIN_DISK_SPACE >= additional_bytes;
}

bool ReplaceFileByRename(const fs::path& src, const fs::path& dest)
{
    // The new content must be on the disk before its name is; otherwise a crash right after
    // the rename can leave an empty or partial file where the old complete one was.
    if (!SyncPath(src, O_RDONLY)) return false;
    return ReplaceCommittedFileByRename(src, dest);
}

bool IsReplaceableByRename(const fs::path& dest)
{
    struct stat st;
    if (::lstat(dest.c_str(), &st) != 0) return true;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    return false;
}

bool ReplaceCommittedFileByRename(const fs::path& src, const fs::path& dest)
{
    if (!IsReplaceableByRename(dest)) return false;
    if (::rename(src.c_str(), dest.c_str()) != 0) return false;
    // The rename has happened; a failure to make it durable is reported but does not undo it.
    try {
        const fs::path dest_dir = ParentDirectory(dest);
        const fs::path src_dir = ParentDirectory(src);
        CommitDirectoryOrWarn(dest_dir);
        if (src_dir != dest_dir) CommitDirectoryOrWarn(src_dir);
    } catch (const std::exception&) {
        // Only the warning could not be built (a name that is not UTF-8, or no memory).
    }
    return true;
}

bool EnsureDirectoryExists(const fs::path& dir)
{
    try {
        return fs::create_directories(dir);
    } catch (const fs::filesystem_error&) {
        // Another process may have created it meanwhile; a link to a directory counts too.
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) throw;
    }
    return false;
}

bool IsReparsePoint(const fs::path& p)
{
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) {
        const std::error_code ec{errno, std::generic_category()};
        throw fs::filesystem_error("Unable to get file attributes", p, ec);
    }
    return S_ISLNK(st.st_mode);
}

std::pair<bool, std::string> ReadBinaryFile(const fs::path& filename, size_t max_size)
{
    FILE* f = fsbridge::fopen(filename, "rb");
    if (f == nullptr) return {false, {}};
    std::string contents;
    char buffer[4096];
    bool ok = true;
    while (contents.size() < max_size) {
        const size_t want = std::min(sizeof(buffer), max_size - contents.size());
        const size_t n = fread(buffer, 1, want, f);
        contents.append(buffer, n);
        if (n < want) {
            ok = !ferror(f);
            break;
        }
    }
    fclose(f);
    if (!ok) return {false, {}};
    return {true, std::move(contents)};
}

bool WriteBinaryFile(const fs::path& filename, const std::string& data)
{
    const int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // An existing file keeps its mode when truncated; narrow it as well.
    if (fchmod(fd, 0600) != 0) {
        ::close(fd);
        return false;
    }
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = ok && FileCommit(f);
    if (fclose(f) != 0) ok = false;
    return ok;
}

uint64_t FileSizeCapped(const fs::path& filename, uint64_t max_size)
{
    FILE* f = fsbridge::fopen(filename, "rb");
    if (f == nullptr) return 0;
    uint64_t count = 0;
    char buffer[4096];
    while (count < max_size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof(buffer), max_size - count));
        const size_t n = fread(buffer, 1, want, f);
        count += n;
        if (n < want) break;
    }
    fclose(f);
    return count;
}

namespace {

/** $HOME, when it is set to an absolute path. */
fs::path HomeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        LogError("The home directory is not known: HOME is not set");
        return {};
    }
    fs::path p = PathFromUtf8String(home);
    if (!p.is_absolute()) {
        LogError("The home directory is not known: HOME (%s) is not an absolute path", PathToUtf8String(p));
        return {};
    }
    return p;
}

fs::path FindSpecialFolder(int folder)
{
    switch (folder) {
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
        return HomeDirectory();
    case CSIDL_STARTUP: {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        if (config != nullptr && config[0] != '\0') {
            fs::path p = PathFromUtf8String(config);
            // A relative value is invalid for this variable and is ignored.
            if (p.is_absolute()) return p / "autostart";
        }
        const fs::path home = HomeDirectory();
        if (home.empty()) return {};
        return home / ".config" / "autostart";
    }
    default:
        return {};
    }
}

} // namespace

fs::path GetSpecialFolderPath(int folder, bool create)
{
    fs::path p;
    try {
        p = FindSpecialFolder(folder);
        if (!p.empty() && create) EnsureDirectoryExists(p);
    } catch (const std::exception& e) {
        LogError("%s", e.what());
        p.clear();
    }
    if (p.empty()) {
        LogError("SHGetSpecialFolderPathW() failed, could not obtain requested path.");
    }
    return p;
}

namespace {

/** A held lock: the open lock file, and the identity of the file it is on. */
struct HeldLock {
    UniqueFd fd;
    dev_t dev;
    ino_t ino;
    //! The absolute path it was first taken under, for a release after the file was removed.
    std::string path;
};

GlobalMutex g_dir_locks_mutex;
// One entry per lock file, found by its device and inode: the same file under another name
// (a symbolic or hard link, a second mount of its folder) is the same lock.
std::list<HeldLock> g_dir_locks GUARDED_BY(g_dir_locks_mutex);

std::string LockPathText(const fs::path& lock_file)
{
    return fs::absolute(lock_file).lexically_normal().native();
}

HeldLock* FindHeldLock(dev_t dev, ino_t ino) EXCLUSIVE_LOCKS_REQUIRED(g_dir_locks_mutex)
{
    for (HeldLock& held : g_dir_locks) {
        if (held.dev == dev && held.ino == ino) return &held;
    }
    return nullptr;
}

// Locks that belong to the open file (not to the process) are released only when that file
// is closed, so opening and closing the lock file elsewhere in the process cannot drop them.
#ifdef F_OFD_SETLK
constexpr int LOCK_CMD = F_OFD_SETLK;
#else
constexpr int LOCK_CMD = F_SETLK;
#endif

} // namespace

bool TryLockWholeFile(int fd)
{
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (fcntl(fd, LOCK_CMD, &fl) == 0) return true;
    // A kernel without open-file locks still has the per-process kind.
    if (LOCK_CMD != F_SETLK && errno == EINVAL && fcntl(fd, F_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    // Some network file systems refuse every fcntl lock but take a whole-file flock, which belongs to
    // the open file as well and which every process meets there in the same way.
    const int refused{errno};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    // Held by another: said as fcntl says it, so that the caller names another holder.
    errno = errno == EWOULDBLOCK ? EAGAIN : refused;
    return false;
}

namespace util {

namespace {
LockResult TakeDirectoryLock(const fs::path& directory, const fs::path& lockfile_name, bool probe_only, HeldLockId* held_id)
    EXCLUSIVE_LOCKS_REQUIRED(g_dir_locks_mutex)
{
    const fs::path pathLockFile = directory / lockfile_name;
    // Open for reading too, so that what the holder keeps in the file can be read through the
    // descriptor that holds the lock; a file its owner may not read is still locked for writing.
    const auto open_lock_file{[&](int mode) { return ::open(pathLockFile.c_str(), mode | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }};
    int opened{open_lock_file(O_RDWR)};
    if (opened < 0 && errno == EACCES) opened = open_lock_file(O_WRONLY);
    UniqueFd fd{opened};
    if (fd.get() < 0) return LockResult::ErrorWrite;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return LockResult::ErrorWrite;
    if (held_id) *held_id = HeldLockId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    if (FindHeldLock(st.st_dev, st.st_ino)) return LockResult::Success;
    if (!TryLockWholeFile(fd.get())) {
        const int err = errno;
        LogError("Error while attempting to lock directory %s: %s\n", ShownPath(directory), SystemErrorText(err));
        // The caller tells another holder (EAGAIN, EACCES) from a refusal of locks (ENOLCK, EINVAL).
        errno = err;
        return LockResult::ErrorLock;
    }
    if (!probe_only) {
        g_dir_locks.push_back(HeldLock{std::move(fd), st.st_dev, st.st_ino, LockPathText(pathLockFile)});
    }
    return LockResult::Success;
}
} // namespace

LockResult LockDirectory(const fs::path& directory, const fs::path& lockfile_name, bool probe_only)
{
    LOCK(g_dir_locks_mutex);
    return TakeDirectoryLock(directory, lockfile_name, probe_only, nullptr);
}

LockResult LockDirectory(const fs::path& directory, const fs::path& lockfile_name, HeldLockId& held)
{
    LOCK(g_dir_locks_mutex);
    return TakeDirectoryLock(directory, lockfile_name, /*probe_only=*/false, &held);
}

namespace {
/** The descriptor of the held lock on the directory's lock file, or -1. */
int HeldLockDescriptor(const fs::path& directory, const fs::path& lockfile_name) EXCLUSIVE_LOCKS_REQUIRED(g_dir_locks_mutex)
{
    struct stat st;
    if (stat((directory / lockfile_name).c_str(), &st) != 0) return -1;
    const HeldLock* held{FindHeldLock(st.st_dev, st.st_ino)};
    return held ? held->fd.get() : -1;
}

int HeldLockDescriptor(const HeldLockId& lock) EXCLUSIVE_LOCKS_REQUIRED(g_dir_locks_mutex)
{
    const HeldLock* held{FindHeldLock(static_cast<dev_t>(lock.dev), static_cast<ino_t>(lock.ino))};
    return held ? held->fd.get() : -1;
}

std::optional<std::string> ReadLockDescriptor(int fd)
{
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t got{::pread(fd, buffer, sizeof(buffer), static_cast<off_t>(text.size()))};
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<size_t>(got));
    }
}

bool WriteLockDescriptor(int fd, std::string_view text, bool append, bool sync)
{
    // errno names the cause of every refusal, for the caller's text.
    if (fd < 0) {
        errno = ENOLCK;
        return false;
    }
    if (!append && ::ftruncate(fd, 0) != 0) return false;
    // The descriptor appends: after the truncation the text starts the file.
    while (!text.empty()) {
        const ssize_t put{::write(fd, text.data(), text.size())};
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = EIO;
        if (put <= 0) return false;
        text.remove_prefix(static_cast<size_t>(put));
    }
    return !sync || ::fdatasync(fd) == 0;
}
} // namespace

std::optional<std::string> ReadHeldLockFile(const fs::path& directory, const fs::path& lockfile_name)
{
    LOCK(g_dir_locks_mutex);
    return ReadLockDescriptor(HeldLockDescriptor(directory, lockfile_name));
}

std::optional<std::string> ReadHeldLockFile(const HeldLockId& lock)
{
    LOCK(g_dir_locks_mutex);
    return ReadLockDescriptor(HeldLockDescriptor(lock));
}

bool WriteHeldLockFile(const fs::path& directory, const fs::path& lockfile_name, std::string_view text, bool append, bool sync)
{
    LOCK(g_dir_locks_mutex);
    return WriteLockDescriptor(HeldLockDescriptor(directory, lockfile_name), text, append, sync);
}

bool WriteHeldLockFile(const HeldLockId& lock, std::string_view text, bool append, bool sync)
{
    LOCK(g_dir_locks_mutex);
    return WriteLockDescriptor(HeldLockDescriptor(lock), text, append, sync);
}

} // namespace util

void ReleaseDirectoryLock(const fs::path& directory, const fs::path& lockfile_name)
{
    LOCK(g_dir_locks_mutex);
    const fs::path pathLockFile = directory / lockfile_name;
    struct stat st;
    const bool exists = stat(pathLockFile.c_str(), &st) == 0;
    const std::string path = LockPathText(pathLockFile);
    for (auto it = g_dir_locks.begin(); it != g_dir_locks.end(); ++it) {
        if (exists ? it->dev == st.st_dev && it->ino == st.st_ino : it->path == path) {
            g_dir_locks.erase(it);
            return;
        }
    }
}

void ReleaseDirectoryLock(const util::HeldLockId& lock)
{
    LOCK(g_dir_locks_mutex);
    for (auto it = g_dir_locks.begin(); it != g_dir_locks.end(); ++it) {
        if (uint64_t(it->dev) == lock.dev && uint64_t(it->ino) == lock.ino) {
            g_dir_locks.erase(it);
            return;
        }
    }
}

std::string ShownPath(const fs::path& path)
{
    const std::string text{PathToUtf8String(path)};
    constexpr std::string_view held{"/proc/self/fd/"};
    if (!text.starts_with(held)) return text;
    const size_t end{std::min(text.find('/', held.size()), text.size())};
    if (end == held.size() || !std::all_of(text.begin() + held.size(), text.begin() + end, [](char c) { return c >= '0' && c <= '9'; })) {
        return text;
    }
    std::string target(4096, '\0');
    const ssize_t got{::readlink(text.substr(0, end).c_str(), target.data(), target.size())};
    if (got <= 0 || static_cast<size_t>(got) >= target.size()) return text;
    target.resize(static_cast<size_t>(got));
    return target + text.substr(end);
}

void ReleaseDirectoryLocks()
{
    LOCK(g_dir_locks_mutex);
    g_dir_locks.clear();
}

std::optional<fs::perms> ParsePermissionText(std::string_view text)
{
    if (text == "owner") return fs::perms::owner_read | fs::perms::owner_write;
    if (text == "group") return fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    if (text == "all") {
        return fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    }
    if (text.size() != 3 && text.size() != 4) return std::nullopt;
    unsigned bits{0};
    for (const char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        bits = bits * 8 + static_cast<unsigned>(c - '0');
    }
    return static_cast<fs::perms>(bits);
}

std::string SymbolicPermissionsText(fs::perms perms)
{
    const auto has = [&](fs::perms bit) { return (perms & bit) != fs::perms::none; };
    const auto exec = [&](fs::perms x, fs::perms special, char set_exec, char set_only) {
        if (has(special)) return has(x) ? set_exec : set_only;
        return has(x) ? 'x' : '-';
    };
    std::string out;
    out += has(fs::perms::owner_read) ? 'r' : '-';
    out += has(fs::perms::owner_write) ? 'w' : '-';
    out += exec(fs::perms::owner_exec, fs::perms::set_uid, 's', 'S');
    out += has(fs::perms::group_read) ? 'r' : '-';
    out += has(fs::perms::group_write) ? 'w' : '-';
    out += exec(fs::perms::group_exec, fs::perms::set_gid, 's', 'S');
    out += has(fs::perms::others_read) ? 'r' : '-';
    out += has(fs::perms::others_write) ? 'w' : '-';
    out += exec(fs::perms::others_exec, fs::perms::sticky_bit, 't', 'T');
    return out;
}
