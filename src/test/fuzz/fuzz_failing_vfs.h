// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_FAILING_VFS_H
#define VESSARO_TEST_FUZZ_FUZZ_FAILING_VFS_H

#include <sqlite3.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

/**
 * A file layer under SQLite, installed as its default, that fails the K-th write, sync or truncate
 * of any file the library writes (the data file and its journal alike), once or from then on, with
 * the answer a full disk or a failed device gives. Everything else goes to the system's own layer
 * untouched. Counting is off until Arm(), so a target sets up its files untouched and aims the
 * fault at the steps the input chooses.
 *
 * With the disk's memory kept (Arm's `crash`), the layer also knows what each file held at its last
 * sync that the disk accepted, and LoseUnsynced() puts every file back to that, as a power cut
 * after the run would: a write whose sync was refused (or never asked for) is not on the disk,
 * whatever the page cache showed the program afterwards.
 */
class FailingVfs
{
public:
    enum class Answer { Full, WriteError, SyncError };

    /** Installs the layer once per process. */
    static void Install()
    {
        static const bool installed{[] {
            State& s{state()};
            s.real = sqlite3_vfs_find(nullptr);
            assert(s.real);
            s.vfs = *s.real;
            s.vfs.zName = "vessaro-fuzz-failing";
            s.vfs.szOsFile = static_cast<int>(sizeof(File)) + s.real->szOsFile;
            s.vfs.pNext = nullptr;
            s.vfs.xOpen = &Open;
            s.vfs.xDelete = &Delete;
            const int res{sqlite3_vfs_register(&s.vfs, /*makeDflt=*/1)};
            assert(res == SQLITE_OK);
            return true;
        }()};
        (void)installed;
    }

    /** Fails the `at`-th counted call from now on (1 is the next one); 0 counts without failing. */
    static void Arm(uint32_t at, Answer answer, bool persist, bool crash = false)
    {
        State& s{state()};
        s.crash = crash;
        s.synced.clear();
        s.count = 0;
        s.at = at;
        s.answer = answer;
        s.persist = persist;
        s.armed = true;
        s.failed = 0;
    }
    static void Disarm() { state().armed = false; }
    /** Puts every file written since it was last synced back to what that sync left (call with
     *  the files closed); forgets what it knew. */
    static void LoseUnsynced()
    {
        State& s{state()};
        for (const auto& [name, content] : s.synced) {
            std::ofstream out{name, std::ios::binary | std::ios::trunc};
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        s.synced.clear();
        s.crash = false;
    }
    /** Calls failed since the last Arm(). */
    static uint32_t Failed() { return state().failed; }

private:
    struct File {
        sqlite3_file base;  // must come first: SQLite sees this part
        sqlite3_file* real; // the system layer's file, right behind this struct
        const char* name;   // valid until the close, as the library promises
    };
    struct State {
        sqlite3_vfs* real{nullptr};
        sqlite3_vfs vfs{};
        sqlite3_io_methods methods{};
        bool armed{false};
        bool persist{false};
        uint32_t count{0};
        uint32_t at{0};
        uint32_t failed{0};
        Answer answer{Answer::Full};
        bool crash{false};
        //! The content at the last accepted sync of each file written since: what a power cut leaves.
        std::map<std::string, std::string> synced;
    };
    static State& state()
    {
        static State s;
        return s;
    }

    /** Whether this call is the one (or one of those) that fails, and with what. */
    static bool Fails(int& code, int io_code)
    {
        State& s{state()};
        if (!s.armed || s.at == 0) return false;
        ++s.count;
        if (s.count < s.at || (s.count > s.at && !s.persist)) return false;
        ++s.failed;
        code = s.answer == Answer::Full ? SQLITE_FULL : io_code;
        return true;
    }

    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    /** Before the first change of a file since its last sync: what the disk holds of it. */
    static void KeepSynced(sqlite3_file* f)
    {
        State& s{state()};
        const File* file{reinterpret_cast<File*>(f)};
        if (!s.crash || !s.armed || !file->name || s.synced.count(file->name)) return;
        std::string content;
        sqlite3_int64 size{0};
        if (Real(f)->pMethods->xFileSize(Real(f), &size) == SQLITE_OK && size > 0) {
            content.resize(static_cast<size_t>(size));
            if (Real(f)->pMethods->xRead(Real(f), content.data(), static_cast<int>(size), 0) != SQLITE_OK) content.clear();
        }
        s.synced.emplace(file->name, std::move(content));
    }

    static int Close(sqlite3_file* f)
    {
        sqlite3_file* real{Real(f)};
        return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    }
    static int Read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset)
    {
        return Real(f)->pMethods->xRead(Real(f), buf, amount, offset);
    }
    static int Write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset)
    {
        int code;
        if (Fails(code, SQLITE_IOERR_WRITE)) return code;
        KeepSynced(f);
        return Real(f)->pMethods->xWrite(Real(f), buf, amount, offset);
    }
    static int Truncate(sqlite3_file* f, sqlite3_int64 size)
    {
        int code;
        if (Fails(code, SQLITE_IOERR_TRUNCATE)) return code;
        KeepSynced(f);
        return Real(f)->pMethods->xTruncate(Real(f), size);
    }
    static int Sync(sqlite3_file* f, int flags)
    {
        int code;
        if (Fails(code, SQLITE_IOERR_FSYNC)) return code == SQLITE_FULL ? SQLITE_IOERR_FSYNC : code;
        const int res{Real(f)->pMethods->xSync(Real(f), flags)};
        const File* file{reinterpret_cast<File*>(f)};
        if (res == SQLITE_OK && file->name) state().synced.erase(file->name);
        return res;
    }
    static int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
    static int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
    static int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
    static int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
    static int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
    static int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
    static int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags)
    {
        State& s{state()};
        File* file{reinterpret_cast<File*>(f)};
        std::memset(file, 0, sizeof(File));
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        file->name = name;
        const int res{s.real->xOpen(s.real, name, file->real, flags, out_flags)};
        // Without a real file there is nothing to close: SQLite calls no method of a failed open.
        if (res != SQLITE_OK || !file->real->pMethods) {
            file->base.pMethods = nullptr;
            return res;
        }
        // Version 1 methods only: shared memory and memory mapping are what a WAL or mmap build uses,
        // and the wallet's files use neither.
        s.methods = sqlite3_io_methods{};
        s.methods.iVersion = 1;
        s.methods.xClose = &Close;
        s.methods.xRead = &Read;
        s.methods.xWrite = &Write;
        s.methods.xTruncate = &Truncate;
        s.methods.xSync = &Sync;
        s.methods.xFileSize = &FileSize;
        s.methods.xLock = &Lock;
        s.methods.xUnlock = &Unlock;
        s.methods.xCheckReservedLock = &CheckReservedLock;
        s.methods.xFileControl = &FileControl;
        s.methods.xSectorSize = &SectorSize;
        s.methods.xDeviceCharacteristics = &DeviceCharacteristics;
        file->base.pMethods = &s.methods;
        return SQLITE_OK;
    }
    static int Delete(sqlite3_vfs*, const char* name, int sync_dir)
    {
        State& s{state()};
        int code;
        // A journal's deletion ends a commit in the default journal mode: a refused one is a
        // refused write of the commit.
        if (Fails(code, SQLITE_IOERR_DELETE)) return code == SQLITE_FULL ? SQLITE_IOERR_DELETE : code;
        const int res{s.real->xDelete(s.real, name, sync_dir)};
        // A file removed stays removed: the power cut brings back none of its content.
        if (res == SQLITE_OK && name) s.synced.erase(name);
        return res;
    }
};

#endif // VESSARO_TEST_FUZZ_FUZZ_FAILING_VFS_H
