// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The shared Berkeley DB environment of a folder: opened by several loads at once, and cleared of
// other files' bytes only where a file can hold them, never in a file that is open elsewhere.

#ifdef USE_BDB

#include <wallet/bdb.h>

#include <streams.h>
#include <test/lib/files.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <tinyformat.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace wallet {
namespace {

using Records = std::map<std::string, std::string>;

class BerkeleyEnvironmentTest : public testing::Test
{
protected:
    const ScopedChain m_regtest{ChainKind::REGTEST};
    ScratchDir m_dir;

    static std::unique_ptr<WalletDatabase> Open(const fs::path& path, bilingual_str* error_out = nullptr)
    {
        DatabaseOptions options;
        options.required_format = DatabaseFileFormat::Berkeley;
        DatabaseStatus status;
        bilingual_str error;
        auto db{OpenWalletDatabase(path, options, status, error)};
        if (error_out) *error_out = error;
        return db;
    }

    static void Write(WalletDatabase& db, const Records& records)
    {
        auto batch{db.CreateBatch()};
        for (const auto& [k, v] : records) ASSERT_TRUE(batch->WriteKey(DataStream{HexBytes(k)}, DataStream{HexBytes(v)}));
    }

    /** A legacy file made by this program in a folder of its own, moved to `file` once whole. */
    void MakeBareFile(const fs::path& file, const Records& records)
    {
        const fs::path making{m_dir / "making"};
        {
            auto db{Open(making)};
            ASSERT_TRUE(db);
            Write(*db, records);
            db->CloseFile();
        }
        fs::create_directories(file.parent_path());
        fs::rename(making / "wallet.dat", file);
        fs::remove_all(making);
    }

    /** A file written by the library alone: records of which some went again, so that the free
     *  space of its pages still holds their bytes. The records it keeps. */
    static Records MakeFileWithUsedFreeSpace(const fs::path& dir, const std::string& name)
    {
        Records kept;
        fs::create_directories(dir);
        DbEnv env{DB_CXX_NO_EXCEPTIONS};
        EXPECT_EQ(env.open(PathToUtf8String(dir).c_str(), DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE, S_IRUSR | S_IWUSR), 0);
        Db db{&env, 0};
        EXPECT_EQ(db.open(nullptr, name.c_str(), "main", DB_BTREE, DB_CREATE, S_IRUSR | S_IWUSR), 0);
        for (int i{0}; i < 300; ++i) {
            const std::string key{tinyformat::formatString("6b%04x", i)};
            const std::string value(2 * (30 + i % 50), 'c');
            const std::vector<unsigned char> k{HexBytes(key)}, v{HexBytes(value)};
            Dbt key_dbt{const_cast<unsigned char*>(k.data()), uint32_t(k.size())};
            Dbt value_dbt{const_cast<unsigned char*>(v.data()), uint32_t(v.size())};
            EXPECT_EQ(db.put(nullptr, &key_dbt, &value_dbt, 0), 0);
            kept[key] = value;
        }
        for (int i{0}; i < 300; i += 3) {
            const std::string key{tinyformat::formatString("6b%04x", i)};
            const std::vector<unsigned char> k{HexBytes(key)};
            Dbt key_dbt{const_cast<unsigned char*>(k.data()), uint32_t(k.size())};
            EXPECT_EQ(db.del(nullptr, &key_dbt, 0), 0);
            kept.erase(key);
        }
        EXPECT_EQ(db.close(0), 0);
        EXPECT_EQ(env.close(0), 0);
        return kept;
    }
};

// Loads of two and three bare files of one folder (the default wallet's file among the three) at
// once: each open, recovery and scrub of the folder's one environment is made by one thread at a
// time, and every file loads with its records.
TEST_F(BerkeleyEnvironmentTest, BareFilesOfOneFolderLoadAtOnce)
{
    for (const size_t loads : {2u, 3u}) {
        for (int round{0}; round < 15; ++round) {
            SCOPED_TRACE(tinyformat::formatString("%u loads, round %d", loads, round));
            const fs::path dir{m_dir / PathFromUtf8String(tinyformat::formatString("folder%u-%d", loads, round))};
            std::vector<fs::path> paths{dir / "bare1.dat", dir / "bare2.dat", dir};
            paths.resize(loads);
            std::vector<Records> records(loads);
            for (size_t i{0}; i < loads; ++i) {
                for (int r{0}; r < 20; ++r) records[i][tinyformat::formatString("%02x%04x", i, r)] = std::string(64, 'a' + i);
                MakeBareFile(i == 2 ? dir / "wallet.dat" : paths[i], records[i]);
            }
            std::vector<std::unique_ptr<WalletDatabase>> dbs(loads);
            std::vector<bilingual_str> errors(loads);
            std::atomic<size_t> ready{0};
            std::vector<std::thread> threads;
            for (size_t i{0}; i < loads; ++i) {
                threads.emplace_back([&, i] {
                    ++ready;
                    while (ready < loads) std::this_thread::yield();
                    dbs[i] = Open(paths[i], &errors[i]);
                });
            }
            for (auto& thread : threads) thread.join();
            for (size_t i{0}; i < loads; ++i) {
                ASSERT_TRUE(dbs[i]) << errors[i].original;
                EXPECT_EQ(DumpRecords(*dbs[i]), records[i]);
            }
            for (auto& db : dbs) db->CloseFile();
        }
    }
}

// A file of the folder that is another file's second name (a hard link of a wallet loaded from
// another folder) is never written by the folder's scrub: the loaded wallet keeps every record and
// its file is not touched by the other folder's open.
TEST_F(BerkeleyEnvironmentTest, TheScrubLeavesAFileWithAnotherNameAlone)
{
    const fs::path live_dir{m_dir / "w"};
    const fs::path live{live_dir / "wallet.dat"};
    Records records{MakeFileWithUsedFreeSpace(live_dir, "wallet.dat")};
    const fs::path root{m_dir / "root"};
    fs::create_directories(root);
    fs::create_hard_link(live, root / "hl.dat");
    const std::string before{ReadTextFile(live)};

    auto db{Open(live_dir)};
    ASSERT_TRUE(db);
    EXPECT_TRUE(ReadTextFile(live) == before);
    EXPECT_EQ(DumpRecords(*db), records);

    // The root folder's environment opens (a new folder: as after an unclean end, it clears the
    // files it may) while the loaded wallet writes.
    std::atomic<bool> done{false};
    std::thread writer{[&] {
        for (int i{0}; !done || i < 50; ++i) {
            const std::string key{tinyformat::formatString("77%06x", i)};
            const std::string value(120, 'd');
            Write(*db, {{key, value}});
            records[key] = value;
        }
    }};
    for (int round{0}; round < 5; ++round) {
        auto other{Open(root)};
        ASSERT_TRUE(other);
        Write(*other, {{"01", "02"}});
        other->CloseFile();
        other.reset();
        // The root folder's next open is after an unclean end again.
        WriteTextFile(root / ".walletlock", "");
    }
    done = true;
    writer.join();
    db->CloseFile();
    EXPECT_EQ(DumpRecords(*db), records);
    db.reset();
    auto again{Open(live_dir)};
    ASSERT_TRUE(again);
    EXPECT_EQ(DumpRecords(*again), records);
}

// After a clean end no file of the folder is read or written by the next open; after an unclean
// one (no clean end recorded, as a kill leaves it), the free space of every file is cleared and
// their records stay.
TEST_F(BerkeleyEnvironmentTest, TheFolderIsClearedOnlyAfterAnUncleanEnd)
{
    const fs::path dir{m_dir / "shared"};
    const Records other_records{MakeFileWithUsedFreeSpace(dir, "other.dat")};
    const std::string used{ReadTextFile(dir / "other.dat")};
    const Records records{{"00", "01"}, {"0470", std::string(300, 'a')}};
    {
        // The library's own file is not this environment's: the first open clears it.
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        Write(*db, records);
        db->CloseFile();
    }
    const std::string cleared{ReadTextFile(dir / "other.dat")};
    EXPECT_FALSE(cleared == used);

    // As a copy from elsewhere after a clean end: left alone.
    WriteTextFile(dir / "other.dat", used);
    {
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        EXPECT_EQ(DumpRecords(*db), records);
        db->CloseFile();
    }
    EXPECT_TRUE(ReadTextFile(dir / "other.dat") == used);

    // An unclean end: cleared at the next open, with the same records.
    WriteTextFile(dir / ".walletlock", "");
    {
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        EXPECT_EQ(DumpRecords(*db), records);
        db->CloseFile();
    }
    EXPECT_TRUE(ReadTextFile(dir / "other.dat") == cleared);
    auto other{Open(dir / "other.dat")};
    ASSERT_TRUE(other);
    EXPECT_EQ(DumpRecords(*other), other_records);
}

} // namespace
} // namespace wallet

#endif // USE_BDB
