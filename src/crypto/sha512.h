#ifndef VESSARO_CRYPTO_SHA512_H
#define VESSARO_CRYPTO_SHA512_H

#include <cstddef>
#include <cstdint>

/** Incremental SHA-512 hasher (FIPS 180-4). Holds all state inline and never allocates. */
class CSHA512
{
public:
    static constexpr size_t OUTPUT_SIZE = 64;
    static constexpr size_t BLOCK_SIZE = 128;

    CSHA512();
    CSHA512(const CSHA512&) = default;
    CSHA512& operator=(const CSHA512&) = default;
    /** The state may carry secrets (entropy pool, key derivation), so it is wiped. */
    ~CSHA512();

    CSHA512& Write(const unsigned char* data, size_t len);
    /** Writes the 64-byte digest. The hasher must be reset before it hashes anything else. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    CSHA512& Reset();

private:
    uint64_t m_state[8];
    unsigned char m_buf[BLOCK_SIZE];
    uint64_t m_bytes{0};
};

#endif // VESSARO_CRYPTO_SHA512_H
