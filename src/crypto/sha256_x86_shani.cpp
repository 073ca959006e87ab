// SHA-256 with the x86 SHA extensions: the block transform, one block into each of two states,
// and double hashes of one, two and four 64-byte messages. The multi-stream functions interleave
// their instruction streams so that the round instruction's latency is hidden (its throughput
// allows about four streams in flight), and every function computes its message schedules
// between the rounds, where they overlap with them.
// Compiled with extension flags: only reached after the selection has seen the SHA extensions.

#include <crypto/sha256_constants.h>
#include <crypto/sha256_variants.h>

#include <immintrin.h>

#define SHANI_INLINE [[gnu::always_inline]] inline

namespace sha256 {
namespace {

/** Reverses the bytes of every 32-bit word: message words and digest words are big-endian. */
SHANI_INLINE __m128i ByteSwapMask()
{
    return _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
}

SHANI_INLINE __m128i Load(const uint32_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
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
 * Four rounds on W states: lo[i] holds K + W of rounds t and t + 1 of state i in its low half,
 * hi[i] those of rounds t + 2 and t + 3 (the round instruction reads only the low half).
 */
template <int W>
SHANI_INLINE void QuadRounds(__m128i (&abef)[W], __m128i (&cdgh)[W], const __m128i (&lo)[W], const __m128i (&hi)[W])
{
#pragma GCC unroll 4
    for (int i = 0; i < W; ++i) cdgh[i] = _mm_sha256rnds2_epu32(cdgh[i], abef[i], lo[i]);
#pragma GCC unroll 4
    for (int i = 0; i < W; ++i) abef[i] = _mm_sha256rnds2_epu32(abef[i], cdgh[i], hi[i]);
}

/**
 * The 64 rounds of one block for W states at once, each with its message words in m[i] (they
 * are consumed). The W schedules advance step by step together between the rounds: each alone
 * is one chain of dependent instructions, and side by side they overlap with each other and with
 * the rounds.
 */
template <int W>
SHANI_INLINE void Rounds(__m128i (&abef)[W], __m128i (&cdgh)[W], __m128i (&m)[W][4])
{
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) {
        const int j = q % 4;
        __m128i lo[W], hi[W];
#pragma GCC unroll 4
        for (int i = 0; i < W; ++i) {
            if (q >= 4) m[i][j] = Schedule(m[i][j], m[i][(j + 1) % 4], m[i][(j + 2) % 4], m[i][(j + 3) % 4]);
            lo[i] = _mm_add_epi32(m[i][j], Load(K + 4 * q));
            hi[i] = _mm_shuffle_epi32(lo[i], 0x0e);
        }
        QuadRounds<W>(abef, cdgh, lo, hi);
    }
}

/**
 * The 64 rounds of the padding block of a 64-byte message: fixed sums K + W, no schedule. The
 * upper pair of sums comes with a 64-bit load instead of a shuffle, which would compete with the
 * round instructions for the vector ports.
 */
template <int W>
SHANI_INLINE void PaddingRounds(__m128i (&abef)[W], __m128i (&cdgh)[W])
{
#pragma GCC unroll 16
    for (int t = 0; t < 64; t += 4) {
        __m128i lo[W], hi[W];
#pragma GCC unroll 4
        for (int i = 0; i < W; ++i) {
            lo[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(KP + t));
            hi[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(KP + t + 2));
        }
        QuadRounds<W>(abef, cdgh, lo, hi);
    }
}

template <int W>
SHANI_INLINE void AddState(__m128i (&abef)[W], __m128i (&cdgh)[W], __m128i add_abef, __m128i add_cdgh)
{
#pragma GCC unroll 4
    for (int i = 0; i < W; ++i) {
        abef[i] = _mm_add_epi32(abef[i], add_abef);
        cdgh[i] = _mm_add_epi32(cdgh[i], add_cdgh);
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
    ToRoundOrder(Load(H0), Load(H0 + 4), h0_abef, h0_cdgh);

    // First compression: every input block from H(0). All input is read here.
    __m128i abef[W], cdgh[W], m[W][4];
#pragma GCC unroll 4
    for (int i = 0; i < W; ++i) {
        abef[i] = h0_abef;
        cdgh[i] = h0_cdgh;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) m[i][j] = LoadMessage(in + 64 * i + 16 * j, mask);
    }
    Rounds<W>(abef, cdgh, m);
    AddState<W>(abef, cdgh, h0_abef, h0_cdgh);

    // Second compression: the padding block.
    __m128i mid_abef[W], mid_cdgh[W];
#pragma GCC unroll 4
    for (int i = 0; i < W; ++i) {
        mid_abef[i] = abef[i];
        mid_cdgh[i] = cdgh[i];
    }
    PaddingRounds<W>(abef, cdgh);

    // Third compression: the first digests (their state words are message words 0 to 7) and
    // the fixed tail, from H(0).
    const __m128i tail0 = Load(W32_TAIL);
    const __m128i tail1 = Load(W32_TAIL + 4);
#pragma GCC unroll 4
    for (int i = 0; i < W; ++i) {
        ToWordOrder(_mm_add_epi32(abef[i], mid_abef[i]), _mm_add_epi32(cdgh[i], mid_cdgh[i]), m[i][0], m[i][1]);
        m[i][2] = tail0;
        m[i][3] = tail1;
        abef[i] = h0_abef;
        cdgh[i] = h0_cdgh;
    }
    Rounds<W>(abef, cdgh, m);
    AddState<W>(abef, cdgh, h0_abef, h0_cdgh);

#pragma GCC unroll 4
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
    __m128i abef[1], cdgh[1];
    ToRoundOrder(Load(state), Load(state + 4), abef[0], cdgh[0]);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_saved = abef[0];
        const __m128i cdgh_saved = cdgh[0];
        __m128i m[1][4] = {{LoadMessage(data, mask), LoadMessage(data + 16, mask), LoadMessage(data + 32, mask),
                            LoadMessage(data + 48, mask)}};
        Rounds<1>(abef, cdgh, m);
        AddState<1>(abef, cdgh, abef_saved, cdgh_saved);
    }
    __m128i abcd, efgh;
    ToWordOrder(abef[0], cdgh[0], abcd, efgh);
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
        ToRoundOrder(Load(states[i]), Load(states[i] + 4), abef[i], cdgh[i]);
        saved_abef[i] = abef[i];
        saved_cdgh[i] = cdgh[i];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) m[i][j] = LoadMessage(data[i] + 16 * j, mask);
    }
    Rounds<2>(abef, cdgh, m);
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
    D64ShaniN<1>(out, in);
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
