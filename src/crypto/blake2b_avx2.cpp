// BLAKE2b compression with AVX2: the sixteen working words as four rows of four, one row per
// 256-bit register, so each half-round runs its four G functions side by side; the diagonal
// half-round turns the lanes of three rows instead of moving words. Compiled with extension
// flags: only reached after the selection has seen AVX2.

#include <crypto/blake2b_impl.h>

#include <immintrin.h>

#include <cstring>
#include <utility>

#define BLAKE2B_AVX2_INLINE [[gnu::always_inline]] inline

namespace blake2b_detail {
namespace {

BLAKE2B_AVX2_INLINE __m256i LoadU(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

BLAKE2B_AVX2_INLINE void StoreU(void* p, __m256i v)
{
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

/** Each 64-bit lane rotated right by 32, 24, 16 and 63 bits; byte-sized ones by byte shuffles. */
BLAKE2B_AVX2_INLINE __m256i Rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
BLAKE2B_AVX2_INLINE __m256i Rotr24(__m256i x)
{
    const __m256i mask = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,
                                          3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, mask);
}
BLAKE2B_AVX2_INLINE __m256i Rotr16(__m256i x)
{
    const __m256i mask = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,
                                          2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, mask);
}
BLAKE2B_AVX2_INLINE __m256i Rotr63(__m256i x)
{
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

/**
 * The four G functions of a half-round on rows a, b, c, d with message words x and y per lane.
 * Row b, finished last, joins each sum last: a + x is under way while b is still computed.
 */
BLAKE2B_AVX2_INLINE void G(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i x, __m256i y)
{
    a = _mm256_add_epi64(_mm256_add_epi64(a, x), b);
    d = Rotr32(_mm256_xor_si256(d, a));
    c = _mm256_add_epi64(c, d);
    b = Rotr24(_mm256_xor_si256(b, c));
    a = _mm256_add_epi64(_mm256_add_epi64(a, y), b);
    d = Rotr16(_mm256_xor_si256(d, a));
    c = _mm256_add_epi64(c, d);
    b = Rotr63(_mm256_xor_si256(b, c));
}

/** Message words m[i0], m[i1], m[i2], m[i3] in lanes 0 to 3. */
BLAKE2B_AVX2_INLINE __m256i Gather(const uint64_t (&m)[16], int i0, int i1, int i2, int i3)
{
    return _mm256_set_epi64x(static_cast<long long>(m[i3]), static_cast<long long>(m[i2]),
                             static_cast<long long>(m[i1]), static_cast<long long>(m[i0]));
}

template <int R>
BLAKE2B_AVX2_INLINE void Round(__m256i& a, __m256i& b, __m256i& c, __m256i& d, const uint64_t (&m)[16])
{
    constexpr const uint8_t* s = SIGMA[R % 10];
    // Columns: G number i works on the words in lane i of every row.
    G(a, b, c, d, Gather(m, s[0], s[2], s[4], s[6]), Gather(m, s[1], s[3], s[5], s[7]));
    // Diagonals: G number i works on words i, 4 + (i + 1) % 4, 8 + (i + 2) % 4 and 12 + (i + 3) % 4.
    // Row b stays in place, since it comes last out of the column step; rows a, c and d turn
    // so that lane j holds the words of G number (j + 3) % 4.
    a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(0, 3, 2, 1));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
    G(a, b, c, d, Gather(m, s[14], s[8], s[10], s[12]), Gather(m, s[15], s[9], s[11], s[13]));
    a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(2, 1, 0, 3));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
}

template <int... R>
BLAKE2B_AVX2_INLINE void Rounds(__m256i& a, __m256i& b, __m256i& c, __m256i& d, const uint64_t (&m)[16],
                                std::integer_sequence<int, R...>)
{
    (Round<R>(a, b, c, d, m), ...);
}

} // namespace

void CompressAvx2(uint64_t* h, const uint64_t* t, const uint64_t* f, const unsigned char* block)
{
    // The message words are little-endian, as the processor is.
    uint64_t m[16];
    std::memcpy(m, block, sizeof(m));
    const __m256i h_lo = LoadU(h);
    const __m256i h_hi = LoadU(h + 4);
    __m256i a = h_lo;
    __m256i b = h_hi;
    __m256i c = LoadU(IV);
    __m256i d = _mm256_xor_si256(LoadU(IV + 4), _mm256_set_epi64x(static_cast<long long>(f[1]), static_cast<long long>(f[0]),
                                                                  static_cast<long long>(t[1]), static_cast<long long>(t[0])));
    Rounds(a, b, c, d, m, std::make_integer_sequence<int, 12>{});
    StoreU(h, _mm256_xor_si256(h_lo, _mm256_xor_si256(a, c)));
    StoreU(h + 4, _mm256_xor_si256(h_hi, _mm256_xor_si256(b, d)));
}

} // namespace blake2b_detail
