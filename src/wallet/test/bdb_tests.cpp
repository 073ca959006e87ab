// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The Berkeley DB backend on the linked library, checked against the read-only reader: every file
// the backend leaves after a shutdown flush must read back with the same records.

#ifdef USE_BDB

#include <wallet/bdb.h>

#include <common/args.h>
#include <crypto/hex_base.h>
#include <streams.h>
#include <tinyformat.h>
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
#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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

    /** Two wallet files of one directory's environment: "wallet.dat", empty, and "other.dat" holding
     *  02 -> 03, made elsewhere and moved in after its flush. Either is null when it failed to open. */
    std::pair<std::unique_ptr<WalletDatabase>, std::unique_ptr<WalletDatabase>> OpenTwoFiles(const fs::path& dir)
    {
        auto db{Open(dir)};
        {
            auto second{Open(m_dir / "second")};
            if (!db || !second) return {};
            Write(*second, {{"02", "03"}});
            second->CloseFile();
        }
        fs::rename(m_dir / "second" / "wallet.dat", dir / "other.dat");
        return {std::move(db), Open(dir / "other.dat")};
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

TEST_F(BerkeleyTest, TheOpenFileIsAlreadyLoadedUnderEveryNameAndItsDirectoryHasOneEnvironment)
{
    const fs::path dir{m_dir / "one"};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    Write(*db, m_records);
    db->FlushToDisk();
    fs::create_directories(m_dir / "sub");
    fs::create_directory_symlink(dir, m_dir / "link");
    fs::create_directories(m_dir / "hard");
    fs::create_hard_link(dir / "wallet.dat", m_dir / "hard" / "wallet.dat");
    fs::create_hard_link(dir / "wallet.dat", dir / "beside.dat");
    const std::string loaded_text{"Refusing to load database. Data file '" + PathToUtf8String(dir / "wallet.dat") +
                                  "' is already loaded."};
    const std::vector<fs::path> spellings{
        dir / "",
        dir / ".",
        dir / "." / "",
        m_dir / "sub" / ".." / "one",
        m_dir / "link",
        m_dir / "link" / "wallet.dat",
        m_dir / "hard",
        dir / "beside.dat",
    };
    const auto& env{static_cast<BerkeleyDatabase&>(*db).m_env};
    for (const fs::path& spelling : spellings) {
        SCOPED_TRACE(PathToUtf8String(spelling));
        DatabaseStatus status;
        bilingual_str error;
        EXPECT_FALSE(Open(spelling, std::nullopt, &status, &error));
        EXPECT_EQ(status, DatabaseStatus::STATUS_ALREADY_LOADED);
        EXPECT_EQ(error.original, loaded_text);
    }
    // Every name of the folder is its one environment, whose lock it already holds.
    for (const fs::path& folder : {dir / "", dir / ".", m_dir / "sub" / ".." / "one", m_dir / "link"}) {
        EXPECT_EQ(AcquireEnvironment(folder, /*use_shared_memory=*/false), env) << PathToUtf8String(folder);
    }
    EXPECT_NE(AcquireEnvironment(m_dir / "hard", /*use_shared_memory=*/false), env);
    // The file still works under its own name.
    EXPECT_EQ(DumpRecords(*db), m_records);
}

TEST_F(BerkeleyTest, AnOpenWaitsForTheFileToBeReleasedByADatabaseStillClosing)
{
    const fs::path dir{m_dir / "closing"};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    Write(*db, m_records);
    // The last holder of a wallet just closed lets go of its database a little later.
    std::thread holder{[&] {
        std::this_thread::sleep_for(std::chrono::milliseconds{200});
        db.reset();
    }};
    DatabaseStatus status;
    bilingual_str error;
    auto again{Open(dir, std::nullopt, &status, &error)};
    holder.join();
    ASSERT_TRUE(again) << error.original;
    EXPECT_EQ(DumpRecords(*again), m_records);
}

TEST_F(BerkeleyTest, PeriodicFlushWaitsForBatches)
{
    const fs::path dir{m_dir / "flush"};
    auto [db, other]{OpenTwoFiles(dir)};
    ASSERT_TRUE(db && other);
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

TEST_F(BerkeleyTest, ReopenAfterARewriteLeavesNoErasedRecordInAnyFile)
{
    // What encryption does: plain records written, then erased and replaced in one transaction,
    // the file rewritten and the environment reopened. A second file shares the environment.
    const fs::path dir{m_dir / "reopen"};
    auto [db, other]{OpenTwoFiles(dir)};
    ASSERT_TRUE(db && other);
    Write(*other, {{"04", "05"}});

    Records plain, replaced{m_records};
    std::vector<std::string> secrets;
    for (int i{0}; i < 40; ++i) {
        secrets.push_back(std::string(30, static_cast<char>(0xa5)) + static_cast<char>(i) + '\x5a');
        plain[tinyformat::formatString("036b6579%02x", i)] = HexStrOf(std::as_bytes(std::span{secrets.back()}));
        replaced[tinyformat::formatString("04636b6579%02x", i)] = tinyformat::formatString("%02x", i);
    }
    Write(*db, m_records);
    Write(*db, plain);
    db->FlushToDisk();
    {
        auto batch{db->CreateBatch()};
        ASSERT_TRUE(batch->TxnBegin());
        for (const auto& [key, value] : plain) ASSERT_TRUE(batch->EraseRecordKey(Bytes(key)));
        for (const auto& [key, value] : replaced) ASSERT_TRUE(batch->WriteKey(Bytes(key), Bytes(value)));
        ASSERT_TRUE(batch->TxnCommit());
    }
    ASSERT_TRUE(db->Rewrite());
    db->ReopenEnvironment();

    replaced["0776657273696f6e"] = "616e0400"; // the rewrite's client version
    std::vector<std::string> logs;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string name{PathToUtf8String(entry.path().lexically_relative(dir))};
        if (name.rfind("database/", 0) == 0) logs.push_back(name);
        const std::string content{ReadTextFile(entry.path())};
        for (const std::string& secret : secrets) EXPECT_EQ(content.find(secret), std::string::npos) << name;
    }
    EXPECT_EQ(logs.size(), 1u);

    // Both files read, write and reopen as before: the log went on, nothing it needed went.
    EXPECT_EQ(DumpRecords(*db), replaced);
    Write(*other, {{"06", "07"}});
    const Records others{{"02", "03"}, {"04", "05"}, {"06", "07"}};
    EXPECT_EQ(DumpRecords(*other), others);
    other.reset();
    db->CloseFile();
    db.reset();
    db = Open(dir);
    other = Open(dir / "other.dat");
    ASSERT_TRUE(db && other);
    EXPECT_EQ(DumpRecords(*db), replaced);
    EXPECT_EQ(DumpRecords(*other), others);
    Write(*other, {{"08", "09"}});
    db->CloseFile();
    EXPECT_EQ(ReadOnly(dir / "wallet.dat"), replaced);
}

// A rewrite that the end of the process cut off leaves its marked copy folder beside the whole
// file, which names the folder as its rewrite's: the next open of the file removes it. A folder of
// that name without the mark (a wallet named so), or holding anything else, or with a mark but not
// named by the file (a mark anyone could have written beside a wallet file), is not a copy and stays.
TEST_F(BerkeleyTest, ACopyFolderLeftByARewriteGoesAtTheNextOpen)
{
    const fs::path dir{m_dir / "cut"};
    // The record a rewrite keeps in the file while it runs: "rewritecopy" naming "wallet.dat.rewrite".
    const Records named{{"0b72657772697465636f7079", "1277616c6c65742e6461742e72657772697465"}};
    {
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        Write(*db, m_records);
        Write(*db, named);
        db->CloseFile();
    }
    const fs::path copy{dir / "wallet.dat.rewrite"};
    const std::string bytes{ReadTextFile(dir / "wallet.dat")};
    fs::create_directories(copy);
    ASSERT_TRUE(MarkRewriteCopy(copy, "wallet.dat"));
    WriteTextFile(copy / "wallet.dat", bytes.substr(0, bytes.size() / 2));
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(DumpRecords(*db), m_records);
    db->CloseFile();
    db.reset();

    for (const int variant : {0, 1, 2}) {
        SCOPED_TRACE(variant);
        fs::remove_all(copy);
        fs::create_directories(copy);
        // No mark; a mark and something else beside the copy; a mark and a copy the file does not
        // name (its record went with the leftover above).
        if (variant > 0) {
            ASSERT_TRUE(MarkRewriteCopy(copy, "wallet.dat"));
        }
        if (variant == 1) WriteTextFile(copy / "notes", "mine");
        WriteTextFile(copy / "wallet.dat", bytes);
        db = Open(dir);
        ASSERT_TRUE(db);
        EXPECT_EQ(ReadTextFile(copy / "wallet.dat"), bytes);
        db->CloseFile();
        db.reset();
    }
}

// A rewrite never removes what stands in its copy folder's place but its own leftover: it copies
// in the next free place, and with every place taken it refuses, leaving the file as it was.
TEST_F(BerkeleyTest, ARewriteCopiesBesideWhatTakesItsPlace)
{
    const fs::path dir{m_dir / "taken"};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    Write(*db, m_records);
    const std::vector<fs::path> places{RewriteCopyDirectories(dir / "wallet.dat")};
    ASSERT_EQ(places.size(), size_t(REWRITE_COPY_PLACES));
    EXPECT_EQ(places[0], dir / "wallet.dat.rewrite");
    EXPECT_EQ(places[1], dir / "wallet.dat.rewrite-1");
    // A wallet folder of the copy's name, a file of the next place's name, and an empty folder
    // a user made: the copy goes in the fourth place, and nothing of the others is touched.
    fs::create_directories(places[0]);
    WriteTextFile(places[0] / "wallet.dat", "a wallet of its own");
    WriteTextFile(places[1], "a file");
    fs::create_directories(places[2]);
    ASSERT_TRUE(db->Rewrite());
    Records rewritten{m_records};
    rewritten["0776657273696f6e"] = "616e0400"; // the rewrite's client version
    EXPECT_EQ(DumpRecords(*db), rewritten);
    EXPECT_EQ(ReadTextFile(places[0] / "wallet.dat"), "a wallet of its own");
    EXPECT_EQ(ReadTextFile(places[1]), "a file");
    EXPECT_TRUE(fs::is_directory(places[2]) && fs::is_empty(places[2]));
    EXPECT_FALSE(fs::exists(places[3]));

    for (size_t i{3}; i < places.size(); ++i) {
        fs::create_directories(places[i]);
        WriteTextFile(places[i] / "wallet.dat", "taken");
    }
    EXPECT_FALSE(db->Rewrite());
    EXPECT_EQ(DumpRecords(*db), rewritten);
    for (size_t i{3}; i < places.size(); ++i) EXPECT_EQ(ReadTextFile(places[i] / "wallet.dat"), "taken");
    EXPECT_TRUE(fs::is_directory(places[2]) && fs::is_empty(places[2]));
    db->CloseFile();
    EXPECT_EQ(ReadOnly(dir / "wallet.dat"), rewritten);
}

TEST_F(BerkeleyTest, RetiringTheLogKeepsEveryCommittedWrite)
{
    // Committed writes that only the cache and the log hold, in both files of the environment and
    // over more than one log file; the log is then retired and the directory copied as a crash at
    // that moment would leave it.
    const fs::path dir{m_dir / "retire"};
    auto [db, other]{OpenTwoFiles(dir)};
    ASSERT_TRUE(db && other);
    const auto commit{[](WalletDatabase& file, const Records& records) {
        auto batch{file.CreateBatch(/*flush_on_close=*/false)};
        ASSERT_TRUE(batch->TxnBegin());
        for (const auto& [k, v] : records) ASSERT_TRUE(batch->WriteKey(Bytes(k), Bytes(v)));
        ASSERT_TRUE(batch->TxnCommit());
    }};
    const auto log_files{[](const fs::path& env_dir) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(env_dir / "database")) {
            names.insert(PathToUtf8String(entry.path().filename()));
        }
        return names;
    }};
    // Just over the 1 MiB of one log file: ThreadSanitizer's lock-order search over the verifier's
    // page latches grows steeply with the file's pages.
    Records records;
    for (int i{0}; i < 1200; ++i) records[tinyformat::formatString("06%04x", i)] = std::string(1000, 'b');
    commit(*db, records);
    commit(*other, {{"04", "05"}});
    commit(*db, {{"07", "08"}});
    records["07"] = "08";
    const Records others{{"02", "03"}, {"04", "05"}};
    const std::set<std::string> before{log_files(dir)};
    ASSERT_GT(before.size(), 1u);

    {
        BerkeleyEnvironment& env{*dynamic_cast<BerkeleyDatabase&>(*db).m_env};
        LOCK(env.m_mutex);
        ASSERT_TRUE(env.RetireLogFiles());
    }
    const std::set<std::string> after{log_files(dir)};
    ASSERT_EQ(after.size(), 1u);
    EXPECT_FALSE(before.contains(*after.begin()));
    EXPECT_GT(*after.begin(), *before.rbegin());

    const fs::path image{m_dir / "image"};
    fs::copy(dir, image, fs::copy_options::recursive);
    auto db_image{Open(image)};
    auto other_image{Open(image / "other.dat")};
    ASSERT_TRUE(db_image && other_image);
    EXPECT_EQ(DumpRecords(*db_image), records);
    EXPECT_EQ(DumpRecords(*other_image), others);
    // The live environment goes on as well.
    EXPECT_EQ(DumpRecords(*db), records);
    EXPECT_EQ(DumpRecords(*other), others);
}

TEST_F(BerkeleyTest, RetiringALogFileMadeWithALargerSizeLimit)
{
    // A directory whose current log file another program made with 8 MiB as its size limit: the
    // library keeps that limit for the file, so it takes more than 1 MiB of records to leave it.
    const fs::path dir{m_dir / "larger"};
    fs::create_directories(dir / "database");
    {
        DbEnv env{DB_CXX_NO_EXCEPTIONS};
        ASSERT_EQ(env.set_lg_dir(PathToUtf8String(dir / "database").c_str()), 0);
        ASSERT_EQ(env.set_lg_max(8 << 20), 0);
        const uint32_t flags{DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_PRIVATE};
        ASSERT_EQ(env.open(PathToUtf8String(dir).c_str(), flags, 0600), 0);
        Db db{&env, 0};
        ASSERT_EQ(db.open(nullptr, "wallet.dat", "main", DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0600), 0);
        for (const auto& [k, v] : m_records) {
            DataStream key{Bytes(k)}, value{Bytes(v)};
            ScrubbedDbt dat_key{key}, dat_value{value};
            ASSERT_EQ(db.put(nullptr, dat_key.get(), dat_value.get(), DB_AUTO_COMMIT), 0);
        }
        ASSERT_EQ(db.close(0), 0);
        ASSERT_EQ(env.close(0), 0);
    }
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    EXPECT_EQ(DumpRecords(*db), m_records);
    db->ReopenEnvironment();
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(dir / "database")) {
        logs.push_back(PathToUtf8String(entry.path().filename()));
    }
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0], "log.0000000001");
    EXPECT_EQ(DumpRecords(*db), m_records);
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

TEST_F(BerkeleyTest, ADetachedFileIsReopenedOnlyWhereItsPathStillLeads)
{
    // Each way the file can leave its path while its handle is closed (detached by a flush): the
    // database opens nothing at the path again, makes nothing there and copies nothing from it. A
    // renamed folder is followed instead.
    // REUSE: deleted, and a copy of another wallet's file made in its place on the freed inode (as
    // ext4 gives it to a later file): the same device and inode, and still not the database's file.
    enum class How { MOVE, RENAME_FOLDER, REPLACE, DELETE, REUSE };
    for (const How how : {How::MOVE, How::RENAME_FOLDER, How::REPLACE, How::DELETE, How::REUSE}) {
        SCOPED_TRACE(static_cast<int>(how));
        const fs::path dir{m_dir / PathFromUtf8String("gone" + std::to_string(static_cast<int>(how)))};
        const fs::path path{dir / "wallet.dat"};
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        Write(*db, m_records);
        db->FlushToDisk();
        const std::optional<util::FileIdentity> identity{db->OpenFileIdentity()};
        ASSERT_TRUE(identity);
        fs::path now{path};
        std::optional<std::string> replaced;
        switch (how) {
        case How::MOVE:
            now = m_dir / PathFromUtf8String("away" + std::to_string(static_cast<int>(how)));
            fs::rename(path, now);
            break;
        case How::RENAME_FOLDER:
            fs::rename(dir, m_dir / "renamed");
            now = m_dir / "renamed" / "wallet.dat";
            break;
        case How::REPLACE: {
            now = m_dir / "kept.dat";
            fs::rename(path, now);
            auto other{Open(m_dir / "replacement")};
            ASSERT_TRUE(other);
            Write(*other, {{"02", "03"}});
            other->CloseFile();
            other.reset();
            fs::copy_file(m_dir / "replacement" / "wallet.dat", path);
            replaced = ReadTextFile(path);
            break;
        }
        case How::DELETE:
            fs::remove(path);
            now.clear();
            break;
        case How::REUSE: {
            auto other{Open(m_dir / "reused")};
            ASSERT_TRUE(other);
            Write(*other, {{"04", "05"}});
            other->CloseFile();
            other.reset();
            fs::create_directories(m_dir / "aside");
            TakeFreeInodesBelow(dir, identity->FileNode()->second, m_dir / "aside");
            fs::remove(path);
            // Where the file system gives the inode to no later file, the copy is on another one: still
            // not the database's file.
            (void)MakeOnFreedInode(path, identity->FileNode()->second, /*folder=*/false, m_dir / "aside");
            replaced = ReadTextFile(m_dir / "reused" / "wallet.dat");
            WriteTextFile(path, *replaced);
            now.clear();
            break;
        }
        }
        if (how == How::RENAME_FOLDER) {
            // The folder is the environment's, held since the open: the file is reopened, copied and
            // rewritten where the folder is now, and nothing is made at the old path.
            EXPECT_EQ(DumpRecords(*db), m_records);
            EXPECT_TRUE(db->Backup(PathToUtf8String(m_dir / "copy.bak")));
            EXPECT_EQ(ReadOnly(m_dir / "copy.bak"), m_records);
            fs::remove(m_dir / "copy.bak");
            EXPECT_TRUE(db->Rewrite());
            EXPECT_TRUE(db->PathLeadsToOpenFile(now));
            db->CloseFile();
            db.reset();
            EXPECT_FALSE(fs::exists(dir));
            // The rewrite stamps its own version on the file; every other record is as written.
            auto rewritten{ReadOnly(now)};
            auto written{m_records};
            EXPECT_EQ(rewritten.erase("0776657273696f6e"), 1u);
            written.erase("0776657273696f6e");
            EXPECT_EQ(rewritten, written);
            continue;
        }
        const std::string moved{WalletFileMovedError(PathToUtf8String(path)).original};
        try {
            db->CreateBatch();
            ADD_FAILURE() << "reopened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), moved);
        }
        EXPECT_FALSE(db->Backup(PathToUtf8String(m_dir / "copy.bak")));
        EXPECT_FALSE(fs::exists(m_dir / "copy.bak"));
        EXPECT_FALSE(db->Rewrite());
        // The identity stays that of the file it had, and the path is not it.
        EXPECT_EQ(db->OpenFileIdentity()->FileNode(), identity->FileNode());
        EXPECT_FALSE(db->PathLeadsToOpenFile(path));
        if (!now.empty()) {
            EXPECT_TRUE(db->PathLeadsToOpenFile(now));
        }
        if (replaced) {
            EXPECT_EQ(ReadTextFile(path), *replaced);
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
        db.reset();
        if (replaced) {
            EXPECT_EQ(ReadTextFile(path), *replaced);
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
        // The file itself is whole wherever it went.
        if (!now.empty()) {
            EXPECT_EQ(ReadOnly(now), m_records);
        }
    }
}

TEST_F(BerkeleyTest, AFileMovedOutOfItsFolderBeforeItsDetachIsRefusedAsWhatItIs)
{
    const fs::path dir{m_dir / "used"};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    // Written and checkpointed, but never detached from the folder's log.
    Write(*db, m_records);
    fs::create_directories(m_dir / "elsewhere");
    fs::copy_file(dir / "wallet.dat", m_dir / "elsewhere" / "wallet.dat");
    DatabaseStatus status;
    bilingual_str error;
    EXPECT_FALSE(Open(m_dir / "elsewhere", std::nullopt, &status, &error));
    EXPECT_EQ(status, DatabaseStatus::STATUS_VERIFY_FAILED);
    EXPECT_EQ(error.original,
              QuotedPath(m_dir / "elsewhere" / "wallet.dat") +
                  " was moved out of the folder of the Berkeley DB environment it was used in while it was loaded, before it was "
                  "detached from that environment's log: its pages still refer to records of that log, which this folder does not "
                  "have. The file is whole. Put it back in the folder it was used in, beside that folder's \"database\" folder, and "
                  "load it there; once it has been unloaded there, it can be moved.");
    // Detached, a copy of it goes anywhere.
    db->CloseFile();
    db.reset();
    fs::create_directories(m_dir / "later");
    fs::copy_file(dir / "wallet.dat", m_dir / "later" / "wallet.dat");
    auto later{Open(m_dir / "later", std::nullopt, &status, &error)};
    ASSERT_TRUE(later) << error.original;
    EXPECT_EQ(DumpRecords(*later), m_records);
}

TEST_F(BerkeleyTest, AFileNoLongerAtItsPathDoesNotHoldTheOtherFilesDetachesOff)
{
    const fs::path dir{m_dir / "shared"};
    auto [db, other]{OpenTwoFiles(dir)};
    ASSERT_TRUE(db && other);
    Write(*db, m_records);
    Write(*other, {{"04", "05"}});
    fs::rename(dir / "other.dat", m_dir / "other-moved.dat");
    // The moved file keeps its handle, through which alone its wallet reaches it: idle flushes leave it.
    EXPECT_FALSE(other->PeriodicFlush());
    EXPECT_TRUE(db->PeriodicFlush());
    // The other file's shutdown flush detaches that file and leaves the moved one's handle open, and
    // with it the environment; nothing is made at its old path.
    db->CloseFile();
    EXPECT_TRUE(static_cast<BerkeleyDatabase&>(*db).m_env->IsInitialized());
    EXPECT_EQ(ReadOnly(dir / "wallet.dat"), m_records);
    Write(*other, {{"06", "07"}});
    EXPECT_FALSE(fs::exists(dir / "other.dat"));
    db.reset();
    // Its own close writes it out through its handle.
    other.reset();
    EXPECT_FALSE(fs::exists(dir / "other.dat"));
    // Put back, it is whole.
    fs::rename(m_dir / "other-moved.dat", dir / "other.dat");
    auto back{Open(dir / "other.dat")};
    ASSERT_TRUE(back);
    EXPECT_EQ(DumpRecords(*back), (Records{{"02", "03"}, {"04", "05"}, {"06", "07"}}));
}

TEST_F(BerkeleyTest, AnOpenFileNoLongerAtItsPathDoesNotHoldOffTheReopenOfItsEnvironment)
{
    const fs::path dir{m_dir / "reopen"};
    auto [db, other]{OpenTwoFiles(dir)};
    ASSERT_TRUE(db && other);
    Write(*db, m_records);
    {
        // Its handle open while it goes.
        auto batch{other->CreateBatch()};
        ASSERT_TRUE(batch->WriteKey(Bytes("04"), Bytes("05")));
        fs::rename(dir / "other.dat", m_dir / "other-moved.dat");
    }
    std::set<fs::path> logs_before;
    for (const auto& entry : fs::directory_iterator(dir / "database")) logs_before.insert(entry.path().filename());
    ASSERT_FALSE(logs_before.empty());
    // The reopen closes the handles of the files at their paths and retires the log, which held what
    // the rewrite left out; the moved file keeps its handle, and with it the environment stays open.
    EXPECT_TRUE(db->ReopenEnvironment());
    for (const auto& entry : fs::directory_iterator(dir / "database")) EXPECT_FALSE(logs_before.contains(entry.path().filename()));
    Write(*db, {{"01", "02"}});
    EXPECT_TRUE(db->PeriodicFlush());
    // The moved file is still reached through its handle.
    {
        auto batch{other->CreateBatch()};
        EXPECT_TRUE(batch->WriteKey(Bytes("06"), Bytes("07")));
    }
    EXPECT_FALSE(fs::exists(dir / "other.dat"));
    db.reset();
    other.reset();
    Records expected{m_records};
    expected["01"] = "02";
    EXPECT_EQ(ReadOnly(dir / "wallet.dat"), expected);
    // Put back, it is whole.
    fs::rename(m_dir / "other-moved.dat", dir / "other.dat");
    auto back{Open(dir / "other.dat")};
    ASSERT_TRUE(back);
    EXPECT_EQ(DumpRecords(*back), (Records{{"02", "03"}, {"04", "05"}, {"06", "07"}}));
}

TEST_F(BerkeleyTest, AFileDeletedWhileOpenTakesNoWriteAndIsBackedUpThroughItsHandle)
{
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        const fs::path dir{m_dir / (swapped ? "deleted-swapped" : "deleted")};
        auto db{Open(dir, swapped ? std::optional{DatabaseFileFormat::BerkeleySwapped} : std::nullopt)};
        ASSERT_TRUE(db);
        Write(*db, m_records);
        EXPECT_FALSE(db->LostFileError());
        // The folder goes with the environment's log.
        fs::remove_all(dir);
        const std::string deleted{WalletFileDeletedError(PathToUtf8String(dir / "wallet.dat")).original};
        ASSERT_TRUE(db->LostFileError());
        EXPECT_EQ(db->LostFileError()->original, deleted);
        try {
            db->CreateBatch();
            ADD_FAILURE() << "a batch of a deleted file";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), deleted);
        }
        // The copy holds every record, and needs no log: the reader without the library takes it.
        const fs::path copy{m_dir / (swapped ? "copy-swapped.dat" : "copy.dat")};
        ASSERT_TRUE(db->Backup(PathToUtf8String(copy)));
        EXPECT_EQ(ReadOnly(copy), m_records);
        EXPECT_FALSE(fs::exists(dir));
        db.reset();
        EXPECT_FALSE(fs::exists(dir));
    }
}

// A transaction begun before the wallet's file was deleted does not commit into the unnamed file:
// it is undone, and the copy made through the handle afterwards holds only what was there before.
TEST_F(BerkeleyTest, ATransactionBegunBeforeTheFileWasDeletedDoesNotCommit)
{
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        const fs::path dir{m_dir / (swapped ? "txn-deleted-swapped" : "txn-deleted")};
        auto db{Open(dir, swapped ? std::optional{DatabaseFileFormat::BerkeleySwapped} : std::nullopt)};
        ASSERT_TRUE(db);
        Write(*db, m_records);
        {
            auto batch{db->CreateBatch()};
            ASSERT_TRUE(batch->TxnBegin());
            ASSERT_TRUE(batch->WriteKey(Bytes("7a"), Bytes("7b")));
            fs::remove_all(dir);
            EXPECT_FALSE(batch->TxnCommit());
            EXPECT_FALSE(batch->HasActiveTxn());
        }
        ASSERT_TRUE(db->LostFileError());
        EXPECT_EQ(db->LostFileError()->original, WalletFileDeletedError(PathToUtf8String(dir / "wallet.dat")).original);
        const fs::path copy{m_dir / (swapped ? "txn-copy-swapped.dat" : "txn-copy.dat")};
        ASSERT_TRUE(db->Backup(PathToUtf8String(copy)));
        EXPECT_EQ(ReadOnly(copy), m_records);
        db.reset();
        EXPECT_FALSE(fs::exists(dir));
    }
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

/** Drops (or takes back) the calling thread's power to pass over the permissions of files, which a
 *  test run as root has, so that a file's mode refuses its open as it does for any other user. */
bool PassOverFilePermissions(bool pass_over)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, 2> caps{};
    if (::syscall(SYS_capget, &header, caps.data()) != 0) return false;
    for (const unsigned cap : {unsigned{CAP_DAC_OVERRIDE}, unsigned{CAP_DAC_READ_SEARCH}}) {
        const uint32_t bit{1u << (cap % 32)};
        auto& data{caps[cap / 32]};
        data.effective = pass_over ? (data.effective | (data.permitted & bit)) : (data.effective & ~bit);
    }
    return ::syscall(SYS_capset, &header, caps.data()) == 0;
}

// A file whose check the system refuses (its open refused by its mode) is answered with the
// refusal, not called corrupt and sent to a salvage, and loads once the refusal is gone.
TEST_F(BerkeleyTest, AVerifyTheSystemRefusedNamesTheRefusal)
{
    const fs::path dir{m_dir / "refused-verify"};
    // Another file of the folder keeps its environment open, so that only the check opens the file.
    auto [first, other]{OpenTwoFiles(dir)};
    ASSERT_TRUE(first && other);
    Write(*first, m_records);
    Write(*other, {{"04", "05"}});
    first.reset();
    const fs::path file{dir / "wallet.dat"};
    fs::permissions(file, fs::perms::none);
    ASSERT_TRUE(PassOverFilePermissions(false));
    DatabaseStatus status{DatabaseStatus::STATUS_SUCCESS};
    bilingual_str error;
    auto refused{Open(file, std::nullopt, &status, &error)};
    ASSERT_TRUE(PassOverFilePermissions(true));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(refused);
    EXPECT_EQ(status, DatabaseStatus::STATUS_VERIFY_FAILED);
    EXPECT_EQ(error.original, "\"" + PathToUtf8String(file) +
                                  "\" could not be verified: the system refused a call on it: Permission denied (13). The file is as "
                                  "it was; load it again once that is mended.");
    refused.reset();
    auto db{Open(file)};
    ASSERT_TRUE(db);
    EXPECT_EQ(DumpRecords(*db), m_records);
}

// A salvage that finds nothing to keep (every data page damaged) fails, names the file and leaves
// it where it was, with no backup made of it.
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
    EXPECT_EQ(error.original, "Salvage(aggressive) found no records in " + PathToUtf8String(file) + ".");
    EXPECT_FALSE(fs::exists(PathFromUtf8String(backup)));
    EXPECT_TRUE(fs::exists(file));
    SetMockTime(0);
}

// A file whose pages carry the library's checksums (made by the library itself, at the smallest,
// a middle and the largest page size) reads back whole after the backend has detached it and
// opened its environment again, and the library still verifies it.
TEST_F(BerkeleyTest, AFileWithPageChecksumsStaysReadable)
{
    Records written{m_records};
    for (int i{0}; i < 200; ++i) written[tinyformat::formatString("6b%04x", i)] = std::string(2 * (20 + i % 45), 'b');
    for (const uint32_t page_size : {512u, 4096u, 65536u}) {
        SCOPED_TRACE(page_size);
        Records records{written};
        const fs::path dir{m_dir / PathFromUtf8String(tinyformat::formatString("sums%u", page_size))};
        fs::create_directories(dir);
        {
            DbEnv env{DB_CXX_NO_EXCEPTIONS};
            ASSERT_EQ(env.open(PathToUtf8String(dir).c_str(), DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE, S_IRUSR | S_IWUSR), 0);
            Db db{&env, 0};
            ASSERT_EQ(db.set_flags(DB_CHKSUM), 0);
            ASSERT_EQ(db.set_pagesize(page_size), 0);
            ASSERT_EQ(db.open(nullptr, "wallet.dat", "main", DB_BTREE, DB_CREATE, S_IRUSR | S_IWUSR), 0);
            for (const auto& [k, v] : written) {
                const std::vector<unsigned char> key{HexBytes(k)};
                const std::vector<unsigned char> value{HexBytes(v)};
                Dbt key_dbt{const_cast<unsigned char*>(key.data()), uint32_t(key.size())};
                Dbt value_dbt{const_cast<unsigned char*>(value.data()), uint32_t(value.size())};
                ASSERT_EQ(db.put(nullptr, &key_dbt, &value_dbt, 0), 0);
            }
            // Some records go again, leaving used bytes behind in the pages' free space.
            for (int i{0}; i < 200; i += 3) {
                const std::vector<unsigned char> key{HexBytes(tinyformat::formatString("6b%04x", i))};
                Dbt key_dbt{const_cast<unsigned char*>(key.data()), uint32_t(key.size())};
                ASSERT_EQ(db.del(nullptr, &key_dbt, 0), 0);
                records.erase(tinyformat::formatString("6b%04x", i));
            }
            ASSERT_EQ(db.close(0), 0);
            ASSERT_EQ(env.close(0), 0);
        }
        for (int pass{0}; pass < 2; ++pass) {
            auto db{Open(dir)};
            ASSERT_TRUE(db);
            EXPECT_EQ(DumpRecords(*db), records) << pass;
            db->CloseFile();
        }
        DbEnv env{DB_CXX_NO_EXCEPTIONS};
        ASSERT_EQ(env.open(PathToUtf8String(dir).c_str(), DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE, S_IRUSR | S_IWUSR), 0);
        Db verifier{&env, 0};
        EXPECT_EQ(verifier.verify("wallet.dat", nullptr, nullptr, 0), 0);
        env.close(0);
        // Records added after the detach are there too.
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        Write(*db, {{"7a", "7b"}});
        db->CloseFile();
        db.reset();
        db = Open(dir);
        ASSERT_TRUE(db);
        EXPECT_EQ(DumpRecords(*db).at("7a"), "7b");
        db->CloseFile();
    }
}

// What stands in a copy folder's place and was not made by a rewrite (an empty folder a user made,
// a link to one elsewhere) is passed over by every rewrite and every open: the copy goes beside it.
TEST_F(BerkeleyTest, ARewriteTakesNoPlaceItDidNotMake)
{
    struct Case {
        std::string name;
        std::vector<size_t> empty_folders;
        bool link;
    };
    const std::vector<Case> cases{
        {"empty folder", {0}, false},
        {"two empty folders", {0, 1}, false},
        {"link to an empty folder", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir{m_dir / PathFromUtf8String("taken " + c.name)};
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        Write(*db, m_records);
        const std::vector<fs::path> places{RewriteCopyDirectories(dir / "wallet.dat")};
        for (const size_t i : c.empty_folders) fs::create_directories(places[i]);
        const fs::path elsewhere{m_dir / PathFromUtf8String("elsewhere " + c.name)};
        if (c.link) {
            fs::create_directories(elsewhere);
            fs::create_directory_symlink(elsewhere, places[0]);
        }
        const auto expect_untouched{[&] {
            for (const size_t i : c.empty_folders) EXPECT_TRUE(fs::is_directory(places[i]) && fs::is_empty(places[i])) << i;
            if (c.link) {
                EXPECT_TRUE(fs::is_symlink(places[0]));
                EXPECT_TRUE(fs::is_directory(elsewhere) && fs::is_empty(elsewhere));
            }
        }};
        ASSERT_TRUE(db->Rewrite());
        Records rewritten{m_records};
        rewritten["0776657273696f6e"] = "616e0400"; // the rewrite's client version
        EXPECT_EQ(DumpRecords(*db), rewritten);
        expect_untouched();
        db->CloseFile();
        db.reset();
        db = Open(dir);
        ASSERT_TRUE(db);
        EXPECT_EQ(DumpRecords(*db), rewritten);
        expect_untouched();
        db->CloseFile();
    }
}

// A rewrite names its copy folder in the file before it makes it, so a kill between making the
// folder and marking it leaves a folder the next open knows: it removes the named folder while it
// is empty, and the record with it. A folder the file does not name, or one holding anything,
// stays.
TEST_F(BerkeleyTest, TheNextOpenRemovesTheEmptyCopyFolderTheFileNames)
{
    const std::string record_key{"0b72657772697465636f7079"}; // "rewritecopy"
    const std::string names_copy{"1277616c6c65742e6461742e72657772697465"}; // "wallet.dat.rewrite"
    struct Case {
        std::string name;
        std::optional<std::string> recorded;
        bool holds_file;
        bool removed;
    };
    const std::vector<Case> cases{
        {"named and empty", names_copy, false, true},
        {"named, holding a file", names_copy, true, false},
        {"not named", std::nullopt, false, false},
        {"named outside the places", "0a2e2e2f6f757473696465", false, false}, // "../outside"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir{m_dir / PathFromUtf8String("named " + c.name)};
        Records records{m_records};
        if (c.recorded) records[record_key] = *c.recorded;
        {
            auto db{Open(dir)};
            ASSERT_TRUE(db);
            Write(*db, records);
            db->CloseFile();
        }
        const fs::path copy{dir / "wallet.dat.rewrite"};
        fs::create_directories(copy);
        if (c.holds_file) WriteTextFile(copy / "notes", "mine");
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        EXPECT_EQ(fs::exists(copy), !c.removed);
        if (c.holds_file) {
            EXPECT_EQ(ReadTextFile(copy / "notes"), "mine");
        }
        records.erase(record_key);
        EXPECT_EQ(DumpRecords(*db), records);
        db->CloseFile();
    }
}

// Opening an environment clears the unused bytes of every file of its folder, but one whose page
// headers cannot be trusted (a page that does not carry its own number, its count of items torn)
// is left byte for byte as it is, for a salvage to read.
TEST_F(DamagedBerkeleyTest, AnOpenLeavesADamagedFileOfTheFolderAsItIs)
{
    const fs::path dir{m_dir / "beside"};
    {
        auto db{Open(m_dir / "made")};
        ASSERT_TRUE(db);
        Records records;
        for (int i{0}; i < 100; ++i) records[tinyformat::formatString("6b%04x", i)] = std::string(80, 'c');
        Write(*db, records);
        db->CloseFile();
    }
    const fs::path file{dir / "other.dat"};
    fs::create_directories(dir);
    fs::rename(m_dir / "made" / "wallet.dat", file);
    std::string bytes{ReadTextFile(file)};
    uint32_t page_size{0};
    for (int i = 3; i >= 0; --i) page_size = (page_size << 8) | static_cast<unsigned char>(bytes[20 + i]);
    // The last page, a leaf of several items, claims to be page 200 and to hold one item.
    const size_t last{bytes.size() - page_size};
    ASSERT_EQ(bytes[last + 25], 5);
    ASSERT_GT(static_cast<unsigned char>(bytes[last + 20]), 1);
    bytes[last + 8] = char(200);
    bytes[last + 20] = 1;
    bytes[last + 21] = 0;
    WriteTextFile(file, bytes);
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    Write(*db, m_records);
    db->CloseFile();
    db.reset();
    EXPECT_TRUE(ReadTextFile(file) == bytes);
}

} // namespace
} // namespace wallet

#endif // USE_BDB
