// Poly1305 over many blocks for processors with AVX-512F, reached only after run-time detection:
// eight accumulators, one per 64-bit lane of a 512-bit register. Each step's multiplication and
// carry chain is as long as with four lanes but covers twice the blocks.

#include <crypto/poly1305_impl.h>
#include <crypto/poly1305_lanes.h>

#include <immintrin.h>

namespace poly1305_detail {
namespace {

// The all-lanes mask forms: GCC 12 warns about the unmasked forms' undefined pass-through values.
constexpr __mmask8 ALL = 0xff;

struct Avx512Ops {
    using V = __m512i;
    static constexpr size_t LANES = 8;
    static V Mul(V a, V b) { return _mm512_maskz_mul_epu32(ALL, a, b); }
    static V Add(V a, V b) { return _mm512_add_epi64(a, b); }
    static V And(V a, V b) { return _mm512_and_si512(a, b); }
    static V Or(V a, V b) { return _mm512_or_si512(a, b); }
    template <int N>
    static V Srli(V a) { return _mm512_maskz_srli_epi64(ALL, a, N); }
    template <int N>
    static V Slli(V a) { return _mm512_maskz_slli_epi64(ALL, a, N); }
    static V Set1(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    static V Load(const uint64_t* p) { return _mm512_loadu_si512(p); }
    static void Store(uint64_t* p, V v) { _mm512_storeu_si512(p, v); }
    /** Blocks 0 to 7: the unpacks work within 128-bit quarters, so lanes hold 0, 4, 1, 5, 2, 6, 3, 7. */
    static void LoadWords(const unsigned char* p, V& lo, V& hi)
    {
        const V a = _mm512_loadu_si512(p);      // blocks 0 to 3
        const V b = _mm512_loadu_si512(p + 64); // blocks 4 to 7
        lo = _mm512_maskz_unpacklo_epi64(ALL, a, b);
        hi = _mm512_maskz_unpackhi_epi64(ALL, a, b);
    }
    static constexpr size_t BlockOfLane(size_t lane) { return lane / 2 + (lane % 2) * 4; }
};

} // namespace

size_t BlocksAvx512(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks)
{
    return BlocksLanes<Avx512Ops>(h, r, m, blocks);
}

} // namespace poly1305_detail
