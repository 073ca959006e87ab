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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VESSARO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESSARO_LEAK_CHECKED 1
#endif
#endif
#ifdef VESSARO_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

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

    /** Runs `run` in a child process that then ends without closing anything, as a kill leaves
     *  the folder; whether `run` succeeded there. */
    template <typename Run>
    static bool InKilledChild(Run run)
    {
        const pid_t pid{::fork()};
        if (pid == 0) ::_exit(run() ? 0 : 1);
        int status{0};
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    /** A run of a build that keeps no record in the lock file: the folder's environment opened as
     *  such a build opens it, a record written into `name` and the process gone. */
    static bool RunOfAnOlderBuild(const fs::path& dir, const std::string& name)
    {
        DbEnv env{DB_CXX_NO_EXCEPTIONS};
        env.set_lg_dir(PathToUtf8String(dir / "database").c_str());
        env.set_flags(DB_AUTO_COMMIT, 1);
        env.set_flags(DB_TXN_WRITE_NOSYNC, 1);
        if (env.open(PathToUtf8String(dir).c_str(),
                     DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD | DB_RECOVER | DB_PRIVATE,
                     S_IRUSR | S_IWUSR) != 0) {
            return false;
        }
        Db db{&env, 0};
        if (db.open(nullptr, name.c_str(), "main", DB_BTREE, DB_CREATE | DB_THREAD, S_IRUSR | S_IWUSR) != 0) return false;
        const std::vector<unsigned char> k{HexBytes("99")}, v{HexBytes("98")};
        Dbt key_dbt{const_cast<unsigned char*>(k.data()), uint32_t(k.size())};
        Dbt value_dbt{const_cast<unsigned char*>(v.data()), uint32_t(v.size())};
        return db.put(nullptr, &key_dbt, &value_dbt, 0) == 0;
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

// After a kill the open clears the files the killed run opened, and only those: a file of the
// folder that the run never opened keeps its bytes, the opened one is cleared and keeps its records
// and those the run committed.
TEST_F(BerkeleyEnvironmentTest, AfterAKillOnlyTheFilesTheRunOpenedAreCleared)
{
    const fs::path dir{m_dir / "killed"};
    {
        // A clean end first: the files put in the folder after it are not cleared by an open.
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        db->CloseFile();
    }
    Records opened{MakeFileWithUsedFreeSpace(dir, "a.dat")};
    const Records untouched{MakeFileWithUsedFreeSpace(dir, "b.dat")};
    const std::string a_before{ReadTextFile(dir / "a.dat")};
    const std::string b_before{ReadTextFile(dir / "b.dat")};
    ASSERT_TRUE(InKilledChild([&] {
        auto db{Open(dir / "a.dat")};
        if (!db) return false;
        auto batch{db->CreateBatch()};
        return batch->WriteKey(DataStream{HexBytes("7a")}, DataStream{HexBytes("7b")});
    }));
    opened["7a"] = "7b";
    {
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        db->CloseFile();
    }
    EXPECT_TRUE(ReadTextFile(dir / "b.dat") == b_before);
    // The bytes of the records that went (all 0xcc) are gone from the free space.
    const auto erased_bytes{[](const std::string& content) { return std::count(content.begin(), content.end(), '\xcc'); }};
    EXPECT_LT(erased_bytes(ReadTextFile(dir / "a.dat")), erased_bytes(a_before));
    for (const auto& [name, records] : {std::pair{"a.dat", opened}, std::pair{"b.dat", untouched}}) {
        auto db{Open(dir / name)};
        ASSERT_TRUE(db);
        EXPECT_EQ(DumpRecords(*db), records) << name;
    }
}

// A run of a build that keeps no record (its lock leaves the lock file's text as it is), killed
// after a clean end of this one, or after a kill of one of its runs: neither that clean end nor that
// run's record counts any more, and every file of the folder is cleared at the next open.
TEST_F(BerkeleyEnvironmentTest, AnOlderBuildsRunUndoesTheRecord)
{
    for (const bool after_kill : {false, true}) {
        SCOPED_TRACE(after_kill ? "after a kill" : "after a clean end");
        const fs::path dir{m_dir / (after_kill ? "older_after_kill" : "older_after_clean_end")};
        {
            auto db{Open(dir)};
            ASSERT_TRUE(db);
            Write(*db, {{"00", "01"}});
            db->CloseFile();
        }
        const Records other{MakeFileWithUsedFreeSpace(dir, "b.dat")};
        const std::string used{ReadTextFile(dir / "b.dat")};
        if (after_kill) {
            ASSERT_TRUE(InKilledChild([&] {
                auto db{Open(dir)};
                return db && db->CreateBatch()->WriteKey(DataStream{HexBytes("7a")}, DataStream{HexBytes("7b")});
            }));
        } else {
            auto db{Open(dir)};
            ASSERT_TRUE(db);
            db->CloseFile();
        }
        ASSERT_TRUE(ReadTextFile(dir / "b.dat") == used);
        ASSERT_TRUE(InKilledChild([&] { return RunOfAnOlderBuild(dir, "wallet.dat"); }));
        {
            auto db{Open(dir)};
            ASSERT_TRUE(db);
            Records expected{{"00", "01"}, {"99", "98"}};
            if (after_kill) expected["7a"] = "7b";
            EXPECT_EQ(DumpRecords(*db), expected);
            db->CloseFile();
        }
        EXPECT_FALSE(ReadTextFile(dir / "b.dat") == used);
        auto db{Open(dir / "b.dat")};
        ASSERT_TRUE(db);
        EXPECT_EQ(DumpRecords(*db), other);
    }
}

// A file that a scrub passed over (it had another name elsewhere then) is remembered over a clean
// end, and cleared at the next open once it may be.
TEST_F(BerkeleyEnvironmentTest, AFileTheScrubPassedOverIsClearedLater)
{
    const fs::path dir{m_dir / "passed"};
    const Records records{MakeFileWithUsedFreeSpace(dir, "b.dat")};
    const std::string used{ReadTextFile(dir / "b.dat")};
    fs::create_directories(m_dir / "elsewhere");
    fs::create_hard_link(dir / "b.dat", m_dir / "elsewhere" / "b.dat");
    for (int round{0}; round < 2; ++round) {
        // The folder's first open (no record yet) clears every file it may.
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        Write(*db, {{"00", "01"}});
        db->CloseFile();
    }
    EXPECT_TRUE(ReadTextFile(dir / "b.dat") == used);
    fs::remove(m_dir / "elsewhere" / "b.dat");
    {
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        db->CloseFile();
    }
    EXPECT_FALSE(ReadTextFile(dir / "b.dat") == used);
    auto db{Open(dir / "b.dat")};
    ASSERT_TRUE(db);
    EXPECT_EQ(DumpRecords(*db), records);
}

// An environment the library gave up on (a panic, as after a refused write of its log) is closed
// and opened again by the next batch, with every record. The library keeps a panicked
// environment's regions at its close (freeing them would close the handles the panic left from
// corrupted regions, which corrupts the process's memory): that memory is not counted here.
TEST_F(BerkeleyEnvironmentTest, APanickedEnvironmentIsRecoveredByTheNextBatch)
{
#ifdef VESSARO_LEAK_CHECKED
    __lsan::ScopedDisabler kept_regions;
#endif
    const fs::path dir{m_dir / "panicked"};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    Records records{{"00", "01"}};
    Write(*db, records);
    auto& bdb{static_cast<BerkeleyDatabase&>(*db)};
    for (int round{0}; round < 3; ++round) {
        SCOPED_TRACE(round);
        bdb.m_env->Handle()->set_flags(DB_PANIC_ENVIRONMENT, 1);
        EXPECT_TRUE(bdb.m_env->m_panicked);
        const std::string key{tinyformat::formatString("10%02x", round)};
        Write(*db, {{key, "11"}});
        records[key] = "11";
        EXPECT_FALSE(bdb.m_env->m_panicked);
    }
    EXPECT_EQ(DumpRecords(*db), records);
    db->CloseFile();
}

// A lock file whose record cannot be read (cut short, or of another form) counts as none: every
// file of the folder is cleared.
TEST_F(BerkeleyEnvironmentTest, AnUnreadableRecordClearsTheWholeFolder)
{
    for (const std::string& text : {std::string{"vessaro-bdb-environment 1\nopen 1 2 zz\n"}, std::string{"vessaro-bdb-environment 1\nrun 5"},
                                    std::string{"vessaro-bdb-environment 2\ndetached none\n"}, std::string{"detached\n"}}) {
        SCOPED_TRACE(text);
        const fs::path dir{m_dir / PathFromUtf8String(tinyformat::formatString("unreadable%u", text.size()))};
        {
            auto db{Open(dir)};
            ASSERT_TRUE(db);
            db->CloseFile();
        }
        MakeFileWithUsedFreeSpace(dir, "b.dat");
        const std::string used{ReadTextFile(dir / "b.dat")};
        WriteTextFile(dir / ".walletlock", text);
        auto db{Open(dir)};
        ASSERT_TRUE(db);
        db->CloseFile();
        EXPECT_FALSE(ReadTextFile(dir / "b.dat") == used);
    }
}

// A loaded wallet's folder renamed, and another folder put at its old name: the environment goes on
// in the renamed folder (its log, error file, lock and the lock's record, opened again after a
// close), a load of the old name gets an environment of its own, and nothing is made or written in
// the folder now at the old name.
TEST_F(BerkeleyEnvironmentTest, ARenamedFolderIsFollowed)
{
    const fs::path dir{m_dir / "w"};
    const fs::path moved{m_dir / "w_moved"};
    Records records{{"00", "01"}};
    auto db{Open(dir)};
    ASSERT_TRUE(db);
    Write(*db, records);
    auto& berkeley{dynamic_cast<BerkeleyDatabase&>(*db)};
    fs::rename(dir, moved);
    fs::create_directories(dir);
    const std::string decoy{"not this environment's\n"};
    WriteTextFile(dir / ".walletlock", decoy);
    EXPECT_NE(AcquireEnvironment(dir, /*use_shared_memory=*/false), berkeley.m_env);
    EXPECT_EQ(AcquireEnvironment(moved, /*use_shared_memory=*/false), berkeley.m_env);

    // Written with the handle open; then after a close of the environment, whose next open records
    // the file's open again in the lock file.
    records["0a"] = std::string(64, 'b');
    Write(*db, records);
    db->CloseFile();
    EXPECT_FALSE(berkeley.m_env->IsInitialized());
    const std::string clean_end{ReadTextFile(moved / ".walletlock")};
    EXPECT_TRUE(clean_end.starts_with("vessaro-bdb-environment 1\n")) << clean_end;
    EXPECT_NE(clean_end.find("\ndetached "), std::string::npos) << clean_end;
    records["0b"] = std::string(64, 'c');
    Write(*db, records);
    const std::string opened{ReadTextFile(moved / ".walletlock")};
    EXPECT_NE(opened.find("open "), std::string::npos) << opened;
    EXPECT_EQ(opened.find("\ndetached "), std::string::npos) << opened;
    const std::vector<fs::path> files{db->ListFiles()};
    EXPECT_NE(std::find(files.begin(), files.end(), fs::canonical(moved) / ".walletlock"), files.end());
    db->CloseFile();
    db.reset();

    std::vector<fs::path> at_old_name;
    for (const auto& entry : fs::directory_iterator(dir)) at_old_name.push_back(entry.path().filename());
    EXPECT_EQ(at_old_name, std::vector<fs::path>{fs::path{".walletlock"}});
    EXPECT_EQ(ReadTextFile(dir / ".walletlock"), decoy);
    EXPECT_TRUE(fs::is_regular_file(moved / "db.log"));
    EXPECT_FALSE(fs::is_empty(moved / "database"));
    auto again{Open(moved)};
    ASSERT_TRUE(again);
    EXPECT_EQ(DumpRecords(*again), records);
    again->CloseFile();
}

// While one folder's environment is busy (a thread inside its work: here it simply holds the
// environment's lock, as a load of a large file does for its verification and scrub), the wallets
// of another folder are written, flushed, backed up and loaded without waiting for it.
TEST_F(BerkeleyEnvironmentTest, AnotherFoldersWorkGoesOnWhileAFolderIsBusy)
{
    auto busy{Open(m_dir / "busy")};
    ASSERT_TRUE(busy);
    Write(*busy, {{"00", "01"}});
    Records records{{"10", "11"}};
    auto other{Open(m_dir / "other")};
    ASSERT_TRUE(other);
    Write(*other, records);
    const Records third_records{{"20", "21"}};
    MakeBareFile(m_dir / "third" / "bare.dat", third_records);

    BerkeleyEnvironment& busy_env{*dynamic_cast<BerkeleyDatabase&>(*busy).m_env};
    std::future<void> work;
    std::future_status status;
    {
        LOCK(busy_env.m_mutex);
        work = std::async(std::launch::async, [&] {
            records["12"] = std::string(64, 'e');
            Write(*other, records);
            other->FlushToDisk();
            EXPECT_TRUE(other->Backup(PathToUtf8String(m_dir / "other.bak")));
            EXPECT_EQ(DumpRecords(*other), records);
            auto third{Open(m_dir / "third" / "bare.dat")};
            ASSERT_TRUE(third);
            EXPECT_EQ(DumpRecords(*third), third_records);
            third->CloseFile();
        });
        // Only a guard against a hang: the work waits for nothing of the busy folder.
        status = work.wait_for(std::chrono::seconds{60});
    }
    EXPECT_EQ(status, std::future_status::ready);
    work.get();
    auto backup{Open(m_dir / "other.bak")};
    ASSERT_TRUE(backup);
    EXPECT_EQ(DumpRecords(*backup), records);
    backup->CloseFile();
    EXPECT_EQ(DumpRecords(*busy), (Records{{"00", "01"}}));
    busy->CloseFile();
    other->CloseFile();
}

// Two folders' wallets loaded, written, flushed, backed up and unloaded from threads at once, each
// environment opened after an unclean end every round, so that its scrub looks at the other
// folder's loaded files while that folder's loads and unloads change them; a third thread's idle
// flushes meet both. Every file keeps its records.
TEST_F(BerkeleyEnvironmentTest, TwoFoldersLoadAndFlushAtOnce)
{
    constexpr int ROUNDS{8};
    const std::vector<fs::path> dirs{m_dir / "x", m_dir / "y"};
    std::vector<Records> records(dirs.size());
    for (size_t i{0}; i < dirs.size(); ++i) {
        records[i] = {{tinyformat::formatString("%02x", i), std::string(64, 'a' + i)}};
        MakeBareFile(dirs[i] / "bare.dat", records[i]);
    }
    std::atomic<int> running{int(dirs.size())};
    std::mutex loaded_mutex;
    std::vector<WalletDatabase*> loaded(dirs.size(), nullptr);
    const auto run_folder{[&](size_t i) {
        for (int round{0}; round < ROUNDS; ++round) {
            bilingual_str error;
            auto db{Open(dirs[i] / "bare.dat", &error)};
            ASSERT_TRUE(db) << error.original;
            {
                std::lock_guard guard{loaded_mutex};
                loaded[i] = db.get();
            }
            const std::string key{tinyformat::formatString("%02x%04x", i, round)};
            records[i][key] = std::string(200, 'c');
            Write(*db, {{key, records[i][key]}});
            db->FlushToDisk();
            EXPECT_TRUE(db->Backup(PathToUtf8String(m_dir / PathFromUtf8String(tinyformat::formatString("b%u.bak", i)))));
            EXPECT_EQ(DumpRecords(*db), records[i]);
            {
                std::lock_guard guard{loaded_mutex};
                loaded[i] = nullptr;
            }
            db->CloseFile();
            db.reset();
            // The next open of the folder is after an unclean end: it clears its files.
            WriteTextFile(dirs[i] / ".walletlock", "");
        }
    }};
    std::vector<std::thread> threads;
    for (size_t i{0}; i < dirs.size(); ++i) {
        threads.emplace_back([&, i] {
            run_folder(i);
            --running;
        });
    }
    threads.emplace_back([&] {
        while (running > 0) {
            {
                std::lock_guard guard{loaded_mutex};
                for (WalletDatabase* db : loaded) {
                    if (db) (void)db->PeriodicFlush();
                }
            }
            std::this_thread::yield();
        }
    });
    for (auto& thread : threads) thread.join();
    for (size_t i{0}; i < dirs.size(); ++i) {
        auto db{Open(dirs[i] / "bare.dat")};
        ASSERT_TRUE(db);
        EXPECT_EQ(DumpRecords(*db), records[i]);
        db->CloseFile();
    }
}

} // namespace
} // namespace wallet

#endif // USE_BDB
