// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_DB_H
#define VESSARO_WALLET_DB_H

#include <serialize.h>
#include <streams.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <util/file_identity.h>
#include <util/fs.h>
#include <util/translation.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ArgsManager;
namespace util {
class AnonymousFile;
} // namespace util

namespace wallet {

/** The serialized key of the "version" record and the client version that a rewrite stores in it,
 *  so that the load that asked for the rewrite does not ask again. */
inline constexpr std::string_view REWRITE_VERSION_KEY{"\x07version", 8};
inline constexpr int32_t CLIENT_VERSION_WRITTEN{290401};
/** The serialized key of the "rewritepending" record, which a Berkeley DB file holds from the
 *  commit that replaced secrets in it until they are gone from the file and from its log. */
inline constexpr std::string_view PENDING_REWRITE_KEY{"\x0erewritepending", 15};
/** The serialized key of the "rewritecopy" record: the name of the copy folder a Berkeley DB
 *  rewrite of the file is about to make, written before the folder is made and left out of the copy. */
inline constexpr std::string_view REWRITE_COPY_KEY{"\x0brewritecopy", 12};

/** A cursor over the records of one batch; must not outlive its batch. */
class DatabaseCursor
{
public:
    explicit DatabaseCursor() = default;
    virtual ~DatabaseCursor() = default;
    DatabaseCursor(const DatabaseCursor&) = delete;
    DatabaseCursor& operator=(const DatabaseCursor&) = delete;

    enum class Status {
        FAIL = 0,
        MORE = 1,
        DONE = 2,
    };

    /** On MORE both streams were cleared and hold the next record's key and value; on DONE and
     *  FAIL they are left as they were. */
    virtual Status Next(DataStream& /*key*/, DataStream& /*value*/) { return Status::FAIL; }
};

/** Reads and writes the records of one database. Keys and values are the unread bytes of the
 *  streams handed in. */
class DatabaseBatch
{
public:
    virtual bool ReadKey(DataStream&& key, DataStream& value) = 0;
    virtual bool WriteKey(DataStream&& key, DataStream&& value, bool overwrite = true) = 0;
    virtual bool EraseRecordKey(DataStream&& key) = 0;
    virtual bool HasRecordKey(DataStream&& key) = 0;

    explicit DatabaseBatch() = default;
    virtual ~DatabaseBatch() = default;
    DatabaseBatch(const DatabaseBatch&) = delete;
    DatabaseBatch& operator=(const DatabaseBatch&) = delete;

    virtual void FlushBatch() = 0;
    virtual void Close() = 0;
    virtual bool EraseKeyPrefix(std::span<const std::byte> prefix) = 0;
    virtual std::unique_ptr<DatabaseCursor> GetNewCursor() = 0;
    virtual std::unique_ptr<DatabaseCursor> GetPrefixCursor(std::span<const std::byte> prefix) = 0;
    /** How many records a prefix cursor would yield at most, when the backend can tell without
     *  reading them; a capacity hint for loaders, none otherwise. */
    virtual std::optional<size_t> CountPrefixRecords(std::span<const std::byte> /*prefix*/) { return std::nullopt; }
    virtual bool TxnBegin() = 0;
    virtual bool TxnCommit() = 0;
    virtual bool TxnAbort() = 0;
    virtual bool HasActiveTxn() = 0;

    /** Room reserved for a serialized key and value: typical records are built without
     *  reallocation (the streams wipe their buffers when freed). */
    static constexpr size_t KEY_RESERVE{1000};
    static constexpr size_t VALUE_RESERVE{10000};

    template <typename K>
    static DataStream SerializeKey(const K& key)
    {
        DataStream ssKey{};
        ssKey.reserve(KEY_RESERVE);
        ssKey << key;
        return ssKey;
    }

    /** False when the key is missing or its value does not decode. */
    template <typename K, typename T>
    bool Read(const K& key, T& value)
    {
        DataStream ssValue{};
        if (!ReadKey(SerializeKey(key), ssValue)) return false;
        try {
            ssValue >> value;
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    template <typename K, typename T>
    bool Write(const K& key, const T& value, bool overwrite = true)
    {
        DataStream ssValue{};
        ssValue.reserve(VALUE_RESERVE);
        ssValue << value;
        return WriteKey(SerializeKey(key), std::move(ssValue), overwrite);
    }

    template <typename K>
    bool Erase(const K& key)
    {
        return EraseRecordKey(SerializeKey(key));
    }

    template <typename K>
    bool Exists(const K& key)
    {
        return HasRecordKey(SerializeKey(key));
    }

    template <typename K, typename T>
    bool ReadValue(const K& key, T& value) { return Read(key, value); }
    template <typename K, typename T>
    bool WriteValue(const K& key, const T& value, bool overwrite = true) { return Write(key, value, overwrite); }
};

/** The refusal of a command that would reach a loaded wallet's file through a path that no
 *  longer leads to it (see WalletDatabase::PathLeadsToOpenFile). */
bilingual_str WalletFileMovedError(const std::string& path);
/** The refusal of a write into a loaded wallet's file that was deleted while the database held it
 *  open: what is written there could never be read again once the wallet is unloaded. */
bilingual_str WalletFileDeletedError(const std::string& path);

/** One open wallet file. */
class WalletDatabase
{
public:
    WalletDatabase() = default;
    virtual ~WalletDatabase() = default;
    WalletDatabase(const WalletDatabase&) = delete;
    WalletDatabase& operator=(const WalletDatabase&) = delete;

    virtual void Open() = 0;
    /** Counts a user of the database (Berkeley DB only). */
    virtual void AcquireUse() = 0;
    virtual void ReleaseUse() = 0;
    /** Rewrites the file, leaving out the records whose key starts with the prefix and storing this
     *  client's version in the "version" record; SQLite also compacts the file. */
    virtual bool Rewrite(const std::optional<std::string>& skip_prefix = std::nullopt) = 0;
    virtual bool Backup(const std::string& dest) const = 0;
    virtual void FlushToDisk() = 0;
    virtual void CloseFile() = 0;
    /** Flushes when nobody uses the database; true when it did. */
    virtual bool PeriodicFlush() = 0;
    virtual void BumpUpdateCounter() = 0;
    /** Closes and reopens the database's environment; Berkeley DB first moves its log on to a new
     *  file, removing the earlier ones. False when that could not be done. */
    virtual bool ReopenEnvironment() = 0;
    virtual std::string FilePath() const = 0;
    virtual std::vector<fs::path> ListFiles() = 0;
    virtual std::string FormatName() const = 0;
    virtual std::unique_ptr<DatabaseBatch> CreateBatch(bool flush_on_close = true) = 0;
    /** The data file the database has open, as the file system knows it: the device, inode and
     *  birth time of a descriptor of it that the database keeps (across a Berkeley DB file's
     *  detaches too), with the canonical path the file had when it was opened. None while the database has opened no
     *  file (in memory, or not yet). A loaded wallet is this file, whatever its path leads to now. */
    virtual std::optional<util::FileIdentity> OpenFileIdentity() const { return std::nullopt; }
    /** Whether `path` leads, at this moment, to the file the database has open: the same device
     *  inode and birth time as OpenFileIdentity(). A path that leads to no file, or to another
     *  file (the wallet's file moved, renamed, replaced or deleted, a link on the path repointed,
     *  a file made on the inode of the deleted one), does not.
     *  A database that has opened no file yet is known by its path. Every use of a loaded wallet's
     *  path (a reopen, a scrub, a copy, a migration, a create over its name) asks this first. */
    bool PathLeadsToOpenFile(const fs::path& path) const;
    /** FilePath() when it still leads to the file the database has open, else nothing. */
    std::optional<fs::path> OwnFilePath() const;
    /** Whether the file the database holds open has no name left: deleted, alone or with its
     *  folder. False while the database holds no descriptor of it (then only its path tells). */
    virtual bool OpenFileDeleted() const { return false; }
    /** Why the wallet's file cannot be reached any more, as the refusal of a write into it says:
     *  deleted while held open, or no longer at its path. Nothing while its path leads to it. */
    std::optional<bilingual_str> LostFileError() const;

    std::atomic<int> m_refcount{0};
    std::atomic<unsigned int> m_update_counter{0};
    /** The lock of the wallet that owns the database, when a wallet does. Its transactions begin
     *  only under that lock: a thread that held the transaction's write gate and then waited for
     *  the wallet lock would deadlock against a block notification, which holds the lock and then
     *  begins the block's transaction. */
    std::atomic<RecursiveMutex*> m_owner_lock{nullptr};
    /** Every write of a wallet's database, in a transaction or on its own, is made under the
     *  wallet's lock, taken before any key manager's lock and before the backend's own write
     *  lock: a write that waited for the backend without it could wait for ever for a block
     *  notification, which holds the wallet lock and a transaction and then wants the key
     *  manager's lock. Aborts where that order is broken; a database no wallet owns (tools,
     *  tests) has no such lock. */
    void AssertOwnerLockHeld() const
    {
        if (RecursiveMutex* owner_lock{m_owner_lock.load()}) AssertLockHeld(*owner_lock);
    }
    // Written only by the periodic flush, which runs once at a time.
    unsigned int m_last_seen_counter{0};
    unsigned int m_last_flushed_counter{0};
    int64_t m_last_update_time{0};
};

enum class DatabaseFileFormat {
    Berkeley = 0,
    Sqlite = 1,
    BerkeleyReadOnly = 2,
    BerkeleySwapped = 3,
};

/** "bdb", "sqlite", "bdb_ro", "bdb_swap". */
std::string DatabaseFileFormatName(DatabaseFileFormat format);

struct DatabaseOptions {
    bool must_exist{false};
    bool must_create{false};
    std::optional<DatabaseFileFormat> required_format;
    uint64_t creation_flags{0};
    SecureString creation_passphrase;
    bool verify{true};
    bool unsafe_sync{false};
    bool shared_memory{false};
    int64_t log_limit_mb{100};
};

enum class DatabaseStatus {
    STATUS_SUCCESS = 0,
    STATUS_BAD_PATH = 1,
    STATUS_BAD_FORMAT = 2,
    STATUS_ALREADY_LOADED = 3,
    STATUS_ALREADY_EXISTS = 4,
    STATUS_NOT_FOUND = 5,
    STATUS_CREATE_FAILED = 6,
    STATUS_LOAD_FAILED = 7,
    STATUS_VERIFY_FAILED = 8,
    STATUS_ENCRYPT_FAILED = 9,
    STATUS_INVALID_BACKUP = 10,
};

/** Reads -unsafesqlitesync, -privdb and -dblogsize into the options; the fields' current values
 *  are the defaults. */
void LoadDatabaseOptionsFromArgs(const ArgsManager& args, DatabaseOptions& options);

/** The wallets of a wallet directory: (path relative to it, "bdb" or "sqlite"). */
std::vector<std::pair<fs::path, std::string>> ListDatabases(const fs::path& wallet_dir);

/** The system's error (an errno value) of the last write a wallet database could not make on this
 *  thread, 0 for none: what a command that failed names as its cause. A command clears it before
 *  it begins. */
int& LastWriteFailure();
/** The cause of a failed write as answers name it: "the disk is full" for a full disk or a quota,
 *  otherwise the system's text of the error. */
std::string WriteFailureCause(int err);
/** `failure` followed by what the disk refused, when a write of this thread was refused since
 *  LastWriteFailure() was last cleared: the answer names its cause. */
std::string WithWriteFailureCause(const std::string& failure);
bilingual_str WithWriteFailureCause(const bilingual_str& failure);

/** The lock file of a directory that a Berkeley DB environment serves. */
inline constexpr const char* BERKELEY_LOCK_FILE{".walletlock"};

/** Writes a small text file that marks what a command made and syncs it and its directory. On failure
 *  nothing is left under the name and errno holds the cause. */
bool WriteMarkFile(const fs::path& file, std::string_view text);
/** Adds one line (ending in a newline) to an existing mark file and syncs it; a kill while it is
 *  written leaves at most a line without its end, which the readers skip. */
bool AppendMarkLine(const fs::path& file, std::string_view line);
/** A mark file's text; nullopt when there is none (or no plain file of a mark's size). */
std::optional<std::string> ReadMarkFile(const fs::path& file);
/** What follows "<label> " on a line of a mark file (possibly nothing). */
std::optional<std::string> ReadMarkLine(const fs::path& file, std::string_view label);
/** What follows "<label> " on each line of a mark file that has it, in their order. */
std::vector<std::string> ReadMarkLines(const fs::path& file, std::string_view label);
/** Removes the folder `dir` with what is in it, the mark file `mark_name` in it last: a kill or a
 *  refused removal on the way leaves the folder marked for what it is. */
bool RemoveMarkedFolder(const fs::path& dir, const fs::path& mark_name, std::error_code& ec);

/** The file a rewrite writes into its copy folder first: the folder is a copy folder by this mark,
 *  which names the file it copies, never by its name. */
inline constexpr const char* REWRITE_COPY_MARK{".rewrite-copy"};
/** How many places beside a file a rewrite may build its copy in. */
inline constexpr int REWRITE_COPY_PLACES{10};
/** The folders beside a Berkeley DB wallet file in which a rewrite of that file may build its copy,
 *  in the order it tries them ("<file>.rewrite", then "<file>.rewrite-1" and on): one taken by
 *  anything but the rewrite's own leftover, an empty folder too, is passed over, never removed. */
std::vector<fs::path> RewriteCopyDirectories(const fs::path& data_file);
/** Writes the mark of a rewrite of `file_name` into the new folder `dir` and syncs it. */
bool MarkRewriteCopy(const fs::path& dir, const fs::path& file_name);
/** Whether `dir` is what a rewrite of `file_name` leaves when it is cut off: a directory (not a
 *  link) with the rewrite's mark for that file, holding nothing else but the copy, which is never a
 *  SQLite file, and the library's region files. */
bool IsRewriteCopyOf(const fs::path& dir, const fs::path& file_name);
/** Whether `path` is a rewrite's marked copy folder, in one of its places beside the file it copies.
 *  It is never a wallet. */
bool IsRewriteCopyDirectory(const fs::path& path);
/** Removes the copy folders that a rewrite of `data_file` cut off by the end of its process left
 *  beside the file, which is whole: the copy replaces it in one rename. A folder that holds a copy
 *  of the file goes only when it is `proven_copy`, the folder the file itself names as its rewrite's
 *  copy; one that holds only the mark (and the library's region files) goes whatever the file says. */
void RemoveRewriteCopy(const fs::path& data_file, const fs::path& proven_copy = {});
/** Whether a copy folder holds a file of the copied file's name. */
bool RewriteCopyHoldsFile(const fs::path& dir, const fs::path& file_name);

/** Whether a file directly in `dir` is a Berkeley DB wallet file (backups, ".bak", are not). */
bool HoldsBerkeleyWalletFiles(const fs::path& dir);
/** Removes the files of a Berkeley DB environment that served `dir` (its log files, "database",
 *  "db.log" and region files) under the directory's lock; false when another process holds the
 *  lock or a file could not be removed. The caller makes sure no environment of this process
 *  serves the directory. */
bool RemoveEnvironmentFiles(const fs::path& dir);
/**
 * Called once a migration has put the new wallet in place of the legacy file `legacy_file`. The
 * Berkeley DB environment of the file's directory logged the legacy wallet's writes, private keys
 * included. When it served that wallet alone its files leave the directory; when it serves other
 * legacy wallets (or is open) it stays for them, and its log moves on to a new file so that no
 * earlier one is kept. The copy folder of a rewrite of the file goes in either case. Whether no
 * file of the environment can still hold the legacy wallet's writes: when not, the caller keeps
 * what tells the next open to try again.
 */
[[nodiscard]] bool RetireLegacyEnvironment(const fs::path& legacy_file);

fs::path SQLiteDataFilePath(const fs::path& path);
fs::path BerkeleyDataFilePath(const fs::path& path);

/** Recognition by header: the btree magic in either byte order at offset 12 of a file of at least
 *  4096 bytes; "SQLite format 3" and the selected network's message start as application id. */
bool IsBDBFile(const fs::path& path);
bool IsSQLiteFile(const fs::path& path);
/** The same tests on the first bytes of a file and its size, for callers that hold them. */
bool IsBDBHeader(std::span<const unsigned char> header, uint64_t file_size);
bool IsSQLiteHeader(std::span<const unsigned char> header, uint64_t file_size);

/** Tells util::AnonymousFile where this program records the hidden names it gives files, and removes
 *  what earlier runs left under such names by their records. Called at each start of the node's
 *  wallets and each run of the wallet tool. */
void SetUpHiddenNameRecords(const ArgsManager& args);

/** Why the last backup copy on this thread failed, for the command that asked: a database's Backup
 *  answers only true or false. Noted by the copy (CopyFileDurably, the SQLite backup), taken (and
 *  cleared) by the command; empty when the copy said nothing. */
void NoteBackupFailure(std::string cause);
std::string TakeBackupFailure();
/** Why the last Backup of `database` on this thread failed, taking the copy's noted cause: that the
 *  database's file is no longer where its path leads (a database that copies from its path refuses
 *  one that leads elsewhere), the copy's own cause, or where the copy said nothing, that the log says. */
bilingual_str BackupFailureText(const WalletDatabase& database, bool* moved = nullptr);
/** The causes of a copy util::AnonymousFile could not make beside `dest`, or not put in place there
 *  (what is left there included), from the errno `err` of the failed call. */
std::string CopyCreateFailure(const fs::path& dest, int err);
std::string CopyPublishFailure(const util::AnonymousFile& file, const fs::path& dest, int err);

/** Copies a wallet file so that the destination always names a complete file: the copy is written
 *  into an unnamed file beside it (mode 0600, util::AnonymousFile), synced, put in place of the
 *  destination in one step, and the directory is synced. A kill leaves no copy behind. On failure
 *  the destination is untouched and `error` says why. */
bool CopyFileDurably(const fs::path& src, const fs::path& dest, std::string& error);
/** The same, with `adjust` applied to the copy's bytes before they are written: it is given each
 *  chunk read and the chunk's offset in the file. Chunks are read whole (64 KiB) up to the end of the
 *  file, so a chunk begins at a multiple of any power of two up to that size. */
bool CopyFileDurably(const fs::path& src, const fs::path& dest, std::string& error,
                     const std::function<void(std::span<std::byte> chunk, uint64_t offset)>& adjust);
/** The same with the temporary file at `tmp`, a name the caller has recorded so that what a kill
 *  leaves there is known; a file already there makes the copy fail. */
bool CopyFileDurably(const fs::path& src, const fs::path& dest, const fs::path& tmp, std::string& error);

std::unique_ptr<WalletDatabase> OpenWalletDatabase(const fs::path& path, const DatabaseOptions& options,
                                                   DatabaseStatus& status, bilingual_str& error);

} // namespace wallet

#endif // VESSARO_WALLET_DB_H
