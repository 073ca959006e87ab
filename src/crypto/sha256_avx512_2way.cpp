// SHA-256: one block into each of two states for processors with AVX-512VL, the two streams side
// by side in 32-bit lanes of 128-bit registers (the transform of sha256_lanes.h). With rotates
// and the three-input functions (the three-way exclusive-or, Ch and Maj) in single AVX-512VL
// instructions a round takes about 17 vector operations for both streams (11 more where it
// schedules a word), where the scalar units need about 22 for each. Only 128-bit registers are
// used, so the processor keeps its clock.
// Compiled with extension flags: only reached after the selection has seen AVX-512F and AVX-512VL
// with their register state enabled by the operating system.

#include <crypto/sha256_lanes.h>
#include <crypto/sha256_variants.h>

#include <immintrin.h>

#include <cstdint>

namespace sha256 {
namespace {

/** Lane 0 holds the first stream, lane 1 the second; lanes 2 and 3 compute on zeros, unused. */
struct TwoStreamOps {
    using V = __m128i;
    SHA256_LANES_INLINE static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    SHA256_LANES_INLINE static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    SHA256_LANES_INLINE static V And(V a, V b) { return _mm_and_si128(a, b); }
    SHA256_LANES_INLINE static V Or(V a, V b) { return _mm_or_si128(a, b); }
    SHA256_LANES_INLINE static V Shr(V x, int n) { return _mm_srli_epi32(x, n); }
    SHA256_LANES_INLINE static V Shl(V x, int n) { return _mm_slli_epi32(x, n); }
    // Rotates with immediate counts, and the three-input functions by their truth tables over
    // (x, y, z): exclusive-or 0x96, choose 0xca, majority 0xe8.
    SHA256_LANES_INLINE static V Xor3(V x, V y, V z) { return _mm_ternarylogic_epi32(x, y, z, 0x96); }
    SHA256_LANES_INLINE static V BigSigma0(V x) { return Xor3(_mm_ror_epi32(x, 2), _mm_ror_epi32(x, 13), _mm_ror_epi32(x, 22)); }
    SHA256_LANES_INLINE static V BigSigma1(V x) { return Xor3(_mm_ror_epi32(x, 6), _mm_ror_epi32(x, 11), _mm_ror_epi32(x, 25)); }
    SHA256_LANES_INLINE static V SmallSigma0(V x) { return Xor3(_mm_ror_epi32(x, 7), _mm_ror_epi32(x, 18), _mm_srli_epi32(x, 3)); }
    SHA256_LANES_INLINE static V SmallSigma1(V x) { return Xor3(_mm_ror_epi32(x, 17), _mm_ror_epi32(x, 19), _mm_srli_epi32(x, 10)); }
    SHA256_LANES_INLINE static V Ch(V x, V y, V z) { return _mm_ternarylogic_epi32(x, y, z, 0xca); }
    SHA256_LANES_INLINE static V Maj(V x, V y, V z) { return _mm_ternarylogic_epi32(x, y, z, 0xe8); }
    SHA256_LANES_INLINE static V Set1(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
    /** Word j of the block at in (first stream) and of the one at in + 64 (second stream). */
    SHA256_LANES_INLINE static V Load(const unsigned char* in, int j)
    {
        int first, second;
        __builtin_memcpy(&first, in + 4 * j, 4);
        __builtin_memcpy(&second, in + 64 + 4 * j, 4);
        const __m128i bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        return _mm_shuffle_epi8(_mm_set_epi32(0, 0, second, first), bswap);
    }
};

} // namespace

void Sha256Transform2Avx512(uint32_t* state_a, const unsigned char* data_a, uint32_t* state_b, const unsigned char* data_b)
{
    // The blocks side by side as the loads expect them.
    unsigned char blocks[128];
    __builtin_memcpy(blocks, data_a, 64);
    __builtin_memcpy(blocks + 64, data_b, 64);
    // Word i of both states into lanes 0 and 1 of s[i] by shuffles, not through memory (the
    // states may sit at any address); lanes 2 and 3 carry copies, unused.
    const __m128i a_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state_a));
    const __m128i a_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state_a + 4));
    const __m128i b_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state_b));
    const __m128i b_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state_b + 4));
    __m128i s[8];
    const __m128i ab01 = _mm_unpacklo_epi32(a_lo, b_lo), ab23 = _mm_unpackhi_epi32(a_lo, b_lo);
    const __m128i ab45 = _mm_unpacklo_epi32(a_hi, b_hi), ab67 = _mm_unpackhi_epi32(a_hi, b_hi);
    s[0] = ab01;
    s[1] = _mm_unpackhi_epi64(ab01, ab01);
    s[2] = ab23;
    s[3] = _mm_unpackhi_epi64(ab23, ab23);
    s[4] = ab45;
    s[5] = _mm_unpackhi_epi64(ab45, ab45);
    s[6] = ab67;
    s[7] = _mm_unpackhi_epi64(ab67, ab67);
    Sha256Lanes<TwoStreamOps>::Compress(s, blocks);
    // And back: [a0 a1 b0 b1] from lanes 0 and 1 of s[0] and s[1], then the halves of two such.
    const __m128i r01 = _mm_unpacklo_epi32(s[0], s[1]), r23 = _mm_unpacklo_epi32(s[2], s[3]);
    const __m128i r45 = _mm_unpacklo_epi32(s[4], s[5]), r67 = _mm_unpacklo_epi32(s[6], s[7]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state_a), _mm_unpacklo_epi64(r01, r23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state_a + 4), _mm_unpacklo_epi64(r45, r67));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state_b), _mm_unpackhi_epi64(r01, r23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state_b + 4), _mm_unpackhi_epi64(r45, r67));
}

} // namespace sha256
