#ifndef VESSARO_CRYPTO_HKDF_SHA256_32_H
#define VESSARO_CRYPTO_HKDF_SHA256_32_H

#include <cstddef>
#include <cstdint>
#include <string>

/** HKDF with HMAC-SHA256 (RFC 5869) whose output length is fixed at 32 bytes. */
class HkdfSha256L32
{
public:
    static constexpr size_t OUTPUT_SIZE = 32;

    /** Extract: the salt's bytes are used as they are, zero bytes included. */
    HkdfSha256L32(const unsigned char* ikm, size_t ikmlen, const std::string& salt);
    HkdfSha256L32(const HkdfSha256L32&) = default;
    HkdfSha256L32& operator=(const HkdfSha256L32&) = default;
    ~HkdfSha256L32();

    /** Expand: the first output block T(1) for this info (at most 128 bytes). Does not change the object. */
    void Expand32(const std::string& info, unsigned char hash[OUTPUT_SIZE]) const;

private:
    unsigned char m_prk[32];
};

#endif // VESSARO_CRYPTO_HKDF_SHA256_32_H
