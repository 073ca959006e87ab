// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <base58.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <climits>
#include <span>
#include <string>
#include <vector>

namespace {

// One pair of bytes and text. Long values are split into adjacent literals, which the language
// joins into one string.
struct Base58Case {
    // Leading zero bytes matter, as each becomes one leading '1' in the text. 000000ff gives 111
    // and then 5Q, because 255 = 4 * 58 + 23 and the digits 4 and 23 are '5' and 'Q'.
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

// The hex is the payload alone, while the text also covers the four checksum bytes appended to it.
// That is why the empty payload still gives six characters.
const Base58Case BASE58CHECK_CASES[] = {
    {"", "3QJmnh"},
    {"00", "1Wh4bh"},
    {"0000deadbeef", "11eFGDJSirkoM"},
    {"20f65c28671b40937c5bf23acc7c6f37e5a5ec0622", "EGGw8uNMN1umH6wU2GgSSkV4iGVPER7GCd"},
};

// Random values of the lengths around the 32-bit limbs and the 58^5 chunks the encoder works in,
// the sizes of keys in wallet import format and of extended keys with and without leading zero
// bytes, the largest values of some lengths, and the values at the edges of one and two chunks.
// Expected texts from an independent Python model (int.from_bytes, then divmod by 58).
const Base58Case BASE58_MODEL_CASES[] = {
    {"64", "2j"},
    {"696615", "cQLL"},
    {"62e6cfb4", "3XdKBh"},
    {"9385e6d691", "HeLeuYc"},
    {"3506fa6df025e7c0", "9sRzKz7Rvj9"},
    {"bc1f33449a115e969e", "3PtFa1vkQ5BcR"},
    {"587c265167e5404243740f868032f589", "BvjkH9nUb9jHsafPkpcfiY"},
    {"aacc41928368ec6574e82f5a2cfc98a4e4f883fa", "3P1eHyfKJS6RSm9jY9mfTWjMNMmj"},
    {"402041167711921e1369233f18fb1c8ff8a9a11eb0", "4whx2ktG3PWGyRNYGYkfTaRHkrxK9"},
    {"000024424b6868bed334f94d686e0d16491cb8d6beff2c", "113EKSdjUF11GbK1TnTZUYCLs4i1S6P"},
    {"bb1bcbccead62aaf3e68c1413e55c13b126a37c8799dec1fc5", "2JHjmWnnQqHBTieV9ALMZFdC6QYTPdzVEmA"},
    {"00001953943b9d3cd80ce31766fb8936bbb9427d353c41a8d3d8a6", "11BC51H38vy1FopV3kgvn7A2vcbQYTTk7y4y"},
    {"4d69e09c87bb2dcfa1034db65329aa5466f47870b371420ceaf14ce7570f5e4aa4",
     "PzogzewPvrrw7t4rQ16dG5dAzmcJHYvCPWPFYUn588Tvs"},
    {"234a66eeafd3eccad6388f0534aa312bfb89b078c657975be7bfe97449606cea2ef0",
     "oGn8Bvc9eP6RKv6mx4jq1TD9v3Ma4KfJp4P3bWoy3miL4o"},
    {"897004ec265cf34ede9ecfb2a6045c09cce29e1ab20b584f998c52f350b9ed7380631549c5",
     "5cAKYreNTBkwrSGVNzudXXi6KfKFcQ5XnWrifF6pW1fnt1cUvxt"},
    {"00f1e2d6a45ebc38bc3112557739d2584fd69523ca8eb8bb5ca35bcdb3ca176ecd499a0319c9",
     "197CJoLLsyvc1X1YLn8ywByfk9jjeG2hmU9jAeRGZD3qb543vs7W"},
    {"0000f219610c1fe574ef1fe31fb13d6710c40828ae8ba644730fba20e5c16d2f83629b19351a2d8c",
     "11cpAviQnZbdLgTf1UDbCSamcfE2sNAUH4s66mTWBri7MAtFuB6sCX"},
    {"3f3ac772b6de86e333a4f4e6c0d4ef9840e7fac359ed97604867ea7b607005874e6cf83eebdbc3",
     "iHUvjyWYCJFU5w2Rq1DmniSL8yf5Z33k2oK61aTJM5LR74J5udRht"},
    {"f6487665e082414ac497f7817eb53cd55963e7a341d804d1fcaa5cc416948311cddeb5b3e11d6380dd96c267cd",
     "76SQrVmx5FRJ38Ey9TUnB7r4MBrJHDPsgQMdrNjbDgyF6mgsMyLihSmyKfXenQ"},
    {"ada2c0d98893b6ef9e01cd9f45879ffa82189c138c2c19991dd33a356be6a561b71ef2c0722527aecbe25a3cc432cfd53e92"
     "9a2a7fd9b5494f5bd8b5ee93270e",
     "4UMF7jeg2W22fRRvySGwJhZAHvG3yw7b35sNsvbq2DuCH6NjSaZDg6rGnpLqqJfhWPYVTbH1jfNh2BjGDsihu39w"},
    {"90a8728862f868dbaa7233810dee67c4a82acfd3b69c54bbf8c832003766a1671a4899dba645079258e61ca482e2d3ad79e5"
     "cb464aa6ea73f8e5e7b8f0927fd9540d86239c420281aea93143c754",
     "5hCKdrXi3zfZyFBZBXXhdF9pC2TcMNAUHvDouXy8cV9PX41AtcLnSSsXFr7JKHpBHfHRHKEPPqHGQWxvEYNUxX88bKwMGcJ3AWL6"
     "rdy2QhZ"},
    {"1b323732e2bbdbcd4c18c90d090c60e9662c200238db1605ea6cdac42ae95fc4635184a22f9ce4308a0be7f45d87c0b954fe"
     "b1d50479330550b6c0e3c6782e2056ff7925d4d34030875cbabcc68f8738f180",
     "6mryZfkwtmKbrdB7ZSo8erFctb8tB76552QqNQD4GqaNUvkAsQnGtdMSuv7VgLthAvySxNbFooTDUjcEupnmDyJvWaMwTvF4SWCE"
     "ezTcVXJp4UUF"},
    {"ffffffff", "7YXq9G"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "esSRNKFHpMYCTUPeaQ3coZDgiERzi8R6g6UNFHhEhVwD5jvYV81L"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "wM5uZKgAEWV3d2KFsEasjJ3Byvgres8dt47MCeoDY6ajLJcgrdH74PGchrvUgqMfc6wXGNRPh9zhuCNFJwZqoCkT5P3TaX8j8yrU"
     "RVdipdixYcMc"},
    {"05fa8624c7fba400", "21111111111"},
    {"05fa8624c7fba3ff", "zzzzzzzzzz"},
    {"271f35a0", "211111"},
    {"271f359f", "zzzzz"},
};

// Checks the digit table against the alphabet for each byte value, so the encoder's and the
// decoder's view of a digit can't drift apart.
TEST(Base58Test, AlphabetAndDigitValues)
{
    ASSERT_EQ(BASE58_ALPHABET.size(), 58u);
    int valid = 0;
    for (int c = 0; c < 256; ++c) {
        const auto pos = BASE58_ALPHABET.find(static_cast<char>(c));
        // A character's digit value is its position in the alphabet, and -1 marks a byte that is
        // no digit.
        const int expected = pos == std::string_view::npos ? -1 : static_cast<int>(pos);
        EXPECT_EQ(BASE58_DIGIT_VALUES[c], expected) << c;
        valid += expected >= 0;
    }
    // Also catches a repeated character: find returns the first position only, so a duplicate
    // would leave fewer than 58 valid entries even though the alphabet's size is right.
    EXPECT_EQ(valid, 58);
    // The four characters left out of the alphabet because they are easily confused with others.
    // The cast keeps the table index from being negative where char is signed.
    for (const char c : {'0', 'O', 'I', 'l'}) EXPECT_EQ(BASE58_DIGIT_VALUES[static_cast<unsigned char>(c)], -1);
}

// Runs each row in both directions. It returns void because ASSERT_TRUE leaves the function with a
// plain return; a decoding failure therefore skips the remaining rows of that table, while a wrong
// text only records a failure.
void ExpectEncodesAndDecodes(std::span<const Base58Case> cases)
{
    for (const auto& c : cases) {
        const auto bytes = HexBytes(c.hex);
        EXPECT_EQ(EncodeBase58(bytes), c.text) << c.hex;
        std::vector<unsigned char> out;
        // The limit of 256 is exactly the length of the longest row, the one with the bytes 00 to
        // ff. A longer row would need a higher limit.
        ASSERT_TRUE(DecodeBase58(c.text, out, 256)) << c.text;
        EXPECT_EQ(out, bytes) << c.text;
    }
}

// Includes the step from one digit to two: 39 (57) is the last digit 'z', and 3a (58) becomes
// "21".
TEST(Base58Test, EncodeAndDecodeKnownValues) { ExpectEncodesAndDecodes(BASE58_CASES); }

// The chunk edges show a lost carry or missing padding: 271f359f is 58^5 - 1 and gives five 'z',
// while 271f35a0 is 58^5 and must give '2' followed by five '1'. In the second text the ones are
// zero digits inside the number, not leading zero bytes, so they must not be dropped.
TEST(Base58Test, EncodeAndDecodeModelValues) { ExpectEncodesAndDecodes(BASE58_MODEL_CASES); }

TEST(Base58Test, DecodeWhiteSpaceAndBadCharacters)
{
    // Starts filled, so that the empty result shows the output was replaced.
    std::vector<unsigned char> out{1, 2, 3};
    EXPECT_TRUE(DecodeBase58("", out, 10));
    EXPECT_TRUE(out.empty());

    // Blanks are skipped at both ends, and the single '1' left over is one zero byte.
    EXPECT_TRUE(DecodeBase58("  1 ", out, 10));
    EXPECT_EQ(out, std::vector<unsigned char>{0});
    EXPECT_TRUE(DecodeBase58(" \t\n\v\f\r4GtqzH4FkL \t\n\v\f\r", out, 10));
    EXPECT_EQ(out, HexBytes("56657373617261"));

    // Every failure leaves the output as it was.
    const std::vector<unsigned char> before{9, 9};
    // White space is refused between digits, also when only one more digit follows it. Several
    // texts begin with a valid part, so a decoder that wrote its output before reading to the end
    // would be caught.
    for (const std::string_view bad : {"1 1", "4Gtqz H4FkL", "0", "O", "I", "l", "4GtqzH4FkL0", "4GtqzH4FkL x"}) {
        out = before;
        EXPECT_FALSE(DecodeBase58(bad, out, 100)) << bad;
        EXPECT_EQ(out, before) << bad;
    }
    out = before;
    // The explicit length keeps the zero byte in the view; a view made from the literal alone
    // would stop in front of it. The first text has the zero byte in the middle and the second at
    // the end, where it must not pass for white space or a terminator.
    EXPECT_FALSE(DecodeBase58(std::string_view{"4Gtqz\0H4FkL", 11}, out, 100));
    EXPECT_FALSE(DecodeBase58(std::string_view{"4GtqzH4FkL\0", 11}, out, 100));
    // A byte above 127 is negative where char is signed, so the decoder has to convert it before
    // indexing its digit table.
    EXPECT_FALSE(DecodeBase58("\x80", out, 100));
    // One comparison covers the three calls above, as none of them may touch the output.
    EXPECT_EQ(out, before);
}

TEST(Base58Test, DecodeLengthLimit)
{
    std::vector<unsigned char> out;
    // The limit counts decoded bytes and is inclusive. Leading zeros count too: "111" is three
    // bytes, although its numeric value is zero.
    EXPECT_FALSE(DecodeBase58("111", out, 2));
    EXPECT_TRUE(DecodeBase58("111", out, 3));
    EXPECT_EQ(out, std::vector<unsigned char>(3, 0));

    // 7 payload bytes.
    EXPECT_FALSE(DecodeBase58("4GtqzH4FkL", out, 6));
    EXPECT_TRUE(DecodeBase58("4GtqzH4FkL", out, 7));
    // This value has 22 bytes, two of them leading zeros, so a limit of 21 fails only if the zeros
    // are added to the length of the number.
    EXPECT_FALSE(DecodeBase58("11digV8pagvk3RLY3XA2q927Hk3S8", out, 21));
    EXPECT_TRUE(DecodeBase58("11digV8pagvk3RLY3XA2q927Hk3S8", out, 22));
    // The first 76 characters of the long row's text. A digit carries about 0.73 bytes, so they
    // stand for roughly 55 bytes, over the limit of 50.
    EXPECT_FALSE(DecodeBase58("1cWB5HCBdLjAuqGGReWE3R3CguuwSjw6RHn39s2yuDRTS5NsBgNiFpWgAnEx6VQi8csexkgYw3md", out, 50));

    // A long run of digits is rejected as soon as the bound is passed.
    EXPECT_FALSE(DecodeBase58(std::string(100000, 'z'), out, 32));
    // Ones at the front never make the number grow, so they need a bound of their own, apart from
    // the one on the value.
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
    // Twelve lengths from 0 to 77 in steps of 7. The contents depend on the length as well, so no
    // two rounds simply extend the same bytes.
    for (size_t len = 0; len < 80; len += 7) {
        std::vector<unsigned char> data(len);
        for (size_t i = 0; i < len; ++i) data[i] = static_cast<unsigned char>(i * 37 + len);
        // Forces two leading zero bytes, which must survive the checksum round trip. The first
        // length this applies to is 7.
        if (len > 2) data[0] = data[1] = 0;
        std::vector<unsigned char> out;
        // The limit is the payload length exactly: the four checksum bytes are not counted against
        // it.
        ASSERT_TRUE(DecodeBase58Check(EncodeBase58Check(data), out, static_cast<int>(len)));
        EXPECT_EQ(out, data);
        // Length 0 is left out because one less would be a negative limit.
        if (len > 0) {
            EXPECT_FALSE(DecodeBase58Check(EncodeBase58Check(data), out, static_cast<int>(len) - 1));
            // Unlike DecodeBase58, which keeps the old contents on failure, the checked decoder
            // leaves an empty vector.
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
        // Tries 57 other digits at each of the 34 positions, 1938 texts in all. They are all
        // well-formed Base58, so the checksum has to refuse them.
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
        // Refilled before each call, as the call before has emptied it. The longest text here has
        // four digits and 58^4 is below 2^24, so it can't hold more than three bytes and has no
        // room for a checksum.
        out = {7};
        EXPECT_FALSE(DecodeBase58Check(shortText, out, 64)) << shortText;
        EXPECT_TRUE(out.empty());
    }
    out = {7};
    // The text without its last byte is the valid encoding of the empty payload, so only the
    // trailing zero byte can make it fail.
    EXPECT_FALSE(DecodeBase58Check(std::string_view{"3QJmnh\0", 7}, out, 64));
    EXPECT_TRUE(out.empty());
    out = {7};
    // The same valid text with a character outside the alphabet: a failure of the inner decoding
    // must empty the output as well.
    EXPECT_FALSE(DecodeBase58Check("3QJmnh!", out, 64));
    EXPECT_TRUE(out.empty());
    // The largest bound does not overflow.
    EXPECT_TRUE(DecodeBase58Check(valid, out, INT_MAX));
    // The limit excludes the four checksum bytes, so a decoder that adds 4 to INT_MAX would
    // overflow a signed int. Getting the full 21-byte payload back shows that the sum is handled.
    EXPECT_EQ(out, HexBytes("20f65c28671b40937c5bf23acc7c6f37e5a5ec0622"));
}

} // namespace
