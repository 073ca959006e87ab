// SHA-512 compression for processors with AVX-512VL, AVX2 and BMI2, reached only after run-time
// detection: the transform of sha512_vector.h with the schedule's rotates and three-way
// exclusive-ors in single AVX-512 instructions, which takes the schedule from about a quarter of
// all operations to about a sixth. Only 256-bit registers are used, so the processor keeps its
// AVX2 clock.

#include <crypto/sha512_impl.h>
#include <crypto/sha512_vector.h>

#include <immintrin.h>

namespace sha512_detail {

namespace {

/** x ^ y ^ z in one instruction (truth table 0x96). */
inline __m256i Xor3(__m256i x, __m256i y, __m256i z) { return _mm256_ternarylogic_epi64(x, y, z, 0x96); }

struct SigmaAvx512 {
    static __m256i Small0(__m256i x) { return Xor3(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8), _mm256_srli_epi64(x, 7)); }
    static __m256i Small1(__m256i x) { return Xor3(_mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61), _mm256_srli_epi64(x, 6)); }
};

} // namespace

void TransformAvx512(uint64_t* s, const unsigned char* chunk, size_t blocks)
{
    TransformVector<SigmaAvx512>(s, chunk, blocks);
}

} // namespace sha512_detail
