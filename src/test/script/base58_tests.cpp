// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <base58.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct Base58Case {
    const char* hex;
    const char* text;
};

// Expected texts computed with an independent big-integer model in Python.
const Base58Case BASE58_CASES[] = {
    {"", ""},
    {"00", "1"},
    {"0000", "11"},
    {"39", "z"},
    {"3a", "21"},
    {"ff", "5Q"},
    {"0001", "12"},
    {"000000ff", "1115Q"},
    {"56657373617261", "4GtqzH4FkL"},
    {"0102030405060708090a0b0c0d0e0f", "2drXXUifSrRnXLGbXg8E"},
    {"528a442366aa1aa36ace3203a3018da69476c649070808bbef78693be1e0db1f", "6ZCiSdDtBGoYgFCoSbXpQYnkhX47FSdshurUEQCGc7k2"},
    {"00002d711642b726b04401627ca9fbac32f5c8530fb1", "11digV8pagvk3RLY3XA2q927Hk3S8"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f30313233"
     "3435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f606162636465666768"
     "696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d"
     "9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2"
     "d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "1cWB5HCBdLjAuqGGReWE3R3CguuwSjw6RHn39s2yuDRTS5NsBgNiFpWgAnEx6VQi8csexkgYw3mdYrMHr8x9i7aEwP8kZ7vccXWqKDvGv3u1G"
     "xFKPuAkn8JCPPGDMf3vMMnbzm6Nh9zh1gcNsMvH3ZNLmP5fSG6DGbbi2tuwMWPthr4boWwCxf7ewSgNQeacyozhKDDQQ1qL5fQFUW52QKUZDZ"
     "5fw3KXNQJMcNTcaB723LchjeKun7MuGW5qyCBZYzA1KjofN1gYBV3NqyhQJ3Ns746GNuf9N2pQPmHz4xpnSrrfCvy6TVVz5d4PdrjeshsWQwpZ"
     "sZGzvbdAdN8MKV5QsBDY"},
};

const Base58Case BASE58CHECK_CASES[] = {
    {"", "3QJmnh"},
    {"00", "1Wh4bh"},
    {"0000deadbeef", "11eFGDJSirkoM"},
    {"20f65c28671b40937c5bf23acc7c6f37e5a5ec0622", "EGGw8uNMN1umH6wU2GgSSkV4iGVPER7GCd"},
};

TEST(Base58Test, AlphabetAndDigitValues)
{
    ASSERT_EQ(BASE58_ALPHABET.size(), 58u);
    int valid = 0;
    for (int c = 0; c < 256; ++c) {
        const auto pos = BASE58_ALPHABET.find(static_cast<char>(c));
        const int expected = pos == std::string_view::npos ? -1 : static_cast<int>(pos);
        EXPECT_EQ(BASE58_DIGIT_VALUES[c], expected) << c;
        valid += expected >= 0;
    }
    EXPECT_EQ(valid, 58);
    for (const char c : {'0', 'O', 'I', 'l'}) EXPECT_EQ(BASE58_DIGIT_VALUES[static_cast<unsigned char>(c)], -1);
}

TEST(Base58Test, EncodeAndDecodeKnownValues)
{
    for (const auto& c : BASE58_CASES) {
        const auto bytes = HexBytes(c.hex);
        EXPECT_EQ(EncodeBase58(bytes), c.text) << c.hex;
        std::vector<unsigned char> out;
        ASSERT_TRUE(DecodeBase58(c.text, out, 256)) << c.text;
        EXPECT_EQ(out, bytes) << c.text;
    }
}

TEST(Base58Test, DecodeWhiteSpaceAndBadCharacters)
{
    std::vector<unsigned char> out{1, 2, 3};
    EXPECT_TRUE(DecodeBase58("", out, 10));
    EXPECT_TRUE(out.empty());

    EXPECT_TRUE(DecodeBase58("  1 ", out, 10));
    EXPECT_EQ(out, std::vector<unsigned char>{0});
    EXPECT_TRUE(DecodeBase58(" \t\n\v\f\r4GtqzH4FkL \t\n\v\f\r", out, 10));
    EXPECT_EQ(out, HexBytes("56657373617261"));

    // Every failure leaves the output as it was.
    const std::vector<unsigned char> before{9, 9};
    for (const std::string_view bad : {"1 1", "4Gtqz H4FkL", "0", "O", "I", "l", "4GtqzH4FkL0", "4GtqzH4FkL x"}) {
        out = before;
        EXPECT_FALSE(DecodeBase58(bad, out, 100)) << bad;
        EXPECT_EQ(out, before) << bad;
    }
    out = before;
    EXPECT_FALSE(DecodeBase58(std::string_view{"4Gtqz\0H4FkL", 11}, out, 100));
    EXPECT_FALSE(DecodeBase58(std::string_view{"4GtqzH4FkL\0", 11}, out, 100));
    EXPECT_FALSE(DecodeBase58("\x80", out, 100));
    EXPECT_EQ(out, before);
}

TEST(Base58Test, DecodeLengthLimit)
{
    std::vector<unsigned char> out;
    EXPECT_FALSE(DecodeBase58("111", out, 2));
    EXPECT_TRUE(DecodeBase58("111", out, 3));
    EXPECT_EQ(out, std::vector<unsigned char>(3, 0));

    // 7 payload bytes.
    EXPECT_FALSE(DecodeBase58("4GtqzH4FkL", out, 6));
    EXPECT_TRUE(DecodeBase58("4GtqzH4FkL", out, 7));
    EXPECT_FALSE(DecodeBase58("11digV8pagvk3RLY3XA2q927Hk3S8", out, 21));
    EXPECT_TRUE(DecodeBase58("11digV8pagvk3RLY3XA2q927Hk3S8", out, 22));
    EXPECT_FALSE(DecodeBase58("1cWB5HCBdLjAuqGGReWE3R3CguuwSjw6RHn39s2yuDRTS5NsBgNiFpWgAnEx6VQi8csexkgYw3md", out, 50));

    // A long run of digits is rejected as soon as the bound is passed.
    EXPECT_FALSE(DecodeBase58(std::string(100000, 'z'), out, 32));
    EXPECT_FALSE(DecodeBase58(std::string(100000, '1'), out, 32));
}

TEST(Base58Test, CheckKnownValuesAndRoundTrips)
{
    for (const auto& c : BASE58CHECK_CASES) {
        const auto bytes = HexBytes(c.hex);
        EXPECT_EQ(EncodeBase58Check(bytes), c.text) << c.hex;
        std::vector<unsigned char> out;
        ASSERT_TRUE(DecodeBase58Check(c.text, out, 64)) << c.text;
        EXPECT_EQ(out, bytes);
    }
    for (size_t len = 0; len < 80; len += 7) {
        std::vector<unsigned char> data(len);
        for (size_t i = 0; i < len; ++i) data[i] = static_cast<unsigned char>(i * 37 + len);
        if (len > 2) data[0] = data[1] = 0;
        std::vector<unsigned char> out;
        ASSERT_TRUE(DecodeBase58Check(EncodeBase58Check(data), out, static_cast<int>(len)));
        EXPECT_EQ(out, data);
        if (len > 0) {
            EXPECT_FALSE(DecodeBase58Check(EncodeBase58Check(data), out, static_cast<int>(len) - 1));
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST(Base58Test, CheckFailuresEmptyTheOutput)
{
    const std::string valid = "EGGw8uNMN1umH6wU2GgSSkV4iGVPER7GCd";
    std::vector<unsigned char> out;
    // Every single-character change of a valid text breaks it.
    for (size_t i = 0; i < valid.size(); ++i) {
        for (const char c : BASE58_ALPHABET) {
            if (c == valid[i]) continue;
            std::string changed = valid;
            changed[i] = c;
            out = {1, 2, 3};
            EXPECT_FALSE(DecodeBase58Check(changed, out, 64)) << changed;
            EXPECT_TRUE(out.empty());
        }
    }
    // Fewer than 4 decoded bytes.
    for (const std::string_view shortText : {"", "1", "111", "5Q", "2drX"}) {
        out = {7};
        EXPECT_FALSE(DecodeBase58Check(shortText, out, 64)) << shortText;
        EXPECT_TRUE(out.empty());
    }
    out = {7};
    EXPECT_FALSE(DecodeBase58Check(std::string_view{"3QJmnh\0", 7}, out, 64));
    EXPECT_TRUE(out.empty());
    out = {7};
    EXPECT_FALSE(DecodeBase58Check("3QJmnh!", out, 64));
    EXPECT_TRUE(out.empty());
    // The largest bound does not overflow.
    EXPECT_TRUE(DecodeBase58Check(valid, out, INT_MAX));
    EXPECT_EQ(out, HexBytes("20f65c28671b40937c5bf23acc7c6f37e5a5ec0622"));
}

} // namespace
