#ifndef VESSARO_CRYPTO_POLY1305_IMPL_H
#define VESSARO_CRYPTO_POLY1305_IMPL_H

// The processor-specific Poly1305 block routine. Only poly1305.cpp, the poly1305_* variant files
// and tests include this header.

#include <cstddef>
#include <cstdint>

namespace poly1305_detail {

/**
 * Absorbs whole 16-byte blocks (each with the 2^128 bit) into the accumulator h = h0 + h1 2^64 +
 * h2 2^128 under the clamped key r = r0 + r1 2^64, in groups of four; returns how many blocks it
 * took (0 when there are fewer than eight). h comes back partially reduced, below 2^131.
 */
size_t BlocksAvx2(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks);

/** The same in groups of eight with AVX-512F; returns 0 when there are fewer than sixteen. */
size_t BlocksAvx512(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks);

/** The same with the 52-bit multiply-add instructions (AVX-512 IFMA), in radix 2^44. */
size_t BlocksAvx512Ifma(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks);

/** The portable block routine, same contract for any number of blocks; hibit is 1 or 0. */
void Blocks(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks, uint64_t hibit);

} // namespace poly1305_detail

#endif // VESSARO_CRYPTO_POLY1305_IMPL_H
