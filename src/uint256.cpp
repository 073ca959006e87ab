// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <uint256.h>

#include <crypto/hex_base.h>

std::optional<uint256> ParsePaddedHexHash(std::string_view text)
{
    if (text.starts_with("0x")) text.remove_prefix(2);
    if (text.size() > 2 * uint256::WIDTH) return std::nullopt;
    std::array<unsigned char, uint256::WIDTH> bytes{};
    // Digits are read from the least significant end; the stored order is least significant first.
    for (size_t i = 0; i < text.size(); ++i) {
        const int digit{HexDigitValue(text[text.size() - 1 - i])};
        if (digit < 0) return std::nullopt;
        bytes[i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? digit : digit << 4);
    }
    return uint256{std::span<const unsigned char, uint256::WIDTH>{bytes}};
}

template <size_t BYTES>
std::string HashBlob<BYTES>::GetHex() const
{
    std::array<uint8_t, WIDTH> reversed;
    for (size_t i = 0; i < WIDTH; ++i) reversed[i] = m_data[WIDTH - 1 - i];
    return HexStrOf(std::span<const unsigned char>{reversed});
}

template <size_t BYTES>
void HashBlob<BYTES>::SetHexLenient(std::string_view text)
{
    m_data.fill(0);

    constexpr std::string_view WHITESPACE{" \t\n\v\f\r"};
    const size_t first = text.find_first_not_of(WHITESPACE);
    if (first == std::string_view::npos) return;
    text = text.substr(first, text.find_last_not_of(WHITESPACE) - first + 1);

    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);

    size_t digits = 0;
    while (digits < text.size() && HexDigitValue(text[digits]) != -1) ++digits;

    // Walk back from the last digit: two digits per byte, low nibble first.
    size_t pos = digits;
    for (size_t i = 0; i < WIDTH && pos > 0; ++i) {
        uint8_t byte = static_cast<uint8_t>(HexDigitValue(text[--pos]));
        if (pos > 0) byte |= static_cast<uint8_t>(HexDigitValue(text[--pos]) << 4);
        m_data[i] = byte;
    }
}

template class HashBlob<20>;
template class HashBlob<32>;
