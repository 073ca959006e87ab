// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <key.h>
#include <outputtype.h>
#include <pubkey.h>
#include <script/keyorigin.h>
#include <script/script.h>
#include <outputtype.h>
#include <script/signingprovider.h>
#include <script/taproot.h>
#include <sync.h>
#include <test/util/log_capture.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The range constructor copies the bytes raw, so an opcode such as OP_1 stands for itself and no
// push prefix is added. WPKH_G relies on this, because it spells out its own length byte.
CScript ScriptOf(std::initializer_list<unsigned char> bytes) { return CScript(bytes.begin(), bytes.end()); }

// The parse result is dereferenced unchecked, so the argument must be well-formed hex.
CPubKey PubKeyOf(std::string_view hex) { return CPubKey{*TryParseHexBytes(hex)}; }

// The compressed public keys of the private keys 1 and 2, that is, the secp256k1 generator and its
// double. The fixture's key_g and key_2g are built from the same two scalars, which lets results
// be compared with these constants.
const CPubKey KEY_G = PubKeyOf("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
const CPubKey KEY_2G = PubKeyOf("02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5");

/** Knows a fixed set of scripts and public keys, logs every query and its own destruction. */
class RecordingProvider : public SigningProvider
{
public:
    // The log is held by reference and written to by the destructor as well, so the vector must
    // outlive the provider. Tests therefore declare it first.
    RecordingProvider(std::string name, std::vector<std::string>& log) : m_name{std::move(name)}, m_log{log} {}
    ~RecordingProvider() override { m_log.push_back(m_name + " destroyed"); }

    // Public, so that a test can file a script under an id it does not hash to; the ordering test
    // needs two different scripts under one id.
    std::map<ScriptId, CScript> scripts;
    std::map<CKeyID, CPubKey> pubkeys;

    // The query is logged before the lookup, so a miss leaves a trace too. The output is assigned
    // only on a hit.
    bool GetScript(const ScriptId& id, CScript& script) const override
    {
        m_log.push_back(m_name + " script");
        const auto it = scripts.find(id);
        if (it == scripts.end()) return false;
        script = it->second;
        return true;
    }
    // Leaves no entry in the log, so presence checks do not disturb the expected sequences.
    bool HasScript(const ScriptId& id) const override { return scripts.contains(id); }
    bool GetPublicKey(const CKeyID& id, CPubKey& pubkey) const override
    {
        m_log.push_back(m_name + " pubkey");
        const auto it = pubkeys.find(id);
        if (it == pubkeys.end()) return false;
        pubkey = it->second;
        return true;
    }
    // Claims any key at all, so a wrapper that forwarded this query would answer true and fail the
    // tests that expect false.
    bool HasPrivateKey(const CKeyID&) const override { return true; }

private:
    const std::string m_name;
    std::vector<std::string>& m_log;
};

} // namespace

// The base class can be instantiated directly, and its defaults are what the wrappers fall back on
// for presence queries.
TEST(SigningProviderTest, PlainProviderKnowsNothing)
{
    const SigningProvider provider;
    const CScript script = ScriptOf({OP_1});
    const ScriptId id = ComputeScriptId(script);

    // The output starts with a value other than the script being looked up, so a write during a
    // failed lookup would show in the comparison below.
    CScript out = ScriptOf({OP_2});
    EXPECT_FALSE(provider.GetScript(id, out));
    EXPECT_EQ(out, ScriptOf({OP_2}));
    EXPECT_FALSE(provider.HasScript(id));

    CPubKey pubkey = KEY_2G;
    EXPECT_FALSE(provider.GetPublicKey(KEY_G.GetKeyId(), pubkey));
    EXPECT_EQ(pubkey, KEY_2G);
    EXPECT_FALSE(provider.HasPrivateKey(KEY_G.GetKeyId()));
}

TEST(SigningProviderTest, HidingForwardsScriptsAndPublicKeys)
{
    std::vector<std::string> log;
    RecordingProvider inner{"inner", log};
    const CScript script = ScriptOf({OP_1, OP_CHECKSIG});
    const ScriptId id = ComputeScriptId(script);
    inner.scripts[id] = script;
    inner.pubkeys[KEY_G.GetKeyId()] = KEY_G;

    // All four flag combinations run the same checks, since neither flag may affect scripts or
    // public keys.
    for (const bool hide_keys : {false, true}) {
        for (const bool hide_origins : {false, true}) {
            const HidingSigningProvider hiding{&inner, hide_keys, hide_origins};
            CScript out;
            EXPECT_TRUE(hiding.GetScript(id, out));
            EXPECT_EQ(out, script);
            CPubKey pubkey;
            EXPECT_TRUE(hiding.GetPublicKey(KEY_G.GetKeyId(), pubkey));
            EXPECT_EQ(pubkey, KEY_G);

            // Unknown items stay unknown and leave the output alone.
            CScript untouched = ScriptOf({OP_2});
            // The script is stored nowhere in the wrapped provider, so its own id serves as the
            // unknown one, and the output must still hold OP_2 afterwards.
            EXPECT_FALSE(hiding.GetScript(ComputeScriptId(untouched), untouched));
            EXPECT_EQ(untouched, ScriptOf({OP_2}));

            // Presence queries are not forwarded, whatever the wrapped provider knows.
            EXPECT_TRUE(inner.HasScript(id));
            // The wrapped provider answers true to both presence queries, so false here can only
            // come from the wrapper itself.
            EXPECT_FALSE(hiding.HasScript(id));
            EXPECT_FALSE(hiding.HasPrivateKey(KEY_G.GetKeyId()));
        }
    }
    // Wrappers own nothing: none of them destroyed the wrapped provider.
    EXPECT_EQ(std::count(log.begin(), log.end(), "inner destroyed"), 0);
}

TEST(SigningProviderTest, MultiAsksInOrderAndStopsAtTheFirstAnswer)
{
    std::vector<std::string> log;
    const CScript script_a = ScriptOf({OP_1});
    const CScript script_b = ScriptOf({OP_2});
    const ScriptId id = ComputeScriptId(script_a);
    {
        // The inner block ends the life of the multi provider before the last check, while the log
        // outside it survives to receive the destructor messages.
        MultiSigningProvider multi;
        // With no members there is nobody to ask: the lookup fails and the preset output stays.
        CScript out = ScriptOf({OP_3});
        EXPECT_FALSE(multi.GetScript(id, out));
        EXPECT_EQ(out, ScriptOf({OP_3}));

        // The members are filled through these pointers before being handed over, because a
        // moved-from unique_ptr is null and can no longer be used to reach the maps.
        auto first = std::make_unique<RecordingProvider>("first", log);
        auto second = std::make_unique<RecordingProvider>("second", log);
        auto third = std::make_unique<RecordingProvider>("third", log);
        // Two members know the id under different scripts: the earlier one answers.
        second->scripts[id] = script_a;
        third->scripts[id] = script_b;
        third->pubkeys[KEY_G.GetKeyId()] = KEY_G;
        multi.AddProvider(std::move(first));
        multi.AddProvider(std::move(second));
        multi.AddProvider(std::move(third));

        EXPECT_TRUE(multi.GetScript(id, out));
        EXPECT_EQ(out, script_a);
        // The first member misses, the second hits, and the absence of "third script" proves that
        // the search stopped there.
        EXPECT_EQ(log, (std::vector<std::string>{"first script", "second script"}));

        // Cleared so that the next comparison covers a single call.
        log.clear();
        CPubKey pubkey;
        EXPECT_TRUE(multi.GetPublicKey(KEY_G.GetKeyId(), pubkey));
        EXPECT_EQ(pubkey, KEY_G);
        // Only the third member holds this key, so the two misses before it must be logged as
        // well.
        EXPECT_EQ(log, (std::vector<std::string>{"first pubkey", "second pubkey", "third pubkey"}));

        log.clear();
        pubkey = KEY_2G;
        // No member knows this key, so the search runs through to the end and the preset value has
        // to survive.
        EXPECT_FALSE(multi.GetPublicKey(KEY_2G.GetKeyId(), pubkey));
        EXPECT_EQ(pubkey, KEY_2G);

        // Presence queries keep the defaults even though every member claims the key.
        EXPECT_FALSE(multi.HasScript(id));
        EXPECT_FALSE(multi.HasPrivateKey(KEY_G.GetKeyId()));
        // Drops the three entries left by the failed public key lookup; otherwise they would
        // precede the destructor messages in the final comparison.
        log.clear();
    }
    // The messages appear as soon as the multi provider leaves its block, which shows that it
    // owned its members.
    EXPECT_EQ(log, (std::vector<std::string>{"first destroyed", "second destroyed", "third destroyed"}));
}

namespace {

std::vector<unsigned char> Bytes(std::string_view hex) { return *TryParseHexBytes(hex); }

// The span has a fixed extent of 20 and reads that many bytes whatever the parse produced, so the
// argument must have 40 hex digits.
CKeyID KeyIdOf(std::string_view hex)
{
    const auto bytes = Bytes(hex);
    return CKeyID{std::span<const unsigned char, 20>{bytes.data(), 20}};
}

/** HASH160 of the compressed, uncompressed and odd-prefixed forms of the generator (Python hashlib). */
const CKeyID ID_G = KeyIdOf("751e76e8199196d454941c45d1b3a323f1433bd6");
// The same private key has two ids, because the hash covers the serialized form: 65 bytes here
// against 33 for ID_G.
const CKeyID ID_G_UNCOMPRESSED = KeyIdOf("91b24bf9f5288532960ac687abb035127b1d28a5");
// The 03 prefix with the same x coordinate names the negated point, so this id belongs to a
// different private key than 1.
const CKeyID ID_G_ODD = KeyIdOf("adde4c73c7b9cee17da6c7b3e2b2eea1a0dcbe67");
/** 0x00 0x14 followed by ID_G, and its script id. */
const CScript WPKH_G = ScriptOf({0x00, 0x14, 0x75, 0x1e, 0x76, 0xe8, 0x19, 0x91, 0x96, 0xd4, 0x54, 0x94, 0x1c,
                                 0x45, 0xd1, 0xb3, 0xa3, 0x23, 0xf1, 0x43, 0x3b, 0xd6});
// The id under which a pay-to-script-hash output wrapping this witness program would look up its
// script.
const char* const WPKH_G_SCRIPT_ID = "bcfeb728b584253d5f3f70bcb780e9ef218a68f4";

// Skips the prefix byte and keeps the 32-byte x coordinate, so keys that differ only in their 02
// or 03 prefix give the same result.
XOnlyPublicKey XOnlyOf(const CPubKey& pubkey)
{
    return XOnlyPublicKey{std::span<const unsigned char, 32>{pubkey.data() + 1, 32}};
}

// The copy is bounded by the source, so the hex must not decode to more bytes than the fingerprint
// array holds; the callers pass eight digits, which is four bytes.
KeyOrigin OriginOf(std::string_view fingerprint_hex, std::vector<uint32_t> path)
{
    KeyOrigin origin;
    const auto fp = Bytes(fingerprint_hex);
    std::copy(fp.begin(), fp.end(), origin.master_fingerprint.begin());
    origin.path = std::move(path);
    return origin;
}

/** A finished key-path-only tree for the internal key. */
TaprootBuilder KeyPathTree(const XOnlyPublicKey& internal)
{
    TaprootBuilder builder;
    // No leaf is added beforehand, so the output commits to the internal key without a script
    // root.
    builder.FinishTree(internal);
    return builder;
}

// The framework builds a new fixture object for each test, so the keys start out the same whatever
// another test did with its own.
class KeyedProviderTest : public ::testing::Test
{
protected:
    KeyedProviderTest()
    {
        std::vector<unsigned char> one(32, 0);
        // The scalar is big-endian, so setting the last of 32 bytes gives the private key 1. The
        // same scalar is loaded twice below, and only the compressed flag tells the two keys
        // apart.
        one[31] = 1;
        key_g.Set(one, /*compressed=*/true);
        key_g_uncompressed.Set(one, /*compressed=*/false);
        std::vector<unsigned char> two(32, 0);
        two[31] = 2;
        key_2g.Set(two, /*compressed=*/true);
    }

    // Declared before the keys, so it is constructed before the constructor body sets them and
    // destroyed after them.
    EllipticCurveContext m_context;
    CKey key_g;
    CKey key_g_uncompressed;
    CKey key_2g;
};

/** Keeps a private key per id and counts the scripts added through its own override. */
class CountingFillableProvider : public FillableSigningProvider
{
public:
    int keys_added{0};
    int scripts_added{0};

    // Counts and then delegates, so the stored state is that of the base class and only the route
    // taken to it becomes visible.
    bool AddKeyWithPublicKey(const CKey& key, const CPubKey& pubkey) override
    {
        ++keys_added;
        return FillableSigningProvider::AddKeyWithPublicKey(key, pubkey);
    }
    bool AddCScript(const CScript& script) override
    {
        ++scripts_added;
        return FillableSigningProvider::AddCScript(script);
    }
};

/** Restores the process-wide switch when a test has changed it. */
class LearnWitnessScriptsGuard
{
public:
    // The exchange stores the new value and hands back the old one in a single step. The guard
    // must be a named local, since a temporary would restore the switch at the end of its own
    // statement.
    explicit LearnWitnessScriptsGuard(bool value) : m_saved{g_implicit_segwit.exchange(value)} {}
    // Runs on early returns too, so a failed ASSERT does not leak the changed switch into later
    // tests.
    ~LearnWitnessScriptsGuard() { g_implicit_segwit = m_saved; }

private:
    const bool m_saved;
};

} // namespace

TEST(SigningProviderTest, EmptyProviderKnowsNothing)
{
    const SigningProvider& empty = EMPTY_SIGNING_PROVIDER;
    CScript script = ScriptOf({OP_2});
    EXPECT_FALSE(empty.GetScript(ComputeScriptId(script), script));
    EXPECT_EQ(script, ScriptOf({OP_2}));
    EXPECT_FALSE(empty.HasScript(ComputeScriptId(script)));
    CPubKey pubkey = KEY_2G;
    EXPECT_FALSE(empty.GetPublicKey(ID_G, pubkey));
    EXPECT_EQ(pubkey, KEY_2G);
    CKey key;
    EXPECT_FALSE(empty.GetPrivateKey(ID_G, key));
    EXPECT_FALSE(empty.HasPrivateKey(ID_G));
    // Preset to a recognisable origin, to show that a refused lookup does not reset it.
    KeyOrigin origin = OriginOf("01020304", {7});
    EXPECT_FALSE(empty.GetKeyOriginInfo(ID_G, origin));
    EXPECT_EQ(origin, OriginOf("01020304", {7}));
    TaprootSpendInfo info;
    EXPECT_FALSE(empty.GetTaprootSpendInfo(XOnlyOf(KEY_G), info));
    TaprootBuilder builder;
    EXPECT_FALSE(empty.GetTaprootTree(XOnlyOf(KEY_G), builder));
}

TEST_F(KeyedProviderTest, FlatAnswersFromItsMaps)
{
    FlatSigningProvider flat;
    const CScript script = ScriptOf({OP_1, OP_CHECKSIG});
    const ScriptId script_id = ComputeScriptId(script);
    flat.m_scripts[script_id] = script;
    flat.m_pubkeys[ID_G] = KEY_G;
    // An origin entry pairs the public key with the origin itself. The path here is 0h/1, as
    // 0x80000000 marks a hardened index of 0.
    flat.m_origins[ID_G] = {KEY_G, OriginOf("d34db33f", {0x80000000, 1})};
    flat.m_keys[ID_G] = key_g;
    const TaprootBuilder tree = KeyPathTree(XOnlyOf(KEY_G));
    const XOnlyPublicKey output_key = tree.OutputDestination();
    // Trees are filed under the output key, not the internal key. The miss further down relies on
    // this by asking for the plain x coordinate of KEY_G.
    flat.m_taproot_trees[output_key] = tree;

    CScript out_script;
    EXPECT_TRUE(flat.GetScript(script_id, out_script));
    EXPECT_EQ(out_script, script);
    EXPECT_FALSE(flat.HasScript(script_id)); // the default answer stays
    CPubKey pubkey;
    EXPECT_TRUE(flat.GetPublicKey(ID_G, pubkey));
    EXPECT_EQ(pubkey, KEY_G);
    CKey key;
    EXPECT_TRUE(flat.GetPrivateKey(ID_G, key));
    EXPECT_EQ(key, key_g);
    EXPECT_NE(key.data(), flat.m_keys.at(ID_G).data()); // a copy in its own locked memory
    EXPECT_TRUE(flat.HasPrivateKey(ID_G));
    EXPECT_FALSE(flat.HasPrivateKey(ID_G_ODD));
    KeyOrigin origin;
    EXPECT_TRUE(flat.GetKeyOriginInfo(ID_G, origin));
    EXPECT_EQ(origin, OriginOf("d34db33f", {0x80000000, 1}));

    // Spend data replace the output as a whole.
    TaprootSpendInfo info;
    // Plants a leaf that the stored tree does not have. If the lookup merged into the output
    // instead of assigning it, this entry would survive and the emptiness check would fail.
    info.leaf_controls[{{0x51}, 0xc0}].insert(std::vector<unsigned char>(33, 0xc0));
    EXPECT_TRUE(flat.GetTaprootSpendInfo(output_key, info));
    EXPECT_EQ(info, tree.GetSpendInfo());
    EXPECT_TRUE(info.leaf_controls.empty());
    TaprootBuilder out_tree;
    EXPECT_TRUE(flat.GetTaprootTree(output_key, out_tree));
    EXPECT_EQ(out_tree.OutputDestination(), tree.OutputDestination());

    // Misses leave the outputs alone.
    CPubKey untouched = KEY_2G;
    EXPECT_FALSE(flat.GetPublicKey(ID_G_ODD, untouched));
    EXPECT_EQ(untouched, KEY_2G);
    CKey untouched_key = key_2g;
    EXPECT_FALSE(flat.GetPrivateKey(ID_G_ODD, untouched_key));
    EXPECT_EQ(untouched_key, key_2g);
    TaprootSpendInfo untouched_info = info;
    // A marker the stored spend data does not have: that tree has no leaves, so its root cannot be
    // this value.
    untouched_info.tree_root = uint256::ONE;
    EXPECT_FALSE(flat.GetTaprootSpendInfo(XOnlyOf(KEY_G), untouched_info));
    EXPECT_EQ(untouched_info.tree_root, uint256::ONE);
}

TEST_F(KeyedProviderTest, FlatCopiesAreIndependent)
{
    FlatSigningProvider source;
    source.m_keys[ID_G] = key_g;
    FlatSigningProvider copy = source;
    copy.m_keys[key_2g.DerivePublicKey().GetKeyId()] = key_2g;
    // Wipes the key in the copy only. If both providers shared the secret's memory, the source's
    // key would be lost too.
    copy.m_keys.at(ID_G).Clear();
    EXPECT_EQ(source.m_keys.size(), 1u);
    EXPECT_EQ(source.m_keys.at(ID_G), key_g);
}

TEST_F(KeyedProviderTest, FlatMergeKeepsOwnEntriesAndLeavesClashesBehind)
{
    const CScript mine = ScriptOf({OP_1});
    const CScript theirs = ScriptOf({OP_2});
    const CScript new_script = ScriptOf({OP_3});
    // The shared id is the real id of the first script. The other provider files a different
    // script under it, which makes a clash by map key with distinguishable values.
    const ScriptId shared_id = ComputeScriptId(mine);
    const ScriptId new_id = ComputeScriptId(new_script);
    const CKeyID id_2g = key_2g.DerivePublicKey().GetKeyId();
    const TaprootBuilder tree_g = KeyPathTree(XOnlyOf(KEY_G));
    const TaprootBuilder tree_2g = KeyPathTree(XOnlyOf(KEY_2G));

    FlatSigningProvider a;
    a.m_scripts[shared_id] = mine;
    a.m_pubkeys[ID_G] = KEY_G;
    a.m_origins[ID_G] = {KEY_G, OriginOf("00000001", {})};
    a.m_keys[ID_G] = key_g;
    a.m_taproot_trees[tree_g.OutputDestination()] = tree_g;

    FlatSigningProvider b;
    b.m_scripts[shared_id] = theirs; // same id, different script: ours wins
    b.m_scripts[new_id] = new_script;
    b.m_pubkeys[ID_G] = KEY_2G;
    b.m_pubkeys[id_2g] = KEY_2G;
    b.m_origins[ID_G] = {KEY_G, OriginOf("00000002", {})};
    b.m_origins[id_2g] = {KEY_2G, OriginOf("00000003", {5})};
    b.m_keys[ID_G] = key_2g;
    b.m_keys[id_2g] = key_2g;
    // Filed under the first tree's output although it describes the second, so the output
    // destination of the surviving tree tells which entry won.
    b.m_taproot_trees[tree_g.OutputDestination()] = tree_2g;
    b.m_taproot_trees[tree_2g.OutputDestination()] = tree_2g;

    // The argument is read again after the move, which works because the merge takes over
    // individual entries and leaves the rest in place.
    FlatSigningProvider& result = a.MergeFrom(std::move(b));
    EXPECT_EQ(&result, &a);

    EXPECT_EQ(a.m_scripts.at(shared_id), mine);
    EXPECT_EQ(a.m_scripts.at(new_id), new_script);
    EXPECT_EQ(a.m_pubkeys.at(ID_G), KEY_G);
    EXPECT_EQ(a.m_pubkeys.at(id_2g), KEY_2G);
    EXPECT_EQ(a.m_origins.at(ID_G).second, OriginOf("00000001", {}));
    EXPECT_EQ(a.m_origins.at(id_2g).second, OriginOf("00000003", {5}));
    EXPECT_EQ(a.m_keys.at(ID_G), key_g);
    EXPECT_EQ(a.m_keys.at(id_2g), key_2g);
    // Had the incoming entry won, this would yield the output of tree_2g.
    EXPECT_EQ(a.m_taproot_trees.at(tree_g.OutputDestination()).OutputDestination(), tree_g.OutputDestination());
    EXPECT_EQ(a.m_taproot_trees.size(), 2u);

    // Only the clashing entries stay in the other provider.
    EXPECT_EQ(b.m_scripts.size(), 1u);
    // Two scripts went in: the new one moved over, and the clashing one stayed with its own value.
    // The other four maps follow the same count, two less one.
    EXPECT_EQ(b.m_scripts.at(shared_id), theirs);
    EXPECT_EQ(b.m_pubkeys.size(), 1u);
    EXPECT_EQ(b.m_origins.size(), 1u);
    EXPECT_EQ(b.m_keys.size(), 1u);
    EXPECT_EQ(b.m_keys.at(ID_G), key_2g);
    EXPECT_EQ(b.m_taproot_trees.size(), 1u);
}

TEST_F(KeyedProviderTest, ExtendedPrivateKeyOrigins)
{
    // BIP 32 vector 1: the master key's fingerprint is 3442193e (the parent fingerprint of m/0h),
    // and m/0h's own fingerprint is 5c1bd648 (the parent fingerprint of m/0h/1).
    ExtendedPrivateKey master;
    master.SetFromSeed(Bytes("000102030405060708090a0b0c0d0e0f"));
    ExtendedPrivateKey child;
    // Index 0x80000000 is 0h. The derivations are asserted, not merely expected, because the later
    // steps make no sense without them.
    ASSERT_TRUE(master.DeriveChild(child, 0x80000000));
    ExtendedPrivateKey grandchild;
    ASSERT_TRUE(child.DeriveChild(grandchild, 1));

    // Points at the extended keys instead of copying them; they are locals of the test and outlive
    // the loop.
    struct Case {
        const ExtendedPrivateKey* key;
        const char* fingerprint;
    };
    const Case cases[] = {
        // A master key names its own tree (its stored parent fingerprint is zero).
        {&master, "3442193e"},
        // Derived keys carry the stored parent fingerprint.
        {&child, "3442193e"},
        {&grandchild, "5c1bd648"},
    };
    for (const Case& c : cases) {
        // A fresh provider for each case, so that a size of one shows exactly what a single call
        // added.
        FlatSigningProvider flat;
        flat.AddExtendedPrivateKey(*c.key);
        const CPubKey pubkey = c.key->m_key.DerivePublicKey();
        const CKeyID id = pubkey.GetKeyId();
        ASSERT_EQ(flat.m_origins.size(), 1u);
        EXPECT_EQ(flat.m_origins.at(id).first, pubkey);
        // The path is empty in all three cases, even for the grandchild at m/0h/1; only the
        // fingerprint varies with depth.
        EXPECT_EQ(flat.m_origins.at(id).second, OriginOf(c.fingerprint, {}));
        ASSERT_EQ(flat.m_keys.size(), 1u);
        EXPECT_EQ(flat.m_keys.at(id), c.key->m_key);
        // The public key is recorded only as part of the origin entry.
        EXPECT_TRUE(flat.m_pubkeys.empty());
    }

    // Earlier entries under the same id are replaced.
    FlatSigningProvider flat;
    const CKeyID master_id = master.m_key.DerivePublicKey().GetKeyId();
    // The planted entries differ in public key, fingerprint, path and private key. Unlike a merge,
    // which keeps what is already there, adding an extended key overwrites.
    flat.m_origins[master_id] = {KEY_2G, OriginOf("ffffffff", {1, 2})};
    flat.m_keys[master_id] = key_2g;
    flat.AddExtendedPrivateKey(master);
    EXPECT_EQ(flat.m_origins.at(master_id).second, OriginOf("3442193e", {}));
    EXPECT_EQ(flat.m_keys.at(master_id), master.m_key);
}

TEST_F(KeyedProviderTest, FillableStoresKeysAndLearnsWitnessScripts)
{
    // The switch is process-wide and has to be set before the key is added, since the script is
    // learned at that moment.
    const LearnWitnessScriptsGuard guard{true};
    FillableSigningProvider fillable;
    EXPECT_TRUE(fillable.AddPrivateKey(key_g));
    EXPECT_EQ(fillable.ListKeyIds(), std::set<CKeyID>{ID_G});
    EXPECT_TRUE(fillable.HasPrivateKey(ID_G));
    CKey key;
    EXPECT_TRUE(fillable.GetPrivateKey(ID_G, key));
    EXPECT_EQ(key, key_g);
    CPubKey pubkey;
    EXPECT_TRUE(fillable.GetPublicKey(ID_G, pubkey));
    EXPECT_EQ(pubkey, KEY_G);

    // The compressed key brought its witness key-hash script along.
    const ScriptId wpkh_id{KeyIdOf(WPKH_G_SCRIPT_ID)};
    // Comparing the whole set also shows that no further script was learned.
    EXPECT_EQ(fillable.ListScriptIds(), std::set<ScriptId>{wpkh_id});
    EXPECT_TRUE(fillable.HasScript(wpkh_id));
    CScript script;
    EXPECT_TRUE(fillable.GetScript(wpkh_id, script));
    EXPECT_EQ(script, WPKH_G);

    // An uncompressed key brings none.
    FillableSigningProvider uncompressed;
    EXPECT_TRUE(uncompressed.AddPrivateKey(key_g_uncompressed));
    EXPECT_EQ(uncompressed.ListKeyIds(), std::set<CKeyID>{ID_G_UNCOMPRESSED});
    // Version 0 witness programs require compressed keys, so a script for this key would be
    // unspendable. The switch is still on here, so the key's form alone makes the difference.
    EXPECT_TRUE(uncompressed.ListScriptIds().empty());

    // Misses leave the outputs alone.
    CPubKey untouched = KEY_2G;
    EXPECT_FALSE(fillable.GetPublicKey(ID_G_ODD, untouched));
    EXPECT_EQ(untouched, KEY_2G);
    EXPECT_FALSE(fillable.HasPrivateKey(ID_G_ODD));
    EXPECT_FALSE(fillable.HasScript(ComputeScriptId(ScriptOf({OP_1}))));
    // Origins and taproot data keep the defaults.
    KeyOrigin origin;
    EXPECT_FALSE(fillable.GetKeyOriginInfo(ID_G, origin));
}

// The same compressed key as in the learning test, with the switch off: the key is stored and no
// script appears.
TEST_F(KeyedProviderTest, FillableWithoutLearningAddsNoScript)
{
    const LearnWitnessScriptsGuard guard{false};
    FillableSigningProvider fillable;
    EXPECT_TRUE(fillable.AddPrivateKey(key_g));
    EXPECT_TRUE(fillable.ListScriptIds().empty());
}

TEST_F(KeyedProviderTest, FillableAddingGoesThroughOverridesButLearningDoesNot)
{
    const LearnWitnessScriptsGuard guard{true};
    CountingFillableProvider counting;
    EXPECT_TRUE(counting.AddPrivateKey(key_g));
    EXPECT_EQ(counting.keys_added, 1);
    // Adding the key reached the overridden method once, yet the learned script is in the store
    // with this counter still at zero. A subclass that hooks AddCScript therefore does not see
    // learned scripts.
    EXPECT_EQ(counting.scripts_added, 0);
    EXPECT_EQ(counting.ListScriptIds().size(), 1u);
    // Re-adding replaces the entry.
    EXPECT_TRUE(counting.AddKeyWithPublicKey(key_g, KEY_G));
    // The key hashes to the same id, so the count stays at one.
    EXPECT_EQ(counting.ListKeyIds().size(), 1u);
}

TEST_F(KeyedProviderTest, FillableLockIsReentrant)
{
    FillableSigningProvider fillable;
    // Held until the end of the test on the same thread, so a non-recursive mutex would block or
    // fail at the first call below.
    LOCK(fillable.m_lock);
    // The owner holds the lock around its calls; each call takes it again.
    EXPECT_TRUE(fillable.AddPrivateKey(key_2g));
    EXPECT_TRUE(fillable.AddCScript(ScriptOf({OP_1})));
    EXPECT_EQ(fillable.ListKeyIds().size(), 1u);
    CPubKey pubkey;
    EXPECT_TRUE(fillable.GetPublicKey(key_2g.DerivePublicKey().GetKeyId(), pubkey));
}

TEST(SigningProviderTest, FillableRefusesScriptsOverTheElementLimit)
{
    FillableSigningProvider fillable;
    // The limit is inclusive: 520 one-byte opcodes are accepted and 521 are refused. A redeem
    // script is pushed as one stack element, and consensus caps an element at 520 bytes.
    const std::vector<unsigned char> largest_bytes(520, OP_1);
    const CScript largest(largest_bytes.begin(), largest_bytes.end());
    std::vector<unsigned char> too_long_bytes(521, OP_1);
    const CScript too_long(too_long_bytes.begin(), too_long_bytes.end());
    {
        // Lives in its own block, so capturing covers just the two additions.
        LogCapture capture;
        EXPECT_TRUE(fillable.AddCScript(largest));
        EXPECT_FALSE(fillable.AddCScript(too_long));
        EXPECT_TRUE(capture.Contains("FillableSigningProvider::AddCScript(): redeemScripts > 520 bytes are invalid"));
    }
    EXPECT_TRUE(fillable.HasScript(ComputeScriptId(largest)));
    EXPECT_FALSE(fillable.HasScript(ComputeScriptId(too_long)));
    EXPECT_EQ(fillable.ListScriptIds().size(), 1u);
}

TEST_F(KeyedProviderTest, KeyIdsBehindDestinations)
{
    FlatSigningProvider flat;
    // A script hash of a witness key hash, and one of something else.
    flat.m_scripts[ComputeScriptId(WPKH_G)] = WPKH_G;
    const CScript bare = ScriptOf({OP_1});
    // A script the provider knows but which names no key, to separate this case from a script hash
    // it cannot resolve at all.
    flat.m_scripts[ComputeScriptId(bare)] = bare;
    // Taproot: a key-path-only output whose internal key the provider knows (odd-prefixed form
    // only), one it does not know, and one with a script tree.
    flat.m_pubkeys[ID_G_ODD] = PubKeyOf("0379be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    const TaprootBuilder known = KeyPathTree(XOnlyOf(KEY_G));
    flat.m_taproot_trees[known.OutputDestination()] = known;
    const TaprootBuilder unknown = KeyPathTree(XOnlyOf(KEY_2G));
    flat.m_taproot_trees[unknown.OutputDestination()] = unknown;
    TaprootBuilder with_tree;
    const std::vector<unsigned char> leaf{0x51};
    // A leaf at depth 0 is the whole tree. The internal key is one the provider knows, so the
    // script tree alone is what rules this output out.
    with_tree.AddLeaf(0, leaf, 0xc0).FinishTree(XOnlyOf(KEY_G));
    flat.m_taproot_trees[with_tree.OutputDestination()] = with_tree;

    // Neither the private keys nor the public keys contain ID_G at this point, so the id comes
    // straight from the destination without a lookup. The same holds for the witness form below.
    EXPECT_EQ(KeyIdForDestination(flat, PKHash{ID_G}), ID_G);
    EXPECT_EQ(KeyIdForDestination(flat, WitnessV0KeyHash{ID_G}), ID_G);
    // A script hash takes one step more: the script is fetched by its id, recognised as a witness
    // key hash, and the id is read out of it.
    EXPECT_EQ(KeyIdForDestination(flat, ScriptHash{WPKH_G}), ID_G);
    EXPECT_EQ(KeyIdForDestination(flat, ScriptHash{bare}), CKeyID{});
    // Never added to the provider, so the hash cannot be resolved and the null id comes back.
    EXPECT_EQ(KeyIdForDestination(flat, ScriptHash{ScriptOf({OP_2})}), CKeyID{});
    // An x-only key carries no parity, so both prefixed forms are candidates. Only the 03 form is
    // known here, which gives ID_G_ODD.
    EXPECT_EQ(KeyIdForDestination(flat, known.OutputDestination()), ID_G_ODD);
    // The spend data is found, but the provider has no public key for either form of this internal
    // key.
    EXPECT_EQ(KeyIdForDestination(flat, unknown.OutputDestination()), CKeyID{});
    EXPECT_EQ(KeyIdForDestination(flat, with_tree.OutputDestination()), CKeyID{});
    EXPECT_EQ(KeyIdForDestination(flat, WitnessV0ScriptHash{WPKH_G}), CKeyID{});
    EXPECT_EQ(KeyIdForDestination(flat, PubKeyDestination{KEY_G}), CKeyID{});
    EXPECT_EQ(KeyIdForDestination(flat, CNoDestination{}), CKeyID{});

    // With both forms known, the even one is tried first.
    flat.m_pubkeys[ID_G] = KEY_G;
    // The same output gave ID_G_ODD before the even form was added, so the result depends on the
    // order of the attempts.
    EXPECT_EQ(KeyIdForDestination(flat, known.OutputDestination()), ID_G);
    // A provider without spend data knows no taproot key.
    EXPECT_EQ(KeyIdForDestination(EMPTY_SIGNING_PROVIDER, known.OutputDestination()), CKeyID{});
}

TEST_F(KeyedProviderTest, HidingConcealsKeysAndOrigins)
{
    FlatSigningProvider flat;
    flat.m_keys[ID_G] = key_g;
    flat.m_origins[ID_G] = {KEY_G, OriginOf("3442193e", {1})};
    flat.m_pubkeys[ID_G] = KEY_G;
    const TaprootBuilder tree = KeyPathTree(XOnlyOf(KEY_G));
    flat.m_taproot_trees[tree.OutputDestination()] = tree;

    for (const bool conceal_keys : {false, true}) {
        for (const bool conceal_origins : {false, true}) {
            const HidingSigningProvider hiding{&flat, conceal_keys, conceal_origins};
            CKey key;
            EXPECT_EQ(hiding.GetPrivateKey(ID_G, key), !conceal_keys);
            // A concealed key leaves the output as it was constructed, which for a default key
            // means invalid.
            EXPECT_EQ(key.IsValid(), !conceal_keys);
            KeyOrigin origin;
            EXPECT_EQ(hiding.GetKeyOriginInfo(ID_G, origin), !conceal_origins);
            CPubKey pubkey;
            // Public keys and taproot data come through under all four combinations; the flags
            // cover private keys and origins alone.
            EXPECT_TRUE(hiding.GetPublicKey(ID_G, pubkey));
            TaprootSpendInfo info;
            EXPECT_TRUE(hiding.GetTaprootSpendInfo(tree.OutputDestination(), info));
            TaprootBuilder out_tree;
            EXPECT_TRUE(hiding.GetTaprootTree(tree.OutputDestination(), out_tree));
            // Stays false even where the key itself was just handed out, so this query cannot tell
            // whether GetPrivateKey would succeed.
            EXPECT_FALSE(hiding.HasPrivateKey(ID_G));
        }
    }
}

TEST_F(KeyedProviderTest, MultiFindsTheKeyInALaterMember)
{
    auto first = std::make_unique<FlatSigningProvider>();
    // Knowing the public key does not make the first member the one to answer for it: each kind of
    // query searches the members anew, and the private key is found in the second.
    first->m_pubkeys[ID_G] = KEY_G;
    auto second = std::make_unique<FlatSigningProvider>();
    second->m_keys[ID_G] = key_g;
    second->m_origins[ID_G] = {KEY_G, OriginOf("3442193e", {})};
    MultiSigningProvider multi;
    multi.AddProvider(std::move(first));
    multi.AddProvider(std::move(second));

    CKey key;
    EXPECT_TRUE(multi.GetPrivateKey(ID_G, key));
    EXPECT_EQ(key, key_g);
    KeyOrigin origin;
    EXPECT_TRUE(multi.GetKeyOriginInfo(ID_G, origin));
    EXPECT_EQ(origin, OriginOf("3442193e", {}));
    TaprootSpendInfo info;
    // Neither member holds a tree, so the search ends without an answer.
    EXPECT_FALSE(multi.GetTaprootSpendInfo(XOnlyOf(KEY_G), info));
}
