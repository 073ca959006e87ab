// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/scriptpubkeyman.h>

#include <crypto/hex_base.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <script/sign.h>
#include <test/lib/scratch_dir.h>
#include <wallet/test/spkm_util.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace wallet {
namespace {

/** Restores the implicit-segwit setting a test changed. */
class ImplicitSegwitGuard
{
public:
    // exchange() stores the new value and returns the old one in a single step, so m_saved holds
    // what was set before the guard.
    explicit ImplicitSegwitGuard(bool value) : m_saved{g_implicit_segwit.exchange(value)} {}
    // Runs however the scope is left. ScriptsOfOneKey sets no guard of its own, so it sees
    // whatever value this puts back.
    ~ImplicitSegwitGuard() { g_implicit_segwit = m_saved; }
    // A copied guard would write its saved value a second time, when the copy goes out of scope,
    // so copying is ruled out.
    ImplicitSegwitGuard(const ImplicitSegwitGuard&) = delete;
    ImplicitSegwitGuard& operator=(const ImplicitSegwitGuard&) = delete;

private:
    bool m_saved;
};

// Builds a reproducible key whose 32-byte secret is the number n, big-endian: 31 zero bytes and
// then n. The same n gives the same key in each test. n must not be 0, because zero is not a valid
// private key. The compressed flag travels with the key and decides which form of public key
// DerivePublicKey returns.
CKey KeyOf(unsigned char n, bool compressed)
{
    std::vector<unsigned char> secret(32, 0);
    secret[31] = n;
    CKey key;
    key.Set(secret, compressed);
    return key;
}

/** The key's secret as an encrypted key record holds it, encrypted under `under`. */
std::vector<unsigned char> EncryptedSecret(const CKeyingMaterial& under, const CKey& key)
{
    std::vector<unsigned char> out;
    // The IV comes from the public key, so a record has to be loaded beside the same public key it
    // was encrypted for. EXPECT is used because GoogleTest's ASSERT macros return without a value
    // and so cannot stand in a function that returns one.
    EXPECT_TRUE(EncryptWithMasterKey(under, CKeyingMaterial(key.begin(), key.end()), SecretIvSource(key.DerivePublicKey()), out));
    return out;
}

CScript P2PK(const CPubKey& k) { return DestinationToScript(PubKeyDestination{k}); }
CScript P2PKH(const CPubKey& k) { return DestinationToScript(PKHash{k}); }
// Takes uncompressed keys as well: the ownership table needs the program of pu to show that the
// store does not own it.
CScript P2WPKH(const CPubKey& k) { return DestinationToScript(WitnessV0KeyHash{k.GetKeyId()}); }
// Takes the whole inner script, so calls nest: P2SH(P2WPKH(k)) is the wrapped form and
// P2SH(P2SH(s)) the doubly wrapped one used below.
CScript P2SH(const CScript& s) { return DestinationToScript(ScriptHash{s}); }
CScript P2WSH(const CScript& s) { return DestinationToScript(WitnessV0ScriptHash{s}); }
CScript Multisig(int required, const std::vector<CPubKey>& keys)
{
    CScript script;
    // OP_1 to OP_16 are consecutive, so OP_1 + required - 1 is the value of the opcode for that
    // count: 1 gives OP_1, 2 gives OP_2. This holds for counts from 1 to 16. The total below is
    // formed the same way, so Multisig(1, {p1, p2}) ends with the value of OP_2 before
    // OP_CHECKMULTISIG.
    script << (OP_1 + required - 1);
    for (const CPubKey& k : keys) script.PushData(k.bytes());
    script << (OP_1 + static_cast<int>(keys.size()) - 1) << OP_CHECKMULTISIG;
    return script;
}

// Fixed keys shared by the tests: k1 and k2 are compressed, ku is not. Each test builds its own
// stores over m_storage, so two stores in one test share the storage's encryption and lock state
// but not their loaded keys and scripts.
class LegacyDataTest : public SpkmTest
{
protected:
    LegacyDataTest() : SpkmTest{0} {}

    const CKey k1{KeyOf(1, true)};
    const CKey k2{KeyOf(2, true)};
    const CKey ku{KeyOf(3, false)};
    // Members are initialised in the order they are declared, so the public keys must stay below
    // the private keys they are derived from.
    const CPubKey p1{k1.DerivePublicKey()};
    const CPubKey p2{k2.DerivePublicKey()};
    const CPubKey pu{ku.DerivePublicKey()};
};

// Ownership as one table: what the store holds, the script, the answer.
TEST_F(LegacyDataTest, OwnershipTable)
{
    using Setup = std::function<void(LegacyDataSPKM&)>;
    struct Row {
        std::string name;
        bool implicit_segwit;
        Setup setup;
        CScript script;
        OwnershipType expected;
    };
    // Returns a setup step that holds its own copy of the list, since the parameter is gone by the
    // time the step runs. A failing ASSERT inside leaves only that step: the row's ownership check
    // still runs and may report a second failure.
    const auto keys = [](std::vector<CKey> held) {
        return [held](LegacyDataSPKM& s) {
            for (const CKey& k : held) ASSERT_TRUE(s.LoadKey(k, k.DerivePublicKey()));
        };
    };
    // Runs a and then b on the same store. Calls nest, so a row can load keys, scripts and watched
    // scripts in a chosen order.
    const auto plus = [](Setup a, std::function<void(LegacyDataSPKM&)> b) {
        return [a, b](LegacyDataSPKM& s) {
            a(s);
            b(s);
        };
    };
    const auto scripts = [](std::vector<CScript> list) {
        return [list](LegacyDataSPKM& s) {
            for (const CScript& script : list) ASSERT_TRUE(s.LoadCScript(script));
        };
    };
    const auto watch = [](std::vector<CScript> list) {
        return [list](LegacyDataSPKM& s) {
            for (const CScript& script : list) ASSERT_TRUE(s.LoadWatchOnlyScript(script));
        };
    };
    const CScript ms12{Multisig(1, {p1, p2})};
    // pu is the 65-byte uncompressed form. The row using this script holds both keys and knows
    // both scripts, so the key's form is what sets it apart from the compressed row that is
    // spendable.
    const CScript ms_long{Multisig(1, {p1, pu})};
    CScript taproot;
    // A version 1 witness program: OP_1 followed by a 32-byte push. The payload is filler and
    // belongs to none of the fixture's keys.
    taproot << OP_1;
    taproot.PushData(std::vector<unsigned char>(32, 0x42));
    CScript nulldata;
    nulldata << OP_RETURN;

    // Many rows come in pairs that differ in one ingredient. With implicit_segwit on, loading k1
    // alone makes P2WPKH(p1) spendable; with it off, the same store does not own it. Script hash
    // multisig needs all its keys held: ms12 requires one signature of two, yet holding only k1
    // gives ISMINE_NO. Watching usually lifts a "no" to ISMINE_WATCHED, but not for a script hash
    // inside a script hash or a key hash program inside P2WSH, which stay ISMINE_NO even when
    // watched.
    const std::vector<Row> rows{
        {"p2pk compressed held", true, keys({k1}), P2PK(p1), ISMINE_SPENDABLE},
        {"p2pkh uncompressed top level", true, keys({ku}), P2PKH(pu), ISMINE_SPENDABLE},
        {"p2pkh uncompressed in p2sh", true, plus(keys({ku}), scripts({P2PKH(pu)})), P2SH(P2PKH(pu)), ISMINE_SPENDABLE},
        {"p2wpkh uncompressed with program known", true, plus(keys({ku}), scripts({P2WPKH(pu)})), P2WPKH(pu), ISMINE_NO},
        {"p2wpkh program not known", false, keys({k1}), P2WPKH(p1), ISMINE_NO},
        {"p2wpkh program not known, watched", false, plus(keys({k1}), watch({P2WPKH(p1)})), P2WPKH(p1), ISMINE_WATCHED},
        {"p2wpkh program learned", true, keys({k1}), P2WPKH(p1), ISMINE_SPENDABLE},
        {"p2sh-p2wpkh program learned", true, keys({k1}), P2SH(P2WPKH(p1)), ISMINE_SPENDABLE},
        {"p2sh in p2sh, watched", true, plus(scripts({P2SH(P2PKH(p1)), P2PKH(p1)}), plus(keys({k1}), watch({P2SH(P2SH(P2PKH(p1)))}))),
         P2SH(P2SH(P2PKH(p1))), ISMINE_NO},
        {"p2wsh of a p2wpkh program, watched", true,
         plus(scripts({P2WPKH(p1), P2WSH(P2WPKH(p1))}), plus(keys({k1}), watch({P2WSH(P2WPKH(p1))}))), P2WSH(P2WPKH(p1)), ISMINE_NO},
        {"bare multisig both held", true, keys({k1, k2}), ms12, ISMINE_NO},
        {"bare multisig both held, watched", true, plus(keys({k1, k2}), watch({ms12})), ms12, ISMINE_WATCHED},
        {"p2sh multisig both held", true, plus(keys({k1, k2}), scripts({ms12})), P2SH(ms12), ISMINE_SPENDABLE},
        {"p2sh multisig one held", true, plus(keys({k1}), scripts({ms12})), P2SH(ms12), ISMINE_NO},
        {"p2sh multisig one held, watched", true, plus(plus(keys({k1}), scripts({ms12})), watch({P2SH(ms12)})), P2SH(ms12),
         ISMINE_WATCHED},
        {"p2wsh multisig with a 65-byte key", true, plus(keys({k1, ku}), scripts({ms_long, P2WSH(ms_long)})), P2WSH(ms_long),
         ISMINE_NO},
        {"p2wsh multisig compressed keys", true, plus(keys({k1, k2}), scripts({ms12, P2WSH(ms12)})), P2WSH(ms12), ISMINE_SPENDABLE},
        {"p2wsh multisig without its program", true, plus(keys({k1, k2}), scripts({ms12})), P2WSH(ms12), ISMINE_NO},
        {"p2sh redeem known, keys not held, redeem watched", true, plus(scripts({ms12}), watch({ms12})), P2SH(ms12),
         ISMINE_WATCHED},
        {"taproot unwatched", true, keys({k1}), taproot, ISMINE_NO},
        {"taproot watched", true, watch({taproot}), taproot, ISMINE_WATCHED},
        {"null data", true, keys({k1}), nulldata, ISMINE_NO},
        {"nothing held", true, keys({}), P2PKH(p1), ISMINE_NO},
    };
    for (const Row& row : rows) {
        // Declared before the store so that the row's setting covers both the loading and the
        // IsMine call. It is restored at the end of each iteration, and the fresh store keeps one
        // row's keys out of the next.
        const ImplicitSegwitGuard guard{row.implicit_segwit};
        LegacyDataSPKM store{m_storage};
        row.setup(store);
        EXPECT_EQ(store.IsMine(row.script), row.expected) << row.name;
    }
}

TEST_F(LegacyDataTest, ScriptsOfOneKey)
{
    {
        LegacyDataSPKM store{m_storage};
        ASSERT_TRUE(store.LoadKey(k1, p1));
        const ScriptSet scripts{store.ScriptsFromIndex()};
        // A compressed key yields four scripts, the two segwit forms included. The uncompressed
        // key below yields only the two without a witness program.
        EXPECT_EQ(scripts, (ScriptSet{P2PK(p1), P2PKH(p1), P2WPKH(p1), P2SH(P2WPKH(p1))}));
    }
    {
        LegacyDataSPKM store{m_storage};
        ASSERT_TRUE(store.LoadKey(ku, pu));
        EXPECT_EQ(store.ScriptsFromIndex(), (ScriptSet{P2PK(pu), P2PKH(pu)}));
    }
    // Watch-only scripts the ownership test rejects are listed for migration.
    LegacyDataSPKM store{m_storage};
    ASSERT_TRUE(store.LoadWatchOnlyScript(P2PKH(p2)));
    // This redeem script lets the store see that the outer script hash watched next contains
    // another script hash, the nesting the ownership table answers with ISMINE_NO. The plain
    // watched P2PKH(p2) is there as the contrast that must not be listed.
    ASSERT_TRUE(store.LoadCScript(P2SH(P2PKH(p1))));
    ASSERT_TRUE(store.LoadWatchOnlyScript(P2SH(P2SH(P2PKH(p1)))));
    EXPECT_EQ(store.UnownedWatchOnlyScripts(), (ScriptSet{P2SH(P2SH(P2PKH(p1)))}));
}

// A wallet file that holds plain and encrypted keys together is corrupt: whichever kind comes
// second is refused, so the record reader reports the wallet corrupt.
TEST_F(LegacyDataTest, PlainAndEncryptedKeysNeverMix)
{
    {
        LegacyDataSPKM store{m_storage};
        ASSERT_TRUE(store.LoadKey(k1, p1));
        // The 48 filler bytes are not p2's encrypted secret. Loading does not try to decrypt them,
        // as the accepted load in the next block shows, so the refusal here comes from the plain
        // key already held.
        EXPECT_FALSE(store.LoadCryptedKey(p2, std::vector<unsigned char>(48, 1), true));
        // The refused key must leave no trace: the store still counts as one without encrypted
        // keys.
        EXPECT_FALSE(store.HasEncryptedKeys());
    }
    {
        LegacyDataSPKM store{m_storage};
        ASSERT_TRUE(store.LoadCryptedKey(p2, std::vector<unsigned char>(48, 1), true));
        EXPECT_FALSE(store.LoadKey(k1, p1));
        // Master keys beside plain keys: no master key passes.
        LegacyDataSPKM plain{m_storage};
        ASSERT_TRUE(plain.LoadKey(k1, p1));
        // An empty store accepts any master key, as EncryptedStore checks at its end, so it is the
        // plain key that makes this one refuse.
        EXPECT_FALSE(plain.CheckDecryptionKey(CKeyingMaterial(32, 1)));
    }
}

TEST_F(LegacyDataTest, LoadersAndLookups)
{
    LegacyDataSPKM store{m_storage};
    // Redeem scripts: 520 bytes load, 521 are skipped with a warning and still succeed.
    CScript at_limit;
    // The push adds its own overhead: one opcode byte and two length bytes before 517 data bytes
    // make 520. The OP_DROP appended below then takes the copy to 521, one past the limit.
    at_limit.PushData(std::vector<unsigned char>(517, 0x01));
    ASSERT_EQ(at_limit.size(), 520u);
    CScript over{at_limit};
    over << OP_DROP;
    EXPECT_TRUE(store.LoadCScript(at_limit));
    EXPECT_TRUE(store.HasScript(ComputeScriptId(at_limit)));
    // Success here does not mean the script was kept; the lookup that follows is what shows it was
    // skipped.
    EXPECT_TRUE(store.LoadCScript(over));
    EXPECT_FALSE(store.HasScript(ComputeScriptId(over)));

    // Pool entries: placeholder metadata from the entry's time, replaced by a later record.
    KeyPoolEntry entry{p1, false};
    entry.nTime = 1234;
    // Creates metadata for p1 although its key is not loaded until later in the test. The first
    // GetKeyOriginInfo call depends on it: pu, which has no metadata, gets false below.
    store.LoadKeyPoolEntry(9, entry);
    KeyPoolEntry internal{p2, true};
    store.LoadKeyPoolEntry(7, internal);
    EXPECT_EQ(store.CountExternalPoolKeys(), 1u);
    KeyOrigin origin;
    // Filled beforehand so that the check can tell a path left alone from one that was cleared.
    origin.path = {5, 6};
    ASSERT_TRUE(store.GetKeyOriginInfo(p1.GetKeyId(), origin));
    // No origin in the metadata: the key id's first bytes, and the path as passed.
    EXPECT_TRUE(std::equal(origin.master_fingerprint.begin(), origin.master_fingerprint.end(), p1.GetKeyId().begin()));
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{5, 6}));
    KeyMetadataRecord meta{99};
    // This flag makes the lookup answer from the record. The stored path, hardened index 0, then
    // replaces the {5, 6} still in origin.
    meta.has_key_origin = true;
    meta.key_origin.master_fingerprint = {1, 2, 3, 4};
    meta.key_origin.path = {0x80000000};
    store.LoadKeyMetadata(p1.GetKeyId(), meta);
    ASSERT_TRUE(store.GetKeyOriginInfo(p1.GetKeyId(), origin));
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{0x80000000}));
    EXPECT_FALSE(store.GetKeyOriginInfo(pu.GetKeyId(), origin));

    // A watched pay-to-pubkey script gives its public key.
    ASSERT_TRUE(store.LoadWatchOnlyScript(P2PK(pu)));
    CPubKey found;
    ASSERT_TRUE(store.GetPublicKey(pu.GetKeyId(), found));
    EXPECT_EQ(found, pu);
    EXPECT_TRUE(store.HasWatchOnlyScripts());

    // The fixed id and the refusals of a store that makes no keys.
    EXPECT_EQ(store.KeyManagerId(), uint256::ONE);
    EXPECT_EQ(util::ErrorString(store.GetNewDestination(OutputType::BECH32)).original, "Not supported");
    EXPECT_FALSE(store.CanHandOutAddresses());
    // Stays 0 although two pool entries were loaded above and CountExternalPoolKeys reported one
    // of them.
    EXPECT_EQ(store.KeyPoolSize(), 0u);
    EXPECT_FALSE(store.TopUpKeys());

    // The solving view never hands out a private key.
    ASSERT_TRUE(store.LoadKey(k1, p1));
    const auto provider{store.SolvingProviderForScript(P2PKH(p1))};
    CKey key;
    EXPECT_FALSE(provider->GetPrivateKey(p1.GetKeyId(), key));
    EXPECT_FALSE(provider->HasPrivateKey(p1.GetKeyId()));
    ASSERT_TRUE(provider->GetPublicKey(p1.GetKeyId(), found));
    EXPECT_EQ(found, p1);
    // The store itself does give out the key, so the provider's refusal above is a property of the
    // view and not a sign that the key is missing.
    EXPECT_TRUE(store.GetPrivateKey(p1.GetKeyId(), key));
}

TEST_F(LegacyDataTest, EncryptedStore)
{
    const CKeyingMaterial master(32, 0x55);
    m_storage.Encrypt(master);
    std::vector<CKey> keys{k1, k2};
    // The store tries keys in ascending key id order, so keys[0] is the one CheckDecryptionKey
    // meets first. The corrupt and checked cases below depend on this: the key that decrypts must
    // come before the one that does not.
    std::sort(keys.begin(), keys.end(), [](const CKey& a, const CKey& b) {
        return a.DerivePublicKey().GetKeyId() < b.DerivePublicKey().GetKeyId();
    });

    LegacyDataSPKM store{m_storage};
    // With checksum_valid false, CheckDecryptionKey has to try each key and write it back, which
    // the record count below relies on.
    for (const CKey& k : keys) ASSERT_TRUE(store.LoadCryptedKey(k.DerivePublicKey(), EncryptedSecret(master, k), /*checksum_valid=*/false));
    EXPECT_FALSE(store.CheckDecryptionKey(CKeyingMaterial(32, 0x56)));
    EXPECT_TRUE(store.CheckDecryptionKey(master));
    // Every key was stored again with its checksum.
    const DataStream ckey{RecordKeyPrefix(DBKeys::CRYPTED_KEY)};
    const std::string ckey_hex{HexStrOf(std::as_bytes(std::span{ckey}))};
    size_t stored{0};
    // starts_with gives a bool, which adds 1 for a match. Comparing hex text is the same as
    // comparing bytes, since each byte is exactly two digits.
    for (const auto& [key, value] : DumpRecords(*m_db)) stored += key.starts_with(ckey_hex);
    EXPECT_EQ(stored, 2u);

    CKey key;
    EXPECT_TRUE(store.GetPrivateKey(p1.GetKeyId(), key));
    EXPECT_TRUE(key == k1);
    m_storage.Lock();
    // After locking, the store still knows which keys it has. Ownership and public key lookups
    // need no decryption; only reading the secret fails.
    EXPECT_TRUE(store.HasPrivateKey(p1.GetKeyId()));
    EXPECT_FALSE(store.GetPrivateKey(p1.GetKeyId(), key));
    CPubKey pubkey;
    EXPECT_TRUE(store.GetPublicKey(p1.GetKeyId(), pubkey));
    EXPECT_EQ(store.IsMine(P2PKH(p1)), ISMINE_SPENDABLE);

    // The first key decrypts, the second only under another key: reported corrupt.
    LegacyDataSPKM corrupt{m_storage};
    ASSERT_TRUE(corrupt.LoadCryptedKey(keys[0].DerivePublicKey(), EncryptedSecret(master, keys[0]), false));
    ASSERT_TRUE(corrupt.LoadCryptedKey(keys[1].DerivePublicKey(), EncryptedSecret(CKeyingMaterial(32, 9), keys[1]), false));
    // A wrong master key gives false, as 0x56 did above. Here the first key decrypts, so the
    // master key is right and the failure of the second can only mean damaged data, which is
    // thrown.
    EXPECT_THROW(corrupt.CheckDecryptionKey(master), std::runtime_error);
    // Once fully checked, only the first key is tried.
    LegacyDataSPKM checked{m_storage};
    // The same pair of keys as in the corrupt store, but flagged as checked: the second,
    // undecryptable key is not looked at and the master key passes.
    ASSERT_TRUE(checked.LoadCryptedKey(keys[0].DerivePublicKey(), EncryptedSecret(master, keys[0]), true));
    ASSERT_TRUE(checked.LoadCryptedKey(keys[1].DerivePublicKey(), EncryptedSecret(CKeyingMaterial(32, 9), keys[1]), true));
    EXPECT_TRUE(checked.CheckDecryptionKey(master));
    // Without encrypted keys every master key passes.
    EXPECT_TRUE(LegacyDataSPKM{m_storage}.CheckDecryptionKey(master));
}

TEST_F(LegacyDataTest, SolvingAndActiveScripts)
{
    LegacyDataSPKM store{m_storage};
    ASSERT_TRUE(store.LoadKey(k1, p1));
    ASSERT_TRUE(store.LoadKey(k2, p2));
    HDChainState chain;
    // k2 serves as the seed of the active chain. p1 becomes active because its metadata names that
    // seed; p2's own metadata names none, so P2PKH(p2) is not active even though the store holds
    // k2.
    chain.seed_id = p2.GetKeyId();
    store.LoadActiveHDChain(chain);
    KeyMetadataRecord from_seed{1};
    from_seed.hd_seed_id = chain.seed_id;
    store.LoadKeyMetadata(p1.GetKeyId(), from_seed);
    store.LoadKeyMetadata(p2.GetKeyId(), KeyMetadataRecord{1});

    EXPECT_TRUE(store.IsActiveScript(P2PKH(p1)));
    EXPECT_FALSE(store.IsActiveScript(P2PKH(p2))); // imported: no seed
    EXPECT_FALSE(store.IsActiveScript(P2PKH(pu))); // not the wallet's

    // A watched script is solvable without keys.
    LegacyDataSPKM watcher{m_storage};
    ASSERT_TRUE(watcher.LoadWatchOnlyScript(P2PKH(pu)));
    SigningData sigdata;
    // The watcher holds no key at all, so the answer comes from the script being watched;
    // P2PKH(p1), which it does not watch, fails. Each call gets a fresh SigningData so that
    // nothing found for one script can help the next.
    EXPECT_TRUE(watcher.CanSolveScript(P2PKH(pu), sigdata));
    SigningData none;
    EXPECT_FALSE(watcher.CanSolveScript(P2PKH(p1), none));
    SigningData held;
    EXPECT_TRUE(store.CanSolveScript(P2PKH(p1), held));

    // The key ids a script involves, ascending.
    ASSERT_TRUE(store.LoadCScript(Multisig(1, {p1, p2})));
    std::vector<CKeyID> expected{p1.GetKeyId(), p2.GetKeyId()};
    // Key ids are hashes, so their order has nothing to do with p1 coming before p2.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(CollectScriptKeyIds(P2SH(Multisig(1, {p1, p2})), store), expected);
}


/** What the ordered walk of the store's private keys hands out, copied out of the call. */
struct WalkedKey {
    CKeyID id;
    CKey key;
    CPubKey pubkey;
    // Empty when the store has no metadata for the key, which keeps that case distinct from a
    // record holding default values.
    std::optional<KeyMetadataRecord> meta;
    bool in_key_pool;
};

std::vector<WalkedKey> Walk(const LegacyDataSPKM& store)
{
    std::vector<WalkedKey> walked;
    // Held for the whole walk. The callback copies each field, following the meta pointer, so that
    // the result stays usable after the call and the lock have ended.
    LOCK(store.m_lock);
    store.ForEachPrivateKey([&](const LegacyDataSPKM::KeyView& view) {
        walked.push_back({view.id, view.key, view.pubkey,
                          view.meta ? std::optional{*view.meta} : std::nullopt, view.in_key_pool});
    });
    return walked;
}

/** The same by one lookup per key per map, in the order of the listed ids. */
std::vector<WalkedKey> LookUpEach(const LegacyDataSPKM& store, const std::set<CKeyID>& ids)
{
    std::vector<WalkedKey> found;
    // Fetched once, before the loop. It may contain ids without a private key; these do no harm,
    // as it is only asked about ids that are found.
    const std::set<CKeyID> pool{store.GetKeyPoolKeyIds()};
    // A std::set is iterated in ascending order, the order the walk promises, so the two results
    // can be compared position by position.
    for (const CKeyID& id : ids) {
        CKey key;
        // Skips ids whose key cannot be read, such as one encrypted under another master key,
        // matching what the walk leaves out.
        if (!store.GetPrivateKey(id, key)) continue;
        CPubKey pubkey;
        EXPECT_TRUE(store.GetPublicKey(id, pubkey));
        found.push_back({id, key, pubkey, store.GetKeyMetadata(id), pool.contains(id)});
    }
    return found;
}

void ExpectSameKeys(const std::vector<WalkedKey>& walked, const std::vector<WalkedKey>& looked_up)
{
    // Must be fatal: the loop indexes both vectors by the length of the first.
    ASSERT_EQ(walked.size(), looked_up.size());
    for (size_t i = 0; i < walked.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(walked[i].id, looked_up[i].id);
        EXPECT_TRUE(walked[i].key == looked_up[i].key);
        EXPECT_EQ(walked[i].pubkey, looked_up[i].pubkey);
        EXPECT_EQ(walked[i].meta, looked_up[i].meta);
        EXPECT_EQ(walked[i].in_key_pool, looked_up[i].in_key_pool);
    }
}

// A random store of plain keys (some stored without their public key), watched keys, metadata and
// pool entries for some of them and for ids without a key: the walk yields what the lookups do.
TEST_F(LegacyDataTest, OrderedKeyWalkMatchesLookups)
{
    // The fixed seed gives the same store on each run. Every draw advances the generator, so
    // adding or removing one changes all the keys and choices after it.
    std::mt19937_64 rng{20261228};
    const auto chance{[&](unsigned percent) { return rng() % 100 < percent; }};
    const auto random_key{[&] {
        std::vector<unsigned char> secret(32);
        for (unsigned char& b : secret) b = static_cast<unsigned char>(rng());
        CKey key;
        key.Set(secret, chance(70));
        return key;
    }};
    LegacyDataSPKM store{m_storage};
    int64_t pool_index{0};
    std::set<CKeyID> ids;
    for (int i = 0; i < 300; ++i) {
        const CKey key{random_key()};
        // 32 random bytes can fall outside the valid range for a private key, though this is
        // extremely rare.
        if (!key.IsValid()) continue;
        const CPubKey pubkey{key.DerivePublicKey()};
        const CKeyID id{pubkey.GetKeyId()};
        // About 15% of the keys are only watched. Of the other 85%, a fifth (17% of all) go
        // through the generic adder and the rest (68%) through LoadKey. Only the last two groups
        // enter ids, because a watched key has no private key to walk.
        if (chance(15)) {
            ASSERT_TRUE(store.LoadWatchOnlyScript(P2PK(pubkey)));
        } else if (chance(20)) {
            // The generic adder keeps no public key: the walk derives it.
            ASSERT_TRUE(store.AddKeyWithPublicKey(key, pubkey));
            ids.insert(id);
        } else {
            ASSERT_TRUE(store.LoadKey(key, pubkey));
            ids.insert(id);
        }
        // Also reached for watched keys, which gives the pool entries without a private key. The
        // index is incremented on each use, so no entry replaces another.
        if (chance(30)) store.LoadKeyPoolEntry(++pool_index, KeyPoolEntry{pubkey, chance(50)});
        if (chance(60)) {
            KeyMetadataRecord meta{static_cast<int64_t>(rng() % 2'000'000'000)};
            if (chance(50)) {
                meta.has_key_origin = true;
                meta.hdKeypath = chance(20) ? "s" : "m/0'/0'/" + std::to_string(i) + "'";
                // The last element is i with the hardened bit set: 5 becomes 0x80000005, matching
                // the 5' in the text form.
                meta.key_origin.path = {0x80000000, 0x80000000, 0x80000000 | static_cast<uint32_t>(i)};
                meta.hd_seed_id = CKeyID{pubkey.GetKeyId()};
            }
            store.LoadKeyMetadata(id, meta);
        }
    }
    // Metadata and pool entries of keys the store does not hold are passed over.
    for (int i = 0; i < 20; ++i) {
        const CKey key{random_key()};
        if (!key.IsValid()) continue;
        store.LoadKeyMetadata(key.DerivePublicKey().GetKeyId(), KeyMetadataRecord{i + 1});
        store.LoadKeyPoolEntry(++pool_index, KeyPoolEntry{key.DerivePublicKey(), false});
    }
    // Confirms the test's own bookkeeping before it is used as the reference: watched keys, and
    // ids with only metadata or a pool entry, are not listed as keys.
    ASSERT_EQ(store.ListKeyIds(), ids);
    const std::vector<WalkedKey> walked{Walk(store)};
    // Keeps the comparison from passing on a nearly empty store. About 85% of 300 keys, some 255,
    // should be held.
    EXPECT_GT(walked.size(), 200u);
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end(),
                               [](const WalkedKey& a, const WalkedKey& b) { return a.id < b.id; }));
    ExpectSameKeys(walked, LookUpEach(store, ids));
}

// Encrypted keys are decrypted on the walk; one stored under another master key is left out, as
// GetPrivateKey refuses it, and a locked store yields nothing.
TEST_F(LegacyDataTest, OrderedKeyWalkOfEncryptedKeys)
{
    const CKeyingMaterial master(32, 0x55);
    m_storage.Encrypt(master);
    LegacyDataSPKM store{m_storage};
    std::set<CKeyID> ids;
    for (unsigned char n = 1; n <= 12; ++n) {
        // Multiples of 3 are uncompressed, so 3, 6, 9 and 12 cover that form on the decrypting
        // path.
        const CKey key{KeyOf(n, n % 3 != 0)};
        // Key 5 alone is encrypted under a different master key. Loading still succeeds; the
        // mismatch shows only when the key is decrypted.
        ASSERT_TRUE(store.LoadCryptedKey(key.DerivePublicKey(), EncryptedSecret(n == 5 ? CKeyingMaterial(32, 9) : master, key),
                                         /*checksum_valid=*/true));
        ids.insert(key.DerivePublicKey().GetKeyId());
        // Metadata goes to the six even numbers and pool entries to 4, 8 and 12, so the walk meets
        // keys with neither, with metadata alone and with both.
        if (n % 2 == 0) store.LoadKeyMetadata(key.DerivePublicKey().GetKeyId(), KeyMetadataRecord{1000 + n});
        if (n % 4 == 0) store.LoadKeyPoolEntry(n, KeyPoolEntry{key.DerivePublicKey(), true});
    }
    const std::vector<WalkedKey> walked{Walk(store)};
    // Twelve keys loaded, less key 5. LookUpEach is given all twelve ids and drops the same one
    // when GetPrivateKey refuses it.
    EXPECT_EQ(walked.size(), 11u);
    ExpectSameKeys(walked, LookUpEach(store, ids));
    m_storage.Lock();
    EXPECT_TRUE(Walk(store).empty());
}

} // namespace
} // namespace wallet
