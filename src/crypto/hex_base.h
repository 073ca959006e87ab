#ifndef VESSARO_CRYPTO_HEX_BASE_H
#define VESSARO_CRYPTO_HEX_BASE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hex_detail {
/** Digit value of every byte value: 0-15 for '0'-'9', 'a'-'f', 'A'-'F', -1 for all others. */
inline constexpr std::array<int8_t, 256> DIGIT_VALUES = [] {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        t['a' + i] = static_cast<int8_t>(10 + i);
        t['A' + i] = static_cast<int8_t>(10 + i);
    }
    return t;
}();
} // namespace hex_detail

/** Lower-case hexadecimal text of the bytes, two characters per byte, in stored order. */
std::string HexStrOf(std::span<const unsigned char> bytes);
inline std::string HexStrOf(std::span<const std::byte> bytes)
{
    return HexStrOf(std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

/** Value of one hexadecimal digit of either case (0-15), or -1 for any other character. */
constexpr int8_t HexDigitValue(char c)
{
    return hex_detail::DIGIT_VALUES[static_cast<unsigned char>(c)];
}

#endif // VESSARO_CRYPTO_HEX_BASE_H
