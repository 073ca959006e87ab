// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <arith_uint256.h>
#include <uint256.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Expected values were computed with Python integers (reduced modulo 2^256) and, for the compact
// encoding, with a short model of the encoding rule: test/models/arith_uint256.py.

namespace {

// Operands reach the tests through a uint256 blob, so a fault in SetHexLenient or ToArith256 would
// show up as an arithmetic failure. HexAndBlobConversion builds its blob from raw bytes instead
// and checks ToArith256 without the hex parser.
arith_uint256 FromHex(const std::string& hex)
{
    uint256 blob;
    blob.SetHexLenient(hex);
    return ToArith256(blob);
}

// Inverting zero sets all 256 bits, giving 2^256 - 1. Modulo 2^256 this is also -1, which is why
// the wrap tests compare against it.
const arith_uint256 MAX_VALUE = ~arith_uint256{};

// The operands and results of one row as 64-digit hex, most significant digit first. Results are
// compared as text with GetHex, so leading zeros and lower case matter. Sum, difference and
// product are reduced modulo 2^256; the quotient is rounded down. A row must not have b equal to
// zero, because the loop divides by it and the division would throw.
struct BinaryCase {
    const char* a;
    const char* b;
    const char* sum;
    const char* difference;
    const char* product;
    const char* quotient;
};

// The rows mix full-width, half-width and one-word operands, with a above and below b. When a is
// smaller, the difference wraps and the quotient is 0. With both operands at 2^256 - 1 the product
// is (-1) * (-1) = 1, and adding 1 to that maximum gives 0.
TEST(ArithUint256Test, ArithmeticMatchesBigIntegers)
{
    const BinaryCase cases[] = {
        {"6066e44d49b311800dae9352ec55178564a97009546c33089062802e154a5212", "cdf6c2e5ebefc0760a04e6a25287bea5e72d97200846b583bf5d76472d023dcd", "2e5da73335a2d1f617b379f53edcd62b4bd707295cb2e88c4fbff675424c8fdf", "927021675dc3510a03a9acb099cd58df7d7bd8e94c257d84d10509e6e8481445", "03a619570ea8ea632d689348f354f426e5d1db8521420c999980e9f99036026a", "0000000000000000000000000000000000000000000000000000000000000000"},
        {"cdf6c2e5ebefc0760a04e6a25287bea5e72d97200846b583bf5d76472d023dcd", "00000000000000000000000000000001e3f934d45e4faa9311998574c8713c08", "cdf6c2e5ebefc0760a04e6a25287bea7cb26cbf466966016d0f6fbbbf57379d5", "cdf6c2e5ebefc0760a04e6a25287bea40334624ba9f70af0adc3f0d2649101c5", "68154455dbebf264b77a9e3cef43c48d8fbf1cb33e53476bcedd80ef5e0afa68", "000000000000000000000000000000006cf2106a388c589c6a6399003631573d"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe", "0000000000000000000000000000000000000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000001", "0000000000000000000000000000000000000000000000000000000000000001"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "0000000000000000000000000000000000000000000000000000000000000001", "0000000000000000000000000000000000000000000000000000000000000000", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
        {"00000000000000000000000000000001e3f934d45e4faa9311998574c8713c08", "000000000000000000000000000000000000000000000000814e561863e4ccd2", "00000000000000000000000000000001e3f934d45e4faa9392e7db8d2c5608da", "00000000000000000000000000000001e3f934d45e4faa92904b2f5c648c6f36", "0000000000000000f474ac50f031196a75967e015fe10a0af307295737d99e90", "000000000000000000000000000000000000000000000003be2bab3a063588f6"},
        {"8000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000deadbeefcafebabe0123456789abcdef", "80000000000000000000000000000000deadbeefcafebabe0123456789abcdef", "7fffffffffffffffffffffffffffffff2152411035014541fedcba9876543211", "8000000000000000000000000000000000000000000000000000000000000000", "0000000000000000000000000000000093275ab259a3a3160da6f031cb8311a9"},
        {"00000000000000000000000000000000000000000000000000000000ffffffff", "00000000000000000000000000000000000000000000000000000000ffffffff", "00000000000000000000000000000000000000000000000000000001fffffffe", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000000000000000000000000000fffffffe00000001", "0000000000000000000000000000000000000000000000000000000000000001"},
        {"000000000000000000000000000000000000000000000000814e561863e4ccd2", "6066e44d49b311800dae9352ec55178564a97009546c33089062802e154a5212", "6066e44d49b311800dae9352ec55178564a97009546c330911b0d646792f1ee4", "9f991bb2b64cee7ff2516cad13aae87a9b568ff6ab93ccf7f0ebd5ea4e9a7ac0", "373e8d68dc63a658be1963a2672ea6ca1ce1a8f023f3ced9f43e5062be65aac4", "0000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        // Puts both operands into the message of a failure inside this row, since the expectations
        // below name just the expressions.
        SCOPED_TRACE(std::string{c.a} + " , " + c.b);
        const arith_uint256 a = FromHex(c.a);
        const arith_uint256 b = FromHex(c.b);
        EXPECT_EQ((a + b).GetHex(), c.sum);
        EXPECT_EQ((a - b).GetHex(), c.difference);
        EXPECT_EQ((a * b).GetHex(), c.product);
        // The swapped order must give the same truncated product, although the wide and the narrow
        // operand change places in the multiplication.
        EXPECT_EQ((b * a).GetHex(), c.product);
        EXPECT_EQ((a / b).GetHex(), c.quotient);
        // Checks negation through addition: -b is 2^256 - b, so a + -b equals a - b modulo 2^256.
        // For a = 2^256 - 1 and b = 1, -b is again 2^256 - 1, and the sum wraps to 2^256 - 2.
        EXPECT_EQ((a + -b).GetHex(), c.difference);
        // The compound form changes its left operand, so it runs on a copy and a stays const.
        arith_uint256 x = a;
        x *= b;
        EXPECT_EQ(x.GetHex(), c.product);
    }
}

// One operand is shifted by counts on both sides of the 32-bit word boundary: 31, 32 and 33. A
// count of 100 is three whole words plus 4 bits, so bits must cross between neighbouring words
// after the word move. Counts of 256 and 300 leave nothing of the value.
TEST(ArithUint256Test, ShiftsMatchBigIntegers)
{
    const arith_uint256 a = FromHex("cdf6c2e5ebefc0760a04e6a25287bea5e72d97200846b583bf5d76472d023dcd");
    const struct {
        // Unsigned, like the count of 4000000000 below, which would not fit a 32-bit signed int.
        unsigned int shift;
        const char* left;
        const char* right;
    } cases[] = {
        {0, "cdf6c2e5ebefc0760a04e6a25287bea5e72d97200846b583bf5d76472d023dcd", "cdf6c2e5ebefc0760a04e6a25287bea5e72d97200846b583bf5d76472d023dcd"},
        {1, "9bed85cbd7df80ec1409cd44a50f7d4bce5b2e40108d6b077ebaec8e5a047b9a", "66fb6172f5f7e03b050273512943df52f396cb9004235ac1dfaebb2396811ee6"},
        {31, "f5f7e03b050273512943df52f396cb9004235ac1dfaebb2396811ee680000000", "000000019bed85cbd7df80ec1409cd44a50f7d4bce5b2e40108d6b077ebaec8e"},
        {32, "ebefc0760a04e6a25287bea5e72d97200846b583bf5d76472d023dcd00000000", "00000000cdf6c2e5ebefc0760a04e6a25287bea5e72d97200846b583bf5d7647"},
        {33, "d7df80ec1409cd44a50f7d4bce5b2e40108d6b077ebaec8e5a047b9a00000000", "0000000066fb6172f5f7e03b050273512943df52f396cb9004235ac1dfaebb23"},
        {64, "0a04e6a25287bea5e72d97200846b583bf5d76472d023dcd0000000000000000", "0000000000000000cdf6c2e5ebefc0760a04e6a25287bea5e72d97200846b583"},
        {100, "287bea5e72d97200846b583bf5d76472d023dcd0000000000000000000000000", "0000000000000000000000000cdf6c2e5ebefc0760a04e6a25287bea5e72d972"},
        {255, "8000000000000000000000000000000000000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000001"},
        {256, "0000000000000000000000000000000000000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000000"},
        {300, "0000000000000000000000000000000000000000000000000000000000000000", "0000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shift);
        EXPECT_EQ((a << c.shift).GetHex(), c.left);
        EXPECT_EQ((a >> c.shift).GetHex(), c.right);
    }
    // Just bit 255 is set. One more step left pushes it out of the number, and 255 steps right
    // bring it down to bit 0.
    const arith_uint256 top = arith_uint256{1} << 255;
    EXPECT_EQ(top << 1, arith_uint256{0});
    EXPECT_EQ(top >> 255, arith_uint256{1}); // zero fill, not sign fill
    EXPECT_EQ(MAX_VALUE << 256, arith_uint256{0});
    EXPECT_EQ(MAX_VALUE >> 256, arith_uint256{0});
    // The count is far beyond the width and above the largest 32-bit signed value. Read as signed
    // it would turn negative and could slip past a test for counts of 256 or more.
    EXPECT_EQ(MAX_VALUE >> 4000000000U, arith_uint256{0});
}

// Multiplies by a single 32-bit word, where the carry out of each word must pass into the next and
// the carry out of the top word is dropped: (2^256 - 1) * 2 gives 2^256 - 2. The factor 0xffffffff
// makes the carries large.
TEST(ArithUint256Test, MultiplyU32)
{
    const struct {
        const char* a;
        uint32_t m;
        const char* product;
    } cases[] = {
        {"6066e44d49b311800dae9352ec55178564a97009546c33089062802e154a5212", 0xffffffffU, "e94c2d32c3fb81d2dea6843278545883efc2c2ff3bf64d2584e7d1e3eab5adee"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 0x00000002U, "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe"},
        {"00000000000000000000000000000000deadbeefcafebabe0123456789abcdef", 0x12345678U, "0000000000000000000000000fd5bdee6491337804d0137dc28f5c28e242d208"},
    };
    for (const auto& c : cases) {
        arith_uint256 a = FromHex(c.a);
        EXPECT_EQ(a.MultiplyU32(c.m).GetHex(), c.product);
        // The operand is parsed afresh, so this check does not depend on what MultiplyU32 did to
        // a. Both ways of multiplying must agree with the table.
        EXPECT_EQ((FromHex(c.a) * c.m).GetHex(), c.product);
    }
}

// Covers a divisor larger than the dividend, equal operands, a divisor of one, a remainder that is
// dropped, and division by zero.
TEST(ArithUint256Test, DivisionEdges)
{
    const arith_uint256 big = FromHex("0100000000000000000000000000000000");
    EXPECT_EQ(arith_uint256{5} / big, arith_uint256{0});
    EXPECT_EQ(big / big, arith_uint256{1});
    // 7 * 14 = 98, and the remainder of 2 is discarded.
    EXPECT_EQ(arith_uint256{100} / arith_uint256{7}, arith_uint256{14});
    EXPECT_EQ(MAX_VALUE / arith_uint256{1}, MAX_VALUE);
    EXPECT_EQ(MAX_VALUE / MAX_VALUE, arith_uint256{1});

    arith_uint256 n = 1234;
    // A plain try block is used because the test needs the message and the state of n afterwards.
    // FAIL() returns from the test, so the check of n below is reached only after the exception
    // was caught.
    try {
        n /= arith_uint256{0};
        FAIL() << "no exception";
    } catch (const uint_error& e) {
        EXPECT_STREQ(e.what(), "Division by zero");
    }
    // Code that catches the error cannot go on with the old dividend: the 1234 is gone. Moving the
    // zero check ahead of the clearing in operator/= would change this result.
    EXPECT_EQ(n, arith_uint256{0}); // cleared before the check
    // A zero dividend gets no exception from the rule; 0 / 0 throws as well.
    EXPECT_THROW(arith_uint256{0} / arith_uint256{0}, uint_error);
}

TEST(ArithUint256Test, IncrementDecrementWrap)
{
    // Relies on the default constructor setting the value to zero.
    arith_uint256 zero;
    EXPECT_EQ(--zero, MAX_VALUE);
    arith_uint256 max = MAX_VALUE;
    EXPECT_EQ(++max, arith_uint256{0});

    arith_uint256 v = 0xffffffffULL;
    // The postfix form returns the value from before the step, while v itself has moved on. The
    // next line sees the new value.
    EXPECT_EQ(v++, arith_uint256{0xffffffffULL});
    EXPECT_EQ(v, arith_uint256{0x100000000ULL}); // carry into word 1
    EXPECT_EQ(v--, arith_uint256{0x100000000ULL});
    EXPECT_EQ(v, arith_uint256{0xffffffffULL}); // borrow from word 1

    // Negation is inversion plus one. For 1 that gives 2^256 - 1; for 0 the inverted value is all
    // ones, and the added one carries out of the top, leaving 0 again.
    EXPECT_EQ(-arith_uint256{1}, MAX_VALUE);
    EXPECT_EQ(-arith_uint256{0}, arith_uint256{0});

    // The compound operators must wrap in the same way as ++ and --, going from the maximum to 0
    // and back.
    arith_uint256 d = MAX_VALUE;
    d += 1;
    EXPECT_EQ(d, arith_uint256{0});
    d -= 1;
    EXPECT_EQ(d, MAX_VALUE);
}

// Within 16 bits the patterns are ff00 and 0ff0, so their four hex digits pair up as f/0, f/f, 0/f
// and 0/0. These are the four input combinations of a two-operand bit operation: & gives 0f00, |
// gives fff0 and ^ gives f0f0.
TEST(ArithUint256Test, Bitwise)
{
    const arith_uint256 a = FromHex("ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00");
    const arith_uint256 b = FromHex("0ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff0");
    EXPECT_EQ((a & b).GetHex(), "0f000f000f000f000f000f000f000f000f000f000f000f000f000f000f000f00");
    EXPECT_EQ((a | b).GetHex(), "fff0fff0fff0fff0fff0fff0fff0fff0fff0fff0fff0fff0fff0fff0fff0fff0");
    EXPECT_EQ((a ^ b).GetHex(), "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0");
    EXPECT_EQ((~a).GetHex(), "00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff");

    // 64-bit operands of | and ^ touch only the low two words.
    arith_uint256 c = a;
    c |= 0xffffffffffffffffULL;
    EXPECT_EQ(c.GetHex(), "ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ffffffffffffffff");
    // The low 64 bits are ones after the |, so this ^ turns them to zero rather than back to their
    // first pattern. The upper 192 bits must stay as they were.
    c ^= 0xffffffffffffffffULL;
    EXPECT_EQ(c.GetHex(), "ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff000000000000000000");
}

TEST(ArithUint256Test, ComparisonAndQueries)
{
    const arith_uint256 one = 1;
    const arith_uint256 high = arith_uint256{1} << 200;
    // CompareTo is held to exactly -1, 0 and 1, not just to the sign of the result.
    EXPECT_EQ(one.CompareTo(high), -1);
    EXPECT_EQ(high.CompareTo(one), 1);
    EXPECT_EQ(high.CompareTo(high), 0);
    EXPECT_LT(one, high);
    EXPECT_GE(high, one);
    // The most significant word decides.
    EXPECT_LT(FromHex("00000001ffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
              FromHex("0000000200000000000000000000000000000000000000000000000000000000"));

    EXPECT_TRUE(arith_uint256{}.EqualsU64(0));
    EXPECT_TRUE(arith_uint256{0x123456789abcdefULL}.EqualsU64(0x123456789abcdefULL));
    // The low 64 bits of this number do equal 5, but bit 200 is set. A comparison that looked at
    // the low words alone would wrongly report equality.
    EXPECT_FALSE((high + 5).EqualsU64(5));
    EXPECT_TRUE(high + 5 != 5);
    EXPECT_TRUE(arith_uint256{7} == 7);

    // BitLength is the position of the highest set bit plus one, and 0 for zero. 0x80000000 has
    // bit 31 on top and gives 32, 2^32 gives 33 by moving into the next word, and 2^200 gives 201.
    EXPECT_EQ(arith_uint256{}.BitLength(), 0U);
    EXPECT_EQ(one.BitLength(), 1U);
    EXPECT_EQ(arith_uint256{0x80000000ULL}.BitLength(), 32U);
    EXPECT_EQ(arith_uint256{0x100000000ULL}.BitLength(), 33U);
    EXPECT_EQ(high.BitLength(), 201U);
    EXPECT_EQ(MAX_VALUE.BitLength(), 256U);

    // Bits above 63 are dropped without an error; here that is bit 200.
    EXPECT_EQ((high + 0xfedcba9876543210ULL).Low64(), 0xfedcba9876543210ULL);
}

// EXPECT_EQ compares the doubles exactly. That holds for powers of two and for 2^32 + 1, which
// fits in the 53-bit significand. The last operand is wider than that, so its result includes
// rounding, and adding the words in another order could change its last digit.
TEST(ArithUint256Test, ToDouble)
{
    EXPECT_EQ(arith_uint256{}.ToDouble(), 0.0);
    EXPECT_EQ((arith_uint256{1} << 255).ToDouble(), 0x1p255);
    EXPECT_EQ(arith_uint256{0x100000001ULL}.ToDouble(), 4294967297.0);
    // Python: the same word-by-word sum in IEEE doubles.
    EXPECT_EQ(FromHex("6066e44d49b311800dae9352ec55178564a97009546c33089062802e154a5212").ToDouble(), 0x1.819b913526cc4p+254);
}

TEST(ArithUint256Test, HexAndBlobConversion)
{
    // GetHex pads to 64 digits and writes no prefix, which the text comparisons in the other tests
    // rely on.
    EXPECT_EQ(arith_uint256{1}.GetHex(), std::string(63, '0') + "1");
    EXPECT_EQ(arith_uint256{0x1234}.ToString(), std::string(60, '0') + "1234");

    // Byte 4i + k of the blob is byte k (little-endian) of word i.
    uint256 blob;
    // Three bytes fix the order. Byte 0 is the lowest byte of word 0 and adds 1, byte 4 is the
    // lowest of word 1 and adds 2 << 32, and byte 31 is the highest of word 7, where 0x80 is bit
    // 255.
    blob.data()[0] = 0x01;
    blob.data()[4] = 0x02;
    blob.data()[31] = 0x80;
    const arith_uint256 value = ToArith256(blob);
    EXPECT_EQ(value, (arith_uint256{1} << 255) + (arith_uint256{2} << 32) + 1);
    EXPECT_EQ(ToUint256(value), blob);
    // The blob prints its bytes in reverse, so the number and the blob show the same digits.
    EXPECT_EQ(value.GetHex(), blob.GetHex());
}

TEST(ArithUint256Test, FromCompact)
{
    // The top byte of compact is a size in bytes, bit 23 is the sign and the low 23 bits are the
    // mantissa: value = mantissa * 256^(size - 3). For 0x04123456 the mantissa 0x123456 moves up
    // one byte to 0x12345600. For 0x01123456 it moves down two bytes to 0x12, so re-encoding
    // yields 0x01120000.
    const struct {
        uint32_t compact;
        const char* value;
        // Set only when the sign bit is on and the decoded value is not zero. 0x01803456 has the
        // sign bit, but its mantissa shifts down to 0 and the flag stays false.
        bool negative;
        // Set when a non-zero mantissa loses bits at the top. 0x22000001 is 1 << 248 and fits,
        // while 0x2200ffff is 0xffff << 248, which keeps the upper byte as ff and reports
        // overflow.
        bool overflow;
        uint32_t reencoded; //!< ToCompact(value, negative)
    } cases[] = {
        {0x00000000U, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0x00000000U},
        {0x00123456U, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0x00000000U},
        {0x01003456U, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0x00000000U},
        {0x02000056U, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0x00000000U},
        {0x03000000U, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0x00000000U},
        {0x04000000U, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0x00000000U},
        {0x00923456U, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0x00000000U},
        {0x01803456U, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0x00000000U},
        {0x02800056U, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0x00000000U},
        {0x03800000U, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0x00000000U},
        {0x04800000U, "0000000000000000000000000000000000000000000000000000000000000000", false, false, 0x00000000U},
        {0x01123456U, "0000000000000000000000000000000000000000000000000000000000000012", false, false, 0x01120000U},
        {0x02123456U, "0000000000000000000000000000000000000000000000000000000000001234", false, false, 0x02123400U},
        {0x03123456U, "0000000000000000000000000000000000000000000000000000000000123456", false, false, 0x03123456U},
        {0x04123456U, "0000000000000000000000000000000000000000000000000000000012345600", false, false, 0x04123456U},
        {0x04923456U, "0000000000000000000000000000000000000000000000000000000012345600", true, false, 0x04923456U},
        {0x01fedcbaU, "000000000000000000000000000000000000000000000000000000000000007e", true, false, 0x01fe0000U},
        {0x05009234U, "0000000000000000000000000000000000000000000000000000000092340000", false, false, 0x05009234U},
        {0x20123456U, "1234560000000000000000000000000000000000000000000000000000000000", false, false, 0x20123456U},
        {0xff123456U, "0000000000000000000000000000000000000000000000000000000000000000", false, true, 0x00000000U},
        {0x23000001U, "0000000000000000000000000000000000000000000000000000000000000000", false, true, 0x00000000U},
        {0x22000100U, "0000000000000000000000000000000000000000000000000000000000000000", false, true, 0x00000000U},
        {0x21010000U, "0000000000000000000000000000000000000000000000000000000000000000", false, true, 0x00000000U},
        {0x20010000U, "0100000000000000000000000000000000000000000000000000000000000000", false, false, 0x20010000U},
        {0x1d00ffffU, "00000000ffff0000000000000000000000000000000000000000000000000000", false, false, 0x1d00ffffU},
        {0x1b0404cbU, "00000000000404cb000000000000000000000000000000000000000000000000", false, false, 0x1b0404cbU},
        {0x207fffffU, "7fffff0000000000000000000000000000000000000000000000000000000000", false, false, 0x207fffffU},
        {0x22000001U, "0100000000000000000000000000000000000000000000000000000000000000", false, false, 0x20010000U},
        {0x2200ffffU, "ff00000000000000000000000000000000000000000000000000000000000000", false, true, 0x2100ff00U},
        {0x21ffffffU, "ffff000000000000000000000000000000000000000000000000000000000000", true, true, 0x2180ffffU},
        {0x217fffffU, "ffff000000000000000000000000000000000000000000000000000000000000", false, true, 0x2100ffffU},
        {0x22010000U, "0000000000000000000000000000000000000000000000000000000000000000", false, true, 0x00000000U},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compact);
        arith_uint256 v;
        // Both flags start as the opposite of what the row expects, so a call that left one
        // untouched would fail.
        bool negative = !c.negative;
        bool overflow = !c.overflow;
        v.FromCompact(c.compact, &negative, &overflow);
        EXPECT_EQ(v.GetHex(), c.value);
        EXPECT_EQ(negative, c.negative);
        EXPECT_EQ(overflow, c.overflow);
        // The number itself has no sign, so the decoded flag must be handed back to recover the
        // sign bit.
        EXPECT_EQ(v.ToCompact(negative), c.reencoded);
        // A non-zero start shows, in the rows that decode to zero, that the old content does not
        // survive.
        arith_uint256 w = 99;
        EXPECT_EQ(w.FromCompact(c.compact), v); // flags are optional; the value is always set
    }
}

// A mantissa with bit 23 set would read as negative, so the encoder moves it down one byte and
// raises the size. 0x80 would be 0x01800000 and becomes 0x02008000. Bytes below the mantissa are
// cut off, not rounded: the maximum value encodes as 0x2100ffff.
TEST(ArithUint256Test, ToCompact)
{
    const struct {
        const char* value;
        uint32_t compact;
        // The same encoding with 0x00800000 added. Zero is the exception and stays 0, so there is
        // no negative zero.
        uint32_t compact_negative;
    } cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000080", 0x02008000U, 0x02808000U},
        {"0000000000000000000000000000000000000000000000000000000000000001", 0x01010000U, 0x01810000U},
        {"00000000000000000000000000000000000000000000000000000000007fffff", 0x037fffffU, 0x03ffffffU},
        {"0000000000000000000000000000000000000000000000000000000000800000", 0x04008000U, 0x04808000U},
        {"0000000000000000000000000000000000000000000000000000000000000000", 0x00000000U, 0x00000000U},
        {"0000000000000000000000000000000000000000000000000000000012345600", 0x04123456U, 0x04923456U},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 0x2100ffffU, 0x2180ffffU},
        {"8000000000000000000000000000000000000000000000000000000000000000", 0x21008000U, 0x21808000U},
        {"000000000000000000000000000000000000000000000000000000000000ffff", 0x0300ffffU, 0x0380ffffU},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const arith_uint256 v = FromHex(c.value);
        EXPECT_EQ(v.ToCompact(), c.compact);
        EXPECT_EQ(v.ToCompact(true), c.compact_negative);
    }
}

TEST(ArithUint256Test, CompactRoundTripOfMantissaSizedValues)
{
    // A value whose significant bits fit the 23-bit mantissa survives the round trip.
    for (unsigned int shift = 0; shift <= 232; shift += 8) {
        // The shift moves in steps of 8 because the size counts whole bytes. The encodings run
        // from 0x037fffff to 0x207fffff; at 232 the value takes 23 + 232 = 255 bits, and another
        // step of 8 would no longer fit.
        const arith_uint256 v = arith_uint256{0x7fffff} << shift;
        arith_uint256 back;
        // Starting from true makes the call responsible for clearing both flags.
        bool negative = true;
        bool overflow = true;
        back.FromCompact(v.ToCompact(), &negative, &overflow);
        EXPECT_EQ(back, v) << shift;
        EXPECT_FALSE(negative);
        EXPECT_FALSE(overflow);
    }
}

} // namespace
