// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A child process encrypts a descriptor wallet and is killed at a random moment; the file it
// leaves must load as wholly unencrypted or wholly encrypted with its master key.

#include <random.h>
#include <streams.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletload.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace wallet {
namespace {

/** Number of records whose key starts with the type. */
size_t CountRecords(WalletDatabase& db, const std::string& type)
{
    auto batch{db.CreateBatch()};
    auto cursor{batch->GetPrefixCursor(RecordKeyPrefix(type))};
    size_t n{0};
    DataStream key, value;
    while (cursor && cursor->Next(key, value) == DatabaseCursor::Status::MORE) ++n;
    return n;
}

class WalletCrashTest : public WalletFixture
{
protected:
    /** Kills a child encrypting a copy of the wallet `victim` at random moments; each time the
     *  file must hold only plain or only encrypted keys, the latter with its master key. */
    void KillEncryptionAtRandom(const std::string& plain_type, const std::string& crypted_type, size_t plain_count)
    {
        const fs::path original{m_dir / "template.dat"};
        fs::copy_file(m_dir / "victim" / "wallet.dat", original);
        FastRandomContext rng;
        int encrypted{0}, plain{0};
        for (int round = 0; round < 12; ++round) {
            std::error_code ec;
            fs::remove(m_dir / "victim" / "wallet.dat-journal", ec);
            fs::copy_file(original, m_dir / "victim" / "wallet.dat", fs::copy_options::overwrite_existing);
            const pid_t pid{fork()};
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                auto wallet{OpenWallet("victim")};
                if (wallet->LoadWallet() != WalletLoadResult::RESULT_OK) _exit(3);
                _exit(wallet->EncryptWithPassphrase("pw") ? 0 : 4);
            }
            // Encryption spends its first 200 ms or so calibrating; its writes follow.
            std::this_thread::sleep_for(std::chrono::milliseconds{rng.RandomBelow(500)});
            kill(pid, SIGKILL);
            int status;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));

            auto wallet{OpenWallet("victim")};
            ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK) << round;
            WalletDatabase& db{wallet->GetWalletDatabase()};
            const size_t plain_keys{CountRecords(db, plain_type)};
            const size_t crypted_keys{CountRecords(db, crypted_type)};
            if (wallet->HasMasterKeys()) {
                ++encrypted;
                EXPECT_EQ(plain_keys, 0u) << round;
                EXPECT_GE(crypted_keys, plain_count) << round;
                EXPECT_TRUE(wallet->UnlockWithPassphrase("pw")) << round;
            } else {
                ++plain;
                EXPECT_EQ(crypted_keys, 0u) << round;
                EXPECT_EQ(plain_keys, plain_count) << round;
            }
        }
        // Not asserted: which states the random moments hit depends on the machine's speed.
        RecordProperty("encrypted", encrypted);
        RecordProperty("plain", plain);
    }
};

TEST_F(WalletCrashTest, KilledEncryptionLeavesAWholeState)
{
    MakeDescriptorWallet("victim").reset();
    KillEncryptionAtRandom(DBKeys::WALLETDESCRIPTORKEY, DBKeys::WALLETDESCRIPTORCKEY, 8);
}

TEST_F(WalletCrashTest, KilledLegacyEncryptionLeavesAWholeState)
{
    auto wallet{MakeLegacyWallet("victim")};
    const size_t keys{wallet->GetLegacyKeyManager()->PlainKeys().size()};
    ASSERT_GT(keys, 2u);
    wallet.reset();
    KillEncryptionAtRandom(DBKeys::KEY, DBKeys::CRYPTED_KEY, keys);
}

} // namespace
} // namespace wallet
