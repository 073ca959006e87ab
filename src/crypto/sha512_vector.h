#ifndef VESSARO_CRYPTO_SHA512_VECTOR_H
#define VESSARO_CRYPTO_SHA512_VECTOR_H

// SHA-512 compression with the message schedule computed four words at a time in 256-bit
// registers while the rounds run on the scalar units with BMI2 rotations. The files that include
// this header are compiled for their own instruction-set extensions and supply the schedule's
// small sigma functions; everything here has internal linkage, so no copy can leak into code that
// runs before the selection.

#include <crypto/sha512_impl.h>

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace sha512_detail {
namespace {

[[gnu::always_inline]] inline __m256i LoadBigEndian(const unsigned char* p)
{
    const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                          7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), swap);
}

[[gnu::always_inline]] inline void StoreWithConstants(uint64_t* wk, __m256i w, int t)
{
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(K + t));
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + t), _mm256_add_epi64(w, k));
}

/**
 * The transform (a TransformFn) over Sigma, which provides Small0 and Small1: the small sigma
 * functions of FIPS 180-4 on four 64-bit words at once.
 */
template <class Sigma>
[[gnu::always_inline]] inline void TransformVector(uint64_t* s, const unsigned char* chunk, size_t blocks)
{
    alignas(32) uint64_t wk[80];
    while (blocks--) {
        // x0..x3 hold W[t-16 .. t-1], four words each.
        __m256i x0 = LoadBigEndian(chunk);
        __m256i x1 = LoadBigEndian(chunk + 32);
        __m256i x2 = LoadBigEndian(chunk + 64);
        __m256i x3 = LoadBigEndian(chunk + 96);
        StoreWithConstants(wk, x0, 0);
        StoreWithConstants(wk, x1, 4);
        StoreWithConstants(wk, x2, 8);
        StoreWithConstants(wk, x3, 12);

        // Next four schedule words: W[t .. t+3] from the window, which then moves on by four.
        const auto schedule = [&](int t) {
            // W[t-15 .. t-12] and W[t-7 .. t-4]: the window shifted by one word.
            const __m256i w15 = _mm256_permute4x64_epi64(_mm256_blend_epi32(x0, x1, 0x03), 0x39);
            const __m256i w7 = _mm256_permute4x64_epi64(_mm256_blend_epi32(x2, x3, 0x03), 0x39);
            const __m256i partial = _mm256_add_epi64(_mm256_add_epi64(x0, Sigma::Small0(w15)), w7);
            // W[t] and W[t+1] need W[t-2], W[t-1]; W[t+2] and W[t+3] need the two just made.
            const __m256i low = _mm256_add_epi64(partial, Sigma::Small1(_mm256_permute4x64_epi64(x3, 0xEE)));
            const __m256i high = _mm256_add_epi64(partial, Sigma::Small1(_mm256_permute4x64_epi64(low, 0x40)));
            const __m256i w = _mm256_blend_epi32(low, high, 0xF0);
            StoreWithConstants(wk, w, t);
            x0 = x1;
            x1 = x2;
            x2 = x3;
            x3 = w;
        };

        // The vector schedule runs sixteen words ahead of the scalar rounds, interleaved with them
        // so that both kinds of execution unit stay busy.
        uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
        uint64_t bc = b ^ c;
        for (int t = 16; t < 80; t += 8) {
            schedule(t);
            Round(a, b, c, d, e, f, g, h, wk[t - 16 + 0], bc);
            Round(h, a, b, c, d, e, f, g, wk[t - 16 + 1], bc);
            Round(g, h, a, b, c, d, e, f, wk[t - 16 + 2], bc);
            Round(f, g, h, a, b, c, d, e, wk[t - 16 + 3], bc);
            schedule(t + 4);
            Round(e, f, g, h, a, b, c, d, wk[t - 16 + 4], bc);
            Round(d, e, f, g, h, a, b, c, wk[t - 16 + 5], bc);
            Round(c, d, e, f, g, h, a, b, wk[t - 16 + 6], bc);
            Round(b, c, d, e, f, g, h, a, wk[t - 16 + 7], bc);
        }
        Round(a, b, c, d, e, f, g, h, wk[64], bc);
        Round(h, a, b, c, d, e, f, g, wk[65], bc);
        Round(g, h, a, b, c, d, e, f, wk[66], bc);
        Round(f, g, h, a, b, c, d, e, wk[67], bc);
        Round(e, f, g, h, a, b, c, d, wk[68], bc);
        Round(d, e, f, g, h, a, b, c, wk[69], bc);
        Round(c, d, e, f, g, h, a, b, wk[70], bc);
        Round(b, c, d, e, f, g, h, a, wk[71], bc);
        Round(a, b, c, d, e, f, g, h, wk[72], bc);
        Round(h, a, b, c, d, e, f, g, wk[73], bc);
        Round(g, h, a, b, c, d, e, f, wk[74], bc);
        Round(f, g, h, a, b, c, d, e, wk[75], bc);
        Round(e, f, g, h, a, b, c, d, wk[76], bc);
        Round(d, e, f, g, h, a, b, c, wk[77], bc);
        Round(c, d, e, f, g, h, a, b, wk[78], bc);
        Round(b, c, d, e, f, g, h, a, wk[79], bc);
        s[0] += a;
        s[1] += b;
        s[2] += c;
        s[3] += d;
        s[4] += e;
        s[5] += f;
        s[6] += g;
        s[7] += h;
        chunk += 128;
    }
}

} // namespace
} // namespace sha512_detail

#endif // VESSARO_CRYPTO_SHA512_VECTOR_H
