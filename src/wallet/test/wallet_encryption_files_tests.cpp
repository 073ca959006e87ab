// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// What a descriptor wallet's files hold once it is encrypted or its passphrase is changed: no plain key
// and no master key under the old passphrase, while the wallet is open and after it is closed; the same
// with two callers at once and when the database cannot empty its journal.

#include <wallet/test/sqlite_fault_vfs.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wallet {
namespace {

class WalletEncryptionFilesTest : public WalletFixture
{
protected:
    /** The 32 secret bytes of every key the wallet's key managers hold in the clear. */
    static std::vector<std::string> PlainKeys(CWallet& wallet)
    {
        std::vector<std::string> secrets;
        LOCK(wallet.m_wallet_mutex);
        for (ScriptPubKeyMan* spkm : wallet.GetAllKeyManagers()) {
            auto* desc{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)};
            LOCK(desc->cs_descriptor_manager);
            for (const auto& [id, key] : desc->GetKeys()) secrets.emplace_back(key.begin(), key.end());
        }
        return secrets;
    }

    /** The ciphertext of the wallet's one master-key record. */
    static std::string MasterKeyCiphertext(const CWallet& wallet)
    {
        const auto records{wallet.GetMasterKeys()};
        EXPECT_EQ(records.size(), 1u);
        const std::vector<unsigned char>& encrypted{records.begin()->second.encrypted_key};
        return {encrypted.begin(), encrypted.end()};
    }

    /** "file: what" for every secret found in a file of the wallet's folder. */
    std::vector<std::string> Found(const std::string& name, const std::vector<std::string>& secrets) const
    {
        std::vector<std::string> found;
        size_t files{0};
        for (const auto& entry : fs::recursive_directory_iterator(m_dir / PathFromUtf8String(name))) {
            if (!entry.is_regular_file()) continue;
            ++files;
            const std::string bytes{FileBytes(entry.path())};
            for (size_t i = 0; i < secrets.size(); ++i) {
                if (bytes.find(secrets[i]) != std::string::npos) {
                    found.push_back(PathToUtf8String(entry.path().filename()) + ": secret " + std::to_string(i));
                }
            }
        }
        EXPECT_GT(files, 0u);
        return found;
    }
};

TEST_F(WalletEncryptionFilesTest, NoOldSecretInAnyFileAfterEncryptionOrAPassphraseChange)
{
    auto wallet{MakeDescriptorWallet()};
    std::vector<std::string> secrets{PlainKeys(*wallet)};
    ASSERT_EQ(secrets.size(), 8u);
    ASSERT_TRUE(wallet->EncryptWithPassphrase("first"));
    EXPECT_EQ(Found("w1", secrets), std::vector<std::string>{}) << "while open after the encryption";
    wallet = Reload(std::move(wallet));
    EXPECT_EQ(Found("w1", secrets), std::vector<std::string>{}) << "after the encryption and a reload";

    secrets.push_back(MasterKeyCiphertext(*wallet));
    ASSERT_TRUE(wallet->UnlockWithPassphrase("first"));
    ASSERT_TRUE(TookEffect(wallet->ChangePassphrase("first", "second")));
    EXPECT_NE(MasterKeyCiphertext(*wallet), secrets.back());
    EXPECT_EQ(Found("w1", secrets), std::vector<std::string>{}) << "while open after the change";
    // Later writes bring nothing back.
    EXPECT_TRUE(wallet->NewReceivingDestination(OutputType::BECH32, "later"));
    EXPECT_EQ(Found("w1", secrets), std::vector<std::string>{}) << "after a later write";
    wallet = Reload(std::move(wallet));
    EXPECT_EQ(Found("w1", secrets), std::vector<std::string>{}) << "after the change and a reload";
    EXPECT_FALSE(wallet->UnlockWithPassphrase("first"));
    EXPECT_TRUE(wallet->UnlockWithPassphrase("second"));
}

TEST_F(WalletEncryptionFilesTest, TwoCallersAtOnceTakeEffectOnce)
{
    // Two encryptions, then two changes from the same passphrase, each pair started together: one
    // of each pair succeeds, and the file ends as the winner left it.
    auto wallet{MakeDescriptorWallet()};
    const std::vector<SecureString> passphrases{"by one", "by two"};
    const auto race{[&](const std::function<bool(const SecureString&)>& call) {
        std::barrier start{2};
        std::vector<int> won(2, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                won[i] = call(passphrases[i]);
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(won[0] + won[1], 1);
        return won[0] ? 0 : 1;
    }};
    const int encrypted_by{race([&](const SecureString& p) { return wallet->EncryptWithPassphrase(p); })};
    EXPECT_EQ(wallet->GetMasterKeys().size(), 1u);
    const SecureString first{passphrases[encrypted_by]};
    // The loser changed nothing in memory either: every manager's key opens under the winner's
    // passphrase (the encryption gave the wallet eight new managers beside its eight).
    ASSERT_TRUE(wallet->UnlockWithPassphrase(first));
    EXPECT_EQ(PlainKeys(*wallet).size(), 16u);
    ASSERT_TRUE(wallet->LockWallet());
    const int changed_by{race([&](const SecureString& p) { return TookEffect(wallet->ChangePassphrase(first, "changed " + p)); })};
    const SecureString second{"changed " + passphrases[changed_by]};
    wallet = Reload(std::move(wallet));
    EXPECT_EQ(wallet->GetMasterKeys().size(), 1u);
    EXPECT_FALSE(wallet->UnlockWithPassphrase(first));
    EXPECT_FALSE(wallet->UnlockWithPassphrase("changed " + passphrases[1 - changed_by]));
    EXPECT_TRUE(wallet->UnlockWithPassphrase(second));
    EXPECT_TRUE(wallet->NewReceivingDestination(OutputType::BECH32, "after"));
}

TEST_F(WalletEncryptionFilesTest, AChangeWhoseJournalCannotBeEmptiedKeepsTheOldPassphrase)
{
    // The file layer is replaced while another database keeps the library configured.
    auto keeper{MakeSQLiteWallet(m_dir / "keeper")};
    ScopedJournalFaults faults;
    auto wallet{MakeDescriptorWallet()};
    ASSERT_TRUE(wallet->EncryptWithPassphrase("old"));
    const std::string old_record{MasterKeyCiphertext(*wallet)};

    faults.fail_journal_truncate = true;
    m_lines.clear();
    EXPECT_FALSE(TookEffect(wallet->ChangePassphrase("old", "new")));
    faults.fail_journal_truncate = false;
    EXPECT_GT(faults.refused.load(), 0);
    EXPECT_EQ(LinesWith("[w1] Error: the new passphrase could not be stored; the old one stays in force").size(), 1u);
    EXPECT_EQ(MasterKeyCiphertext(*wallet), old_record);
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_FALSE(wallet->UnlockWithPassphrase("new"));
    EXPECT_TRUE(wallet->UnlockWithPassphrase("old"));

    // The wallet goes on: the change succeeds once the journal can be emptied, and leaves no trace
    // of the record it replaced.
    EXPECT_TRUE(TookEffect(wallet->ChangePassphrase("old", "new")));
    EXPECT_EQ(Found("w1", {old_record}), std::vector<std::string>{});
    wallet = Reload(std::move(wallet));
    EXPECT_FALSE(wallet->UnlockWithPassphrase("old"));
    EXPECT_TRUE(wallet->UnlockWithPassphrase("new"));
}

TEST_F(WalletEncryptionFilesTest, AnEncryptionWhoseJournalCannotBeEmptiedLeavesTheWalletUnencrypted)
{
    auto keeper{MakeSQLiteWallet(m_dir / "keeper")};
    ScopedJournalFaults faults;
    auto wallet{MakeDescriptorWallet()};
    const std::vector<std::string> secrets{PlainKeys(*wallet)};

    faults.fail_journal_truncate = true;
    m_lines.clear();
    EXPECT_FALSE(wallet->EncryptWithPassphrase("pw"));
    faults.fail_journal_truncate = false;
    EXPECT_GT(faults.refused.load(), 0);
    EXPECT_EQ(LinesWith("[w1] Error: encrypting the wallet failed; the wallet stays unencrypted").size(), 1u);
    EXPECT_FALSE(wallet->HasMasterKeys());
    EXPECT_EQ(PlainKeys(*wallet), secrets);

    // Encrypting again succeeds and leaves none of the plain keys behind.
    ASSERT_TRUE(wallet->EncryptWithPassphrase("pw"));
    EXPECT_EQ(Found("w1", secrets), std::vector<std::string>{});
    wallet = Reload(std::move(wallet));
    EXPECT_EQ(Found("w1", secrets), std::vector<std::string>{});
    EXPECT_TRUE(wallet->UnlockWithPassphrase("pw"));
}

TEST_F(WalletEncryptionFilesTest, ARewriteThatFailsAfterTheEncryptionIsReported)
{
    auto keeper{MakeSQLiteWallet(m_dir / "keeper")};
    ScopedJournalFaults faults;
    auto wallet{MakeDescriptorWallet()};
    const std::vector<std::string> secrets{PlainKeys(*wallet)};
    // The encryption commits its keys and its new key material at once, locks the wallet and
    // rewrites the file, then reports once more: only the rewrite runs between the two reports.
    int reports{0};
    wallet->NotifyLockStatusChanged.connect([&](CWallet*) { faults.fail_journal_truncate = ++reports == 1; });
    m_lines.clear();
    EXPECT_TRUE(wallet->EncryptWithPassphrase("pw"));
    EXPECT_EQ(reports, 2);
    EXPECT_GT(faults.refused.load(), 0);
    EXPECT_EQ(LinesWith("[w1] Error: the wallet file could not be rewritten; old keys may remain in the clear in its free space").size(), 1u);
    EXPECT_TRUE(wallet->ReplacedSecretsMayRemain());
    // The records the encryption replaced were overwritten when they were freed.
    EXPECT_EQ(Found("w1", secrets), std::vector<std::string>{});
    wallet = Reload(std::move(wallet));
    EXPECT_EQ(Found("w1", secrets), std::vector<std::string>{});
    EXPECT_TRUE(wallet->UnlockWithPassphrase("pw"));
}

TEST_F(WalletEncryptionFilesTest, ARefusedRewriteIsReportedAndTheChangeStands)
{
    for (const auto& [name, format] : WritableDatabaseFormats()) {
        SCOPED_TRACE(name);
        RewriteRefusingDatabase* refusing;
        auto wallet{MakeRewriteRefusingWallet(name, format, refusing)};
        RewriteRefusingDatabase& db{*refusing};
        ASSERT_EQ(wallet->GetWalletDatabase().FormatName(), name);
        m_lines.clear();
        EXPECT_TRUE(wallet->EncryptWithPassphrase("old"));
        EXPECT_EQ(db.refused.load(), 1);
        EXPECT_TRUE(wallet->ReplacedSecretsMayRemain());
        EXPECT_EQ(LinesWith("Error: the wallet file could not be rewritten; old keys may remain").size(), 1u);
        EXPECT_TRUE(TookEffect(wallet->ChangePassphrase("old", "new")));
        EXPECT_EQ(db.refused.load(), 2);
        EXPECT_TRUE(wallet->ReplacedSecretsMayRemain());
        EXPECT_EQ(LinesWith("Error: the wallet file could not be rewritten; the master key under the old").size(), 1u);
        // A change that is refused at once rewrites nothing and leaves the report as it was.
        EXPECT_FALSE(TookEffect(wallet->ChangePassphrase("wrong", "other")));
        EXPECT_TRUE(wallet->ReplacedSecretsMayRemain());
        // A rewrite that goes through takes the report back.
        db.refuse_rewrite = false;
        EXPECT_TRUE(TookEffect(wallet->ChangePassphrase("new", "newest")));
        EXPECT_FALSE(wallet->ReplacedSecretsMayRemain());
        db.refuse_rewrite = true;
        EXPECT_TRUE(TookEffect(wallet->ChangePassphrase("newest", "last")));
        EXPECT_TRUE(wallet->ReplacedSecretsMayRemain());

        // Every change stands in the file.
        wallet.reset();
        CWallet reopened{m_chain, name, OpenWalletFormat(m_dir / PathFromUtf8String(name), format)};
        ASSERT_EQ(reopened.LoadWallet(), WalletLoadResult::RESULT_OK);
        EXPECT_FALSE(reopened.ReplacedSecretsMayRemain());
        EXPECT_FALSE(reopened.UnlockWithPassphrase("newest"));
        EXPECT_TRUE(reopened.UnlockWithPassphrase("last"));
    }
}

} // namespace
} // namespace wallet
