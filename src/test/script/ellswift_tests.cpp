// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <ellswift.h>

#include <crypto/hex_base.h>
#include <key.h>
#include <random.h>
#include <test/lib/hex.h>
#include <test/script/key_vectors.h>
#include <test/script/vector_util.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Checks the ElligatorSwift public key encoding and the shared secrets computed from it. The
// vector tests turn the hex text of a row into keys or field elements through the two helpers and
// compare the results as hex text again. The other tests draw keys and entropy at random and check
// properties: decoding lands on the curve, encoding round trips, and two parties reach one secret.
// Tests that use private keys run on a fixture that holds an EllipticCurveContext; pure decoding
// tests do without it and so sit in a suite of another name, as GoogleTest does not allow TEST and
// TEST_F in one suite.
EllSwiftPublicKey EncodingOf(std::string_view hex)
{
    const std::vector<unsigned char> bytes = HexBytes(hex);
    return EllSwiftPublicKey{std::as_bytes(std::span{bytes})};
}

ellswift::FieldBytes FieldOf(std::string_view hex)
{
    // The copy is bounded only by the decoded text, so hex must not be longer than FieldBytes
    // holds: 64 digits for the 32 bytes of one half.
    ellswift::FieldBytes out;
    const auto bytes = HexBytes(hex);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// GoogleTest builds a new fixture for each test, so the context exists before the test body starts
// and goes away after it ends.
class EllSwiftTest : public ::testing::Test
{
protected:
    EllipticCurveContext m_context;
};

TEST(EllSwift, DecodingVectors)
{
    for (const auto& row : key_vectors::ELLSWIFT_DECODE) {
        SCOPED_TRACE(row.ellswift);
        const EllSwiftPublicKey key = EncodingOf(row.ellswift);
        EXPECT_EQ(HexOf(ellswift::DecodeX(key.bytes())), row.x);
        // The full point has that x and the parity of t as written.
        const CPubKey pubkey = key.ToPublicKey();
        // The checks below index a 33-byte key, so the test stops here if the form is another.
        ASSERT_TRUE(pubkey.IsCompressed());
        EXPECT_TRUE(pubkey.ParsesOnCurve());
        EXPECT_EQ(HexOf(pubkey.bytes().subspan(1)), row.x);
        // An encoding is u in bytes 0 to 31 and t in bytes 32 to 63, big-endian, so the low bit of
        // byte 63 is the parity of t as written.
        const auto t_last = static_cast<unsigned char>(key.bytes()[63]);
        // t is reduced modulo p first, which flips the parity of a t at or above p (its first byte
        // is then 0xff); below p the parity is that of the last byte.
        if (HexBytes(row.ellswift)[32] != 0xff) {
            // A t that ends in 0x07 is odd and gives 0x02 + 1 = 0x03, one that ends in 0x08 gives
            // 0x02. Rows whose t starts with 0xff skip this check even when t is below p.
            EXPECT_EQ(pubkey[0], 0x02 + (t_last & 1));
        }
    }
}

TEST(EllSwift, InverseVectors)
{
    for (const auto& row : key_vectors::XSWIFTEC_INVERSE) {
        SCOPED_TRACE(row.u);
        const auto u = FieldOf(row.u);
        const auto x = FieldOf(row.x);
        // The inverse map has up to eight results for one pair (x, u), and c selects which one is
        // asked for. A row holds a slot for each c, and an empty slot means that this case has no
        // t.
        for (unsigned int c = 0; c < 8; ++c) {
            SCOPED_TRACE(c);
            const auto t = ellswift::XSwiftECInverse(x, u, c);
            if (std::string_view{row.t[c]}.empty()) {
                EXPECT_FALSE(t.has_value());
            } else {
                ASSERT_TRUE(t.has_value());
                EXPECT_EQ(HexOf(*t), row.t[c]);
                // And the forward map takes (u, t) back to x.
                std::array<unsigned char, 64> enc;
                std::copy(u.begin(), u.end(), enc.begin());
                std::copy(t->begin(), t->end(), enc.begin() + 32);
                EXPECT_EQ(HexOf(ellswift::DecodeX(std::as_bytes(std::span{enc}))), row.x);
            }
        }
    }
}

TEST(EllSwift, EveryEncodingDecodesToACurvePoint)
{
    // Random strings plus the corners of the map: zero halves, halves at and above p.
    std::vector<std::string> inputs = {
        std::string(128, '0'),
        std::string(128, 'f'),
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f" + std::string(64, '0'),
        std::string(64, '0') + "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f",
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc30" + std::string(64, 'f'),
    };
    for (const auto& hex : inputs) {
        SCOPED_TRACE(hex);
        EXPECT_TRUE(EncodingOf(hex).ToPublicKey().ParsesOnCurve());
    }
    // A random half is at or above p with a chance of about 2^-224, so this loop does not replace
    // the fixed corners above.
    for (int i = 0; i < 500; ++i) {
        std::array<std::byte, 64> bytes;
        GetRandomBytes(bytes);
        EXPECT_TRUE(EllSwiftPublicKey{bytes}.ToPublicKey().ParsesOnCurve());
    }
}

TEST(EllSwift, WrongLengthIsAProgrammingError)
{
    test_vectors::ThrowingChecks throwing;
    const std::array<std::byte, 63> short_bytes{};
    EXPECT_THROW(EllSwiftPublicKey{short_bytes}, NonFatalCheckError);
}

TEST_F(EllSwiftTest, EncodingRoundTrips)
{
    for (int i = 0; i < 32; ++i) {
        // The flag asks for a compressed key, so i = 0, 3, ..., 30 give 11 uncompressed keys and
        // the other 21 rounds compressed ones.
        const CKey key = CreateRandomPrivateKey(i % 3 != 0);
        std::array<std::byte, 32> entropy;
        GetRandomBytes(entropy);
        const EllSwiftPublicKey encoded = key.CreateEllSwiftPublicKey(entropy);
        CPubKey expected = key.DerivePublicKey();
        // Decoding gives a compressed key whatever form the private key asks for, so an
        // uncompressed key has to be converted before the two can be equal.
        if (!expected.IsCompressed()) {
            // Compare the point in compressed form: header parity, then x.
            const auto full = expected.bytes();
            std::array<unsigned char, 33> c;
            // The uncompressed form is a header, x in bytes 1 to 32 and y in bytes 33 to 64. A y
            // that ends in 0x2b is odd and gives 0x02 | 1 = 0x03.
            c[0] = 0x02 | (full[64] & 1);
            std::copy(full.begin() + 1, full.begin() + 33, c.begin() + 1);
            expected = CPubKey{c};
        }
        EXPECT_EQ(encoded.ToPublicKey(), expected);
        // Same entropy, same encoding; other entropy, another encoding of the same point.
        EXPECT_EQ(key.CreateEllSwiftPublicKey(entropy), encoded);
        entropy[0] ^= std::byte{1};
        const EllSwiftPublicKey other = key.CreateEllSwiftPublicKey(entropy);
        EXPECT_NE(other, encoded);
        EXPECT_EQ(other.ToPublicKey(), expected);
    }
}

TEST_F(EllSwiftTest, SharedSecretMatchesModel)
{
    for (const auto& row : key_vectors::ELLSWIFT_XDH) {
        SCOPED_TRACE(std::string{row.secret} + (row.initiating ? " initiating" : " responding"));
        CKey key;
        key.Set(HexBytes(row.secret), true);
        ASSERT_TRUE(key.IsValid());
        // The peer's encoding goes first and our own second; the flag then says which of the two
        // sides started the exchange.
        const ECDHSecret secret = key.ComputeEllSwiftSharedSecret(EncodingOf(row.theirs), EncodingOf(row.ours), row.initiating);
        EXPECT_EQ(HexOf(secret), row.shared);
    }
}

TEST_F(EllSwiftTest, BothSidesAgree)
{
    for (int i = 0; i < 8; ++i) {
        const CKey initiator = CreateRandomPrivateKey(true);
        const CKey responder = CreateRandomPrivateKey(true);
        std::array<std::byte, 32> ent_a, ent_b;
        GetRandomBytes(ent_a);
        GetRandomBytes(ent_b);
        const EllSwiftPublicKey ell_a = initiator.CreateEllSwiftPublicKey(ent_a);
        const EllSwiftPublicKey ell_b = responder.CreateEllSwiftPublicKey(ent_b);
        const ECDHSecret a = initiator.ComputeEllSwiftSharedSecret(ell_b, ell_a, true);
        const ECDHSecret b = responder.ComputeEllSwiftSharedSecret(ell_a, ell_b, false);
        EXPECT_EQ(a, b);
        // Both must agree on who initiated.
        EXPECT_NE(a, responder.ComputeEllSwiftSharedSecret(ell_a, ell_b, true));
    }
}

TEST_F(EllSwiftTest, AnyPeerBytesGiveASecret)
{
    const CKey key = CreateRandomPrivateKey(true);
    std::array<std::byte, 32> ent;
    GetRandomBytes(ent);
    const EllSwiftPublicKey ours = key.CreateEllSwiftPublicKey(ent);
    for (const auto& hex : {std::string(128, '0'), std::string(128, 'f')}) {
        // Our own side is a proper encoding here, so only the peer's bytes are extreme.
        const ECDHSecret s = key.ComputeEllSwiftSharedSecret(EncodingOf(hex), ours, true);
        EXPECT_NE(s, ECDHSecret{});
    }
}

TEST_F(EllSwiftTest, InvalidKeyIsAProgrammingError)
{
    test_vectors::ThrowingChecks throwing;
    const CKey key;
    std::array<std::byte, 32> ent{};
    EXPECT_THROW(key.CreateEllSwiftPublicKey(ent), NonFatalCheckError);
    // The encoding has the right length, so the missing private key is the only reason for the
    // call to fail.
    const EllSwiftPublicKey any{std::array<std::byte, 64>{}};
    EXPECT_THROW(key.ComputeEllSwiftSharedSecret(any, any, true), NonFatalCheckError);
    const CKey valid = CreateRandomPrivateKey(true);
    // Here the key is valid and the entropy is one byte short, which separates the length check
    // from the key check above.
    EXPECT_THROW(valid.CreateEllSwiftPublicKey(std::span{ent}.first(31)), NonFatalCheckError);
}

} // namespace
