#ifndef VESSARO_CRYPTO_SHA256_VARIANTS_H
#define VESSARO_CRYPTO_SHA256_VARIANTS_H

// Processor-specific SHA-256 functions. Each lives in a file of its own compiled for its
// instruction-set extension and may be called only once the selection has seen that extension.
// Every one gives results identical to the portable functions.

#include <cstddef>
#include <cstdint>

namespace sha256 {

#if defined(__x86_64__) || defined(__amd64__)
#define VESSARO_SHA256_X86 1
/** One block after the other, message schedule in SSE registers (needs SSSE3; chosen with SSE4.1). */
void Sha256TransformSse4(uint32_t* state, const unsigned char* data, size_t blocks);
/**
 * One block after the other, the schedules of two blocks at once in AVX2 registers and the rounds
 * with BMI2 rotates (needs AVX2, BMI1 and BMI2).
 */
void Sha256TransformAvx2(uint32_t* state, const unsigned char* data, size_t blocks);
/** One block into each of two states, their schedules side by side in AVX2 registers (needs AVX2, BMI1 and BMI2). */
void Sha256Transform2Avx2(uint32_t* state_a, const unsigned char* data_a, uint32_t* state_b, const unsigned char* data_b);
/** Sha256TransformAvx2 with the schedule's rotates in AVX-512VL instructions (needs AVX-512F and AVX-512VL besides). */
void Sha256TransformAvx512(uint32_t* state, const unsigned char* data, size_t blocks);
/** One block into each of two states, the two streams side by side in lanes (needs AVX-512F and AVX-512VL). */
void Sha256Transform2Avx512(uint32_t* state_a, const unsigned char* data_a, uint32_t* state_b, const unsigned char* data_b);
/** Four double hashes of 64-byte inputs side by side, one per 32-bit lane (SSE4.1). */
void Sha256D64x4Sse41(unsigned char* out, const unsigned char* in);
/** Eight double hashes of 64-byte inputs side by side, one per 32-bit lane (AVX2). */
void Sha256D64x8Avx2(unsigned char* out, const unsigned char* in);
/** One block after the other with the SHA extensions. */
void Sha256TransformShani(uint32_t* state, const unsigned char* data, size_t blocks);
/** One block into each of two states with the SHA extensions, the two streams interleaved. */
void Sha256Transform2Shani(uint32_t* state_a, const unsigned char* data_a, uint32_t* state_b, const unsigned char* data_b);
/** One double hash of a 64-byte input with the SHA extensions and the fixed padding folded in. */
void Sha256D64Shani(unsigned char* out, const unsigned char* in);
/** Two double hashes of 64-byte inputs with the SHA extensions, interleaved. */
void Sha256D64x2Shani(unsigned char* out, const unsigned char* in);
/** Four double hashes of 64-byte inputs with the SHA extensions, interleaved. */
void Sha256D64x4Shani(unsigned char* out, const unsigned char* in);
#endif

} // namespace sha256

#endif // VESSARO_CRYPTO_SHA256_VARIANTS_H
