#ifndef VESSARO_CRYPTO_SHA256_SHANI_OPS_H
#define VESSARO_CRYPTO_SHA256_SHANI_OPS_H

// Building blocks of the SHA-256 functions on the x86 SHA extensions. Only the sha256_x86_shani*
// variant files include this header; they are compiled with the SHA extension flags. The
// definitions have internal linkage, so each file keeps the copy built with its own flags.

#include <crypto/sha256_constants.h>

#include <immintrin.h>

#define SHANI_INLINE [[gnu::always_inline]] inline

namespace sha256 {
namespace {

/** Reverses the bytes of every 32-bit word: message words and digest words are big-endian. */
SHANI_INLINE __m128i ByteSwapMask()
{
    return _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
}

SHANI_INLINE __m128i LoadK(int t)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + t));
}

/** Four rounds with kw = K[t..t+3] + W[t..t+3]. abef and cdgh are the two halves of the state. */
SHANI_INLINE void QuadRound(__m128i& abef, __m128i& cdgh, __m128i kw)
{
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, kw);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(kw, 0x0e));
}

/** W[t..t+3] from w0 = W[t-16..t-13], w1 = W[t-12..t-9], w2 = W[t-8..t-5], w3 = W[t-4..t-1]. */
SHANI_INLINE __m128i Schedule(__m128i w0, __m128i w1, __m128i w2, __m128i w3)
{
    return _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4)), w3);
}

/** Native words A..D and E..H into the arrangement of the round instruction (ABEF, CDGH). */
SHANI_INLINE void ToRoundOrder(__m128i abcd, __m128i efgh, __m128i& abef, __m128i& cdgh)
{
    const __m128i badc = _mm_shuffle_epi32(abcd, 0xb1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1b);
    abef = _mm_alignr_epi8(badc, hgfe, 8);
    cdgh = _mm_blend_epi16(hgfe, badc, 0xf0);
}

/** Back from (ABEF, CDGH) to native words A..D and E..H. */
SHANI_INLINE void ToWordOrder(__m128i abef, __m128i cdgh, __m128i& abcd, __m128i& efgh)
{
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    abcd = _mm_blend_epi16(feba, dchg, 0xf0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
}

SHANI_INLINE __m128i LoadMessage(const unsigned char* p, __m128i mask)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
}

/**
 * Four rounds on W independent states, interleaved so that the round instruction's latency is
 * hidden. lo[i] points to the sums K[t] + W[t] of rounds t and t + 1 of state i, hi[i] to those of
 * rounds t + 2 and t + 3; each is taken with a 64-bit load (the instruction reads only the low 64
 * bits), which needs no shuffle competing with the round instructions for the vector ports.
 */
template <int W>
SHANI_INLINE void QuadRoundN(__m128i (&abef)[W], __m128i (&cdgh)[W], const void* const (&lo)[W], const void* const (&hi)[W])
{
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) cdgh[i] = _mm_sha256rnds2_epu32(cdgh[i], abef[i], _mm_loadl_epi64(static_cast<const __m128i*>(lo[i])));
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) abef[i] = _mm_sha256rnds2_epu32(abef[i], cdgh[i], _mm_loadl_epi64(static_cast<const __m128i*>(hi[i])));
}

} // namespace
} // namespace sha256

#endif // VESSARO_CRYPTO_SHA256_SHANI_OPS_H
