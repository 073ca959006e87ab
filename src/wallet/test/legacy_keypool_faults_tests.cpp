// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The legacy key pool when its records or its database fail: each refusal is a runtime error with
// its operation's name and text.

#include <key.h>
#include <outputtype.h>
#include <wallet/keymetadata.h>
#include <wallet/keypool.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace wallet {
namespace {

std::string ErrorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "ok";
}

class LegacyKeypoolFaultsTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        MakeWallet();
    }

    /** A new legacy wallet of `version` on a fresh mock database: an HD one with two keys on each
     *  chain, or one without keys when `generate` is false. */
    void MakeWallet(WalletFeature version = WALLET_VERSION_LATEST, bool generate = true)
    {
        m_wallet.reset();
        auto owned{std::make_unique<MockableDatabase>()};
        m_db = owned.get();
        m_wallet = std::make_unique<CWallet>(nullptr, "pool", std::move(owned));
        m_wallet->m_keypool_target = 2;
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->RaiseMinVersion(version, nullptr);
        m_wallet->SetupLegacyKeyManager();
        m_legacy = m_wallet->GetLegacyKeyManager();
        ASSERT_NE(m_legacy, nullptr);
        if (generate) {
            ASSERT_TRUE(m_legacy->SetupKeyGeneration());
        }
    }

    /** A top-up as the wallet's callers make it: under the wallet lock, which comes before the key
     *  manager's own. */
    bool TopUp(unsigned int size)
    {
        LOCK(m_wallet->m_wallet_mutex);
        return m_legacy->TopUpKeys(size);
    }

    /** The index of the first external pool entry. */
    int64_t FirstExternalIndex()
    {
        WalletBatch batch{*m_db};
        for (int64_t index{1}; index < 100; ++index) {
            KeyPoolEntry entry;
            if (batch.ReadPoolEntry(index, entry) && !entry.fInternal) return index;
        }
        ADD_FAILURE() << "no external pool entry";
        return 0;
    }

    MockableDatabase* m_db{nullptr};
    std::unique_ptr<CWallet> m_wallet;
    LegacyScriptPubKeyMan* m_legacy{nullptr};
};

TEST_F(LegacyKeypoolFaultsTest, DamagedPoolEntriesAreRefusedWhenReserved)
{
    const CPubKey stranger{CreateRandomPrivateKey().DerivePublicKey()};
    struct Case {
        std::string name;
        std::function<void(int64_t index, const KeyPoolEntry& entry)> damage;
        std::string error;
    };
    const std::vector<Case> cases{
        {"gone", [&](int64_t index, const KeyPoolEntry&) { ASSERT_TRUE(WalletBatch{*m_db}.ErasePoolEntry(index)); },
         "ReserveKeyFromKeyPool: read failed"},
        {"stranger",
         [&](int64_t index, const KeyPoolEntry&) {
             ASSERT_TRUE(WalletBatch{*m_db}.WritePoolEntry(index, KeyPoolEntry{stranger, /*internal=*/false}));
         },
         "ReserveKeyFromKeyPool: unknown key in key pool"},
        {"internal",
         [&](int64_t index, const KeyPoolEntry& entry) {
             ASSERT_TRUE(WalletBatch{*m_db}.WritePoolEntry(index, KeyPoolEntry{entry.vchPubKey, /*internal=*/true}));
         },
         "ReserveKeyFromKeyPool: keypool entry misclassified"},
    };
    for (const Case& c : cases) {
        MakeWallet();
        const int64_t index{FirstExternalIndex()};
        KeyPoolEntry entry;
        ASSERT_TRUE(WalletBatch{*m_db}.ReadPoolEntry(index, entry));
        // Writes to a wallet's file are made under its lock, the damage as the reservation.
        LOCK(m_wallet->m_wallet_mutex);
        c.damage(index, entry);
        int64_t reserved{0};
        KeyPoolEntry got;
        EXPECT_EQ(ErrorOf([&] { m_legacy->ReserveKeyFromKeyPool(reserved, got, /*internal=*/false); }), c.error)
            << c.name;
    }
}

TEST_F(LegacyKeypoolFaultsTest, AReservationTheKeyManagerRefusedHasNothingToReturn)
{
    // The key manager fails after choosing the pool entry: the reservation holds nothing, and its end
    // (during the unwinding of a send's error, usually) returns nothing and throws nothing.
    const int64_t index{FirstExternalIndex()};
    // Writes to a wallet's file are made under its lock, the damage as the reservations.
    LOCK(m_wallet->m_wallet_mutex);
    ASSERT_TRUE(WalletBatch{*m_db}.ErasePoolEntry(index));
    {
        DestinationReservation reservation{*m_wallet, OutputType::LEGACY};
        EXPECT_EQ(ErrorOf([&] { (void)reservation.ReserveFromPool(/*internal=*/false); }), "ReserveKeyFromKeyPool: read failed");
    }
    DestinationReservation next{*m_wallet, OutputType::LEGACY};
    EXPECT_TRUE(next.ReserveFromPool(/*internal=*/false));
}

TEST_F(LegacyKeypoolFaultsTest, AKeyWhosePoolEntryIsNotErasedIsNotHandedOut)
{
    // Left in the file's pool, the key would be handed out a second time after a restart: the new
    // address is refused, the key stays in the pool, and the next address is that key's.
    LOCK(m_wallet->m_wallet_mutex);
    const int64_t index{FirstExternalIndex()};
    m_db->m_fail_erase = MockableDatabase::RecordsOfType(DBKeys::POOL);
    const auto refused{m_legacy->GetNewDestination(OutputType::LEGACY)};
    ASSERT_FALSE(refused);
    EXPECT_EQ(util::ErrorString(refused).original, "Error: the new address could not be written to the wallet");
    KeyPoolEntry entry;
    ASSERT_TRUE(WalletBatch{*m_db}.ReadPoolEntry(index, entry));
    m_db->m_fail_erase = [](const MockableDatabase::Bytes&) { return false; };
    const auto first{m_legacy->GetNewDestination(OutputType::LEGACY)};
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, OutputDestination{PKHash{entry.vchPubKey}});
    EXPECT_FALSE(WalletBatch{*m_db}.ReadPoolEntry(index, entry));

    // A reserved key kept for a transaction that pays it stays kept when its erase fails: it is not
    // handed out again.
    int64_t reserved{-1};
    KeyPoolEntry kept;
    ASSERT_TRUE(m_legacy->TakeReservedDestination(OutputType::LEGACY, false, reserved, kept));
    m_db->m_fail_erase = MockableDatabase::RecordsOfType(DBKeys::POOL);
    m_legacy->MarkDestinationKept(reserved, OutputType::LEGACY);
    m_db->m_fail_erase = [](const MockableDatabase::Bytes&) { return false; };
    const auto next{m_legacy->GetNewDestination(OutputType::LEGACY)};
    ASSERT_TRUE(next);
    EXPECT_NE(*next, OutputDestination{PKHash{kept.vchPubKey}});
}

TEST_F(LegacyKeypoolFaultsTest, AnAddressWhoseKeepingIsRefusedIsNotHandedOut)
{
    // Keeping a key writes its pool entry's erase and, for a segwit form, its witness script: the
    // file must take both, or the address is not handed out and the key stays in the pool, in
    // memory as in the file. Without the pool entry's erase a restart would hand the key out
    // again; without the script the wallet would not know the address as its own after one.
    struct Case {
        std::string name;
        bool change;
        OutputType type;
        std::function<bool(const MockableDatabase::Bytes&)> MockableDatabase::*refuse;
        std::string refused_type;
    };
    const std::vector<Case> cases{
        {"change, pool erase", true, OutputType::LEGACY, &MockableDatabase::m_fail_erase, DBKeys::POOL},
        {"change, witness script", true, OutputType::BECH32, &MockableDatabase::m_fail_write, DBKeys::CSCRIPT},
        {"change, wrapped witness script", true, OutputType::P2SH_SEGWIT, &MockableDatabase::m_fail_write, DBKeys::CSCRIPT},
        {"receive, witness script", false, OutputType::BECH32, &MockableDatabase::m_fail_write, DBKeys::CSCRIPT},
    };
    for (const Case& c : cases) {
        MakeWallet();
        LOCK(m_wallet->m_wallet_mutex);
        const auto pool{[&] { return c.change ? m_legacy->InternalPoolIndexes() : m_legacy->ExternalPoolIndexes(); }};
        const std::set<int64_t> before{pool()};
        ASSERT_FALSE(before.empty()) << c.name;
        const int64_t index{*before.begin()};
        KeyPoolEntry entry;
        ASSERT_TRUE(WalletBatch{*m_db}.ReadPoolEntry(index, entry)) << c.name;
        const CScript witness{DestinationToScript(WitnessV0KeyHash{entry.vchPubKey.GetKeyId()})};
        const auto script_in_file{[&] {
            return WalletBatch{*m_db}.GetDatabaseBatch().Exists(std::make_pair(DBKeys::CSCRIPT, ComputeScriptId(witness)));
        }};
        const auto hand_out{[&] {
            return c.change ? m_wallet->NewChangeDestination(c.type) : m_wallet->NewReceivingDestination(c.type, "");
        }};

        (*m_db).*c.refuse = MockableDatabase::RecordsOfType(c.refused_type);
        const auto refused{hand_out()};
        (*m_db).*c.refuse = [](const MockableDatabase::Bytes&) { return false; };
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(util::ErrorString(refused).original, "Error: the new address could not be written to the wallet") << c.name;
        EXPECT_EQ(pool(), before) << c.name;
        KeyPoolEntry still;
        EXPECT_TRUE(WalletBatch{*m_db}.ReadPoolEntry(index, still)) << c.name;
        EXPECT_FALSE(script_in_file()) << c.name;

        // Once the disk takes the writes, the same key is the next one handed out, and it has left
        // the file's pool with its script written.
        const auto handed{hand_out()};
        ASSERT_TRUE(handed) << c.name;
        EXPECT_EQ(*handed, DestinationForKey(entry.vchPubKey, c.type)) << c.name;
        EXPECT_FALSE(WalletBatch{*m_db}.ReadPoolEntry(index, still)) << c.name;
        EXPECT_EQ(script_in_file(), c.type != OutputType::LEGACY) << c.name;
        EXPECT_FALSE(pool().contains(index)) << c.name;
    }
}

TEST_F(LegacyKeypoolFaultsTest, AKeyMadeOutsideAnEmptyPoolIsNotHandedOutWithoutItsScript)
{
    // The pool cannot be refilled (its records are refused), so once its keys are handed out the next
    // address is a key made on the spot, whose witness script only the hand-out writes.
    LOCK(m_wallet->m_wallet_mutex);
    m_db->m_fail_write = MockableDatabase::RecordsOfType(DBKeys::POOL);
    while (!m_legacy->ExternalPoolIndexes().empty()) ASSERT_TRUE(m_wallet->NewReceivingDestination(OutputType::BECH32, ""));
    const auto refuse_scripts{MockableDatabase::RecordsOfType(DBKeys::CSCRIPT)};
    const auto refuse_pool{MockableDatabase::RecordsOfType(DBKeys::POOL)};
    m_db->m_fail_write = [&](const MockableDatabase::Bytes& key) { return refuse_scripts(key) || refuse_pool(key); };
    const auto refused{m_wallet->NewReceivingDestination(OutputType::BECH32, "")};
    ASSERT_FALSE(refused);
    EXPECT_EQ(util::ErrorString(refused).original, "Error: the new address could not be written to the wallet");

    m_db->m_fail_write = refuse_pool;
    const auto handed{m_wallet->NewReceivingDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(handed);
    const auto* witness{std::get_if<WitnessV0KeyHash>(&*handed)};
    ASSERT_NE(witness, nullptr);
    const CScript script{DestinationToScript(*witness)};
    EXPECT_TRUE(WalletBatch{*m_db}.GetDatabaseBatch().Exists(std::make_pair(DBKeys::CSCRIPT, ComputeScriptId(script))));
}

TEST_F(LegacyKeypoolFaultsTest, FailedWritesAndCommitsOfTheTopUpThrow)
{
    // A pool record that cannot be written.
    m_db->m_fail_write = [](const MockableDatabase::Bytes& key) {
        return std::string(reinterpret_cast<const char*>(key.data()), key.size()).find("pool") != std::string::npos;
    };
    {
        LOCK(m_wallet->m_wallet_mutex);
        WalletBatch batch{*m_db};
        EXPECT_EQ(ErrorOf([&] {
                      m_legacy->AddKeypoolPubkeyWithDB(CreateRandomPrivateKey().DerivePublicKey(), false, batch);
                  }),
                  "AddKeypoolPubkeyWithDB: writing imported pubkey failed");
    }
    m_db->m_fail_write = [](const MockableDatabase::Bytes&) { return false; };

    // A top-up whose transaction cannot commit.
    m_db->m_fail_txn_commit = true;
    EXPECT_EQ(ErrorOf([&] { TopUp(10); }),
              "Error during keypool top up. Cannot commit changes for wallet " + m_wallet->GetLogDisplayName());
    m_db->m_fail_txn_commit = false;

    // An active chain whose seed the manager does not hold.
    HDChainState chain;
    chain.seed_id = CreateRandomPrivateKey().DerivePublicKey().GetKeyId();
    WITH_LOCK(m_wallet->m_wallet_mutex, m_legacy->AddHDChain(chain));
    EXPECT_EQ(ErrorOf([&] { TopUp(20); }), "DeriveNewChildKey: seed not found");
}

TEST_F(LegacyKeypoolFaultsTest, FailedTopUpLeavesMemoryAsTheFile)
{
    struct Snapshot {
        std::set<int64_t> external, internal;
        uint32_t external_counter, internal_counter;
        size_t keys;
        bool operator==(const Snapshot&) const = default;
    };
    const auto snapshot{[&] {
        const HDChainState chain{m_legacy->GetActiveHDChain()};
        return Snapshot{m_legacy->ExternalPoolIndexes(), m_legacy->InternalPoolIndexes(), chain.nExternalChainCounter,
                        chain.nInternalChainCounter, m_legacy->PlainKeys().size()};
    }};
    const auto is_pool_key{[](const MockableDatabase::Bytes& key) {
        return std::string(reinterpret_cast<const char*>(key.data()), key.size()).find("pool") != std::string::npos;
    }};
    struct Case {
        std::string name;
        std::function<void()> arm;
        std::string error;
    };
    const std::vector<Case> cases{
        {"commit", [&] { m_db->m_fail_txn_commit = true; },
         "Error during keypool top up. Cannot commit changes for wallet " + m_wallet->GetLogDisplayName()},
        {"third pool write", [&] {
             m_db->m_fail_write = [&, n = 0](const MockableDatabase::Bytes& key) mutable { return is_pool_key(key) && ++n == 3; };
         },
         "AddKeypoolPubkeyWithDB: writing imported pubkey failed"},
    };
    for (const Case& c : cases) {
        MakeWallet();
        const Snapshot before{snapshot()};
        c.arm();
        EXPECT_EQ(ErrorOf([&] { TopUp(10); }), c.error) << c.name;
        m_db->m_fail_txn_commit = false;
        m_db->m_fail_write = [](const MockableDatabase::Bytes&) { return false; };
        EXPECT_TRUE(snapshot() == before) << c.name << ": the failed top-up left keys in memory";

        // The next top-up hands out only keys whose pool records the file holds.
        ASSERT_TRUE(TopUp(10)) << c.name;
        WalletBatch batch{*m_db};
        for (const auto& indexes : {m_legacy->ExternalPoolIndexes(), m_legacy->InternalPoolIndexes()}) {
            EXPECT_EQ(indexes.size(), 10u) << c.name;
            for (const int64_t index : indexes) {
                KeyPoolEntry entry;
                EXPECT_TRUE(batch.ReadPoolEntry(index, entry)) << c.name << ": index " << index;
            }
        }
    }
}

TEST_F(LegacyKeypoolFaultsTest, AChainThatCannotBeWrittenIsNotActivated)
{
    const HDChainState before{m_legacy->GetActiveHDChain()};
    HDChainState chain;
    chain.seed_id = CreateRandomPrivateKey().DerivePublicKey().GetKeyId();
    m_db->m_fail_write = [](const MockableDatabase::Bytes& key) {
        return std::string(reinterpret_cast<const char*>(key.data()), key.size()).find("hdchain") != std::string::npos;
    };
    LOCK(m_wallet->m_wallet_mutex);
    EXPECT_EQ(ErrorOf([&] { m_legacy->AddHDChain(chain); }), "AddHDChain: writing chain failed");
    // Nothing changed: the old chain is still the active one and none went to the inactive ones.
    EXPECT_EQ(m_legacy->GetActiveHDChain().seed_id, before.seed_id);
    EXPECT_EQ(m_legacy->GetActiveHDChain().nExternalChainCounter, before.nExternalChainCounter);
    EXPECT_FALSE(m_legacy->InactiveHDChain(before.seed_id));
}

using LegacyUpgradeFaultsTest = LegacyKeypoolFaultsTest;

TEST_F(LegacyUpgradeFaultsTest, AnHDUpgradeWhoseKeysCannotBeMadeSaysSo)
{
    // A wallet from before HD keys: its keys are random ones.
    MakeWallet(WALLET_VERSION_COMPRESSED_KEYS, /*generate=*/false);
    ASSERT_FALSE(m_legacy->IsHierarchical());
    // The seed is stored; the top-up of the new pool cannot open its transaction.
    m_db->m_fail_txn_begin = true;
    LOCK(m_wallet->m_wallet_mutex);
    bilingual_str error;
    EXPECT_FALSE(m_legacy->Upgrade(WALLET_VERSION_COMPRESSED_KEYS, WALLET_VERSION_LATEST, error));
    EXPECT_EQ(error.original, "Unable to generate keys");
    // The new seed stays active, as the refill failed after it.
    EXPECT_TRUE(m_legacy->IsHierarchical());
}

TEST_F(LegacyUpgradeFaultsTest, AChainSplitUpgradeWhoseChainCannotBeWrittenThrows)
{
    // An HD wallet from before the chain split: its chain is of the first version.
    MakeWallet(WALLET_VERSION_HD, /*generate=*/false);
    {
        LOCK(m_wallet->m_wallet_mutex);
        ASSERT_TRUE(m_legacy->SetupKeyGeneration());
        ASSERT_EQ(m_legacy->GetActiveHDChain().nVersion, HDChainState::VERSION_HD_BASE);
    }
    m_db->m_fail_write = [](const MockableDatabase::Bytes& key) {
        return std::string(reinterpret_cast<const char*>(key.data()), key.size()).find("hdchain") != std::string::npos;
    };
    LOCK(m_wallet->m_wallet_mutex);
    bilingual_str error;
    EXPECT_EQ(ErrorOf([&] { (void)m_legacy->Upgrade(WALLET_VERSION_HD, WALLET_VERSION_LATEST, error); }),
              "Upgrade: writing chain failed");
    EXPECT_TRUE(error.empty());
}

// A file can hold a seed's chain under flags that forbid private keys or make the wallet blank
// (a damaged or crafted file loads so): its top-up makes no key and reports that, instead of
// reaching the key maker, whose checks end the process.
TEST_F(LegacyKeypoolFaultsTest, ASeedUnderFlagsWithoutPrivateKeysMakesNoKeys)
{
    for (const uint64_t flag : {WALLET_FLAG_DISABLE_PRIVATE_KEYS, WALLET_FLAG_BLANK_WALLET}) {
        MakeWallet();
        const unsigned int pool_before{m_legacy->CountExternalPoolKeys()};
        {
            LOCK(m_wallet->m_wallet_mutex);
            m_wallet->SetWalletFlag(flag);
        }
        EXPECT_FALSE(TopUp(10)) << flag;
        EXPECT_EQ(m_legacy->CountExternalPoolKeys(), pool_before) << flag;
    }
}

} // namespace
} // namespace wallet
