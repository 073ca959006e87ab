// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Moving a legacy wallet's records into SQLite: legacy files come from the independent page writer
// (test/models/bdb_pages.py), which also prints the records they hold. A failure at any step, and a
// kill at any moment, must leave a complete wallet file under the wallet's name.

#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <random.h>
#include <streams.h>
#include <test/lib/files.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <util/fs_helpers.h>
#include <wallet/db.h>
#include <wallet/migrate.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/wallet_migrate.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace wallet {
namespace {

/** Writes a legacy file of `count` records (keys "k<n>", values of `size` bytes) and returns
 *  the records as the page writer lists them. */
std::string WriteLegacyFile(const fs::path& file, int count, int size)
{
    return RunPython("import sys; sys.path.insert(0, '" VESSARO_SOURCE_DIR "/test/models'); import bdb_pages; "
                     "n, size = int(sys.argv[2]), int(sys.argv[3]); "
                     "recs = [(b'k%06d' % i, bytes((i + j) % 251 for j in range(size))) for i in range(n)]; "
                     "open(sys.argv[1], 'wb').write(bdb_pages.build(recs, per_leaf=16).file()); "
                     "sys.stdout.write(bdb_pages.records_text(recs))",
                     {PathToUtf8String(file), std::to_string(count), std::to_string(size)});
}

/** The records as the page writer lists them ("key value" lines in key order). */
std::string RecordsText(WalletDatabase& db)
{
    std::string text;
    for (const auto& [key, value] : DumpRecords(db)) text += (key.empty() ? "-" : key) + " " + (value.empty() ? "-" : value) + "\n";
    return text;
}

std::string Sha256Hex(const fs::path& file)
{
    const std::string bytes{ReadTextFile(file)};
    unsigned char digest[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher().Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).Finalize(digest);
    return HexStrOf(std::span<const unsigned char>{digest});
}

std::unique_ptr<WalletDatabase> OpenLegacy(const fs::path& wallet_path)
{
    DatabaseOptions options;
    options.must_exist = true;
    options.required_format = DatabaseFileFormat::BerkeleyReadOnly;
    DatabaseStatus status;
    bilingual_str error;
    auto db{OpenWalletDatabase(wallet_path, options, status, error)};
    EXPECT_TRUE(db) << error.original;
    return db;
}

/** The two places a legacy wallet file can have: inside its directory, or bare in the wallet
 *  directory. */
struct Layout {
    const char* name;
    fs::path wallet_path;
    fs::path legacy_file;
};

class StorageMoveTest : public testing::Test
{
protected:
    const ScopedChain m_regtest{ChainKind::REGTEST};

    std::vector<Layout> Layouts() const
    {
        fs::create_directories(m_dir / "wallets" / "w");
        return {{"directory", m_dir / "wallets" / "w", m_dir / "wallets" / "w" / "wallet.dat"},
                {"bare file", m_dir / "wallets" / "bare", m_dir / "wallets" / "bare"}};
    }

    /** The wallet loads as SQLite with exactly the records. */
    static void ExpectMigrated(const Layout& layout, const std::string& records)
    {
        const fs::path file{SQLiteDataFilePath(layout.wallet_path)};
        EXPECT_TRUE(IsSQLiteFile(file));
        EXPECT_EQ(FileMode(file), 0600u);
        DatabaseOptions options;
        options.must_exist = true;
        options.required_format = DatabaseFileFormat::Sqlite;
        DatabaseStatus status;
        bilingual_str error;
        auto db{OpenWalletDatabase(layout.wallet_path, options, status, error)};
        ASSERT_TRUE(db) << error.original;
        EXPECT_EQ(RecordsText(*db), records);
    }

    ScratchDir m_dir{"vessaro_storage_move_"};
};

TEST_F(StorageMoveTest, EveryRecordMovesByteForByteInBothLayouts)
{
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        const std::string records{WriteLegacyFile(layout.legacy_file, 40, 150)};
        ASSERT_FALSE(records.empty());
        auto legacy{OpenLegacy(layout.wallet_path)};
        bilingual_str error;
        auto db{MoveStorageToSQLite(*legacy, layout.wallet_path, error)};
        ASSERT_TRUE(db) << error.original;
        EXPECT_EQ(db->FormatName(), "sqlite");
        EXPECT_EQ(RecordsText(*db), records);
        db.reset();
        ExpectMigrated(layout, records);
        // Nothing of the staging is left beside the wallet.
        EXPECT_FALSE(fs::exists(PathFromUtf8String(PathToUtf8String(layout.legacy_file) + ".migrating")));
    }
}

TEST_F(StorageMoveTest, AnEmptyLegacyDatabaseGivesAnEmptySQLiteDatabase)
{
    const Layout layout{Layouts().front()};
    ASSERT_EQ(WriteLegacyFile(layout.legacy_file, 0, 0), "");
    auto legacy{OpenLegacy(layout.wallet_path)};
    bilingual_str error;
    auto db{MoveStorageToSQLite(*legacy, layout.wallet_path, error)};
    ASSERT_TRUE(db) << error.original;
    EXPECT_EQ(RecordsText(*db), "");
}

TEST_F(StorageMoveTest, AFailureAtAnyStepLeavesTheLegacyFileAsItWas)
{
    struct Case {
        StorageMoveStep step;
        int fail_at; // the how-manieth check of that step fails
        std::string error;
    };
    const std::vector<Case> cases{
        {StorageMoveStep::READ, 1, "Error: Unable to read all records in the database"},
        {StorageMoveStep::CREATE, 1, "Error: Unable to create the SQLite database for the migration: "},
        {StorageMoveStep::BEGIN, 1, "Error: Unable to begin a transaction on the new SQLite database"},
        {StorageMoveStep::WRITE, 1, "Error: Unable to write a record to the new SQLite database"},
        {StorageMoveStep::WRITE, 17, "Error: Unable to write a record to the new SQLite database"},
        {StorageMoveStep::COMMIT, 1, "Error: Unable to commit the records to the new SQLite database"},
        {StorageMoveStep::REPLACE, 1, "Error: Unable to move the new SQLite database into place"},
    };
    for (const Layout& layout : Layouts()) {
        const std::string records{WriteLegacyFile(layout.legacy_file, 40, 150)};
        const std::string sha{Sha256Hex(layout.legacy_file)};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string{layout.name} + ", step " + std::to_string(static_cast<int>(c.step)) + " check " +
                         std::to_string(c.fail_at));
            auto legacy{OpenLegacy(layout.wallet_path)};
            ASSERT_TRUE(legacy);
            int seen{0};
            const StorageMoveCheck check{[&](StorageMoveStep step) { return step != c.step || ++seen != c.fail_at; }};
            bilingual_str error;
            EXPECT_FALSE(MoveStorageToSQLite(*legacy, layout.wallet_path, error, check));
            EXPECT_EQ(error.original, c.error);
            legacy.reset();
            // Byte for byte the legacy file, still loadable with every record, and nothing else.
            EXPECT_EQ(Sha256Hex(layout.legacy_file), sha);
            auto again{OpenLegacy(layout.wallet_path)};
            ASSERT_TRUE(again);
            EXPECT_EQ(RecordsText(*again), records);
            EXPECT_FALSE(fs::exists(PathFromUtf8String(PathToUtf8String(layout.legacy_file) + ".migrating")));
        }
    }
}

/** A bare file's name is exchanged for the new wallet directory in one step: stopped right after
 *  it (the legacy file not removed yet, as a crash there leaves it), the name holds the complete
 *  new wallet and the legacy file lies whole under the staging name. */
TEST_F(StorageMoveTest, ABareFileIsExchangedForTheNewDirectoryInOneStep)
{
    const Layout layout{Layouts().back()};
    const std::string records{WriteLegacyFile(layout.legacy_file, 40, 150)};
    const std::string sha{Sha256Hex(layout.legacy_file)};
    auto legacy{OpenLegacy(layout.wallet_path)};
    bilingual_str error;
    auto db{MoveStorageToSQLite(*legacy, layout.wallet_path, error,
                                [](StorageMoveStep step) { return step != StorageMoveStep::DISCARD; })};
    ASSERT_TRUE(db) << error.original;
    db.reset();
    ExpectMigrated(layout, records);
    const fs::path staging{PathFromUtf8String(PathToUtf8String(layout.legacy_file) + ".migrating")};
    EXPECT_EQ(Sha256Hex(staging), sha);
}

TEST_F(StorageMoveTest, SomethingInTheStagingPlaceIsLeftAloneAndStopsTheMove)
{
    const Layout layout{Layouts().front()};
    const std::string records{WriteLegacyFile(layout.legacy_file, 5, 10)};
    const fs::path staging{layout.wallet_path / "wallet.dat.migrating"};
    fs::create_directories(staging);
    WriteTextFile(staging / "mine", "keep");
    auto legacy{OpenLegacy(layout.wallet_path)};
    bilingual_str error;
    EXPECT_FALSE(MoveStorageToSQLite(*legacy, layout.wallet_path, error));
    EXPECT_EQ(error.original, "Error: " + PathToUtf8String(staging) + " is in the way of the migration; move it elsewhere first");
    EXPECT_EQ(ReadTextFile(staging / "mine"), "keep");
    EXPECT_TRUE(IsBDBFile(layout.legacy_file));
}

/** A child converts the wallet and is killed at a random moment; the wallet's name must hold
 *  either the untouched legacy file or the complete SQLite database. */
TEST_F(StorageMoveTest, AKillDuringTheMoveLeavesACompleteWalletUnderTheName)
{
    const Layout layout{Layouts().front()};
    const fs::path pristine{m_dir / "pristine.dat"};
    const std::string records{WriteLegacyFile(pristine, 3000, 200)};

    // How long an undisturbed move takes, to spread the kills over it.
    auto timed_run{[&] {
        fs::copy_file(pristine, layout.legacy_file, fs::copy_options::overwrite_existing);
        const auto start{std::chrono::steady_clock::now()};
        auto legacy{OpenLegacy(layout.wallet_path)};
        bilingual_str error;
        EXPECT_TRUE(MoveStorageToSQLite(*legacy, layout.wallet_path, error)) << error.original;
        return std::chrono::steady_clock::now() - start;
    }};
    const auto duration{timed_run()};
    const auto micros{std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(duration).count())};

    FastRandomContext rng;
    int legacy_seen{0}, migrated_seen{0};
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(layout.wallet_path);
        fs::create_directories(layout.wallet_path);
        fs::copy_file(pristine, layout.legacy_file);
        const pid_t pid{fork()};
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto legacy{OpenLegacy(layout.wallet_path)};
            bilingual_str error;
            _exit(legacy && MoveStorageToSQLite(*legacy, layout.wallet_path, error) ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds{rng.RandomBelow(static_cast<uint64_t>(micros) * 3 / 2)});
        kill(pid, SIGKILL);
        int wstatus;
        ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
        if (IsBDBFile(layout.legacy_file)) {
            ++legacy_seen;
            EXPECT_EQ(ReadTextFile(layout.legacy_file), ReadTextFile(pristine));
        } else {
            ++migrated_seen;
            ExpectMigrated(layout, records);
        }
        // A staging left by the kill holds nothing the user needs: the name has the wallet.
        fs::remove_all(layout.wallet_path / "wallet.dat.migrating");
    }
    EXPECT_EQ(legacy_seen + migrated_seen, 24);
}

class LegacyRecordsErasureTest : public WalletFixture
{
};

// The erasure of the legacy records refused by the disk: the answer names what the disk refused.
TEST_F(LegacyRecordsErasureTest, ARefusedErasureNamesItsCause)
{
    auto owned{std::make_unique<MockableDatabase>()};
    MockableDatabase* db{owned.get()};
    CWallet wallet{nullptr, "legacy", std::move(owned)};
    SetupTestLegacyKeys(wallet);
    LOCK(wallet.m_wallet_mutex);
    bilingual_str error;
    std::optional<MigrationData> data{wallet.GetDescriptorsForLegacy(error)};
    ASSERT_TRUE(data) << error.original;
    // What the library does on a full disk: the call fails, and the system's error is recorded.
    db->m_fail_erase = [](const MockableDatabase::Bytes&) {
        LastWriteFailure() = ENOSPC;
        return true;
    };
    WalletBatch batch{wallet.GetWalletDatabase()};
    const util::Result<void> applied{wallet.ApplyMigrationData(batch, *data)};
    ASSERT_FALSE(applied);
    EXPECT_EQ(util::ErrorString(applied).original, "Error: cannot remove legacy wallet records: the disk is full");
}

} // namespace
} // namespace wallet
