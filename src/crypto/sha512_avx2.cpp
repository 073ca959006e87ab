// SHA-512 compression for processors with AVX2 and BMI2, reached only after run-time detection:
// the transform of sha512_vector.h with the schedule's rotates made of two shifts each.

#include <crypto/sha512_impl.h>
#include <crypto/sha512_vector.h>

#include <immintrin.h>

namespace sha512_detail {

namespace {

inline __m256i Rotr(__m256i x, int n)
{
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

struct SigmaAvx2 {
    static __m256i Small0(__m256i x)
    {
        return _mm256_xor_si256(_mm256_xor_si256(Rotr(x, 1), Rotr(x, 8)), _mm256_srli_epi64(x, 7));
    }
    static __m256i Small1(__m256i x)
    {
        return _mm256_xor_si256(_mm256_xor_si256(Rotr(x, 19), Rotr(x, 61)), _mm256_srli_epi64(x, 6));
    }
};

} // namespace

void TransformAvx2(uint64_t* s, const unsigned char* chunk, size_t blocks)
{
    TransformVector<SigmaAvx2>(s, chunk, blocks);
}

} // namespace sha512_detail
