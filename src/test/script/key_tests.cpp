// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <key.h>

#include <crypto/hex_base.h>
#include <pubkey.h>
#include <random.h>
#include <support/lockedpool.h>
#include <test/lib/hex.h>
#include <test/script/key_vectors.h>
#include <test/script/vector_util.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises private key handling from raw secret to derived key: validity, copies and clearing,
// ECDSA, compact and Schnorr signatures, DER import and export, and BIP32 derivation. Fixed keys
// are built from hex by KeyOf, which does not report a bad secret itself; the key it returns is
// then simply invalid. Exact results are compared with tables in key_vectors, while random keys
// are used for properties that hold whatever the secret is. The fixture creates the signing
// context before a test body runs and destroys it afterwards. Tests that expect a failed internal
// check put a ThrowingChecks object in scope first, so the failure arrives as an exception.
CKey KeyOf(std::string_view hex, bool compressed = true)
{
    CKey key;
    key.Set(HexBytes(hex), compressed);
    return key;
}

uint256 RandomHash()
{
    uint256 h;
    GetRandomBytes(std::span<unsigned char>{h.data(), h.size()});
    return h;
}

/** Every test runs with its own signing context, as the node has one from start-up to shutdown. */
class KeyTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture object for each test, so this member is ready before the body
    // starts and outlives the body's local keys. Objects at namespace scope are built before it
    // and cannot rely on it.
    EllipticCurveContext m_context;
};

// Order n of the secp256k1 group. A secret is valid from 1 to n - 1, so this value is the first
// one too large and ORDER_MINUS_1 the last one accepted.
const std::string ORDER_HEX = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const std::string ORDER_MINUS_1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
const std::string ONE = "0000000000000000000000000000000000000000000000000000000000000001";
// The generator point in both public key forms. Compressed is a parity byte and X: 02 here,
// because Y ends in b8 and is even. Uncompressed is 04, X and Y, 65 bytes.
const std::string G_COMPRESSED = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string G_UNCOMPRESSED = "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                                   "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

TEST_F(KeyTest, SecretValidity)
{
    struct Case {
        std::string hex;
        bool valid;
    };
    // Both the range and the length are covered. The last two rows have 1 and 33 bytes: only
    // exactly 32 bytes are accepted, with no padding or truncation, even where the first 32 bytes
    // would be a valid secret.
    const Case cases[] = {
        {std::string(64, '0'), false},
        {ORDER_HEX, false},
        {std::string(64, 'f'), false},
        {ORDER_MINUS_1, true},
        {ONE, true},
        {"00", false},
        {ONE + "00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(CKey::IsValidSecret(HexBytes(c.hex)), c.valid);
        CKey key = KeyOf(ONE); // a valid key is dropped by an invalid secret
        key.Set(HexBytes(c.hex), true);
        EXPECT_EQ(key.IsValid(), c.valid);
        EXPECT_EQ(key.size(), c.valid ? 32u : 0u);
    }
}

TEST_F(KeyTest, SetFromIteratorRange)
{
    const std::vector<unsigned char> secret = HexBytes(ONE);
    CKey key;
    key.Set(secret.begin(), secret.end(), false);
    EXPECT_TRUE(key == KeyOf(ONE, false));
    const std::vector<unsigned char> empty;
    // The key still holds the secret 1 here, so this also shows that an empty range replaces a
    // valid key with an invalid one instead of leaving it alone.
    key.Set(empty.begin(), empty.end(), true);
    EXPECT_FALSE(key.IsValid());
}

TEST_F(KeyTest, RandomKeysCopiesAndClearing)
{
    const CKey a = CreateRandomPrivateKey(true);
    const CKey b = CreateRandomPrivateKey(false);
    ASSERT_TRUE(a.IsValid());
    ASSERT_TRUE(b.IsValid());
    EXPECT_TRUE(a.IsCompressed());
    EXPECT_FALSE(b.IsCompressed());
    EXPECT_TRUE(CKey::IsValidSecret({a.data(), 32}));
    // Two random secrets are equal with a chance of about 1 in 2^256, so this does not make the
    // test flaky.
    EXPECT_FALSE(a == b);

    CKey copy = a;
    EXPECT_TRUE(copy == a);
    EXPECT_NE(copy.data(), a.data()); // its own locked memory
    copy = b;
    EXPECT_TRUE(copy == b);
    copy.Clear();
    EXPECT_FALSE(copy.IsValid());
    EXPECT_FALSE(copy == b);
    // The source was cleared above, so this covers moving a key that holds no secret: the result
    // must be invalid too.
    CKey moved = std::move(copy);
    EXPECT_FALSE(moved.IsValid());
}

TEST_F(KeyTest, SecretsLiveInTheLockedPool)
{
    // The pool is global and may already be in use, so usage is measured against this reading. The
    // fixture's context exists by now and does not disturb the difference.
    const size_t before = GlobalLockedPool().GetStats().used;
    {
        const CKey key = CreateRandomPrivateKey(true);
        const CKey copy = key;
        const SchnorrKeyPair pair = key.MakeSchnorrKeyPair(nullptr);
        // Two 32-byte secrets and one 96-byte key pair, 160 bytes together. The comparison is a
        // lower bound, which leaves room for the pool to round allocations up.
        EXPECT_GE(GlobalLockedPool().GetStats().used, before + 32 + 32 + 96);
    }
    // The inner scope has ended, so the destructors have run. Exact equality means that every byte
    // taken inside was given back.
    EXPECT_EQ(GlobalLockedPool().GetStats().used, before);
}

TEST_F(KeyTest, PublicKeyOfOneIsTheGenerator)
{
    EXPECT_EQ(HexOf(KeyOf(ONE, true).DerivePublicKey().bytes()), G_COMPRESSED);
    EXPECT_EQ(HexOf(KeyOf(ONE, false).DerivePublicKey().bytes()), G_UNCOMPRESSED);
}

TEST_F(KeyTest, DeterministicEcdsaMatchesModel)
{
    for (const auto& row : key_vectors::ECDSA) {
        SCOPED_TRACE(std::string{row.secret} + " " + row.hash);
        const uint256 hash = HexBlob<uint256>(row.hash);
        const CKey key = KeyOf(row.secret);
        const CPubKey pubkey = key.DerivePublicKey();
        std::vector<unsigned char> sig;

        // Nonces are deterministic, so the signature can be compared byte for byte. Grinding must
        // be off here, as it could pick a later nonce with a different R.
        ASSERT_TRUE(key.SignEcdsa(hash, sig, /*grind=*/false, /*test_case=*/0));
        EXPECT_EQ(HexOf(sig), row.der_plain);
        EXPECT_TRUE(pubkey.VerifyEcdsa(hash, sig));
        EXPECT_TRUE(CPubKey::IsLowS(sig));

        // A nonzero test_case leads to a different expected signature for the same key and hash,
        // and that signature must still verify.
        ASSERT_TRUE(key.SignEcdsa(hash, sig, false, 7));
        EXPECT_EQ(HexOf(sig), row.der_test_case7);
        EXPECT_TRUE(pubkey.VerifyEcdsa(hash, sig));

        ASSERT_TRUE(key.SignEcdsa(hash, sig, /*grind=*/true, 0));
        EXPECT_EQ(HexOf(sig), row.der_ground);
        // 2 bytes of sequence header, then at most 2 + 32 for R and 2 + 32 for S, which makes 70.
        // A value with its top bit set would need a 33rd byte, so the bound relies on both low R
        // and low S.
        EXPECT_LE(sig.size(), 70u);
        EXPECT_LT(sig[4], 0x80); // R's first byte, with no padding byte in front
        // Zero rounds means that the first nonce already gave a low R, so grinding must leave the
        // plain signature unchanged.
        if (row.grind_rounds == 0) {
            EXPECT_EQ(HexOf(sig), row.der_plain);
        }

        ASSERT_TRUE(key.SignCompact(hash, sig));
        EXPECT_EQ(HexOf(sig), row.compact);
        CPubKey recovered;
        ASSERT_TRUE(recovered.RecoverFromCompact(hash, sig));
        EXPECT_EQ(recovered, pubkey);

        const CKey uncompressed = KeyOf(row.secret, false);
        ASSERT_TRUE(uncompressed.SignCompact(hash, sig));
        // Only the header byte depends on the compression flag. One byte is skipped in the
        // signature and two hex digits in the expected text, leaving the same R and S to compare.
        EXPECT_EQ(HexOf(std::span{sig}.subspan(1)), std::string{row.compact}.substr(2));
        // The header is 27 plus the recovery id, plus 4 for a compressed key. A compressed header
        // of 31 therefore becomes 27 here, and recovery below uses it to return the uncompressed
        // form.
        EXPECT_EQ(sig[0], HexBytes(row.compact)[0] - 4);
        ASSERT_TRUE(recovered.RecoverFromCompact(hash, sig));
        EXPECT_EQ(recovered, uncompressed.DerivePublicKey());
    }
}

TEST_F(KeyTest, GrindingAlwaysGivesLowR)
{
    // Without grinding about half of all signatures have a high R, so 64 low ones in a row would
    // be a matter of 1 in 2^64.
    for (int i = 0; i < 64; ++i) {
        const CKey key = CreateRandomPrivateKey(i % 2 == 0);
        const uint256 hash = RandomHash();
        std::vector<unsigned char> sig;
        // No grind argument is given, so this also pins down that grinding is the default.
        ASSERT_TRUE(key.SignEcdsa(hash, sig));
        // The shortest possible DER signature has 8 bytes, with one byte each for R and S.
        // Stopping here keeps the indexing below within the buffer: sig[3] is the length of R and
        // sig[4] its first byte.
        ASSERT_GE(sig.size(), 8u);
        EXPECT_LE(sig.size(), 70u);
        EXPECT_EQ(sig[0], 0x30);
        EXPECT_LE(sig[3], 32) << "R needs no padding byte";
        EXPECT_LT(sig[4], 0x80);
        EXPECT_TRUE(key.DerivePublicKey().VerifyEcdsa(hash, sig));
    }
}

TEST_F(KeyTest, CompactHeaderRanges)
{
    for (int i = 0; i < 16; ++i) {
        const bool compressed = i % 2 == 0;
        const CKey key = CreateRandomPrivateKey(compressed);
        std::vector<unsigned char> sig;
        ASSERT_TRUE(key.SignCompact(RandomHash(), sig));
        ASSERT_EQ(sig.size(), 65u);
        // The recovery id runs from 0 to 3, so compressed keys give 27 + 4 + id, or 31 to 34, and
        // uncompressed keys 27 to 30.
        if (compressed) {
            EXPECT_GE(sig[0], 31);
            EXPECT_LE(sig[0], 34);
        } else {
            EXPECT_GE(sig[0], 27);
            EXPECT_LE(sig[0], 30);
        }
    }
}

TEST_F(KeyTest, InvalidKeySignsNothing)
{
    const CKey key;
    std::vector<unsigned char> sig;
    unsigned char schnorr[64];
    // Signing with an invalid key is reported by a false return, or by an invalid pair, not by a
    // failed check. DerivePublicKey differs: it treats an invalid key as a programming error, as
    // the last test shows.
    EXPECT_FALSE(key.SignEcdsa(uint256::ONE, sig));
    EXPECT_FALSE(key.SignCompact(uint256::ONE, sig));
    EXPECT_FALSE(key.SignSchnorr(uint256::ONE, schnorr, nullptr, uint256{}));
    EXPECT_FALSE(key.MakeSchnorrKeyPair(nullptr).IsValid());
    EXPECT_FALSE(key.VerifyPubKey(KeyOf(ONE).DerivePublicKey()));
}

TEST_F(KeyTest, SchnorrSigningVectors)
{
    for (const auto& row : key_vectors::SCHNORR_SIGNING) {
        SCOPED_TRACE(row.secret);
        const CKey key = KeyOf(row.secret);
        unsigned char sig[64];
        // The null root means that the key signs untweaked. The auxiliary randomness comes from
        // the row, since it feeds the nonce and the exact signature depends on it.
        ASSERT_TRUE(key.SignSchnorr(HexBlob<uint256>(row.msg), sig, nullptr, HexBlob<uint256>(row.aux)));
        EXPECT_EQ(HexOf(sig), row.sig);
        const SchnorrKeyPair pair = key.MakeSchnorrKeyPair(nullptr);
        ASSERT_TRUE(pair.IsValid());
        EXPECT_EQ(HexOf(pair.GetXOnlyPubKey().bytes()), row.pubkey);
        EXPECT_TRUE(pair.GetXOnlyPubKey().VerifySchnorr(HexBlob<uint256>(row.msg), sig));
    }
}

TEST_F(KeyTest, TaprootKeyPathSignatures)
{
    const uint256 zero_aux;
    for (const auto& row : key_vectors::KEY_PATH_SIGNING) {
        SCOPED_TRACE(row.sighash);
        const CKey key = KeyOf(row.secret);
        // No script tree is passed as the 32-byte zero root: the key-path-only tweak.
        const uint256 root = std::string_view{row.merkle_root}.empty() ? uint256{} : HexBlob<uint256>(row.merkle_root);
        unsigned char sig[64];
        // The pointer is never null in this loop, so a tweak is applied for every row, including
        // those without a script tree.
        ASSERT_TRUE(key.SignSchnorr(HexBlob<uint256>(row.sighash), sig, &root, zero_aux));
        EXPECT_EQ(HexOf(sig), row.sig64);

        const SchnorrKeyPair pair = key.MakeSchnorrKeyPair(&root);
        const CPubKey tweaked = KeyOf(row.tweaked_secret).DerivePublicKey();
        // The x-only key has no parity byte, so the first byte of the 33-byte compressed key is
        // dropped before comparing.
        EXPECT_EQ(HexOf(pair.GetXOnlyPubKey().bytes()), HexOf(tweaked.bytes().subspan(1)));
    }
}

TEST_F(KeyTest, ZeroRootAndNoRootDiffer)
{
    const CKey key = KeyOf(key_vectors::KEY_PATH_SIGNING[0].secret);
    const uint256 zero;
    const XOnlyPublicKey untweaked = key.MakeSchnorrKeyPair(nullptr).GetXOnlyPubKey();
    // Whether the pointer is null decides if the key is tweaked at all; the value behind it only
    // decides how. Mixing up the two would produce signatures for a different output key.
    const XOnlyPublicKey key_path = key.MakeSchnorrKeyPair(&zero).GetXOnlyPubKey();
    EXPECT_EQ(HexOf(untweaked.bytes()), HexOf(key.DerivePublicKey().bytes().subspan(1)));
    // The zero root means "no tree": the tweak hashes the key alone.
    const auto expected = untweaked.ApplyTapTweak(nullptr);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(key_path, expected->first);
    EXPECT_NE(key_path, untweaked);
}

TEST_F(KeyTest, SchnorrWrongBufferSizeIsAProgrammingError)
{
    // Must be declared before the call and stay in scope during it. The 65-byte buffer below is
    // one byte longer than a Schnorr signature.
    test_vectors::ThrowingChecks throwing;
    const CKey key = KeyOf(ONE);
    unsigned char sig[65];
    EXPECT_THROW(key.SignSchnorr(uint256::ONE, std::span{sig}, nullptr, uint256{}), NonFatalCheckError);
}

TEST_F(KeyTest, DerExportLayout)
{
    const CKey compressed = KeyOf(ONE, true);
    const SecureBytes der = compressed.ExportDer();
    ASSERT_EQ(der.size(), CKey::COMPRESSED_SIZE);
    // 0x30 is a sequence, 0x81 announces one length byte, and 0xd3 is 211 bytes of content, 214 in
    // total. The uncompressed form needs two length bytes: 0x0113 is 275, plus 4 of header makes
    // 279.
    EXPECT_EQ(HexOf({der.data(), 3}), "3081d3");
    // Version 1 as an integer, then the tag and length of a 32-byte octet string. The secret
    // therefore starts at 3 + 3 + 2 = 8.
    EXPECT_EQ(HexOf({der.data() + 3, 5}), "0201010420");
    EXPECT_EQ(HexOf({der.data() + 8, 32}), ONE);
    EXPECT_EQ(HexOf({der.data() + der.size() - 33, 33}), G_COMPRESSED);

    const CKey uncompressed = KeyOf(ONE, false);
    const SecureBytes der_u = uncompressed.ExportDer();
    ASSERT_EQ(der_u.size(), CKey::SIZE);
    EXPECT_EQ(HexOf({der_u.data(), 4}), "30820113");
    EXPECT_EQ(HexOf({der_u.data() + der_u.size() - 65, 65}), G_UNCOMPRESSED);

    // The whole structures, written out from SEC 1 / SEC 2 for the key 1 (both parse with the
    // openssl command line tool as the key 1 on secp256k1).
    const std::string expected_u =
        "30820113020101042" "0" + ONE +
        "a081a53081a2020101302c06072a8648ce3d0101022100"
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"
        "30060401000401070441" + G_UNCOMPRESSED +
        "022100" + ORDER_HEX + "020101a144034200" + G_UNCOMPRESSED;
    EXPECT_EQ(HexOf(der_u), expected_u);
    const std::string expected =
        "3081d30201010420" + ONE +
        "a08185308182020101302c06072a8648ce3d0101022100"
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"
        "300604010004010704210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
        "022100" + ORDER_HEX + "020101a124032200" + G_COMPRESSED;
    EXPECT_EQ(HexOf(der), expected);
}

TEST_F(KeyTest, DerRoundTripAndPublicKeyMatch)
{
    for (const bool compressed : {true, false}) {
        const CKey key = CreateRandomPrivateKey(compressed);
        const SecureBytes der = key.ExportDer();
        const CPubKey pubkey = key.DerivePublicKey();
        CKey loaded;
        ASSERT_TRUE(loaded.LoadFromDer(der, pubkey));
        EXPECT_TRUE(loaded == key);

        // The compression follows the public key given, in either form.
        CPubKey other_form = pubkey;
        // A key that is already uncompressed would come out the same, so only the compressed round
        // has a second form to try.
        if (compressed) {
            ASSERT_TRUE(other_form.Uncompress());
            ASSERT_TRUE(loaded.LoadFromDer(der, other_form));
            EXPECT_FALSE(loaded.IsCompressed());
        }

        // Another key's public key fails the check, unless the check is skipped.
        const CPubKey stranger = CreateRandomPrivateKey(compressed).DerivePublicKey();
        EXPECT_FALSE(loaded.LoadFromDer(der, stranger));
        EXPECT_TRUE(loaded.LoadFromDer(der, stranger, /*skip_check=*/true));
    }
}

TEST_F(KeyTest, DerParsingEdges)
{
    const CPubKey pubkey_of_one = KeyOf(ONE).DerivePublicKey();
    struct Case {
        std::string name;
        std::string der;
        bool ok;
    };
    // The accepted inputs end soon after the secret, so the curve parameters and public key that
    // ExportDer writes are not needed for loading. In the first row, 30 81 06 announces six bytes:
    // 02 01 01 is the version and 04 01 01 a one-byte secret, padded to the key 1. A length may
    // exceed neither the input nor two length bytes, and the one-byte short form is refused.
    const Case cases[] = {
        {"short octet string is left-padded", "30810602010104010" "1", true},
        {"octet string of 33 bytes", "30812602010104210001" + std::string(62, '0'), false},
        {"short-form sequence length", "300602010104010" "1", false},
        {"trailing garbage ignored", "30810602010104010" "1deadbeef", true},
        {"sequence length too long for input", "30810702010104010" "1", false},
        {"three length bytes", "3083000006020101040101", false},
        {"two length bytes", "3082000602010104010" "1", true},
        {"wrong version", "30810602010204010" "1", false},
        {"not an octet string", "30810602010103010" "1", false},
        {"zero secret", "30810602010104010" "0", false},
        {"empty", "", false},
        {"order is not a secret", "3081250201010420" + ORDER_HEX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a valid key shows that a failed load also clears what the key held before.
        CKey key = KeyOf(ONE);
        EXPECT_EQ(key.LoadFromDer(HexBytes(c.der), pubkey_of_one), c.ok);
        EXPECT_EQ(key.IsValid(), c.ok);
        if (c.ok) {
            EXPECT_TRUE(key == KeyOf(ONE));
        }
    }
}

TEST_F(KeyTest, VerifyPubKeyAndSelfCheck)
{
    const CKey key = CreateRandomPrivateKey(true);
    CPubKey pubkey = key.DerivePublicKey();
    EXPECT_TRUE(key.VerifyPubKey(pubkey));
    EXPECT_FALSE(key.VerifyPubKey(CreateRandomPrivateKey(true).DerivePublicKey()));
    ASSERT_TRUE(pubkey.Uncompress());
    EXPECT_FALSE(key.VerifyPubKey(pubkey)); // right point, wrong form
    EXPECT_TRUE(CheckEllipticCurveSetup());
}

TEST_F(KeyTest, Bip32Vectors)
{
    for (size_t seed_index = 0; seed_index < std::size(key_vectors::BIP32_SEEDS); ++seed_index) {
        ExtendedPrivateKey master;
        // The temporary vector lives until the end of this statement, long enough for the call.
        // Keeping the span in a variable for later use would leave it dangling.
        master.SetFromSeed(std::span<const unsigned char>{HexBytes(key_vectors::BIP32_SEEDS[seed_index])});
        for (const auto& step : key_vectors::BIP32_STEPS) {
            if (step.seed != seed_index) continue;
            SCOPED_TRACE(step.xprv_text);
            // Each row is derived again from the master along its whole path, so rows do not
            // depend on each other's order. A path length of 0 checks the master key itself.
            ExtendedPrivateKey key = master;
            for (unsigned int i = 0; i < step.path_len; ++i) {
                ExtendedPrivateKey child;
                ASSERT_TRUE(key.DeriveChild(child, step.path[i]));
                key = child;
            }
            std::array<unsigned char, ExtendedPrivateKey::ENCODED_SIZE> encoded;
            key.Encode(encoded);
            EXPECT_EQ(HexOf(encoded), step.xprv74);
            // The public form shares the first 41 bytes and ends with the compressed key.
            EXPECT_EQ(HexOf(std::span{encoded}.first(41)), std::string{step.xpub74}.substr(0, 82));
            // 41 bytes are 82 hex digits: depth 1, parent fingerprint 4, child index 4 and chain
            // code 32. The 33 bytes of key data follow.
            EXPECT_EQ(HexOf(key.m_key.DerivePublicKey().bytes()), std::string{step.xpub74}.substr(82));

            ExtendedPrivateKey decoded;
            decoded.Decode(std::span<const unsigned char, 74>{HexBytes(step.xprv74).data(), 74});
            EXPECT_TRUE(decoded == key);
        }
    }
}

TEST_F(KeyTest, ExtendedKeyDecodingRules)
{
    ExtendedPrivateKey master;
    master.SetFromSeed(std::span<const unsigned char>{HexBytes(key_vectors::BIP32_SEEDS[0])});
    std::array<unsigned char, 74> enc;
    // A master key has depth, fingerprint and child index all zero, so each change below to a
    // fresh copy breaks just one rule.
    master.Encode(enc);

    ExtendedPrivateKey key;
    key.Decode(enc);
    EXPECT_TRUE(key.m_key.IsValid());

    auto bad = enc;
    bad[8] = 1; // depth 0 with a child index
    key.Decode(bad);
    EXPECT_FALSE(key.m_key.IsValid());
    // Decode still fills in the other fields when it refuses the input, so m_key.IsValid() is what
    // tells a caller whether decoding worked. Byte 8 is the lowest byte of the big-endian index,
    // hence 1.
    EXPECT_EQ(key.m_child_index, 1u);

    bad = enc;
    bad[1] = 1; // depth 0 with a parent fingerprint
    key.Decode(bad);
    EXPECT_FALSE(key.m_key.IsValid());

    bad = enc;
    bad[41] = 1; // key data must start with 0x00
    key.Decode(bad);
    EXPECT_FALSE(key.m_key.IsValid());

    bad = enc;
    std::memset(bad.data() + 42, 0, 32); // zero secret
    key.Decode(bad);
    EXPECT_FALSE(key.m_key.IsValid());

    bad = enc;
    bad[0] = 1;
    bad[8] = 5; // depth 1 with a zero fingerprint is fine
    key.Decode(bad);
    EXPECT_TRUE(key.m_key.IsValid());
}

TEST_F(KeyTest, DerivationDepthLimit)
{
    ExtendedPrivateKey key;
    key.SetFromSeed(std::span<const unsigned char>{HexBytes(key_vectors::BIP32_SEEDS[1])});
    // The depth is encoded in a single byte, so 255 is the deepest level. Setting 254 directly
    // avoids deriving that many steps; one more child is allowed, and then both normal and
    // hardened derivation must fail rather than wrap to 0.
    key.m_depth = 254;
    ExtendedPrivateKey child;
    ASSERT_TRUE(key.DeriveChild(child, 0));
    EXPECT_EQ(child.m_depth, 255);
    ExtendedPrivateKey grandchild;
    EXPECT_FALSE(child.DeriveChild(grandchild, 0));
    EXPECT_FALSE(child.DeriveChild(grandchild, 0x80000000u));
}

TEST_F(KeyTest, PrivateAndPublicDerivationAgree)
{
    // Normal children derived from the secret and from the public key give the same key.
    const CKey parent = CreateRandomPrivateKey(true);
    ChainCode chain_code;
    GetRandomBytes(std::span<unsigned char>{chain_code.data(), 32});
    // The first two and the last normal index. From 0x80000000 on, derivation is hardened and
    // needs the secret, so the public side could not follow.
    for (const unsigned int index : {0u, 1u, 0x7fffffffu}) {
        CKey child;
        ChainCode cc_private;
        ASSERT_TRUE(parent.DeriveChild(child, cc_private, index, chain_code));
        CPubKey child_pub;
        ChainCode cc_public;
        ASSERT_TRUE(parent.DerivePublicKey().DeriveChild(child_pub, cc_public, index, chain_code));
        EXPECT_EQ(child.DerivePublicKey(), child_pub);
        // The chain codes must match as well, because they feed the next level: with different
        // ones the two sides would part at the grandchildren.
        EXPECT_EQ(cc_private, cc_public);
        EXPECT_TRUE(child.IsCompressed());
    }
}

TEST_F(KeyTest, DerivationNeedsACompressedKey)
{
    test_vectors::ThrowingChecks throwing;
    CKey child;
    ChainCode cc;
    // BIP32 hashes the compressed public key for normal children, so a parent marked as
    // uncompressed is refused by a check, not by a false return.
    EXPECT_THROW(KeyOf(ONE, false).DeriveChild(child, cc, 0, ChainCode{}), NonFatalCheckError);
    EXPECT_THROW(CKey{}.DerivePublicKey(), NonFatalCheckError);
}

} // namespace
