#ifndef VESSARO_CRYPTO_POLY1305_AVX512_OPS_H
#define VESSARO_CRYPTO_POLY1305_AVX512_OPS_H

// Lane-wise operations on 512-bit registers for the Poly1305 block routines. Only the poly1305_avx512*
// variant files include this header; they are compiled with AVX-512 flags.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace poly1305_detail {
namespace {

// The all-lanes mask forms: GCC 12 warns about the unmasked forms' undefined pass-through values.
constexpr __mmask8 ALL_LANES = 0xff;

struct Avx512Ops {
    using V = __m512i;
    static constexpr size_t LANES = 8;
    static V Mul(V a, V b) { return _mm512_maskz_mul_epu32(ALL_LANES, a, b); }
    static V Add(V a, V b) { return _mm512_add_epi64(a, b); }
    static V And(V a, V b) { return _mm512_and_si512(a, b); }
    static V Or(V a, V b) { return _mm512_or_si512(a, b); }
    template <int N>
    static V Srli(V a) { return _mm512_maskz_srli_epi64(ALL_LANES, a, N); }
    template <int N>
    static V Slli(V a) { return _mm512_maskz_slli_epi64(ALL_LANES, a, N); }
    static V Set1(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    static V Load(const uint64_t* p) { return _mm512_loadu_si512(p); }
    static void Store(uint64_t* p, V v) { _mm512_storeu_si512(p, v); }
    /** Blocks 0 to 7: the unpacks work within 128-bit quarters, so lanes hold 0, 4, 1, 5, 2, 6, 3, 7. */
    static void LoadWords(const unsigned char* p, V& lo, V& hi)
    {
        const V a = _mm512_loadu_si512(p);      // blocks 0 to 3
        const V b = _mm512_loadu_si512(p + 64); // blocks 4 to 7
        lo = _mm512_maskz_unpacklo_epi64(ALL_LANES, a, b);
        hi = _mm512_maskz_unpackhi_epi64(ALL_LANES, a, b);
    }
    static constexpr size_t BlockOfLane(size_t lane) { return lane / 2 + (lane % 2) * 4; }
    static uint64_t SumLanes(V v)
    {
        uint64_t lanes[LANES];
        Store(lanes, v);
        uint64_t sum = 0;
        for (uint64_t x : lanes) sum += x;
        return sum;
    }
};

} // namespace
} // namespace poly1305_detail

#endif // VESSARO_CRYPTO_POLY1305_AVX512_OPS_H
