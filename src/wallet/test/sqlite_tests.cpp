// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/sqlite.h>

#include <crypto/hex_base.h>
#include <streams.h>
#include <test/lib/scoped_chain.h>
#include <tinyformat.h>
#include <test/lib/hex.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <wallet/test/sqlite_fault_vfs.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <map>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace wallet {
namespace {

// The regtest message start fa bf b5 da read big-endian, and main's "ZVQ!".
constexpr uint32_t REGTEST_APP_ID{4206867930};
constexpr uint32_t MAIN_APP_ID{1515606305};

// Prints the tables, the two header numbers and every row of a SQLite file.
const char* const PY_DUMP{R"PY(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
tables = [r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type='table'")]
print("tables", ",".join(tables))
print("application_id", con.execute("PRAGMA application_id").fetchone()[0] & 0xffffffff)
print("user_version", con.execute("PRAGMA user_version").fetchone()[0])
for k, v in sorted(con.execute("SELECT key, value FROM main")):
    print("row", k.hex() or "-", v.hex() or "-")
)PY"};

// Writes a wallet file the way the backend lays it out, with the given header numbers and rows
// given as hex key=value arguments.
const char* const PY_WRITE{R"PY(
import sqlite3, sys
path, app_id, user_version = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
con = sqlite3.connect(path)
con.execute("CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)")
con.execute("PRAGMA application_id = %d" % (app_id - (1 << 32) if app_id >= 1 << 31 else app_id))
con.execute("PRAGMA user_version = %d" % user_version)
for arg in sys.argv[4:]:
    k, v = arg.split("=")
    con.execute("INSERT INTO main VALUES(?, ?)", (bytes.fromhex(k), bytes.fromhex(v)))
con.commit()
con.close()
)PY"};

DataStream Bytes(const std::string& hex)
{
    return DataStream{HexBytes(hex)};
}

class SQLiteTest : public testing::Test
{
protected:
    // Wallet files carry the selected network's message start.
    const ScopedChain m_regtest{ChainKind::REGTEST};

    std::unique_ptr<SQLiteDatabase> Open(const fs::path& dir, bool verify, DatabaseStatus& status, bilingual_str& error,
                                         bool unsafe_sync = false)
    {
        DatabaseOptions options;
        options.verify = verify;
        options.unsafe_sync = unsafe_sync;
        return OpenSQLiteDatabase(dir, options, status, error);
    }

    std::unique_ptr<SQLiteDatabase> OpenOk(const fs::path& dir, bool unsafe_sync = false)
    {
        DatabaseStatus status;
        bilingual_str error;
        auto db{Open(dir, /*verify=*/true, status, error, unsafe_sync)};
        EXPECT_TRUE(db) << error.original;
        EXPECT_EQ(status, DatabaseStatus::STATUS_SUCCESS);
        return db;
    }

    static void Put(DatabaseBatch& batch, const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(batch.WriteKey(Bytes(key), Bytes(value)));
    }

    static std::optional<std::string> Get(DatabaseBatch& batch, const std::string& key)
    {
        DataStream value;
        if (!batch.ReadKey(Bytes(key), value)) return std::nullopt;
        return HexStrOf(std::as_bytes(std::span{value}));
    }

    void WritePythonFile(const fs::path& dir, uint32_t app_id, int user_version, const std::vector<std::string>& rows)
    {
        fs::create_directories(dir);
        std::vector<std::string> args{PathToUtf8String(dir / "wallet.dat"), std::to_string(app_id), std::to_string(user_version)};
        args.insert(args.end(), rows.begin(), rows.end());
        RunPython(PY_WRITE, args);
    }

    ScratchDir m_dir;
};

TEST_F(SQLiteTest, NewFileAsPythonSeesIt)
{
    const fs::path dir{m_dir / "w"};
    {
        auto db{OpenOk(dir)};
        auto batch{db->CreateBatch()};
        Put(*batch, "0461626364", "01");
        Put(*batch, "", "02");
        Put(*batch, "ff", "");
        EXPECT_EQ(db->FormatName(), "sqlite");
        EXPECT_EQ(db->FilePath(), PathToUtf8String(dir / "wallet.dat"));
    }
    EXPECT_EQ(RunPython(PY_DUMP, {PathToUtf8String(dir / "wallet.dat")}),
              "tables main\n"
              "application_id 4206867930\n"
              "user_version 0\n"
              "row - 02\n"
              "row 0461626364 01\n"
              "row ff -\n");
    EXPECT_EQ(FileMode(dir / "wallet.dat"), 0600u);

    // Reopening creates nothing new and keeps the rows.
    auto db{OpenOk(dir)};
    auto batch{db->CreateBatch()};
    EXPECT_EQ(Get(*batch, "0461626364"), "01");
}

TEST_F(SQLiteTest, ReadsFileWrittenByPython)
{
    const fs::path dir{m_dir / "py"};
    WritePythonFile(dir, REGTEST_APP_ID, 0, {"00=aa", "0102=bbcc", "ffff=dd"});
    EXPECT_TRUE(IsSQLiteFile(dir / "wallet.dat"));
    auto db{OpenOk(dir)};
    const auto records{DumpRecords(*db)};
    EXPECT_EQ(records, (std::map<std::string, std::string>{{"00", "aa"}, {"0102", "bbcc"}, {"ffff", "dd"}}));
}

TEST_F(SQLiteTest, VerifyMessages)
{
    struct Case {
        const char* name;
        uint32_t app_id;
        int user_version;
        std::string error;
    };
    const Case cases[] = {
        {"other_network", MAIN_APP_ID, 0,
         "SQLiteDatabase: Unexpected application id. Expected 4206867930, got 1515606305"},
        {"schema_1", REGTEST_APP_ID, 1, "SQLiteDatabase: Unknown sqlite wallet schema version 1. Only version 0 is supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir{m_dir / c.name};
        WritePythonFile(dir, c.app_id, c.user_version, {"00=aa"});
        DatabaseStatus status;
        bilingual_str error;
        EXPECT_FALSE(Open(dir, /*verify=*/true, status, error));
        EXPECT_EQ(status, DatabaseStatus::STATUS_VERIFY_FAILED);
        EXPECT_EQ(error.original, c.error);
        // Without verification the file opens.
        EXPECT_TRUE(Open(dir, /*verify=*/false, status, error));
    }
}

TEST_F(SQLiteTest, VerifyOfASoundFileSucceedsWhateverTheCallersErrorHeld)
{
    const fs::path dir{m_dir / "sound"};
    WritePythonFile(dir, REGTEST_APP_ID, 0, {"00=aa"});
    DatabaseStatus status;
    bilingual_str error{Untranslated("an earlier wallet's error")};
    EXPECT_TRUE(Open(dir, /*verify=*/true, status, error));
    EXPECT_EQ(status, DatabaseStatus::STATUS_SUCCESS);
}

TEST_F(SQLiteTest, VerifyReportsDamagedPages)
{
    const fs::path dir{m_dir / "damaged"};
    std::vector<std::string> rows;
    for (int i = 0; i < 400; ++i) rows.push_back(tinyformat::formatString("%08x=%s", i, std::string(200, 'a')));
    rows.push_back("deadbeef=01");
    WritePythonFile(dir, REGTEST_APP_ID, 0, rows);
    // Python changes one copy of a key (the table's or its index's), so the two disagree.
    RunPython(R"PY(
import sys
path = sys.argv[1]
data = open(path, "rb").read()
assert data.count(bytes.fromhex("deadbeef")) == 2
open(path, "wb").write(data.replace(bytes.fromhex("deadbeef"), bytes.fromhex("deadbeee"), 1))
)PY",
              {PathToUtf8String(dir / "wallet.dat")});
    DatabaseStatus status;
    bilingual_str error;
    EXPECT_FALSE(Open(dir, /*verify=*/true, status, error));
    EXPECT_EQ(status, DatabaseStatus::STATUS_VERIFY_FAILED);
    const std::string prefix{"Failed to verify database\n"};
    ASSERT_GT(error.original.size(), prefix.size()) << error.original;
    EXPECT_EQ(error.original.substr(0, prefix.size()), prefix);
    EXPECT_EQ(error.original.back(), '\n');
}

const std::string LOCK_REFUSAL{"SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used by "
                               "another instance of Vessaro Tolvy Zund?\n"};

TEST_F(SQLiteTest, OfTwoCreatingOpensAtOnceExactlyOneWinsAndTheOtherIsRefusedWithTheLockText)
{
    // The winner keeps the file for longer than the other waits in the first round, and lets go at
    // once in the others: the other then finds the file made.
    for (int round = 0; round < 20; ++round) {
        const fs::path dir{m_dir / PathFromUtf8String(tinyformat::formatString("race%d", round))};
        std::array<std::unique_ptr<SQLiteDatabase>, 2> dbs;
        std::array<bilingual_str, 2> errors;
        std::latch start{2};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                DatabaseOptions options;
                options.must_create = true;
                DatabaseStatus status;
                start.arrive_and_wait();
                dbs[i] = OpenSQLiteDatabase(dir, options, status, errors[i]);
                if (round > 0) dbs[i].reset();
            });
        }
        for (auto& t : threads) t.join();
        const size_t winners{size_t{errors[0].empty()} + size_t{errors[1].empty()}};
        EXPECT_EQ(winners, 1u) << round;
        const size_t refused{size_t{errors[0].original == LOCK_REFUSAL} + size_t{errors[1].original == LOCK_REFUSAL}};
        EXPECT_EQ(refused, 1u) << round << ": " << errors[0].original << " / " << errors[1].original;
        dbs = {};
        // The winner's file is a wallet database, never an empty file.
        EXPECT_GT(fs::file_size(dir / "wallet.dat"), 0u);
        OpenOk(dir);
    }
}

TEST_F(SQLiteTest, ACreatingOpenOfAFileAnotherOpenMadeIsRefusedAndLeavesItAsItWas)
{
    const fs::path dir{m_dir / "made"};
    {
        auto db{OpenOk(dir)};
        auto batch{db->CreateBatch()};
        Put(*batch, "00", "01");
    }
    DatabaseOptions options;
    options.must_create = true;
    DatabaseStatus status;
    bilingual_str error;
    EXPECT_FALSE(OpenSQLiteDatabase(dir, options, status, error));
    EXPECT_EQ(error.original, LOCK_REFUSAL);
    auto db{OpenOk(dir)};
    auto batch{db->CreateBatch()};
    EXPECT_EQ(Get(*batch, "00"), "01");
}

TEST_F(SQLiteTest, ExclusiveLock)
{
    const fs::path dir{m_dir / "locked"};
    auto db{OpenOk(dir)};
    {
        auto batch{db->CreateBatch()};
        Put(*batch, "00", "01");
    }

    // A second connection in this process.
    DatabaseStatus status;
    bilingual_str error;
    EXPECT_FALSE(Open(dir, /*verify=*/true, status, error));
    EXPECT_EQ(status, DatabaseStatus::STATUS_LOAD_FAILED);
    EXPECT_EQ(error.original, "SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used by "
                              "another instance of Vessaro Tolvy Zund?\n");

    // Another process.
    EXPECT_EQ(RunPython(R"PY(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1], timeout=0)
try:
    con.execute("SELECT count(*) FROM main").fetchall()
    print("read")
except sqlite3.OperationalError as e:
    print(e)
)PY",
                        {PathToUtf8String(dir / "wallet.dat")}),
              "database is locked\n");

    // Released when the database goes.
    db.reset();
    EXPECT_TRUE(OpenOk(dir));
}

TEST_F(SQLiteTest, UnwritableDirectory)
{
    // A directory of mode 0500 refuses a new file to anyone but root; a directory of the process
    // file system refuses one to root as well (it holds no regular files at all), so the refusal is
    // checked whoever runs the test.
    const fs::path read_only{m_dir / "ro"};
    fs::create_directories(read_only);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<fs::path> dirs{"/proc/self"};
    if (geteuid() != 0) dirs.push_back(read_only);
    for (const fs::path& dir : dirs) {
        DatabaseStatus status;
        bilingual_str error;
        EXPECT_FALSE(Open(dir, true, status, error));
        EXPECT_EQ(status, DatabaseStatus::STATUS_LOAD_FAILED);
        EXPECT_EQ(error.original, "SQLiteDatabase: Failed to open database in directory '" + PathToUtf8String(dir) +
                                      "': directory is not writable");
        EXPECT_FALSE(fs::exists(dir / "wallet.dat"));
    }
    fs::permissions(read_only, fs::perms::owner_all);
}

TEST_F(SQLiteTest, UnsafeSyncWarnsAtEveryOpenAndTurnsSyncOff)
{
    const std::string warning{"SQLite is configured to not wait for data to be flushed to disk. Data loss and "
                              "corruption may occur."};
    const auto synchronous{[](sqlite3* db) {
        sqlite3_stmt* stmt{nullptr};
        EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA synchronous", -1, &stmt, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        const int mode{sqlite3_column_int(stmt, 0)};
        sqlite3_finalize(stmt);
        return mode;
    }};
    for (const bool unsafe : {false, true}) {
        const fs::path dir{m_dir / (unsafe ? "unsafe" : "safe")};
        LogCapture log;
        for (int open = 0; open < 2; ++open) {
            auto db{OpenOk(dir, unsafe)};
            ASSERT_TRUE(db);
            // OFF is 0; without the option the library's own default (never OFF) stays.
            if (unsafe) {
                EXPECT_EQ(synchronous(db->m_db), 0);
            } else {
                EXPECT_NE(synchronous(db->m_db), 0);
            }
        }
        size_t warnings{0};
        for (const std::string& line : log.Lines()) warnings += line.find(warning) != std::string::npos;
        EXPECT_EQ(warnings, unsafe ? 2u : 0u) << unsafe;
    }
}

TEST_F(SQLiteTest, DataFileAndJournalAreUserOnly)
{
    // With no umask at all, the files still get mode 0600.
    const mode_t old_mask{umask(0)};
    const fs::path dir{m_dir / "modes"};
    auto db{OpenOk(dir)};
    auto batch{db->CreateBatch()};
    ASSERT_TRUE(batch->TxnBegin());
    Put(*batch, "00", std::string(20000, 'a'));
    const fs::path journal{dir / "wallet.dat-journal"};
    ASSERT_TRUE(fs::exists(journal));
    EXPECT_EQ(FileMode(journal), 0600u);
    EXPECT_EQ(FileMode(dir / "wallet.dat"), 0600u);
    ASSERT_TRUE(batch->TxnCommit());
    umask(old_mask);

    const auto files{db->ListFiles()};
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], dir / "wallet.dat");
    EXPECT_EQ(files[1], journal);
}

TEST_F(SQLiteTest, RecordOperations)
{
    auto db{OpenOk(m_dir / "ops")};
    auto batch{db->CreateBatch()};
    EXPECT_FALSE(Get(*batch, "00"));
    EXPECT_FALSE(batch->HasRecordKey(Bytes("00")));

    Put(*batch, "00", "01");
    EXPECT_FALSE(batch->WriteKey(Bytes("00"), Bytes("02"), /*overwrite=*/false));
    EXPECT_EQ(Get(*batch, "00"), "01");
    EXPECT_TRUE(batch->WriteKey(Bytes("00"), Bytes("03"), /*overwrite=*/true));
    EXPECT_EQ(Get(*batch, "00"), "03");

    // An empty key is a key like any other.
    Put(*batch, "", "04");
    EXPECT_TRUE(batch->HasRecordKey(Bytes("")));
    EXPECT_EQ(Get(*batch, ""), "04");
    EXPECT_TRUE(batch->EraseRecordKey(Bytes("")));
    EXPECT_FALSE(batch->HasRecordKey(Bytes("")));

    // Erasing what is not there succeeds.
    EXPECT_TRUE(batch->EraseRecordKey(Bytes("77")));

    Put(*batch, "0100", "05");
    Put(*batch, "0101", "06");
    Put(*batch, "02", "07");
    EXPECT_TRUE(batch->EraseKeyPrefix(HexStdBytes("01")));
    EXPECT_EQ(DumpRecords(*db), (std::map<std::string, std::string>{{"00", "03"}, {"02", "07"}}));
    // The empty prefix erases everything.
    EXPECT_TRUE(batch->EraseKeyPrefix({}));
    EXPECT_TRUE(DumpRecords(*db).empty());
}

std::vector<std::string> PrefixKeys(DatabaseBatch& batch, const std::string& prefix)
{
    std::vector<std::string> keys;
    const std::vector<std::byte> bytes{HexStdBytes(prefix)};
    auto cursor{batch.GetPrefixCursor(bytes)};
    DataStream key{Bytes("aa")}, value{Bytes("bb")};
    while (true) {
        const auto status{cursor->Next(key, value)};
        if (status != DatabaseCursor::Status::MORE) {
            EXPECT_EQ(status, DatabaseCursor::Status::DONE);
            break;
        }
        keys.push_back(HexStrOf(std::as_bytes(std::span{key})));
    }
    return keys;
}

TEST_F(SQLiteTest, PrefixCursors)
{
    auto db{OpenOk(m_dir / "prefix")};
    auto batch{db->CreateBatch()};
    for (const char* key : {"00", "0001", "01", "61fe", "61ff", "61ff01", "62", "6200", "ff", "ffff", "ffff00"}) {
        Put(*batch, key, "01");
    }
    const struct {
        const char* prefix;
        std::vector<std::string> keys;
    } cases[] = {
        {"00", {"00", "0001"}},
        // The range [61ff, 6200) also holds the shorter key 62: it is not handed out.
        {"61ff", {"61ff", "61ff01"}},
        {"ffff", {"ffff", "ffff00"}},
        {"ff", {"ff", "ffff", "ffff00"}},
        {"", {"00", "0001", "01", "61fe", "61ff", "61ff01", "62", "6200", "ff", "ffff", "ffff00"}},
        {"63", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(PrefixKeys(*batch, c.prefix), c.keys);
    }
}

// The count of a prefix is that of its key range: a hint for loaders, which may take a few keys
// shorter than the prefix with it, never fewer than the cursor hands out.
TEST_F(SQLiteTest, PrefixCountsCoverTheCursorsRange)
{
    auto db{OpenOk(m_dir / "count")};
    auto batch{db->CreateBatch()};
    for (const char* key : {"0a", "0a0b", "0b", "71ff", "71ff00", "72", "ff", "ffff", "ffff01"}) Put(*batch, key, "01");
    const struct {
        const char* prefix;
        size_t count;
    } cases[] = {
        {"0a", 2},
        // [71ff, 7200) holds the shorter key 72 as well.
        {"71ff", 3},
        {"ffff", 2},
        {"ff", 3},
        {"", 9},
        {"73", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(batch->CountPrefixRecords(HexStdBytes(c.prefix)), c.count);
    }
}

TEST_F(SQLiteTest, CursorLeavesStreamsAloneWhenDone)
{
    auto db{OpenOk(m_dir / "cursor")};
    auto batch{db->CreateBatch()};
    Put(*batch, "0a", "0b");
    auto cursor{batch->GetNewCursor()};
    DataStream key{Bytes("aaaa")}, value{Bytes("bbbb")};
    ASSERT_EQ(cursor->Next(key, value), DatabaseCursor::Status::MORE);
    EXPECT_EQ(HexStrOf(std::as_bytes(std::span{key})), "0a");
    EXPECT_EQ(HexStrOf(std::as_bytes(std::span{value})), "0b");
    ASSERT_EQ(cursor->Next(key, value), DatabaseCursor::Status::DONE);
    EXPECT_EQ(HexStrOf(std::as_bytes(std::span{key})), "0a");
}

TEST_F(SQLiteTest, TransactionStates)
{
    auto db{OpenOk(m_dir / "txn")};
    auto batch{db->CreateBatch()};
    EXPECT_FALSE(batch->TxnCommit());
    EXPECT_FALSE(batch->TxnAbort());
    ASSERT_TRUE(batch->TxnBegin());
    EXPECT_FALSE(batch->TxnBegin());
    EXPECT_TRUE(batch->HasActiveTxn());
    Put(*batch, "00", "01");
    ASSERT_TRUE(batch->TxnAbort());
    EXPECT_FALSE(Get(*batch, "00"));
    ASSERT_TRUE(batch->TxnBegin());
    Put(*batch, "00", "02");
    ASSERT_TRUE(batch->TxnCommit());
    EXPECT_EQ(Get(*batch, "00"), "02");
}

TEST_F(SQLiteTest, BatchDestroyedInTransactionRollsBackAndFreesTheGate)
{
    auto db{OpenOk(m_dir / "destroyed")};
    {
        auto batch{db->CreateBatch()};
        ASSERT_TRUE(batch->TxnBegin());
        Put(*batch, "00", "01");
    }
    auto other{db->CreateBatch()};
    EXPECT_FALSE(Get(*other, "00"));
    // The gate is free: a write outside a transaction and a new transaction both go through.
    Put(*other, "01", "02");
    ASSERT_TRUE(other->TxnBegin());
    ASSERT_TRUE(other->TxnCommit());
}

class FailingRollback : public SQliteExecHandler
{
public:
    int ExecSql(SQLiteDatabase& database, const std::string& statement) override
    {
        if (statement == "ROLLBACK TRANSACTION") return SQLITE_ERROR;
        return SQliteExecHandler::ExecSql(database, statement);
    }
};

TEST_F(SQLiteTest, FailedRollbackOnCloseResetsTheConnection)
{
    auto db{OpenOk(m_dir / "reset")};
    {
        auto batch{db->CreateBatch()};
        static_cast<SQLiteBatch&>(*batch).SetExecHandler(std::make_unique<FailingRollback>());
        ASSERT_TRUE(batch->TxnBegin());
        Put(*batch, "00", "01");
    }
    // The reopened connection lost the transaction's write and the gate is free again.
    auto other{db->CreateBatch()};
    EXPECT_FALSE(Get(*other, "00"));
    ASSERT_TRUE(other->TxnBegin());
    Put(*other, "00", "02");
    ASSERT_TRUE(other->TxnCommit());
}

TEST_F(SQLiteTest, FailedConnectionResetStillFreesTheGate)
{
    auto db{OpenOk(m_dir / "busy")};
    // Another batch's prepared statements keep the connection from closing, so the reset that
    // follows the failed rollback throws from its close.
    auto other{db->CreateBatch()};
    {
        auto batch{db->CreateBatch()};
        static_cast<SQLiteBatch&>(*batch).SetExecHandler(std::make_unique<FailingRollback>());
        ASSERT_TRUE(batch->TxnBegin());
        Put(*batch, "00", "01");
        EXPECT_THROW(batch->Close(), std::runtime_error);
        EXPECT_FALSE(batch->HasActiveTxn());
    }
    // The batch is gone and holds nothing: the gate is free for the next writer.
    ASSERT_TRUE(db->m_write_gate.try_wait());
    db->m_write_gate.post();
}

/** A COMMIT that fails the way a full disk makes it fail: the library rolls the transaction back
 *  itself and the connection is left without one. */
class CommitRolledBackByTheLibrary : public SQliteExecHandler
{
public:
    int ExecSql(SQLiteDatabase& database, const std::string& statement) override
    {
        if (statement != "COMMIT TRANSACTION") return SQliteExecHandler::ExecSql(database, statement);
        EXPECT_EQ(SQliteExecHandler::ExecSql(database, "ROLLBACK TRANSACTION"), SQLITE_OK);
        return SQLITE_FULL;
    }
};

TEST_F(SQLiteTest, RollbackAfterACommitTheLibraryRolledBack)
{
    auto db{OpenOk(m_dir / "full")};
    // Rolled back explicitly, and left to the batch's closing.
    for (const bool explicit_abort : {true, false}) {
        {
            auto batch{db->CreateBatch()};
            static_cast<SQLiteBatch&>(*batch).SetExecHandler(std::make_unique<CommitRolledBackByTheLibrary>());
            ASSERT_TRUE(batch->TxnBegin());
            Put(*batch, "00", "01");
            EXPECT_FALSE(batch->TxnCommit());
            EXPECT_FALSE(batch->TxnCommit());
            if (explicit_abort) {
                EXPECT_TRUE(batch->TxnAbort());
                EXPECT_FALSE(batch->HasActiveTxn());
                EXPECT_FALSE(batch->TxnAbort());
            }
        }
        // Nothing of the transaction is in the file, and the gate is free.
        auto other{db->CreateBatch()};
        EXPECT_FALSE(Get(*other, "00")) << explicit_abort;
        ASSERT_TRUE(other->TxnBegin());
        Put(*other, "0f", "02");
        ASSERT_TRUE(other->TxnCommit());
        EXPECT_EQ(Get(*other, "0f"), "02");
    }
}

TEST_F(SQLiteTest, WritesAfterTheLibraryRolledTheTransactionBackAreRefused)
{
    auto db{OpenOk(m_dir / "gone")};
    auto batch{db->CreateBatch()};
    ASSERT_TRUE(batch->TxnBegin());
    Put(*batch, "01", "01");
    // What a full disk does in the middle of a transaction: the library ends it itself.
    ASSERT_EQ(SQliteExecHandler{}.ExecSql(*db, "ROLLBACK TRANSACTION"), SQLITE_OK);
    // Written now, the records would each be committed on their own, outside the transaction.
    EXPECT_FALSE(batch->WriteKey(Bytes("02"), Bytes("02")));
    EXPECT_FALSE(batch->EraseRecordKey(Bytes("01")));
    EXPECT_FALSE(batch->TxnCommit());
    EXPECT_TRUE(batch->TxnAbort());
    auto other{db->CreateBatch()};
    EXPECT_FALSE(Get(*other, "01"));
    EXPECT_FALSE(Get(*other, "02"));
}

TEST_F(SQLiteTest, WriteGateOrdersBatches)
{
    auto db{OpenOk(m_dir / "gate")};
    auto a{db->CreateBatch()};
    auto b{db->CreateBatch()};
    ASSERT_TRUE(a->TxnBegin());
    Put(*a, "0a", "01");

    std::atomic<bool> b_wrote{false};
    std::thread writer{[&] {
        EXPECT_TRUE(b->WriteKey(Bytes("0b"), Bytes("02")));
        b_wrote = true;
    }};
    // B waits for A's transaction; reads of the shared connection see A's write meanwhile.
    EXPECT_FALSE(b_wrote.load());
    auto reader{db->CreateBatch()};
    EXPECT_EQ(Get(*reader, "0a"), "01");
    EXPECT_FALSE(b_wrote.load());
    ASSERT_TRUE(a->TxnCommit());
    writer.join();
    EXPECT_TRUE(b_wrote.load());
    EXPECT_EQ(DumpRecords(*db), (std::map<std::string, std::string>{{"0a", "01"}, {"0b", "02"}}));
}

TEST_F(SQLiteTest, BackupIsAnIndependentFile)
{
    auto db{OpenOk(m_dir / "src")};
    {
        auto batch{db->CreateBatch()};
        Put(*batch, "00", "01");
    }
    const fs::path dest{m_dir / "backup.dat"};
    ASSERT_TRUE(db->Backup(PathToUtf8String(dest)));
    EXPECT_EQ(RunPython(PY_DUMP, {PathToUtf8String(dest)}),
              "tables main\napplication_id 4206867930\nuser_version 0\nrow 00 01\n");
    EXPECT_EQ(FileMode(dest), 0600u);

    // A destination the copy cannot be made at or put at is refused with the reason logged, and
    // no partial copy stays beside it.
    LogCapture log;
    EXPECT_FALSE(db->Backup(PathToUtf8String(m_dir / "missing" / "backup.dat")));
    EXPECT_TRUE(log.Contains("Unable to begin sqlite backup: No such file or directory"));
    const fs::path directory{m_dir / "a-directory"};
    fs::create_directories(directory);
    EXPECT_FALSE(db->Backup(PathToUtf8String(directory)));
    EXPECT_TRUE(log.Contains("Unable to put sqlite backup in place at " + PathToUtf8String(directory) +
                             ": Is a directory"));
    EXPECT_TRUE(fs::is_empty(directory));
    for (const auto& entry : fs::directory_iterator(m_dir.path())) {
        EXPECT_EQ(PathToUtf8String(entry.path().filename()).find("a-directory."), std::string::npos);
    }
}

TEST_F(SQLiteTest, BackupLargerThanThePageCacheIsWholeAndAlone)
{
    // 3,000 records of 2 KiB: several times what the copy's page cache holds, so its pages go to the
    // file while it is made, and a second backup replaces the first.
    auto db{OpenOk(m_dir / "src")};
    {
        auto batch{db->CreateBatch()};
        ASSERT_TRUE(batch->TxnBegin());
        for (int i = 0; i < 3000; ++i) {
            Put(*batch, tinyformat::formatString("%08x", i), std::string(4096, "0123456789abcdef"[i % 16]));
        }
        ASSERT_TRUE(batch->TxnCommit());
    }
    const fs::path folder{m_dir / "backups"};
    fs::create_directories(folder);
    const fs::path dest{folder / "backup.dat"};
    const char* const count{R"PY(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
print(con.execute("PRAGMA integrity_check").fetchone()[0])
rows = con.execute("SELECT key, value FROM main").fetchall()
print(len(rows), sum(len(v) for k, v in rows), len({bytes(v[:1]) for k, v in rows}))
)PY"};
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(db->Backup(PathToUtf8String(dest)));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(PathToUtf8String(entry.path().filename()));
        EXPECT_EQ(names, std::vector<std::string>{"backup.dat"});
        EXPECT_EQ(RunPython(count, {PathToUtf8String(dest)}), "ok\n3000 6144000 16\n");
    }
}

TEST_F(SQLiteTest, RewriteCompactsTheFile)
{
    // The wallet's encryption relies on the rewrite to leave no free page of erased plain keys.
    const fs::path dir{m_dir / "vacuum"};
    auto db{OpenOk(dir)};
    {
        auto batch{db->CreateBatch()};
        for (int i = 0; i < 300; ++i) Put(*batch, tinyformat::formatString("%04x", i), std::string(400, 'a'));
        for (int i = 0; i < 300; ++i) ASSERT_TRUE(batch->EraseRecordKey(Bytes(tinyformat::formatString("%04x", i))));
        Put(*batch, "ffff", "01");
    }
    const auto size_before{fs::file_size(dir / "wallet.dat")};
    ASSERT_TRUE(db->Rewrite());
    EXPECT_LT(fs::file_size(dir / "wallet.dat") * 4, size_before);
    EXPECT_EQ(DumpRecords(*db), (std::map<std::string, std::string>{{"ffff", "01"}}));
}

TEST_F(SQLiteTest, RewriteLeavesOutTheSkippedPrefixAndStoresThisClientsVersion)
{
    // Keys as the wallet serializes them: "pool" (0x04 "pool") with an index, "version" (0x07
    // "version") holding 40000, and a "pool" look-alike and another record that stay.
    const fs::path dir{m_dir / "rewrite"};
    WritePythonFile(dir, REGTEST_APP_ID, 0,
                    {"04706f6f6c0100000000000000=01", "04706f6f6c0200000000000000=02", "04706f6f6d=03",
                     "0776657273696f6e=409c0000", "046e616d65=04"});
    auto db{OpenOk(dir)};
    ASSERT_TRUE(db->Rewrite(std::string{"\x04pool", 5}));
    db.reset();
    EXPECT_EQ(RunPython(PY_DUMP, {PathToUtf8String(dir / "wallet.dat")}),
              "tables main\n"
              "application_id 4206867930\n"
              "user_version 0\n"
              "row 046e616d65 04\n"
              "row 04706f6f6d 03\n"
              "row 0776657273696f6e 616e0400\n");
}

/** A record value that stands for a secret: 40 bytes no other record of the tests holds. */
std::string SecretText(int i)
{
    return tinyformat::formatString("old secret %04d never to be seen again..", i);
}

/** Whether the file holds the text's bytes (a missing file holds nothing). */
bool FileHolds(const fs::path& path, const std::string& text)
{
    return fs::exists(path) && FileBytes(path).find(text) != std::string::npos;
}

TEST_F(SQLiteTest, ReplacedRecordsLeaveNeitherTheFileNorItsJournal)
{
    // Values are replaced or erased in a transaction or alone, small ones in the table's pages and
    // large ones (past a page) in overflow pages; while the connection stays open, neither the data
    // file's free space nor the journal keeps the old bytes, and the journal is empty between
    // transactions.
    struct Case {
        std::string name;
        bool in_transaction;
        bool erase;
        size_t repeat; // copies of the 40-byte secret in each value
    };
    const std::vector<Case> cases{
        {"replace-txn-small", true, false, 1},
        {"replace-txn-large", true, false, 200},
        {"replace-alone-small", false, false, 1},
        {"replace-alone-large", false, false, 200},
        {"erase-txn-small", true, true, 1},
        {"erase-alone-large", false, true, 200},
    };
    for (const Case& c : cases) {
        const fs::path dir{m_dir / PathFromUtf8String(c.name)};
        auto db{OpenOk(dir)};
        auto batch{db->CreateBatch()};
        std::vector<std::string> secrets;
        for (int i = 0; i < 40; ++i) {
            secrets.push_back(SecretText(i));
            std::string value;
            for (size_t r = 0; r < c.repeat; ++r) value += secrets.back();
            Put(*batch, tinyformat::formatString("%04x", i), HexOf(value));
        }
        if (c.in_transaction) {
            ASSERT_TRUE(batch->TxnBegin()) << c.name;
        }
        for (int i = 0; i < 40; ++i) {
            DataStream key{Bytes(tinyformat::formatString("%04x", i))};
            if (c.erase) {
                ASSERT_TRUE(batch->EraseRecordKey(std::move(key))) << c.name;
            } else {
                ASSERT_TRUE(batch->WriteKey(std::move(key), Bytes(std::string(80, 'e')))) << c.name;
            }
        }
        if (c.in_transaction) {
            ASSERT_TRUE(batch->TxnCommit()) << c.name;
        }
        const fs::path journal{dir / "wallet.dat-journal"};
        EXPECT_EQ(fs::exists(journal) ? fs::file_size(journal) : 0u, 0u) << c.name;
        for (const std::string& secret : secrets) {
            EXPECT_FALSE(FileHolds(dir / "wallet.dat", secret)) << c.name;
            EXPECT_FALSE(FileHolds(journal, secret)) << c.name;
        }
        // Durable as before: the change is what a new connection reads. A closed file leaves no
        // journal beside it.
        batch.reset();
        db.reset();
        EXPECT_FALSE(fs::exists(journal)) << c.name;
        db = OpenOk(dir);
        batch = db->CreateBatch();
        EXPECT_EQ(Get(*batch, "0000"), c.erase ? std::nullopt : std::optional<std::string>{std::string(80, 'e')}) << c.name;
    }
}

TEST_F(SQLiteTest, AnOldJournalsBeforeImagesGoAtTheFirstWrite)
{
    // A journal that a connection of the deleting mode left under exclusive locking: its header
    // zeroed (nothing to roll back), old page images behind it, further on than a small write's
    // journal reaches. The first write empties it, and the close that follows removes it.
    const fs::path dir{m_dir / "old-journal"};
    OpenOk(dir).reset();
    const fs::path journal{dir / "wallet.dat-journal"};
    std::ofstream{journal, std::ios::binary} << std::string(65536, '\0') << SecretText(7);
    auto db{OpenOk(dir)};
    EXPECT_EQ(DumpRecords(*db), (std::map<std::string, std::string>{}));
    auto batch{db->CreateBatch()};
    Put(*batch, "00", "01");
    EXPECT_FALSE(FileHolds(journal, SecretText(7)));
    batch.reset();
    db.reset();
    EXPECT_FALSE(fs::exists(journal));
}

TEST_F(SQLiteTest, AJournalThatCannotBeEmptiedFailsTheCommitAndLosesNothing)
{
    // The library's layer is replaced while another database keeps the library configured.
    auto keeper{OpenOk(m_dir / "keeper")};
    ScopedJournalFaults faults;
    const fs::path dir{m_dir / "faulty"};
    auto db{OpenOk(dir)};
    {
        auto batch{db->CreateBatch()};
        Put(*batch, "00", HexOf(SecretText(1)));
        faults.fail_journal_truncate = true;
        ASSERT_TRUE(batch->TxnBegin());
        Put(*batch, "00", HexOf(SecretText(2)));
        Put(*batch, "01", HexOf(SecretText(3)));
        EXPECT_FALSE(batch->TxnCommit());
        EXPECT_GT(faults.refused.load(), 0);
        faults.fail_journal_truncate = false;
        (void)batch->TxnAbort();
    }
    // The rewrite's own commit fails the same way, and it reports it.
    faults.fail_journal_truncate = true;
    EXPECT_FALSE(db->Rewrite());
    faults.fail_journal_truncate = false;
    db.reset();
    // A new connection finds the file as it was before the failed commits, and the journal
    // holds nothing of it once the next transaction is over.
    db = OpenOk(dir);
    auto batch{db->CreateBatch()};
    EXPECT_EQ(DumpRecords(*db), (std::map<std::string, std::string>{{"00", HexOf(SecretText(1))}}));
    Put(*batch, "02", "01");
    EXPECT_EQ(fs::file_size(dir / "wallet.dat-journal"), 0u);
}

bool ErasePrefix(DatabaseBatch& batch, const std::string& hex)
{
    const auto prefix{HexBytes(hex)};
    return batch.EraseKeyPrefix(std::as_bytes(std::span{prefix}));
}

struct CommitFault {
    const char* name;
    bool truncate;        //!< the journal cannot be truncated at the commit
    bool sync;            //!< the journal cannot be synced ...
    bool sync_when_empty; //!< ... only once the commit has truncated it
    bool landed;          //!< what a new connection finds: the transaction, or the file as before
};

// A sync that fails once the journal is empty comes after the commit point: the library reports
// the commit failed, and the file holds it all the same. Earlier failures leave a journal that
// rolls the transaction back.
const CommitFault COMMIT_FAULTS[]{
    {"sync of the emptied journal", false, true, true, true},
    {"sync of the journal before the file is written", false, true, false, false},
    {"truncation of the journal", true, false, false, false},
};

void ArmCommitFault(ScopedJournalFaults& faults, const CommitFault& c, bool on)
{
    faults.fail_journal_truncate = on && c.truncate;
    faults.fail_journal_sync_when_empty = c.sync_when_empty;
    faults.fail_journal_sync = on && c.sync;
}

TEST_F(SQLiteTest, AFailedCommitAnswersWhatTheFileHolds)
{
    auto keeper{OpenOk(m_dir / "keeper")};
    ScopedJournalFaults faults;
    const std::map<std::string, std::string> before{{"00", "01"}, {"02", "03"}, {"0301", "04"}, {"0302", "05"}};
    const std::map<std::string, std::string> after{{"00", "11"}, {"01", "12"}, {"0303", "13"}};
    for (const CommitFault& c : COMMIT_FAULTS) {
        const fs::path dir{m_dir / c.name};
        auto db{OpenOk(dir)};
        {
            auto batch{db->CreateBatch()};
            for (const auto& [key, value] : before) Put(*batch, key, value);
            ASSERT_TRUE(batch->TxnBegin()) << c.name;
            Put(*batch, "00", "11");
            Put(*batch, "01", "12");
            ASSERT_TRUE(batch->EraseRecordKey(Bytes("02")));
            // Written and then erased under the prefix, in the same transaction: absent either way.
            Put(*batch, "0304", "14");
            ASSERT_TRUE(ErasePrefix(*batch, "03"));
            Put(*batch, "0303", "13");
            ArmCommitFault(faults, c, true);
            const int refused_before{faults.refused.load()};
            EXPECT_EQ(batch->TxnCommit(), c.landed) << c.name;
            EXPECT_GT(faults.refused.load(), refused_before) << c.name;
            ArmCommitFault(faults, c, false);
            if (!c.landed) {
                EXPECT_TRUE(batch->TxnAbort()) << c.name;
            }
            EXPECT_FALSE(batch->HasActiveTxn()) << c.name;
            // The connection goes on, and sees what the answer said.
            EXPECT_EQ(DumpRecords(*db), c.landed ? after : before) << c.name;
            Put(*batch, "ff", "00");
        }
        db.reset();
        db = OpenOk(dir);
        auto expected{c.landed ? after : before};
        expected["ff"] = "00";
        EXPECT_EQ(DumpRecords(*db), expected) << c.name;
    }
}

TEST(SQLiteWriteSetTest, TheLastNoteOfEachKeyIsWhatTheFileMustHold)
{
    enum Note { WRITE, ERASE };
    struct Case {
        const char* name;
        std::vector<std::tuple<Note, std::string, std::string>> notes;
        std::map<std::string, std::string> file;
        bool held;
    };
    const Case cases[]{
        {"nothing noted", {}, {{"00", "01"}}, true},
        {"written as noted", {{WRITE, "00", "01"}}, {{"00", "01"}, {"05", "06"}}, true},
        {"written with another value", {{WRITE, "00", "01"}}, {{"00", "02"}}, false},
        {"written but absent", {{WRITE, "00", "01"}}, {}, false},
        {"erased and absent", {{ERASE, "00", ""}}, {{"01", "01"}}, true},
        {"erased but present", {{ERASE, "00", ""}}, {{"00", "01"}}, false},
        {"a later write wins", {{WRITE, "00", "01"}, {WRITE, "00", "02"}}, {{"00", "02"}}, true},
        {"an earlier write loses", {{WRITE, "00", "01"}, {WRITE, "00", "02"}}, {{"00", "01"}}, false},
        {"erased after the write", {{WRITE, "00", "01"}, {ERASE, "00", ""}}, {}, true},
        {"erased after the write, still there", {{WRITE, "00", "01"}, {ERASE, "00", ""}}, {{"00", "01"}}, false},
        {"written after the erase", {{ERASE, "00", ""}, {WRITE, "00", "03"}}, {{"00", "03"}}, true},
        {"an empty value", {{WRITE, "00", ""}}, {{"00", ""}}, true},
        {"an empty value, absent", {{WRITE, "00", ""}}, {}, false},
        {"one of many wrong", {{WRITE, "00", "01"}, {WRITE, "01", "02"}, {WRITE, "02", "03"}}, {{"00", "01"}, {"01", "02"}, {"02", "04"}}, false},
    };
    for (const Case& c : cases) {
        SQLiteWriteSet set;
        for (const auto& [kind, key, value] : c.notes) {
            const auto key_bytes{HexStdBytes(key)};
            const auto value_bytes{HexStdBytes(value)};
            if (kind == WRITE) {
                set.NoteWrite(key_bytes, value_bytes);
            } else {
                set.NoteErase(key_bytes);
            }
        }
        std::vector<std::pair<std::vector<std::byte>, std::vector<std::byte>>> rows;
        for (const auto& [key, value] : c.file) rows.emplace_back(HexStdBytes(key), HexStdBytes(value));
        // The file's order is not the notes' order.
        std::reverse(rows.begin(), rows.end());
        size_t next{0};
        EXPECT_EQ(set.HeldBy([&](std::span<const std::byte>& key, std::span<const std::byte>& value) {
                      if (next == rows.size()) return false;
                      key = rows[next].first;
                      value = rows[next].second;
                      ++next;
                      return true;
                  }),
                  c.held)
            << c.name;
    }
}

TEST_F(SQLiteTest, AFailedSyncOfAWriteOnItsOwnAnswersWhatTheFileHolds)
{
    // Outside a transaction each write is its own commit.
    auto keeper{OpenOk(m_dir / "keeper")};
    ScopedJournalFaults faults;
    for (const CommitFault& c : COMMIT_FAULTS) {
        const fs::path dir{m_dir / c.name};
        auto db{OpenOk(dir)};
        {
            auto batch{db->CreateBatch()};
            Put(*batch, "00", "01");
            Put(*batch, "0201", "02");
            // Each write meets the fault at its own commit; the connection goes on after each.
            const std::function<bool()> writes[]{
                [&] { return batch->WriteKey(Bytes("00"), Bytes("11")); },
                [&] { return batch->WriteKey(Bytes("01"), Bytes("12"), /*overwrite=*/false); },
                [&] { return batch->EraseRecordKey(Bytes("00")); },
                [&] { return ErasePrefix(*batch, "02"); },
            };
            for (const auto& write : writes) {
                ArmCommitFault(faults, c, true);
                EXPECT_EQ(write(), c.landed) << c.name;
                ArmCommitFault(faults, c, false);
                // The read brings the connection back from the failure, as any next use would.
                EXPECT_EQ(Get(*batch, "ff"), std::nullopt);
            }
            // An insert over an existing key is refused whatever the disk does.
            Put(*batch, "0202", "03");
            ArmCommitFault(faults, c, true);
            EXPECT_FALSE(batch->WriteKey(Bytes("0202"), Bytes("03"), /*overwrite=*/false)) << c.name;
            ArmCommitFault(faults, c, false);
            ASSERT_TRUE(batch->EraseRecordKey(Bytes("0202")));
        }
        db.reset();
        db = OpenOk(dir);
        EXPECT_EQ(DumpRecords(*db), c.landed ? (std::map<std::string, std::string>{{"01", "12"}})
                                             : (std::map<std::string, std::string>{{"00", "01"}, {"0201", "02"}}))
            << c.name;
    }
}

TEST_F(SQLiteTest, LibraryComesBackAfterTheLastDatabase)
{
    OpenOk(m_dir / "one").reset();
    // The last database shut the library down; the next one configures it again.
    auto db{OpenOk(m_dir / "two")};
    auto batch{db->CreateBatch()};
    Put(*batch, "00", "01");
    EXPECT_EQ(Get(*batch, "00"), "01");
}

/** The descriptors of the process that lead to `file`. */
int DescriptorsOf(const fs::path& file)
{
    struct stat want;
    if (::stat(file.c_str(), &want) != 0) return 0;
    int count{0};
    for (const auto& entry : fs::directory_iterator{"/proc/self/fd"}) {
        struct stat st;
        if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) ++count;
    }
    return count;
}

int OpenDescriptors()
{
    return static_cast<int>(std::distance(fs::directory_iterator{"/proc/self/fd"}, fs::directory_iterator{}));
}

TEST_F(SQLiteTest, AnOpenWalletHoldsTheLibrarysDescriptorsAndNoneOfItsOwn)
{
    // The library keeps one descriptor of the data file, and one of the journal from the first
    // write on (exclusive locking keeps it open); the wallet answers which file it has open from
    // the library's descriptor rather than one of its own.
    constexpr int WALLETS{6};
    const int before{OpenDescriptors()};
    std::vector<std::unique_ptr<SQLiteDatabase>> dbs;
    for (int i = 0; i < WALLETS; ++i) {
        dbs.push_back(OpenOk(m_dir / fs::u8path("w" + std::to_string(i))));
        ASSERT_TRUE(dbs.back());
        Put(*dbs.back()->CreateBatch(), "00", "01");
    }
    EXPECT_EQ(OpenDescriptors() - before, 2 * WALLETS);
    for (int i = 0; i < WALLETS; ++i) {
        const fs::path file{m_dir / fs::u8path("w" + std::to_string(i)) / "wallet.dat"};
        EXPECT_EQ(DescriptorsOf(file), 1) << file.native();
        EXPECT_EQ(DescriptorsOf(PathFromUtf8String(PathToUtf8String(file) + "-journal")), 1);
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        const std::optional<util::FileIdentity> identity{dbs[i]->OpenFileIdentity()};
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->FileNode(), (util::FileIdentity::Node{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}));
    }
    dbs.clear();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SQLiteTest, TheOpenFilesIdentityIsTheOneItOpenedAfterTheNameMovesOn)
{
    const fs::path dir{m_dir / "w"};
    auto db{OpenOk(dir)};
    Put(*db->CreateBatch(), "00", "01");
    struct stat opened;
    ASSERT_EQ(::stat((dir / "wallet.dat").c_str(), &opened), 0);
    // Another file takes the name; the wallet still has, and names, the file it opened.
    fs::rename(dir / "wallet.dat", dir / "moved.dat");
    std::ofstream{dir / "wallet.dat"} << "another file";
    const std::optional<util::FileIdentity> identity{db->OpenFileIdentity()};
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->FileNode(), (util::FileIdentity::Node{static_cast<uint64_t>(opened.st_dev), static_cast<uint64_t>(opened.st_ino)}));
    EXPECT_FALSE(db->PathLeadsToOpenFile(dir / "wallet.dat"));
    EXPECT_TRUE(db->PathLeadsToOpenFile(dir / "moved.dat"));
    auto batch{db->CreateBatch()};
    EXPECT_EQ(Get(*batch, "00"), "01");
}

TEST_F(SQLiteTest, AFileDeletedWhileOpenTakesNoWriteAndIsStillBackedUp)
{
    const fs::path dir{m_dir / "w"};
    auto db{OpenOk(dir)};
    Put(*db->CreateBatch(), "00", "01");
    EXPECT_FALSE(db->LostFileError());
    // A transaction begun before the folder goes does not commit into the unnamed file.
    auto begun{db->CreateBatch()};
    ASSERT_TRUE(begun->TxnBegin());
    Put(*begun, "02", "03");
    fs::remove_all(dir);
    EXPECT_FALSE(begun->TxnCommit());
    EXPECT_FALSE(begun->HasActiveTxn());
    begun.reset();
    const std::string deleted{WalletFileDeletedError(PathToUtf8String(dir / "wallet.dat")).original};
    ASSERT_TRUE(db->LostFileError());
    EXPECT_EQ(db->LostFileError()->original, deleted);
    try {
        db->CreateBatch();
        ADD_FAILURE() << "a batch of a deleted file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), deleted);
    }
    fs::create_directories(m_dir / "restored");
    ASSERT_TRUE(db->Backup(PathToUtf8String(m_dir / "restored" / "wallet.dat")));
    EXPECT_FALSE(fs::exists(dir));
    db.reset();
    EXPECT_FALSE(fs::exists(dir));
    auto back{OpenOk(m_dir / "restored")};
    auto read{back->CreateBatch()};
    EXPECT_EQ(Get(*read, "00"), "01");
    EXPECT_EQ(Get(*read, "02"), std::nullopt);
}

} // namespace
} // namespace wallet
