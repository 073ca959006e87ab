#ifndef VESSARO_CRYPTO_SHA1_H
#define VESSARO_CRYPTO_SHA1_H

#include <cstddef>
#include <cstdint>

/** Incremental SHA-1 hasher (FIPS 180-4). A plain copyable value. */
class Sha1Hasher
{
public:
    static constexpr size_t OUTPUT_SIZE = 20;

    Sha1Hasher();
    Sha1Hasher& Write(const unsigned char* data, size_t len);
    /** Writes the digest. The hasher must be reset before it hashes anything else. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    Sha1Hasher& Reset();

private:
    uint32_t m_state[5];
    unsigned char m_buf[64];
    uint64_t m_bytes{0};
};

#endif // VESSARO_CRYPTO_SHA1_H
