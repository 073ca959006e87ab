// SHA-256 block transform for processors with AVX-512VL, AVX2 and BMI2 but no SHA extensions
// (see sha256_paired.h): the schedule's rotates and three-way exclusive-ors are single AVX-512VL
// instructions, which takes the schedule from 29 to 22 vector operations per four words of both
// blocks and leaves more of each cycle's issue width to the scalar rounds. Only 256-bit registers
// are used, so the processor keeps its AVX2 clock. Compiled with extension flags: only reached
// after the selection has seen AVX-512F and AVX-512VL with their register state enabled by the
// operating system, besides what the AVX2 transform needs.

#include <crypto/sha256_paired.h>
#include <crypto/sha256_variants.h>

#include <immintrin.h>

namespace sha256 {
namespace {

/** x ^ y ^ z in one instruction (truth table 0x96). */
SHA256_INLINE __m256i Xor3(__m256i x, __m256i y, __m256i z) { return _mm256_ternarylogic_epi32(x, y, z, 0x96); }

struct SigmaAvx512 {
    SHA256_INLINE static __m256i Small0(__m256i x)
    {
        return Xor3(_mm256_ror_epi32(x, 7), _mm256_ror_epi32(x, 18), _mm256_srli_epi32(x, 3));
    }
    SHA256_INLINE static __m256i Small1Pairs(__m256i dup)
    {
        return Xor3(_mm256_srli_epi64(dup, 17), _mm256_srli_epi64(dup, 19), _mm256_srli_epi32(dup, 10));
    }
};

} // namespace

void Sha256TransformAvx512(uint32_t* state, const unsigned char* data, size_t blocks)
{
    TransformPaired<SigmaAvx512>(state, data, blocks);
}

} // namespace sha256
