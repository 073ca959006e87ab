// Eight double SHA-256 hashes of 64-byte inputs side by side in 256-bit registers. Compiled with
// extension flags: only reached after the selection has seen AVX2 with the register state
// enabled by the operating system.

#include <crypto/sha256_lanes.h>
#include <crypto/sha256_variants.h>

#include <immintrin.h>

namespace sha256 {
namespace {

SHA256_LANES_INLINE __m256i ByteSwapAvx2(__m256i x)
{
    const __m256i mask = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3,
                                         12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm256_shuffle_epi8(x, mask);
}

SHA256_LANES_INLINE void Write32(unsigned char* p, int x) { __builtin_memcpy(p, &x, 4); }

/** Digest word j of all eight messages: lane i goes big-endian to out + 32 i + 4 j. */
SHA256_LANES_INLINE void StoreDigestWordAvx2(unsigned char* out, int j, __m256i v)
{
    v = ByteSwapAvx2(v);
    const __m128i lo = _mm256_castsi256_si128(v);
    const __m128i hi = _mm256_extracti128_si256(v, 1);
    Write32(out + 4 * j, _mm_cvtsi128_si32(lo));
    Write32(out + 32 + 4 * j, _mm_extract_epi32(lo, 1));
    Write32(out + 64 + 4 * j, _mm_extract_epi32(lo, 2));
    Write32(out + 96 + 4 * j, _mm_extract_epi32(lo, 3));
    Write32(out + 128 + 4 * j, _mm_cvtsi128_si32(hi));
    Write32(out + 160 + 4 * j, _mm_extract_epi32(hi, 1));
    Write32(out + 192 + 4 * j, _mm_extract_epi32(hi, 2));
    Write32(out + 224 + 4 * j, _mm_extract_epi32(hi, 3));
}

struct Avx2Ops {
    using V = __m256i;
    SHA256_LANES_INLINE static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    SHA256_LANES_INLINE static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    SHA256_LANES_INLINE static V And(V a, V b) { return _mm256_and_si256(a, b); }
    SHA256_LANES_INLINE static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    SHA256_LANES_INLINE static V Shr(V x, int n) { return _mm256_srli_epi32(x, n); }
    SHA256_LANES_INLINE static V Shl(V x, int n) { return _mm256_slli_epi32(x, n); }
    SHA256_LANES_INLINE static V Set1(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    SHA256_LANES_INLINE static int Read32(const unsigned char* p)
    {
        int x;
        __builtin_memcpy(&x, p, 4);
        return x;
    }
    SHA256_LANES_INLINE static V Load(const unsigned char* in, int j)
    {
        const unsigned char* p = in + 4 * j;
        return ByteSwapAvx2(_mm256_set_epi32(Read32(p + 448), Read32(p + 384), Read32(p + 320), Read32(p + 256),
                                             Read32(p + 192), Read32(p + 128), Read32(p + 64), Read32(p)));
    }
    SHA256_LANES_INLINE static void Store(unsigned char* out, int j, V v) { StoreDigestWordAvx2(out, j, v); }
};

} // namespace

void Sha256D64x8Avx2(unsigned char* out, const unsigned char* in)
{
    Sha256Lanes<Avx2Ops>::D64(out, in);
}

} // namespace sha256
