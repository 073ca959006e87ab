// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The Berkeley DB backend on the linked library, checked against the read-only reader: every file
// the backend leaves after a shutdown flush must read back with the same records.

#ifdef USE_BDB

#include <wallet/bdb.h>

#include <common/args.h>
#include <crypto/hex_base.h>
#include <streams.h>
#include <test/lib/files.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <util/time.h>
#include <wallet/migrate.h>
#include <wallet/salvage.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace wallet {
namespace {

using Records = std::map<std::string, std::string>;

DataStream Bytes(const std::string& hex)
{
    return DataStream{HexBytes(hex)};
}

class BerkeleyTest : public testing::Test
{
protected:
    // Wallet files carry the selected network's message start.
    const ScopedChain m_regtest{ChainKind::REGTEST};

    std::unique_ptr<WalletDatabase> Open(const fs::path& path, std::optional<DatabaseFileFormat> format = std::nullopt,
                                         DatabaseStatus* status_out = nullptr, bilingual_str* error_out = nullptr)
    {
        DatabaseOptions options;
        options.required_format = format;
        DatabaseStatus status;
        bilingual_str error;
        auto db{OpenWalletDatabase(path, options, status, error)};
        if (status_out) *status_out = status;
        if (error_out) *error_out = error;
        return db;
    }

    static void Write(WalletDatabase& db, const Records& records)
    {
        auto batch{db.CreateBatch()};
        for (const auto& [k, v] : records) ASSERT_TRUE(batch->WriteKey(Bytes(k), Bytes(v)));
    }

    /** What the read-only reader finds in a file. */
    static Records ReadOnly(const fs::path& file)
    {
        BerkeleyRODatabase db{file};
        return DumpRecords(db);
    }

    ScratchDir m_dir;
    const Records m_records{{"046e616d65", "05616c696365"}, {"00", "01"}, {"ff", ""}, {"0776657273696f6e", "a16d0400"},
                            {"0470", std::string(3000, 'a')}};
};

TEST_F(BerkeleyTest, WriteFlushReopenAndReadWithoutTheLibrary)
{
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        const fs::path dir{m_dir / (swapped ? "swapped" : "native")};
        {
            auto db{Open(dir, swapped ? std::optional{DatabaseFileFormat::BerkeleySwapped} : std::nullopt)};
            ASSERT_TRUE(db);
            EXPECT_EQ(db->FormatName(), "bdb");
            Write(*db, m_records);
            db->CloseFile();
        }
        const fs::path file{dir / "wallet.dat"};
        ASSERT_TRUE(IsBDBFile(file));
        EXPECT_EQ(FileMode(file), 0600u);
        // The magic at offset 12 in the file's own byte order.
        const std::string bytes{ReadTextFile(file)};
        EXPECT_EQ(HexStrOf(std::span{reinterpret_cast<const unsigned char*>(bytes.data()) + 12, 4}),
                  swapped ? "00053162" : "62310500");
        EXPECT_EQ(ReadOnly(file), m_records);

        auto db{Open(dir)};
        ASSERT_TRUE(db);
        EXPECT_EQ(DumpRecords(*db), m_records);
    }
}

TEST_F(BerkeleyTest, DefaultBackendAndReadOnlyFormat)
{
    const fs::path dir{m_dir / "default"};
    {
        // Nothing required: a new wallet is a Berkeley DB file.
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        EXPECT_EQ(db->FormatName(), "bdb");
        Write(*db, m_records);
        db->CloseFile();
    }
    auto ro{Open(dir, DatabaseFileFormat::BerkeleyReadOnly)};
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->FormatName(), "bdb_ro");
    EXPECT_EQ(DumpRecords(*ro), m_records);
    DatabaseStatus status;
    EXPECT_FALSE(Open(dir, DatabaseFileFormat::Sqlite, &status));
    EXPECT_EQ(status, DatabaseStatus::STATUS_BAD_FORMAT);
}

TEST_F(BerkeleyTest, AReadOnlyBatchRefusesWritesWithTheCheckTexts)
{
    auto db{Open(m_dir / "read_only_batch")};
    ASSERT_TRUE(db);
    Write(*db, m_records);
    BerkeleyBatch batch{static_cast<BerkeleyDatabase&>(*db), /*read_only=*/true};
    EXPECT_DEATH((void)batch.WriteKey(Bytes("01"), Bytes("02")),
                 "Assertion `!\"Write called on database in read-only mode\"' failed");
    EXPECT_DEATH((void)batch.EraseRecordKey(Bytes("01")), "Assertion `!\"Erase called on database in read-only mode\"' failed");
}

TEST_F(BerkeleyTest, AlreadyLoadedAndDuplicateFileIds)
{
    const fs::path dir{m_dir / "twice"};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    Write(*db, m_records);
    db->FlushToDisk();
    DatabaseStatus status;
    bilingual_str error;
    EXPECT_FALSE(Open(dir, std::nullopt, &status, &error));
    EXPECT_EQ(status, DatabaseStatus::STATUS_ALREADY_LOADED);
    EXPECT_EQ(error.original, "Refusing to load database. Data file '" + PathToUtf8String(dir / "wallet.dat") + "' is already loaded.");

    // A copy of the file under another name carries the same file id.
    fs::copy_file(dir / "wallet.dat", dir / "copy.dat");
    auto copy{Open(dir / "copy.dat")};
    ASSERT_TRUE(copy);
    try {
        copy->CreateBatch();
        ADD_FAILURE() << "opened a duplicate";
    } catch (const std::runtime_error& e) {
        const std::string text{e.what()};
        EXPECT_EQ(text.rfind("BerkeleyDatabase: Can't open database copy.dat (duplicates fileid ", 0), 0u) << text;
        EXPECT_NE(text.find(" from wallet.dat)"), std::string::npos) << text;
    }
}

TEST_F(BerkeleyTest, PeriodicFlushWaitsForBatches)
{
    const fs::path dir{m_dir / "flush"};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    // A second wallet file of the same directory, made elsewhere and moved in after its flush.
    {
        auto second{Open(m_dir / "second")};
        ASSERT_TRUE(second);
        Write(*second, {{"02", "03"}});
        second->CloseFile();
    }
    fs::rename(m_dir / "second" / "wallet.dat", dir / "other.dat");
    auto other{Open(dir / "other.dat")};
    ASSERT_TRUE(other);
    Write(*db, m_records);
    {
        // A batch of any file of the environment holds the flush off.
        auto batch{other->CreateBatch()};
        EXPECT_FALSE(db->PeriodicFlush());
    }
    EXPECT_TRUE(db->PeriodicFlush());
    // Nothing happened since: nothing to flush.
    EXPECT_FALSE(db->PeriodicFlush());
    Write(*db, {{"01", "02"}});
    EXPECT_TRUE(db->PeriodicFlush());
    // A flushed file is complete without the log.
    Records expected{m_records};
    expected["01"] = "02";
    EXPECT_EQ(ReadOnly(dir / "wallet.dat"), expected);
}

TEST_F(BerkeleyTest, ListFiles)
{
    const fs::path dir{m_dir / "list"};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    Write(*db, m_records);
    std::set<std::string> names;
    for (const fs::path& p : db->ListFiles()) names.insert(PathToUtf8String(p.lexically_relative(dir)));
    EXPECT_TRUE(names.contains("wallet.dat"));
    EXPECT_TRUE(names.contains("db.log"));
    EXPECT_TRUE(names.contains(".walletlock"));
    EXPECT_TRUE(names.contains("database"));
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("database/log.", 0) == 0; }));

    // A stray file reduces the list to the wallet file.
    WriteTextFile(dir / "stray", "x");
    EXPECT_EQ(db->ListFiles(), std::vector<fs::path>{dir / "wallet.dat"});
}

TEST_F(BerkeleyTest, RewriteSkipsAPrefixAndReplacesTheFileWhole)
{
    const fs::path dir{m_dir / "rewrite"};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    Records records{m_records};
    records["04706f6f6c01"] = "aa";
    records["04706f6f6c02"] = "bb";
    Write(*db, records);
    ASSERT_TRUE(db->Rewrite(std::string{"\x04pool", 5}));

    records.erase("04706f6f6c01");
    records.erase("04706f6f6c02");
    records["0776657273696f6e"] = "616e0400"; // 290401
    EXPECT_EQ(DumpRecords(*db), records);

    EXPECT_FALSE(fs::exists(dir / "wallet.dat.rewrite"));
    db->CloseFile();
    EXPECT_EQ(ReadOnly(dir / "wallet.dat"), records);
}

TEST_F(BerkeleyTest, Backup)
{
    const fs::path dir{m_dir / "backup"};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    Write(*db, m_records);
    fs::create_directories(m_dir / "into");
    ASSERT_TRUE(db->Backup(PathToUtf8String(m_dir / "into")));
    EXPECT_EQ(ReadOnly(m_dir / "into" / "wallet.dat"), m_records);
    EXPECT_EQ(FileMode(m_dir / "into" / "wallet.dat"), 0600u);
    WriteTextFile(m_dir / "previous", "old backup");
    ASSERT_TRUE(db->Backup(PathToUtf8String(m_dir / "previous")));
    EXPECT_EQ(ReadOnly(m_dir / "previous"), m_records);
    EXPECT_FALSE(db->Backup(PathToUtf8String(dir / "wallet.dat")));
    EXPECT_FALSE(db->Backup(PathToUtf8String(m_dir / "missing" / "x.dat")));
}

TEST_F(BerkeleyTest, BatchOperations)
{
    auto db{Open(m_dir / "ops")};
    ASSERT_TRUE(db);
    auto batch{db->CreateBatch()};
    for (const char* key : {"0470", "047001", "0471", "05"}) ASSERT_TRUE(batch->WriteKey(Bytes(key), Bytes("01")));
    EXPECT_FALSE(batch->WriteKey(Bytes("05"), Bytes("02"), /*overwrite=*/false));
    EXPECT_TRUE(batch->EraseRecordKey(Bytes("77")));
    EXPECT_FALSE(batch->EraseKeyPrefix(HexStdBytes("0470")));

    std::vector<std::string> keys;
    const auto prefix{HexStdBytes("0470")};
    auto cursor{batch->GetPrefixCursor(prefix)};
    DataStream k, v;
    while (cursor->Next(k, v) == DatabaseCursor::Status::MORE) keys.push_back(HexStrOf(std::as_bytes(std::span{k})));
    EXPECT_EQ(keys, (std::vector<std::string>{"0470", "047001"}));
    cursor.reset();
    const auto long_prefix{HexStdBytes("0470010203")};
    auto none{batch->GetPrefixCursor(long_prefix)};
    EXPECT_EQ(none->Next(k, v), DatabaseCursor::Status::DONE);
    none.reset();

    ASSERT_TRUE(batch->TxnBegin());
    EXPECT_TRUE(batch->EraseKeyPrefix(prefix));
    EXPECT_TRUE(batch->EraseKeyPrefix(HexStdBytes("99")));
    ASSERT_TRUE(batch->TxnCommit());
    batch.reset();
    EXPECT_EQ(DumpRecords(*db), (Records{{"0471", "01"}, {"05", "01"}}));
}

TEST_F(BerkeleyTest, InMemoryEnvironment)
{
    auto env{std::make_shared<BerkeleyEnvironment>()};
    ASSERT_TRUE(env->IsMock());
    DatabaseOptions options;
    BerkeleyDatabase db{env, "mock.dat", options};
    Write(db, m_records);
    EXPECT_EQ(DumpRecords(db), m_records);
    EXPECT_TRUE(db.PeriodicFlush());
    EXPECT_EQ(DumpRecords(db), m_records);
}

TEST_F(BerkeleyTest, DirectoryLockAndLibraryVersion)
{
    const fs::path dir{m_dir / "locked"};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    // While the environment is open, another process cannot take the directory's lock.
    EXPECT_EQ(RunPython(R"PY(
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT)
try:
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    print("locked")
except OSError:
    print("busy")
)PY",
                        {PathToUtf8String(dir / ".walletlock")}),
              "busy\n");
    EXPECT_TRUE(BerkeleyDatabaseSanityCheck());
}

/** Writes the test records to the file of `dir`, closes it and overwrites every page after its
 *  meta page. */
class DamagedBerkeleyTest : public BerkeleyTest
{
protected:
    void WriteAndDamage(const fs::path& dir)
    {
        {
            auto db{Open(dir)};
            ASSERT_TRUE(db);
            Write(*db, m_records);
            db->CloseFile();
        }
        DamageDataPages(dir / "wallet.dat");
    }
    static void DamageDataPages(const fs::path& file);
};

void DamagedBerkeleyTest::DamageDataPages(const fs::path& file)
{
    std::string bytes{ReadTextFile(file)};
    // The page size sits at offset 20 of the meta page, little-endian on this machine's files.
    uint32_t page_size{0};
    for (int i = 3; i >= 0; --i) page_size = (page_size << 8) | static_cast<unsigned char>(bytes[20 + i]);
    ASSERT_GE(bytes.size(), 2u * page_size);
    std::fill(bytes.begin() + page_size, bytes.end(), '\xa5');
    WriteTextFile(file, bytes);
    ASSERT_TRUE(IsBDBFile(file));
}

// A file whose header still says Berkeley DB but whose data pages are damaged fails the library's
// verification on opening and points the user at the salvage of the wallet tool.
TEST_F(DamagedBerkeleyTest, FailsVerifyAndAsksForSalvage)
{
    const fs::path dir{m_dir / "damaged"};
    WriteAndDamage(dir);
    const fs::path file{dir / "wallet.dat"};

    DatabaseStatus status{DatabaseStatus::STATUS_SUCCESS};
    bilingual_str error;
    EXPECT_FALSE(Open(dir, std::nullopt, &status, &error));
    EXPECT_EQ(status, DatabaseStatus::STATUS_VERIFY_FAILED);
    EXPECT_EQ(error.original, "\"" + PathToUtf8String(file) +
                                  "\" corrupt. Try using the wallet tool vessaro-wallet to salvage or restoring a backup.");
}

// A salvage that finds nothing to keep (every data page damaged) fails and names the backup it
// left in place of the file.
TEST_F(DamagedBerkeleyTest, SalvageWithoutRecordsFails)
{
    constexpr int64_t NOW{1'800'000'000};
    SetMockTime(NOW);
    const fs::path dir{m_dir / "salvage"};
    WriteAndDamage(dir);
    const fs::path file{dir / "wallet.dat"};
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    EXPECT_FALSE(RecoverWalletFile(ArgsManager{}, dir, error, warnings));
    const std::string backup{PathToUtf8String(file) + "." + std::to_string(NOW) + ".bak"};
    EXPECT_EQ(error.original, "Salvage(aggressive) found no records in " + backup + ".");
    EXPECT_TRUE(fs::exists(PathFromUtf8String(backup)));
    EXPECT_FALSE(fs::exists(file));
    SetMockTime(0);
}

} // namespace
} // namespace wallet

#endif // USE_BDB
