// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Applying a legacy wallet's migration data to it and to its side wallets, in the migration's one
// database transaction: the best-block locator each wallet starts with, and the refusals that stop
// a migration. Side wallets sit on in-memory databases whose writes a test can make fail.

#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <streams.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/migration_keys.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wallet {
namespace {

using Descriptors = std::vector<std::pair<std::string, int64_t>>;

MockableDatabase::Bytes KeyBytes(const std::string& type)
{
    const DataStream key{RecordKeyPrefix(type)};
    const auto bytes{std::as_bytes(std::span{key})};
    return {bytes.begin(), bytes.end()};
}

class MigrationApplyTest : public WalletFixture, protected MigrationKeys
{
protected:
    /** A legacy wallet; with `keys` an HD chain and the loose key, which makes the half-held
     *  multisig solvable; `watched` scripts imported without solving data. */
    std::unique_ptr<CWallet> Legacy(bool keys, const std::set<CScript>& watched, bool solvable = false)
    {
        auto wallet{OpenWallet("legacy")};
        EXPECT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
        LOCK(wallet->m_wallet_mutex);
        wallet->RaiseMinVersion(WALLET_VERSION_LATEST, nullptr);
        wallet->InitWalletFlags(0);
        LegacyScriptPubKeyMan* legacy{wallet->GetOrCreateLegacyKeyManager()};
        EXPECT_NE(legacy, nullptr);
        if (!legacy) return wallet;
        LOCK(legacy->m_lock);
        if (keys) {
            EXPECT_TRUE(legacy->SetupKeyGeneration());
            EXPECT_TRUE(legacy->AddImportedPrivKeys({{m_loose.DerivePublicKey().GetKeyId(), m_loose}}, 1000));
        }
        if (!watched.empty()) {
            EXPECT_TRUE(legacy->AddImportedScriptPubKeys(watched, false, 2000));
        }
        if (solvable) {
            EXPECT_TRUE(legacy->AddImportedScripts({m_half_multisig}, 3000));
        }
        return wallet;
    }

    /** A side wallet holding `descriptors`, as the migration makes it, on an in-memory database. */
    std::shared_ptr<CWallet> Side(const std::string& name, const Descriptors& descriptors, MockableDatabase*& db)
    {
        auto owned{std::make_unique<MockableDatabase>()};
        db = owned.get();
        auto side{std::make_shared<CWallet>(nullptr, name, std::move(owned))};
        EXPECT_EQ(side->LoadWallet(), WalletLoadResult::RESULT_OK);
        side->InitWalletFlags(WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_DESCRIPTORS);
        LOCK(side->m_wallet_mutex);
        for (const auto& [text, creation_time] : descriptors) {
            FlatSigningProvider keys;
            std::string error;
            std::vector<std::unique_ptr<Descriptor>> parsed{ParseDescriptor(text, keys, error, /*require_checksum=*/true)};
            EXPECT_EQ(parsed.size(), 1u) << text << ": " << error;
            if (parsed.size() != 1) continue;
            WalletDescriptor desc{std::move(parsed.front()), creation_time, 0, 0, 0};
            EXPECT_NE(side->AddOrUpdateWalletDescriptor(desc, keys, "", /*internal=*/false), nullptr) << text;
        }
        return side;
    }

    /** Obtains the wallet's migration data, lets `adjust` change it (add side wallets, for
     *  instance), and applies it in the migration's transaction: the error text, "" on success. */
    std::string Apply(CWallet& wallet, const std::function<void(MigrationData&)>& adjust = {})
    {
        LOCK(wallet.m_wallet_mutex);
        bilingual_str error;
        std::optional<MigrationData> data{wallet.GetDescriptorsForLegacy(error)};
        if (!data) return error.original;
        if (adjust) adjust(*data);
        std::string result;
        const bool committed{RunWithinTxn(wallet.GetWalletDatabase(), "apply migration process", [&](WalletBatch& batch) {
            AssertLockHeld(wallet.m_wallet_mutex);
            const util::Result<void> applied{wallet.ApplyMigrationData(batch, *data)};
            if (!applied) result = util::ErrorString(applied).original;
            return bool{applied};
        })};
        EXPECT_EQ(committed, result.empty()) << result;
        return result;
    }

    /** Gives the data its side wallets: one per list of descriptors that is not empty. */
    void AddSides(MigrationData& data)
    {
        if (!data.watched_descriptors.empty()) {
            data.watched_side_wallet = Side("legacy_watchonly", data.watched_descriptors, m_watch_db);
        }
        if (!data.solvable_descriptors.empty()) {
            data.solvable_side_wallet = Side("legacy_solvables", data.solvable_descriptors, m_solvable_db);
        }
    }

    static CTransactionRef Paying(const CScript& script)
    {
        return MakeSpend(COutPoint{Txid::FromUint256(uint256::ONE), 0}, script, 5000);
    }

    MockableDatabase* m_watch_db{nullptr};
    MockableDatabase* m_solvable_db{nullptr};
};

// A wallet that never saw a chain (made offline, never loaded by a node) holds no best-block
// record: it migrates, and its side wallet starts with an empty locator, so it scans from the start.
TEST_F(MigrationApplyTest, AWalletWithoutABestBlockRecordMigrates)
{
    auto wallet{Legacy(/*keys=*/true, {m_watched})};
    const CTransactionRef tx{Paying(m_watched)};
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxInactive{}), nullptr);
    std::shared_ptr<CWallet> side;
    ASSERT_EQ(Apply(*wallet, [&](MigrationData& data) {
                  AddSides(data);
                  side = data.watched_side_wallet;
              }),
              "");
    ASSERT_TRUE(side);
    CBlockLocator locator{{uint256::ONE}};
    WalletBatch side_batch{side->GetWalletDatabase()};
    ASSERT_TRUE(side_batch.ReadBestBlockLocator(locator));
    EXPECT_TRUE(locator.vHave.empty());
    WalletBatch batch{wallet->GetWalletDatabase()};
    EXPECT_FALSE(batch.GetDatabaseBatch().Exists(DBKeys::BESTBLOCK));
    EXPECT_FALSE(batch.GetDatabaseBatch().Exists(DBKeys::BESTBLOCK_NOMERKLE));
    // The watched payment moved to the side wallet.
    LOCK2(wallet->m_wallet_mutex, side->m_wallet_mutex);
    EXPECT_NE(side->GetWalletTx(tx->GetHash().ToUint256()), nullptr);
    EXPECT_EQ(wallet->GetWalletTx(tx->GetHash().ToUint256()), nullptr);
}

// A record that is there but cannot be read (an empty "bestblock" and no "bestblock_nomerkle").
TEST_F(MigrationApplyTest, AnUnreadableBestBlockRecordStopsIt)
{
    auto wallet{Legacy(/*keys=*/true, {})};
    {
        LOCK(wallet->m_wallet_mutex);
        WalletBatch batch{wallet->GetWalletDatabase()};
        ASSERT_TRUE(batch.GetDatabaseBatch().Write(DBKeys::BESTBLOCK, CBlockLocator{}));
    }
    EXPECT_EQ(Apply(*wallet), "Error: Unable to read wallet's best block locator record");
}

TEST_F(MigrationApplyTest, ASideWalletsLocatorThatCannotBeWrittenStopsIt)
{
    const std::vector<std::pair<bool, std::string>> cases{
        {true, "Error: Unable to write watchonly wallet best block locator record"},
        {false, "Error: Unable to write solvable wallet best block locator record"},
    };
    for (const auto& [watch_fails, expected] : cases) {
        SCOPED_TRACE(expected);
        auto wallet{Legacy(/*keys=*/true, {m_watched}, /*solvable=*/true)};
        EXPECT_EQ(Apply(*wallet,
                        [&](MigrationData& data) {
                            AddSides(data);
                            ASSERT_TRUE(data.watched_side_wallet && data.solvable_side_wallet);
                            MockableDatabase& failing{*(watch_fails ? m_watch_db : m_solvable_db)};
                            failing.m_fail_write = [](const MockableDatabase::Bytes& key) {
                                return key == KeyBytes(DBKeys::BESTBLOCK_NOMERKLE);
                            };
                        }),
                  expected);
        wallet.reset();
        fs::remove_all(m_dir / "legacy");
    }
}

// A new key manager whose id is registered already.
TEST_F(MigrationApplyTest, DuplicateDescriptorsStopIt)
{
    auto wallet{Legacy(/*keys=*/true, {})};
    EXPECT_EQ(Apply(*wallet,
                    [&](MigrationData& data) {
                        ASSERT_FALSE(data.descriptor_key_managers.empty());
                        DescriptorScriptPubKeyMan& first{*data.descriptor_key_managers.front()};
                        const WalletDescriptor desc{WITH_LOCK(first.cs_descriptor_manager, return first.GetWalletDescriptorCopy())};
                        data.descriptor_key_managers.push_back(
                            std::make_unique<DescriptorScriptPubKeyMan>(*wallet, desc, KEYPOOL_TARGET));
                    }),
              "Error: Duplicate descriptors created during migration. Your wallet may be corrupted.");
}

// The watch-only side wallet holds the transaction already, so it cannot take the copy.
TEST_F(MigrationApplyTest, ATransactionTheSideWalletCannotTakeStopsIt)
{
    auto wallet{Legacy(/*keys=*/true, {m_watched})};
    const CTransactionRef tx{Paying(m_watched)};
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxInactive{}), nullptr);
    EXPECT_EQ(Apply(*wallet,
                    [&](MigrationData& data) {
                        AddSides(data);
                        ASSERT_TRUE(data.watched_side_wallet);
                        ASSERT_NE(data.watched_side_wallet->AddToWallet(tx, WalletTxInactive{}), nullptr);
                    }),
              "Error: Could not add watchonly tx " + tx->GetHash().ToUint256().GetHex() + " to watchonly wallet");
}

// A watch-only legacy wallet has no spendable material: everything must leave it. A payee's "send"
// entry is copied to the side wallet but also stays, so the wallet is not empty.
TEST_F(MigrationApplyTest, AWatchOnlyWalletWithAnEntryThatStaysStopsIt)
{
    auto wallet{Legacy(/*keys=*/false, {m_watched})};
    ASSERT_TRUE(wallet->SetAddressBookEntry(PKHash{CreateRandomPrivateKey(true).DerivePublicKey()}, "payee",
                                            AddressPurpose::SEND));
    EXPECT_EQ(Apply(*wallet, [&](MigrationData& data) { AddSides(data); }),
              "Error: Not all address book records were migrated");
}

// Without spendable material in the data, a transaction that stays (here one that key managers the
// wallet held beside its legacy data own) leaves the wallet not empty.
TEST_F(MigrationApplyTest, ATransactionThatStaysInAWalletWithoutSpendableMaterialStopsIt)
{
    auto wallet{Legacy(/*keys=*/true, {})};
    EXPECT_EQ(Apply(*wallet,
                    [&](MigrationData& data) {
                        ASSERT_FALSE(data.descriptor_key_managers.empty());
                        const ScriptSet scripts{data.descriptor_key_managers.front()->ScriptsFromIndex()};
                        ASSERT_FALSE(scripts.empty());
                        ASSERT_NE(wallet->AddToWallet(Paying(*scripts.begin()), WalletTxInactive{}), nullptr);
                        for (auto& spkm : data.descriptor_key_managers) {
                            const uint256 id{spkm->KeyManagerId()};
                            wallet->AddKeyManager(id, std::move(spkm));
                        }
                        data.descriptor_key_managers.clear();
                        data.master_ext_key = ExtendedPrivateKey{};
                    }),
              "Error: Not all transaction records were migrated");
}

} // namespace
} // namespace wallet
