// SHA-256 with the x86 SHA extensions: the block transform and a two-message double hash whose
// instruction streams are interleaved so that the two-round instruction's latency is hidden.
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

/** The same four rounds on two independent states, interleaved. */
SHANI_INLINE void QuadRound2(__m128i& abef0, __m128i& cdgh0, __m128i kw0, __m128i& abef1, __m128i& cdgh1, __m128i kw1)
{
    cdgh0 = _mm_sha256rnds2_epu32(cdgh0, abef0, kw0);
    cdgh1 = _mm_sha256rnds2_epu32(cdgh1, abef1, kw1);
    abef0 = _mm_sha256rnds2_epu32(abef0, cdgh0, _mm_shuffle_epi32(kw0, 0x0e));
    abef1 = _mm_sha256rnds2_epu32(abef1, cdgh1, _mm_shuffle_epi32(kw1, 0x0e));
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

/** Rounds of one block for two states at once; for each state a[i], b[i] hold its message words. */
SHANI_INLINE void Rounds2(__m128i (&abef)[2], __m128i (&cdgh)[2], __m128i (&a)[4], __m128i (&b)[4])
{
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const __m128i k = LoadK(4 * i);
        QuadRound2(abef[0], cdgh[0], _mm_add_epi32(a[i], k), abef[1], cdgh[1], _mm_add_epi32(b[i], k));
    }
#pragma GCC unroll 16
    for (int t = 16; t < 64; t += 4) {
        const int i = (t / 4) % 4;
        a[i] = Schedule(a[i], a[(i + 1) % 4], a[(i + 2) % 4], a[(i + 3) % 4]);
        b[i] = Schedule(b[i], b[(i + 1) % 4], b[(i + 2) % 4], b[(i + 3) % 4]);
        const __m128i k = LoadK(t);
        QuadRound2(abef[0], cdgh[0], _mm_add_epi32(a[i], k), abef[1], cdgh[1], _mm_add_epi32(b[i], k));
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

void Sha256D64x2Shani(unsigned char* out, const unsigned char* in)
{
    const __m128i mask = ByteSwapMask();
    __m128i h0_abef, h0_cdgh;
    ToRoundOrder(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H0)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(H0 + 4)), h0_abef, h0_cdgh);

    // First compression: both input blocks from H(0). All input is read here.
    __m128i a[4], b[4];
    for (int i = 0; i < 4; ++i) {
        a[i] = LoadMessage(in + 16 * i, mask);
        b[i] = LoadMessage(in + 64 + 16 * i, mask);
    }
    __m128i abef[2] = {h0_abef, h0_abef};
    __m128i cdgh[2] = {h0_cdgh, h0_cdgh};
    Rounds2(abef, cdgh, a, b);
    for (int i = 0; i < 2; ++i) {
        abef[i] = _mm_add_epi32(abef[i], h0_abef);
        cdgh[i] = _mm_add_epi32(cdgh[i], h0_cdgh);
    }

    // Second compression: the padding block, whose K + W sums are constants.
    const __m128i mid_abef[2] = {abef[0], abef[1]};
    const __m128i mid_cdgh[2] = {cdgh[0], cdgh[1]};
#pragma GCC unroll 16
    for (int t = 0; t < 64; t += 4) {
        const __m128i kw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(KP + t));
        QuadRound2(abef[0], cdgh[0], kw, abef[1], cdgh[1], kw);
    }
    for (int i = 0; i < 2; ++i) {
        abef[i] = _mm_add_epi32(abef[i], mid_abef[i]);
        cdgh[i] = _mm_add_epi32(cdgh[i], mid_cdgh[i]);
    }

    // Third compression: the first digests (their state words are the message words 0 to 7)
    // followed by the fixed tail of a 32-byte message, from H(0).
    ToWordOrder(abef[0], cdgh[0], a[0], a[1]);
    ToWordOrder(abef[1], cdgh[1], b[0], b[1]);
    a[2] = b[2] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W32_TAIL));
    a[3] = b[3] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W32_TAIL + 4));
    abef[0] = abef[1] = h0_abef;
    cdgh[0] = cdgh[1] = h0_cdgh;
    Rounds2(abef, cdgh, a, b);
    for (int i = 0; i < 2; ++i) {
        abef[i] = _mm_add_epi32(abef[i], h0_abef);
        cdgh[i] = _mm_add_epi32(cdgh[i], h0_cdgh);
    }

    __m128i abcd, efgh;
    ToWordOrder(abef[0], cdgh[0], abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(abcd, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(efgh, mask));
    ToWordOrder(abef[1], cdgh[1], abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_shuffle_epi8(abcd, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_shuffle_epi8(efgh, mask));
}

} // namespace sha256
