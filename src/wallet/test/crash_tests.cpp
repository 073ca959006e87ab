// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A child process writes numbered transactions and reports each commit on a pipe; the parent kills
// it at a random moment and checks that the file holds every reported commit whole and no part of
// a later one.

#include <random.h>
#include <streams.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <tinyformat.h>
#include <wallet/db.h>
#include <wallet/migrate.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace wallet {
namespace {

constexpr int KEYS_PER_TXN{5};

DataStream Text(const std::string& s)
{
    DataStream out{};
    out << s;
    return out;
}

DataStream Number(uint32_t n)
{
    DataStream out{};
    out << n;
    return out;
}

/** Runs in the child: transactions 1, 2, ... each write KEYS_PER_TXN keys of their number and
 *  set "last"; after each commit the number goes down the pipe. Never returns. */
[[noreturn]] void WriteNumberedTransactions(const std::function<std::unique_ptr<WalletDatabase>()>& open, int fd)
{
    auto db{open()};
    auto batch{db->CreateBatch()};
    for (uint32_t i = 1;; ++i) {
        if (!batch->TxnBegin()) _exit(3);
        for (int j = 0; j < KEYS_PER_TXN; ++j) {
            if (!batch->WriteKey(Text(tinyformat::formatString("k%u_%d", i, j)), Number(i))) _exit(4);
        }
        if (!batch->WriteKey(Text("last"), Number(i))) _exit(5);
        if (!batch->TxnCommit()) _exit(6);
        if (write(fd, &i, sizeof(i)) != sizeof(i)) _exit(7);
    }
}

/** The number of the last whole transaction; fails the test on a partial one. */
uint32_t CheckWholeTransactions(WalletDatabase& db)
{
    auto batch{db.CreateBatch()};
    DataStream value;
    uint32_t last{0};
    if (batch->ReadKey(Text("last"), value)) value >> last;
    for (uint32_t i = 1; i <= last + 1; ++i) {
        for (int j = 0; j < KEYS_PER_TXN; ++j) {
            const bool present{batch->HasRecordKey(Text(tinyformat::formatString("k%u_%d", i, j)))};
            EXPECT_EQ(present, i <= last) << "transaction " << i << " key " << j;
        }
    }
    return last;
}

/** Kills writers at random moments until the time budget is spent; each reopen must verify and
 *  hold every reported commit. */
void RunCrashRounds(const std::function<std::unique_ptr<WalletDatabase>()>& open, std::chrono::milliseconds budget)
{
    FastRandomContext rng;
    const auto end{std::chrono::steady_clock::now() + budget};
    int rounds{0};
    while (std::chrono::steady_clock::now() < end || rounds < 3) {
        ++rounds;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid{fork()};
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            WriteNumberedTransactions(open, fds[1]);
        }
        close(fds[1]);
        // Wait for a random number of commits, then kill the writer somewhere in its next one.
        const uint64_t wanted{1 + rng.RandomBelow(20)};
        uint32_t reported{0};
        for (uint64_t n = 0; n < wanted; ++n) {
            if (read(fds[0], &reported, sizeof(reported)) != sizeof(reported)) break;
        }
        kill(pid, SIGKILL);
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A commit may have been reported after the kill was decided: read the rest.
        uint32_t more;
        while (read(fds[0], &more, sizeof(more)) == sizeof(more)) reported = more;
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited with " << WEXITSTATUS(status);

        auto db{open()};
        ASSERT_TRUE(db);
        const uint32_t last{CheckWholeTransactions(*db)};
        EXPECT_GE(last, reported);
        // The next round starts from an empty database again.
        auto batch{db->CreateBatch()};
        ASSERT_TRUE(batch->TxnBegin());
        ASSERT_TRUE(batch->EraseKeyPrefix({}));
        ASSERT_TRUE(batch->TxnCommit());
    }
}

class CrashTest : public testing::Test
{
protected:
    // Wallet files carry the selected network's message start.
    const ScopedChain m_regtest{ChainKind::REGTEST};
    ScratchDir m_dir;
};

TEST_F(CrashTest, SQLiteKeepsEveryReportedCommit)
{
    const fs::path path{m_dir / "crash_sqlite"};
    RunCrashRounds([&] { return OpenWalletFormat(path, DatabaseFileFormat::Sqlite); }, std::chrono::milliseconds{1500});
}

#ifdef USE_BDB
// A child rewrites the wallet and backs it up over one target again and again; killed at any
// moment, the wallet's name and the backup's name each hold a complete file with every record.
TEST_F(CrashTest, BerkeleyRewriteAndBackupLeaveCompleteFiles)
{
    const fs::path dir{m_dir / "crash_rewrite"};
    const fs::path backup{m_dir / "backup.dat"};
    constexpr uint32_t RECORDS{300};
    {
        auto db{OpenWalletFormat(dir, DatabaseFileFormat::Berkeley)};
        ASSERT_TRUE(db);
        auto batch{db->CreateBatch()};
        for (uint32_t i = 0; i < RECORDS; ++i) ASSERT_TRUE(batch->WriteKey(Number(i), Text(std::string(100, 'v'))));
        batch.reset();
        ASSERT_TRUE(db->Backup(PathToUtf8String(backup)));
        db->CloseFile();
    }
    const auto complete = [&](const fs::path& file) {
        BerkeleyRODatabase reader{file};
        return reader.m_records_by_key.size() == RECORDS;
    };
    FastRandomContext rng;
    const auto end{std::chrono::steady_clock::now() + std::chrono::milliseconds{1500}};
    int rounds{0};
    while (std::chrono::steady_clock::now() < end || rounds < 3) {
        ++rounds;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid{fork()};
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            auto db{OpenWalletFormat(dir, DatabaseFileFormat::Berkeley)};
            for (uint32_t i = 0;; ++i) {
                if (!db->Rewrite() || !db->Backup(PathToUtf8String(backup))) _exit(3);
                if (write(fds[1], &i, sizeof(i)) != sizeof(i)) _exit(7);
            }
        }
        close(fds[1]);
        const uint64_t wanted{rng.RandomBelow(4)};
        uint32_t done;
        for (uint64_t n = 0; n < wanted; ++n) {
            if (read(fds[0], &done, sizeof(done)) != sizeof(done)) break;
        }
        kill(pid, SIGKILL);
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
        // The files are read without the library, as they lie after the kill.
        EXPECT_TRUE(complete(backup));
        auto db{OpenWalletFormat(dir, DatabaseFileFormat::Berkeley)};
        ASSERT_TRUE(db);
        EXPECT_EQ(DumpRecords(*db).size(), RECORDS);
    }
}

TEST_F(CrashTest, BerkeleyKeepsEveryReportedCommit)
{
    const fs::path path{m_dir / "crash_bdb"};
    RunCrashRounds([&] { return OpenWalletFormat(path, DatabaseFileFormat::Berkeley); }, std::chrono::milliseconds{1500});
}
#endif

} // namespace
} // namespace wallet
