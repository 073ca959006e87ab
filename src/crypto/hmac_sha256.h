/*
 * Declares an incremental HMAC that absorbs its key on construction, then takes the message
 * through any number of chained Write calls before Finalize.
 */
#ifndef VESSARO_CRYPTO_HMAC_SHA256_H
#define VESSARO_CRYPTO_HMAC_SHA256_H

#include <crypto/sha256.h>

#include <cstddef>
#include <cstdint>

/** HMAC-SHA256 (RFC 2104). The key may have any length, zero included. */
class HmacSha256
{
public:
    static constexpr size_t OUTPUT_SIZE = 32;

    HmacSha256(const unsigned char* key, size_t keylen);
    HmacSha256(const HmacSha256&) = default;
    HmacSha256& operator=(const HmacSha256&) = default;
    ~HmacSha256();

    HmacSha256& Write(const unsigned char* data, size_t len)
    {
        m_inner.Write(data, len);
        return *this;
    }
    // Uses up both hash states without restoring the key blocks, so another message needs a
    // freshly keyed object.
    void Finalize(unsigned char hash[OUTPUT_SIZE]);

private:
    Sha256Hasher m_outer;
    Sha256Hasher m_inner;
};

#endif // VESSARO_CRYPTO_HMAC_SHA256_H
