// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <uint256.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <set>
#include <string>

namespace {

uint256 Lenient(const std::string& text)
{
    uint256 v;
    v.SetHexLenient(text);
    return v;
}

TEST(Uint256Test, HexTextReversesTheStoredBytes)
{
    uint256 one;
    one.data()[0] = 0x01;
    EXPECT_EQ(one.GetHex(), std::string(63, '0') + "1");
    EXPECT_EQ(one.ToString(), one.GetHex());
    EXPECT_EQ(one, uint256::ONE);

    uint256 v;
    for (int i = 0; i < 32; ++i) v.data()[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(v.GetHex(), "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");

    Blob160 b;
    b.data()[19] = 0xab;
    b.data()[0] = 0x0c;
    EXPECT_EQ(b.GetHex(), "ab" + std::string(36, '0') + "0c");
}

TEST(Uint256Test, CompileTimeConstantMatchesText)
{
    constexpr uint256 c{"1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100"};
    static_assert(c.data()[0] == 0x00 && c.data()[1] == 0x01 && c.data()[31] == 0x1f);
    EXPECT_EQ(c.GetHex(), "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
    constexpr Blob160 d{"00000000000000000000000000000000000000AB"};
    EXPECT_EQ(d.data()[0], 0xab);
}

TEST(Uint256Test, SetHexLenient)
{
    uint256 expect_1f;
    expect_1f.data()[0] = 0x1f;
    EXPECT_EQ(Lenient(" \t0x1f\n "), expect_1f);
    EXPECT_EQ(Lenient("0X1f"), uint256::ZERO); // only a lower-case x is a prefix; X stops the digits
    EXPECT_EQ(Lenient("1f"), expect_1f);

    uint256 abc;
    abc.data()[0] = 0xbc;
    abc.data()[1] = 0x0a;
    EXPECT_EQ(Lenient("abc"), abc); // odd count: the last byte gets only a low nibble

    uint256 twelve;
    twelve.data()[0] = 0x12;
    EXPECT_EQ(Lenient("12xyz"), twelve);
    EXPECT_EQ(Lenient("12 34"), twelve); // inner space ends the digits

    EXPECT_EQ(Lenient(""), uint256::ZERO);
    EXPECT_EQ(Lenient(" \t\n\v\f\r"), uint256::ZERO);
    EXPECT_EQ(Lenient("0x"), uint256::ZERO);

    // 66 digits: the first two (most significant) are dropped.
    const std::string digits64 = "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100";
    EXPECT_EQ(Lenient("ee" + digits64).GetHex(), digits64);
    EXPECT_EQ(Lenient("0x" + digits64).GetHex(), digits64);
    EXPECT_EQ(Lenient("1F1E1D1C1B1A191817161514131211100F0E0D0C0B0A09080706050403020100").GetHex(), digits64);

    // The blob is zeroed first.
    uint256 dirty = Lenient(digits64);
    dirty.SetHexLenient("5");
    uint256 five;
    five.data()[0] = 5;
    EXPECT_EQ(dirty, five);

    Blob160 b;
    b.SetHexLenient("0x0102030405060708090a0b0c0d0e0f1011121314ff");
    EXPECT_EQ(b.GetHex(), "02030405060708090a0b0c0d0e0f1011121314ff");
}

TEST(Uint256Test, OrderIsByStoredBytesNotByValue)
{
    uint256 small_first; // numerically huge, byte 0 small
    small_first.data()[0] = 0x01;
    small_first.data()[31] = 0xff;
    uint256 large_first; // numerically 2
    large_first.data()[0] = 0x02;
    EXPECT_LT(small_first, large_first);
    EXPECT_NE(small_first, large_first);
    EXPECT_FALSE(large_first < small_first);

    // Bytes compare unsigned.
    uint256 high_byte;
    high_byte.data()[5] = 0x80;
    uint256 low_byte;
    low_byte.data()[5] = 0x7f;
    EXPECT_LT(low_byte, high_byte);

    std::set<uint256> sorted{large_first, small_first, uint256::ZERO};
    EXPECT_EQ(*sorted.begin(), uint256::ZERO);
    EXPECT_EQ(*std::next(sorted.begin()), small_first);
}

TEST(Uint256Test, EarlierStoredByteDecidesAcrossWordBoundaries)
{
    // Each case sets one byte in each blob; the blob whose set byte comes first (or, at the same
    // position, is larger as an unsigned byte) sorts after the other.
    struct Case {
        size_t byte_a;
        uint8_t value_a;
        size_t byte_b;
        uint8_t value_b;
    };
    const Case cases[]{
        {0, 0x01, 7, 0xff},  // first and last byte of one eight-byte group
        {7, 0x01, 8, 0xff},  // last byte of a group against the first of the next
        {8, 0x01, 15, 0xff}, {23, 0x01, 24, 0xff}, {30, 0x01, 31, 0xff},
        {31, 0x02, 31, 0x01}, {12, 0x80, 12, 0x7f}, {0, 0xff, 0, 0xfe},
    };
    for (const Case& c : cases) {
        uint256 a;
        a.data()[c.byte_a] = c.value_a;
        uint256 b;
        b.data()[c.byte_b] = c.value_b;
        EXPECT_GT(a, b) << c.byte_a << " against " << c.byte_b;
        EXPECT_LT(b, a) << c.byte_a << " against " << c.byte_b;
        EXPECT_EQ(a <=> a, std::strong_ordering::equal);
    }
    // A width that is not a whole number of eight-byte groups compares its tail bytes too.
    Blob160 x;
    x.data()[17] = 0x01;
    Blob160 y;
    y.data()[19] = 0xff;
    EXPECT_GT(x, y);
    Blob160 z{x};
    EXPECT_EQ(x <=> z, std::strong_ordering::equal);
    z.data()[19] = 0x01;
    EXPECT_LT(x, z);
}

TEST(Uint256Test, NullAndWords)
{
    uint256 v;
    EXPECT_TRUE(v.IsNull());
    v.data()[17] = 1;
    EXPECT_FALSE(v.IsNull());
    v.SetNull();
    EXPECT_TRUE(v.IsNull());

    const uint256 c{"0000000000000000000000000000000000000000000000000102030405060708"};
    EXPECT_EQ(c.GetUint64(0), 0x0102030405060708ULL);
    EXPECT_EQ(c.GetUint64(1), 0U);
    EXPECT_EQ(uint256::size(), 32U);
    EXPECT_EQ(Blob160::size(), 20U);
}

} // namespace

TEST(ParsePaddedHexHash, PaddingPrefixAndRefusals)
{
    const auto work{ParsePaddedHexHash("0x1f")};
    ASSERT_TRUE(work);
    EXPECT_EQ(work->GetHex(), std::string(62, '0') + "1f");
    EXPECT_EQ(ParsePaddedHexHash("0"), uint256::ZERO);
    EXPECT_EQ(ParsePaddedHexHash(""), uint256::ZERO);
    const std::string full{"00000000000003fc7967410ba2d0a8a8d50daedc318d43e8baf1a9782c236a57"};
    EXPECT_EQ(ParsePaddedHexHash(full)->GetHex(), full);
    EXPECT_EQ(ParsePaddedHexHash("0x" + full)->GetHex(), full);
    EXPECT_EQ(ParsePaddedHexHash("ABCDEF")->GetHex(), std::string(58, '0') + "abcdef");
    EXPECT_FALSE(ParsePaddedHexHash(std::string(65, '1')));
    EXPECT_FALSE(ParsePaddedHexHash("12g4"));
    EXPECT_FALSE(ParsePaddedHexHash(" 12"));
}
