// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UINT256_H
#define VESSARO_UINT256_H

#include <util/check.h>

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

/**
 * Opaque hash blob of a fixed width: exactly WIDTH bytes, zero on construction, no arithmetic.
 *
 * Byte 0 is the least significant byte when the blob is read as a number, so the hexadecimal text
 * (most significant first) shows the stored bytes in reverse order. Ordering and equality compare
 * the stored bytes from byte 0 upwards as unsigned bytes; sorted containers of hashes use this
 * order, which is not the numeric order of the value.
 */
template <size_t BYTES>
class HashBlob
{
    static_assert(BYTES > 0);

protected:
    std::array<uint8_t, BYTES> m_data{};

public:
    static constexpr size_t WIDTH = BYTES;

    constexpr HashBlob() = default;

    /** Copies exactly WIDTH bytes in stored order. */
    constexpr explicit HashBlob(std::span<const unsigned char, WIDTH> bytes)
    {
        for (size_t i = 0; i < WIDTH; ++i) m_data[i] = bytes[i];
    }

    /**
     * A compile-time constant from its hexadecimal text: exactly 2 * WIDTH digits, most
     * significant first (the same form GetHex produces). Anything else fails to compile.
     */
    consteval explicit HashBlob(const char (&hex)[2 * BYTES + 1])
    {
        for (size_t i = 0; i < WIDTH; ++i) {
            const int hi = ConstevalDigit(hex[2 * (WIDTH - 1 - i)]);
            const int lo = ConstevalDigit(hex[2 * (WIDTH - 1 - i) + 1]);
            m_data[i] = static_cast<uint8_t>((hi << 4) | lo);
        }
    }

    constexpr bool IsNull() const
    {
        for (uint8_t b : m_data) {
            if (b != 0) return false;
        }
        return true;
    }

    constexpr void SetNull() { m_data.fill(0); }

    friend bool operator==(const HashBlob& a, const HashBlob& b) { return std::memcmp(a.m_data.data(), b.m_data.data(), WIDTH) == 0; }
    friend std::strong_ordering operator<=>(const HashBlob& a, const HashBlob& b)
    {
        // Sorted containers of hashes compare keys at every step of a search: eight bytes read
        // with the lower-numbered byte most significant order like the bytes one by one, without
        // a library call per comparison.
        size_t i = 0;
        for (; i + 8 <= WIDTH; i += 8) {
            const uint64_t x = LeadingByteFirst(a.m_data.data() + i);
            const uint64_t y = LeadingByteFirst(b.m_data.data() + i);
            if (x != y) return x <=> y;
        }
        for (; i < WIDTH; ++i) {
            if (a.m_data[i] != b.m_data[i]) return a.m_data[i] <=> b.m_data[i];
        }
        return std::strong_ordering::equal;
    }

    /** Lower-case hexadecimal text of the bytes in reverse order, 2 * WIDTH characters. */
    std::string GetHex() const;
    std::string ToString() const { return GetHex(); }

    /**
     * Lenient parse: zeroes the blob, trims white space, skips a leading "0x", takes the longest
     * run of hexadecimal digits and fills the blob from its last digit (byte 0 gets the last two
     * digits). Digits beyond the last 2 * WIDTH are dropped; anything after the run is ignored.
     * Never fails.
     */
    void SetHexLenient(std::string_view text);

    /** The 8 bytes starting at byte 8 * pos, read little-endian. */
    constexpr uint64_t GetUint64(size_t pos) const
    {
        Assert(pos < WIDTH / 8);
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i) v |= uint64_t{m_data[8 * pos + i]} << (8 * i);
        return v;
    }

    constexpr unsigned char* data() { return m_data.data(); }
    constexpr const unsigned char* data() const { return m_data.data(); }
    constexpr unsigned char* begin() { return m_data.data(); }
    constexpr unsigned char* end() { return m_data.data() + WIDTH; }
    constexpr const unsigned char* begin() const { return m_data.data(); }
    constexpr const unsigned char* end() const { return m_data.data() + WIDTH; }
    static constexpr size_t size() { return WIDTH; }

    /** The raw bytes in stored order, no length prefix. */
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(std::as_bytes(std::span{m_data}));
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(std::as_writable_bytes(std::span{m_data}));
    }

private:
    /** Eight stored bytes as a number whose most significant byte is the first of them. */
    static uint64_t LeadingByteFirst(const uint8_t* p)
    {
        uint64_t v;
        std::memcpy(&v, p, sizeof(v));
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    }

    static consteval int ConstevalDigit(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        // Reaching a throw makes the constant expression ill-formed: a bad literal fails to build.
        throw "invalid hexadecimal digit in a hash constant";
    }
};

/** 160-bit hash blob: key and script identifiers. */
class Blob160 : public HashBlob<20>
{
public:
    constexpr Blob160() = default;
    constexpr explicit Blob160(std::span<const unsigned char, WIDTH> bytes) : HashBlob<20>(bytes) {}
    consteval explicit Blob160(const char (&hex)[2 * WIDTH + 1]) : HashBlob<20>(hex) {}
};

/** 256-bit hash blob: block hashes, transaction ids, merkle nodes and every other 256-bit digest. */
class uint256 : public HashBlob<32>
{
public:
    constexpr uint256() = default;
    constexpr explicit uint256(std::span<const unsigned char, WIDTH> bytes) : HashBlob<32>(bytes) {}
    consteval explicit uint256(const char (&hex)[2 * WIDTH + 1]) : HashBlob<32>(hex) {}

    /** The blob with byte 0 equal to v and all others zero. */
    static constexpr uint256 FromByte(uint8_t v)
    {
        uint256 r;
        r.m_data[0] = v;
        return r;
    }

    static const uint256 ZERO;
    static const uint256 ONE;
};

inline constexpr uint256 uint256::ZERO{};
inline constexpr uint256 uint256::ONE{uint256::FromByte(1)};

/** A hash from its text form with an optional "0x" prefix and at most 64 hexadecimal digits,
 *  left-padded with zeros; nothing for any other text. */
std::optional<uint256> ParsePaddedHexHash(std::string_view text);

extern template class HashBlob<20>;
extern template class HashBlob<32>;

#endif // VESSARO_UINT256_H
