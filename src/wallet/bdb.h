// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_BDB_H
#define VESSARO_WALLET_BDB_H

#include <sync.h>
#include <util/fs_helpers.h>
#include <util/file_identity.h>
#include <wallet/db.h>

#include <db_cxx.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace wallet {

class BerkeleyDatabase;

/** Guards the registry of environments and each environment's set of databases, which the checks
 *  across environments (a file loaded under another name, a file another environment may open)
 *  read. Held briefly, and never for work on a file or a library handle: each environment's own
 *  work is under its BerkeleyEnvironment::m_mutex.
 *
 *  Lock order: an environment's m_mutex may be held while g_berkeley_lock is taken, never the
 *  other way round, and no thread holds two environments' m_mutex at once. */
extern RecursiveMutex g_berkeley_lock;

/** The library's unique id of a file. */
struct DatabaseFileId {
    std::array<uint8_t, DB_FILE_ID_LEN> value{};
    bool operator==(const DatabaseFileId& other) const = default;
};

/** The library's messages go to the node's log, whatever the disk can take; those of an
 *  environment's handle also tell it what the library refused (see the definition). */
void LogLibraryMessage(const DbEnv* handle, const char* prefix, const char* message);

/** The library environment of one wallet directory, shared by every wallet file in it. Its open,
 *  recovery, scrub, close and handle reset each take its m_mutex, whoever calls them: two threads
 *  never work on one library handle at once, and the work of one directory holds up no other. */
class BerkeleyEnvironment
{
public:
    BerkeleyEnvironment(const fs::path& dir_path, bool use_shared_memory);
    /** An in-memory environment (no directory, no files). */
    BerkeleyEnvironment();
    ~BerkeleyEnvironment();
    BerkeleyEnvironment(const BerkeleyEnvironment&) = delete;
    BerkeleyEnvironment& operator=(const BerkeleyEnvironment&) = delete;

    bool IsMock() const { return m_mock; }
    bool IsInitialized() const { return m_env_open; }
    /** The directory as its files are reached: through the descriptor held on it once it is held
     *  ("/proc/self/fd/N"), so that wherever it is moved the library and this program find their
     *  files in it, and never in what stands at its old path. Valid while the environment lives. */
    fs::path Directory() const;
    /** Where the directory is now, for messages and for callers that keep a path beyond the
     *  environment's life. */
    std::string DirectoryText() const;
    /** Takes hold of the directory, when it exists and is not held yet. */
    void HoldDirectory() EXCLUSIVE_LOCKS_REQUIRED(g_berkeley_lock);

    /** Guards the environment's state and every open, verify, scrub, flush, close, backup and
     *  rewrite of its files. Recursive: the database operations call environment operations that
     *  take it. See g_berkeley_lock for the order of the two. */
    mutable RecursiveMutex m_mutex;

    bool Open(bilingual_str& error);
    /** Opens the environment with its files cleared of whatever another file's bytes a shared
     *  cache may have left in them (as after an unclean end), even when the last end was clean. */
    void ScrubAtNextOpen() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { m_scrub_at_open = true; }
    void Close();
    /** Closes an environment that the library gave up on (a panic), when no file but the caller's
     *  own is in use, so that the next open recovers it; whether it did. */
    bool RecoverIfPanicked(const BerkeleyDatabase& opening) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    /** How many closes after a panic may keep the library's regions (where it may still hold a handle,
     *  a close past the panic would close that handle again under its freed wrapper): past it, the
     *  environment is not opened again in this process. */
    static constexpr int MAX_REGIONS_KEPT{3};
    bool RegionsKeptAtBound() const EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_regions_kept >= MAX_REGIONS_KEPT; }
    void Flush(bool shutdown);
    /** Retires the log, closes and opens again; false when the log could not be retired or the
     *  environment not reopened. */
    bool ReopenEnvironment();
    /** Moves the log on to a new file and removes every earlier one: none of them is needed by a
     *  recovery any more. Only while no file of the environment is in use. */
    bool RetireLogFiles() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void ResetHandle();
    /** Closes the library's handle and its error file; whether the library closed it cleanly. */
    bool CloseHandle();
    void CloseDatabaseHandle(const fs::path& name);
    /** Checkpoints the log and detaches the file from it: afterwards the file holds all its data. */
    bool CheckpointFile(const std::string& name) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    /** Clears the bytes of a detached file's pages that no record uses (see the definition). */
    void ScrubDetachedFile(const std::string& name) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    /** Records in the directory's lock file, through to the disk, that the file is opened, before
     *  the library opens it: the open after a kill clears what the record names. False when it
     *  could not be recorded. */
    [[nodiscard]] bool RecordOpen(const std::string& name) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    DbTxn* BeginTransaction(int flags = DB_TXN_WRITE_NOSYNC);
    DbEnv* Handle() { return m_env_handle.get(); }

    // Read without a lock (a flush's first look, the loaded-file scan, a batch's checks); written
    // only under m_mutex.
    std::atomic<bool> m_env_open{false};
    std::atomic<bool> m_mock{false};
    /** The directory's canonical path when the environment was made. */
    const std::string m_directory;
    /** The descriptor held on the directory from the first look at it until the environment goes;
     *  -1 before (or where descriptors cannot stand for paths). Set once, under g_berkeley_lock. */
    std::atomic<int> m_dir_fd{-1};
    std::unique_ptr<DbEnv> m_env_handle;
    /** The environment's databases. Read under g_berkeley_lock alone by the checks across
     *  environments; changed only with m_mutex held too, so that what Databases() lists stays
     *  true while m_mutex is held. */
    std::map<fs::path, std::reference_wrapper<BerkeleyDatabase>> m_databases GUARDED_BY(g_berkeley_lock);
    /** The databases, listed under g_berkeley_lock. */
    std::vector<std::pair<fs::path, BerkeleyDatabase*>> Databases() const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    /** The database of the file, if the environment has one. */
    BerkeleyDatabase* FindDatabase(const fs::path& name) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    /** Whether a batch uses one of the environment's files. */
    bool AnyInUse() const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    std::unordered_map<std::string, DatabaseFileId> m_file_ids GUARDED_BY(m_mutex);
    /** Signalled, under m_mutex, when a batch of one of the environment's files ends. */
    std::condition_variable_any m_in_use_signal;
    const bool m_shared_memory{false};

    /** The last system error that the library's messages named (0 for none), for the open's answer. */
    std::atomic<int> m_library_errno{0};
    /** The library reported a panic since the environment opened. */
    std::atomic<bool> m_panicked{false};
    /** A close of a database handle or an end of a transaction that the library refused since the
     *  environment opened (after a panic it refuses them all): it may still hold that handle, whose
     *  wrapper is gone, so the environment is never closed past a panic, which would close it again. */
    std::atomic<bool> m_handle_left_in_library{false};
    /** Notes the answer of a close of one of the environment's handles. */
    void NoteHandleClosed(int ret) { if (ret != 0) m_handle_left_in_library = true; }

private:
    bool m_scrub_at_open GUARDED_BY(m_mutex){false};
    /** Closes since the start that kept the library's regions after a panic. */
    int m_regions_kept GUARDED_BY(m_mutex){0};
    /** Files whose handle closed since the environment opened without their detach (and scrub)
     *  having run after it: a close with any of them is not a clean end. */
    std::set<std::string> m_undetached GUARDED_BY(m_mutex);
    /** Files whose open the lock file records since the environment opened. */
    std::set<std::string> m_recorded_opens GUARDED_BY(m_mutex);
    /** The directory's lock file while this environment holds its lock. */
    std::optional<util::HeldLockId> m_lock GUARDED_BY(m_mutex);
    /** Where the log ended when the environment opened. */
    std::optional<DB_LSN> m_run_start GUARDED_BY(m_mutex);
    /** Files a scrub passed over or could not clear: the next open tries them again. */
    std::set<std::string> m_passed_over GUARDED_BY(m_mutex);
    void MarkDetached(const std::string& name) EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { m_undetached.erase(name); }
    void CloseUnchecked() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    /** A new library handle, for the constructors (before the environment is shared) and ResetHandle. */
    void MakeHandle();
};

/** The directory's environment: the live one when there is one, else a new one. */
std::shared_ptr<BerkeleyEnvironment> AcquireEnvironment(const fs::path& dir_path, bool use_shared_memory);

/** After a migration took a legacy wallet file out of `dir`: removes the directory's environment
 *  files when no other wallet file there can need them and no environment of this process serves
 *  it; otherwise moves its log on to a new file, removing every earlier one, once no file of the
 *  environment is in use. Whether that was done. */
[[nodiscard]] bool RetireBerkeleyEnvironment(const fs::path& dir);

/** A legacy wallet file in its directory's Berkeley DB environment. */
class BerkeleyDatabase : public WalletDatabase
{
public:
    BerkeleyDatabase(std::shared_ptr<BerkeleyEnvironment> env, fs::path filename, const DatabaseOptions& options);
    /** For a caller that holds the environment's m_mutex and g_berkeley_lock: the opener, whose check
     *  that the file is loaded nowhere else and the database's entry in its environment are then one
     *  step. */
    struct LocksHeld {};
    BerkeleyDatabase(LocksHeld, std::shared_ptr<BerkeleyEnvironment> env, fs::path filename, const DatabaseOptions& options);
    ~BerkeleyDatabase() override;

    void Open() override;
    void AcquireUse() override;
    void ReleaseUse() override;
    bool Rewrite(const std::optional<std::string>& skip_prefix = std::nullopt) override;
    bool Backup(const std::string& dest) const override;
    void FlushToDisk() override;
    void CloseFile() override;
    bool PeriodicFlush() override;
    void BumpUpdateCounter() override { ++m_update_counter; }
    bool ReopenEnvironment() override;
    /** The path the file was loaded at, as callers that resolve a wallet's name compare it (the
     *  database itself reaches its file through the folder it holds, wherever that is now). */
    std::string FilePath() const override { return PathToUtf8String(PathFromUtf8String(m_env->m_directory) / m_file_name); }
    std::vector<fs::path> ListFiles() override;
    std::string FormatName() const override { return "bdb"; }
    std::unique_ptr<DatabaseBatch> CreateBatch(bool flush_on_close = true) override;
    std::optional<util::FileIdentity> OpenFileIdentity() const override { return m_file.Identity(); }
    bool OpenFileDeleted() const override;

    bool Verify(bilingual_str& error);
    /** The highest log position of the file's pages (see HighestPageLogPosition), read by the load
     *  before it takes the environment's lock: the checks of the load against the log use it, and
     *  the file's pages are read once for them, holding up no other wallet. */
    void TakePageLogPosition(const std::optional<std::pair<uint32_t, uint32_t>>& position) EXCLUSIVE_LOCKS_REQUIRED(m_env->m_mutex)
    {
        m_page_log_position = position;
        m_page_log_position_read = true;
    }
    /** Whether the file's path in its environment still leads to the file the database opened,
     *  as PathLeadsToOpenFile answers (a database that opened none yet, or in memory, is known by
     *  its path): only then may the library reach the file by its name (a reopen, a detach, a
     *  scrub, a copy). */
    bool StillAtPath() const;

    /** Set at construction, never changed. */
    const std::shared_ptr<BerkeleyEnvironment> m_env;
    std::unique_ptr<Db> m_db;
    const bool m_swap_byte_order;
    const fs::path m_file_name;
    const int64_t m_log_limit_mb;

private:
    struct Unregistered {};
    BerkeleyDatabase(std::shared_ptr<BerkeleyEnvironment> env, fs::path filename, const DatabaseOptions& options, Unregistered);
    /** Enters the database in its environment's set. */
    void Register() EXCLUSIVE_LOCKS_REQUIRED(m_env->m_mutex, g_berkeley_lock);
    /** Rewrites the detached file (see Rewrite), with the environment's lock held. */
    bool RewriteDetached(const std::optional<std::string>& skip_prefix) EXCLUSIVE_LOCKS_REQUIRED(m_env->m_mutex);
    /** The position the load took, or read now where no load took one. */
    std::optional<std::pair<uint32_t, uint32_t>> PageLogPosition(const fs::path& file) EXCLUSIVE_LOCKS_REQUIRED(m_env->m_mutex);
    bool m_page_log_position_read GUARDED_BY(m_env->m_mutex){false};
    std::optional<std::pair<uint32_t, uint32_t>> m_page_log_position GUARDED_BY(m_env->m_mutex);
    /** Opens a database handle on a file of the environment ("main" subdatabase). */
    std::unique_ptr<Db> OpenHandle(const std::string& file, uint32_t flags) const;

    /** The file the first handle opened (or the rewrite put in its place), taken from the
     *  library's own descriptor of it and remembered while the file is detached: a reopen opens
     *  this file or none. */
    util::RememberedFile m_file;
};

/** Wraps a library key/data descriptor; the bytes it points to are wiped when it goes. */
class ScrubbedDbt
{
public:
    /** Over the caller's bytes. */
    explicit ScrubbedDbt(std::span<const std::byte> bytes);
    /** Empty; the library allocates the returned bytes. */
    ScrubbedDbt();
    ~ScrubbedDbt();
    ScrubbedDbt(const ScrubbedDbt&) = delete;
    ScrubbedDbt& operator=(const ScrubbedDbt&) = delete;

    Dbt* get() { return &m_dbt; }
    /** Lets the library return its own buffer (the caller's bytes stay the caller's). */
    void SetMalloc() { m_dbt.set_flags(DB_DBT_MALLOC); }
    std::span<const std::byte> bytes() const
    {
        return {static_cast<const std::byte*>(m_dbt.get_data()), m_dbt.get_data() ? m_dbt.get_size() : 0};
    }

private:
    Dbt m_dbt;
    const void* m_user{nullptr};
};

class BerkeleyCursor : public DatabaseCursor
{
public:
    BerkeleyCursor(BerkeleyDatabase& database, DbTxn* txn, std::span<const std::byte> prefix = {});
    ~BerkeleyCursor() override;
    Status Next(DataStream& key, DataStream& value) override;
    Dbc* Handle() { return m_handle; }

private:
    Dbc* m_handle{nullptr};
    std::vector<std::byte> m_prefix;
    bool m_first_step{true};
};

class BerkeleyBatch : public DatabaseBatch
{
public:
    BerkeleyBatch(BerkeleyDatabase& database, bool read_only, bool flush_on_close = true);
    ~BerkeleyBatch() override;

    bool ReadKey(DataStream&& key, DataStream& value) override;
    bool WriteKey(DataStream&& key, DataStream&& value, bool overwrite = true) override;
    bool EraseRecordKey(DataStream&& key) override;
    bool HasRecordKey(DataStream&& key) override;

    void FlushBatch() override;
    void Close() override;
    bool EraseKeyPrefix(std::span<const std::byte> prefix) override;
    std::unique_ptr<DatabaseCursor> GetNewCursor() override;
    std::unique_ptr<DatabaseCursor> GetPrefixCursor(std::span<const std::byte> prefix) override;
    bool TxnBegin() override;
    bool TxnCommit() override;
    bool TxnAbort() override;
    bool HasActiveTxn() override { return m_txn != nullptr; }

private:
    /** Whether a write or erase that the library answered `ret` for landed, the system's error of
     *  a refusal noted for the command's answer. `refusals_before` is the count of refusals the
     *  library had named on this thread before the call. */
    bool Landed(int ret, uint64_t refusals_before);
    /** Whether the log holds what the library took without a refusal since `refusals_before`:
     *  one it named and left for later (a sync of the log) is found out by a flush. */
    bool LogLanded(uint64_t refusals_before);
    /** Whether the library refused a write or sync of the log inside the open transaction. What it
     *  did meanwhile may be half done in its pages (an overflow chain partly freed), so nothing more
     *  of the transaction goes to it: its commit undoes it. */
    bool TxnRefused() const;

    Db* m_handle{nullptr};
    std::string m_file_name;
    DbTxn* m_txn{nullptr};
    bool m_read_only;
    bool m_flush_on_close;
    BerkeleyEnvironment* m_env;
    BerkeleyDatabase& m_owner;
    /** The refusals the library had named on this thread when the transaction began. */
    uint64_t m_refusals_at_begin{0};
};

/** The Berkeley DB opener of OpenWalletDatabase. */
std::unique_ptr<BerkeleyDatabase> OpenBerkeleyDatabase(const fs::path& path, const DatabaseOptions& options,
                                                       DatabaseStatus& status, bilingual_str& error);

/** Whether the linked library is the one the program was compiled against (major.minor). */
bool BerkeleyDatabaseSanityCheck();
std::string BerkeleyLibraryVersionText();

} // namespace wallet

#endif // VESSARO_WALLET_BDB_H
