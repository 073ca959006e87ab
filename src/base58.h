// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_BASE58_H
#define VESSARO_BASE58_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/**
 * Base58 is the text form of legacy addresses, private keys in wallet import format and extended
 * keys: 58 case-sensitive characters without 0, O, I and l, so that hand-copied strings cannot
 * confuse look-alike characters. Base58check appends the first 4 bytes of the double SHA-256 of
 * the payload, which catches every mistyped character with near certainty.
 *
 * Conversion is quadratic in the length; decoders therefore take a bound on the decoded size and
 * stop as soon as it is passed.
 */

inline constexpr std::string_view BASE58_ALPHABET{"123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"};

/** Digit value of every byte value: its position in BASE58_ALPHABET, or -1. */
extern const std::array<int8_t, 256> BASE58_DIGIT_VALUES;

/** Base58 text of the bytes: one '1' per leading zero byte, then the digits of the rest. */
std::string EncodeBase58(std::span<const unsigned char> input);

/**
 * Decodes base58 text surrounded by optional white space. Fails on a NUL byte, a character outside
 * the alphabet, white space between digits, or a result longer than max_len bytes; on failure
 * `out` is left as it was.
 */
[[nodiscard]] bool DecodeBase58(std::string_view text, std::vector<unsigned char>& out, int max_len);

/** Base58 text of the bytes followed by the first 4 bytes of their double SHA-256. */
std::string EncodeBase58Check(std::span<const unsigned char> input);

/**
 * Decodes base58check text into the payload (at most max_len bytes, checksum removed). On every
 * failure `out` is emptied.
 */
[[nodiscard]] bool DecodeBase58Check(std::string_view text, std::vector<unsigned char>& out, int max_len);

#endif // VESSARO_BASE58_H
