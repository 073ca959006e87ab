#ifndef VESSARO_CRYPTO_SHA256_PAIRED_H
#define VESSARO_CRYPTO_SHA256_PAIRED_H

// SHA-256 block transform for processors with AVX2 and BMI2 but no SHA extensions, shared by the
// variant files that include it; each is compiled with its own extension flags and supplies the
// schedule's small sigma functions. Everything here has internal linkage, so no copy compiled
// with wider flags can be picked by the linker for code that runs before the selection.
//
// Blocks are taken in pairs. The message schedules of both blocks of a pair are computed together
// in 256-bit registers, one block per 128-bit half (the AVX2 byte-align and shuffle instructions
// work on each half on its own, which is just what the schedule needs), and the sums K[t] + W[t]
// of both go to a scratch area. The rounds run in general-purpose registers with BMI2's
// three-operand rotate and and-not: those of the first block are interleaved with the schedule
// work, those of the second read the sums already stored. An odd last block runs with a copy of
// itself in the upper half, whose sums go unused. The two blocks may also belong to two streams
// (the two-stream transform), each with its own state.

#include <crypto/sha256_constants.h>
#include <crypto/sha256_scalar.h>

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace sha256 {
namespace {

/** K in groups of four, each group twice: the constants of both halves of a schedule vector. */
constexpr std::array<uint32_t, 128> PairedK()
{
    std::array<uint32_t, 128> k{};
    for (int i = 0; i < 128; ++i) k[i] = K[(i / 8) * 4 + i % 4];
    return k;
}
alignas(32) constexpr std::array<uint32_t, 128> K_PAIRED = PairedK();

/**
 * The next four schedule words of both blocks, W[t..t+3], from x0 = W[t-16..t-13],
 * x1 = W[t-12..t-9], x2 = W[t-8..t-5], x3 = W[t-4..t-1] (each half one block). Sigma provides
 * Small0 (sigma0 of eight words) and Small1Pairs (sigma1 of words 0 and 2 of each half, each of
 * them duplicated into its 64-bit quarter, so that a 64-bit shift is a 32-bit rotate in the low
 * half).
 */
template <class Sigma>
SHA256_INLINE __m256i NextSchedule(__m256i x0, __m256i x1, __m256i x2, __m256i x3)
{
    // Words 0 and 2 of a 64-bit-spread pair moved to words 0 and 1, the rest zero; and the same
    // to words 2 and 3.
    const __m256i to_low = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1,
                                            0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i to_high = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11,
                                             -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11);
    const __m256i w15 = _mm256_alignr_epi8(x1, x0, 4); // W[t-15..t-12]
    const __m256i w7 = _mm256_alignr_epi8(x3, x2, 4);  // W[t-7..t-4]
    __m256i w = _mm256_add_epi32(_mm256_add_epi32(x0, w7), Sigma::Small0(w15));
    // W[t] and W[t+1] take sigma1 of W[t-2] and W[t-1]; W[t+2] and W[t+3] of the two just made.
    const __m256i lo = Sigma::Small1Pairs(_mm256_shuffle_epi32(x3, 0xfa));
    w = _mm256_add_epi32(w, _mm256_shuffle_epi8(lo, to_low));
    const __m256i hi = Sigma::Small1Pairs(_mm256_shuffle_epi32(w, 0x50));
    return _mm256_add_epi32(w, _mm256_shuffle_epi8(hi, to_high));
}

/**
 * Round T on working variables s (the names rotate as in Round of the portable code), adding
 * kw = K[T] + W[T]. bc carries b ^ c from one round to the next (it is the previous round's
 * a ^ b), which takes Maj down to three operations; Ch's two terms never share a set bit, so they
 * are added rather than combined, and the additions can be ordered freely.
 */
template <int T>
SHA256_INLINE void RoundBmi(uint32_t (&s)[8], uint32_t kw, uint32_t& bc)
{
    const uint32_t a = s[(8 - T % 8) % 8];
    const uint32_t b = s[(9 - T % 8) % 8];
    uint32_t& d = s[(11 - T % 8) % 8];
    const uint32_t e = s[(12 - T % 8) % 8];
    const uint32_t f = s[(13 - T % 8) % 8];
    const uint32_t g = s[(14 - T % 8) % 8];
    uint32_t& h = s[(15 - T % 8) % 8];
    const uint32_t ab = a ^ b;
    const uint32_t maj = (ab & bc) ^ b;
    bc = ab;
    const uint32_t t1 = h + kw + BigSigma1(e) + (e & f) + (~e & g);
    d += t1;
    h = t1 + BigSigma0(a) + maj;
}

template <int T>
SHA256_INLINE void FourRounds(uint32_t (&s)[8], const uint32_t* kw, uint32_t& bc)
{
    RoundBmi<T>(s, kw[0], bc);
    RoundBmi<T + 1>(s, kw[1], bc);
    RoundBmi<T + 2>(s, kw[2], bc);
    RoundBmi<T + 3>(s, kw[3], bc);
}

/** Stores K + W of schedule vector x (words t..t+3 of both blocks, t = 4 * G) to the scratch area. */
template <int G>
SHA256_INLINE void StoreSums(uint32_t* wk, __m256i x)
{
    const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(K_PAIRED.data() + 8 * G));
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * G), _mm256_add_epi32(x, k));
    // The rounds must read the sums back from memory (a load folded into an addition) rather than
    // have the compiler keep all of them in vector registers and extract words one at a time.
    __asm__ volatile("" : : "r"(wk) : "memory");
}

/**
 * Sixteen rounds of the first block from T (a multiple of 16) and, while more are needed, both
 * schedules extended by sixteen words whose sums are stored for the rounds sixteen later. A round
 * thus never waits for a store just made: the wide store reaches the narrow loads of its words
 * long after it was written.
 */
template <class Sigma, int T, bool SCHEDULE>
SHA256_INLINE void SixteenRounds(uint32_t (&s)[8], __m256i (&x)[4], uint32_t* wk, uint32_t& bc)
{
    constexpr int G = T / 4;
    if constexpr (SCHEDULE) {
        x[0] = NextSchedule<Sigma>(x[0], x[1], x[2], x[3]);
        StoreSums<G + 4>(wk, x[0]);
    }
    FourRounds<T>(s, wk + 8 * G, bc);
    if constexpr (SCHEDULE) {
        x[1] = NextSchedule<Sigma>(x[1], x[2], x[3], x[0]);
        StoreSums<G + 5>(wk, x[1]);
    }
    FourRounds<T + 4>(s, wk + 8 * (G + 1), bc);
    if constexpr (SCHEDULE) {
        x[2] = NextSchedule<Sigma>(x[2], x[3], x[0], x[1]);
        StoreSums<G + 6>(wk, x[2]);
    }
    FourRounds<T + 8>(s, wk + 8 * (G + 2), bc);
    if constexpr (SCHEDULE) {
        x[3] = NextSchedule<Sigma>(x[3], x[0], x[1], x[2]);
        StoreSums<G + 7>(wk, x[3]);
    }
    FourRounds<T + 12>(s, wk + 8 * (G + 3), bc);
}

/** The 64 rounds of the second block of a pair, from the sums in the upper halves of the groups. */
template <int... G>
SHA256_INLINE void SecondBlockRounds(uint32_t (&s)[8], const uint32_t* wk, uint32_t& bc, std::integer_sequence<int, G...>)
{
    (FourRounds<4 * G>(s, wk + 8 * G + 4, bc), ...);
}

/**
 * Block `first` into state a, then, when `two` is set, block `second` into state b, which may be
 * the same state (the next block of one stream) or another (a second stream). Without `two` the
 * upper halves of the schedule hold a copy of `first`, whose sums go unused. Each state is read
 * before its block and written after it, so a and b may alias.
 */
template <class Sigma>
SHA256_INLINE void CompressPair(uint32_t* a, const unsigned char* first, uint32_t* b, const unsigned char* second, bool two)
{
    const __m256i bswap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                           3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    alignas(32) uint32_t wk[128];
    if (!two) second = first;
    __m256i x[4];
    for (int i = 0; i < 4; ++i) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i));
        x[i] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
    }
    uint32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = a[i];
    uint32_t bc = v[1] ^ v[2];
    StoreSums<0>(wk, x[0]);
    StoreSums<1>(wk, x[1]);
    StoreSums<2>(wk, x[2]);
    StoreSums<3>(wk, x[3]);
    SixteenRounds<Sigma, 0, true>(v, x, wk, bc);
    SixteenRounds<Sigma, 16, true>(v, x, wk, bc);
    SixteenRounds<Sigma, 32, true>(v, x, wk, bc);
    SixteenRounds<Sigma, 48, false>(v, x, wk, bc);
    for (int i = 0; i < 8; ++i) a[i] += v[i];
    if (!two) return;

    for (int i = 0; i < 8; ++i) v[i] = b[i];
    bc = v[1] ^ v[2];
    SecondBlockRounds(v, wk, bc, std::make_integer_sequence<int, 16>{});
    for (int i = 0; i < 8; ++i) b[i] += v[i];
}

/** A one-stream transform (a Sha256TransformFn) over Sigma. */
template <class Sigma>
SHA256_INLINE void TransformPaired(uint32_t* state, const unsigned char* data, size_t blocks)
{
    if (blocks == 0) return;
    // The state may sit at any address: copy it bytewise rather than through the word pointer.
    uint32_t s[8];
    __builtin_memcpy(s, state, sizeof(s));
    for (; blocks >= 2; blocks -= 2, data += 128) CompressPair<Sigma>(s, data, s, data + 64, true);
    if (blocks) CompressPair<Sigma>(s, data, s, nullptr, false);
    __builtin_memcpy(state, s, sizeof(s));
}

/** A two-stream transform (a Sha256Transform2Fn) over Sigma. */
template <class Sigma>
SHA256_INLINE void Transform2Paired(uint32_t* state_a, const unsigned char* data_a, uint32_t* state_b, const unsigned char* data_b)
{
    uint32_t a[8], b[8];
    __builtin_memcpy(a, state_a, sizeof(a));
    __builtin_memcpy(b, state_b, sizeof(b));
    CompressPair<Sigma>(a, data_a, b, data_b, true);
    __builtin_memcpy(state_a, a, sizeof(a));
    __builtin_memcpy(state_b, b, sizeof(b));
}

} // namespace
} // namespace sha256

#endif // VESSARO_CRYPTO_SHA256_PAIRED_H
