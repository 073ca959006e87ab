// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_OBFUSCATION_H
#define VESSARO_UTIL_OBFUSCATION_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

/**
 * An 8-byte XOR key that hides stored data from naive scanners (it is no protection against
 * anyone who reads the key). Byte i of a span handled at key offset o is XORed with key byte
 * (o + i) mod 8, so data keeps its obfuscation when it is cut or joined at any position. An
 * all-zero key means no obfuscation.
 */
class Obfuscation
{
public:
    static constexpr size_t KEY_SIZE = 8;
    using KeyBytes = std::array<std::byte, KEY_SIZE>;

    Obfuscation() = default;
    explicit Obfuscation(std::span<const std::byte, KEY_SIZE> key) { SetKey(key); }

    /** True when the key is not all zero, i.e. data is actually transformed. */
    explicit operator bool() const { return m_key_word != 0; }

    /** The key as stored. */
    KeyBytes GetKeyBytes() const { return m_key; }

    void SetKey(std::span<const std::byte, KEY_SIZE> key)
    {
        std::copy(key.begin(), key.end(), m_key.begin());
        std::memcpy(&m_key_word, m_key.data(), KEY_SIZE);
    }

    /** XORs the bytes in place; the first byte is at key offset key_offset. */
    void operator()(std::span<std::byte> target, size_t key_offset = 0) const
    {
        if (m_key_word == 0) return;
        const unsigned shift = static_cast<unsigned>(key_offset % KEY_SIZE);
        // The word whose byte j in memory is key byte (key_offset + j) mod 8.
        const uint64_t word = RotateToOffset(m_key_word, shift);
        size_t i = 0;
        for (; i + KEY_SIZE <= target.size(); i += KEY_SIZE) {
            uint64_t chunk;
            std::memcpy(&chunk, target.data() + i, KEY_SIZE);
            chunk ^= word;
            std::memcpy(target.data() + i, &chunk, KEY_SIZE);
        }
        for (; i < target.size(); ++i) {
            target[i] ^= m_key[(shift + i) % KEY_SIZE];
        }
    }

    friend bool operator==(const Obfuscation& a, const Obfuscation& b) { return a.m_key == b.m_key; }

private:
    static uint64_t RotateToOffset(uint64_t word, unsigned bytes)
    {
        // Moves key byte `bytes` to the lowest memory address.
        if constexpr (std::endian::native == std::endian::little) {
            return std::rotr(word, static_cast<int>(8 * bytes));
        } else {
            return std::rotl(word, static_cast<int>(8 * bytes));
        }
    }

    KeyBytes m_key{};
    uint64_t m_key_word{0}; //!< m_key in native byte order, for whole-word XOR
};

#endif // VESSARO_UTIL_OBFUSCATION_H
