/*
 * Pins down conversions between text and values: Base64, Base32, hex, strict and lenient integers,
 * fixed-point numbers, host and port, character filtering, percent escapes and byte counts. Tables
 * pair an input with its expected result, often with std::nullopt standing for refusal, and the
 * input is streamed so that a failure names its row. Where a parser writes through a pointer, the
 * output starts from a marker value, which shows that a refused input leaves it alone. The
 * encoders are checked against fixed texts and by round trips over growing lengths. The tests
 * share only constant data, so their order does not matter.
 */
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Goes by the length of the view, so NUL bytes are copied like any other.
Bytes ToBytes(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

Bytes AllByteValues()
{
    Bytes b(256);
    std::iota(b.begin(), b.end(), 0);
    return b;
}

// RFC 4648 section 10.
struct Rfc4648Vector {
    std::string_view data;
    std::string_view base64;
    // Padded and in upper case; the encoder writes lower case, so the tests pass this through
    // Lower before comparing its output.
    std::string_view base32;
};
// Lengths 0 to 6 cover each remainder of the 3-byte Base64 group and the 5-byte Base32 group. For
// "f", 66 hex is 01100110: the bits 011001 give Z, the other two filled up to 100000 give g, and
// == completes the four characters.
constexpr Rfc4648Vector RFC4648_VECTORS[]{
    {"", "", ""},
    {"f", "Zg==", "MY======"},
    {"fo", "Zm8=", "MZXQ===="},
    {"foo", "Zm9v", "MZXW6==="},
    {"foob", "Zm9vYg==", "MZXW6YQ="},
    {"fooba", "Zm9vYmE=", "MZXW6YTB"},
    {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"},
};

// Base64 and lower-case Base32 of the bytes 0..255, from Python's base64 module.
constexpr std::string_view ALL_BYTES_BASE64{
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q"
    "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
    "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy"
    "8/T19vf4+fr7/P3+/w=="};
// 256 bytes are 51 groups of five and one byte over: 52 * 8 = 416 characters, of which the last
// six are padding.
constexpr std::string_view ALL_BYTES_BASE32{
    "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dypsaijcemsckjrhfausukzmfuxc6mbrgiztinjwg44dsor3hq6t4p2aifbe"
    "grcfizduqskkjnge2tspkbiveu2ukvlfowczljnvyxk6l5qgcytdmrswmz3infvgw3dnnzxxa4lson2hk5txpb4xu634pv7h7aebqkbyjbmgq6"
    "eitculrsgy5d4qsgjjhfevs2lzrgm2tooj3hu7ucq2fi5euwtkpkfjvkv2zlnov6yldmvtws23nn5yxg5lxpf5x274bqocypcmlrwhzde4vs6m"
    "zxhm7ugr2lj5jvow27mntww33to55x7a4hrohzhf43t6r2pk5pwo33xp6dy7f47u6x3pp6hz7l57z7p674======"};

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

TEST(Base64Test, Rfc4648Vectors)
{
    for (const auto& v : RFC4648_VECTORS) {
        EXPECT_EQ(Base64Encode(v.data), v.base64) << v.data;
        EXPECT_EQ(Base64Encode(ToBytes(v.data)), v.base64) << v.data;
        const auto decoded{Base64Decode(v.base64)};
        // Stops the test before the dereference below, which needs a value.
        ASSERT_TRUE(decoded.has_value()) << v.base64;
        EXPECT_EQ(*decoded, ToBytes(v.data));
    }
}

TEST(Base64Test, AllByteValues)
{
    const Bytes all{AllByteValues()};
    EXPECT_EQ(Base64Encode(all), ALL_BYTES_BASE64);
    EXPECT_EQ(Base64Decode(ALL_BYTES_BASE64), all);
}

TEST(Base64Test, RejectsMalformedText)
{
    // Bits left over after the last byte must be zero, which leaves one accepted text per byte
    // string. In Zh== the h is 33, or 100001, and its low four bits are 0001; in Zm9= the 9 is 61,
    // or 111101, ending in 01.
    for (const std::string_view bad : {
             "Zg",       // length not a multiple of 4
             "Zg=",      //
             "Zm9vY",    //
             "Zh==",     // non-zero bits after the last byte
             "Zm9=",     //
             "Z===",     // a single character cannot hold a byte
             "====",     //
             "Zg==Zg==", // padding inside the text
             "Zm9v====", //
             "Zm=v",     //
             "Zm9v\n",   // white space is not skipped
             "Zm 9",     //
             " Zm9",     //
             "Zm-v",     // URL-safe alphabet is not standard Base64
             "Zm_v",     //
             "Zm9v\xff",
         }) {
        EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
    }
    // A NUL byte is a character outside the alphabet, not an end of text.
    EXPECT_FALSE(Base64Decode(std::string_view{"Zm\0v", 4}).has_value());
}

TEST(Base64Test, RoundTripsEveryLength)
{
    Bytes data;
    for (int len = 0; len < 70; ++len) {
        const std::string text{Base64Encode(data)};
        // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 =
        // 8 in integer division. The push comes after the checks, so data holds len bytes here and
        // the empty input is covered.
        EXPECT_EQ(text.size(), (data.size() + 2) / 3 * 4);
        EXPECT_EQ(Base64Decode(text), data);
        data.push_back(static_cast<unsigned char>(len * 37 + 11));
    }
}

TEST(Base32Test, Rfc4648Vectors)
{
    for (const auto& v : RFC4648_VECTORS) {
        const std::string lower{Lower(v.base32)};
        EXPECT_EQ(Base32Encode(v.data), lower) << v.data;
        EXPECT_EQ(Base32Encode(ToBytes(v.data)), lower) << v.data;
        std::string unpadded{lower};
        // For the empty text find_last_not_of returns npos, and npos + 1 wraps to 0, so erase(0)
        // is valid and removes nothing. For my====== the last other character is at 1, and erasing
        // from 2 leaves my.
        unpadded.erase(unpadded.find_last_not_of('=') + 1);
        EXPECT_EQ(Base32Encode(v.data, /*pad=*/false), unpadded) << v.data;
        // Both cases decode.
        EXPECT_EQ(Base32Decode(v.base32), ToBytes(v.data)) << v.base32;
        EXPECT_EQ(Base32Decode(lower), ToBytes(v.data)) << lower;
    }
    EXPECT_EQ(Base32Decode("mZxW6yTb"), ToBytes("fooba"));
}

TEST(Base32Test, AllByteValues)
{
    const Bytes all{AllByteValues()};
    EXPECT_EQ(Base32Encode(all), ALL_BYTES_BASE32);
    EXPECT_EQ(Base32Decode(ALL_BYTES_BASE32), all);
}

TEST(Base32Test, RejectsMalformedText)
{
    // A last group of 1 to 4 bytes needs 2, 4, 5 or 7 characters, so 6, 4, 3 and 1 are the valid
    // padding counts. In MZ====== two characters carry 10 bits for one byte, and Z is 25, or
    // 11001, whose low two bits are not zero.
    for (const std::string_view bad : {
             "MY=====",          // length not a multiple of 8
             "MZXW6YT",          // unpadded text is not accepted
             "M=======",         // 7 padding characters
             "========",         // 8 padding characters
             "MZXW6Y==",         // 2 padding characters match no byte count
             "MZXW6YTBO=======", //
             "MZ======",         // non-zero bits after the last byte
             "MZXW6YTBOJ======", //
             "MY1=====",         // '1', '0', '8' and '9' are not in the alphabet
             "MY0=====",         //
             "MY8=====",         //
             "MY======MY======", // padding inside the text
             "MY=A====",         //
             "MZXW6YT ",         // white space
         }) {
        EXPECT_FALSE(Base32Decode(bad).has_value()) << bad;
    }
}

TEST(Base32Test, RoundTripsEveryLength)
{
    Bytes data;
    for (int len = 0; len < 70; ++len) {
        const std::string padded{Base32Encode(data)};
        EXPECT_EQ(padded.size(), (data.size() + 4) / 5 * 8);
        // Without padding the length is the bit count rounded up to whole 5-bit characters: 6
        // bytes are 48 bits and give (48 + 4) / 5 = 10 characters, against (6 + 4) / 5 * 8 = 16
        // with padding.
        EXPECT_EQ(Base32Encode(data, false).size(), (data.size() * 8 + 4) / 5);
        EXPECT_EQ(Base32Decode(padded), data);
        data.push_back(static_cast<unsigned char>(len * 53 + 7));
    }
}

TEST(HexTest, IsHexString)
{
    for (const std::string_view good : {"00", "ab", "AbCd", "0123456789abcdefABCDEF"}) {
        EXPECT_TRUE(IsHexString(good)) << good;
    }
    // White space and the empty text are refused here, while TryParseHexBytes accepts both.
    for (const std::string_view bad : {"", "a", "abc", "0g", "ab ", " ab", "0x12", "zz", "-1"}) {
        EXPECT_FALSE(IsHexString(bad)) << bad;
    }
}

TEST(HexTest, TryParseHexBytes)
{
    struct Case {
        std::string_view text;
        // An empty vector means success with no bytes; std::nullopt means refusal.
        std::optional<Bytes> expected;
    };
    const Case cases[]{
        {"", Bytes{}},
        {" \t\n\v\f\r", Bytes{}},
        {"00ff", Bytes{0x00, 0xff}},
        {"A5b6", Bytes{0xa5, 0xb6}},
        {"00 ff", Bytes{0x00, 0xff}},
        {"\t0a\n0B \r", Bytes{0x0a, 0x0b}},
        {"0123456789abcdef", Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
        {"0 0", std::nullopt},  // white space inside a pair
        {"abc", std::nullopt},  // lone digit at the end
        {"ab c", std::nullopt}, //
        {"zz", std::nullopt},   //
        {"0x12", std::nullopt}, //
        {"12-3", std::nullopt}, //
        {"12\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TryParseHexBytes(c.text), c.expected) << c.text;
        // HexToBytes gives an empty vector for refused text, so its result alone does not tell
        // that from empty input.
        EXPECT_EQ(HexToBytes(c.text), c.expected.value_or(Bytes{})) << c.text;
    }
    // The literal is split because an octal escape takes up to three digits: joined, the NUL and
    // the two zeros after it would become one character. The NUL in the middle does not count as
    // white space.
    EXPECT_FALSE(TryParseHexBytes(std::string_view{"00\0" "00", 5}).has_value());
}

TEST(ParseIntegralTest, SignedBounds)
{
    // The checks pair the last value that fits with the first that does not. The negative bound
    // lies one further from zero than the positive one, so the range check has to know the sign.
    EXPECT_EQ(ParseIntegral<int32_t>("2147483647"), 2147483647);
    EXPECT_EQ(ParseIntegral<int32_t>("-2147483648"), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(ParseIntegral<int32_t>("2147483648"), std::nullopt);
    EXPECT_EQ(ParseIntegral<int32_t>("-2147483649"), std::nullopt);
    EXPECT_EQ(ParseIntegral<int64_t>("9223372036854775807"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(ParseIntegral<int64_t>("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(ParseIntegral<int64_t>("9223372036854775808"), std::nullopt);
    EXPECT_EQ(ParseIntegral<int64_t>("-9223372036854775809"), std::nullopt);
    EXPECT_EQ(ParseIntegral<int64_t>("99999999999999999999999"), std::nullopt);
    EXPECT_EQ(ParseIntegral<int8_t>("127"), 127);
    EXPECT_EQ(ParseIntegral<int8_t>("-128"), -128);
    EXPECT_EQ(ParseIntegral<int8_t>("128"), std::nullopt);
    EXPECT_EQ(ParseIntegral<int8_t>("-129"), std::nullopt);
    EXPECT_EQ(ParseIntegral<int16_t>("-32768"), -32768);
    EXPECT_EQ(ParseIntegral<int16_t>("32768"), std::nullopt);
}

TEST(ParseIntegralTest, UnsignedBounds)
{
    EXPECT_EQ(ParseIntegral<uint64_t>("18446744073709551615"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(ParseIntegral<uint64_t>("18446744073709551616"), std::nullopt);
    // Ten times the maximum already overflows when the last digit is shifted in, whereas the value
    // above overflows only when its final 6 is added.
    EXPECT_EQ(ParseIntegral<uint64_t>("184467440737095516150"), std::nullopt);
    EXPECT_EQ(ParseIntegral<uint32_t>("4294967295"), 4294967295u);
    EXPECT_EQ(ParseIntegral<uint32_t>("4294967296"), std::nullopt);
    EXPECT_EQ(ParseIntegral<uint16_t>("65535"), 65535);
    EXPECT_EQ(ParseIntegral<uint16_t>("65536"), std::nullopt);
    EXPECT_EQ(ParseIntegral<uint8_t>("255"), 255);
    EXPECT_EQ(ParseIntegral<uint8_t>("256"), std::nullopt);
}

TEST(ParseIntegralTest, Syntax)
{
    EXPECT_EQ(ParseIntegral<int32_t>("0"), 0);
    EXPECT_EQ(ParseIntegral<int32_t>("-0"), 0);
    // Leading zeros neither select octal nor count towards a limit on length, as the long text
    // below shows.
    EXPECT_EQ(ParseIntegral<int32_t>("007"), 7);
    EXPECT_EQ(ParseIntegral<int32_t>("-007"), -7);
    EXPECT_EQ(ParseIntegral<uint64_t>("0000000000000000000000000001"), 1u);
    // The last entry is a full-width digit: several bytes in UTF-8, none of them an ASCII digit.
    for (const std::string_view bad : {"", "-", "+", "+1", "--1", "-+1", " 1", "1 ", "1a", "0x1", "1.0", "1e3", "１"}) {
        EXPECT_EQ(ParseIntegral<int32_t>(bad), std::nullopt) << bad;
        EXPECT_EQ(ParseIntegral<uint64_t>(bad), std::nullopt) << bad;
    }
    // Unsigned types take no sign at all.
    EXPECT_EQ(ParseIntegral<uint32_t>("-0"), std::nullopt);
    EXPECT_EQ(ParseIntegral<uint32_t>("-1"), std::nullopt);
    EXPECT_EQ(ParseIntegral<int32_t>(std::string_view{"1\0", 2}), std::nullopt);
}

TEST(ParseStrictTest, SignedInt32And64)
{
    struct Case {
        std::string_view text;
        std::optional<int64_t> expected32;
        std::optional<int64_t> expected64;
    };
    // Unlike ParseIntegral, these functions accept one leading plus; a second sign, in either
    // order, is refused.
    const Case cases[]{
        {"0", 0, 0},
        {"+5", 5, 5},
        {"-5", -5, -5},
        {"-0", 0, 0},
        {"0012", 12, 12},
        {"2147483647", 2147483647, 2147483647},
        {"+2147483647", 2147483647, 2147483647},
        {"-2147483648", -2147483648LL, -2147483648LL},
        {"2147483648", std::nullopt, 2147483648LL},
        {"-2147483649", std::nullopt, -2147483649LL},
        {"9223372036854775807", std::nullopt, 9223372036854775807LL},
        {"-9223372036854775808", std::nullopt, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-5", std::nullopt, std::nullopt},
        {"-+5", std::nullopt, std::nullopt},
        {"++5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"5x", std::nullopt, std::nullopt},
        {"0x5", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // -777 is expected in no row, so finding it afterwards shows that the output was not
        // written.
        int32_t v32{-777};
        EXPECT_EQ(ParseSignedInt32(c.text, &v32), c.expected32.has_value()) << c.text;
        EXPECT_EQ(v32, c.expected32.value_or(-777)) << c.text; // untouched on failure
        // A null output asks for the verdict alone, which must be the same.
        EXPECT_EQ(ParseSignedInt32(c.text, nullptr), c.expected32.has_value()) << c.text;
        int64_t v64{-777};
        EXPECT_EQ(ParseSignedInt64(c.text, &v64), c.expected64.has_value()) << c.text;
        EXPECT_EQ(v64, c.expected64.value_or(-777)) << c.text;
    }
}

TEST(ParseStrictTest, UnsignedForms)
{
    struct Case {
        std::string_view text;
        std::optional<uint32_t> u32;
        std::optional<uint16_t> u16;
        std::optional<uint8_t> u8;
    };
    // A minus is refused even before zero, while one plus is accepted. 256, 65536 and 4294967296
    // are the first values too large for 8, 16 and 32 bits; 256 still fits the two wider columns.
    const Case cases[]{
        {"0", 0, 0, 0},
        {"+0", 0, 0, 0},
        {"255", 255, 255, 255},
        {"+255", 255, 255, 255},
        {"00255", 255, 255, 255},
        {"256", 256, 256, std::nullopt},
        {"65535", 65535, 65535, std::nullopt},
        {"65536", 65536, std::nullopt, std::nullopt},
        {"4294967295", 4294967295u, std::nullopt, std::nullopt},
        {"4294967296", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt, std::nullopt},
        {"1a", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        uint32_t v32{7};
        EXPECT_EQ(ParseUnsignedInt32(c.text, &v32), c.u32.has_value()) << c.text;
        EXPECT_EQ(v32, c.u32.value_or(7)) << c.text;
        uint16_t v16{7};
        EXPECT_EQ(ParseUInt16Strict(c.text, &v16), c.u16.has_value()) << c.text;
        EXPECT_EQ(v16, c.u16.value_or(7)) << c.text;
        uint8_t v8{7};
        EXPECT_EQ(ParseDecimalUInt8(c.text, &v8), c.u8.has_value()) << c.text;
        EXPECT_EQ(v8, c.u8.value_or(7)) << c.text;
    }
}

TEST(ParseIntLenientTest, Table)
{
    constexpr int32_t MIN32{std::numeric_limits<int32_t>::min()};
    constexpr int32_t MAX32{std::numeric_limits<int32_t>::max()};
    struct Case {
        std::string_view text;
        int32_t expected;
    };
    // Leading white space is skipped, one sign may follow, then digits are taken up to the first
    // other character: "  12abc" gives 12 and "1e3" gives 1. Without digits the result is 0, as in
    // "+-5", where the second sign ends the number. Values out of range are clamped to the nearer
    // bound, not refused.
    const Case cases[]{
        {"", 0},
        {"abc", 0},
        {"12", 12},
        {"  12abc", 12},
        {"\t-34\n", -34},
        {"\v\f\r 7 ", 7},
        {"+5", 5},
        {"+-5", 0},
        {"-+5", 0},
        {"--5", 0},
        {"- 5", 0},
        {"+", 0},
        {"-", 0},
        {"0x10", 0},
        {"1e3", 1},
        {"12 34", 12},
        {"007", 7},
        {"-0", 0},
        {"2147483647", MAX32},
        {"-2147483648", MIN32},
        {"2147483648", MAX32},
        {"-2147483649", MIN32},
        {"99999999999999999999999999", MAX32},
        {"-99999999999999999999999999", MIN32},
        {"\xa0" "5", 0}, // only the C locale's white space is skipped
    };
    for (const auto& c : cases) {
        // There is no failure result, so 0 can mean zero or no number at all.
        EXPECT_EQ(ParseIntLenient<int32_t>(c.text), c.expected) << c.text;
    }
}

TEST(ParseIntLenientTest, SaturatesAt64Bits)
{
    constexpr int64_t MIN64{std::numeric_limits<int64_t>::min()};
    constexpr int64_t MAX64{std::numeric_limits<int64_t>::max()};
    EXPECT_EQ(ParseIntLenient<int64_t>("9223372036854775807"), MAX64);
    EXPECT_EQ(ParseIntLenient<int64_t>("9223372036854775808"), MAX64);
    EXPECT_EQ(ParseIntLenient<int64_t>("-9223372036854775808"), MIN64);
    EXPECT_EQ(ParseIntLenient<int64_t>("-9223372036854775809"), MIN64);
    // One above the 32-bit maximum comes back unclamped; the bounds are those of the type asked
    // for.
    EXPECT_EQ(ParseIntLenient<int64_t>(" 2147483648 "), 2147483648LL);
    EXPECT_EQ(ParseIntLenient<int64_t>("-1234567890123x"), -1234567890123LL);
}

TEST(ParseFixedPointNumberTest, Table)
{
    // Expectations from test/models/parse_fixed_point.py, a model of the grammar and limits, each
    // accepted value also checked with exact decimal arithmetic.
    struct Case {
        std::string_view text;
        // The result is the number times ten to this power: 1.5 with 3 decimals is 1500.
        int decimals;
        std::optional<int64_t> expected;
    };
    // Results must be whole and within 999999999999999999 either way. 100e-2 with 0 decimals is
    // exactly 1, while 100e-3 would be 0.1 and is refused. Zeros ending the fraction cost nothing,
    // so 12.3400 with 2 decimals is 1234, but 12.3450 would be 1234.5. The limit on the scale
    // holds for zero as well: 0 is accepted with 17 decimals and refused with 18, just like 1. The
    // grammar allows no leading plus, no extra leading zero and no point without digits on both
    // sides.
    const Case cases[]{
        {"0", 8, 0},
        {"-0", 8, 0},
        {"1", 8, 100000000},
        {"-1", 8, -100000000},
        {"1.5", 3, 1500},
        {"0.00000001", 8, 1},
        {"0.000000001", 8, std::nullopt},
        {"0.000000010", 8, 1},
        {"12345678.90123456", 8, 1234567890123456LL},
        {"1e3", 0, 1000},
        {"1E+3", 0, 1000},
        {"1e-3", 3, 1},
        {"1e-4", 3, std::nullopt},
        {"100e-2", 0, 1},
        {"100e-3", 0, std::nullopt},
        {"0.1e1", 0, 1},
        {"1.0e-8", 8, 1},
        {"10000000000", 8, std::nullopt},
        {"9999999999.99999999", 8, 999999999999999999LL},
        {"-9999999999.99999999", 8, -999999999999999999LL},
        {"999999999999999999", 0, 999999999999999999LL},
        {"1000000000000000000", 0, std::nullopt},
        {"-999999999999999999", 0, -999999999999999999LL},
        {"99999999999.99999999", 8, std::nullopt},
        {"0.999999999999999999", 18, 999999999999999999LL},
        {"0.0000000000000000001", 19, 1},
        {"1", 17, 100000000000000000LL},
        {"1", 18, std::nullopt},
        {"0", 17, 0},
        {"0", 18, std::nullopt},
        {"0e17", 0, 0},
        {"0e18", 0, std::nullopt},
        {"0e-1", 0, std::nullopt},
        {"0.0", 0, 0},
        {"00", 8, std::nullopt},
        {"01", 8, std::nullopt},
        {"-01", 8, std::nullopt},
        {"1.", 8, std::nullopt},
        {".1", 8, std::nullopt},
        {"+1", 8, std::nullopt},
        {" 1", 8, std::nullopt},
        {"1 ", 8, std::nullopt},
        {"1e", 8, std::nullopt},
        {"1e+", 8, std::nullopt},
        {"1e-", 8, std::nullopt},
        {"1.e1", 8, std::nullopt},
        {"--1", 8, std::nullopt},
        {"-", 8, std::nullopt},
        {"", 8, std::nullopt},
        {"1.2.3", 8, std::nullopt},
        {"1x", 8, std::nullopt},
        {"0x10", 8, std::nullopt},
        {"1e1e1", 8, std::nullopt},
        {"1e99999999999999999999999", 8, std::nullopt},
        {"1e-99999999999999999999999", 8, std::nullopt},
        {"0.00000000000000000000000000000001e40", 8, 10000000000000000LL},
        {"10000000000000000000000000000e-28", 0, 1},
        {"1000000000000000000e-1", 0, 100000000000000000LL},
        {"12.3400", 2, 1234},
        {"12.3450", 2, std::nullopt},
        {"0.10", 1, 1},
        {"5e-0", 0, 5},
        {"5E00017", 0, 500000000000000000LL},
    };
    for (const auto& c : cases) {
        int64_t out{-42};
        EXPECT_EQ(ParseFixedPointNumber(c.text, c.decimals, &out), c.expected.has_value()) << c.text;
        EXPECT_EQ(out, c.expected.value_or(-42)) << c.text; // written only on success
        EXPECT_EQ(ParseFixedPointNumber(c.text, c.decimals, nullptr), c.expected.has_value()) << c.text;
    }
}

TEST(ParseFixedPointNumberTest, LongInputsStayLinear)
{
    // Many zeros on either side of the point cancel out through the exponent.
    const std::string many_zeros(200000, '0');
    int64_t out{0};
    // A one with 200000 zeros, times ten to the -200000, is 1, or 100000000 at 8 decimals. The
    // zeros must be counted rather than multiplied in, since the number before scaling is far
    // beyond int64_t.
    EXPECT_TRUE(ParseFixedPointNumber("1" + many_zeros + "e-200000", 8, &out));
    EXPECT_EQ(out, 100000000);
    // The final 1 stands at decimal place 200001, so the exponent 200001 brings it back to 1.
    EXPECT_TRUE(ParseFixedPointNumber("0." + many_zeros + "1e200001", 0, &out));
    EXPECT_EQ(out, 1);
    // The closing 1 turns the zeros before it into significant digits, so nothing cancels and the
    // number is out of range.
    EXPECT_FALSE(ParseFixedPointNumber("1" + many_zeros + "1", 0, &out));
}

TEST(SplitHostAndPortTest, Table)
{
    // Stands for the port the caller had before the call; rows that expect it show that the port
    // was not written.
    constexpr uint16_t PRESET{1234};
    struct Case {
        std::string_view text;
        std::string_view host;
        uint16_t port;
        bool valid;
    };
    // The text splits at its last colon if that is the only one, or if it directly follows the
    // closing bracket of a text that starts with an opening one. So 2001:db8::1:8333 is a host as
    // a whole, while [::1]:8333 gives ::1 and 8333. A port that does not parse, such as 65536,
    // leaves the whole text as host and returns false. Port 0 does parse: host and port are
    // written, yet the result is false. One outer pair of brackets is removed, so [[::1]]:80 gives
    // [::1].
    const Case cases[]{
        {"vessaro.org", "vessaro.org", PRESET, true},
        {"vessaro.org:8333", "vessaro.org", 8333, true},
        {"vessaro.org:65535", "vessaro.org", 65535, true},
        {"vessaro.org:+80", "vessaro.org", 80, true},
        {"vessaro.org:0", "vessaro.org", 0, false},
        {"vessaro.org:65536", "vessaro.org:65536", PRESET, false},
        {"vessaro.org:", "vessaro.org:", PRESET, false},
        {"vessaro.org:abc", "vessaro.org:abc", PRESET, false},
        {"vessaro.org:-80", "vessaro.org:-80", PRESET, false},
        {"vessaro.org: 80", "vessaro.org: 80", PRESET, false},
        {"127.0.0.1:8333", "127.0.0.1", 8333, true},
        {"[::1]:8333", "::1", 8333, true},
        {"[::1]", "::1", PRESET, true},
        {"::1", "::1", PRESET, true},
        {"2001:db8::1", "2001:db8::1", PRESET, true},
        {"2001:db8::1:8333", "2001:db8::1:8333", PRESET, true},
        {"[2001:db8::1]:0", "2001:db8::1", 0, false},
        {"[::1]:", "[::1]:", PRESET, false},
        {"[::1]:x", "[::1]:x", PRESET, false},
        {"[[::1]]:80", "[::1]", 80, true},
        {"[a:b]c:80", "[a:b]c:80", PRESET, true},
        {"[vessaro.org]:80", "vessaro.org", 80, true},
        {":8333", "", 8333, true},
        {":", ":", PRESET, false},
        {"", "", PRESET, true},
        {"[]", "", PRESET, true},
        {"[]:80", "", 80, true},
        {"[", "[", PRESET, true},
        {"]:80", "]", 80, true},
    };
    for (const auto& c : cases) {
        uint16_t port{PRESET};
        // No row expects this text, so the host must be written in failing cases too.
        std::string host{"unchanged"};
        EXPECT_EQ(SplitHostAndPort(c.text, port, host), c.valid) << c.text;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(SanitizeToSafeCharsTest, Rules)
{
    const std::string default_set{"abcXYZ 019.,;-_/:?@()"};
    EXPECT_EQ(SanitizeToSafeChars(default_set), default_set);
    EXPECT_EQ(SanitizeToSafeChars("a\"b<c>$%&'\n\t\x01\x7f\xff"), "abc");

    // This rule removes the slashes and parentheses that the default set keeps.
    EXPECT_EQ(SanitizeToSafeChars("/Tolvy:0.2.3(x; y)/", SafeCharsRule::UA_COMMENT), "Tolvy:0.2.3x; y");

    const std::string uri{"/rest/tx/ab12.json?x=1&y=%20#frag~[v6]!$'()*+,;=@-_."};
    EXPECT_EQ(SanitizeToSafeChars(uri, SafeCharsRule::URI), uri);
    EXPECT_EQ(SanitizeToSafeChars("/a b<c>\"d\\e^f`g{h}|", SafeCharsRule::URI), "/abcdefgh");

    std::string printable;
    // 0x20 to 0x7e are the 95 printable ASCII characters; the check below surrounds them with
    // bytes from outside that range.
    for (int c = 0x20; c <= 0x7e; ++c) printable.push_back(static_cast<char>(c));
    EXPECT_EQ(SanitizeToSafeChars("\x01" + printable + "\x7f\x80\xff\n", SafeCharsRule::PRINTABLE), printable);
}

TEST(SanitizeToSafeCharsTest, Escape)
{
    EXPECT_EQ(SanitizeToSafeChars("a\"b%c", SafeCharsRule::DEFAULT, true), "a%22b%c");
    // Bytes of a multi-byte character are escaped one by one. The trailing NUL is not part of the
    // text, which ends at it; the next check passes a length to get a NUL through.
    EXPECT_EQ(SanitizeToSafeChars("\xc3\xa9\n\x00", SafeCharsRule::DEFAULT, true), "%C3%A9%0A");
    EXPECT_EQ(SanitizeToSafeChars(std::string_view{"x\0y", 3}, SafeCharsRule::DEFAULT, true), "x%00y");
    EXPECT_EQ(SanitizeToSafeChars("(a)", SafeCharsRule::UA_COMMENT, true), "%28a%29");
    EXPECT_EQ(SanitizeToSafeChars("\x7f~", SafeCharsRule::PRINTABLE, true), "%7F~");
}

TEST(DecodePercentEscapesTest, Table)
{
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // An escape is a percent sign followed by two hex digits; anything else is copied and scanning
    // goes on with the next character. In %4%41 the first % lacks a second digit and is copied
    // with the 4, then %41 becomes A, giving %4A. A plus is not turned into a space.
    const Case cases[]{
        {"", ""},
        {"plain", "plain"},
        {"%41%42", "AB"},
        {"%2f%2F", "//"},
        {"a+b", "a+b"},
        {"%", "%"},
        {"%4", "%4"},
        {"100%", "100%"},
        {"%zz", "%zz"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        {"%4%41", "%4A"},
        {"%2541", "%41"}, // decoded once, not again
        {"w%20x", "w x"},
        {"%ff", "\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodePercentEscapes(c.text), c.expected) << c.text;
    }
    // The length 3 is needed because a std::string built from a plain literal would end at the
    // NUL.
    EXPECT_EQ(DecodePercentEscapes("a%00b"), std::string("a\0b", 3));
}

TEST(ParseByteCountTest, Table)
{
    constexpr uint64_t MIB{1ULL << 20};
    struct Case {
        std::string_view text;
        // Applies only to text without a unit letter: 5 with MIB is 5 MiB, but 1k with MIB is
        // 1000.
        uint64_t default_multiplier;
        std::optional<uint64_t> expected;
    };
    // Lower-case letters are powers of 1000 and upper-case ones powers of 1024, so 2m is 2000000
    // and 2M is 2097152. The product must fit 64 bits: 16777215T is 2^64 - 2^40 and is accepted,
    // while 16777216T is 2^24 * 2^40 = 2^64 and is refused.
    const Case cases[]{
        {"0M", MIB, 0},
        {"0", MIB, 0},
        {"5", 1, 5},
        {"5", MIB, 5 * MIB},
        {"1k", MIB, 1000},
        {"1K", MIB, 1024},
        {"2m", 1, 2000000},
        {"2M", 1, 2097152},
        {"3g", 1, 3000000000ULL},
        {"3G", 1, 3221225472ULL},
        {"4t", 1, 4000000000000ULL},
        {"4T", 1, 4398046511104ULL},
        {"18446744073709551615", 1, 18446744073709551615ULL},
        {"18446744073709551615", 2, std::nullopt},
        {"16777215T", 1, 18446742974197923840ULL},
        {"16777216T", 1, std::nullopt},
        {"18446744073709551616", 1, std::nullopt},
        {"", MIB, std::nullopt},
        {"k", MIB, std::nullopt},
        {"1b", MIB, std::nullopt},
        {"1kk", MIB, std::nullopt},
        {"1.5M", MIB, std::nullopt},
        {"-1", MIB, std::nullopt},
        {"+1", MIB, std::nullopt},
        {" 1", MIB, std::nullopt},
        {"1 ", MIB, std::nullopt},
        {"1 M", MIB, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseByteCount(c.text, c.default_multiplier), c.expected) << c.text;
    }
}

} // namespace
