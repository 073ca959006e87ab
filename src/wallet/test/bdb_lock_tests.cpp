// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A Berkeley DB environment whose directory another program holds: the open refuses with its
// texts, and succeeds once the other program lets go.

#ifdef USE_BDB

#include <wallet/bdb.h>
#include <wallet/db.h>
#include <wallet/test/wallet_test_util.h>

#include <util/fs.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace wallet {
namespace {

/** Another process that holds the write lock of one file until told to let go. */
class LockHolder
{
public:
    explicit LockHolder(const std::string& path)
    {
        int locked[2], release[2];
        if (pipe(locked) != 0 || pipe(release) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            // Only calls that are safe after a fork of a threaded process.
            close(locked[0]);
            close(release[1]);
            const int fd{open(path.c_str(), O_RDWR | O_CREAT, 0600)};
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char answer{fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0'};
            if (write(locked[1], &answer, 1) != 1) _exit(1);
            char byte;
            (void)read(release[0], &byte, 1);
            _exit(0);
        }
        close(locked[1]);
        close(release[0]);
        m_release = release[1];
        char answer{'0'};
        m_holding = read(locked[0], &answer, 1) == 1 && answer == '1';
        close(locked[0]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Holding() const { return m_holding; }
    void Release()
    {
        if (m_release >= 0) close(m_release);
        m_release = -1;
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid{-1};
    int m_release{-1};
    bool m_holding{false};
};

using BerkeleyLockTest = WalletFixture;

TEST_F(BerkeleyLockTest, ADirectoryLockedByAnotherProgramIsRefusedWithItsTexts)
{
    const fs::path dir{m_dir / "held"};
    fs::create_directories(dir);
    LockHolder holder{PathToUtf8String(dir / BERKELEY_LOCK_FILE)};
    ASSERT_TRUE(holder.Holding());

    BerkeleyEnvironment env{dir, /*use_shared_memory=*/false};
    bilingual_str error;
    EXPECT_FALSE(env.Open(error));
    // The path in double quotes, as the error texts quote paths.
    EXPECT_EQ(error.original, "Error initializing wallet database environment \"" + PathToUtf8String(dir) + "\"!");
    EXPECT_FALSE(LinesWith("Cannot obtain a lock on wallet directory " + PathToUtf8String(dir) +
                           ". Another instance may be using it.")
                     .empty());
    EXPECT_FALSE(env.IsInitialized());

    holder.Release();
    error = {};
    EXPECT_TRUE(env.Open(error)) << error.original;
    EXPECT_TRUE(env.IsInitialized());
}

// A batch of a wallet whose directory another program holds: the refusal says why the environment
// did not open, not only that it did not.
TEST_F(BerkeleyLockTest, ABatchOfALockedDirectoryNamesWhyTheEnvironmentDidNotOpen)
{
    const fs::path dir{m_dir / "held_batch"};
    fs::create_directories(dir);
    LockHolder holder{PathToUtf8String(dir / BERKELEY_LOCK_FILE)};
    ASSERT_TRUE(holder.Holding());
    DatabaseOptions options;
    options.required_format = DatabaseFileFormat::Berkeley;
    options.verify = false;
    DatabaseStatus status;
    bilingual_str error;
    auto db{OpenBerkeleyDatabase(dir, options, status, error)};
    ASSERT_TRUE(db) << error.original;
    std::string refusal;
    try {
        db->CreateBatch();
    } catch (const std::runtime_error& e) {
        refusal = e.what();
    }
    EXPECT_EQ(refusal, "BerkeleyDatabase: Failed to open database environment. Error initializing wallet database environment \"" +
                           PathToUtf8String(dir) + "\"!");
}

} // namespace
} // namespace wallet

#endif // USE_BDB
