// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_SQLITE_H
#define VESSARO_WALLET_SQLITE_H

#include <sync.h>
#include <util/file_identity.h>
#include <util/semaphore.h>
#include <wallet/db.h>

#include <functional>
#include <span>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace wallet {

class SQLiteDatabase;

/** The schema version written into new files; no other is read. */
constexpr int32_t WALLET_SCHEMA_VERSION{0};

/** Runs the transaction statements of a batch; tests put a failing one in its place. */
class SQliteExecHandler
{
public:
    virtual ~SQliteExecHandler() = default;
    virtual int ExecSql(SQLiteDatabase& database, const std::string& statement);
};

class SQLiteCursor : public DatabaseCursor
{
public:
    sqlite3_stmt* m_cursor_stmt_handle{nullptr};
    std::vector<std::byte> m_range_start;
    std::vector<std::byte> m_range_end;

    SQLiteCursor() = default;
    explicit SQLiteCursor(std::vector<std::byte> start, std::vector<std::byte> end)
        : m_range_start{std::move(start)}, m_range_end{std::move(end)} {}
    ~SQLiteCursor() override;

    Status Next(DataStream& key, DataStream& value) override;

private:
    /** A prefix cursor yields only keys that begin with the prefix: the range [P, P+1) also
     *  holds keys shorter than P, which end the walk. */
    bool m_prefix_only{false};
    friend class SQLiteBatch;
};

/**
 * What a write, or a transaction, leaves the records it touched as, for a commit whose sync failed:
 * such a commit may be on disk all the same (the library's answer says only that the sync failed,
 * not whether the journal was still needed to undo it), and the file then decides, read against
 * this set. Each write or erase is noted in the order made as a keyed 64-bit digest of its key and
 * one of the value it left (none for an erased key): short, as the set lives until the commit and a
 * transaction may touch every record of the wallet, and digests rather than values, as the records
 * hold keys. An erased prefix is noted as the erase of each key it removed. The notes are sorted
 * only to read a failed commit back.
 */
class SQLiteWriteSet
{
public:
    /** Room for the notes of a transaction's first records, made once per batch. */
    void Reserve() { m_notes.reserve(RESERVED_NOTES); }
    void NoteWrite(std::span<const std::byte> key, std::span<const std::byte> value);
    void NoteErase(std::span<const std::byte> key);
    /** Appends the notes of `other`, made after every note of this set. */
    void Append(const SQLiteWriteSet& other) { m_notes.insert(m_notes.end(), other.m_notes.begin(), other.m_notes.end()); }
    void Clear() { m_notes.clear(); }

    /** Whether the records read (every record of the file, in any order, through `next`, which
     *  returns false at their end) are as the noted writes left them. Records the set never touched
     *  may be anything. */
    bool HeldBy(const std::function<bool(std::span<const std::byte>& key, std::span<const std::byte>& value)>& next) const;

private:
    static constexpr size_t RESERVED_NOTES{64};
    //! What an erased key's note holds as its value digest; a value's digest is never zero.
    static constexpr uint64_t ERASED{0};
    struct Note {
        uint64_t key;
        uint64_t value;
    };
    std::vector<Note> m_notes;
};

/** Whether the data file, as the next open will find it (after rolling back what its journal
 *  undoes), holds every record as the set leaves it. False when it cannot be read. */
bool SQLiteFileHolds(const std::string& file_text, const SQLiteWriteSet& writes);

class SQLiteBatch : public DatabaseBatch
{
public:
    explicit SQLiteBatch(SQLiteDatabase& database);
    ~SQLiteBatch() override;

    bool ReadKey(DataStream&& key, DataStream& value) override;
    bool WriteKey(DataStream&& key, DataStream&& value, bool overwrite = true) override;
    bool EraseRecordKey(DataStream&& key) override;
    bool HasRecordKey(DataStream&& key) override;

    void FlushBatch() override {}
    void Close() override;
    bool EraseKeyPrefix(std::span<const std::byte> prefix) override;
    std::unique_ptr<DatabaseCursor> GetNewCursor() override;
    std::unique_ptr<DatabaseCursor> GetPrefixCursor(std::span<const std::byte> prefix) override;
    std::optional<size_t> CountPrefixRecords(std::span<const std::byte> prefix) override;
    bool TxnBegin() override;
    bool TxnCommit() override;
    bool TxnAbort() override;
    bool HasActiveTxn() override { return m_in_txn; }

    /** Replaces the statement runner (tests). */
    void SetExecHandler(std::unique_ptr<SQliteExecHandler>&& handler) { m_exec_handler = std::move(handler); }

private:
    SQLiteDatabase& m_database;
    std::unique_ptr<SQliteExecHandler> m_exec_handler;
    sqlite3_stmt* m_read_stmt{nullptr};
    sqlite3_stmt* m_insert_stmt{nullptr};
    sqlite3_stmt* m_overwrite_stmt{nullptr};
    sqlite3_stmt* m_erase_stmt{nullptr};
    sqlite3_stmt* m_erase_prefix_stmt{nullptr};
    bool m_in_txn{false};

    /** The records of the open transaction, for a commit whose outcome the library left unknown. */
    SQLiteWriteSet m_txn_writes;

    void SetupSQLStatements();
    bool ExecStatement(sqlite3_stmt* stmt, std::span<const std::byte> blob);
    /** False (with a warning) when this batch's transaction is gone from the connection. */
    bool WritableInTransaction();
    bool EndTransaction(const char* statement, const char* failure_warning, bool rollback);

    /** Ends this batch's hold on the write gate when it goes out of scope. */
    class GateRelease
    {
    public:
        explicit GateRelease(SQLiteBatch& batch) : m_batch{batch} {}
        GateRelease(const GateRelease&) = delete;
        GateRelease& operator=(const GateRelease&) = delete;
        ~GateRelease();

    private:
        SQLiteBatch& m_batch;
    };
};

/** A wallet file in SQLite's format: one table "main" of key/value blobs. */
class SQLiteDatabase : public WalletDatabase
{
public:
    /** Opens (creating) the data file; throws std::runtime_error with the final message. */
    SQLiteDatabase(const fs::path& dir_path, const fs::path& file_path, const DatabaseOptions& options);
    ~SQLiteDatabase() override;

    void Open() override;
    void AcquireUse() override { assert(false); }
    void ReleaseUse() override { assert(false); }
    bool Rewrite(const std::optional<std::string>& skip_prefix = std::nullopt) override;
    bool Backup(const std::string& dest) const override;
    void FlushToDisk() override {}
    void CloseFile() override;
    bool PeriodicFlush() override { return false; }
    void BumpUpdateCounter() override { ++m_update_counter; }
    bool ReopenEnvironment() override { return true; }
    std::string FilePath() const override { return m_file_text; }
    std::vector<fs::path> ListFiles() override;
    std::string FormatName() const override { return "sqlite"; }
    std::unique_ptr<DatabaseBatch> CreateBatch(bool flush_on_close = true) override;
    std::optional<util::FileIdentity> OpenFileIdentity() const override EXCLUSIVE_LOCKS_REQUIRED(!m_open_file_mutex);
    bool OpenFileDeleted() const override;

    /** Whether a transaction is open on the connection. */
    bool HasActiveTxn();
    /** Where the data file the connection has open is now, for reading it back by path: its folder
     *  may have been renamed or moved since the load. The load-time path where that is not known (the
     *  descriptor unknown, or the file no longer has a name). */
    std::string HeldFileText() const;
    bool Verify(bilingual_str& error);
    /** Closes the connection and gives up this object's share of the library; never throws. */
    void Cleanup() noexcept;

    const fs::path m_directory_path;
    const std::string m_file_text;
    /** Held by an open transaction and by each write outside one. */
    CSemaphore m_write_gate{1};
    sqlite3* m_db{nullptr};
    const bool m_unsafe_sync;
    //! The data file is one that exists: an open never makes it (nor its folder).
    const bool m_must_exist;
    /** The wallet file layer's name; none (the library's default) where it could not be registered. */
    const char* m_vfs_name{nullptr};

private:
    /** Removes the data file (and its journal) after a failed first open, when that open made it,
     *  nobody else held it, and nothing was written to it: a file of no length is no wallet and
     *  blocks none. */
    void RemoveOwnEmptyFile() const noexcept;
    /** Notes the identity of the file the connection has open, once it holds the file's lock. */
    void NoteOpenFile();

    /** Taken from the library's own descriptor of the file: the connection keeps the file, and with
     *  it the identity, for as long as it is open. */
    mutable Mutex m_open_file_mutex;
    std::optional<util::FileIdentity> m_open_file GUARDED_BY(m_open_file_mutex);

    bool m_made_file{false};     //!< the first open created the data file
    bool m_lock_refused{false};  //!< another connection held the file when the open asked for it
    bool m_created_table{false}; //!< the open found the file without its table and made it
};

/** The SQLite opener of OpenWalletDatabase. */
std::unique_ptr<SQLiteDatabase> OpenSQLiteDatabase(const fs::path& path, const DatabaseOptions& options,
                                                   DatabaseStatus& status, bilingual_str& error);

/** The SQLite library version text. */
std::string SQLiteDatabaseVersion();

} // namespace wallet

#endif // VESSARO_WALLET_SQLITE_H
