#ifndef VESSARO_CRYPTO_RIPEMD160_H
#define VESSARO_CRYPTO_RIPEMD160_H

#include <cstddef>
#include <cstdint>

/** Incremental RIPEMD-160 hasher (the 160-bit RIPEMD of 1996). A plain copyable value. */
class Ripemd160Hasher
{
public:
    static constexpr size_t OUTPUT_SIZE = 20;

    Ripemd160Hasher();
    Ripemd160Hasher& Write(const unsigned char* data, size_t len);
    /** Writes the digest. The hasher must be reset before it hashes anything else. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    Ripemd160Hasher& Reset();

private:
    uint32_t m_state[5];
    unsigned char m_buf[64];
    uint64_t m_bytes{0};
};

#endif // VESSARO_CRYPTO_RIPEMD160_H
