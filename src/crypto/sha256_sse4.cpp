// SHA-256 block transform with the message schedule in SSE registers (SSSE3 byte shuffles and
// byte aligns) and the rounds in general-purpose registers. Compiled with extension flags: only
// reached after the selection has seen SSE4.1.

#include <crypto/sha256_constants.h>
#include <crypto/sha256_scalar.h>
#include <crypto/sha256_variants.h>

#include <immintrin.h>

namespace sha256 {
namespace {

SHA256_INLINE __m128i Rotr32x4(__m128i x, int n)
{
    return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
}

/** sigma1 of lanes 0 and 2 of x, each lane duplicated into its 64-bit half beforehand. */
SHA256_INLINE __m128i SmallSigma1Pairs(__m128i dup)
{
    // A 64-bit shift of a duplicated 32-bit word is a 32-bit rotate in the low half.
    return _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(dup, 17), _mm_srli_epi64(dup, 19)), _mm_srli_epi32(dup, 10));
}

/** W[t..t+3] from x0 = W[t-16..t-13], x1 = W[t-12..t-9], x2 = W[t-8..t-5], x3 = W[t-4..t-1]. */
SHA256_INLINE __m128i NextSchedule(__m128i x0, __m128i x1, __m128i x2, __m128i x3)
{
    const __m128i w15 = _mm_alignr_epi8(x1, x0, 4); // W[t-15..t-12]
    const __m128i w7 = _mm_alignr_epi8(x3, x2, 4);  // W[t-7..t-4]
    const __m128i s0 = _mm_xor_si128(_mm_xor_si128(Rotr32x4(w15, 7), Rotr32x4(w15, 18)), _mm_srli_epi32(w15, 3));
    __m128i w = _mm_add_epi32(_mm_add_epi32(x0, w7), s0);
    // W[t] and W[t+1] take sigma1 of W[t-2] and W[t-1]; W[t+2] and W[t+3] of the two just made.
    const __m128i lo = SmallSigma1Pairs(_mm_shuffle_epi32(x3, 0xfa));
    w = _mm_add_epi32(w, _mm_move_epi64(_mm_shuffle_epi32(lo, 0x08)));
    const __m128i hi = SmallSigma1Pairs(_mm_shuffle_epi32(w, 0x50));
    return _mm_add_epi32(w, _mm_slli_si128(_mm_move_epi64(_mm_shuffle_epi32(hi, 0x08)), 8));
}

/** Four rounds from T on, reading K[t] + W[t] from the scratch area. */
template <int T>
SHA256_INLINE void FourRounds(uint32_t (&s)[8], const uint32_t* kw)
{
    Round<T>(s, kw[0]);
    Round<T + 1>(s, kw[1]);
    Round<T + 2>(s, kw[2]);
    Round<T + 3>(s, kw[3]);
}

/**
 * Sixteen rounds from T (a multiple of 16): each group of four stores its K + W sums, extends the
 * schedule by four words when more are needed, and runs its rounds.
 */
template <int T, bool SCHEDULE>
SHA256_INLINE void SixteenRounds(uint32_t (&s)[8], __m128i (&x)[4], uint32_t* scratch)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(scratch), _mm_add_epi32(x[0], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + T))));
    if constexpr (SCHEDULE) x[0] = NextSchedule(x[0], x[1], x[2], x[3]);
    FourRounds<T>(s, scratch);
    _mm_store_si128(reinterpret_cast<__m128i*>(scratch + 4), _mm_add_epi32(x[1], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + T + 4))));
    if constexpr (SCHEDULE) x[1] = NextSchedule(x[1], x[2], x[3], x[0]);
    FourRounds<T + 4>(s, scratch + 4);
    _mm_store_si128(reinterpret_cast<__m128i*>(scratch + 8), _mm_add_epi32(x[2], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + T + 8))));
    if constexpr (SCHEDULE) x[2] = NextSchedule(x[2], x[3], x[0], x[1]);
    FourRounds<T + 8>(s, scratch + 8);
    _mm_store_si128(reinterpret_cast<__m128i*>(scratch + 12), _mm_add_epi32(x[3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + T + 12))));
    if constexpr (SCHEDULE) x[3] = NextSchedule(x[3], x[0], x[1], x[2]);
    FourRounds<T + 12>(s, scratch + 12);
}

} // namespace

void Sha256TransformSse4(uint32_t* state, const unsigned char* data, size_t blocks)
{
    if (blocks == 0) return;
    const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    alignas(16) uint32_t scratch[16];
    // The state may sit at any address: copy it bytewise rather than through the word pointer.
    uint32_t s[8];
    __builtin_memcpy(s, state, sizeof(s));
    for (; blocks > 0; --blocks, data += 64) {
        __m128i x[4];
        for (int i = 0; i < 4; ++i) {
            x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), bswap);
        }
        uint32_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = s[i];
        SixteenRounds<0, true>(v, x, scratch);
        SixteenRounds<16, true>(v, x, scratch);
        SixteenRounds<32, true>(v, x, scratch);
        SixteenRounds<48, false>(v, x, scratch);
        for (int i = 0; i < 8; ++i) s[i] += v[i];
    }
    __builtin_memcpy(state, s, sizeof(s));
}

} // namespace sha256
