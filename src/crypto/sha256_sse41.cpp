// Four double SHA-256 hashes of 64-byte inputs side by side in 128-bit registers. Compiled with
// extension flags: only reached after the selection has seen SSE4.1.

#include <crypto/sha256_lanes.h>
#include <crypto/sha256_variants.h>

#include <immintrin.h>

namespace sha256 {
namespace {

// The vector operations handed to Sha256Lanes as its template argument, each on four 32-bit lanes.
// Load puts message i in lane i, and Store writes lane i as digest i.
struct Sse41Ops {
    using V = __m128i;
    SHA256_LANES_INLINE static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    SHA256_LANES_INLINE static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    SHA256_LANES_INLINE static V And(V a, V b) { return _mm_and_si128(a, b); }
    SHA256_LANES_INLINE static V Or(V a, V b) { return _mm_or_si128(a, b); }
    SHA256_LANES_INLINE static V Shr(V x, int n) { return _mm_srli_epi32(x, n); }
    SHA256_LANES_INLINE static V Shl(V x, int n) { return _mm_slli_epi32(x, n); }
    SHA256_LANES_INLINE static V Set1(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
    SHA256_LANES_INLINE static V ByteSwap(V x)
    {
        // _mm_set_epi8 lists the highest byte first, so result byte 0 takes source byte 3: each
        // word is reversed within its own lane.
        return _mm_shuffle_epi8(x, _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
    }
    SHA256_LANES_INLINE static int Read32(const unsigned char* p)
    {
        int x;
        // Copying through memcpy lets p have any alignment.
        __builtin_memcpy(&x, p, 4);
        return x;
    }
    // Gathers word j of four messages that lie 64 bytes apart: for j = 2 the lanes read offsets 8,
    // 72, 136 and 200.
    SHA256_LANES_INLINE static V Load(const unsigned char* in, int j)
    {
        V v = _mm_cvtsi32_si128(Read32(in + 4 * j));
        v = _mm_insert_epi32(v, Read32(in + 64 + 4 * j), 1);
        v = _mm_insert_epi32(v, Read32(in + 128 + 4 * j), 2);
        v = _mm_insert_epi32(v, Read32(in + 192 + 4 * j), 3);
        return ByteSwap(v);
    }
    SHA256_LANES_INLINE static void Write32(unsigned char* p, int x) { __builtin_memcpy(p, &x, 4); }
    // Digests lie 32 bytes apart: for j = 7, lane 3 goes to offset 96 + 28 = 124.
    SHA256_LANES_INLINE static void Store(unsigned char* out, int j, V v)
    {
        v = ByteSwap(v);
        Write32(out + 4 * j, _mm_extract_epi32(v, 0));
        Write32(out + 32 + 4 * j, _mm_extract_epi32(v, 1));
        Write32(out + 64 + 4 * j, _mm_extract_epi32(v, 2));
        Write32(out + 96 + 4 * j, _mm_extract_epi32(v, 3));
    }
};

} // namespace

void Sha256D64x4Sse41(unsigned char* out, const unsigned char* in)
{
    Sha256Lanes<Sse41Ops>::D64(out, in);
}

} // namespace sha256
