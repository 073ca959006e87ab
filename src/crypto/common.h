/*
 * Converts 16-, 32- and 64-bit unsigned integers to and from bytes in a fixed order, so results
 * are the same on little-endian and big-endian hosts. The caller must provide at least as many
 * bytes as the integer is wide, since no length is passed or checked.
 */
#ifndef VESSARO_CRYPTO_COMMON_H
#define VESSARO_CRYPTO_COMMON_H

#include <bit>
#include <cstdint>
#include <cstring>

// Fixed-endian loads and stores for byte buffers of any alignment. memcpy compiles to a single
// unaligned move; the byte swap disappears when the host order already matches.

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

inline uint16_t ReadLE16(const unsigned char* ptr)
{
    uint16_t x;
    std::memcpy(&x, ptr, 2);
    return std::endian::native == std::endian::little ? x : __builtin_bswap16(x);
}

// The first byte is the least significant: bytes 78 56 34 12 (hex) give 0x12345678.
inline uint32_t ReadLE32(const unsigned char* ptr)
{
    uint32_t x;
    std::memcpy(&x, ptr, 4);
    return std::endian::native == std::endian::little ? x : __builtin_bswap32(x);
}

inline uint64_t ReadLE64(const unsigned char* ptr)
{
    uint64_t x;
    std::memcpy(&x, ptr, 8);
    return std::endian::native == std::endian::little ? x : __builtin_bswap64(x);
}

inline void WriteLE16(unsigned char* ptr, uint16_t x)
{
    uint16_t v = std::endian::native == std::endian::little ? x : __builtin_bswap16(x);
    std::memcpy(ptr, &v, 2);
}

inline void WriteLE32(unsigned char* ptr, uint32_t x)
{
    uint32_t v = std::endian::native == std::endian::little ? x : __builtin_bswap32(x);
    std::memcpy(ptr, &v, 4);
}

// The value 20 is stored as byte 0x14 followed by seven zero bytes.
inline void WriteLE64(unsigned char* ptr, uint64_t x)
{
    uint64_t v = std::endian::native == std::endian::little ? x : __builtin_bswap64(x);
    std::memcpy(ptr, &v, 8);
}

inline uint16_t ReadBE16(const unsigned char* ptr)
{
    uint16_t x;
    std::memcpy(&x, ptr, 2);
    return std::endian::native == std::endian::big ? x : __builtin_bswap16(x);
}

// The first byte is the most significant: bytes 78 56 34 12 (hex) give 0x78563412, the reverse of
// ReadLE32.
inline uint32_t ReadBE32(const unsigned char* ptr)
{
    uint32_t x;
    std::memcpy(&x, ptr, 4);
    return std::endian::native == std::endian::big ? x : __builtin_bswap32(x);
}

inline uint64_t ReadBE64(const unsigned char* ptr)
{
    uint64_t x;
    std::memcpy(&x, ptr, 8);
    return std::endian::native == std::endian::big ? x : __builtin_bswap64(x);
}

inline void WriteBE16(unsigned char* ptr, uint16_t x)
{
    uint16_t v = std::endian::native == std::endian::big ? x : __builtin_bswap16(x);
    std::memcpy(ptr, &v, 2);
}

inline void WriteBE32(unsigned char* ptr, uint32_t x)
{
    uint32_t v = std::endian::native == std::endian::big ? x : __builtin_bswap32(x);
    std::memcpy(ptr, &v, 4);
}

// The swap is done on a local copy before storing, so ReadBE64 on the same bytes returns x on
// either kind of host.
inline void WriteBE64(unsigned char* ptr, uint64_t x)
{
    uint64_t v = std::endian::native == std::endian::big ? x : __builtin_bswap64(x);
    std::memcpy(ptr, &v, 8);
}

#endif // VESSARO_CRYPTO_COMMON_H
