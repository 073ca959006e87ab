#ifndef VESSARO_CRYPTO_POLY1305_H
#define VESSARO_CRYPTO_POLY1305_H

#include <cstddef>
#include <cstdint>
#include <span>

/** Incremental Poly1305 one-time authenticator (RFC 8439). One key, one message, one Finalize. */
class Poly1305Mac
{
public:
    static constexpr unsigned KEYLEN = 32;
    static constexpr unsigned TAGLEN = 16;

    explicit Poly1305Mac(std::span<const std::byte> key) noexcept;
    Poly1305Mac(const Poly1305Mac&) = default;
    Poly1305Mac& operator=(const Poly1305Mac&) = default;
    ~Poly1305Mac();

    /** Absorbs more message bytes; the tag depends only on the concatenation of all updates. */
    Poly1305Mac& Update(std::span<const std::byte> msg) noexcept;
    /** Writes the 16-byte tag and erases the key and accumulator. */
    void Finalize(std::span<std::byte> out) noexcept;

private:
    // Accumulator h = h0 + h1 * 2^64 + h2 * 2^128 (h2 stays small between blocks), the clamped
    // r = r0 + r1 * 2^64, and the final addend s.
    uint64_t m_h[3];
    uint64_t m_r[2];
    uint64_t m_s[2];
    unsigned char m_buffer[16];
    unsigned m_leftover{0};
};

#endif // VESSARO_CRYPTO_POLY1305_H
