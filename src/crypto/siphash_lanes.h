// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CRYPTO_SIPHASH_LANES_H
#define VESSARO_CRYPTO_SIPHASH_LANES_H

#include <cstddef>
#include <cstdint>
#include <span>

/**
 * SipHash-2-4 of many short messages under one key, one message per vector lane. The lane
 * routines take the messages already cut into their 8-byte blocks, the last block carrying the
 * tail bytes and the length byte, laid out block by block: words[block * lanes + lane].
 */
namespace siphash_detail {

using LanesFn = void (*)(uint64_t k0, uint64_t k1, const uint64_t* words, size_t blocks, uint64_t* out);

//! 8 messages at a time; compiled with AVX2, called only where the processor has it.
void HashLanesAvx2(uint64_t k0, uint64_t k1, const uint64_t* words, size_t blocks, uint64_t* out);
inline constexpr size_t AVX2_LANES{8};
//! 16 messages at a time; compiled with AVX-512F/VL, called only where the processor has them.
void HashLanesAvx512(uint64_t k0, uint64_t k1, const uint64_t* words, size_t blocks, uint64_t* out);
inline constexpr size_t AVX512_LANES{16};

//! The most lanes any routine has.
inline constexpr size_t MAX_LANES{16};

/** SipHashMany through the given lane routine of `lanes` lanes, or one message at a time when
 *  the routine is null. */
void HashMany(LanesFn lanes_fn, size_t lanes, uint64_t k0, uint64_t k1,
              std::span<const std::span<const unsigned char>> messages, std::span<uint64_t> out);

#ifdef VESSARO_SIPHASH_LANES
constexpr uint64_t LANE_C0{0x736f6d6570736575ULL};
constexpr uint64_t LANE_C1{0x646f72616e646f6dULL};
constexpr uint64_t LANE_C2{0x6c7967656e657261ULL};
constexpr uint64_t LANE_C3{0x7465646279746573ULL};

template <typename V>
struct LaneState {
    V v0, v1, v2, v3;
};

template <typename V>
inline V LaneRotl(V x, int r)
{
    return (x << r) | (x >> (64 - r));
}

template <typename V>
inline void LaneRound(LaneState<V>& s)
{
    s.v0 += s.v1;
    s.v1 = LaneRotl(s.v1, 13);
    s.v1 ^= s.v0;
    s.v0 = LaneRotl(s.v0, 32);
    s.v2 += s.v3;
    s.v3 = LaneRotl(s.v3, 16);
    s.v3 ^= s.v2;
    s.v0 += s.v3;
    s.v3 = LaneRotl(s.v3, 21);
    s.v3 ^= s.v0;
    s.v2 += s.v1;
    s.v1 = LaneRotl(s.v1, 17);
    s.v1 ^= s.v2;
    s.v2 = LaneRotl(s.v2, 32);
}

/**
 * Two vectors of messages at a time (2 * the vector's width lanes). One vector's rounds form a
 * single dependency chain; a second one in step fills the execution units. Written with two named
 * states rather than an array, which GCC would keep in memory.
 */
template <typename V>
inline void HashTwoVectors(uint64_t k0, uint64_t k1, const uint64_t* words, size_t blocks, uint64_t* out)
{
    constexpr size_t W{sizeof(V) / sizeof(uint64_t)};
    const V i0{V{} + (k0 ^ LANE_C0)}, i1{V{} + (k1 ^ LANE_C1)}, i2{V{} + (k0 ^ LANE_C2)}, i3{V{} + (k1 ^ LANE_C3)};
    LaneState<V> a{i0, i1, i2, i3}, b{i0, i1, i2, i3};
    for (size_t n = 0; n < blocks; ++n) {
        V ma, mb;
        __builtin_memcpy(&ma, words + 2 * n * W, sizeof(V));
        __builtin_memcpy(&mb, words + (2 * n + 1) * W, sizeof(V));
        a.v3 ^= ma;
        b.v3 ^= mb;
        LaneRound(a);
        LaneRound(b);
        LaneRound(a);
        LaneRound(b);
        a.v0 ^= ma;
        b.v0 ^= mb;
    }
    a.v2 ^= 0xff;
    b.v2 ^= 0xff;
    for (int r = 0; r < 4; ++r) {
        LaneRound(a);
        LaneRound(b);
    }
    const V ra{a.v0 ^ a.v1 ^ a.v2 ^ a.v3}, rb{b.v0 ^ b.v1 ^ b.v2 ^ b.v3};
    __builtin_memcpy(out, &ra, sizeof(V));
    __builtin_memcpy(out + W, &rb, sizeof(V));
}
#endif // VESSARO_SIPHASH_LANES

} // namespace siphash_detail

#endif // VESSARO_CRYPTO_SIPHASH_LANES_H
