// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/sqlitebackup.h>

#include <logging.h>

#include <sqlite3.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace wallet {
namespace {

// SQLite opens files by name, and an unnamed file has none that opens it again (its /proc name
// resolves to a path that does not exist). A file system of SQLite's own, which knows one kind of
// file only, serves the backup's destination straight from the descriptor instead: "<prefix><fd>"
// names it. Anything else SQLite would open through it (a journal, a temporary file) is refused, so
// the backup cannot leave a file beside the destination.
constexpr const char* VFS_NAME{"vessaro-descriptor"};
constexpr std::string_view FD_PREFIX{"descriptor:"};

struct DescriptorFile {
    sqlite3_file base;
    int fd;
};

int DescriptorOf(sqlite3_file* file) { return reinterpret_cast<DescriptorFile*>(file)->fd; }

int FileClose(sqlite3_file*)
{
    // The descriptor belongs to the caller, who syncs and names the file.
    return SQLITE_OK;
}

int FileRead(sqlite3_file* file, void* buf, int amount, sqlite3_int64 offset)
{
    auto* out{static_cast<unsigned char*>(buf)};
    size_t done{0};
    while (done < static_cast<size_t>(amount)) {
        const ssize_t n{::pread(DescriptorOf(file), out + done, static_cast<size_t>(amount) - done, offset + static_cast<off_t>(done))};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SQLITE_IOERR_READ;
        if (n == 0) {
            // SQLite requires the rest of a short read to be zeros.
            std::memset(out + done, 0, static_cast<size_t>(amount) - done);
            return SQLITE_IOERR_SHORT_READ;
        }
        done += static_cast<size_t>(n);
    }
    return SQLITE_OK;
}

int FileWrite(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset)
{
    const auto* in{static_cast<const unsigned char*>(buf)};
    size_t done{0};
    while (done < static_cast<size_t>(amount)) {
        const ssize_t n{::pwrite(DescriptorOf(file), in + done, static_cast<size_t>(amount) - done, offset + static_cast<off_t>(done))};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == ENOSPC || errno == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        done += static_cast<size_t>(n);
    }
    return SQLITE_OK;
}

int FileTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return ::ftruncate(DescriptorOf(file), static_cast<off_t>(size)) == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

int FileSync(sqlite3_file*, int)
{
    // The owner of the descriptor syncs once, before it names the file.
    return SQLITE_OK;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size)
{
    struct stat st;
    if (::fstat(DescriptorOf(file), &st) != 0) return SQLITE_IOERR_FSTAT;
    *size = st.st_size;
    return SQLITE_OK;
}

// Only the one connection of the backup ever sees the file: locks have nothing to guard.
int FileLock(sqlite3_file*, int) { return SQLITE_OK; }
int FileUnlock(sqlite3_file*, int) { return SQLITE_OK; }
int FileCheckReservedLock(sqlite3_file*, int* reserved)
{
    *reserved = 0;
    return SQLITE_OK;
}
int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int FileSectorSize(sqlite3_file*) { return 4096; }
int FileDeviceCharacteristics(sqlite3_file*) { return 0; }

const sqlite3_io_methods IO_METHODS{
    /*iVersion=*/1, FileClose, FileRead, FileWrite, FileTruncate, FileSync, FileSize, FileLock, FileUnlock,
    FileCheckReservedLock, FileControl, FileSectorSize, FileDeviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

sqlite3_vfs* DefaultVfs() { return sqlite3_vfs_find(nullptr); }

int VfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    file->pMethods = nullptr;
    if (!name || !(flags & SQLITE_OPEN_MAIN_DB)) return SQLITE_CANTOPEN;
    const std::string_view text{name};
    if (text.substr(0, FD_PREFIX.size()) != FD_PREFIX) return SQLITE_CANTOPEN;
    int fd{-1};
    const std::string_view digits{text.substr(FD_PREFIX.size())};
    const auto [end, ec]{std::from_chars(digits.data(), digits.data() + digits.size(), fd)};
    if (ec != std::errc{} || end != digits.data() + digits.size() || fd < 0) return SQLITE_CANTOPEN;
    auto* own{reinterpret_cast<DescriptorFile*>(file)};
    own->fd = fd;
    own->base.pMethods = &IO_METHODS;
    if (out_flags) *out_flags = flags;
    return SQLITE_OK;
}

int VfsDelete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE_NOENT; }

int VfsAccess(sqlite3_vfs*, const char*, int, int* result)
{
    // No journal or write-ahead log ever exists beside the destination.
    *result = 0;
    return SQLITE_OK;
}

int VfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    const size_t length{std::strlen(name)};
    if (length + 1 > static_cast<size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

void* VfsDlOpen(sqlite3_vfs*, const char*) { return nullptr; }
void VfsDlError(sqlite3_vfs*, int size, char* out)
{
    if (size > 0) out[0] = '\0';
}
void (*VfsDlSym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void VfsDlClose(sqlite3_vfs*, void*) {}
int VfsRandomness(sqlite3_vfs*, int size, char* out) { return DefaultVfs()->xRandomness(DefaultVfs(), size, out); }
int VfsSleep(sqlite3_vfs*, int microseconds) { return DefaultVfs()->xSleep(DefaultVfs(), microseconds); }
int VfsCurrentTime(sqlite3_vfs*, double* now) { return DefaultVfs()->xCurrentTime(DefaultVfs(), now); }
int VfsGetLastError(sqlite3_vfs*, int, char*) { return 0; }

sqlite3_vfs g_vfs{
    /*iVersion=*/1, /*szOsFile=*/static_cast<int>(sizeof(DescriptorFile)), /*mxPathname=*/64, /*pNext=*/nullptr,
    VFS_NAME, /*pAppData=*/nullptr, VfsOpen, VfsDelete, VfsAccess, VfsFullPathname, VfsDlOpen, VfsDlError,
    VfsDlSym, VfsDlClose, VfsRandomness, VfsSleep, VfsCurrentTime, VfsGetLastError,
    nullptr, nullptr, nullptr, nullptr};

bool RegisterVfs()
{
    static std::once_flag once;
    static int result{SQLITE_ERROR};
    std::call_once(once, [] { result = sqlite3_vfs_register(&g_vfs, /*makeDflt=*/0); });
    return result == SQLITE_OK;
}

} // namespace

bool SQLiteBackupIntoFile(sqlite3* source, int fd, std::string& error)
{
    const auto note{[&](const char* step, const std::string& why) {
        LogWarning("Unable to %s sqlite backup: %s", step, why);
        if (error.empty()) error = why;
    }};
    if (!RegisterVfs()) {
        note("begin", "the descriptor file system cannot be registered");
        return false;
    }
    const std::string name{std::string{FD_PREFIX} + std::to_string(fd)};
    sqlite3* copy{nullptr};
    int res{sqlite3_open_v2(name.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, VFS_NAME)};
    // Without a journal the destination's pages go straight into the file; a backup cut short is
    // thrown away whole, so there is nothing to roll back.
    if (res == SQLITE_OK) res = sqlite3_exec(copy, "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
    if (res != SQLITE_OK) {
        note("begin", copy ? sqlite3_errmsg(copy) : sqlite3_errstr(res));
        sqlite3_close(copy);
        return false;
    }
    bool ok{true};
    sqlite3_backup* backup{sqlite3_backup_init(copy, "main", source, "main")};
    if (!backup) {
        note("begin", sqlite3_errmsg(source));
        ok = false;
    } else {
        res = sqlite3_backup_step(backup, -1);
        if (res != SQLITE_DONE) {
            note("continue", sqlite3_errstr(res));
            ok = false;
        }
        res = sqlite3_backup_finish(backup);
        if (res != SQLITE_OK) {
            if (ok) note("finish", sqlite3_errstr(res));
            ok = false;
        }
    }
    res = sqlite3_close(copy);
    if (res != SQLITE_OK) {
        if (ok) note("finish", sqlite3_errstr(res));
        ok = false;
    }
    return ok;
}

} // namespace wallet
