#ifndef VESSARO_CRYPTO_SIPHASH_H
#define VESSARO_CRYPTO_SIPHASH_H

#include <concepts>
#include <cstdint>
#include <span>

/**
 * Incremental SipHash-2-4 over bytes and whole 64-bit words. The key is the 16-byte reference key
 * read as two little-endian words: k0 from bytes 0-7, k1 from bytes 8-15.
 */
class SipHasher
{
public:
    SipHasher(uint64_t k0, uint64_t k1);

    /** Absorbs one whole message word (its 8 bytes little-endian). Only allowed on an 8-byte boundary. */
    SipHasher& WriteU64(uint64_t data);
    SipHasher& Write(std::span<const unsigned char> data);
    /** Hash of everything written so far; the hasher stays usable and further writes extend the message. */
    uint64_t Finalize() const;

private:
    uint64_t m_v[4];
    uint64_t m_tmp{0};
    uint8_t m_count{0}; // bytes written mod 256: the final block carries only the low byte of the length
};

/**
 * SipHash-2-4 of each message under one key: out[i] = SipHasher(k0, k1).Write(messages[i]).Finalize().
 * Short messages are hashed several at a time in vector lanes where the processor has them, which
 * pays for a caller hashing thousands of scripts under one key. out must hold messages.size() values.
 */
void SipHashMany(uint64_t k0, uint64_t k1, std::span<const std::span<const unsigned char>> messages,
                 std::span<uint64_t> out);

/** SipHash-2-4 of a 32-byte blob in memory order. */
uint64_t SipHash256(uint64_t k0, uint64_t k1, std::span<const unsigned char, 32> val);

/** SipHash-2-4 of a 32-byte blob followed by the 4 little-endian bytes of extra. */
uint64_t SipHash256WithU32(uint64_t k0, uint64_t k1, std::span<const unsigned char, 32> val, uint32_t extra);

/** A 256-bit hash blob: exactly 32 bytes of storage reachable through data(). */
template <typename T>
concept SipHashBlob256 = sizeof(T) == 32 && requires(const T& t) {
    { t.data() } -> std::convertible_to<const unsigned char*>;
};

template <SipHashBlob256 Blob>
uint64_t SipHash256(uint64_t k0, uint64_t k1, const Blob& val)
{
    return SipHash256(k0, k1, std::span<const unsigned char, 32>{val.data(), 32});
}

template <SipHashBlob256 Blob>
uint64_t SipHash256WithU32(uint64_t k0, uint64_t k1, const Blob& val, uint32_t extra)
{
    return SipHash256WithU32(k0, k1, std::span<const unsigned char, 32>{val.data(), 32}, extra);
}

#endif // VESSARO_CRYPTO_SIPHASH_H
