// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/sqlite_fault_vfs.h>

#include <util/check.h>

#include <sqlite3.h>

namespace wallet {
namespace {

// Wraps SQLite's default file layer so that chosen operations on a rollback journal can be made to
// fail. The constructor registers a copy of the real layer whose open function places a small
// wrapper in front of the library's own file object. Calls on that file then pass through
// g_methods to the real one, and Truncate and Sync first consult the live ScopedJournalFaults
// through g_active. The state is global, so only one instance may exist at a time.
ScopedJournalFaults* g_active{nullptr};
sqlite3_vfs* g_real{nullptr};
// SQLite keeps the pointer it is given at registration, not a copy, so this needs static storage.
sqlite3_vfs g_fault_vfs;

/** The layer's file: a flag, then the library's own file object. */
struct FaultFile {
    // Must stay the first member: SQLite passes a pointer to it, which the functions below cast
    // back to FaultFile.
    sqlite3_file base;
    bool journal;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->Real(); }

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) { return Real(f)->pMethods->xRead(Real(f), buf, amount, offset); }
int Write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) { return Real(f)->pMethods->xWrite(Real(f), buf, amount, offset); }
int Truncate(sqlite3_file* f, sqlite3_int64 size)
{
    // A refused truncation never reaches the real file, so the journal keeps its contents.
    if (reinterpret_cast<FaultFile*>(f)->journal && g_active && g_active->fail_journal_truncate) {
        ++g_active->refused;
        return SQLITE_IOERR_TRUNCATE;
    }
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags)
{
    if (reinterpret_cast<FaultFile*>(f)->journal && g_active && g_active->fail_journal_sync) {
        // Starting at -1 keeps a failed size query from looking like an empty journal. With
        // fail_journal_sync_when_empty set, a journal of 512 bytes is synced as usual and one of 0
        // bytes is refused.
        sqlite3_int64 size{-1};
        if (!g_active->fail_journal_sync_when_empty || (Real(f)->pMethods->xFileSize(Real(f), &size) == SQLITE_OK && size == 0)) {
            ++g_active->refused;
            return SQLITE_IOERR_FSYNC;
        }
    }
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) { return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out); }
int ShmLock(sqlite3_file* f, int offset, int n, int flags) { return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags); }
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int delete_flag) { return Real(f)->pMethods->xShmUnmap(Real(f), delete_flag); }
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) { return Real(f)->pMethods->xFetch(Real(f), offset, amount, out); }
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), offset, p); }

const sqlite3_io_methods g_methods{3, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock,
                                   FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier,
                                   ShmUnmap, Fetch, Unfetch};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags)
{
    auto* fault{reinterpret_cast<FaultFile*>(file)};
    fault->journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    // The real layer gets its own vfs pointer and the file area behind the wrapper, never the
    // wrapper itself.
    const int ret{g_real->xOpen(g_real, name, fault->Real(), flags, out_flags)};
    // The library closes a file only when it has methods.
    fault->base.pMethods = fault->Real()->pMethods ? &g_methods : nullptr;
    return ret;
}

} // namespace

ScopedJournalFaults::ScopedJournalFaults() : m_original{sqlite3_vfs_find(nullptr)}
{
    Assert(!g_active && m_original && m_original->iVersion >= 1);
    g_real = m_original;
    // Copying the whole structure keeps the real layer's other functions and its private data, so
    // deleting files or checking access works unchanged.
    g_fault_vfs = *m_original;
    g_fault_vfs.zName = "vessaro-journal-faults";
    // SQLite allocates this many bytes per file, which must cover the wrapper and the real object
    // that Real() finds right after it.
    g_fault_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + m_original->szOsFile;
    g_fault_vfs.pNext = nullptr;
    g_fault_vfs.xOpen = Open;
    g_active = this;
    Assert(sqlite3_vfs_register(&g_fault_vfs, /*makeDflt=*/1) == SQLITE_OK);
}

ScopedJournalFaults::~ScopedJournalFaults()
{
    sqlite3_vfs_unregister(&g_fault_vfs);
    // Registering a layer that is already known only makes it the default again.
    sqlite3_vfs_register(m_original, /*makeDflt=*/1);
    // Files still open keep forwarding after this, but no longer look at the destroyed object's
    // switches.
    g_active = nullptr;
}

} // namespace wallet
