// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/sqlitevfs.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>

namespace wallet {
namespace {

constexpr const char* VFS_NAME{"vessaro-wallet"};

// SQLite hands out no descriptor of the files it opens. Its own file layer on this system opens
// them through a replaceable "open" call, which is replaced by one that notes, for the thread that
// is opening a main database file through this layer at that moment, the descriptor that the
// library got for that file's name.
using OpenCall = int (*)(const char*, int, int);
OpenCall g_library_open{nullptr};

struct PendingOpen {
    const char* name;
    int fd{-1};
    int refused{0}; //!< the error of the first open of the name that failed
};
thread_local PendingOpen* t_pending{nullptr};

/** The system's error of the last write, length change, sync or open of a file of this layer that
 *  failed on this thread. */
thread_local int t_file_failure{0};

/** The system's error of the last lock of a wallet file on this thread that the file system itself
 *  refused (no other process held the file); 0 once a lock is taken or found held. */
thread_local int t_lock_refusal{0};

int NotingOpen(const char* path, int flags, int mode)
{
    const int fd{g_library_open(path, flags, mode)};
    const int err{errno};
    // The library may open a file more than once for one open (a descriptor of 0 to 2 is given up
    // and the file opened again, a refused open for writing tried again for reading): the last
    // descriptor it kept is the file's.
    if (t_pending && path && std::strcmp(path, t_pending->name) == 0) {
        if (fd >= 0) {
            t_pending->fd = fd;
        } else if (t_pending->refused == 0) {
            // The open the library asked for first; a retry for reading only fails for its own reasons.
            t_pending->refused = err;
        }
    }
    errno = err;
    return fd;
}

void InstallNotingOpen()
{
    sqlite3_vfs* unix_vfs{sqlite3_vfs_find("unix")};
    if (!unix_vfs || unix_vfs->iVersion < 3 || !unix_vfs->xGetSystemCall || !unix_vfs->xSetSystemCall) return;
    const auto current{reinterpret_cast<OpenCall>(unix_vfs->xGetSystemCall(unix_vfs, "open"))};
    if (!current) return;
    g_library_open = current;
    if (unix_vfs->xSetSystemCall(unix_vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(NotingOpen)) != SQLITE_OK) {
        g_library_open = nullptr;
    }
}

/** This layer's file: the file of the layer below (held apart, since that layer is chosen at each
 *  open and its files differ in size) and, for a main database file, the descriptor noted. */
struct WalletFile {
    sqlite3_file base;
    sqlite3_file* inner;
    int fd;
    int write_refusal; //!< why the main database file is open for reading only, where it was refused
    //! The file system refused the layer below its fcntl locks: this file is locked by a whole-file flock
    //! instead, at the level noted (SQLITE_LOCK_NONE while it is let go).
    bool by_flock;
    int flock_level;
};

sqlite3_file* Inner(sqlite3_file* f) { return reinterpret_cast<WalletFile*>(f)->inner; }
const sqlite3_io_methods& Below(sqlite3_file* f) { return *Inner(f)->pMethods; }

int Close(sqlite3_file* f)
{
    sqlite3_file* inner{Inner(f)};
    const int ret{inner->pMethods ? inner->pMethods->xClose(inner) : SQLITE_OK};
    sqlite3_free(inner);
    reinterpret_cast<WalletFile*>(f)->inner = nullptr;
    return ret;
}
int Read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) { return Below(f).xRead(Inner(f), buf, amount, offset); }
/** Notes the system's error of a failed change of the file: the library's own answer says only "disk
 *  I/O error", and the error it keeps for the connection is read after later calls replaced it. */
int NoteFailure(sqlite3_file* f, int ret)
{
    if (ret == SQLITE_OK) return ret;
    const int err{errno};
    int last{0};
    if ((ret & 0xff) == SQLITE_FULL) {
        last = ENOSPC;
    } else if (Below(f).xFileControl(Inner(f), SQLITE_FCNTL_LAST_ERRNO, &last) != SQLITE_OK || last == 0) {
        last = err;
    }
    if (last != 0) t_file_failure = last;
    errno = err;
    return ret;
}
int Write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) { return NoteFailure(f, Below(f).xWrite(Inner(f), buf, amount, offset)); }
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return NoteFailure(f, Below(f).xTruncate(Inner(f), size)); }
int Sync(sqlite3_file* f, int flags) { return NoteFailure(f, Below(f).xSync(Inner(f), flags)); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Below(f).xFileSize(Inner(f), size); }
/** Whether an error of a lock call says the file system takes no fcntl lock at all (not that another holds it). */
bool LocksRefused(int err) { return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS; }

/** Locks a main database file by flock, where the file system refuses fcntl locks (some network file
 *  systems). The wallet's connection holds its file in exclusive mode, so every level is held as one
 *  exclusive lock: another process (or another connection) meets the file held, as it would below. */
int LockByFlock(WalletFile& file, int level)
{
    if (file.flock_level == SQLITE_LOCK_NONE && level > SQLITE_LOCK_NONE) {
        if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                t_lock_refusal = 0;
                return SQLITE_BUSY;
            }
            t_file_failure = t_lock_refusal = errno;
            return SQLITE_IOERR_LOCK;
        }
    }
    if (level > file.flock_level) file.flock_level = level;
    t_lock_refusal = 0;
    return SQLITE_OK;
}

/** Whether the error of a lock call is how the system says that another holds the file (or held it
 *  until a moment ago), rather than that it refused the call. */
bool HeldAnswer(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EACCES || err == EINTR; }

int Lock(sqlite3_file* f, int level)
{
    auto& file{*reinterpret_cast<WalletFile*>(f)};
    if (file.by_flock) return LockByFlock(file, level);
    errno = 0;
    const int ret{Below(f).xLock(Inner(f), level)};
    const int lock_err{errno};
    if (ret == SQLITE_OK) {
        t_lock_refusal = 0;
        return ret;
    }
    // The layer below answers most refusals of the lock call as if another held the file (SQLITE_BUSY
    // for ENOLCK or EACCES, SQLITE_PERM for EPERM), so the file system is asked itself, by a test that
    // takes nothing: it shows a holder in another process. Within this process the layer below answers
    // for itself, without a call that could be refused.
    const int primary{ret & 0xff};
    if ((primary != SQLITE_BUSY && ret != SQLITE_IOERR_LOCK && primary != SQLITE_PERM) || file.fd < 0) return ret;
    if (lock_err == 0) {
        t_lock_refusal = 0;
        return ret;
    }
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(file.fd, F_GETLK, &probe) != 0) {
        const int probe_err{errno};
        // Only the first lock of an unlocked file turns to flock: a file already locked below stays so.
        if (LocksRefused(probe_err) && level == SQLITE_LOCK_SHARED) {
            file.by_flock = true;
            return LockByFlock(file, level);
        }
        t_file_failure = t_lock_refusal = HeldAnswer(lock_err) ? probe_err : lock_err;
        errno = lock_err;
        return ret;
    }
    if (probe.l_type != F_UNLCK || HeldAnswer(lock_err)) {
        t_lock_refusal = 0;
    } else {
        t_file_failure = t_lock_refusal = lock_err;
    }
    errno = lock_err;
    return ret;
}
int Unlock(sqlite3_file* f, int level)
{
    auto& file{*reinterpret_cast<WalletFile*>(f)};
    if (!file.by_flock) return Below(f).xUnlock(Inner(f), level);
    if (level < file.flock_level) {
        if (level == SQLITE_LOCK_NONE) (void)::flock(file.fd, LOCK_UN);
        file.flock_level = level;
    }
    return SQLITE_OK;
}
int CheckReservedLock(sqlite3_file* f, int* out)
{
    const auto& file{*reinterpret_cast<WalletFile*>(f)};
    if (!file.by_flock) return Below(f).xCheckReservedLock(Inner(f), out);
    // No other process gets past the flock: a reserved lock can only be this connection's.
    *out = file.flock_level >= SQLITE_LOCK_RESERVED ? 1 : 0;
    return SQLITE_OK;
}
int FileControl(sqlite3_file* f, int op, void* arg) { return Below(f).xFileControl(Inner(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Below(f).xSectorSize(Inner(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Below(f).xDeviceCharacteristics(Inner(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) { return Below(f).xShmMap(Inner(f), region, size, extend, out); }
int ShmLock(sqlite3_file* f, int offset, int n, int flags) { return Below(f).xShmLock(Inner(f), offset, n, flags); }
void ShmBarrier(sqlite3_file* f) { Below(f).xShmBarrier(Inner(f)); }
int ShmUnmap(sqlite3_file* f, int delete_flag) { return Below(f).xShmUnmap(Inner(f), delete_flag); }
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) { return Below(f).xFetch(Inner(f), offset, amount, out); }
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) { return Below(f).xUnfetch(Inner(f), offset, p); }

// A file of the layer below that lacks the later calls is served by the table without them, so
// the library never calls what is not there.
const sqlite3_io_methods g_methods_v1{1, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock,
                                      FileControl, SectorSize, DeviceCharacteristics,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const sqlite3_io_methods g_methods_v3{3, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock,
                                      FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier,
                                      ShmUnmap, Fetch, Unfetch};

sqlite3_vfs g_vfs;

/** The library's default layer of the moment, below this one. */
sqlite3_vfs* Below()
{
    sqlite3_vfs* vfs{sqlite3_vfs_find(nullptr)};
    return vfs && vfs != &g_vfs ? vfs : sqlite3_vfs_find("unix");
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags)
{
    auto* own{reinterpret_cast<WalletFile*>(file)};
    own->base.pMethods = nullptr;
    own->fd = -1;
    own->write_refusal = 0;
    own->by_flock = false;
    own->flock_level = SQLITE_LOCK_NONE;
    sqlite3_vfs* below{Below()};
    own->inner = below ? static_cast<sqlite3_file*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(below->szOsFile))) : nullptr;
    if (!own->inner) return SQLITE_NOMEM;
    std::memset(own->inner, 0, static_cast<size_t>(below->szOsFile));

    PendingOpen pending{name};
    const bool main_db{name && (flags & SQLITE_OPEN_MAIN_DB) != 0};
    if (name) t_pending = &pending;
    int opened_flags{0};
    const int ret{below->xOpen(below, name, own->inner, flags, &opened_flags)};
    if (out_flags) *out_flags = opened_flags;
    t_pending = nullptr;
    if (ret != SQLITE_OK && pending.refused != 0) t_file_failure = pending.refused;

    if (!own->inner->pMethods) {
        // The library closes only a file that has methods: nothing more comes for this one.
        sqlite3_free(own->inner);
        own->inner = nullptr;
        return ret == SQLITE_OK ? SQLITE_CANTOPEN : ret;
    }
    own->base.pMethods = own->inner->pMethods->iVersion >= 3 ? &g_methods_v3 : &g_methods_v1;
    if (ret == SQLITE_OK && main_db) {
        own->fd = pending.fd;
        // The library opens a file it may not write for reading instead.
        if ((opened_flags & SQLITE_OPEN_READONLY) && (flags & SQLITE_OPEN_READWRITE)) own->write_refusal = pending.refused;
    }
    return ret;
}

int Delete(sqlite3_vfs*, const char* name, int sync_dir) { return Below()->xDelete(Below(), name, sync_dir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return Below()->xAccess(Below(), name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) { return Below()->xFullPathname(Below(), name, size, out); }
void* DlOpen(sqlite3_vfs*, const char* name) { return Below()->xDlOpen(Below(), name); }
void DlError(sqlite3_vfs*, int size, char* out) { Below()->xDlError(Below(), size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return Below()->xDlSym(Below(), handle, symbol); }
void DlClose(sqlite3_vfs*, void* handle) { Below()->xDlClose(Below(), handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return Below()->xRandomness(Below(), size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return Below()->xSleep(Below(), microseconds); }
int CurrentTime(sqlite3_vfs*, double* now) { return Below()->xCurrentTime(Below(), now); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return Below()->xGetLastError(Below(), size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now)
{
    sqlite3_vfs* below{Below()};
    if (below->iVersion >= 2 && below->xCurrentTimeInt64) return below->xCurrentTimeInt64(below, now);
    double days;
    const int ret{below->xCurrentTime(below, &days)};
    *now = static_cast<sqlite3_int64>(days * 86400000.0);
    return ret;
}

bool Register()
{
    static std::once_flag once;
    static bool built{false};
    std::call_once(once, [] {
        sqlite3_vfs* below{Below()};
        if (!below) return;
        g_vfs = sqlite3_vfs{};
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = static_cast<int>(sizeof(WalletFile));
        g_vfs.mxPathname = below->mxPathname;
        g_vfs.zName = VFS_NAME;
        g_vfs.xOpen = Open;
        g_vfs.xDelete = Delete;
        g_vfs.xAccess = Access;
        g_vfs.xFullPathname = FullPathname;
        g_vfs.xDlOpen = DlOpen;
        g_vfs.xDlError = DlError;
        g_vfs.xDlSym = DlSym;
        g_vfs.xDlClose = DlClose;
        g_vfs.xRandomness = Randomness;
        g_vfs.xSleep = Sleep;
        g_vfs.xCurrentTime = CurrentTime;
        g_vfs.xGetLastError = GetLastError;
        g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        InstallNotingOpen();
        built = true;
    });
    // Never the default: the layer below is whatever is.
    return built && (sqlite3_vfs_find(VFS_NAME) == &g_vfs || sqlite3_vfs_register(&g_vfs, /*makeDflt=*/0) == SQLITE_OK);
}

} // namespace

const char* WalletVfsName()
{
    return Register() ? VFS_NAME : nullptr;
}

namespace {
WalletFile* MainFile(sqlite3* db)
{
    sqlite3_file* file{nullptr};
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file) return nullptr;
    if (file->pMethods != &g_methods_v1 && file->pMethods != &g_methods_v3) return nullptr;
    return reinterpret_cast<WalletFile*>(file);
}
} // namespace

int MainFileDescriptor(sqlite3* db)
{
    const WalletFile* file{MainFile(db)};
    return file ? file->fd : -1;
}

int MainFileWriteRefusal(sqlite3* db)
{
    const WalletFile* file{MainFile(db)};
    return file ? file->write_refusal : 0;
}

int TakeFileFailure()
{
    return std::exchange(t_file_failure, 0);
}

int TakeLockRefusal()
{
    return std::exchange(t_lock_refusal, 0);
}

} // namespace wallet
