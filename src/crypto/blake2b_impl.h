#ifndef VESSARO_CRYPTO_BLAKE2B_IMPL_H
#define VESSARO_CRYPTO_BLAKE2B_IMPL_H

// Pieces of the BLAKE2b compression shared by the portable function and the processor-specific
// one. Data and declarations only: the variant file including it is compiled with extension
// flags. Only blake2b.cpp, the blake2b_* variant files and tests include this header.

#include <cstdint>

namespace blake2b_detail {

/** The compression F over one 128-byte block: chain words h, counter t, final flags f. */
using CompressFn = void (*)(uint64_t* h, const uint64_t* t, const uint64_t* f, const unsigned char* block);

/** The compression in 64-bit integer arithmetic; runs everywhere. */
void CompressPortable(uint64_t* h, const uint64_t* t, const uint64_t* f, const unsigned char* block);

/** The compression with the state as four rows of 256-bit registers (AVX2). */
void CompressAvx2(uint64_t* h, const uint64_t* t, const uint64_t* f, const unsigned char* block);

/** The function Blake2bState::Compress runs on this processor, chosen on first use. */
CompressFn SelectedCompress();

inline constexpr uint64_t IV[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

/** Message word permutations of the ten distinct rounds; rounds 10 and 11 repeat rounds 0 and 1. */
inline constexpr uint8_t SIGMA[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

} // namespace blake2b_detail

#endif // VESSARO_CRYPTO_BLAKE2B_IMPL_H
