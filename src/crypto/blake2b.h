#ifndef VESSARO_CRYPTO_BLAKE2B_H
#define VESSARO_CRYPTO_BLAKE2B_H

#include <cstddef>
#include <cstdint>

/**
 * BLAKE2b (RFC 7693), sequential mode without a key. A plain value without heap memory: started by
 * Init, fed by any number of Update calls and finished once by Final. All functions return 0 on
 * success and -1 on bad arguments.
 */
class Blake2bState
{
public:
    static constexpr size_t BLOCK_SIZE = 128;
    static constexpr size_t MAX_DIGEST_SIZE = 64;
    static constexpr size_t PARAMETER_BLOCK_SIZE = 64;

    /** Start for a digest of outlen bytes (1 to 64); -1 leaves the state unset. */
    int Init(size_t outlen);
    /** Start from a 64-byte parameter block; the digest length is its first byte. */
    int InitFromParameters(const unsigned char* param);
    int Update(const void* in, size_t inlen);
    /**
     * Write the digest (exactly the chosen length, even when outlen is larger). -1 when out is
     * null, outlen is below the digest length, or the state is already finalised.
     */
    int Final(void* out, size_t outlen);
    /** The compression function F over one 128-byte block, with the current counter and flags. */
    void Compress(const unsigned char* block);

private:
    void IncrementCounter(uint64_t inc);

    uint64_t m_h[8];
    uint64_t m_t[2];
    uint64_t m_f[2];
    unsigned char m_buf[BLOCK_SIZE];
    size_t m_buflen;
    size_t m_outlen;
    uint8_t m_last_node;
};

/**
 * One-shot BLAKE2b of inlen bytes at in into outlen (1 to 64) bytes at out. Returns -1 without
 * writing anything when out is null, outlen is out of range, or in is null with a non-zero
 * inlen; 0 otherwise.
 */
int blake2b_nokey(void* out, size_t outlen, const void* in, size_t inlen);

#endif // VESSARO_CRYPTO_BLAKE2B_H
