// Poly1305 over many blocks for processors with AVX2, reached only after run-time detection: four
// accumulators, one per 64-bit lane of a 256-bit register.

#include <crypto/poly1305_impl.h>
#include <crypto/poly1305_lanes.h>

#include <immintrin.h>

namespace poly1305_detail {
namespace {

struct Avx2Ops {
    using V = __m256i;
    static constexpr size_t LANES = 4;
    static V Mul(V a, V b) { return _mm256_mul_epu32(a, b); }
    static V Add(V a, V b) { return _mm256_add_epi64(a, b); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    template <int N>
    static V Srli(V a) { return _mm256_srli_epi64(a, N); }
    template <int N>
    static V Slli(V a) { return _mm256_slli_epi64(a, N); }
    static V Set1(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    static V Load(const uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(uint64_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    /** Blocks 0 to 3: the unpacks work within 128-bit halves, so the lanes hold blocks 0, 2, 1, 3. */
    static void LoadWords(const unsigned char* p, V& lo, V& hi)
    {
        const V a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));      // blocks 0, 1
        const V b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)); // blocks 2, 3
        lo = _mm256_unpacklo_epi64(a, b);
        hi = _mm256_unpackhi_epi64(a, b);
    }
    static constexpr size_t BlockOfLane(size_t lane) { return lane / 2 + (lane % 2) * 2; }
    static uint64_t SumLanes(V v)
    {
        const __m128i pairs = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(pairs)) + static_cast<uint64_t>(_mm_extract_epi64(pairs, 1));
    }
};

} // namespace

size_t BlocksAvx2(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks)
{
    return BlocksLanes<Avx2Ops>(h, r, m, blocks);
}

} // namespace poly1305_detail
