#ifndef VESSARO_CRYPTO_SHA256_SCALAR_H
#define VESSARO_CRYPTO_SHA256_SCALAR_H

// The scalar SHA-256 round, shared by the portable functions and the SSE4 transform. Everything
// here has internal linkage: the files that include it are compiled with different instruction-set
// flags, and the linker must never swap one file's copy for another's.

#include <crypto/sha256_constants.h>

#include <cstdint>

#define SHA256_INLINE [[gnu::always_inline]] inline

namespace sha256 {
namespace {

SHA256_INLINE uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
SHA256_INLINE uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
SHA256_INLINE uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }
SHA256_INLINE uint32_t BigSigma0(uint32_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
SHA256_INLINE uint32_t BigSigma1(uint32_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
SHA256_INLINE uint32_t SmallSigma0(uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
SHA256_INLINE uint32_t SmallSigma1(uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

/**
 * Round T on working variables s, adding kw = K[T] + W[T]. Instead of moving the eight variables
 * each round, the names rotate: at round T variable a lives in s[-T mod 8], b in s[1-T mod 8], ...
 * With every index a constant after unrolling, the array lives in registers.
 */
template <int T>
SHA256_INLINE void Round(uint32_t (&s)[8], uint32_t kw)
{
    const uint32_t a = s[(8 - T % 8) % 8];
    const uint32_t b = s[(9 - T % 8) % 8];
    const uint32_t c = s[(10 - T % 8) % 8];
    uint32_t& d = s[(11 - T % 8) % 8];
    const uint32_t e = s[(12 - T % 8) % 8];
    const uint32_t f = s[(13 - T % 8) % 8];
    const uint32_t g = s[(14 - T % 8) % 8];
    uint32_t& h = s[(15 - T % 8) % 8];
    const uint32_t t1 = h + BigSigma1(e) + Ch(e, f, g) + kw;
    const uint32_t t2 = BigSigma0(a) + Maj(a, b, c);
    d += t1;
    h = t1 + t2;
}

} // namespace
} // namespace sha256

#endif // VESSARO_CRYPTO_SHA256_SCALAR_H
