#ifndef VESSARO_CRYPTO_CHACHA20_IMPL_H
#define VESSARO_CRYPTO_CHACHA20_IMPL_H

// The ChaCha20 block loop written once over GCC/Clang vector types, so that the portable build and
// the processor-specific variant files compile the same code at different vector widths. Only
// chacha20.cpp, the chacha20_* variant files and tests include this header.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace chacha20_detail {

/** Signature shared by every multi-block routine: processes whole groups of its lane count and
 *  returns how many blocks it handled; the counter words of input advance accordingly. A null
 *  `in` produces bare keystream. */
using MultiBlockFn = size_t (*)(uint32_t* input, unsigned char* out, const unsigned char* in, size_t blocks);

size_t MultiBlockAvx2(uint32_t* input, unsigned char* out, const unsigned char* in, size_t blocks);
size_t MultiBlockAvx512(uint32_t* input, unsigned char* out, const unsigned char* in, size_t blocks);

#ifdef VESSARO_CHACHA20_LANES

// Internal linkage: each including file compiles these with its own instruction-set flags, so no
// copy may be shared between files by the linker.
namespace {

template <typename V>
inline V Rotl(V x, int n)
{
    return (x << n) | (x >> (32 - n));
}

template <typename V>
inline void QuarterRound(V& a, V& b, V& c, V& d)
{
    a += b; d ^= a; d = Rotl(d, 16);
    c += d; b ^= c; b = Rotl(b, 12);
    a += b; d ^= a; d = Rotl(d, 8);
    c += d; b ^= c; b = Rotl(b, 7);
}

using V128 = uint32_t __attribute__((vector_size(16)));

/** Writes (or XORs into in) four consecutive words j..j+3 of every lane's block. Lanes are
 *  grouped in 128-bit chunks; chunk g holds blocks 4g..4g+3 after the 4x4 transposition. */
template <typename V, size_t W>
inline void StoreWords(const V& a, const V& b, const V& c, const V& d, unsigned char* out,
                       const unsigned char* in, size_t j)
{
    static_assert(W % 4 == 0);
    for (size_t g = 0; g < W / 4; ++g) {
        V128 a4, b4, c4, d4;
        std::memcpy(&a4, reinterpret_cast<const unsigned char*>(&a) + 16 * g, 16);
        std::memcpy(&b4, reinterpret_cast<const unsigned char*>(&b) + 16 * g, 16);
        std::memcpy(&c4, reinterpret_cast<const unsigned char*>(&c) + 16 * g, 16);
        std::memcpy(&d4, reinterpret_cast<const unsigned char*>(&d) + 16 * g, 16);
        V128 t0 = __builtin_shufflevector(a4, b4, 0, 4, 1, 5);
        V128 t1 = __builtin_shufflevector(c4, d4, 0, 4, 1, 5);
        V128 t2 = __builtin_shufflevector(a4, b4, 2, 6, 3, 7);
        V128 t3 = __builtin_shufflevector(c4, d4, 2, 6, 3, 7);
        V128 r[4] = {
            __builtin_shufflevector(t0, t1, 0, 1, 4, 5),
            __builtin_shufflevector(t0, t1, 2, 3, 6, 7),
            __builtin_shufflevector(t2, t3, 0, 1, 4, 5),
            __builtin_shufflevector(t2, t3, 2, 3, 6, 7),
        };
        for (size_t m = 0; m < 4; ++m) {
            size_t offset = 64 * (4 * g + m) + 4 * j;
            if constexpr (std::endian::native == std::endian::big) {
                for (size_t k = 0; k < 4; ++k) r[m][k] = __builtin_bswap32(r[m][k]);
            }
            if (in) {
                V128 x;
                std::memcpy(&x, in + offset, 16);
                r[m] ^= x;
            }
            std::memcpy(out + offset, &r[m], 16);
        }
    }
}

/** Runs W blocks side by side, lane i of every vector belonging to block i. */
template <typename V, size_t W>
inline size_t MultiBlock(uint32_t* input, unsigned char* out, const unsigned char* in, size_t blocks)
{
    const size_t groups = blocks / W;
    if (groups == 0) return 0;

    V lane;
    for (size_t i = 0; i < W; ++i) lane[i] = static_cast<uint32_t>(i);
    const V k0 = V{} + input[0], k1 = V{} + input[1], k2 = V{} + input[2], k3 = V{} + input[3];
    const V k4 = V{} + input[4], k5 = V{} + input[5], k6 = V{} + input[6], k7 = V{} + input[7];
    const V n2 = V{} + input[10], n3 = V{} + input[11];
    uint32_t counter = input[8];
    uint32_t nonce0 = input[9];

    for (size_t group = 0; group < groups; ++group) {
        // Per-lane counter; a lane whose counter wrapped carries into its first nonce word.
        const V base = V{} + counter;
        const V ctr = base + lane;
        const V n0 = (V{} + nonce0) - static_cast<V>(ctr < base);

        V x0 = V{} + 0x61707865u, x1 = V{} + 0x3320646eu, x2 = V{} + 0x79622d32u, x3 = V{} + 0x6b206574u;
        V x4 = k0, x5 = k1, x6 = k2, x7 = k3, x8 = k4, x9 = k5, x10 = k6, x11 = k7;
        V x12 = ctr, x13 = n0, x14 = n2, x15 = n3;
        for (int round = 0; round < 10; ++round) {
            QuarterRound(x0, x4, x8, x12);
            QuarterRound(x1, x5, x9, x13);
            QuarterRound(x2, x6, x10, x14);
            QuarterRound(x3, x7, x11, x15);
            QuarterRound(x0, x5, x10, x15);
            QuarterRound(x1, x6, x11, x12);
            QuarterRound(x2, x7, x8, x13);
            QuarterRound(x3, x4, x9, x14);
        }
        x0 += 0x61707865u; x1 += 0x3320646eu; x2 += 0x79622d32u; x3 += 0x6b206574u;
        x4 += k0; x5 += k1; x6 += k2; x7 += k3; x8 += k4; x9 += k5; x10 += k6; x11 += k7;
        x12 += ctr; x13 += n0; x14 += n2; x15 += n3;

        StoreWords<V, W>(x0, x1, x2, x3, out, in, 0);
        StoreWords<V, W>(x4, x5, x6, x7, out, in, 4);
        StoreWords<V, W>(x8, x9, x10, x11, out, in, 8);
        StoreWords<V, W>(x12, x13, x14, x15, out, in, 12);

        const uint32_t next = counter + static_cast<uint32_t>(W);
        if (next < counter) ++nonce0;
        counter = next;
        out += 64 * W;
        if (in) in += 64 * W;
    }
    input[8] = counter;
    input[9] = nonce0;
    return groups * W;
}

} // namespace

#endif // VESSARO_CHACHA20_LANES

} // namespace chacha20_detail

#endif // VESSARO_CRYPTO_CHACHA20_IMPL_H
