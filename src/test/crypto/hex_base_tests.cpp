/*
 * Checks hex encoding of byte spans and the value of single hex digits, first on fixed samples and
 * then over all 256 byte values against results built with the standard library.
 */
#include <crypto/hex_base.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

TEST(HexBaseTest, HexStrOf)
{
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(HexStrOf(bytes), "000fa5ff");
    EXPECT_EQ(HexStrOf(std::span<const unsigned char>{}), "");
    const std::byte as_bytes[] = {std::byte{0xde}, std::byte{0xad}};
    EXPECT_EQ(HexStrOf(as_bytes), "dead");

    // Every byte value, checked against the two-digit lower-case printf form.
    std::vector<unsigned char> all(256);
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        all[b] = static_cast<unsigned char>(b);
        // Two digits and the terminating zero that snprintf writes.
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", b);
        expected += two;
    }
    EXPECT_EQ(HexStrOf(all), expected);
}

TEST(HexBaseTest, HexDigitValue)
{
    const std::string digits = "0123456789abcdef";
    for (int c = 0; c < 256; ++c) {
        // Where char is signed, 128 to 255 become negative here, and HexDigitValue must still
        // return -1 for them.
        const char ch = static_cast<char>(c);
        int expected = -1;
        // The test c < 128 keeps the expectation independent of what tolower does above ASCII.
        // Example: 'B' becomes 'b', found at position 11.
        if (auto pos = digits.find(static_cast<char>(std::tolower(c))); c < 128 && pos != std::string::npos) {
            expected = static_cast<int>(pos);
        }
        EXPECT_EQ(HexDigitValue(ch), expected) << "character " << c;
    }
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('A'), 10);
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitValue('F'), 15);
    for (char c : {'g', 'G', ' ', 'x', '\0', static_cast<char>(0x80), static_cast<char>(0xff)}) EXPECT_EQ(HexDigitValue(c), -1);
    // Compiles only while HexDigitValue can be evaluated at compile time.
    static_assert(HexDigitValue('7') == 7);
}
