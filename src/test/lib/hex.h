// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_HEX_H
#define VESSARO_TEST_LIB_HEX_H

#include <crypto/hex_base.h>
#include <util/strencodings.h>

#include <cstddef>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Everything here is in the header so that benchmarks and fuzz targets that share test tables can
// use it without linking the test support library.

/**
 * The bytes of a hexadecimal text from a test's own table. A text that is not hexadecimal is a
 * broken table, not a result: it throws std::invalid_argument naming the text, so the test fails
 * loudly instead of comparing against an empty value.
 */
inline std::vector<unsigned char> HexBytes(std::string_view hex)
{
    auto bytes = TryParseHexBytes(hex);
    if (!bytes) throw std::invalid_argument("bad hex in test data: " + std::string{hex});
    return std::move(*bytes);
}

/** HexBytes as std::byte, for the interfaces that take them. */
inline std::vector<std::byte> HexStdBytes(std::string_view hex)
{
    const std::vector<unsigned char> bytes{HexBytes(hex)};
    std::vector<std::byte> out(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = std::byte{bytes[i]};
    return out;
}

/** The text `times` times over, as test tables write long runs of the same bytes ("11" x 32). */
inline std::string RepeatText(std::string_view text, size_t times)
{
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

/** A container (a script, a stream, a byte vector) holding the bytes of the text, built from a span
 *  of them where it takes one, else from an iterator pair. */
template <typename Container>
Container HexAs(std::string_view hex)
{
    const std::vector<unsigned char> bytes{HexBytes(hex)};
    if constexpr (std::is_constructible_v<Container, std::span<const unsigned char>>) {
        return Container{std::span<const unsigned char>{bytes}};
    } else {
        return Container(bytes.begin(), bytes.end());
    }
}

/** A fixed-size blob (uint160, uint256, ...) holding the bytes in the order written; a text of any
 *  other length throws std::invalid_argument. */
template <typename Blob>
Blob HexBlob(std::string_view hex)
{
    const std::vector<unsigned char> bytes{HexBytes(hex)};
    if (bytes.size() != Blob::size()) throw std::invalid_argument("wrong blob length in test data: " + std::string{hex});
    return Blob{std::span<const unsigned char, Blob::size()>{bytes.data(), Blob::size()}};
}

/** Lower-case hex of the bytes; also takes a braced pointer and length. */
inline std::string HexOf(std::span<const unsigned char> bytes) { return HexStrOf(bytes); }

/** Lower-case hex of any contiguous container of one-byte elements (byte vectors, C arrays,
 *  scripts, streams, hash blobs, keys), in memory order. */
template <typename Container>
    requires requires(const Container& c) { std::data(c); std::size(c); }
std::string HexOf(const Container& c)
{
    static_assert(sizeof(*std::data(c)) == 1, "HexOf shows containers of bytes");
    return HexStrOf(std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(std::data(c)), std::size(c)});
}

#endif // VESSARO_TEST_LIB_HEX_H
