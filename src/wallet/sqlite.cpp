// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/sqlite.h>

#include <chainparams.h>
#include <crypto/siphash.h>
#include <logging.h>
#include <random.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/anonymousfile.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/syserror.h>
#include <wallet/sqlitebackup.h>
#include <wallet/sqlitevfs.h>

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wallet {


static GlobalMutex g_sqlite_lock;
static int g_sqlite_users GUARDED_BY(g_sqlite_lock) = 0;

namespace {

/** The selected network's message start read as a big-endian number. */
uint32_t ExpectedApplicationId()
{
    const MessageStartBytes& m{CurrentChainParams().MessageStart()};
    return (uint32_t{m[0]} << 24) | (uint32_t{m[1]} << 16) | (uint32_t{m[2]} << 8) | uint32_t{m[3]};
}

void ErrorLogCallback(void* arg, int code, const char* msg)
{
    // The callback is installed without context.
    assert(arg == nullptr);
    LogWarning("SQLite Error. Code: %d. Message: %s", code, msg);
}

int TraceSqlCallback(unsigned code, void* context, void* param1, void* param2)
{
    auto* db = static_cast<SQLiteDatabase*>(context);
    if (code == SQLITE_TRACE_STMT) {
        auto* stmt = static_cast<sqlite3_stmt*>(param1);
        // Bound values of writing statements (keys, secrets) never reach the log.
        char* expanded{sqlite3_stmt_readonly(stmt) ? sqlite3_expanded_sql(stmt) : nullptr};
        LogPrintLevel_(VXLog::WALLETDB, VXLog::Level::Trace, /*should_ratelimit=*/false, "[%s] SQLite Statement: %s\n",
                       db->FilePath(), expanded ? expanded : static_cast<const char*>(param2));
        if (expanded) sqlite3_free(expanded);
    }
    return SQLITE_OK;
}

/** A failure of the disk rather than of the statement: the write's commit may have landed. */
bool OutcomeUnknown(int result)
{
    const int primary{result & 0xff};
    return primary == SQLITE_IOERR || primary == SQLITE_FULL;
}

/** The text of a result: for the disk's failure or a refused open (of the journal, say), the cause
 *  the system gave the refused call (a full disk said plainly) rather than the library's "disk I/O
 *  error" or "unable to open database file". */
std::string ResultText(int result)
{
    const int primary{result & 0xff};
    const bool system_cause{OutcomeUnknown(result) || primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY};
    const int refused{system_cause ? TakeFileFailure() : 0};
    if ((result & 0xff) == SQLITE_FULL) return WriteFailureCause(ENOSPC);
    if (refused != 0) return WriteFailureCause(refused);
    return sqlite3_errstr(result);
}

void ApplyPragma(sqlite3* db, const std::string& key, const std::string& value, const std::string& err_msg)
{
    const std::string stmt_text{tinyformat::formatString("PRAGMA %s = %s", key, value)};
    const int ret{sqlite3_exec(db, stmt_text.c_str(), nullptr, nullptr, nullptr)};
    if (ret != SQLITE_OK) {
        throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: %s: %s\n", err_msg, ResultText(ret)));
    }
}

std::optional<int> QueryPragmaInteger(sqlite3* db, const std::string& key, const std::string& description,
                                      bilingual_str& error)
{
    sqlite3_stmt* pragma_read_stmt{nullptr};
    int ret{sqlite3_prepare_v2(db, ("PRAGMA " + key).c_str(), -1, &pragma_read_stmt, nullptr)};
    if (ret != SQLITE_OK) {
        sqlite3_finalize(pragma_read_stmt);
        error = Untranslated(tinyformat::formatString("SQLiteDatabase: Failed to prepare the statement to fetch %s: %s", description,
                                       sqlite3_errstr(ret)));
        return std::nullopt;
    }
    ret = sqlite3_step(pragma_read_stmt);
    if (ret != SQLITE_ROW) {
        sqlite3_finalize(pragma_read_stmt);
        error = Untranslated(tinyformat::formatString("SQLiteDatabase: Failed to fetch %s: %s", description, sqlite3_errstr(ret)));
        return std::nullopt;
    }
    const int result{sqlite3_column_int(pragma_read_stmt, 0)};
    sqlite3_finalize(pragma_read_stmt);
    return result;
}

/** Switches the connection's rollback journal to truncation at the end of each transaction; the
 *  library answers a mode it cannot take with the mode it keeps, so the answer is checked. */
void RequireTruncatingJournal(sqlite3* db)
{
    sqlite3_stmt* stmt{nullptr};
    int ret{sqlite3_prepare_v2(db, "PRAGMA journal_mode = TRUNCATE", -1, &stmt, nullptr)};
    std::string mode;
    if (ret == SQLITE_OK) {
        ret = sqlite3_step(stmt);
        const unsigned char* text{ret == SQLITE_ROW ? sqlite3_column_text(stmt, 0) : nullptr};
        if (text) mode = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(stmt);
    if (mode != "truncate") {
        throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to set the journal mode to truncate: %s\n",
                                                          mode.empty() ? ResultText(ret) : mode));
    }
}

/** Binds the bytes as a BLOB without copying them; an empty span is an empty BLOB, never NULL. */
bool BindBlobToStatement(sqlite3_stmt* stmt, int index, std::span<const std::byte> blob, const std::string& description)
{
    static constexpr char EMPTY{'\0'};
    const void* data{blob.data() ? static_cast<const void*>(blob.data()) : static_cast<const void*>(&EMPTY)};
    const int res{sqlite3_bind_blob(stmt, index, data, static_cast<int>(blob.size()), SQLITE_STATIC)};
    if (res != SQLITE_OK) {
        LogWarning("Unable to bind %s to statement: %s", description, sqlite3_errstr(res));
        sqlite3_clear_bindings(stmt);
        sqlite3_reset(stmt);
        return false;
    }
    return true;
}

void ResetStatement(sqlite3_stmt* stmt)
{
    sqlite3_clear_bindings(stmt);
    sqlite3_reset(stmt);
}

std::span<const std::byte> ColumnBlob(sqlite3_stmt* stmt, int col)
{
    const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(stmt, col));
    const size_t size{static_cast<size_t>(sqlite3_column_bytes(stmt, col))};
    return {data, data ? size : 0};
}

/** The keys of the write set's digests: one pair per process, drawn when first needed, so that
 *  nobody who chooses records (a peer's transaction, an imported label) can choose a collision. */
struct WriteSetKeys {
    uint64_t key0{RandomSaltWord()}, key1{RandomSaltWord()}, value0{RandomSaltWord()}, value1{RandomSaltWord()};
};

const WriteSetKeys& DigestKeys()
{
    static const WriteSetKeys keys;
    return keys;
}

uint64_t KeyDigestOf(std::span<const std::byte> key)
{
    const WriteSetKeys& keys{DigestKeys()};
    return SipHasher{keys.key0, keys.key1}.Write(std::span{reinterpret_cast<const unsigned char*>(key.data()), key.size()}).Finalize();
}

/** Never zero: zero is an erased key's note. */
uint64_t ValueDigestOf(std::span<const std::byte> value)
{
    const WriteSetKeys& keys{DigestKeys()};
    const uint64_t digest{SipHasher{keys.value0, keys.value1}.Write(std::span{reinterpret_cast<const unsigned char*>(value.data()), value.size()}).Finalize()};
    return digest == 0 ? 1 : digest;
}

/** Notes the disk's failure of a write that did not land, for the command's answer. */
void NoteWriteFailure(sqlite3* db, int result)
{
    if (!OutcomeUnknown(result)) return;
    // The file layer's note is the system's error of the refused call itself; the connection's is
    // only what the system said last.
    const int refused{TakeFileFailure()};
    const int err{refused != 0 ? refused : db ? sqlite3_system_errno(db) : 0};
    LastWriteFailure() = (result & 0xff) == SQLITE_FULL ? ENOSPC : err != 0 ? err : EIO;
}

/** A wallet file holds private keys: it exists with mode 0600 before the library opens it (the
 *  library gives its journal the data file's mode). Returns whether this call made the file;
 *  EEXIST and every other failure are left to the library's open, which reports them. */
bool CreateDataFileUserOnly(const std::string& file_text)
{
    const int fd{::open(file_text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

/** How long an open waits for another connection to let go of the file. Two programs that open
 *  one wallet at once would otherwise each find the other's lock and both give up; the wait
 *  orders them, and a file held for longer is refused as before. */
constexpr int EXCLUSIVE_LOCK_WAIT_MS{1000};

const char* const EXCLUSIVE_LOCK_REFUSAL{"SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it "
                                         "being used by another instance of Vessaro Tolvy Zund?\n"};

/** The text of an open that could not write the file: the disk's own failure, said plainly. */
std::string WriteFailureText(int result)
{
    return tinyformat::formatString("SQLiteDatabase: Unable to write to the database: %s\n", ResultText(result));
}

} // namespace

std::string SQLiteDatabaseVersion()
{
    return std::string{sqlite3_libversion()};
}

SQLiteDatabase::SQLiteDatabase(const fs::path& dir_path, const fs::path& file_path, const DatabaseOptions& options)
    : m_directory_path{dir_path}, m_file_text{PathToUtf8String(file_path)}, m_unsafe_sync{options.unsafe_sync},
      m_must_exist{options.must_exist}
{
    {
        LOCK(g_sqlite_lock);
        LogInfo("Using SQLite Version %s\n", SQLiteDatabaseVersion());
        LogInfo("Using wallet %s\n", PathToUtf8String(m_directory_path));

        if (++g_sqlite_users == 1) {
            int ret{sqlite3_config(SQLITE_CONFIG_LOG, ErrorLogCallback, nullptr)};
            if (ret != SQLITE_OK) {
                --g_sqlite_users;
                throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to setup error log: %s\n", sqlite3_errstr(ret)));
            }
            ret = sqlite3_config(SQLITE_CONFIG_SERIALIZED);
            if (ret != SQLITE_OK) {
                --g_sqlite_users;
                throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to configure serialized threading mode: %s\n",
                                                   sqlite3_errstr(ret)));
            }
        }
        const int ret{sqlite3_initialize()};
        if (ret != SQLITE_OK) {
            --g_sqlite_users;
            throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to initialize SQLite: %s\n", sqlite3_errstr(ret)));
        }
        // Registered before any connection of the process opens through it.
        m_vfs_name = WalletVfsName();
    }

    try {
        Open();
        // Two creators of one wallet both pass the check that it does not exist; the one that got
        // the file only once the other had made it (and let go) is the second user of that file.
        if (options.must_create && !m_created_table) throw std::runtime_error(EXCLUSIVE_LOCK_REFUSAL);
    } catch (const std::runtime_error&) {
        Cleanup();
        RemoveOwnEmptyFile();
        throw;
    }
}

void SQLiteDatabase::RemoveOwnEmptyFile() const noexcept
{
    // A refused lock means another open holds the file, which may not have written it yet.
    if (!m_made_file || m_lock_refused) return;
    std::error_code ec;
    const fs::path file{PathFromUtf8String(m_file_text)};
    if (fs::file_size(file, ec) != 0 || ec || !fs::remove(file, ec)) return;
    // A journal beside it can only be this open's own, and has nothing to roll back into.
    fs::remove(PathFromUtf8String(m_file_text + "-journal"), ec);
}

SQLiteDatabase::~SQLiteDatabase()
{
    Cleanup();
}

void SQLiteDatabase::Cleanup() noexcept
{
    try {
        CloseFile();
    } catch (const std::runtime_error& e) {
        // Only possible while statements of the connection are alive, which the contract forbids.
        LogWarning("%s", e.what());
    }

    LOCK(g_sqlite_lock);
    if (--g_sqlite_users == 0) {
        const int ret{sqlite3_shutdown()};
        if (ret != SQLITE_OK) {
            LogWarning("SQLiteDatabase: Failed to shutdown SQLite: %s", sqlite3_errstr(ret));
        }
    }
}

void SQLiteDatabase::Open()
{
    // A file that must exist is never made again where it went: the open fails instead. A new one's
    // folder is made here, but not the folders it is in: one of them gone now was renamed or moved
    // (the wallet directory, say) since the path was found, and is not made again at its old path.
    const int flags{SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READWRITE | (m_must_exist ? 0 : SQLITE_OPEN_CREATE)};

    if (m_db == nullptr) {
        if (std::error_code ec; !fs::is_directory(m_directory_path, ec) &&
                                (m_must_exist || (::mkdir(m_directory_path.c_str(), 0777) != 0 && errno != EEXIST))) {
            throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to open database in directory '%s': it is not there",
                                                              PathToUtf8String(m_directory_path)));
        }
        if (std::string why; !CheckDirectoryWritable(m_directory_path, why)) {
            throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to open database in directory '%s': %s",
                                                              PathToUtf8String(m_directory_path), why));
        }
        if (!m_must_exist && CreateDataFileUserOnly(m_file_text)) m_made_file = true;
        int ret{sqlite3_open_v2(m_file_text.c_str(), &m_db, flags, m_vfs_name)};
        if (ret != SQLITE_OK) {
            // The library hands out a connection even when opening fails; it must be closed.
            sqlite3_close(m_db);
            m_db = nullptr;
            throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to open database: %s\n", sqlite3_errstr(ret)));
        }
        ret = sqlite3_busy_timeout(m_db, EXCLUSIVE_LOCK_WAIT_MS);
        if (ret != SQLITE_OK) {
            throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to set the lock wait: %s\n", sqlite3_errstr(ret)));
        }
        ret = sqlite3_extended_result_codes(m_db, 1);
        if (ret != SQLITE_OK) {
            throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to enable extended result codes: %s\n", sqlite3_errstr(ret)));
        }
        if (LogAcceptCategory(VXLog::WALLETDB, VXLog::Level::Trace)) {
            ret = sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, TraceSqlCallback, this);
            if (ret != SQLITE_OK) {
                LogWarning("Failed to enable SQL tracing for %s", FilePath());
            }
        }
    }

    if (sqlite3_db_readonly(m_db, "main") != 0) {
        if (const int refused{MainFileWriteRefusal(m_db)}; refused != 0) {
            throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Unable to open the database for writing: %s\n",
                                                              SystemErrorText(refused)));
        }
        throw std::runtime_error("SQLiteDatabase: Database opened in readonly mode but read-write permissions are needed");
    }

    // A refused change or lock noted before this open is not this open's.
    (void)TakeFileFailure();
    (void)TakeLockRefusal();

    // Exclusive locking keeps every other connection, in this process or another, away from the file.
    // The lock is taken before the connection switches to that mode: an exclusive-mode connection
    // keeps every lock it gets, even the shared one of an attempt that failed, so two opens at once
    // would each hold what the other waits for until both give up. In the normal mode a failed
    // attempt lets go and waits its turn; the switch inside the transaction keeps the lock at its end.
    int ret{sqlite3_exec(m_db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr)};
    if (ret != SQLITE_OK) {
        // Only another connection's hold is a refused lock; a lock the file system itself refused, a
        // full disk or a failing one is named.
        if (const int refused{TakeLockRefusal()}; refused != 0) {
            (void)TakeFileFailure();
            throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Unable to obtain an exclusive lock on the "
                                                              "database: the file system refused the lock (%s)\n",
                                                              SystemErrorText(refused)));
        }
        const int primary{ret & 0xff};
        if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) throw std::runtime_error(WriteFailureText(ret));
        m_lock_refused = true;
        throw std::runtime_error(EXCLUSIVE_LOCK_REFUSAL);
    }
    ApplyPragma(m_db, "locking_mode", "exclusive", "Unable to change database locking mode to exclusive");
    ret = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (ret != SQLITE_OK) {
        if (OutcomeUnknown(ret)) throw std::runtime_error(WriteFailureText(ret));
        throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Unable to end exclusive lock transaction: %s\n", sqlite3_errstr(ret)));
    }

    NoteOpenFile();

    ApplyPragma(m_db, "fullfsync", "true", "Failed to enable fullfsync");

    // A wallet file's old secrets (keys before encryption, the master key under an old passphrase)
    // must not outlive the write that replaced them. Under exclusive locking the default journal
    // mode only zeroes the journal's header at a commit and keeps the before-images behind it for
    // as long as the connection is open; truncating the journal ends the transaction as durably
    // (a journal of no length is never rolled back), and freed records and pages are overwritten
    // with zeros rather than left in the file's free space.
    ApplyPragma(m_db, "secure_delete", "true", "Failed to enable secure delete");
    RequireTruncatingJournal(m_db);

    if (m_unsafe_sync) {
        LogWarning("SQLite is configured to not wait for data to be flushed to disk. Data loss and corruption may occur.");
        ApplyPragma(m_db, "synchronous", "OFF", "Failed to set synchronous mode to OFF");
    }

    sqlite3_stmt* check_main_stmt{nullptr};
    ret = sqlite3_prepare_v2(m_db, "SELECT name FROM sqlite_master WHERE type='table' AND name='main'", -1, &check_main_stmt, nullptr);
    if (ret != SQLITE_OK) {
        throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to prepare statement to check table existence: %s\n", sqlite3_errstr(ret)));
    }
    ret = sqlite3_step(check_main_stmt);
    if (sqlite3_finalize(check_main_stmt) != SQLITE_OK) {
        throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to finalize statement checking table existence: %s\n", sqlite3_errstr(ret)));
    }
    bool table_exists;
    if (ret == SQLITE_DONE) {
        table_exists = false;
    } else if (ret == SQLITE_ROW) {
        table_exists = true;
    } else {
        throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to execute statement to check table existence: %s\n", sqlite3_errstr(ret)));
    }

    if (!table_exists) {
        ret = sqlite3_exec(m_db, "CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)", nullptr, nullptr, nullptr);
        if (ret != SQLITE_OK) {
            throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to create new database: %s\n", ResultText(ret)));
        }
        const int32_t app_id{static_cast<int32_t>(ExpectedApplicationId())};
        ApplyPragma(m_db, "application_id", tinyformat::formatString("%d", app_id), "Failed to set the application id");
        ApplyPragma(m_db, "user_version", tinyformat::formatString("%d", WALLET_SCHEMA_VERSION), "Failed to set the wallet schema version");
        m_created_table = true;
    }
}

bool SQLiteDatabase::Verify(bilingual_str& error)
{
    assert(m_db);

    const auto read_app_id{QueryPragmaInteger(m_db, "application_id", "the application id", error)};
    if (!read_app_id.has_value()) return false;
    const uint32_t app_id{static_cast<uint32_t>(read_app_id.value())};
    const uint32_t expected{ExpectedApplicationId()};
    if (app_id != expected) {
        error = tinyformat::formatBilingual("SQLiteDatabase: Unexpected application id. Expected %u, got %u", expected, app_id);
        return false;
    }

    const auto read_user_ver{QueryPragmaInteger(m_db, "user_version", "sqlite wallet schema version", error)};
    if (!read_user_ver.has_value()) return false;
    const int32_t user_ver{read_user_ver.value()};
    if (user_ver != WALLET_SCHEMA_VERSION) {
        error = tinyformat::formatBilingual("SQLiteDatabase: Unknown sqlite wallet schema version %d. Only version %d is supported",
                                            user_ver, WALLET_SCHEMA_VERSION);
        return false;
    }

    sqlite3_stmt* stmt{nullptr};
    int ret{sqlite3_prepare_v2(m_db, "PRAGMA integrity_check", -1, &stmt, nullptr)};
    if (ret != SQLITE_OK) {
        sqlite3_finalize(stmt);
        error = tinyformat::formatBilingual("SQLiteDatabase: Failed to prepare statement to verify database: %s", sqlite3_errstr(ret));
        return false;
    }
    bilingual_str problems;
    while (true) {
        ret = sqlite3_step(stmt);
        if (ret == SQLITE_DONE) break;
        if (ret != SQLITE_ROW) {
            problems = tinyformat::formatBilingual("SQLiteDatabase: Failed to execute statement to verify database: %s", sqlite3_errstr(ret));
            break;
        }
        const char* msg{reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))};
        if (!msg) {
            problems = tinyformat::formatBilingual("SQLiteDatabase: Failed to read database verification error: %s", sqlite3_errstr(ret));
            break;
        }
        const std::string str_msg{msg};
        if (str_msg == "ok") continue;
        if (problems.empty()) {
            problems = TranslateLiteral("Failed to verify database") + Untranslated("\n");
        }
        problems += Untranslated(tinyformat::formatString("%s\n", str_msg));
    }
    sqlite3_finalize(stmt);
    // The result is this check's own: a caller's error text that was not empty fails nothing.
    if (problems.empty()) return true;
    error = std::move(problems);
    return false;
}

bool SQLiteDatabase::Rewrite(const std::optional<std::string>& skip_prefix)
{
    // The rewritten file holds what the Berkeley DB rewrite copies: no record under the skipped
    // prefix, and a "version" record (where there is one) of this client, so that a load that asks
    // for the rewrite goes through the next time. Both changes land in one transaction or not at all.
    {
        SQLiteBatch batch{*this};
        if (!batch.TxnBegin()) return false;
        bool ok{!skip_prefix || batch.EraseKeyPrefix(std::as_bytes(std::span{*skip_prefix}))};
        const auto version_key{[] { return DataStream{std::as_bytes(std::span{REWRITE_VERSION_KEY})}; }};
        if (ok && batch.HasRecordKey(version_key())) {
            DataStream value;
            value << CLIENT_VERSION_WRITTEN;
            ok = batch.WriteKey(version_key(), std::move(value));
        }
        if (!ok || !batch.TxnCommit()) {
            (void)batch.TxnAbort();
            return false;
        }
    }
    // VACUUM rebuilds the file from its live records, so deleted plain keys leave no trace in free pages.
    // It holds the write gate: on the shared connection it must not run inside another batch's
    // transaction, nor one begin while it runs.
    CSemaphoreGrant gate{m_write_gate};
    const int ret{sqlite3_exec(m_db, "VACUUM", nullptr, nullptr, nullptr)};
    NoteWriteFailure(m_db, ret);
    return ret == SQLITE_OK;
}

bool SQLiteDatabase::Backup(const std::string& dest) const
{
    // The copy is written into an unnamed file in the destination's folder (user-only: it holds the
    // wallet's keys) and given the destination's name once complete and on the disk: a kill leaves no
    // copy anywhere, and an existing file there is replaced in one step rather than written into.
    const fs::path target{PathFromUtf8String(dest)};
    std::optional<util::AnonymousFile> file{util::AnonymousFile::Create(target)};
    if (!file) {
        const int err{errno};
        LogWarning("Unable to begin sqlite backup: %s", SystemErrorText(err));
        NoteBackupFailure(CopyCreateFailure(target, err));
        return false;
    }
    std::string error;
    if (!SQLiteBackupIntoFile(m_db, file->Fd(), error)) {
        NoteBackupFailure("Cannot write the copy: " + error);
        return false;
    }
    if (!file->Publish(util::AnonymousFile::Publication::Replace)) {
        const int err{errno};
        LogWarning("Unable to put sqlite backup in place at %s: %s", dest, SystemErrorText(err));
        NoteBackupFailure(CopyPublishFailure(*file, target, err));
        return false;
    }
    return true;
}

void SQLiteDatabase::CloseFile()
{
    // Truncation leaves a journal of no length behind; going back to deleting journals removes it,
    // so that a closed wallet's folder holds its data file alone. Only when the close will succeed
    // (no statement of the connection is alive): an open connection keeps truncating its journal.
    // A failed switch only leaves that empty journal, which no one rolls back. The library removes
    // the journal by the name it was opened under: once the file's folder has moved, that name is
    // in what stands at the old path now (another wallet's folder, a copy), and the empty journal
    // is left in the moved folder instead.
    if (m_db && sqlite3_get_autocommit(m_db) != 0 && sqlite3_next_stmt(m_db, nullptr) == nullptr &&
        OwnFilePath()) {
        (void)sqlite3_exec(m_db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    }
    // Once the library lets go of its descriptor the file's inode may be another file's: nobody
    // is answered with it from the start of the close, and a close that fails keeps it.
    std::optional<util::FileIdentity> open_file{WITH_LOCK(m_open_file_mutex, return std::exchange(m_open_file, std::nullopt))};
    const int res{sqlite3_close(m_db)};
    if (res != SQLITE_OK) {
        WITH_LOCK(m_open_file_mutex, m_open_file = std::move(open_file));
        throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to close database: %s\n", sqlite3_errstr(res)));
    }
    m_db = nullptr;
}

std::optional<util::FileIdentity> SQLiteDatabase::OpenFileIdentity() const
{
    LOCK(m_open_file_mutex);
    return m_open_file;
}

void SQLiteDatabase::NoteOpenFile()
{
    if (WITH_LOCK(m_open_file_mutex, return m_open_file.has_value())) return;
    // The identity is that of the descriptor the library opened the file with. The connection's
    // file is the wallet's when the library finds its own file still at the path and the path
    // still leads to it: a file that took the name while the open waited for the lock is not.
    int moved{1};
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved == 0) {
        const fs::path path{PathFromUtf8String(m_file_text)};
        const int fd{MainFileDescriptor(m_db)};
        // Without a descriptor of its own to look at, the library kept one from an earlier open of
        // the file, which its check above has just compared with the path.
        std::optional<util::FileIdentity> held{fd < 0 ? util::FileIdentity::Of(path) : util::FileIdentity::OfDescriptor(fd, path)};
        if (held && held->IsAt(path)) {
            WITH_LOCK(m_open_file_mutex, m_open_file = std::move(held));
            return;
        }
    }
    throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: The database file %s was moved or replaced while it was being opened\n",
                                                      m_file_text));
}

std::vector<fs::path> SQLiteDatabase::ListFiles()
{
    const fs::path file{PathFromUtf8String(m_file_text)};
    return {m_directory_path / file, m_directory_path / PathFromUtf8String(m_file_text + "-journal")};
}

bool SQLiteDatabase::HasActiveTxn()
{
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

std::string SQLiteDatabase::HeldFileText() const
{
    const int fd{m_db ? MainFileDescriptor(m_db) : -1};
    if (fd < 0) return m_file_text;
    // The system names an open file by where it is now, and a file no name leads to as deleted.
    std::string target(4096, '\0');
    const ssize_t got{::readlink(tinyformat::formatString("/proc/self/fd/%d", fd).c_str(), target.data(), target.size())};
    if (got <= 0 || static_cast<size_t>(got) >= target.size() || target[0] != '/') return m_file_text;
    target.resize(static_cast<size_t>(got));
    if (OpenFileDeleted()) return m_file_text;
    return target;
}

bool SQLiteDatabase::OpenFileDeleted() const
{
    const int fd{m_db ? MainFileDescriptor(m_db) : -1};
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

std::unique_ptr<DatabaseBatch> SQLiteDatabase::CreateBatch(bool)
{
    // The connection would go on writing into the unnamed file, and every write would be lost with
    // the unload: the wallet is told instead, while its file can still be copied.
    if (OpenFileDeleted()) throw std::runtime_error(WalletFileDeletedError(m_file_text).original);
    return std::make_unique<SQLiteBatch>(*this);
}

int SQliteExecHandler::ExecSql(SQLiteDatabase& database, const std::string& statement)
{
    return sqlite3_exec(database.m_db, statement.c_str(), nullptr, nullptr, nullptr);
}

SQLiteBatch::SQLiteBatch(SQLiteDatabase& database)
    : m_database{database}, m_exec_handler{std::make_unique<SQliteExecHandler>()}
{
    assert(m_database.m_db);
    try {
        SetupSQLStatements();
    } catch (const std::runtime_error&) {
        // No destructor runs for a batch whose construction failed: a statement it did prepare
        // (the read, on a table of another shape) would outlive it and keep the connection from
        // closing, and with it the file locked.
        Close();
        throw;
    }
}

void SQLiteBatch::SetupSQLStatements()
{
    const std::vector<std::pair<sqlite3_stmt**, const char*>> statements{
        {&m_read_stmt, "SELECT value FROM main WHERE key = ?"},
        {&m_insert_stmt, "INSERT INTO main VALUES(?, ?)"},
        {&m_overwrite_stmt, "INSERT or REPLACE into main values(?, ?)"},
        {&m_erase_stmt, "DELETE FROM main WHERE key = ?"},
        {&m_erase_prefix_stmt, "DELETE FROM main WHERE instr(key, ?) = 1"},
    };
    for (const auto& [stmt_prepared, stmt_text] : statements) {
        if (*stmt_prepared == nullptr) {
            const int res{sqlite3_prepare_v2(m_database.m_db, stmt_text, -1, stmt_prepared, nullptr)};
            if (res != SQLITE_OK) {
                throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to setup SQL statements: %s\n", sqlite3_errstr(res)));
            }
        }
    }
}

SQLiteBatch::~SQLiteBatch()
{
    try {
        Close();
    } catch (const std::exception& e) {
        // A destructor cannot hand the failed reconnection to anyone; the next use of the
        // database finds it closed and every operation reports failure.
        LogError("SQLiteBatch: %s", e.what());
    }
    m_exec_handler.reset();
}

void SQLiteBatch::Close()
{
    bool force_conn_refresh{false};

    if (m_in_txn) {
        if (TxnAbort()) {
            LogWarning("SQLiteBatch: Batch closed unexpectedly without the transaction being explicitly committed or aborted");
        } else {
            LogWarning("SQLiteBatch: Batch closed and failed to abort transaction, resetting db connection..");
            force_conn_refresh = true;
        }
    }

    const std::vector<std::pair<sqlite3_stmt**, const char*>> statements{
        {&m_read_stmt, "read"},
        {&m_insert_stmt, "insert"},
        {&m_overwrite_stmt, "overwrite"},
        {&m_erase_stmt, "delete"},
        {&m_erase_prefix_stmt, "delete prefix"},
    };
    for (const auto& [stmt_prepared, stmt_description] : statements) {
        const int res{sqlite3_finalize(*stmt_prepared)};
        if (res != SQLITE_OK) {
            LogWarning("SQLiteBatch: Batch closed but could not finalize %s statement: %s", stmt_description, sqlite3_errstr(res));
        }
        *stmt_prepared = nullptr;
    }

    if (force_conn_refresh) {
        // The failed rollback left the gate held. It goes back however the reset ends (a close
        // refused while other batches' statements are alive, a reopen that fails): held by a
        // batch that is gone, it would keep every later writer of the database waiting for ever.
        const GateRelease release{*this};
        m_database.CloseFile();
        try {
            m_database.Open();
        } catch (const std::runtime_error&) {
            m_database.CloseFile();
            throw;
        }
    }
}

SQLiteBatch::GateRelease::~GateRelease()
{
    m_batch.m_in_txn = false;
    m_batch.m_database.m_write_gate.post();
}

bool SQLiteBatch::ReadKey(DataStream&& key, DataStream& value)
{
    if (!m_database.m_db) return false;
    assert(m_read_stmt);

    if (!BindBlobToStatement(m_read_stmt, 1, key, "key")) return false;
    const int res{sqlite3_step(m_read_stmt)};
    if (res != SQLITE_ROW) {
        if (res != SQLITE_DONE) {
            LogWarning("Unable to execute read statement: %s", sqlite3_errstr(res));
        }
        ResetStatement(m_read_stmt);
        return false;
    }
    value.clear();
    value.write(ColumnBlob(m_read_stmt, 0));
    ResetStatement(m_read_stmt);
    return true;
}

bool SQLiteBatch::WriteKey(DataStream&& key, DataStream&& value, bool overwrite)
{
    m_database.AssertOwnerLockHeld();
    if (!m_database.m_db) return false;
    assert(m_insert_stmt && m_overwrite_stmt);

    if (!WritableInTransaction()) return false;
    sqlite3_stmt* stmt{overwrite ? m_overwrite_stmt : m_insert_stmt};
    if (!BindBlobToStatement(stmt, 1, key, "key")) return false;
    if (!BindBlobToStatement(stmt, 2, value, "value")) return false;

    // A transaction of this batch already holds the gate.
    const bool take_gate{!m_in_txn};
    if (take_gate) m_database.m_write_gate.wait();
    (void)TakeFileFailure();
    const int res{sqlite3_step(stmt)};
    ResetStatement(stmt);
    bool written{res == SQLITE_DONE};
    if (written && m_in_txn) m_txn_writes.NoteWrite(key, value);
    if (!written) {
        LogWarning("Unable to execute write statement: %s", sqlite3_errstr(res));
        if (!m_in_txn && OutcomeUnknown(res)) {
            // Outside a transaction the step was its own commit.
            SQLiteWriteSet single;
            single.NoteWrite(key, value);
            written = SQLiteFileHolds(m_database.HeldFileText(), single);
        }
        if (!written) NoteWriteFailure(m_database.m_db, res);
    }
    if (take_gate) m_database.m_write_gate.post();
    return written;
}

bool SQLiteBatch::ExecStatement(sqlite3_stmt* stmt, std::span<const std::byte> blob)
{
    m_database.AssertOwnerLockHeld();
    if (!m_database.m_db) return false;
    assert(stmt);

    if (!WritableInTransaction()) return false;
    // What the erase removes, each key as its own erase: the set knows keys by their digests only,
    // so it could not tell later which of its keys a prefix covered.
    SQLiteWriteSet erasing;
    if (stmt == m_erase_prefix_stmt) {
        const std::unique_ptr<DatabaseCursor> cursor{GetPrefixCursor(blob)};
        DataStream key, value;
        DatabaseCursor::Status status{cursor ? DatabaseCursor::Status::MORE : DatabaseCursor::Status::FAIL};
        while (cursor && (status = cursor->Next(key, value)) == DatabaseCursor::Status::MORE) erasing.NoteErase(key);
        if (status != DatabaseCursor::Status::DONE) {
            LogWarning("Unable to read the records under a prefix before erasing them");
            return false;
        }
    } else {
        erasing.NoteErase(blob);
    }
    if (!BindBlobToStatement(stmt, 1, blob, "key")) return false;
    const bool take_gate{!m_in_txn};
    if (take_gate) m_database.m_write_gate.wait();
    (void)TakeFileFailure();
    const int res{sqlite3_step(stmt)};
    ResetStatement(stmt);
    bool erased{res == SQLITE_DONE};
    if (erased && m_in_txn) m_txn_writes.Append(erasing);
    if (!erased) {
        LogWarning("Unable to execute exec statement: %s", sqlite3_errstr(res));
        if (!m_in_txn && OutcomeUnknown(res)) erased = SQLiteFileHolds(m_database.HeldFileText(), erasing);
        if (!erased) NoteWriteFailure(m_database.m_db, res);
    }
    if (take_gate) m_database.m_write_gate.post();
    return erased;
}

bool SQLiteBatch::WritableInTransaction()
{
    if (!m_in_txn || m_database.HasActiveTxn()) return true;
    // The library rolled this batch's transaction back (a full disk, an I/O error): the write would
    // land outside it, on its own, and the transaction would no longer be all or nothing.
    LogWarning("SQLiteBatch: The transaction was rolled back by the database, write refused");
    return false;
}

bool SQLiteBatch::EraseRecordKey(DataStream&& key)
{
    return ExecStatement(m_erase_stmt, key);
}

bool SQLiteBatch::EraseKeyPrefix(std::span<const std::byte> prefix)
{
    return ExecStatement(m_erase_prefix_stmt, prefix);
}

bool SQLiteBatch::HasRecordKey(DataStream&& key)
{
    if (!m_database.m_db) return false;
    assert(m_read_stmt);

    if (!BindBlobToStatement(m_read_stmt, 1, key, "key")) return false;
    const int res{sqlite3_step(m_read_stmt)};
    ResetStatement(m_read_stmt);
    return res == SQLITE_ROW;
}

SQLiteCursor::~SQLiteCursor()
{
    if (!m_cursor_stmt_handle) return;
    sqlite3_clear_bindings(m_cursor_stmt_handle);
    sqlite3_reset(m_cursor_stmt_handle);
    const int res{sqlite3_finalize(m_cursor_stmt_handle)};
    if (res != SQLITE_OK) {
        LogWarning("Cursor closed but could not finalize cursor statement: %s", sqlite3_errstr(res));
    }
}

DatabaseCursor::Status SQLiteCursor::Next(DataStream& key, DataStream& value)
{
    const int res{sqlite3_step(m_cursor_stmt_handle)};
    if (res == SQLITE_DONE) return Status::DONE;
    if (res != SQLITE_ROW) {
        LogWarning("Unable to execute cursor step: %s", sqlite3_errstr(res));
        return Status::FAIL;
    }
    const std::span<const std::byte> row_key{ColumnBlob(m_cursor_stmt_handle, 0)};
    if (m_prefix_only && (row_key.size() < m_range_start.size() ||
                          !std::equal(m_range_start.begin(), m_range_start.end(), row_key.begin()))) {
        return Status::DONE;
    }
    key.clear();
    value.clear();
    key.write(row_key);
    value.write(ColumnBlob(m_cursor_stmt_handle, 1));
    return Status::MORE;
}

std::unique_ptr<DatabaseCursor> SQLiteBatch::GetNewCursor()
{
    if (!m_database.m_db) return nullptr;
    auto cursor{std::make_unique<SQLiteCursor>()};
    const int res{sqlite3_prepare_v2(m_database.m_db, "SELECT key, value FROM main", -1, &cursor->m_cursor_stmt_handle, nullptr)};
    if (res != SQLITE_OK) {
        throw std::runtime_error(tinyformat::formatString("%s: Failed to setup cursor SQL statement: %s\n", "GetNewCursor", sqlite3_errstr(res)));
    }
    return cursor;
}

namespace {
/** The end of the key range of a prefix: the prefix plus one as a big-endian number of the same
 *  length; a prefix of only 0xff bytes (or none) has no upper bound (empty). */
std::vector<std::byte> PrefixRangeEnd(std::span<const std::byte> prefix)
{
    std::vector<std::byte> end_range(prefix.begin(), prefix.end());
    auto it{end_range.rbegin()};
    for (; it != end_range.rend(); ++it) {
        if (*it == std::byte{0xff}) {
            *it = std::byte{0x00};
            continue;
        }
        *it = std::byte{static_cast<unsigned char>(std::to_integer<unsigned char>(*it) + 1)};
        break;
    }
    if (it == end_range.rend()) end_range.clear();
    return end_range;
}
} // namespace

std::unique_ptr<DatabaseCursor> SQLiteBatch::GetPrefixCursor(std::span<const std::byte> prefix)
{
    if (!m_database.m_db) return nullptr;

    auto cursor{std::make_unique<SQLiteCursor>(std::vector<std::byte>(prefix.begin(), prefix.end()),
                                               PrefixRangeEnd(prefix))};
    cursor->m_prefix_only = true;
    const char* stmt_text{cursor->m_range_end.empty() ? "SELECT key, value FROM main WHERE key >= ?"
                                                      : "SELECT key, value FROM main WHERE key >= ? AND key < ?"};
    const int res{sqlite3_prepare_v2(m_database.m_db, stmt_text, -1, &cursor->m_cursor_stmt_handle, nullptr)};
    if (res != SQLITE_OK) {
        throw std::runtime_error(tinyformat::formatString("SQLiteDatabase: Failed to setup cursor SQL statement: %s\n", sqlite3_errstr(res)));
    }
    if (!BindBlobToStatement(cursor->m_cursor_stmt_handle, 1, cursor->m_range_start, "prefix_start")) return nullptr;
    if (!cursor->m_range_end.empty()) {
        if (!BindBlobToStatement(cursor->m_cursor_stmt_handle, 2, cursor->m_range_end, "prefix_end")) return nullptr;
    }
    return cursor;
}

std::optional<size_t> SQLiteBatch::CountPrefixRecords(std::span<const std::byte> prefix)
{
    if (!m_database.m_db) return std::nullopt;
    // The count walks the key index alone, which is a small part of the file; a range that also
    // holds a few keys shorter than the prefix only makes the count an upper bound.
    const std::vector<std::byte> end_range{PrefixRangeEnd(prefix)};
    const char* stmt_text{end_range.empty() ? "SELECT count(*) FROM main WHERE key >= ?"
                                            : "SELECT count(*) FROM main WHERE key >= ? AND key < ?"};
    sqlite3_stmt* stmt{nullptr};
    if (sqlite3_prepare_v2(m_database.m_db, stmt_text, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    std::optional<size_t> count;
    if (BindBlobToStatement(stmt, 1, prefix, "prefix_start") &&
        (end_range.empty() || BindBlobToStatement(stmt, 2, end_range, "prefix_end")) &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        count = static_cast<size_t>(sqlite3_column_int64(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return count;
}

bool SQLiteBatch::TxnBegin()
{
    m_database.AssertOwnerLockHeld();
    if (!m_database.m_db || m_in_txn) return false;
    m_database.m_write_gate.wait();
    Assert(!m_database.HasActiveTxn());
    Assert(m_exec_handler);
    const int res{m_exec_handler->ExecSql(m_database, "BEGIN TRANSACTION")};
    if (res != SQLITE_OK) {
        LogWarning("SQLiteBatch: Failed to begin the transaction");
        m_database.m_write_gate.post();
        return false;
    }
    m_in_txn = true;
    m_txn_writes.Clear();
    m_txn_writes.Reserve();
    return true;
}

bool SQLiteBatch::EndTransaction(const char* statement, const char* failure_warning, bool rollback)
{
    if (!m_database.m_db || !m_in_txn) return false;
    Assert(m_exec_handler);
    // A COMMIT that fails on a full disk or an I/O error may roll the transaction back itself and
    // leave the connection in autocommit mode. Its changes are gone: a rollback has nothing left to
    // do but give the gate back, and a commit cannot succeed any more.
    if (!m_database.HasActiveTxn()) {
        if (!rollback) {
            LogWarning("%s", failure_warning);
            return false;
        }
    } else {
        (void)TakeFileFailure();
        const int res{m_exec_handler->ExecSql(m_database, statement)};
        if (res != SQLITE_OK) {
            LogWarning("%s", failure_warning);
            // A commit the library ended without a transaction left open may be on disk: its
            // journal's sync can fail after the journal stopped being needed. The file decides.
            if (rollback || m_database.HasActiveTxn() || !SQLiteFileHolds(m_database.HeldFileText(), m_txn_writes)) {
                if (!rollback) NoteWriteFailure(m_database.m_db, res);
                return false;
            }
            LogWarning("SQLiteBatch: The transaction is in the file despite the failed commit; it stands");
        }
    }
    m_in_txn = false;
    m_txn_writes.Clear();
    m_database.m_write_gate.post();
    return true;
}

bool SQLiteBatch::TxnCommit()
{
    // A file deleted since the transaction began would take the commit, and lose it with the unload.
    if (m_in_txn && m_database.OpenFileDeleted()) {
        LogWarning("SQLiteBatch: %s", WalletFileDeletedError(m_database.m_file_text).original);
        (void)TxnAbort();
        return false;
    }
    return EndTransaction("COMMIT TRANSACTION", "SQLiteBatch: Failed to commit the transaction", /*rollback=*/false);
}

bool SQLiteBatch::TxnAbort()
{
    return EndTransaction("ROLLBACK TRANSACTION", "SQLiteBatch: Failed to abort the transaction", /*rollback=*/true);
}

void SQLiteWriteSet::NoteWrite(std::span<const std::byte> key, std::span<const std::byte> value)
{
    static_assert(ERASED == 0);
    m_notes.push_back({KeyDigestOf(key), ValueDigestOf(value)});
}

void SQLiteWriteSet::NoteErase(std::span<const std::byte> key)
{
    m_notes.push_back({KeyDigestOf(key), ERASED});
}

bool SQLiteWriteSet::HeldBy(const std::function<bool(std::span<const std::byte>& key, std::span<const std::byte>& value)>& next) const
{
    // The last note of each key is what the writes left it as.
    std::vector<std::pair<Note, size_t>> ordered;
    ordered.reserve(m_notes.size());
    for (size_t i{0}; i < m_notes.size(); ++i) ordered.emplace_back(m_notes[i], i);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a.first.key != b.first.key ? a.first.key < b.first.key : a.second < b.second;
    });
    std::vector<Note> last;
    for (auto it{ordered.begin()}; it != ordered.end(); ++it) {
        if (std::next(it) != ordered.end() && std::next(it)->first.key == it->first.key) continue;
        last.push_back(it->first);
    }
    ordered.clear();
    std::vector<bool> found(last.size(), false);
    std::span<const std::byte> key, value;
    while (next(key, value)) {
        const uint64_t digest{KeyDigestOf(key)};
        const auto it{std::lower_bound(last.begin(), last.end(), digest, [](const Note& n, uint64_t d) { return n.key < d; })};
        if (it == last.end() || it->key != digest) continue;
        if (it->value == ERASED) return false;
        if (ValueDigestOf(value) != it->value) return false;
        found[it - last.begin()] = true;
    }
    for (size_t i{0}; i < last.size(); ++i) {
        if (last[i].value != ERASED && !found[i]) return false;
    }
    return true;
}

namespace {

/** The library's own test for a journal that the next open rolls back: there, not empty, and
 *  its header not zeroed. A journal that cannot be read counts as one. */
bool JournalRollsBack(const std::string& file_text)
{
    const int fd{::open((file_text + "-journal").c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd < 0) return errno != ENOENT;
    unsigned char first{0};
    const ssize_t got{::pread(fd, &first, 1, 0)};
    ::close(fd);
    return got < 0 || (got == 1 && first != 0);
}

/** A URI naming the file as one that does not change: no locks (the wallet's own connection
 *  holds the file exclusively) and no journal (the caller has found none to roll back). */
std::string ImmutableFileUri(const std::string& file_text)
{
    std::string uri{"file:"};
    for (const unsigned char c : file_text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
            uri += static_cast<char>(c);
        } else {
            uri += tinyformat::formatString("%%%02X", c);
        }
    }
    return uri + "?immutable=1";
}

} // namespace

bool SQLiteFileHolds(const std::string& file_text, const SQLiteWriteSet& writes)
{
    if (JournalRollsBack(file_text)) return false;
    sqlite3* reader{nullptr};
    int res{sqlite3_open_v2(ImmutableFileUri(file_text).c_str(), &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)};
    sqlite3_stmt* read_stmt{nullptr};
    if (res == SQLITE_OK) res = sqlite3_prepare_v2(reader, "SELECT key, value FROM main", -1, &read_stmt, nullptr);
    // Every record is read once: the set knows its keys by their digests only.
    const bool holds{res == SQLITE_OK && writes.HeldBy([&](std::span<const std::byte>& key, std::span<const std::byte>& value) {
                         res = sqlite3_step(read_stmt);
                         if (res != SQLITE_ROW) return false;
                         key = ColumnBlob(read_stmt, 0);
                         value = ColumnBlob(read_stmt, 1);
                         return true;
                     }) && res == SQLITE_DONE};
    if (res != SQLITE_OK && res != SQLITE_DONE && res != SQLITE_ROW) {
        LogWarning("Unable to read back the records of a failed commit: %s", sqlite3_errstr(res));
    }
    sqlite3_finalize(read_stmt);
    sqlite3_close(reader);
    return holds;
}

std::unique_ptr<SQLiteDatabase> OpenSQLiteDatabase(const fs::path& path, const DatabaseOptions& options,
                                                   DatabaseStatus& status, bilingual_str& error)
{
    try {
        const fs::path data_file{SQLiteDataFilePath(path)};
        auto db{std::make_unique<SQLiteDatabase>(data_file.parent_path(), data_file, options)};
        if (options.verify && !db->Verify(error)) {
            status = DatabaseStatus::STATUS_VERIFY_FAILED;
            return nullptr;
        }
        status = DatabaseStatus::STATUS_SUCCESS;
        return db;
    } catch (const std::runtime_error& e) {
        status = DatabaseStatus::STATUS_LOAD_FAILED;
        error = Untranslated(e.what());
        return nullptr;
    }
}

} // namespace wallet
