// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// An encryption or a passphrase change whose k-th write fails, for every k, on both file formats and
// both kinds of wallet: the answer says whether it took effect, and the reopened file agrees with it,
// holding every key the wallet had, a seed whose keys can be derived and exactly one passphrase.

#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <tuple>

namespace wallet {
namespace {

enum class Kind { DESCRIPTORS, LEGACY };

using Param = std::tuple<DatabaseFileFormat, Kind, bool>;

class EncryptionFaultsTest : public WalletFixture, public testing::WithParamInterface<Param>
{
protected:
    DatabaseFileFormat Format() const { return std::get<0>(GetParam()); }
    Kind WalletKind() const { return std::get<1>(GetParam()); }
    bool KeepFailing() const { return std::get<2>(GetParam()); }

    /** A new wallet of the kind on a new file of the format, its writes counted by `db`. */
    std::unique_ptr<CWallet> Make(const std::string& name, FailingWritesDatabase*& db)
    {
        auto owned{std::make_unique<FailingWritesDatabase>(OpenWalletFormat(m_dir / PathFromUtf8String(name), Format()))};
        db = owned.get();
        db->keep_failing = KeepFailing();
        auto wallet{std::make_unique<CWallet>(m_chain, name, std::move(owned))};
        wallet->m_keypool_target = 2;
        if (WalletKind() == Kind::DESCRIPTORS) {
            SetupTestDescriptors(*wallet);
        } else {
            SetupTestLegacyKeys(*wallet);
        }
        return wallet;
    }

    /** The wallet closed and its file opened afresh, with nothing in between that fails. */
    std::unique_ptr<CWallet> Reopen(std::unique_ptr<CWallet> wallet)
    {
        const std::string name{wallet->GetName()};
        wallet.reset();
        auto reopened{std::make_unique<CWallet>(m_chain, name, OpenWalletFormat(m_dir / PathFromUtf8String(name), Format()))};
        reopened->m_keypool_target = 2;
        EXPECT_EQ(reopened->LoadWallet(), WalletLoadResult::RESULT_OK) << name;
        return reopened;
    }

    std::string Name(const std::string& what, int fail_at) const
    {
        return what + "_" + DatabaseFileFormatName(Format()) + (WalletKind() == Kind::LEGACY ? "_legacy_" : "_desc_") +
               (KeepFailing() ? "full_" : "once_") + std::to_string(fail_at);
    }
};

/** The wallet opens with `passphrase` (none: it is not encrypted) and no other, and derives new keys
 *  from its seed. */
void ExpectOnePassphrase(CWallet& wallet, const std::optional<SecureString>& passphrase, const std::string& where)
{
    if (!passphrase) {
        EXPECT_FALSE(wallet.HasMasterKeys()) << where;
    } else {
        EXPECT_EQ(wallet.GetMasterKeys().size(), 1u) << where;
        EXPECT_TRUE(wallet.LockWallet()) << where;
        for (const SecureString& other : {SecureString{"pw"}, SecureString{"new"}}) {
            if (other != *passphrase) {
                EXPECT_FALSE(wallet.UnlockWithPassphrase(other)) << where;
            }
        }
        EXPECT_TRUE(wallet.UnlockWithPassphrase(*passphrase)) << where;
    }
    ExpectDerivesNewKeys(wallet, where);
}

TEST_P(EncryptionFaultsTest, EncryptionWhoseWriteFailsTakesEffectWhollyOrNotAtAll)
{
    int total{0};
    for (int fail_at = 0; fail_at == 0 || fail_at <= total; ++fail_at) {
        const std::string where{Name("enc", fail_at)};
        FailingWritesDatabase* db;
        auto wallet{Make(where, db)};
        const WalletKeys before{KeysOf(*wallet)};
        db->changes = 0;
        db->fail_at = fail_at;
        const bool encrypted{wallet->EncryptWithPassphrase("pw")};
        db->fail_at = 0;
        if (fail_at == 0) {
            ASSERT_TRUE(encrypted);
            total = db->changes;
            ASSERT_GT(total, 1);
        }
        // The wallet as it stays loaded after the answer, and as its file opens again.
        for (int pass = 0; pass < 2; ++pass) {
            const std::string at{where + (pass == 0 ? " (loaded)" : " (reopened)")};
            EXPECT_EQ(wallet->HasMasterKeys(), encrypted) << at;
            // The check below derives keys: the reopened wallet holds those too.
            const WalletKeys now{KeysOf(*wallet)};
            for (const std::string& id : before.ids) EXPECT_TRUE(now.ids.contains(id)) << at << " " << id;
            if (encrypted) {
                EXPECT_NE(now.source, before.source) << at << ": no new seed";
            } else {
                EXPECT_EQ(now.source, before.source) << at;
                if (pass == 0) {
                    EXPECT_EQ(now.ids, before.ids) << at;
                }
            }
            ExpectOnePassphrase(*wallet, encrypted ? std::optional<SecureString>{"pw"} : std::nullopt, at);
            if (pass == 0) wallet = Reopen(std::move(wallet));
        }
    }
}

TEST_P(EncryptionFaultsTest, PassphraseChangeWhoseWriteFailsKeepsExactlyOnePassphrase)
{
    int total{0};
    bool took_effect_before{false};
    for (int fail_at = 0; fail_at == 0 || fail_at <= total; ++fail_at) {
        const std::string where{Name("change", fail_at)};
        FailingWritesDatabase* db;
        auto wallet{Make(where, db)};
        ASSERT_TRUE(wallet->EncryptWithPassphrase("pw")) << where;
        const WalletKeys before{KeysOf(*wallet)};
        db->changes = 0;
        db->fail_at = fail_at;
        const PassphraseOutcome outcome{wallet->ChangePassphrase("pw", "new")};
        db->fail_at = 0;
        if (fail_at == 0) {
            ASSERT_EQ(outcome, PassphraseOutcome::DONE);
            total = db->changes;
        } else {
            // First the changes that store the record (with Berkeley DB, in one transaction with
            // the record of the rewrite it owes), then the rewrite: a failure in the first
            // stores nothing, one in the second leaves the new passphrase in force.
            EXPECT_TRUE(outcome == PassphraseOutcome::NOT_STORED || outcome == PassphraseOutcome::DONE_NOT_REWRITTEN) << where;
            if (fail_at == 1) {
                EXPECT_EQ(outcome, PassphraseOutcome::NOT_STORED) << where;
            }
            if (took_effect_before) {
                EXPECT_EQ(outcome, PassphraseOutcome::DONE_NOT_REWRITTEN) << where;
            }
            took_effect_before = TookEffect(outcome);
        }
        for (int pass = 0; pass < 2; ++pass) {
            const std::string at{where + (pass == 0 ? " (loaded)" : " (reopened)")};
            const WalletKeys now{KeysOf(*wallet)};
            for (const std::string& id : before.ids) EXPECT_TRUE(now.ids.contains(id)) << at << " " << id;
            EXPECT_EQ(now.source, before.source) << at;
            ExpectOnePassphrase(*wallet, SecureString{TookEffect(outcome) ? "new" : "pw"}, at);
            if (pass == 0) wallet = Reopen(std::move(wallet));
        }
    }
}

std::vector<Param> Params()
{
    std::vector<Param> params;
    for (const auto& [name, format] : WritableDatabaseFormats()) {
        for (const Kind kind : {Kind::DESCRIPTORS, Kind::LEGACY}) {
            for (const bool keep_failing : {true, false}) params.emplace_back(format, kind, keep_failing);
        }
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(, EncryptionFaultsTest, testing::ValuesIn(Params()), [](const auto& info) {
    return DatabaseFileFormatName(std::get<0>(info.param)) +
           (std::get<1>(info.param) == Kind::LEGACY ? "_legacy" : "_descriptors") +
           (std::get<2>(info.param) ? "_full_disk" : "_one_write");
});

} // namespace
} // namespace wallet
