// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <pubkey.h>

#include <crypto/hex_base.h>
#include <key.h>
#include <test/lib/hex.h>
#include <test/script/key_vectors.h>
#include <test/script/vector_util.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>


namespace {

// Checks extended public keys against the BIP 32 vectors and pins the rules of their encodings,
// derivation and order. Most tests start from hex text, read it into a key with Read74, change or
// derive something, and compare the text that Write74 gives back. Reading reports no error of its
// own: a refused encoding shows only as an invalid pubkey, so tests look at pubkey.IsValid() after
// it. The order test builds its keys by hand, since it needs to control single bytes.
std::string Hex(std::span<const unsigned char> bytes) { return HexStrOf(bytes); }

ExtendedPublicKey Read74(std::string_view hex)
{
    const auto bytes = HexBytes(hex);
    ExtendedPublicKey key;
    // The span claims 74 bytes whatever the vector holds, so hex must decode to at least that
    // many.
    key.ReadBytes(std::span<const unsigned char, 74>{bytes.data(), 74});
    return key;
}

std::string Write74(const ExtendedPublicKey& key)
{
    std::array<unsigned char, ExtendedPublicKey::ENCODED_SIZE> out;
    key.WriteBytes(out);
    return Hex(out);
}

/** A valid 74-byte public encoding to vary: the BIP 32 vector 1 key at m/0h. */
std::string ValidChild() { return key_vectors::BIP32_STEPS[1].xpub74; }

TEST(ExtendedPublicKey, Bip32VectorsFromPrivateKeys)
{
    EllipticCurveContext context;
    for (size_t seed_index = 0; seed_index < std::size(key_vectors::BIP32_SEEDS); ++seed_index) {
        ExtendedPrivateKey master;
        // The decoded seed is a temporary, so the span is valid only during this call.
        master.SetFromSeed(std::span<const unsigned char>{HexBytes(key_vectors::BIP32_SEEDS[seed_index])});
        for (const auto& step : key_vectors::BIP32_STEPS) {
            // The steps of all seeds stand in one table, so each pass picks out those of its own
            // seed.
            if (step.seed != seed_index) continue;
            SCOPED_TRACE(step.xpub_text);
            // Each step starts again from the master key and walks its whole path; a path of
            // length 0 checks the master key itself.
            ExtendedPrivateKey key = master;
            for (unsigned int i = 0; i < step.path_len; ++i) {
                ExtendedPrivateKey child;
                ASSERT_TRUE(key.DeriveChild(child, step.path[i]));
                key = child;
            }
            EXPECT_EQ(Write74(key.ToPublic()), step.xpub74);
        }
    }
}

TEST(ExtendedPublicKey, PublicDerivationFollowsTheVectors)
{
    // Every normal step of the vector chains, taken from the parent's public form alone.
    size_t checked = 0;
    for (size_t i = 1; i < std::size(key_vectors::BIP32_STEPS); ++i) {
        const auto& parent = key_vectors::BIP32_STEPS[i - 1];
        const auto& step = key_vectors::BIP32_STEPS[i];
        // Only a row one level below the row before it, under the same seed, can be derived from
        // it. This skips the first row of each seed.
        if (parent.seed != step.seed || step.path_len != parent.path_len + 1) continue;
        const uint32_t index = step.path[step.path_len - 1];
        // Bit 31 marks a hardened index, which needs the parent's private key: 0x80000001 >> 31 is
        // 1 and is skipped, while 1 >> 31 is 0 and is checked.
        if (index >> 31) continue;
        SCOPED_TRACE(step.xpub_text);
        const ExtendedPublicKey parent_key = Read74(parent.xpub74);
        ASSERT_TRUE(parent_key.pubkey.IsValid());
        ExtendedPublicKey child;
        ASSERT_TRUE(parent_key.DeriveChild(child, index));
        EXPECT_EQ(Write74(child), step.xpub74);
        ++checked;
    }
    // Without this the test would also pass if the filters above had skipped all rows.
    EXPECT_GT(checked, 0u);
}

TEST(ExtendedPublicKey, EncodingRoundTripsAndPrefix)
{
    ExtendedPublicKey key = Read74(ValidChild());
    ASSERT_TRUE(key.pubkey.IsValid());
    EXPECT_EQ(key.depth, 1);
    EXPECT_EQ(key.child_index, 0x80000000u);
    EXPECT_EQ(Write74(key), ValidChild());

    key.version = {0x04, 0x88, 0xB2, 0x1E};
    std::array<unsigned char, ExtendedPublicKey::PREFIXED_SIZE> prefixed;
    key.SerializeWithPrefix(prefixed);
    // The prefixed form is the four version bytes followed by the same 74 bytes.
    EXPECT_EQ(Hex(prefixed), "0488b21e" + ValidChild());
    ExtendedPublicKey parsed;
    parsed.ParseWithPrefix(prefixed);
    EXPECT_EQ(parsed, key);
    // The 74-byte form does not carry the version.
    EXPECT_NE(Read74(ValidChild()), key);
}

TEST(ExtendedPublicKey, DecodingRules)
{
    const std::string valid = ValidChild();
    const std::string not_on_curve = std::string(62, '0') + "05"; // x = 5: 5^3 + 7 is no square
    struct Case {
        std::string name;
        std::string hex;
        bool valid;
    };
    // Positions in the hex text: depth at 0, fingerprint at 2, child index at 10, chain code at
    // 18, key header at 82 and x at 84 up to 148. Each case replaces one or more of these pieces
    // and keeps the rest of the valid key.
    const Case cases[] = {
        {"valid", valid, true},
        {"depth 0 with a child index", "00" + valid.substr(2), false},
        {"depth 0, no index but a fingerprint", "00" + valid.substr(2, 8) + "00000000" + valid.substr(18), false},
        {"depth 1 with a zero fingerprint", "0100000000" + valid.substr(10), true},
        {"uncompressed header", valid.substr(0, 82) + "04" + valid.substr(84), false},
        {"header 0x05", valid.substr(0, 82) + "05" + valid.substr(84), false},
        {"x not on the curve", valid.substr(0, 82) + "02" + not_on_curve, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtendedPublicKey key = Read74(c.hex);
        EXPECT_EQ(key.pubkey.IsValid(), c.valid);
        // The other fields keep what was read.
        EXPECT_EQ(Hex(key.chain_code), c.hex.substr(18, 64));
    }
}

TEST(ExtendedPublicKey, DepthLimit)
{
    ExtendedPublicKey key = Read74(ValidChild());
    key.depth = 254;
    ExtendedPublicKey child;
    ASSERT_TRUE(key.DeriveChild(child, 7));
    EXPECT_EQ(child.depth, 255);
    EXPECT_EQ(child.child_index, 7u);
    // The fingerprint is the first four bytes of the parent key's HASH160.
    const CKeyID id = key.pubkey.GetKeyId();
    EXPECT_EQ(Hex(child.parent_fingerprint), Hex(std::span{id.data(), 4}));

    const ExtendedPublicKey before = child;
    ExtendedPublicKey out = before;
    // Depth is a single byte, so a key at 255 has no children. The refused call must also leave
    // its output as it was.
    EXPECT_FALSE(child.DeriveChild(out, 0));
    EXPECT_EQ(out, before);
}

TEST(ExtendedPublicKey, EncodingAnUncompressedKeyIsAProgrammingError)
{
    test_vectors::ThrowingChecks throwing;
    ExtendedPublicKey key = Read74(ValidChild());
    // An uncompressed key takes 65 bytes, but the 74-byte form leaves 33 for the key after the 41
    // bytes of other fields.
    ASSERT_TRUE(key.pubkey.Uncompress());
    std::array<unsigned char, 74> out;
    EXPECT_THROW(key.WriteBytes(out), NonFatalCheckError);
}

} // namespace

namespace {

CPubKey KeyWithHeader(unsigned char header, unsigned char last)
{
    // Only the header and the last byte vary between keys, so a test knows which byte decides the
    // order.
    std::vector<unsigned char> bytes(33, 0x11);
    bytes[0] = header;
    bytes[32] = last;
    CPubKey key;
    key.Set(bytes);
    return key;
}

} // namespace

TEST(ExtendedPublicKey, OrderByKeyThenChainCode)
{
    ExtendedPublicKey a;
    a.pubkey = KeyWithHeader(0x02, 0x01);
    a.chain_code = uint256::FromByte(5);
    ExtendedPublicKey b = a;
    b.depth = 3;
    b.child_index = 0x80000000;
    b.parent_fingerprint = {1, 2, 3, 4};
    // Only the public key and the chain code take part.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    b.chain_code = uint256::FromByte(6);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    // The key decides before the chain code: header 0x02 before 0x03 whatever follows.
    ExtendedPublicKey c = a;
    // The last key byte and the chain code are both lower than those of b, so only the header can
    // place c after b.
    c.pubkey = KeyWithHeader(0x03, 0x00);
    c.chain_code = uint256::FromByte(0);
    EXPECT_TRUE(b < c);
    EXPECT_FALSE(c < b);
}
