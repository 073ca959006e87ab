// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/scoped_chain.h>
#include <test/script/sign_test_util.h>

#include <chainparams.h>
#include <coins.h>
#include <script/script_error.h>
#include <script/solver.h>
#include <util/chaintype.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

using namespace sign_test;

namespace {

// Exercises signing from the single signature up to the whole transaction: creators make
// signatures, ProduceInputSignature turns them into an input script and witness, and
// SignTransactionInputs does this for a transaction against a map of coins. The usual path builds
// a transaction, prepares hash data together with the spent output, signs, writes the result into
// the input and hands it to VerifyInput, so the verifier judges the signature as well as its
// bytes. Two settings recur and have to match: the hash mode of the creator and the flags given to
// the verifier. Googletest builds a new fixture for each test, so provider and coin contents do
// not carry over.
constexpr uint32_t LEGACY_FLAGS = SIGNING_VERIFY_FLAGS;
// Differs from LEGACY_FLAGS in what it accepts: a signature whose hash-type byte carries 0x20
// passes under these flags and fails under the legacy ones, while an ordinary legacy signature
// passes under both.
constexpr uint32_t UNIFIED_FLAGS = SIGNING_VERIFY_FLAGS_UNIFIED;

// Tests creators directly, without the script solver in between. The key of m_pub is already in
// the provider, so when a call with m_pub is refused, a missing key is not the cause.
class SignatureCreatorTest : public ::testing::Test
{
protected:
    // Declared first because members are constructed in declaration order and destroyed in
    // reverse: the curve context is there before the keys are made and goes away after them.
    EllipticCurveContext m_context;
    MapProvider m_provider;
    CKey m_key = KeyFromByte(1);
    CPubKey m_pub;

    void SetUp() override
    {
        m_provider.AddKey(m_key);
        m_pub = m_key.DerivePublicKey();
    }

    /** Prepared data of a one-input, two-output transaction spending `spent`. */
    static PrecomputedTransactionData Prepared(const CMutableTransaction& tx, const CTxOut& spent)
    {
        PrecomputedTransactionData txdata;
        txdata.Prepare(tx, std::vector<CTxOut>{spent}, /*force=*/true);
        return txdata;
    }

    /** Signs a P2PKH spend with the creator, writes the input script and verifies it. */
    static bool SignP2pkh(const MutableTransactionSignatureCreator& creator, const MapProvider& provider,
                          CMutableTransaction& tx, const CPubKey& pub, Bytes& sig)
    {
        // The output script itself is the script code for a P2PKH spend. On refusal the function
        // returns before it touches the transaction. Writing scriptSig afterwards does not
        // invalidate the signature, because the signed message does not cover the input's own
        // scriptSig.
        const CScript spk = P2pkhScript(pub);
        if (!creator.MakeEcdsaSignature(provider, sig, KeyIdOf(pub), spk, SigVersion::BASE)) return false;
        tx.vin[0].scriptSig = CScript{} << sig << Bytes(pub.begin(), pub.end());
        return true;
    }
};

TEST_F(SignatureCreatorTest, LegacyEcdsaDefaultTypeSignsAll)
{
    CMutableTransaction tx = SpendingTx(1, 2);
    const CTxOut spent{50000, P2pkhScript(m_pub)};
    // This constructor takes no precomputed data, which is enough for a legacy ECDSA signature.
    // SIGHASH_DEFAULT has no ECDSA encoding of its own, so it has to come out as SIGHASH_ALL, the
    // 0x01 checked below.
    MutableTransactionSignatureCreator creator{tx, 0, spent.nValue, SIGHASH_DEFAULT};
    Bytes sig;
    ASSERT_TRUE(SignP2pkh(creator, m_provider, tx, m_pub, sig));
    EXPECT_EQ(sig.back(), 0x01);
    // Low R keeps the DER form at 70 bytes at most.
    EXPECT_LE(sig.size(), 71u);
    EXPECT_TRUE(VerifyInput(tx, 0, {spent}, LEGACY_FLAGS));
    // Without the unified rule, the legacy signature still verifies under it.
    EXPECT_TRUE(VerifyInput(tx, 0, {spent}, UNIFIED_FLAGS));
}

TEST_F(SignatureCreatorTest, UnifiedEcdsaHashTypes)
{
    struct Case {
        int requested;
        unsigned char expected;
    };
    // The expected byte is the requested type with 0x20 set, after 0x00 has been turned into ALL.
    // So 0x83 gives 0x83 | 0x20 = 0xA3, and 0x00 gives 0x01 | 0x20 = 0x21. Asking for 0x21
    // directly also gives 0x21: the flag is set, not added, so naming it twice does no harm.
    for (const Case c : {Case{0x00, 0x21}, Case{0x01, 0x21}, Case{0x02, 0x22}, Case{0x03, 0x23}, Case{0x83, 0xA3},
                         Case{0x21, 0x21}}) {
        SCOPED_TRACE(c.requested);
        CMutableTransaction tx = SpendingTx(1, 2);
        const CTxOut spent{50000, P2pkhScript(m_pub)};
        // The creator receives a pointer to this data, so it is declared before the creator and
        // lives at least as long. It is prepared from the transaction before scriptSig is filled
        // in.
        const PrecomputedTransactionData txdata = Prepared(tx, spent);
        MutableTransactionSignatureCreator creator{tx, 0, spent.nValue, &txdata, c.requested};
        // The mode is a public member set after construction. Without this line the creator stays
        // in legacy mode, where UnifiedFlagRefusedInLegacyMode shows that the 0x21 case would be
        // refused.
        creator.m_hash_mode = SigningHashMode::UNIFIED;
        Bytes sig;
        ASSERT_TRUE(SignP2pkh(creator, m_provider, tx, m_pub, sig));
        EXPECT_EQ(sig.back(), c.expected);
        EXPECT_TRUE(VerifyInput(tx, 0, {spent}, UNIFIED_FLAGS));
        // The unified hash-type flag is not a valid encoding without the unified rule.
        EXPECT_FALSE(VerifyInput(tx, 0, {spent}, LEGACY_FLAGS));
    }
}

TEST_F(SignatureCreatorTest, UnifiedFlagRefusedInLegacyMode)
{
    CMutableTransaction tx = SpendingTx(1);
    const CTxOut spent{50000, TaprootScript(XOnlyOf(m_pub))};
    const PrecomputedTransactionData txdata = Prepared(tx, spent);
    // All three values contain the 0x20 bit: alone, with ALL, and with SINGLE plus ANYONECANPAY.
    // The key is known and the data includes the spent output, so the hash type is the one thing
    // left to refuse, for ECDSA and Schnorr alike.
    for (const int hash_type : {0x20, 0x21, 0xA3}) {
        MutableTransactionSignatureCreator creator{tx, 0, spent.nValue, &txdata, hash_type};
        Bytes sig;
        EXPECT_FALSE(creator.MakeEcdsaSignature(m_provider, sig, KeyIdOf(m_pub), P2pkhScript(m_pub), SigVersion::BASE));
        EXPECT_FALSE(creator.MakeSchnorrSignature(m_provider, sig, XOnlyOf(m_pub), nullptr, nullptr, SigVersion::TAPROOT));
    }
}

TEST_F(SignatureCreatorTest, PrecomputedDataRequirements)
{
    CMutableTransaction tx = SpendingTx(1);
    const CScript spk = P2pkhScript(m_pub);
    Bytes sig;

    // The legacy message for a BASE script needs just the transaction, so ECDSA works without
    // precomputed data. The taproot message also covers the spent outputs, which this creator has
    // no way to know, so the Schnorr call is refused.
    MutableTransactionSignatureCreator legacy{tx, 0, 1000, SIGHASH_ALL};
    EXPECT_TRUE(legacy.MakeEcdsaSignature(m_provider, sig, KeyIdOf(m_pub), spk, SigVersion::BASE));
    EXPECT_FALSE(legacy.MakeSchnorrSignature(m_provider, sig, XOnlyOf(m_pub), nullptr, nullptr, SigVersion::TAPROOT));

    MutableTransactionSignatureCreator unified{tx, 0, 1000, SIGHASH_ALL};
    // In unified mode even the ECDSA signature for a BASE script needs the precomputed data. The
    // same key, script and amount succeeded above in legacy mode, so the mode alone makes the
    // difference.
    unified.m_hash_mode = SigningHashMode::UNIFIED;
    EXPECT_FALSE(unified.MakeEcdsaSignature(m_provider, sig, KeyIdOf(m_pub), spk, SigVersion::BASE));
    EXPECT_FALSE(unified.MakeSchnorrSignature(m_provider, sig, XOnlyOf(m_pub), nullptr, nullptr, SigVersion::TAPROOT));

    // Data prepared without spent outputs is not enough for taproot.
    PrecomputedTransactionData partial;
    partial.Prepare(tx, {}, /*force=*/true);
    MutableTransactionSignatureCreator no_spent{tx, 0, 1000, &partial, SIGHASH_DEFAULT};
    EXPECT_FALSE(no_spent.MakeSchnorrSignature(m_provider, sig, XOnlyOf(m_pub), nullptr, nullptr, SigVersion::TAPROOT));
}

TEST_F(SignatureCreatorTest, WitnessV0KeyAndAmountRules)
{
    const CKey uncompressed = KeyFromByte(2, /*compressed=*/false);
    // Both forms of key are in the provider, so the refusal below comes from the key's encoding
    // and not from a failed lookup.
    m_provider.AddKey(uncompressed);
    const CPubKey upub = uncompressed.DerivePublicKey();
    CMutableTransaction tx = SpendingTx(1);
    Bytes sig;

    MutableTransactionSignatureCreator ok{tx, 0, 1000, SIGHASH_ALL};
    // Witness v0 takes compressed keys only. The three calls separate the rule from its causes: a
    // compressed key passes, the uncompressed one fails, and the same uncompressed key passes
    // again once the version is BASE.
    EXPECT_TRUE(ok.MakeEcdsaSignature(m_provider, sig, KeyIdOf(m_pub), P2pkhScript(m_pub), SigVersion::WITNESS_V0));
    EXPECT_FALSE(ok.MakeEcdsaSignature(m_provider, sig, KeyIdOf(upub), P2pkhScript(upub), SigVersion::WITNESS_V0));
    EXPECT_TRUE(ok.MakeEcdsaSignature(m_provider, sig, KeyIdOf(upub), P2pkhScript(upub), SigVersion::BASE));

    // The two values just outside the valid range 0 to MAX_MONEY. A witness v0 message commits to
    // the amount, so an impossible amount is refused there; the BASE message has no amount in it,
    // so the same creator still signs.
    for (const CAmount amount : {CAmount{-1}, MAX_MONEY + 1}) {
        MutableTransactionSignatureCreator creator{tx, 0, amount, SIGHASH_ALL};
        EXPECT_FALSE(creator.MakeEcdsaSignature(m_provider, sig, KeyIdOf(m_pub), P2pkhScript(m_pub), SigVersion::WITNESS_V0));
        EXPECT_TRUE(creator.MakeEcdsaSignature(m_provider, sig, KeyIdOf(m_pub), P2pkhScript(m_pub), SigVersion::BASE));
    }
    // The upper bound is inclusive: exactly MAX_MONEY is accepted, one unit more was refused in
    // the loop above.
    MutableTransactionSignatureCreator max{tx, 0, MAX_MONEY, SIGHASH_ALL};
    EXPECT_TRUE(max.MakeEcdsaSignature(m_provider, sig, KeyIdOf(m_pub), P2pkhScript(m_pub), SigVersion::WITNESS_V0));

    // An unknown key gives nothing.
    const CPubKey other = KeyFromByte(9).DerivePublicKey();
    EXPECT_FALSE(ok.MakeEcdsaSignature(m_provider, sig, KeyIdOf(other), P2pkhScript(other), SigVersion::BASE));
}

TEST_F(SignatureCreatorTest, WitnessV0SignatureVerifies)
{
    CMutableTransaction tx = SpendingTx(1);
    const CTxOut spent{70000, P2wpkhScript(m_pub)};
    const PrecomputedTransactionData txdata = Prepared(tx, spent);
    MutableTransactionSignatureCreator creator{tx, 0, spent.nValue, &txdata, SIGHASH_ALL};
    Bytes sig;
    // The script code for a P2WPKH spend is the P2PKH script of the same key, not the witness
    // program in the output. Passing spent.scriptPubKey here would sign a different message and
    // the check below would fail.
    ASSERT_TRUE(creator.MakeEcdsaSignature(m_provider, sig, KeyIdOf(m_pub), P2pkhScript(m_pub), SigVersion::WITNESS_V0));
    // The order is fixed by the P2WPKH rules: signature first, public key on top. The input script
    // has to stay empty for a native witness spend, so nothing is written to it.
    tx.vin[0].scriptWitness.stack = {sig, Bytes(m_pub.begin(), m_pub.end())};
    EXPECT_TRUE(VerifyInput(tx, 0, {spent}, LEGACY_FLAGS));
    // The amount is committed to.
    EXPECT_FALSE(VerifyInput(tx, 0, {CTxOut{70001, spent.scriptPubKey}}, LEGACY_FLAGS));
}

TEST_F(SignatureCreatorTest, TaprootKeyPathSizesAndVerification)
{
    // The output key of a key-path-only output: the internal key tweaked with no script tree.
    const XOnlyPublicKey internal = XOnlyOf(m_pub);
    // The result is optional, since a tweak can fail, and its first part is the output key. The
    // tests put that key in the output but keep handing the untweaked internal key to the creator.
    const auto tweaked = internal.ApplyTapTweak(nullptr);
    ASSERT_TRUE(tweaked.has_value());
    const CScript spk = CScript{} << OP_1 << Bytes(tweaked->first.begin(), tweaked->first.end());
    const CTxOut spent{90000, spk};

    struct Case {
        int hash_type;
        SigningHashMode mode;
        size_t size;
        int last; // -1: no hash-type byte
        uint32_t flags;
    };
    // Legacy mode drops the hash-type byte for DEFAULT, leaving the bare 64-byte signature, and
    // appends it for other types. Unified mode has to show its flag, so even DEFAULT grows to 65
    // bytes: 0x00 and 0x20 both end in 0x21, and 0x82 ends in 0x82 | 0x20 = 0xA2.
    for (const Case c : {Case{0x00, SigningHashMode::LEGACY, 64, -1, LEGACY_FLAGS},
                         Case{0x01, SigningHashMode::LEGACY, 65, 0x01, LEGACY_FLAGS},
                         Case{0x83, SigningHashMode::LEGACY, 65, 0x83, LEGACY_FLAGS},
                         Case{0x00, SigningHashMode::UNIFIED, 65, 0x21, UNIFIED_FLAGS},
                         Case{0x20, SigningHashMode::UNIFIED, 65, 0x21, UNIFIED_FLAGS},
                         Case{0x82, SigningHashMode::UNIFIED, 65, 0xA2, UNIFIED_FLAGS}}) {
        SCOPED_TRACE(c.hash_type);
        CMutableTransaction tx = SpendingTx(1);
        const PrecomputedTransactionData txdata = Prepared(tx, spent);
        MutableTransactionSignatureCreator creator{tx, 0, spent.nValue, &txdata, c.hash_type};
        creator.m_hash_mode = c.mode;
        Bytes sig;
        // A zero merkle root asks for the tweak of an output without script tree.
        const uint256 no_tree{};
        // The key passed is the internal one, while the output holds the tweaked one. Verification
        // below therefore succeeds only if the creator applied the same tweak to the private key
        // before signing.
        ASSERT_TRUE(creator.MakeSchnorrSignature(m_provider, sig, internal, nullptr, &no_tree, SigVersion::TAPROOT));
        ASSERT_EQ(sig.size(), c.size);
        // The case with -1 has no trailing byte to look at: its last byte belongs to the signature
        // itself and may have any value.
        if (c.last >= 0) {
            EXPECT_EQ(sig.back(), c.last);
        }
        tx.vin[0].scriptWitness.stack = {sig};
        EXPECT_TRUE(VerifyInput(tx, 0, {spent}, c.flags));
    }
}

TEST_F(SignatureCreatorTest, TapscriptNeedsLeafHash)
{
    CMutableTransaction tx = SpendingTx(1);
    // The key in this output has nothing to do with the signing key. That is enough here, because
    // the test looks at whether a signature is made and how long it is, and does not run the
    // verifier.
    const CTxOut spent{90000, CScript{} << OP_1 << Bytes(32, 0x11)};
    const PrecomputedTransactionData txdata = Prepared(tx, spent);
    MutableTransactionSignatureCreator creator{tx, 0, spent.nValue, &txdata, SIGHASH_DEFAULT};
    Bytes sig;
    // A tapscript signature commits to the leaf it is used in, so without a leaf hash there is no
    // message to sign. The next call differs only in passing one, and succeeds.
    EXPECT_FALSE(creator.MakeSchnorrSignature(m_provider, sig, XOnlyOf(m_pub), nullptr, nullptr, SigVersion::TAPSCRIPT));
    const uint256 leaf = TaprootLeafHash(0xC0, ScriptBytes(CScript{} << OP_1));
    EXPECT_TRUE(creator.MakeSchnorrSignature(m_provider, sig, XOnlyOf(m_pub), &leaf, nullptr, SigVersion::TAPSCRIPT));
    EXPECT_EQ(sig.size(), 64u);
    // The key path ignores a leaf hash.
    EXPECT_TRUE(creator.MakeSchnorrSignature(m_provider, sig, XOnlyOf(m_pub), &leaf, nullptr, SigVersion::TAPROOT));
}

TEST_F(SignatureCreatorTest, XOnlyKeyFoundUnderOddKeyId)
{
    // Find a key whose public key has an odd y: the provider then knows it only by the 0x03 id.
    CKey odd_key;
    // The first byte of a compressed key is 0x02 for an even y and 0x03 for an odd one. The search
    // stops at the first odd key; if it ended without finding one, the assertion after it would
    // stop the test.
    for (unsigned char n = 2; n < 60; ++n) {
        odd_key = KeyFromByte(n);
        if (odd_key.DerivePublicKey().begin()[0] == 0x03) break;
    }
    const CPubKey odd_pub = odd_key.DerivePublicKey();
    ASSERT_EQ(odd_pub.begin()[0], 0x03);
    // A separate provider holding just the odd key. The one in the fixture already contains
    // another key, which has no part in this lookup.
    MapProvider provider;
    provider.AddKey(odd_key);
    const XOnlyPublicKey xonly = XOnlyOf(odd_pub);
    // An x-only key has lost the parity of y, so it stands for two possible compressed keys and
    // two ids. The id at index 1 is the 0x03 form, which means a lookup that tried just the first
    // id would not find this key.
    ASSERT_EQ(xonly.GetKeyIDs().at(1), KeyIdOf(odd_pub));

    CMutableTransaction tx = SpendingTx(1);
    const auto tweaked = xonly.ApplyTapTweak(nullptr);
    ASSERT_TRUE(tweaked.has_value());
    const CTxOut spent{5000, CScript{} << OP_1 << Bytes(tweaked->first.begin(), tweaked->first.end())};
    const PrecomputedTransactionData txdata = Prepared(tx, spent);
    MutableTransactionSignatureCreator creator{tx, 0, spent.nValue, &txdata, SIGHASH_DEFAULT};
    Bytes sig;
    const uint256 no_tree{};
    ASSERT_TRUE(creator.MakeSchnorrSignature(provider, sig, xonly, nullptr, &no_tree, SigVersion::TAPROOT));
    tx.vin[0].scriptWitness.stack = {sig};
    EXPECT_TRUE(VerifyInput(tx, 0, {spent}, LEGACY_FLAGS));
}

TEST(DummySignatureTest, EcdsaShapes)
{
    MapProvider provider;
    Bytes sig;
    ASSERT_TRUE(DUMMY_CREATOR_TYPICAL.MakeEcdsaSignature(provider, sig, CKeyID{}, CScript{}, SigVersion::BASE));
    // Traced by length: R and S are each 32 bytes, 0x01 followed by 31 zeros, and each has a
    // two-byte header, so the body is 2 * 34 = 68 = 0x44. With the two-byte sequence header that
    // is 70 bytes, and the hash-type byte makes 71. The leading 0x01 keeps each number positive
    // and free of padding.
    Bytes expected{0x30, 0x44, 0x02, 0x20, 0x01};
    expected.insert(expected.end(), 31, 0x00);
    expected.insert(expected.end(), {0x02, 0x20, 0x01});
    expected.insert(expected.end(), 31, 0x00);
    expected.push_back(0x01);
    EXPECT_EQ(sig, expected);
    EXPECT_EQ(sig.size(), 71u);

    Bytes unified_sig;
    // The unified dummy yields the same ECDSA bytes as the legacy one. An ECDSA signature carries
    // a hash-type byte in both modes, so its size, which is what a placeholder is for, does not
    // change.
    ASSERT_TRUE(DUMMY_CREATOR_UNIFIED.MakeEcdsaSignature(provider, unified_sig, CKeyID{}, CScript{}, SigVersion::WITNESS_V0));
    EXPECT_EQ(unified_sig, expected);

    // With a 33-byte R the body is 35 + 34 = 69 = 0x45 and the whole is 72 bytes. R fills indexes
    // 4 to 36, which puts the tag of S at 37, its length at 38, its first byte at 39 and the hash
    // type at 71.
    const DummySignatureCreator long_r{33, 32, SigningHashMode::LEGACY};
    ASSERT_TRUE(long_r.MakeEcdsaSignature(provider, sig, CKeyID{}, CScript{}, SigVersion::BASE));
    ASSERT_EQ(sig.size(), 72u);
    EXPECT_EQ(sig[1], 0x45);
    EXPECT_EQ(sig[3], 0x21);
    EXPECT_EQ(sig[4], 0x01);
    EXPECT_EQ(sig[37], 0x02);
    EXPECT_EQ(sig[38], 0x20);
    EXPECT_EQ(sig[39], 0x01);
    EXPECT_EQ(sig[71], 0x01);
    // The placeholder has the form of a strict DER signature.
    EXPECT_TRUE(IsStrictDerSignature(expected));
}

TEST(DummySignatureTest, SchnorrShapesAndModes)
{
    MapProvider provider;
    Bytes sig;
    ASSERT_TRUE(DUMMY_CREATOR_TYPICAL.MakeSchnorrSignature(provider, sig, XOnlyPublicKey{}, nullptr, nullptr,
                                                           SigVersion::TAPROOT));
    EXPECT_EQ(sig, Bytes(64, 0));
    // For Schnorr the mode does change the size. The unified placeholder needs the trailing 0x21,
    // so it is 65 bytes against 64, and a size estimate made with the wrong dummy would be one
    // byte off per signature.
    ASSERT_TRUE(DUMMY_CREATOR_UNIFIED.MakeSchnorrSignature(provider, sig, XOnlyPublicKey{}, nullptr, nullptr,
                                                           SigVersion::TAPSCRIPT));
    Bytes expected(64, 0);
    expected.push_back(0x21);
    EXPECT_EQ(sig, expected);
    EXPECT_EQ(DUMMY_CREATOR_TYPICAL.HashMode(), SigningHashMode::LEGACY);
    EXPECT_EQ(DUMMY_CREATOR_UNIFIED.HashMode(), SigningHashMode::UNIFIED);
    EXPECT_EQ(&DUMMY_CREATOR_TYPICAL.GetChecker(), &DUMMY_CHECKER_INSTANCE);
}

TEST(DummySignatureTest, CheckerAcceptsAnyNonEmptySignature)
{
    // The dummy checker looks at the signature alone: an empty one fails even with a key present,
    // and a one-byte one passes even with an empty key. Failing on empty matters, because scripts
    // use an empty signature to mean that a key did not sign.
    const BaseSignatureChecker& checker = DUMMY_CHECKER_INSTANCE;
    const Bytes one{0x00};
    ScriptExecContext execdata;
    EXPECT_FALSE(checker.CheckEcdsaSig({}, one, CScript{}, SigVersion::BASE, 0));
    EXPECT_TRUE(checker.CheckEcdsaSig(one, {}, CScript{}, SigVersion::WITNESS_V0, 1));
    EXPECT_FALSE(checker.CheckSchnorrSig({}, one, SigVersion::TAPROOT, execdata, nullptr, 0));
    EXPECT_TRUE(checker.CheckSchnorrSig(one, one, SigVersion::TAPSCRIPT, execdata, nullptr, 0));
    EXPECT_TRUE(checker.CheckLockTimeValue(ScriptNumber{500}));
    EXPECT_TRUE(checker.CheckSequenceValue(ScriptNumber{7}));
}


// ---- Producing input signatures ----

/** A fixture with a selected chain: regtest does not schedule the signature-hash fork. */
class ProduceSignatureTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    EllipticCurveContext m_context;
    MapProvider m_provider;
    // SetUp makes four keys but puts none of them into m_provider. Each test adds the ones its
    // signer is meant to hold, which lets the tests for missing keys run against an empty or
    // partly filled provider.
    std::vector<CKey> m_keys;
    std::vector<CPubKey> m_pubs;

    void SetUp() override
    {
        for (unsigned char n = 1; n <= 4; ++n) {
            m_keys.push_back(KeyFromByte(n));
            m_pubs.push_back(m_keys.back().DerivePublicKey());
        }
    }

    /**
     * Signs input 0 of a one-input transaction spending `spent` in `mode`, writes the result into
     * the transaction and returns the signing data.
     */
    SigningData Sign(CMutableTransaction& tx, const CTxOut& spent, SigningHashMode mode, int hash_type = SIGHASH_DEFAULT)
    {
        // Prepared here on each call, so the hash data belongs to the transaction and output at
        // hand. The creator points to it, and both end with this function; the returned signing
        // data is what the caller keeps.
        PrecomputedTransactionData txdata;
        txdata.Prepare(tx, std::vector<CTxOut>{spent}, /*force=*/true);
        MutableTransactionSignatureCreator creator{tx, 0, spent.nValue, &txdata, hash_type};
        creator.m_hash_mode = mode;
        // Starts empty, so nothing already in the input is read back. Calling Sign twice on one
        // transaction therefore signs afresh and does not combine with the first result.
        SigningData sigdata;
        // The return value is not used. Callers read sigdata.complete, because several of them
        // expect failure, and the data is applied to the input in either case so that partial
        // results can be inspected.
        ProduceInputSignature(m_provider, creator, spent.scriptPubKey, sigdata);
        ApplySigningDataToInput(tx.vin[0], sigdata);
        return sigdata;
    }
};

TEST_F(ProduceSignatureTest, EveryTemplateSignsAndVerifies)
{
    for (const CKey& key : m_keys) m_provider.AddKey(key);
    const CScript multisig = MultisigScript(2, {m_pubs[0], m_pubs[1], m_pubs[2]});
    const CScript wpkh = P2wpkhScript(m_pubs[1]);
    // An output that pays to a hash does not reveal its script, so the provider has to supply it
    // by hash. This registration covers the P2SH and P2WSH multisig cases, the next one the nested
    // P2WPKH case.
    m_provider.AddScript(multisig);
    m_provider.AddScript(wpkh);

    // The witness field tells whether the spend has a witness, which is also true for the
    // P2SH-wrapped forms although they need an input script as well. The signatures field is a
    // lower bound on the number collected, not an exact count.
    struct Case {
        const char* name;
        CScript output;
        bool witness;
        size_t signatures;
    };
    const std::vector<Case> cases{
        {"p2pk", CScript{} << Bytes(m_pubs[0].begin(), m_pubs[0].end()) << OP_CHECKSIG, false, 1},
        {"p2pkh", P2pkhScript(m_pubs[0]), false, 1},
        {"p2wpkh", P2wpkhScript(m_pubs[1]), true, 1},
        {"p2sh-p2wpkh", P2shScript(wpkh), true, 1},
        {"bare multisig", multisig, false, 2},
        {"p2sh multisig", P2shScript(multisig), false, 2},
        {"p2wsh multisig", P2wshScript(multisig), true, 2},
        {"p2sh-p2wsh multisig", P2shScript(P2wshScript(multisig)), true, 2},
    };
    // The P2SH-P2WSH case needs two lookups: the outer hash leads to this witness program, and the
    // program leads to the multisig script registered above. Without this line the first lookup
    // would fail.
    m_provider.AddScript(P2wshScript(multisig));

    for (const SigningHashMode mode : {SigningHashMode::LEGACY, SigningHashMode::UNIFIED}) {
        const bool unified = mode == SigningHashMode::UNIFIED;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string{c.name} + (unified ? " unified" : " legacy"));
            CMutableTransaction tx = SpendingTx(1);
            const CTxOut spent{123456, c.output};
            const SigningData sigdata = Sign(tx, spent, mode);
            EXPECT_TRUE(sigdata.complete);
            EXPECT_EQ(sigdata.witness, c.witness);
            // Checks the transaction as well as the signing data: a legacy spend must leave the
            // witness empty, and a witness spend must have written one.
            EXPECT_EQ(tx.vin[0].scriptWitness.IsNull(), !c.witness);
            // Multisig asks every key, so all three signatures are collected even though two suffice.
            EXPECT_GE(sigdata.partial_signatures.size(), c.signatures);
            // The map goes from key id to a pair of public key and signature, and the last byte of
            // the signature is the hash type. Sign was called with SIGHASH_DEFAULT, so ECDSA shows
            // it as 0x01, or as 0x21 with the unified flag.
            for (const auto& [keyid, entry] : sigdata.partial_signatures) {
                EXPECT_EQ(entry.second.back(), unified ? 0x21 : 0x01);
            }
            EXPECT_TRUE(VerifyInput(tx, 0, {spent}, unified ? UNIFIED_FLAGS : LEGACY_FLAGS));
            // Unified signatures are refused where the unified rule is not in force, and the
            // amount is committed to by every unified and every witness signature.
            if (unified) {
                EXPECT_FALSE(VerifyInput(tx, 0, {spent}, LEGACY_FLAGS));
            }
            // The output is changed by one unit, from 123456 to 123457. Legacy spends without a
            // witness are left out, because their message does not contain the amount and they
            // would still verify.
            if (unified || c.witness) {
                EXPECT_FALSE(VerifyInput(tx, 0, {CTxOut{123457, c.output}}, UNIFIED_FLAGS));
            }
        }
    }
}

TEST_F(ProduceSignatureTest, TaprootKeyPathWinsOverScriptPath)
{
    m_provider.AddKey(m_keys[0]);
    m_provider.AddKey(m_keys[1]);
    const XOnlyPublicKey internal = XOnlyOf(m_pubs[0]);
    const CScript leaf = CScript{} << XOnlyBytes(XOnlyOf(m_pubs[1])) << OP_CHECKSIG;
    TaprootBuilder builder;
    // The only leaf sits at depth 0, so its hash is the merkle root. FinishTree combines the root
    // with the internal key, and AddTree returns the resulting output key and lets the provider
    // know the tree.
    builder.AddLeaf(0, ScriptBytes(leaf), TAPROOT_LEAF_TAPSCRIPT).FinishTree(internal);
    const XOnlyPublicKey output = m_provider.AddTree(builder);
    const CTxOut spent{40000, TaprootScript(output)};

    for (const SigningHashMode mode : {SigningHashMode::LEGACY, SigningHashMode::UNIFIED}) {
        const bool unified = mode == SigningHashMode::UNIFIED;
        CMutableTransaction tx = SpendingTx(1);
        const SigningData sigdata = Sign(tx, spent, mode);
        ASSERT_TRUE(sigdata.complete);
        EXPECT_TRUE(sigdata.witness);
        EXPECT_TRUE(tx.vin[0].scriptSig.empty());
        // One element means a key-path spend; a script-path spend would also carry the script and
        // a control block. The leaf's key is in the provider too, so the empty
        // taproot_script_path_sigs below shows that the leaf was not signed once the key path
        // worked.
        ASSERT_EQ(tx.vin[0].scriptWitness.stack.size(), 1u);
        EXPECT_EQ(tx.vin[0].scriptWitness.stack[0].size(), unified ? 65u : 64u);
        EXPECT_EQ(sigdata.taproot_key_path_sig, tx.vin[0].scriptWitness.stack[0]);
        EXPECT_TRUE(sigdata.taproot_script_path_sigs.empty());
        ASSERT_TRUE(sigdata.tr_tree.has_value());
        EXPECT_EQ(sigdata.tr_spend_info.inner_key, internal);
        EXPECT_TRUE(VerifyInput(tx, 0, {spent}, unified ? UNIFIED_FLAGS : LEGACY_FLAGS));
    }
}

TEST_F(ProduceSignatureTest, TaprootScriptPathPicksSmallestThenFirstLeaf)
{
    // The internal key has no private key here, so only the leaves can sign.
    m_provider.AddKey(m_keys[1]);
    m_provider.AddKey(m_keys[2]);
    const XOnlyPublicKey internal = XOnlyOf(m_pubs[3]);
    const CScript leaf_b = CScript{} << XOnlyBytes(XOnlyOf(m_pubs[1])) << OP_CHECKSIG;
    const CScript leaf_c = CScript{} << XOnlyBytes(XOnlyOf(m_pubs[2])) << OP_CHECKSIG;
    // A larger satisfiable leaf: two signatures.
    const CScript leaf_bc = CScript{} << XOnlyBytes(XOnlyOf(m_pubs[1])) << OP_CHECKSIGVERIFY
                                      << XOnlyBytes(XOnlyOf(m_pubs[2])) << OP_CHECKSIG;
    // The same script as leaf_b but an unknown leaf version: never used.
    TaprootBuilder builder;
    // Depths 1, 2, 3 and 3 fill the tree exactly: 1/2 + 1/4 + 1/8 + 1/8 = 1. The leaf with version
    // 0xC2 is nearer the root than its twin, so its control block would be shorter. If unknown
    // versions were considered, that leaf would win, and the control block size checked below
    // would differ.
    builder.AddLeaf(1, ScriptBytes(leaf_bc), TAPROOT_LEAF_TAPSCRIPT)
        .AddLeaf(2, ScriptBytes(leaf_b), 0xC2)
        .AddLeaf(3, ScriptBytes(leaf_c), TAPROOT_LEAF_TAPSCRIPT)
        .AddLeaf(3, ScriptBytes(leaf_b), TAPROOT_LEAF_TAPSCRIPT)
        .FinishTree(internal);
    ASSERT_TRUE(builder.IsComplete());
    const XOnlyPublicKey output = m_provider.AddTree(builder);
    const CTxOut spent{40000, TaprootScript(output)};

    for (const SigningHashMode mode : {SigningHashMode::LEGACY, SigningHashMode::UNIFIED}) {
        const bool unified = mode == SigningHashMode::UNIFIED;
        CMutableTransaction tx = SpendingTx(1);
        const SigningData sigdata = Sign(tx, spent, mode);
        ASSERT_TRUE(sigdata.complete);
        EXPECT_TRUE(sigdata.taproot_key_path_sig.empty());
        const auto& stack = tx.vin[0].scriptWitness.stack;
        // Signature, script and control block. In legacy mode leaf_b costs 64 + 34 + 129 = 227
        // bytes, and leaf_bc, although nearer the root, costs 128 + 68 + 65 = 261. The leaf at
        // depth 1 is therefore not the cheapest, and a choice by depth alone would get this wrong.
        ASSERT_EQ(stack.size(), 3u);
        EXPECT_EQ(stack[0].size(), unified ? 65u : 64u);
        // leaf_b and leaf_c have equal witness sizes; the keys differ only in their bytes, so
        // the leaf whose script sorts first is taken.
        const Bytes first = std::min(ScriptBytes(leaf_b), ScriptBytes(leaf_c));
        EXPECT_EQ(stack[1], first);
        // Its control block: leaf version with parity, the internal key, then two path hashes.
        EXPECT_EQ(stack[2].size(), 33u + 32u * 3);
        // The lowest bit of the first byte holds the parity of the output key and depends on the
        // keys used. The mask removes it, so the comparison sees just the leaf version.
        EXPECT_EQ(stack[2][0] & TAPROOT_LEAF_MASK, TAPROOT_LEAF_TAPSCRIPT);
        EXPECT_TRUE(VerifyInput(tx, 0, {spent}, unified ? UNIFIED_FLAGS : LEGACY_FLAGS));
    }
}

TEST_F(ProduceSignatureTest, TaprootUnsignableKeepsExistingWitness)
{
    // Neither a private key nor a script tree for this output is in the provider, so both the key
    // path and the script path are closed.
    const XOnlyPublicKey output = XOnlyOf(m_pubs[3]);
    CMutableTransaction tx = SpendingTx(1);
    PrecomputedTransactionData txdata;
    const CTxOut spent{1000, TaprootScript(output)};
    txdata.Prepare(tx, std::vector<CTxOut>{spent}, true);
    MutableTransactionSignatureCreator creator{tx, 0, spent.nValue, &txdata, SIGHASH_DEFAULT};
    SigningData sigdata;
    // Stands for a witness that was there before the attempt. A failed attempt must leave it as it
    // was, or the caller would lose data it cannot rebuild. The witness flag is still set, since
    // the output type alone decides that.
    sigdata.script_witness.stack = {Bytes{0x01, 0x02}};
    EXPECT_FALSE(ProduceInputSignature(m_provider, creator, spent.scriptPubKey, sigdata));
    EXPECT_TRUE(sigdata.witness);
    EXPECT_EQ(sigdata.script_witness.stack, std::vector<Bytes>{Bytes({0x01, 0x02})});
}

TEST_F(ProduceSignatureTest, PartialMultisig)
{
    const CScript two_of_three = MultisigScript(2, {m_pubs[0], m_pubs[1], m_pubs[2]});
    CMutableTransaction tx = SpendingTx(1);
    const CTxOut spent{1000, two_of_three};

    // No key at all: one placeholder per missing signature after the extra element.
    SigningData none = Sign(tx, spent, SigningHashMode::LEGACY);
    EXPECT_FALSE(none.complete);
    // Three zeros for a 2-of-3: the extra element that CHECKMULTISIG consumes, then one for each
    // of the two signatures required. The count follows the threshold, not the number of keys.
    EXPECT_EQ(ScriptBytes(none.script_sig), (Bytes{OP_0, OP_0, OP_0}));

    m_provider.AddKey(m_keys[1]);
    // The same transaction is signed again although its input now holds the placeholders. That
    // works because Sign starts from empty data and the legacy message does not cover the input's
    // own script.
    const SigningData partial = Sign(tx, spent, SigningHashMode::LEGACY);
    EXPECT_FALSE(partial.complete);
    ASSERT_EQ(partial.partial_signatures.size(), 1u);
    const Bytes& sig = partial.partial_signatures.at(KeyIdOf(m_pubs[1])).second;
    EXPECT_EQ(ScriptBytes(partial.script_sig), ScriptBytes(CScript{} << OP_0 << sig << OP_0));
    // Both keys that did not sign are listed, in the order of the script, even though one more
    // signature would be enough. The caller can choose which of them to ask.
    EXPECT_EQ(partial.missing_sigs, (std::vector<CKeyID>{KeyIdOf(m_pubs[0]), KeyIdOf(m_pubs[2])}));

    // 1-of-2 with both keys: one signature on the stack, both collected.
    m_provider.AddKey(m_keys[0]);
    const CTxOut one_of_two{1000, MultisigScript(1, {m_pubs[0], m_pubs[1]})};
    CMutableTransaction tx2 = SpendingTx(1);
    const SigningData both = Sign(tx2, one_of_two, SigningHashMode::LEGACY);
    EXPECT_TRUE(both.complete);
    EXPECT_EQ(both.partial_signatures.size(), 2u);
    // Key 1 was added to the provider before key 0, yet the signature of key 0 goes on the stack.
    // The order comes from the script, as CHECKMULTISIG requires, and not from the provider.
    const Bytes& first_sig = both.partial_signatures.at(KeyIdOf(m_pubs[0])).second;
    EXPECT_EQ(ScriptBytes(both.script_sig), ScriptBytes(CScript{} << OP_0 << first_sig));
    EXPECT_TRUE(VerifyInput(tx2, 0, {one_of_two}, LEGACY_FLAGS));
}

TEST_F(ProduceSignatureTest, MissingKeysAndScriptsAreRecorded)
{
    CMutableTransaction tx = SpendingTx(1);

    // The provider is empty at this point. For a P2PKH output the script holds just the key's
    // hash, so what is missing is the public key, reported by id, and the input script stays empty
    // without placeholders.
    const SigningData pkh = Sign(tx, CTxOut{1000, P2pkhScript(m_pubs[0])}, SigningHashMode::LEGACY);
    EXPECT_FALSE(pkh.complete);
    EXPECT_EQ(pkh.missing_pubkeys, std::vector<CKeyID>{KeyIdOf(m_pubs[0])});
    EXPECT_TRUE(pkh.script_sig.empty());

    const CScript redeem = CScript{} << OP_1;
    const SigningData sh = Sign(tx, CTxOut{1000, P2shScript(redeem)}, SigningHashMode::LEGACY);
    EXPECT_FALSE(sh.complete);
    // The missing script is named by the hash found in the output: HASH160 for P2SH here, and a
    // single SHA-256 for P2WSH below. Each has its own field, so a caller knows which hash to
    // search by.
    EXPECT_EQ(Bytes(sh.missing_redeem_script.begin(), sh.missing_redeem_script.end()), Hash160Of(ScriptBytes(redeem)));
    EXPECT_TRUE(sh.script_sig.empty());

    const SigningData wsh = Sign(tx, CTxOut{1000, P2wshScript(redeem)}, SigningHashMode::LEGACY);
    EXPECT_FALSE(wsh.complete);
    EXPECT_EQ(Bytes(wsh.missing_witness_script.begin(), wsh.missing_witness_script.end()), Sha256Of(ScriptBytes(redeem)));
    // With the witness script unknown, the data is not marked as a witness spend, unlike the
    // unsignable taproot output in TaprootUnsignableKeepsExistingWitness.
    EXPECT_FALSE(wsh.witness);
    EXPECT_TRUE(wsh.script_witness.IsNull());

    // A redeem script that is itself a script hash is not followed.
    const CScript inner = P2shScript(redeem);
    m_provider.AddScript(inner);
    m_provider.AddScript(redeem);
    // Both scripts are now known and the innermost one is just OP_1, so following the chain would
    // succeed. The spend stays incomplete because P2SH is evaluated once, not recursively.
    const SigningData nested = Sign(tx, CTxOut{1000, P2shScript(inner)}, SigningHashMode::LEGACY);
    EXPECT_FALSE(nested.complete);
    const CScript tail = CScript{} << ScriptBytes(inner);
    // Keeps the iterator arithmetic on the next line in range. The tail is the push of the 23-byte
    // inner script, 24 bytes in all, and a shorter script_sig would put the start of the
    // comparison before its beginning.
    ASSERT_GE(nested.script_sig.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), nested.script_sig.end() - static_cast<long>(tail.size())));
}

TEST_F(ProduceSignatureTest, AnchorAndCompleteData)
{
    CMutableTransaction tx = SpendingTx(1);
    const CScript anchor = CScript{} << OP_1 << Bytes{0x4e, 0x73};
    // The provider is empty and the amount zero, yet the result is complete: this output is spent
    // with neither input script nor witness, so there is nothing to sign or look up.
    const SigningData sigdata = Sign(tx, CTxOut{0, anchor}, SigningHashMode::LEGACY);
    EXPECT_TRUE(sigdata.complete);
    EXPECT_TRUE(sigdata.script_sig.empty());
    EXPECT_TRUE(sigdata.script_witness.IsNull());

    SigningData done;
    done.complete = true;
    done.script_sig = CScript{} << OP_1;
    const SigningData before = done;
    MutableTransactionSignatureCreator creator{tx, 0, 0, SIGHASH_ALL};
    // Data already marked complete is returned at once. The key for this output is not in the
    // provider, so had the solver run, it would have recorded a missing public key; the empty
    // missing_pubkeys shows that it did not.
    EXPECT_TRUE(ProduceInputSignature(m_provider, creator, P2pkhScript(m_pubs[0]), done));
    EXPECT_EQ(done.script_sig, before.script_sig);
    EXPECT_TRUE(done.missing_pubkeys.empty());
}

TEST_F(ProduceSignatureTest, DummyCreatorShowsShape)
{
    // The dummy creator signs for any key the provider can name, without private keys.
    m_provider.pubkeys[KeyIdOf(m_pubs[0])] = m_pubs[0];
    SigningData sigdata;
    EXPECT_TRUE(ProduceInputSignature(m_provider, DUMMY_CREATOR_TYPICAL, P2wpkhScript(m_pubs[0]), sigdata));
    // Same layout as a real P2WPKH witness: the 71-byte placeholder and the 33-byte compressed
    // key. This makes the dummy creator usable for working out the size of an input before
    // signing.
    ASSERT_EQ(sigdata.script_witness.stack.size(), 2u);
    EXPECT_EQ(sigdata.script_witness.stack[0].size(), 71u);
    EXPECT_EQ(sigdata.script_witness.stack[1].size(), 33u);
}

TEST_F(ProduceSignatureTest, MiniscriptWitnessScriptWithPreimage)
{
    m_provider.AddKey(m_keys[0]);
    // Has to be 32 bytes long: the script compares OP_SIZE with 0x20 before hashing, so a preimage
    // of another length would fail even with a matching hash.
    const Bytes preimage(32, 0x5a);
    const Bytes hash = Sha256Of(preimage);
    // and_v(v:pk(K),sha256(H))
    const CScript ws = CScript{} << Bytes(m_pubs[0].begin(), m_pubs[0].end()) << OP_CHECKSIGVERIFY << OP_SIZE
                                 << Bytes{0x20} << OP_EQUALVERIFY << OP_SHA256 << hash << OP_EQUAL;
    m_provider.AddScript(ws);
    const CTxOut spent{5000, P2wshScript(ws)};

    CMutableTransaction tx = SpendingTx(1);
    // The key and the witness script are known, so the signature can be made. Only the preimage is
    // missing, and the script needs both.
    const SigningData without = Sign(tx, spent, SigningHashMode::LEGACY);
    EXPECT_FALSE(without.complete);

    CMutableTransaction tx2 = SpendingTx(1);
    PrecomputedTransactionData txdata;
    txdata.Prepare(tx2, std::vector<CTxOut>{spent}, true);
    MutableTransactionSignatureCreator creator{tx2, 0, spent.nValue, &txdata, SIGHASH_ALL};
    SigningData sigdata;
    // The preimage comes in through the signing data, keyed by its hash, and not through the
    // provider. It has to be set before ProduceInputSignature runs.
    sigdata.sha256_preimages[hash] = preimage;
    ASSERT_TRUE(ProduceInputSignature(m_provider, creator, spent.scriptPubKey, sigdata));
    ApplySigningDataToInput(tx2.vin[0], sigdata);
    // Bottom to top: preimage, signature, witness script. The script checks the signature first,
    // so it must be above the preimage once the witness script itself has been taken off.
    ASSERT_EQ(tx2.vin[0].scriptWitness.stack.size(), 3u);
    EXPECT_EQ(tx2.vin[0].scriptWitness.stack[0], preimage);
    EXPECT_TRUE(VerifyInput(tx2, 0, {spent}, LEGACY_FLAGS));
}

TEST_F(ProduceSignatureTest, MiniscriptSatisfiersRunOnManyThreadsAtOnce)
{
    // Every satisfaction starts from the same process-wide empty and one-byte elements; threads
    // satisfying their own scripts at once must not disturb each other's stacks.
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 200;
    constexpr int K = 4;
    constexpr unsigned char N = 10;
    // Each thread works on its own job and is the only one to write its ok flag. The main thread
    // reads the flags after joining, so they need no lock or atomic.
    struct Job {
        MapProvider provider;
        CScript output_script;
        bool ok{true};
    };
    // Created at full size and never resized, because the threads keep references to the elements
    // and a reallocation would leave them dangling.
    std::vector<Job> jobs(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        std::vector<CPubKey> pubs;
        // Gives each job ten keys of its own: t * 10 + i + 1 runs from 1 to 40 over the four jobs.
        // No key is shared, so a stack mixed up between threads cannot pass as the right one by
        // way of equal keys.
        for (unsigned char i = 0; i < N; ++i) pubs.push_back(KeyFromByte(static_cast<unsigned char>(t * N + i + 1)).DerivePublicKey());
        const CScript ws = ThresholdScript(K, pubs);
        // The provider gets just the witness script. No private key is needed, since the dummy
        // creator supplies the signatures.
        jobs[t].provider.AddScript(ws);
        jobs[t].output_script = P2wshScript(ws);
    }

    // Holds the threads until all of them have been started. Without it the first could finish its
    // rounds before the last begins, and the calls would hardly overlap.
    std::latch start{THREADS};
    std::vector<std::thread> threads;
    for (Job& job : jobs) {
        // The loop variable is a reference, so capturing it by reference binds to the vector
        // element and stays valid after the iteration ends. The latch is captured the same way and
        // outlives the threads because they are joined in this function.
        threads.emplace_back([&job, &start] {
            start.arrive_and_wait();
            for (int round = 0; round < ROUNDS && job.ok; ++round) {
                SigningData sigdata;
                // A failed round ends the loop for this job. The flag is tested before the stack
                // below, so the iterator one before the end is formed only when the size is known
                // to be 10 + 1 = 11. The counts then skip the witness script and expect 4
                // signatures and 6 empty elements.
                job.ok = ProduceInputSignature(job.provider, DUMMY_CREATOR_TYPICAL, job.output_script, sigdata);
                const std::vector<Bytes>& stack = sigdata.script_witness.stack;
                // K signatures and N - K empty elements, then the witness script.
                job.ok = job.ok && stack.size() == N + 1u &&
                         std::count_if(stack.begin(), stack.end() - 1, [](const Bytes& e) { return e.size() == 71; }) == K &&
                         std::count_if(stack.begin(), stack.end() - 1, [](const Bytes& e) { return e.empty(); }) == N - K;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The expectations are made on the main thread after the joins; the workers only record a
    // flag, so a failure is reported once per job and not once per round.
    for (const Job& job : jobs) EXPECT_TRUE(job.ok);
}

TEST_F(ProduceSignatureTest, VerificationFlagsFollowTheScheduledFork)
{
    // On a chain that schedules the fork, a legacy creator's input is still checked with the
    // unified rule; an ordinary legacy signature passes it.
    const ScopedChain scoped_chain{ChainKind::MAIN};
    // Makes the premise explicit. If the main chain did not schedule the fork, the rest would
    // still pass and prove nothing about it.
    EXPECT_TRUE(IsSighashForkScheduled());
    m_provider.AddKey(m_keys[0]);
    CMutableTransaction tx = SpendingTx(1);
    const CTxOut spent{1000, P2wpkhScript(m_pubs[0])};
    const SigningData sigdata = Sign(tx, spent, SigningHashMode::LEGACY);
    EXPECT_TRUE(sigdata.complete);
    EXPECT_TRUE(VerifyInput(tx, 0, {spent}, UNIFIED_FLAGS));
}

TEST(PushStackAsScriptTest, SmallNumbersBecomeOpcodes)
{
    // Element by element: empty becomes OP_0, 0x01 and 0x10 become OP_1 and OP_16 (0x51, 0x60),
    // and 0x81, which is minus one, becomes OP_1NEGATE (0x4f). 0x11 is 17 and has no opcode, so it
    // is pushed with a length byte. So is 0x00: OP_0 would push an empty element, not a zero byte.
    const std::vector<Bytes> stack{{}, {0x01}, {0x10}, {0x81}, {0x11}, {0x00}, Bytes(3, 0xab)};
    EXPECT_EQ(ScriptBytes(PushStackAsScript(stack)),
              (Bytes{0x00, 0x51, 0x60, 0x4f, 0x01, 0x11, 0x01, 0x00, 0x03, 0xab, 0xab, 0xab}));
    // Direct pushes end at 75 bytes, so 80 needs the longer form: the opcode, then the length in a
    // byte of its own.
    const Bytes big(80, 0x01);
    const Bytes pushed = ScriptBytes(PushStackAsScript({big}));
    EXPECT_EQ(pushed[0], 0x4c); // OP_PUSHDATA1 for 76..255 bytes
    EXPECT_EQ(pushed[1], 80);
}

TEST(SigningDataTest, MergeRules)
{
    const CPubKey a = CPubKey{Bytes(33, 0x02)};
    // The ids are arbitrary values and not hashes of the key. Both entries can share one public
    // key, because the merge goes by id.
    CKeyID id_a{Blob160{std::span<const unsigned char, 20>{Bytes(20, 0x0a).data(), 20}}};
    CKeyID id_b{Blob160{std::span<const unsigned char, 20>{Bytes(20, 0x0b).data(), 20}}};

    SigningData mine;
    mine.partial_signatures[id_a] = {a, Bytes{0x01}};
    mine.witness_script = CScript{} << OP_1;
    SigningData theirs;
    theirs.partial_signatures[id_a] = {a, Bytes{0x02}};
    theirs.partial_signatures[id_b] = {a, Bytes{0x03}};
    theirs.redeem_script = CScript{} << OP_2;
    theirs.witness_script = CScript{} << OP_3;
    theirs.taproot_key_path_sig = Bytes(64, 1);
    // Fills gaps and does not overwrite. The entry for id_a and the witness script were present
    // and stay; id_b and the redeem script were absent and are taken over. The taproot key-path
    // signature is not carried over, even though this side has none.
    mine.MergeFrom(theirs);
    EXPECT_EQ(mine.partial_signatures.at(id_a).second, Bytes{0x01});
    EXPECT_EQ(mine.partial_signatures.at(id_b).second, Bytes{0x03});
    EXPECT_EQ(mine.redeem_script, CScript{} << OP_2);
    EXPECT_EQ(mine.witness_script, CScript{} << OP_1);
    EXPECT_TRUE(mine.taproot_key_path_sig.empty());

    SigningData complete;
    complete.complete = true;
    complete.script_sig = CScript{} << OP_5;
    // Merging complete data replaces everything collected so far, including the partial
    // signatures. After that the object counts as finished and a further merge changes nothing,
    // which is why redeem_script stays empty below although the other side has one.
    mine.MergeFrom(complete);
    EXPECT_TRUE(mine.complete);
    EXPECT_TRUE(mine.partial_signatures.empty());
    mine.MergeFrom(theirs);
    EXPECT_EQ(mine.script_sig, CScript{} << OP_5);
    EXPECT_TRUE(mine.redeem_script.empty());
}

TEST(IsWitnessOutputScriptTest, DirectAndNested)
{
    MapProvider provider;
    const CScript wpkh = CScript{} << OP_0 << Bytes(20, 0x01);
    const CScript legacy = CScript{} << OP_DUP << OP_HASH160 << Bytes(20, 0x01) << OP_EQUALVERIFY << OP_CHECKSIG;
    EXPECT_TRUE(IsWitnessOutputScript(provider, wpkh));
    EXPECT_TRUE(IsWitnessOutputScript(provider, CScript{} << OP_1 << Bytes(32, 0x01)));
    EXPECT_FALSE(IsWitnessOutputScript(provider, legacy));
    // The same output gives a different answer depending on the provider: a P2SH output does not
    // show what it wraps, so until the redeem script is known the result is false. Registering
    // both scripts then separates the witness program from the plain P2PKH script.
    EXPECT_FALSE(IsWitnessOutputScript(provider, P2shScript(wpkh)));
    provider.AddScript(wpkh);
    provider.AddScript(legacy);
    EXPECT_TRUE(IsWitnessOutputScript(provider, P2shScript(wpkh)));
    EXPECT_FALSE(IsWitnessOutputScript(provider, P2shScript(legacy)));
}


// ---- Signing whole transactions ----

const std::string UNIFIED_REFUSED{"UNIFIED was asked for, but this signs the legacy message: either the fork is not "
                                  "scheduled on this network, or -walletoldsigs is set"};
// Compared for equality with the untranslated text of the error, so a change of wording in the
// signing code has to be repeated here.
const std::string NOT_FOUND{"Input not found or already spent"};
const std::string CARRIES_DATA{
    "Input already carries signature data that cannot be read back without the previous output of every input"};

// Adds the coins to the signing fixture. Tests pass m_coins to SignTransactionInputs and use the
// same map to build the list of spent outputs for verification, so both sides see the same amounts
// and scripts.
class SignTransactionTest : public ProduceSignatureTest
{
protected:
    std::map<COutPoint, Coin> m_coins;

    void AddCoin(const CMutableTransaction& tx, size_t index, const CTxOut& out)
    {
        // An entry that already exists for the outpoint is kept, since emplace does not overwrite.
        // Tests that go on to another transaction clear the map first, so that no earlier coin
        // stands in for the new one.
        m_coins.emplace(tx.vin.at(index).prevout, Coin{out, 1, false});
    }

    // Returns the outputs in input order, which ties each one to its input index. A coin missing
    // from the map throws, so this suits only transactions whose coins have all been added.
    std::vector<CTxOut> Spent(const CMutableTransaction& tx) const
    {
        std::vector<CTxOut> out;
        for (const CTxIn& in : tx.vin) out.push_back(m_coins.at(in.prevout).out);
        return out;
    }
};

TEST_F(SignTransactionTest, UnifiedTypeRefusedInLegacyMode)
{
    m_provider.AddKey(m_keys[0]);
    CMutableTransaction tx = SpendingTx(3);
    for (size_t i = 0; i < 3; ++i) AddCoin(tx, i, CTxOut{1000, P2wpkhScript(m_pubs[0])});
    const CMutableTransaction before = tx;
    std::map<int, bilingual_str> errors;
    // A recognisable starting value. The refusal comes before the total is worked out, so the
    // caller's 77 must still be there afterwards.
    std::optional<CAmount> total{CAmount{77}};
    // One request is refused as a whole: the hash type applies to the entire call, so each of the
    // three inputs gets the same error and the transaction is left as it was, although the key
    // could sign all of them.
    EXPECT_FALSE(SignTransactionInputs(tx, m_provider, m_coins, 0x21, errors, &total, SigningHashMode::LEGACY));
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& [index, message] : errors) EXPECT_EQ(message.original, UNIFIED_REFUSED);
    EXPECT_EQ(CTransaction::FromMutable(tx), CTransaction::FromMutable(before));
    EXPECT_EQ(tx.vin[0].scriptWitness, before.vin[0].scriptWitness);
    EXPECT_EQ(total, CAmount{77});

    CMutableTransaction empty;
    std::map<int, bilingual_str> none;
    // With no inputs there is no index to attach an error to, so the call fails with an empty map.
    // Callers have to look at the return value and not just at the errors.
    EXPECT_FALSE(SignTransactionInputs(empty, m_provider, m_coins, 0x21, none, nullptr, SigningHashMode::LEGACY));
    EXPECT_TRUE(none.empty());
}

TEST_F(SignTransactionTest, SignsEveryKindAndReportsTheTotal)
{
    for (const CKey& key : m_keys) m_provider.AddKey(key);
    const CScript multisig = MultisigScript(2, {m_pubs[0], m_pubs[1], m_pubs[2]});
    m_provider.AddScript(multisig);
    TaprootBuilder builder;
    // No leaf is added, so the output can be spent by the key path alone. The provider still needs
    // the tree to get from the output key back to the internal key.
    builder.FinishTree(XOnlyOf(m_pubs[3]));
    const XOnlyPublicKey output = m_provider.AddTree(builder);

    for (const SigningHashMode mode : {SigningHashMode::LEGACY, SigningHashMode::UNIFIED}) {
        const bool unified = mode == SigningHashMode::UNIFIED;
        // The amounts and scripts are added anew for each mode. Clearing the map keeps coins of
        // the previous round from being reused.
        m_coins.clear();
        CMutableTransaction tx = SpendingTx(3, 3);
        AddCoin(tx, 0, CTxOut{1000, P2wpkhScript(m_pubs[0])});
        AddCoin(tx, 1, CTxOut{2000, P2wshScript(multisig)});
        AddCoin(tx, 2, CTxOut{3000, TaprootScript(output)});
        std::map<int, bilingual_str> errors;
        std::optional<CAmount> total;
        EXPECT_TRUE(SignTransactionInputs(tx, m_provider, m_coins, SIGHASH_DEFAULT, errors, &total, mode));
        EXPECT_TRUE(errors.empty());
        // 1000 + 2000 + 3000. All three inputs are witness spends, whose signatures commit to the
        // amount, so the sum can be relied on; the cases that follow each break this with one
        // input.
        EXPECT_EQ(total, CAmount{6000});
        for (unsigned int i = 0; i < 3; ++i) {
            EXPECT_TRUE(VerifyInput(tx, i, Spent(tx), unified ? UNIFIED_FLAGS : LEGACY_FLAGS)) << i;
        }
        EXPECT_EQ(tx.vin[2].scriptWitness.stack.at(0).size(), unified ? 65u : 64u);
    }

    // A legacy input makes the total unknown.
    m_coins.clear();
    CMutableTransaction tx = SpendingTx(2);
    AddCoin(tx, 0, CTxOut{1000, P2wpkhScript(m_pubs[0])});
    AddCoin(tx, 1, CTxOut{1000, P2pkhScript(m_pubs[0])});
    std::map<int, bilingual_str> errors;
    std::optional<CAmount> total;
    // Signing itself succeeds; just the total is withheld. The legacy message for P2PKH leaves the
    // amount out, so a wrong figure from the caller would not make the signature invalid, and a
    // total built on it would mean nothing.
    EXPECT_TRUE(SignTransactionInputs(tx, m_provider, m_coins, SIGHASH_ALL, errors, &total, SigningHashMode::LEGACY));
    EXPECT_FALSE(total.has_value());

    // So does a zero amount.
    m_coins.clear();
    CMutableTransaction tx2 = SpendingTx(2);
    AddCoin(tx2, 0, CTxOut{0, P2wpkhScript(m_pubs[0])});
    AddCoin(tx2, 1, CTxOut{1000, P2wpkhScript(m_pubs[0])});
    EXPECT_TRUE(SignTransactionInputs(tx2, m_provider, m_coins, SIGHASH_ALL, errors, &total, SigningHashMode::LEGACY));
    EXPECT_FALSE(total.has_value());
}

TEST_F(SignTransactionTest, TotalBeyondTheMoneyRangeIsUnknown)
{
    // Caller-given amounts are each valid, but no real set of coins adds up past the money supply;
    // 4,400 of them would also pass the largest signed 64-bit value.
    m_provider.AddKey(m_keys[0]);
    // One below the limit on purpose: UnknownAmountMarker shows that an input of exactly MAX_MONEY
    // can be reported as having no amount, which would hide the case tested here.
    const CAmount largest = MAX_MONEY - 1;
    for (const size_t count : {size_t{2}, size_t{4400}}) {
        m_coins.clear();
        CMutableTransaction tx = SpendingTx(count);
        for (size_t i = 0; i < count; ++i) AddCoin(tx, i, CTxOut{largest, P2wpkhScript(m_pubs[0])});
        std::map<int, bilingual_str> errors;
        std::optional<CAmount> total;
        // The oversized sum costs the caller only the total, not the signatures. For the larger
        // count the running sum has to be checked as it grows, since a check after the last
        // addition would come after the signed overflow.
        EXPECT_TRUE(SignTransactionInputs(tx, m_provider, m_coins, SIGHASH_ALL, errors, &total, SigningHashMode::LEGACY));
        EXPECT_FALSE(total.has_value()) << count;
    }
}

TEST_F(SignTransactionTest, MissingCoin)
{
    m_provider.AddKey(m_keys[0]);
    CMutableTransaction tx = SpendingTx(2);
    AddCoin(tx, 1, CTxOut{1000, P2wpkhScript(m_pubs[0])});
    std::map<int, bilingual_str> errors;
    std::optional<CAmount> total;
    EXPECT_FALSE(SignTransactionInputs(tx, m_provider, m_coins, SIGHASH_ALL, errors, &total, SigningHashMode::LEGACY));
    // The missing coin is reported for its own input. The call as a whole fails, but input 1 has
    // no error of its own.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.at(0).original, NOT_FOUND);
    EXPECT_TRUE(tx.vin[0].scriptWitness.IsNull());
    // Input 1 carried nothing, so it is signed even though the spent outputs are not all known.
    EXPECT_EQ(tx.vin[1].scriptWitness.stack.size(), 2u);
    EXPECT_FALSE(total.has_value());

    // A spent coin counts as missing.
    m_coins.emplace(tx.vin[0].prevout, Coin{});
    // The first call's errors are removed so that the message at 0 must come from the second one.
    // Only that entry is checked here, because input 1 now carries the witness written by the
    // first call and is no longer in the same state.
    errors.clear();
    EXPECT_FALSE(SignTransactionInputs(tx, m_provider, m_coins, SIGHASH_ALL, errors, nullptr, SigningHashMode::LEGACY));
    EXPECT_EQ(errors.at(0).original, NOT_FOUND);
}

TEST_F(SignTransactionTest, IncompleteDataIsKeptWithoutEverySpentOutput)
{
    // Input 1 carries a partial 2-of-2 signature that cannot be checked without every spent output.
    m_provider.AddKey(m_keys[0]);
    const CScript two_of_two = MultisigScript(2, {m_pubs[0], m_pubs[1]});
    m_provider.AddScript(two_of_two);
    CMutableTransaction tx = SpendingTx(2);
    // Just input 1 gets a coin, so input 0 is the reason the spent outputs are incomplete.
    AddCoin(tx, 1, CTxOut{1000, P2wshScript(two_of_two)});
    // The witness of a half-signed 2-of-2: the extra empty element, one signature, an empty
    // placeholder and the script. The signature bytes are a stub, which is enough because the test
    // expects them to be kept unread.
    const WitnessStack carried{{Bytes{}, Bytes{0x30, 0x01}, Bytes{}, ScriptBytes(two_of_two)}};
    tx.vin[1].scriptWitness = carried;
    std::map<int, bilingual_str> errors;
    EXPECT_FALSE(SignTransactionInputs(tx, m_provider, m_coins, SIGHASH_ALL, errors, nullptr, SigningHashMode::LEGACY));
    EXPECT_EQ(errors.at(0).original, NOT_FOUND);
    EXPECT_EQ(errors.at(1).original, CARRIES_DATA);
    // Contrast with MissingCoin, where input 1 was empty and was signed. Here signing over the
    // input could discard another signer's work that cannot be recognised, so the witness must
    // come back unchanged.
    EXPECT_EQ(tx.vin[1].scriptWitness, carried);
}

TEST_F(SignTransactionTest, PartialMultisigMessageAndCombining)
{
    const CScript two_of_two = MultisigScript(2, {m_pubs[0], m_pubs[1]});
    CMutableTransaction tx = SpendingTx(1);
    AddCoin(tx, 0, CTxOut{5000, P2wshScript(two_of_two)});

    // Has the script and one of the two keys, so it can produce a valid but incomplete witness.
    MapProvider first;
    first.AddKey(m_keys[0]);
    first.AddScript(two_of_two);
    std::map<int, bilingual_str> errors;
    EXPECT_FALSE(SignTransactionInputs(tx, first, m_coins, SIGHASH_ALL, errors, nullptr, SigningHashMode::LEGACY));
    ASSERT_EQ(errors.size(), 1u);
    const std::string message = errors.at(0).original;
    EXPECT_TRUE(message == "CHECK(MULTI)SIG failing with non-zero signature (possibly need more signatures)" ||
                message == "Unable to sign input, invalid stack size (possibly missing key)")
        << message;
    // The incomplete witness is written into the transaction even though the call fails: empty
    // element, first signature, placeholder, script. The transaction itself is thus what passes
    // the first signature to the second signer.
    ASSERT_EQ(tx.vin[0].scriptWitness.stack.size(), 4u);
    EXPECT_FALSE(tx.vin[0].scriptWitness.stack[1].empty());

    // The second signer reads the first signature back out of the input and completes it.
    MapProvider second;
    // This provider knows neither the script nor the first key. Both the witness script and the
    // other signature have to be taken from the input, which works because the coin of the only
    // input is known.
    second.AddKey(m_keys[1]);
    errors.clear();
    EXPECT_TRUE(SignTransactionInputs(tx, second, m_coins, SIGHASH_ALL, errors, nullptr, SigningHashMode::LEGACY));
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(VerifyInput(tx, 0, Spent(tx), LEGACY_FLAGS));
}

TEST_F(SignTransactionTest, UnknownAmountMarker)
{
    m_provider.AddKey(m_keys[0]);
    for (const SigningHashMode mode : {SigningHashMode::LEGACY, SigningHashMode::UNIFIED}) {
        m_coins.clear();
        CMutableTransaction tx = SpendingTx(1);
        // An amount of exactly MAX_MONEY is treated as not given. The legacy message for P2PKH
        // does not contain the amount, so that input is still fine, while a unified signature
        // commits to it and the input is reported.
        AddCoin(tx, 0, CTxOut{MAX_MONEY, P2pkhScript(m_pubs[0])});
        std::map<int, bilingual_str> errors;
        const bool ok = SignTransactionInputs(tx, m_provider, m_coins, SIGHASH_ALL, errors, nullptr, mode);
        // Holds in both modes: the signature is written to the input even when the amount is then
        // reported as missing. A failed call does not mean an untouched transaction.
        EXPECT_FALSE(tx.vin[0].scriptSig.empty());
        if (mode == SigningHashMode::LEGACY) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(errors.at(0).original, "Missing amount");
        }
    }
}

TEST_F(SignTransactionTest, SingleWithoutMatchingOutput)
{
    m_provider.AddKey(m_keys[0]);
    // Two inputs but one output. SIGHASH_SINGLE pairs each input with the output of the same
    // index, so input 0 has its partner and input 1 has none.
    CMutableTransaction tx = SpendingTx(2, 1);
    AddCoin(tx, 0, CTxOut{1000, P2pkhScript(m_pubs[0])});
    AddCoin(tx, 1, CTxOut{1000, P2pkhScript(m_pubs[0])});
    std::map<int, bilingual_str> errors;
    EXPECT_FALSE(SignTransactionInputs(tx, m_provider, m_coins, SIGHASH_SINGLE, errors, nullptr, SigningHashMode::LEGACY));
    EXPECT_FALSE(errors.count(0));
    // Refusing matters here: under the legacy rules the hash for SINGLE without a matching output
    // is the constant one, so such a signature would not be tied to this transaction at all.
    EXPECT_TRUE(tx.vin[1].scriptSig.empty());
    // The unsigned pay-to-pubkey-hash input fails on its empty stack.
    EXPECT_EQ(errors.at(1).original, "Unable to sign input, invalid stack size (possibly missing key)");
}

TEST_F(SignTransactionTest, ExtractMultisigSignaturesInKeyOrder)
{
    for (const CKey& key : m_keys) m_provider.AddKey(key);
    const CScript two_of_three = MultisigScript(2, {m_pubs[0], m_pubs[1], m_pubs[2]});
    const CTxOut spent{1000, two_of_three};
    CMutableTransaction tx = SpendingTx(1);

    // Signatures of keys 1 and 3 (legacy multisig signatures do not cover the input script).
    PrecomputedTransactionData txdata;
    txdata.Prepare(tx, std::vector<CTxOut>{spent}, true);
    MutableTransactionSignatureCreator creator{tx, 0, spent.nValue, &txdata, SIGHASH_ALL};
    Bytes sig1, sig3;
    // The variable names count keys from one and m_pubs from zero, so sig1 belongs to m_pubs[0]
    // and sig3 to m_pubs[2]. The script code is the multisig script itself, as the output is bare.
    ASSERT_TRUE(creator.MakeEcdsaSignature(m_provider, sig1, KeyIdOf(m_pubs[0]), two_of_three, SigVersion::BASE));
    ASSERT_TRUE(creator.MakeEcdsaSignature(m_provider, sig3, KeyIdOf(m_pubs[2]), two_of_three, SigVersion::BASE));

    tx.vin[0].scriptSig = CScript{} << OP_0 << sig1 << sig3;
    const SigningData in_order = ExtractSigningData(tx, 0, spent, &txdata);
    EXPECT_TRUE(in_order.complete);
    EXPECT_EQ(in_order.partial_signatures.size(), 2u);

    tx.vin[0].scriptSig = CScript{} << OP_0 << sig3 << sig1;
    // CHECKMULTISIG wants signatures in key order, and one pass through the keys explains the
    // result: sig3 matches none until the third key, and then no key is left for sig1. So the
    // input is incomplete and one signature is recovered, that of key 3.
    const SigningData reversed = ExtractSigningData(tx, 0, spent, &txdata);
    EXPECT_FALSE(reversed.complete);
    ASSERT_EQ(reversed.partial_signatures.size(), 1u);
    EXPECT_EQ(reversed.partial_signatures.begin()->first, KeyIdOf(m_pubs[2]));
}

TEST_F(SignTransactionTest, CompleteInputIsNotSignedAgain)
{
    m_provider.AddKey(m_keys[0]);
    CMutableTransaction tx = SpendingTx(1);
    AddCoin(tx, 0, CTxOut{1000, P2wpkhScript(m_pubs[0])});
    std::map<int, bilingual_str> errors;
    ASSERT_TRUE(SignTransactionInputs(tx, m_provider, m_coins, SIGHASH_ALL, errors, nullptr, SigningHashMode::LEGACY));
    const WitnessStack first = tx.vin[0].scriptWitness;

    // Works without precomputed data, since the transaction and the spent output hold all that a
    // witness v0 signature commits to. The map has just one coin, so begin() is the right one.
    const SigningData extracted = ExtractSigningData(tx, 0, m_coins.begin()->second.out, nullptr);
    EXPECT_TRUE(extracted.complete);
    EXPECT_EQ(extracted.partial_signatures.size(), 1u);

    // A different hash type would give a different signature: the existing one is kept.
    ASSERT_TRUE(SignTransactionInputs(tx, m_provider, m_coins, SIGHASH_NONE, errors, nullptr, SigningHashMode::LEGACY));
    EXPECT_EQ(tx.vin[0].scriptWitness, first);
}

TEST_F(SignTransactionTest, CompleteWitnessInputKeepsTheTotal)
{
    m_provider.AddKey(m_keys[0]);
    CMutableTransaction tx = SpendingTx(2);
    AddCoin(tx, 0, CTxOut{1000, P2wpkhScript(m_pubs[0])});
    AddCoin(tx, 1, CTxOut{2500, P2wpkhScript(m_pubs[0])});
    std::map<int, bilingual_str> errors;
    std::optional<CAmount> total;
    ASSERT_TRUE(SignTransactionInputs(tx, m_provider, m_coins, SIGHASH_ALL, errors, &total, SigningHashMode::LEGACY));
    EXPECT_EQ(total, CAmount{3500});
    // The witness flag has to be set on data read back from an input too, not just on data that
    // was freshly signed. The total in the next call depends on it.
    EXPECT_TRUE(ExtractSigningData(tx, 0, m_coins.at(tx.vin[0].prevout).out, nullptr).witness);

    // Read back complete, without keys: still witness spends, so the total stays known.
    const FlatSigningProvider no_keys;
    // Cleared so that the 3500 checked next has to come from the second call and cannot be left
    // over from the first.
    total.reset();
    ASSERT_TRUE(SignTransactionInputs(tx, no_keys, m_coins, SIGHASH_ALL, errors, &total, SigningHashMode::LEGACY));
    EXPECT_EQ(total, CAmount{3500});

    // A complete legacy input is no witness spend.
    m_coins.clear();
    CMutableTransaction legacy = SpendingTx(1);
    AddCoin(legacy, 0, CTxOut{1000, P2pkhScript(m_pubs[0])});
    ASSERT_TRUE(SignTransactionInputs(legacy, m_provider, m_coins, SIGHASH_ALL, errors, nullptr, SigningHashMode::LEGACY));
    // The flag is false for a finished P2PKH input, so its amount is not taken as confirmed, in
    // line with the unknown total for a legacy input in SignsEveryKindAndReportsTheTotal.
    EXPECT_FALSE(ExtractSigningData(legacy, 0, m_coins.begin()->second.out, nullptr).witness);
}

} // namespace
