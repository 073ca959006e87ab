// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/scriptpubkeyman.h>

#include <crypto/hex_base.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <test/lib/scratch_dir.h>
#include <wallet/test/migration_keys.h>
#include <wallet/test/spkm_util.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace wallet {
namespace {

class MigrationDataTest : public SpkmTest, protected MigrationKeys
{
protected:
    MigrationDataTest() : SpkmTest{0} {}
    void SetUp() override { m_storage.m_version = WALLET_VERSION_LATEST; }

    /** An HD wallet with a pool, an imported key, a watched script and a solvable script. */
    std::unique_ptr<LegacyScriptPubKeyMan> MakeWallet() { return MakeWallet(m_storage); }
    std::unique_ptr<LegacyScriptPubKeyMan> MakeWallet(TestStorage& storage)
    {
        auto spkm{std::make_unique<LegacyScriptPubKeyMan>(storage, 2)};
        EXPECT_TRUE(spkm->SetupKeyGeneration());
        LOCK(spkm->m_lock);
        EXPECT_TRUE(spkm->AddImportedPrivKeys({{m_loose.DerivePublicKey().GetKeyId(), m_loose}}, 1000));
        EXPECT_TRUE(spkm->AddImportedScriptPubKeys({m_watched}, false, 2000));
        EXPECT_TRUE(spkm->AddImportedScripts({m_half_multisig}, 3000));
        return spkm;
    }
};

// Every script the legacy data owns is produced by exactly one new manager, for both settings of
// implicit segwit; watched and only-solvable scripts are listed as descriptors.
TEST_F(MigrationDataTest, EveryOwnedScriptByExactlyOneManager)
{
    for (const bool implicit_segwit : {true, false}) {
        const bool saved{g_implicit_segwit.exchange(implicit_segwit)};
        ScratchDir dir;
        const auto db{MakeSQLiteWallet(dir / "wallet")};
        TestStorage storage{*db, 0};
        storage.m_version = WALLET_VERSION_LATEST;
        auto spkm{MakeWallet(storage)};
        const ScriptSet owned{spkm->ScriptsFromIndex()};
        ASSERT_FALSE(owned.empty());

        auto data{spkm->MigrateToDescriptor()};
        ASSERT_TRUE(data) << util::ErrorString(data).original;
        // Spendable scripts go to exactly one manager; watched ones to no manager but to the
        // watch-only descriptors.
        for (const CScript& script : owned) {
            int owners{0};
            for (const auto& m : data->descriptor_key_managers) owners += m->IsMine(script) != ISMINE_NO;
            const bool spendable{spkm->IsMine(script) == ISMINE_SPENDABLE};
            EXPECT_EQ(owners, spendable ? 1 : 0) << HexStrOf(std::span{script.data(), script.size()}) << " implicit " << implicit_segwit;
            if (!spendable) {
                EXPECT_EQ(script, m_watched);
            }
        }
        // Loose key, the active chain's two branches, the seed key itself.
        EXPECT_EQ(data->descriptor_key_managers.size(), 4u) << implicit_segwit;
        ASSERT_EQ(data->watched_descriptors.size(), 1u);
        EXPECT_EQ(data->watched_descriptors[0].second, 2000);
        // The key behind the watched script is unknown: an address descriptor.
        EXPECT_EQ(data->watched_descriptors[0].first.rfind("addr(" + DestinationToAddress(PKHash{m_stranger}) + ")#", 0), 0u);
        // The half-held multisig, under P2SH and under P2WSH, is solvable but not the wallet's.
        std::set<std::string> solvable_kinds;
        for (const auto& [text, time] : data->solvable_descriptors) {
            solvable_kinds.insert(text.substr(0, text.find('(')));
            // The import timed the redeem script, not the output script looked up here.
            EXPECT_EQ(time, 0);
        }
        EXPECT_EQ(solvable_kinds, (std::set<std::string>{"sh", "wsh"}));
        // The master key is the active chain's.
        EXPECT_TRUE(data->master_ext_key.m_key.IsValid());

        // The legacy records go; the new managers' records stay.
        ASSERT_TRUE(spkm->DeleteRecords());
        const DataStream key_prefix{RecordKeyPrefix(DBKeys::KEY)};
        const std::string key_hex{HexStrOf(std::as_bytes(std::span{key_prefix}))};
        const DataStream desc_prefix{RecordKeyPrefix(DBKeys::WALLETDESCRIPTOR)};
        const std::string desc_hex{HexStrOf(std::as_bytes(std::span{desc_prefix}))};
        bool any_desc{false};
        for (const auto& [key, value] : DumpRecords(*db)) {
            EXPECT_FALSE(key.starts_with(key_hex));
            any_desc |= key.starts_with(desc_hex);
        }
        EXPECT_TRUE(any_desc);
        g_implicit_segwit = saved;
    }
}

TEST_F(MigrationDataTest, LockedWalletYieldsNothingAndWritesNothing)
{
    auto spkm{MakeWallet()};
    const CKeyingMaterial master(32, 0x44);
    {
        WalletBatch batch{*m_db};
        ASSERT_TRUE(spkm->EncryptKeys(master, &batch));
    }
    m_storage.Encrypt(master);
    m_storage.Lock();
    const auto before{DumpRecords(*m_db)};
    const auto data{spkm->MigrateToDescriptor()};
    EXPECT_FALSE(data);
    EXPECT_EQ(DumpRecords(*m_db), before);
    // Unlocked, the encrypted keys migrate.
    m_storage.Unlock(master);
    EXPECT_TRUE(spkm->MigrateToDescriptor());
}

TEST_F(MigrationDataTest, EmptyLegacyData)
{
    LegacyDataSPKM store{m_storage};
    const auto data{store.MigrateToDescriptor()};
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->descriptor_key_managers.empty());
    EXPECT_TRUE(data->watched_descriptors.empty());
    EXPECT_TRUE(data->solvable_descriptors.empty());
    EXPECT_FALSE(data->master_ext_key.m_key.IsValid());
    EXPECT_TRUE(store.DeleteRecords());
}

TEST_F(MigrationDataTest, LooseKeyOrigins)
{
    LegacyDataSPKM store{m_storage};
    const CKey with_meta{CreateRandomPrivateKey(true)};
    const CKey without_meta{CreateRandomPrivateKey(false)};
    ASSERT_TRUE(store.LoadKey(with_meta, with_meta.DerivePublicKey()));
    ASSERT_TRUE(store.LoadKey(without_meta, without_meta.DerivePublicKey()));
    store.LoadKeyMetadata(with_meta.DerivePublicKey().GetKeyId(), KeyMetadataRecord{77});
    auto data{store.MigrateToDescriptor()};
    ASSERT_TRUE(data) << util::ErrorString(data).original;
    ASSERT_EQ(data->descriptor_key_managers.size(), 2u);
    std::set<std::string> texts;
    for (const auto& m : data->descriptor_key_managers) {
        LOCK(m->cs_descriptor_manager);
        texts.insert(m->GetWalletDescriptorCopy().descriptor->ToString());
    }
    const CKeyID id{with_meta.DerivePublicKey().GetKeyId()};
    const std::string fingerprint{HexStrOf(std::span{id.begin(), 4})};
    bool found_origin{false}, found_bare{false};
    for (const std::string& text : texts) {
        found_origin |= text.rfind("combo([" + fingerprint + "]" + HexStrOf(with_meta.DerivePublicKey().bytes()) + ")", 0) == 0;
        found_bare |= text.rfind("combo(" + HexStrOf(without_meta.DerivePublicKey().bytes()) + ")", 0) == 0;
    }
    EXPECT_TRUE(found_origin);
    EXPECT_TRUE(found_bare);
}

} // namespace
} // namespace wallet
