// SHA-256 with the x86 SHA extensions: the block transform and double hashes of one, two and four
// messages; the multi-message ones interleave their instruction streams so that the two-round
// instruction's latency is hidden (its throughput allows about four streams in flight).
// Compiled with extension flags: only reached after the selection has seen the SHA extensions.

#include <crypto/sha256_constants.h>
#include <crypto/sha256_shani_ops.h>
#include <crypto/sha256_variants.h>

#include <immintrin.h>

namespace sha256 {
namespace {

/** The 64 rounds of one block with the message words in m0..m3 (they are consumed). */
SHANI_INLINE void Rounds(__m128i& abef, __m128i& cdgh, __m128i m0, __m128i m1, __m128i m2, __m128i m3)
{
    QuadRound(abef, cdgh, _mm_add_epi32(m0, LoadK(0)));
    QuadRound(abef, cdgh, _mm_add_epi32(m1, LoadK(4)));
    QuadRound(abef, cdgh, _mm_add_epi32(m2, LoadK(8)));
    QuadRound(abef, cdgh, _mm_add_epi32(m3, LoadK(12)));
#pragma GCC unroll 4
    for (int t = 16; t < 64; t += 16) {
        m0 = Schedule(m0, m1, m2, m3);
        QuadRound(abef, cdgh, _mm_add_epi32(m0, LoadK(t)));
        m1 = Schedule(m1, m2, m3, m0);
        QuadRound(abef, cdgh, _mm_add_epi32(m1, LoadK(t + 4)));
        m2 = Schedule(m2, m3, m0, m1);
        QuadRound(abef, cdgh, _mm_add_epi32(m2, LoadK(t + 8)));
        m3 = Schedule(m3, m0, m1, m2);
        QuadRound(abef, cdgh, _mm_add_epi32(m3, LoadK(t + 12)));
    }
}

/**
 * The 64 rounds of one block for W states at once, each with its message words in m[i] (they
 * are consumed); the schedules run between the rounds as in Rounds.
 */
template <int W>
SHANI_INLINE void RoundsInterleaved(__m128i (&abef)[W], __m128i (&cdgh)[W], __m128i (&m)[W][4])
{
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) {
        const int j = q % 4;
        __m128i kw[W];
#pragma GCC unroll 4
        for (int i = 0; i < W; ++i) {
            if (q >= 4) m[i][j] = Schedule(m[i][j], m[i][(j + 1) % 4], m[i][(j + 2) % 4], m[i][(j + 3) % 4]);
            kw[i] = _mm_add_epi32(m[i][j], LoadK(4 * q));
        }
#pragma GCC unroll 4
        for (int i = 0; i < W; ++i) cdgh[i] = _mm_sha256rnds2_epu32(cdgh[i], abef[i], kw[i]);
#pragma GCC unroll 4
        for (int i = 0; i < W; ++i) abef[i] = _mm_sha256rnds2_epu32(abef[i], cdgh[i], _mm_shuffle_epi32(kw[i], 0x0e));
    }
}

/**
 * The 64 K[t] + W[t] sums of one block for each of N messages, four per vector, from their
 * message words m[i] (consumed), into memory before the rounds. The N schedules advance step by
 * step together: each alone is one chain of dependent instructions, and side by side they
 * overlap, which more than pays for the registers they spill.
 */
template <int N>
SHANI_INLINE void ScheduleSums(__m128i (*kw)[16], __m128i (&m)[N][4])
{
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) {
        const int j = q % 4;
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i) {
            if (q >= 4) m[i][j] = Schedule(m[i][j], m[i][(j + 1) % 4], m[i][(j + 2) % 4], m[i][(j + 3) % 4]);
            kw[i][q] = _mm_add_epi32(m[i][j], LoadK(4 * q));
        }
    }
}

/** The 64 rounds of one block for W states at once, from their precomputed sums. */
template <int W>
SHANI_INLINE void RoundsN(__m128i (&abef)[W], __m128i (&cdgh)[W], const __m128i (&kw)[W][16])
{
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) {
        const void* lo[W];
        const void* hi[W];
#pragma GCC unroll 8
        for (int i = 0; i < W; ++i) {
            lo[i] = &kw[i][q];
            hi[i] = reinterpret_cast<const unsigned char*>(&kw[i][q]) + 8;
        }
        QuadRoundN<W>(abef, cdgh, lo, hi);
    }
}

template <int W>
SHANI_INLINE void AddState(__m128i (&abef)[W], __m128i (&cdgh)[W], const __m128i (&add_abef)[W], const __m128i (&add_cdgh)[W])
{
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) {
        abef[i] = _mm_add_epi32(abef[i], add_abef[i]);
        cdgh[i] = _mm_add_epi32(cdgh[i], add_cdgh[i]);
    }
}

/**
 * Double hash of W 64-byte messages with their instruction streams interleaved. The second
 * compression hashes the fixed padding block of a 64-byte message through its precomputed K + W
 * sums; the third has the fixed tail of a 32-byte message in its words 8 to 15.
 */
template <int W>
SHANI_INLINE void D64ShaniN(unsigned char* out, const unsigned char* in)
{
    const __m128i mask = ByteSwapMask();
    __m128i h0_abef, h0_cdgh;
    ToRoundOrder(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H0)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(H0 + 4)), h0_abef, h0_cdgh);
    __m128i h0_abefs[W], h0_cdghs[W];
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) {
        h0_abefs[i] = h0_abef;
        h0_cdghs[i] = h0_cdgh;
    }

    // First compression: every input block from H(0). All input is read here.
    __m128i kw[W][16];
    __m128i abef[W], cdgh[W];
    __m128i m[W][4];
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) m[i][j] = LoadMessage(in + 64 * i + 16 * j, mask);
    }
    ScheduleSums<W>(kw, m);
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) {
        abef[i] = h0_abef;
        cdgh[i] = h0_cdgh;
    }
    RoundsN<W>(abef, cdgh, kw);
    AddState<W>(abef, cdgh, h0_abefs, h0_cdghs);

    // Second compression: the padding block, no schedule.
    __m128i mid_abef[W], mid_cdgh[W];
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) {
        mid_abef[i] = abef[i];
        mid_cdgh[i] = cdgh[i];
    }
#pragma GCC unroll 16
    for (int t = 0; t < 64; t += 4) {
        const void* lo[W];
        const void* hi[W];
#pragma GCC unroll 8
        for (int i = 0; i < W; ++i) {
            lo[i] = KP + t;
            hi[i] = KP + t + 2;
        }
        QuadRoundN<W>(abef, cdgh, lo, hi);
    }
    AddState<W>(abef, cdgh, mid_abef, mid_cdgh);

    // Third compression: the first digests (their state words are message words 0 to 7) and
    // the fixed tail, from H(0).
    const __m128i tail0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W32_TAIL));
    const __m128i tail1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W32_TAIL + 4));
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) {
        ToWordOrder(abef[i], cdgh[i], m[i][0], m[i][1]);
        m[i][2] = tail0;
        m[i][3] = tail1;
    }
    ScheduleSums<W>(kw, m);
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) {
        abef[i] = h0_abef;
        cdgh[i] = h0_cdgh;
    }
    RoundsN<W>(abef, cdgh, kw);
    AddState<W>(abef, cdgh, h0_abefs, h0_cdghs);

#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) {
        __m128i abcd, efgh;
        ToWordOrder(abef[i], cdgh[i], abcd, efgh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), _mm_shuffle_epi8(abcd, mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), _mm_shuffle_epi8(efgh, mask));
    }
}

} // namespace

void Sha256TransformShani(uint32_t* state, const unsigned char* data, size_t blocks)
{
    const __m128i mask = ByteSwapMask();
    __m128i abef, cdgh;
    ToRoundOrder(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), abef, cdgh);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_saved = abef;
        const __m128i cdgh_saved = cdgh;
        Rounds(abef, cdgh, LoadMessage(data, mask), LoadMessage(data + 16, mask),
               LoadMessage(data + 32, mask), LoadMessage(data + 48, mask));
        abef = _mm_add_epi32(abef, abef_saved);
        cdgh = _mm_add_epi32(cdgh, cdgh_saved);
    }
    __m128i abcd, efgh;
    ToWordOrder(abef, cdgh, abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), efgh);
}

void Sha256Transform2Shani(uint32_t* state_a, const unsigned char* data_a, uint32_t* state_b, const unsigned char* data_b)
{
    const __m128i mask = ByteSwapMask();
    uint32_t* const states[2] = {state_a, state_b};
    const unsigned char* const data[2] = {data_a, data_b};
    __m128i abef[2], cdgh[2], saved_abef[2], saved_cdgh[2], m[2][4];
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        ToRoundOrder(_mm_loadu_si128(reinterpret_cast<const __m128i*>(states[i])),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(states[i] + 4)), abef[i], cdgh[i]);
        saved_abef[i] = abef[i];
        saved_cdgh[i] = cdgh[i];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) m[i][j] = LoadMessage(data[i] + 16 * j, mask);
    }
    RoundsInterleaved<2>(abef, cdgh, m);
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        __m128i abcd, efgh;
        ToWordOrder(_mm_add_epi32(abef[i], saved_abef[i]), _mm_add_epi32(cdgh[i], saved_cdgh[i]), abcd, efgh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(states[i]), abcd);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(states[i] + 4), efgh);
    }
}

void Sha256D64Shani(unsigned char* out, const unsigned char* in)
{
    // A single input is bound by the latency of the round instruction; its message schedule
    // runs between the rounds, as in the block transform, where it costs no extra time.
    const __m128i mask = ByteSwapMask();
    __m128i h0_abef, h0_cdgh;
    ToRoundOrder(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H0)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(H0 + 4)), h0_abef, h0_cdgh);

    __m128i abef = h0_abef, cdgh = h0_cdgh;
    Rounds(abef, cdgh, LoadMessage(in, mask), LoadMessage(in + 16, mask), LoadMessage(in + 32, mask),
           LoadMessage(in + 48, mask));
    abef = _mm_add_epi32(abef, h0_abef);
    cdgh = _mm_add_epi32(cdgh, h0_cdgh);

    // The padding block: its sums K + W are fixed.
    const __m128i mid_abef = abef, mid_cdgh = cdgh;
#pragma GCC unroll 16
    for (int t = 0; t < 64; t += 4) QuadRound(abef, cdgh, _mm_loadu_si128(reinterpret_cast<const __m128i*>(KP + t)));
    abef = _mm_add_epi32(abef, mid_abef);
    cdgh = _mm_add_epi32(cdgh, mid_cdgh);

    // The first digest (its state words are message words 0 to 7) and the fixed tail.
    __m128i abcd, efgh;
    ToWordOrder(abef, cdgh, abcd, efgh);
    abef = h0_abef;
    cdgh = h0_cdgh;
    Rounds(abef, cdgh, abcd, efgh, _mm_loadu_si128(reinterpret_cast<const __m128i*>(W32_TAIL)),
           _mm_loadu_si128(reinterpret_cast<const __m128i*>(W32_TAIL + 4)));
    ToWordOrder(_mm_add_epi32(abef, h0_abef), _mm_add_epi32(cdgh, h0_cdgh), abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(abcd, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(efgh, mask));
}

void Sha256D64x2Shani(unsigned char* out, const unsigned char* in)
{
    D64ShaniN<2>(out, in);
}

void Sha256D64x4Shani(unsigned char* out, const unsigned char* in)
{
    D64ShaniN<4>(out, in);
}

} // namespace sha256
