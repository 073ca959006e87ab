#ifndef VESSARO_CRYPTO_SHA3_H
#define VESSARO_CRYPTO_SHA3_H

#include <cstddef>
#include <cstdint>
#include <span>

/** Incremental SHA3-256 hasher (FIPS 202). A plain copyable value. */
class Sha3_256Hasher
{
public:
    static constexpr size_t OUTPUT_SIZE = 32;

    Sha3_256Hasher() = default;
    Sha3_256Hasher& Write(std::span<const unsigned char> data);
    /** Writes the digest into output, which must be exactly OUTPUT_SIZE bytes. Uses the hasher up. */
    Sha3_256Hasher& Finalize(std::span<unsigned char> output);
    Sha3_256Hasher& Reset();

private:
    //! The rate of SHA3-256: 17 lanes of 8 bytes.
    static constexpr unsigned RATE_LANES = 17;

    uint64_t m_state[25] = {0};
    unsigned char m_buffer[8];
    unsigned m_bufsize = 0;
    unsigned m_pos = 0;
};

#endif // VESSARO_CRYPTO_SHA3_H
