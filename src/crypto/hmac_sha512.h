#ifndef VESSARO_CRYPTO_HMAC_SHA512_H
#define VESSARO_CRYPTO_HMAC_SHA512_H

#include <crypto/sha512.h>

#include <cstddef>
#include <cstdint>

/** HMAC-SHA512 (RFC 2104). The key may have any length, zero included. */
class HmacSha512
{
public:
    static constexpr size_t OUTPUT_SIZE = 64;

    HmacSha512(const unsigned char* key, size_t keylen);

    HmacSha512& Write(const unsigned char* data, size_t len)
    {
        m_inner.Write(data, len);
        return *this;
    }
    void Finalize(unsigned char hash[OUTPUT_SIZE]);

private:
    // CSHA512 wipes itself on destruction, which covers the key-derived state.
    CSHA512 m_outer;
    CSHA512 m_inner;
};

#endif // VESSARO_CRYPTO_HMAC_SHA512_H
