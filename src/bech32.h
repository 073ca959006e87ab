// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_BECH32_H
#define VESSARO_BECH32_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/**
 * Bech32 (BIP 173) and bech32m (BIP 350): a human-readable part, the separator '1', and data
 * characters of a 32-character alphabet ending in a 6-character BCH checksum. The checksum detects
 * any error in up to 4 characters; on a failed string the error locator names the one or two
 * characters most likely mistyped. Codex32 seed shares reuse the alphabet and the string plumbing
 * with a checksum of their own.
 *
 * Every function here is pure: no state, no locks.
 */

/** The data alphabet; a character's value is its position. */
inline constexpr std::string_view BECH32_CHARSET{"qpzry9x8gf2tvdw0s3jn54khce6mua7l"};

/** Value of each ASCII code as a data character in either case, or -1. */
extern const std::array<int8_t, 128> BECH32_CHARSET_REVERSE;

/** The two checksum variants. */
enum class Encoding {
    INVALID = 0, //!< failed decode
    BECH32 = 1,  //!< BIP 173 checksum constant 1
    BECH32M = 2, //!< BIP 350 checksum constant 0x2bc830a3
};

/** What Bech32Decode found. A failed decode is {INVALID, "", {}}. */
struct Bech32DecodeResult {
    Encoding encoding{Encoding::INVALID};
    std::string hrp;           //!< lower case
    std::vector<uint8_t> data; //!< 5-bit values without the checksum
};

/** A string split at its last '1'; both fields empty when the string was rejected. */
struct Bech32HrpAndData {
    std::string hrp;             //!< lower case
    std::vector<uint8_t> values; //!< every data value, checksum included
};

/** The BCH checksum residue of 5-bit values. */
uint32_t Bech32PolyMod(std::span<const uint8_t> values);

/** The high bits of each hrp byte, a 0, the low 5 bits of each hrp byte, then the values. */
std::vector<uint8_t> Bech32ExpandHrpAndValues(std::string_view hrp, std::span<const uint8_t> values);

/**
 * Appends the position of every character that is outside the printable range 33..126 or whose
 * letter case differs from that of the first letter. True when `positions` is empty afterwards.
 */
bool Bech32CheckCharacters(std::string_view text, std::vector<int>& positions);

/**
 * Splits a string of at most `limit` characters at its last '1', which must be followed by at least
 * `min_data` data characters. Empty on any defect.
 */
Bech32HrpAndData Bech32SplitHrpAndData(std::string_view text, size_t limit, size_t min_data);

/** hrp, '1', then the characters of the values and of the checksum values. The hrp must be lower case. */
std::string Bech32AssembleString(std::string_view hrp, std::span<const uint8_t> values, std::span<const uint8_t> checksum);

/** The string of 5-bit values under a lower-case hrp with the checksum of `encoding`. */
std::string Bech32Encode(Encoding encoding, std::string_view hrp, std::span<const uint8_t> values);

/** Decodes a string of at most `limit` characters; either case, never mixed. */
Bech32DecodeResult Bech32Decode(std::string_view text, size_t limit);

/**
 * Why a string of at most `limit` characters is not valid bech32 or bech32m, and the positions of
 * the characters most likely wrong (ascending). An empty message means the string is valid.
 */
std::pair<std::string, std::vector<int>> Bech32LocateErrors(std::string_view text, size_t limit);

/**
 * Regroups values of from_bits bits into values of to_bits bits (both 1..8), appending to `out`.
 * With `pad` a final partial group is zero-filled; without it, leftover bits must be fewer than
 * from_bits and all zero, else the conversion fails.
 */
bool ConvertBits(int from_bits, int to_bits, bool pad, std::span<const uint8_t> input, std::vector<uint8_t>& out);

#endif // VESSARO_BECH32_H
