// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/scriptpubkeyman.h>

#include <crypto/hex_base.h>
#include <common/signmessage.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_options.h>
#include <test/lib/scratch_dir.h>
#include <wallet/test/spkm_util.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace wallet {
namespace {

// Exercises LegacyScriptPubKeyMan from key derivation through pool handling, upgrade, import and
// encryption to signing. Tests that use Make start from one fixed seed, so derived keys can be
// compared with constants or derived a second time by ChildOfSeed. The manager reads its version,
// flags and lock state from the fixture's m_storage, which tests change midway to steer it, so the
// order of steps within a test matters. H is the BIP 32 hardened bit: 5 | H stands for 5'.
constexpr uint32_t H{0x80000000};

/** The seed key whose 32 secret bytes are the seed of test/models/hd_wallet.py. */
CKey SeedKey()
{
    // The bytes run 1, 2, ... 32. The public keys written out in these tests follow from them, so
    // another seed would invalidate those constants.
    std::vector<unsigned char> secret(32);
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<unsigned char>(i + 1);
    CKey key;
    key.Set(secret, true);
    return key;
}

/** The private key at m/0'/<chain>'/<index>' of the seed key, derived by the extended-key code. */
CKey ChildOfSeed(uint32_t chain, uint32_t index)
{
    const CKey seed{SeedKey()};
    ExtendedPrivateKey key;
    // The secret bytes serve as BIP 32 seed material here; the seed key itself is not the master
    // key m.
    key.SetFromSeed(std::span<const unsigned char>{seed.begin(), seed.size()});
    // All three steps are hardened. ChildOfSeed(0, 5) walks 0x80000000, 0x80000000, 0x80000005,
    // which is m/0'/0'/5'.
    for (const uint32_t step : {H, chain | H, index | H}) {
        ExtendedPrivateKey child;
        EXPECT_TRUE(key.DeriveChild(child, step));
        key = child;
    }
    return key.m_key;
}

std::string Hex(const CPubKey& key) { return HexStrOf(key.bytes()); }

// Fixture whose m_storage outlives the managers made on it within a test, so one test can put a
// second manager on the same storage under other flags.
class LegacyKeyManTest : public SpkmTest
{
protected:
    LegacyKeyManTest() : SpkmTest{0} {}
    // Returns a manager with the seed active but its key pool still empty: tests that need pool
    // entries call NewKeyPool themselves. The pool argument is the target for each chain, so 3
    // gives three external and three internal keys once the chains are split.
    std::unique_ptr<LegacyScriptPubKeyMan> Make(int64_t pool)
    {
        auto spkm{std::make_unique<LegacyScriptPubKeyMan>(m_storage, pool)};
        spkm->ActivateSeed(spkm->DeriveNewSeed(SeedKey()));
        return spkm;
    }

    // The latest version has separate external and internal chains. A test that needs an older
    // wallet lowers the version in its body, before the manager is made if the seed's chain itself
    // must be old.
    void SetUp() override { m_storage.m_version = WALLET_VERSION_LATEST; }
};

// The HD chain derives m/0'/0'/k' and m/0'/1'/k' as an independent BIP 32 model does, skipping
// indexes whose key the wallet already holds.
TEST_F(LegacyKeyManTest, HdKeysMatchTheModel)
{
    auto spkm{Make(1)};
    LOCK(spkm->m_lock);
    WalletBatch batch{*m_db};
    // A local copy that GenerateNewKey advances; the counters checked at the end are read from it.
    HDChainState active{spkm->GetActiveHDChain()};
    const std::vector<std::string> external{
        "03d55ed847b792e3e3d353b08fc66672d3bd0b1f0e65c636133267e24dd15d657d",
        "02e4c839e47fa3731053ace4c93c86e4fca8a9071854d3b6abb85650d96b26c8ad",
        "033b1a126964209b19059ada977a9efcdf88a9ddfec6bcdd2150b2aeed362def52",
    };
    const std::vector<std::string> internal{
        "0336e86d249cde92e9e2e575b34e17ff6e38acd553f616c998af5e65c60ae39f08",
        "02bbdcd6e869089da040581156606e66b9afaa83e4848a0faed188898cce00f98e",
        "02cb076c5b6585e8936934b895c172d2cd5185e4e737a3cede14903f27b35db806",
    };
    // Alternating the two chains shows that their counters are independent: round i yields index i
    // on both.
    for (size_t i = 0; i < 3; ++i) {
        const CPubKey ext{spkm->GenerateNewKey(batch, active, false)};
        EXPECT_EQ(Hex(ext), external[i]) << i;
        const CPubKey in{spkm->GenerateNewKey(batch, active, true)};
        EXPECT_EQ(Hex(in), internal[i]) << i;
        const auto meta{spkm->KeyMetadata(in.GetKeyId())};
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->hdKeypath, "m/0'/1'/" + std::to_string(i) + "'");
        // H + 1 is 1', the internal chain. The binary path must agree with the text form checked
        // above.
        EXPECT_EQ(meta->key_origin.path, (std::vector<uint32_t>{H, H + 1, static_cast<uint32_t>(i) | H}));
        EXPECT_EQ(meta->hd_seed_id, SeedKey().DerivePublicKey().GetKeyId());
        EXPECT_TRUE(meta->has_key_origin);
    }
    EXPECT_EQ(active.nExternalChainCounter, 3u);
    EXPECT_EQ(active.nInternalChainCounter, 3u);
}

TEST_F(LegacyKeyManTest, HeldIndexesAreSkipped)
{
    auto spkm{Make(1)};
    // Child 1 is already in the wallet (imported): the chain goes 0, 2.
    const CKey child1{ChildOfSeed(0, 1)};
    // The key arrives as a plain import with no derivation path, so the skip has to rest on the
    // key being held and not on its metadata.
    ASSERT_TRUE(spkm->AddImportedPrivKeys({{child1.DerivePublicKey().GetKeyId(), child1}}, 100));
    LOCK(spkm->m_lock);
    WalletBatch batch{*m_db};
    HDChainState active{spkm->GetActiveHDChain()};
    EXPECT_EQ(Hex(spkm->GenerateNewKey(batch, active, false)), "03d55ed847b792e3e3d353b08fc66672d3bd0b1f0e65c636133267e24dd15d657d");
    const CPubKey second{spkm->GenerateNewKey(batch, active, false)};
    EXPECT_EQ(Hex(second), "033b1a126964209b19059ada977a9efcdf88a9ddfec6bcdd2150b2aeed362def52");
    EXPECT_EQ(spkm->KeyMetadata(second.GetKeyId())->hdKeypath, "m/0'/0'/2'");
    // The counter is the next index to try, not the number of keys made: two keys came out, but
    // indexes 0, 1 and 2 are used up.
    EXPECT_EQ(active.nExternalChainCounter, 3u);
    // The active chain's counters reached the file.
    EXPECT_EQ(spkm->GetActiveHDChain().nExternalChainCounter, 3u);

    // Below the chain split an internal request gets an external key.
    m_storage.m_version = WALLET_VERSION_HD;
    // The request continues the external counter, which stands at 3, so the path ends in 3' on
    // chain 0'.
    const CPubKey forced{spkm->GenerateNewKey(batch, active, true)};
    EXPECT_EQ(spkm->KeyMetadata(forced.GetKeyId())->hdKeypath, "m/0'/0'/3'");
}

TEST_F(LegacyKeyManTest, KeyPoolLifeCycle)
{
    auto spkm{Make(3)};
    ASSERT_TRUE(spkm->NewKeyPool());
    // Both chains draw pool indexes from one sequence, so the internal entries continue at 4 after
    // the external 1 to 3.
    EXPECT_EQ(spkm->ExternalPoolIndexes(), (std::set<int64_t>{1, 2, 3}));
    EXPECT_EQ(spkm->InternalPoolIndexes(), (std::set<int64_t>{4, 5, 6}));
    EXPECT_EQ(spkm->KeyPoolSize(), 6u);
    EXPECT_TRUE(spkm->CanHandOutAddresses(true));

    // A new address is the oldest external entry, kept at once; the pool refills first.
    const auto dest{spkm->GetNewDestination(OutputType::BECH32)};
    ASSERT_TRUE(dest);
    // The pool was already at its target of 3, so the refill before the hand-out added nothing,
    // and taking index 1 leaves two.
    EXPECT_EQ(spkm->ExternalPoolIndexes(), (std::set<int64_t>{2, 3}));
    EXPECT_EQ(spkm->IsMine(DestinationToScript(*dest)), ISMINE_SPENDABLE);
    EXPECT_EQ(util::ErrorString(spkm->GetNewDestination(OutputType::BECH32M)).original,
              "Error: Legacy wallets only support the \"legacy\", \"p2sh-segwit\", and \"bech32\" address types");

    // Reserve change, return it: it is the oldest again.
    KeyPoolEntry entry;
    int64_t index{-1};
    const auto change{spkm->TakeReservedDestination(OutputType::BECH32, true, index, entry)};
    ASSERT_TRUE(change);
    EXPECT_TRUE(entry.fInternal);
    // A reserved entry leaves the in-memory set at once, so no second caller can get it while the
    // reservation is open.
    EXPECT_EQ(spkm->InternalPoolIndexes().count(index), 0u);
    const int64_t first_change{index};
    spkm->ReturnReservedDestination(index, true, *change);
    // The set is ordered by index, so its first element is the oldest entry.
    EXPECT_EQ(*spkm->InternalPoolIndexes().begin(), first_change);
    // Reserve and keep.
    ASSERT_TRUE(spkm->TakeReservedDestination(OutputType::LEGACY, true, index, entry));
    EXPECT_EQ(index, first_change);
    spkm->MarkDestinationKept(index, OutputType::LEGACY);
    // Keeping ends the reservation, so a second keep finds no such index and throws.
    EXPECT_THROW(spkm->MarkDestinationKept(index, OutputType::LEGACY), std::out_of_range);

    // A payment to external index 3 retires 2 and 3 and reports each under the three types.
    ASSERT_TRUE(spkm->TopUpKeys());
    const auto external_now{spkm->ExternalPoolIndexes()};
    ASSERT_TRUE(external_now.contains(3));
    KeyPoolEntry third;
    {
        WalletBatch batch{*m_db};
        // The index sets hold numbers only; the public key comes from the pool record in the
        // database.
        ASSERT_TRUE(batch.ReadPoolEntry(3, third));
    }
    const auto used{spkm->MarkUnusedAddresses(DestinationToScript(PKHash{third.vchPubKey}))};
    // Two retired keys, each in three address types, make 6.
    EXPECT_EQ(used.size(), 6u);
    for (const auto& u : used) EXPECT_EQ(u.internal, std::optional<bool>{false});
    EXPECT_FALSE(spkm->ExternalPoolIndexes().contains(2));
    EXPECT_FALSE(spkm->ExternalPoolIndexes().contains(3));
    // At least two entries were just retired, yet the count is 3: marking addresses used also
    // refills the pool.
    EXPECT_EQ(spkm->ExternalPoolIndexes().size(), 3u);

    // An empty pool of a wallet without seed support: nothing reserved answers false.
    m_storage.m_flags |= WALLET_FLAG_DISABLE_PRIVATE_KEYS;
    // A second manager on the same storage starts with an empty pool of its own, and the flag
    // keeps it from making keys to fill it.
    LegacyScriptPubKeyMan watch_only{m_storage, 3};
    CPubKey none;
    EXPECT_FALSE(watch_only.TakeKeyFromPool(none, OutputType::LEGACY));
    EXPECT_EQ(util::ErrorString(watch_only.GetNewDestination(OutputType::LEGACY)).original,
              "Error: Keypool ran out, please call keypoolrefill first");
}

TEST_F(LegacyKeyManTest, InactiveSeedTopUp)
{
    auto spkm{Make(3)};
    // Filling the pool moves the first chain's external counter to 3, the starting point of the
    // arithmetic at the end.
    ASSERT_TRUE(spkm->NewKeyPool());
    const CKeyID old_seed{SeedKey().DerivePublicKey().GetKeyId()};
    // A new seed retires the first chain.
    spkm->ActivateSeed(spkm->MakeNewSeed());
    ASSERT_TRUE(spkm->InactiveHDChain(old_seed));
    // Activating a seed makes no pool keys, so the new chain has not advanced yet.
    EXPECT_EQ(spkm->GetActiveHDChain().nExternalChainCounter, 0u);

    // The old chain's external key 5 is seen used: the chain derives past it.
    const CKey child5{ChildOfSeed(0, 5)};
    // Checks ChildOfSeed against a fixed value, since the rest of this test relies on it.
    EXPECT_EQ(Hex(child5.DerivePublicKey()), "03d43953cdda8e35894755c80ceaabf90f974c45c227502257b412567c614d4293");
    {
        // The wallet knows child 5 (as a pool key of the old chain would be), with its origin.
        LOCK(spkm->m_lock);
        ASSERT_TRUE(spkm->AddImportedPrivKeys({{child5.DerivePublicKey().GetKeyId(), child5}}, 100));
        KeyMetadataRecord meta{100};
        // The seed id and the path are what tie the key to the retired chain and to index 5; the
        // import alone gives neither.
        meta.hd_seed_id = old_seed;
        meta.hdKeypath = "m/0'/0'/5'";
        spkm->LoadKeyMetadata(child5.DerivePublicKey().GetKeyId(), meta);
    }
    (void)spkm->MarkUnusedAddresses(DestinationToScript(PKHash{child5.DerivePublicKey()}));
    const auto chain{spkm->InactiveHDChain(old_seed)};
    ASSERT_TRUE(chain);
    // One past the highest index seen used: 5 + 1.
    EXPECT_EQ(chain->m_next_external_index, 6);
    // From counter 3: 3 - (3 - 6) = 6 keys are made; index 5, already held, is passed over.
    EXPECT_EQ(chain->nExternalChainCounter, 10u);
    // The six keys are 3, 4, 6, 7, 8 and 9, so 9 is the last one held and 10 was not derived.
    EXPECT_TRUE(spkm->HasPrivateKey(ChildOfSeed(0, 9).DerivePublicKey().GetKeyId()));
    EXPECT_FALSE(spkm->HasPrivateKey(ChildOfSeed(0, 10).DerivePublicKey().GetKeyId()));
}

TEST_F(LegacyKeyManTest, UpgradeFrom60000To169900)
{
    m_storage.m_version = WALLET_VERSION_COMPRESSED_KEYS;
    // Built directly and not through Make, so there is no seed: at this version the manager can
    // still create keys, and they are random ones.
    LegacyScriptPubKeyMan spkm{m_storage, 2};
    EXPECT_TRUE(spkm.CanCreateKeys());
    EXPECT_FALSE(spkm.IsHierarchical());
    ASSERT_TRUE(spkm.TopUpKeys());
    EXPECT_EQ(spkm.ExternalPoolIndexes(), (std::set<int64_t>{1, 2}));
    EXPECT_TRUE(spkm.InternalPoolIndexes().empty());

    bilingual_str error;
    ASSERT_TRUE(spkm.Upgrade(WALLET_VERSION_COMPRESSED_KEYS, WALLET_VERSION_PRE_SPLIT_KEYPOOL, error));
    EXPECT_TRUE(spkm.IsHierarchical());
    // Upgrade itself raises the stored version; the test does not set it.
    EXPECT_EQ(m_storage.m_version, WALLET_VERSION_PRE_SPLIT_KEYPOOL);
    // The wallet goes from no HD chain straight to a split one, without passing through the base
    // chain version.
    EXPECT_EQ(spkm.GetActiveHDChain().nVersion, HDChainState::VERSION_HD_CHAIN_SPLIT);
    // The random keys were marked pre-split and then the whole pool replaced by an HD pool.
    EXPECT_TRUE(spkm.PreSplitPoolIndexes().empty());
    EXPECT_EQ(spkm.ExternalPoolIndexes().size(), 2u);
    EXPECT_EQ(spkm.InternalPoolIndexes().size(), 2u);
    // The random keys had indexes 1 and 2. The replacements continue the sequence, so an old index
    // is not given to a different key.
    EXPECT_GT(*spkm.ExternalPoolIndexes().begin(), 2);

    // With private keys disabled nothing changes.
    m_storage.m_flags |= WALLET_FLAG_DISABLE_PRIVATE_KEYS;
    LegacyScriptPubKeyMan watch_only{m_storage, 2};
    // Success here means there was nothing to do: no seed is created.
    EXPECT_TRUE(watch_only.Upgrade(WALLET_VERSION_COMPRESSED_KEYS, WALLET_VERSION_PRE_SPLIT_KEYPOOL, error));
    EXPECT_FALSE(watch_only.IsHierarchical());
}

TEST_F(LegacyKeyManTest, PreSplitPoolServesBothChains)
{
    // Lowered before Make so that the seed's chain has no internal side and the pool holds
    // external entries only.
    m_storage.m_version = WALLET_VERSION_HD;
    auto spkm{Make(2)};
    ASSERT_TRUE(spkm->NewKeyPool());
    EXPECT_EQ(spkm->InternalPoolIndexes().size(), 0u);
    {
        LOCK(spkm->m_lock);
        spkm->MarkPreSplitKeys();
    }
    // Raised only after the pool was filled and marked, which gives a split-capable wallet whose
    // keys predate the split.
    m_storage.m_version = WALLET_VERSION_PRE_SPLIT_KEYPOOL;
    KeyPoolEntry entry;
    int64_t index{-1};
    ASSERT_TRUE(spkm->ReserveKeyFromKeyPool(index, entry, /*internal=*/true));
    // With no internal entries, the request is served by the oldest pre-split one.
    EXPECT_EQ(index, 1);
    // Returned as not internal, the entry rejoins the pre-split set, where it can again serve
    // either chain.
    spkm->ReturnReservedDestination(index, false, CNoDestination{});
    EXPECT_TRUE(spkm->PreSplitPoolIndexes().contains(1));
}

TEST_F(LegacyKeyManTest, Imports)
{
    auto spkm{Make(1)};
    const CKey key{CreateRandomPrivateKey(true)};
    const CPubKey pubkey{key.DerivePublicKey()};
    const CScript pkh{DestinationToScript(PKHash{pubkey})};
    const CScript p2pk{DestinationToScript(PubKeyDestination{pubkey})};
    const CScript nested{DestinationToScript(ScriptHash{DestinationToScript(WitnessV0KeyHash{pubkey.GetKeyId()})})};
    // Starts as true so that the final check for false can only pass if the signal was sent.
    bool last_watch_signal{true};
    spkm->OnWatchOnlyChanged.connect([&](bool have) { last_watch_signal = have; });
    LOCK(spkm->m_lock);
    ASSERT_TRUE(spkm->AddImportedScriptPubKeys({pkh, p2pk, nested}, false, 50));
    EXPECT_EQ(spkm->IsMine(pkh), ISMINE_WATCHED);
    EXPECT_EQ(spkm->FirstKeyTime(), 50);

    // The private key replaces the key's own watch-only forms; the nested one stays watched.
    ASSERT_TRUE(spkm->AddImportedPrivKeys({{pubkey.GetKeyId(), key}}, 60));
    EXPECT_FALSE(spkm->HasWatchOnlyScript(pkh));
    EXPECT_FALSE(spkm->HasWatchOnlyScript(p2pk));
    EXPECT_TRUE(spkm->HasWatchOnlyScript(nested));
    EXPECT_EQ(spkm->IsMine(pkh), ISMINE_SPENDABLE);
    // Again: skipped, metadata time unchanged.
    ASSERT_TRUE(spkm->AddImportedPrivKeys({{pubkey.GetKeyId(), key}}, 70));
    // The repeated import carried time 70; the time of the first one stands.
    EXPECT_EQ(spkm->KeyMetadata(pubkey.GetKeyId())->nCreateTime, 60);
    // This was the last watch-only script, so its removal signals that none are left.
    EXPECT_TRUE(spkm->RemoveWatchOnlyScript(nested));
    EXPECT_FALSE(last_watch_signal);

    // Redeem scripts: a known one is skipped.
    const CScript redeem{DestinationToScript(WitnessV0KeyHash{pubkey.GetKeyId()})};
    ASSERT_TRUE(spkm->AddImportedScripts({redeem}, 0));
    // The private key has been held since the import above; the redeem script adds the link from
    // the script hash to that key.
    EXPECT_EQ(spkm->IsMine(nested), ISMINE_SPENDABLE);

    // Public keys into the pool, with their origin.
    const CPubKey watched{CreateRandomPrivateKey(true).DerivePublicKey()};
    KeyOrigin origin;
    origin.master_fingerprint = {9, 9, 9, 9};
    origin.path = {H | 1, H | 2, H | 3, 4, 5};
    // The false beside the key id means not internal, so the key joins the external pool, which is
    // still empty and gives it index 1.
    ASSERT_TRUE(spkm->AddImportedPubKeys({{watched.GetKeyId(), false}}, {{watched.GetKeyId(), watched}},
                                         {{watched.GetKeyId(), {watched, origin}}}, /*add_keypool=*/true, 80));
    // Steps with the high bit set are written with an apostrophe and the others plain: H | 3
    // becomes 3', 4 stays 4.
    EXPECT_EQ(spkm->KeyMetadata(watched.GetKeyId())->hdKeypath, "m/1'/2'/3'/4/5");
    EXPECT_TRUE(spkm->ExternalPoolIndexes().contains(1));
    EXPECT_EQ(spkm->IsMine(DestinationToScript(PubKeyDestination{watched})), ISMINE_WATCHED);
}

TEST_F(LegacyKeyManTest, EncryptionLeavesNoPlainKey)
{
    auto spkm{Make(2)};
    ASSERT_TRUE(spkm->NewKeyPool());
    const size_t keys{spkm->ListKeyIds().size()};
    // Two keys on each chain make four; the seed key is held as well.
    ASSERT_GT(keys, 4u);
    // Parentheses matter: this is 32 bytes of 0x61, where braces would make a list of two bytes.
    const CKeyingMaterial master(32, 0x61);
    {
        WalletBatch batch{*m_db};
        // One transaction covers the whole conversion, so the file does not end up with some keys
        // plain and others encrypted.
        ASSERT_TRUE(batch.TxnBegin());
        ASSERT_TRUE(spkm->EncryptKeys(master, &batch));
        ASSERT_TRUE(batch.TxnCommit());
    }
    // The storage gets the master key only after the manager's keys are converted and committed;
    // keys made later are encrypted through it.
    m_storage.Encrypt(master);
    EXPECT_TRUE(spkm->HasEncryptedKeys());
    EXPECT_EQ(spkm->ListKeyIds().size(), keys);
    const DataStream plain{RecordKeyPrefix(DBKeys::KEY)};
    const DataStream crypted{RecordKeyPrefix(DBKeys::CRYPTED_KEY)};
    const std::string plain_hex{HexStrOf(std::as_bytes(std::span{plain}))};
    const std::string crypted_hex{HexStrOf(std::as_bytes(std::span{crypted}))};
    size_t n_crypted{0};
    for (const auto& [key, value] : DumpRecords(*m_db)) {
        EXPECT_FALSE(key.starts_with(plain_hex)) << key;
        // The comparison adds 1 for a match and 0 otherwise.
        n_crypted += key.starts_with(crypted_hex);
    }
    // Equality shows that each held key, the seed included, has its encrypted record.
    EXPECT_EQ(n_crypted, keys);
    EXPECT_TRUE(spkm->CheckDecryptionKey(master));
    EXPECT_FALSE(spkm->EncryptKeys(master, nullptr));
    // New keys are stored encrypted; locked, none can be made.
    ASSERT_TRUE(spkm->GetNewDestination(OutputType::LEGACY));
    m_storage.Lock();
    // The target of 10 is above the current pool size, so new keys are required and the locked
    // wallet has to refuse.
    EXPECT_FALSE(spkm->TopUpKeys(10));
}

TEST_F(LegacyKeyManTest, SigningVerifiesUnderTheModels)
{
    auto spkm{Make(3)};
    ASSERT_TRUE(spkm->NewKeyPool());
    std::vector<CScript> scripts;
    // The order fixes the input numbers in the model's expected output, and the message checks
    // below pick scripts 0 and 2 by it.
    for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32}) {
        const auto dest{spkm->GetNewDestination(type)};
        ASSERT_TRUE(dest);
        scripts.push_back(DestinationToScript(*dest));
    }
    CMutableTransaction tx;
    tx.version = 2;
    std::map<COutPoint, Coin> coins;
    std::vector<std::string> args;
    for (size_t i = 0; i < scripts.size(); ++i) {
        uint256 prev;
        // A different byte per input keeps the outpoints distinct; equal ones would collide in the
        // coins map.
        prev.data()[1] = static_cast<unsigned char>(i + 1);
        const COutPoint outpoint{Txid::FromUint256(prev), 0};
        tx.vin.emplace_back(outpoint, CScript{}, 0xfffffffd);
        coins.emplace(outpoint, Coin{CTxOut{50000, scripts[i]}, 1, false});
        // Segwit signatures commit to the spent amount, so the model must be given the same 50000
        // as the coin.
        args.push_back("50000:" + HexStrOf(std::span{scripts[i].data(), scripts[i].size()}));
    }
    tx.vout.emplace_back(140000, scripts[0]);
    std::map<int, bilingual_str> errors;
    ASSERT_TRUE(spkm->SignInputs(tx, coins, SIGHASH_ALL, errors, nullptr));
    DataStream s;
    // Serialized with witnesses, because the signatures of the two segwit inputs are there.
    s << TX_WITH_WITNESS(tx);
    // The transaction goes in front of the coins, but can only be serialized once signed, hence
    // the insertion at the start.
    args.insert(args.begin(), HexStrOf(std::as_bytes(std::span{s})));
    EXPECT_EQ(RunModel("wallet_signatures.py", args), "0 ok p2pkh\n1 ok p2sh-p2wpkh\n2 ok p2wpkh\n");

    // Messages: legacy form for key hashes only.
    OutputDestination pkh, wpkh;
    ASSERT_TRUE(ScriptToDestination(scripts[0], pkh));
    ASSERT_TRUE(ScriptToDestination(scripts[2], wpkh));
    std::string sig;
    ASSERT_EQ(spkm->SignMessageForKey(MessageSignatureFormat::LEGACY, "hello", pkh, sig), SigningResult::NO_ERROR);
    EXPECT_EQ(VerifyTextMessage(DestinationToAddress(pkh), sig, "hello"), MessageVerifyResult::VERIFIED);
    // The wallet does hold this key, as the full format below shows; the error reports that the
    // legacy form does not serve a witness destination.
    EXPECT_EQ(spkm->SignMessageForKey(MessageSignatureFormat::LEGACY, "hello", wpkh, sig), SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
    ASSERT_EQ(spkm->SignMessageForKey(MessageSignatureFormat::FULL, "hello", wpkh, sig), SigningResult::NO_ERROR);
    EXPECT_EQ(VerifyTextMessage(DestinationToAddress(wpkh), sig, "hello"), MessageVerifyResult::VERIFIED);

    // Metadata of a handed-out key carries its origin.
    const auto meta{spkm->MetadataForDestination(pkh)};
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->has_key_origin);
    EXPECT_EQ(spkm->KeyManagerId(), uint256::ONE);
}

} // namespace
} // namespace wallet
