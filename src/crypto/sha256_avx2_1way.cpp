// SHA-256 block transforms for processors with AVX2 and BMI2 but no SHA extensions (see
// sha256_paired.h), the schedule's rotates made of two shifts each. Compiled with extension
// flags: only reached after the selection has seen AVX2 (with the register state enabled by the
// operating system) and BMI2.

#include <crypto/sha256_paired.h>
#include <crypto/sha256_variants.h>

#include <immintrin.h>

namespace sha256 {
namespace {

SHA256_INLINE __m256i Rotr32(__m256i x, int n)
{
    return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}

struct SigmaAvx2 {
    SHA256_INLINE static __m256i Small0(__m256i x)
    {
        return _mm256_xor_si256(_mm256_xor_si256(Rotr32(x, 7), Rotr32(x, 18)), _mm256_srli_epi32(x, 3));
    }
    SHA256_INLINE static __m256i Small1Pairs(__m256i dup)
    {
        return _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(dup, 17), _mm256_srli_epi64(dup, 19)), _mm256_srli_epi32(dup, 10));
    }
};

} // namespace

void Sha256TransformAvx2(uint32_t* state, const unsigned char* data, size_t blocks)
{
    TransformPaired<SigmaAvx2>(state, data, blocks);
}

void Sha256Transform2Avx2(uint32_t* state_a, const unsigned char* data_a, uint32_t* state_b, const unsigned char* data_b)
{
    Transform2Paired<SigmaAvx2>(state_a, data_a, state_b, data_b);
}

} // namespace sha256
