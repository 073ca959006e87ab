// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <bech32.h>
#include <util/check.h>
#include <util/string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// BIP 173 and BIP 350 test vectors (also in the shared vectors file bech32-checksums.json).
const char* const BECH32_VALID[] = {
    "A12UEL5L",
    "a12uel5l",
    "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
    "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
    "11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j",
    "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
    "?1ezyfcl",
};

// Same layout as the list above: prefix, separator, data and six checksum characters. Only the
// constant mixed into the checksum differs, so these texts must decode as BECH32M and not as
// BECH32. Both lists need the same number of entries, because the loop that walks them puts
// fixed-size spans of the two arrays into one braced list, whose elements must share a type.
const char* const BECH32M_VALID[] = {
    "A1LQFN3A",
    "a1lqfn3a",
    "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
    "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx",
    "11llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllludsr8",
    "split1checkupstagehandshakeupstreamerranterredcaperredlc445v",
    "?1v759aa",
};

struct InvalidCase {
    // Rows that begin with a byte such as \x7f split the literal after it, since a hex escape
    // takes in as many hex digits as follow it and would swallow the '1'.
    std::string text;
    const char* error;          // Bech32LocateErrors message
    // Indexes into the whole text, counted from zero, so the prefix and the separator count too.
    // Empty when the locator has a reason but no place to point at, as with a missing separator.
    std::vector<int> positions; // and positions
};

// Invalid strings of BIP 173 and BIP 350, each with the reason the locator gives (worked out with
// the model of the locator in test/models/bech32.py).
const InvalidCase INVALID[] = {
    {" 1nwldj5", "Invalid character or mixed case", {0}},
    {"\x7f" "1axkwrx", "Invalid character or mixed case", {0}},
    {"\x80" "1eym55h", "Invalid character or mixed case", {0}},
    {"an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx", "Bech32 string too long", {90}},
    {"pzry9x0s0muk", "Missing separator", {}},
    {"1pzry9x0s0muk", "Invalid separator position", {0}},
    {"x1b4n0q5v", "Invalid Base 32 character", {2}},
    {"li1dgmt3", "Invalid separator position", {2}},
    {"de1lg7wt\xff", "Invalid character or mixed case", {8}},
    {"A1G7SGD8", "Invalid checksum", {}},
    {"10a06t8", "Invalid separator position", {0}},
    {"1qzzfhee", "Invalid separator position", {0}},
    {" 1xj0phk", "Invalid character or mixed case", {0}},
    {"\x7f" "1g6xzxy", "Invalid character or mixed case", {0}},
    {"\x80" "1vctc34", "Invalid character or mixed case", {0}},
    {"an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts4", "Bech32 string too long", {90}},
    {"qyrz8wqd2c9m", "Missing separator", {}},
    {"1qyrz8wqd2c9m", "Invalid separator position", {0}},
    {"y1b0jsk6g", "Invalid Base 32 character", {2}},
    {"lt1igcx5c0", "Invalid Base 32 character", {3}},
    {"in1muywd", "Invalid separator position", {2}},
    {"mm1crxm3i", "Invalid Base 32 character", {8}},
    {"au1s5cgom", "Invalid Base 32 character", {7}},
    {"M1VUXWEZ", "Invalid checksum", {}},
    {"16plkw9", "Invalid separator position", {0}},
    {"1p2gdwpf", "Invalid separator position", {0}},
};

// Turns data characters into their 5-bit values, each being the character's position in the
// charset. It does no checking: a character outside the set would become 255, npos cut down to a
// byte, so pass only lowercase charset characters.
std::vector<uint8_t> Values(std::string_view data_chars)
{
    std::vector<uint8_t> values;
    for (const char c : data_chars) values.push_back(static_cast<uint8_t>(BECH32_CHARSET.find(c)));
    return values;
}

TEST(Bech32Test, ValidVectorsDecodeAndReencode)
{
    // Pairs each list with the encoding its texts must be recognized as; the decoder is not told
    // which one to expect.
    for (const auto& [list, encoding] : {std::pair{std::span{BECH32_VALID}, Encoding::BECH32}, std::pair{std::span{BECH32M_VALID}, Encoding::BECH32M}}) {
        for (const std::string text : list) {
            const Bech32DecodeResult dec = Bech32Decode(text, 90);
            ASSERT_EQ(dec.encoding, encoding) << text;
            // The last '1' is the separator, because a prefix may contain '1' and the data charset
            // does not. In the vector that starts with "11" the prefix is the single character
            // '1'.
            const size_t sep = text.rfind('1');
            EXPECT_EQ(dec.hrp, LowercaseAscii(text.substr(0, sep))) << text;
            // The decoder strips the six checksum characters. For "A12UEL5L" this is 8 - 1 - 1 - 6
            // = 0 data values.
            EXPECT_EQ(dec.data.size(), text.size() - sep - 1 - 6) << text;
            // Encoding gives lowercase, so uppercase vectors come back in lowercase.
            EXPECT_EQ(Bech32Encode(encoding, dec.hrp, dec.data), LowercaseAscii(text)) << text;
            const auto [error, positions] = Bech32LocateErrors(text, 90);
            EXPECT_EQ(error, "") << text;
            EXPECT_TRUE(positions.empty()) << text;
        }
    }
}

TEST(Bech32Test, InvalidVectorsAndTheirReasons)
{
    for (const auto& c : INVALID) {
        const Bech32DecodeResult dec = Bech32Decode(c.text, 90);
        EXPECT_EQ(dec.encoding, Encoding::INVALID) << c.text;
        // A failed decode must not hand out a partly read prefix or data.
        EXPECT_TRUE(dec.hrp.empty());
        EXPECT_TRUE(dec.data.empty());
        const auto [error, positions] = Bech32LocateErrors(c.text, 90);
        // In "li1dgmt3" the separator at 2 is followed by five characters, fewer than a checksum
        // needs; in "1pzry9x0s0muk" it is at 0 and leaves no prefix. Both are reported as a bad
        // separator position.
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(positions, c.positions) << c.text;
    }
}

TEST(Bech32Test, CaseAndLength)
{
    const Bech32DecodeResult upper = Bech32Decode("ABCDEF1QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7LMQQQXW", 90);
    const Bech32DecodeResult lower = Bech32Decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", 90);
    EXPECT_EQ(upper.encoding, Encoding::BECH32);
    EXPECT_EQ(upper.hrp, "abcdef");
    EXPECT_EQ(upper.data, lower.data);
    // One uppercase letter at the end of an otherwise lowercase text is enough to make it mixed
    // case.
    EXPECT_EQ(Bech32Decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxW", 90).encoding, Encoding::INVALID);

    // The 90-character vector passes with limit 90 and fails with 89; 91 characters fail.
    const std::string ninety = BECH32_VALID[2];
    ASSERT_EQ(ninety.size(), 90u);
    EXPECT_EQ(Bech32Decode(ninety, 90).encoding, Encoding::BECH32);
    EXPECT_EQ(Bech32Decode(ninety, 89).encoding, Encoding::INVALID);
    // The reported position is the first index past the limit: 90 characters against a limit of 89
    // give 89.
    const auto [error, positions] = Bech32LocateErrors(ninety, 89);
    EXPECT_EQ(error, "Bech32 string too long");
    EXPECT_EQ(positions, std::vector<int>{89});

    // 85 letters, the separator and nine data characters make 95, so the five indexes from 90 to
    // 94 lie past the limit.
    const std::string long95 = std::string(85, 'a') + "1qqqqqqqqq";
    const auto [error95, positions95] = Bech32LocateErrors(long95, 90);
    EXPECT_EQ(error95, "Bech32 string too long");
    EXPECT_EQ(positions95, (std::vector<int>{90, 91, 92, 93, 94}));

    // Mixed case: every letter whose case differs from the first letter's.
    const auto [mixed, mixed_pos] = Bech32LocateErrors("abcdEf1qpZry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", 90);
    EXPECT_EQ(mixed, "Invalid character or mixed case");
    // The first letter is lowercase, so the uppercase 'E' at 4 and 'Z' at 9 are the odd ones.
    EXPECT_EQ(mixed_pos, (std::vector<int>{4, 9}));
    const auto [mixed2, mixed2_pos] = Bech32LocateErrors("ABcD1QQQQQQ", 90);
    // Here the first letter is uppercase and the lowercase 'c' is reported. The digit '1' has no
    // case and is not.
    EXPECT_EQ(mixed2_pos, (std::vector<int>{2}));
}

TEST(Bech32Test, SameDataUnderBothChecksums)
{
    // The charset itself as data, so each value from 0 to 31 occurs once and in order.
    const std::vector<uint8_t> data = Values("qpzry9x8gf2tvdw0s3jn54khce6mua7l");
    const std::string b32 = Bech32Encode(Encoding::BECH32, "abcdef", data);
    const std::string b32m = Bech32Encode(Encoding::BECH32M, "abcdef", data);
    EXPECT_EQ(b32, "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw");
    // Prefix and data characters match the line above, and only the last six characters differ.
    // The decoder can tell the two encodings apart by the checksum alone.
    EXPECT_EQ(b32m, "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lwusvrv");
    EXPECT_EQ(Bech32Decode(b32, 90).encoding, Encoding::BECH32);
    const Bech32DecodeResult m = Bech32Decode(b32m, 90);
    EXPECT_EQ(m.encoding, Encoding::BECH32M);
    EXPECT_EQ(m.data, data);
    // An empty data part still carries a checksum.
    EXPECT_EQ(Bech32Encode(Encoding::BECH32, "a", {}), "a12uel5l");
    EXPECT_EQ(Bech32Encode(Encoding::BECH32M, "a", {}), "a1lqfn3a");
}

TEST(Bech32Test, LocatesEverySingleSubstitution)
{
    for (const auto& [valid, message] : {std::pair{"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "Invalid Bech32 checksum"},
                                        std::pair{"abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", "Invalid Bech32m checksum"}}) {
        const std::string text = valid;
        // Starts behind the separator and runs to the end, so substitutions inside the checksum
        // are covered along with those in the data. Changes to the prefix are not tried.
        for (size_t i = text.find('1') + 1; i < text.size(); ++i) {
            for (const char c : BECH32_CHARSET) {
                if (c == text[i]) continue;
                std::string changed = text;
                changed[i] = c;
                const auto [error, positions] = Bech32LocateErrors(changed, 90);
                // The message names the encoding, so the locator must also work out which of the
                // two checksums the damaged text was closest to.
                EXPECT_EQ(error, message) << changed;
                // Exactly one index is expected, for each of the 31 wrong characters at each of
                // the 38 positions.
                EXPECT_EQ(positions, std::vector<int>{static_cast<int>(i)}) << changed;
                EXPECT_EQ(Bech32Decode(changed, 90).encoding, Encoding::INVALID);
            }
        }
    }
}

TEST(Bech32Test, LocatesTwoSubstitutionsInOrder)
{
    // Two substituted characters, with the positions test/models/bech32.py reports.
    const InvalidCase cases[] = {
        {"abcdef1qpzry9x8gd2tvdw0s3jn44khce6mua7lmqqqxw", "Invalid Bech32 checksum", {16, 27}},
        {"abcdef1qpzmj9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "Invalid Bech32 checksum", {10, 11}},
        {"abcdef1qpzry9n8gf2tvdw0s3jn54kpce6mua7lmqqqxw", "Invalid Bech32 checksum", {13, 30}},
        {"abcdef1qpzry9x8gf2tvpw0s3jn54khce6mua7lzqqqxw", "Invalid Bech32 checksum", {20, 39}},
        {"abcdef1qpzry9x8gf2tvdw0s3jn54khcez8ua7lmqqqxw", "Invalid Bech32 checksum", {33, 34}},
        {"abcdef1qpzrywx8gf2tvdw0s3jn54khce6mua7lmqqzxw", "Invalid Bech32 checksum", {12, 42}},
        {"abcdef1l7aum6elhk45nj3s0wdvt2fg8x9yrzpqzd3rgx", "Invalid Bech32m checksum", {14, 43}},
        {"abcdef1l7ajm6echk45nj3s0wdvt2fg8x9yrzpqzd3ryn", "Invalid Bech32m checksum", {10, 44}},
        {"abcdef1l7a8m6echk45nj3s0wdvt2fg8p9yrzpqzd3ryx", "Invalid Bech32m checksum", {10, 32}},
        {"abcdef1l7aum6ecfk45nj3s0wdvt2fg8x9yrzpqzd3wyx", "Invalid Bech32m checksum", {15, 42}},
        {"abcdef1l7aum6echr45nj3s0wdvt2fg8x9yrzpqzdnryx", "Invalid Bech32m checksum", {16, 41}},
        {"abcdef1l7aum6echk45nj3s0wdmt2fg8x9yrzpqzd3kyx", "Invalid Bech32m checksum", {26, 42}},
        // Three substitutions are beyond what the locator explains.
        {"abcdef1qpzry9x8gf2tvdwys3jn54khce6mua7lmqvqx7", "Invalid checksum", {}},
        {"abcdef1qpzr59x8gf2tvdw0s3jn54khce6muaqlmqqqx7", "Invalid checksum", {}},
        {"abcdef1qpzry9x8gf2tvdw083jn54khce6muaxlmqqhxw", "Invalid checksum", {}},
        {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua0lmqd4xw", "Invalid checksum", {}},
    };
    for (const auto& c : cases) {
        const auto [error, positions] = Bech32LocateErrors(c.text, 90);
        EXPECT_EQ(error, c.error) << c.text;
        // The vectors must match in order, so positions have to come out ascending. In the first
        // row 'f' became 'd' at 16 and '5' became '4' at 27. Rows with an index of 39 or more have
        // an error in the checksum itself.
        EXPECT_EQ(positions, c.positions) << c.text;
    }
}

TEST(Bech32Test, SplitAndCharacterCheck)
{
    std::vector<int> positions;
    // '!' and '~' are the first and last characters allowed.
    EXPECT_TRUE(Bech32CheckCharacters("abc!~", positions));
    // The explicit length keeps the final zero byte in the view. The space, 0x7f and the zero byte
    // are all reported, not just the first of them.
    EXPECT_FALSE(Bech32CheckCharacters(std::string_view{"a b\x7f\0", 5}, positions));
    EXPECT_EQ(positions, (std::vector<int>{1, 3, 4}));

    // The hrp may hold '1': the separator is the last one.
    const Bech32HrpAndData split = Bech32SplitHrpAndData("A1B1QPZRY9", 127, 6);
    // The prefix comes back in lowercase, although the input is uppercase.
    EXPECT_EQ(split.hrp, "a1b");
    EXPECT_EQ(split.values, Values("qpzry9"));
    // The arguments after the text are the longest length allowed and the fewest values required
    // after the separator. Here five values follow it and six are needed. The next cases fail on a
    // length of 10 against 9, a 'b' outside the charset, and an empty prefix.
    EXPECT_TRUE(Bech32SplitHrpAndData("a1b1qpzry", 127, 6).values.empty());
    EXPECT_TRUE(Bech32SplitHrpAndData("a1b1qpzry9", 9, 6).values.empty());
    EXPECT_TRUE(Bech32SplitHrpAndData("a1b1qpzrb9", 127, 6).values.empty());
    EXPECT_TRUE(Bech32SplitHrpAndData("1qpzry9", 127, 6).hrp.empty());
    // The same five characters are enough once the required count is 5.
    EXPECT_EQ(Bech32SplitHrpAndData("a1qpzry", 127, 5).values.size(), 5u);

    // The prefix is spread into its high bits, a zero and its low five bits, then the values
    // follow. 'a' is 97, which gives 3 and 1; '?' is 63, which gives 1 and 31; "pz" adds 1 and 2.
    EXPECT_EQ(Bech32ExpandHrpAndValues("a?", Values("pz")), (std::vector<uint8_t>{3, 1, 0, 1, 31, 1, 2}));
    // Only joins prefix, '1', values and checksum. "xx" is no real checksum and is written out as
    // given.
    EXPECT_EQ(Bech32AssembleString("ms", Values("0test"), Values("xx")), "ms10testxx");
}

TEST(Bech32Test, ConvertBits)
{
    std::vector<uint8_t> out;
    // 20 bytes are 160 bits, which divide evenly into 32 groups of five and need no padding.
    ASSERT_TRUE(ConvertBits(8, 5, true, std::vector<uint8_t>(20, 0xff), out));
    EXPECT_EQ(out.size(), 32u);
    out.clear();
    // 32 bytes are 256 bits: 51 full groups and one bit left over, which padding turns into a 52nd
    // value.
    ASSERT_TRUE(ConvertBits(8, 5, true, std::vector<uint8_t>(32, 0xff), out));
    ASSERT_EQ(out.size(), 52u);
    EXPECT_EQ(out.back(), 0x10); // the last value carries one data bit and four padding bits

    // 0xff -> 11111 111(00)
    out.clear();
    ASSERT_TRUE(ConvertBits(8, 5, true, std::vector<uint8_t>{0xff}, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{31, 28}));
    out.clear();
    // Without padding the reverse direction has to drop the rest: of the ten bits eight form the
    // byte, and the last two are zero and may be discarded.
    ASSERT_TRUE(ConvertBits(5, 8, false, std::vector<uint8_t>{31, 28}, out));
    EXPECT_EQ(out, std::vector<uint8_t>{0xff});
    // Non-zero padding bits fail.
    out.clear();
    // 29 is 11101, so the two leftover bits are 01.
    EXPECT_FALSE(ConvertBits(5, 8, false, std::vector<uint8_t>{31, 29}, out));
    // Five or more leftover bits fail even when zero.
    out.clear();
    // 15 bits give one byte and leave seven, so a whole input value would go unused.
    EXPECT_FALSE(ConvertBits(5, 8, false, std::vector<uint8_t>{31, 28, 0}, out));
    out.clear();
    EXPECT_TRUE(ConvertBits(5, 8, false, std::vector<uint8_t>{}, out));
    EXPECT_TRUE(out.empty());
    // Output is appended.
    out = {7};
    ASSERT_TRUE(ConvertBits(8, 5, true, std::vector<uint8_t>{0x00, 0x01}, out));
    // The 7 stays in front, which is why the cases above clear the vector first. The 16 input bits
    // split into three zero groups and a last bit 1, padded to 10000, or 16.
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 0, 0, 0, 16}));
}

TEST(Bech32Test, CallerErrorsAreAssertions)
{
    // Turns failed checks into exceptions for this test. EXPECT_THROW carries on after a failure,
    // so the reset at the end is still reached.
    g_check_failures_throw = true;
    // Three broken preconditions in turn: an uppercase letter in the prefix, an encoding that has
    // no checksum, and the value 32, one past the largest that fits in five bits.
    EXPECT_THROW(Bech32Encode(Encoding::BECH32, "Abc", {}), NonFatalCheckError);
    EXPECT_THROW(Bech32Encode(Encoding::INVALID, "abc", {}), NonFatalCheckError);
    EXPECT_THROW(Bech32Encode(Encoding::BECH32, "abc", std::vector<uint8_t>{32}), NonFatalCheckError);
    g_check_failures_throw = false;
}

} // namespace
