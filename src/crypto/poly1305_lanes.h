#ifndef VESSARO_CRYPTO_POLY1305_LANES_H
#define VESSARO_CRYPTO_POLY1305_LANES_H

// Poly1305 over many blocks with one accumulator per vector lane, written once for any vector
// width. Each processor-specific file includes it with the operations of its registers (an Ops
// type: the vector type V, LANES 64-bit lanes, and the lane-wise operations used below).
//
// By default every lane carries its own accumulator in radix 2^26 (five limbs, so that every
// partial product fits a 32x32->64 multiplication); a file may bring a representation of its own. Every step multiplies all lanes by r^LANES and adds the next
// LANES blocks; at the end the lanes are weighted by the powers of r their blocks still need and
// summed, which gives exactly the value of the block-by-block Horner evaluation.
//
// Internal linkage: each including file compiles this with its own instruction-set flags, so no
// copy may be shared between files by the linker.

#include <cstddef>
#include <cstdint>

namespace poly1305_detail {
namespace {

#define POLY1305_LANES_INLINE [[gnu::always_inline]] inline

using u128 = unsigned __int128;
constexpr uint64_t MASK26 = 0x3ffffff;

/** A number modulo 2^130 - 5 in radix 2^26, limbs allowed slightly above 26 bits. */
struct Radix26 {
    uint64_t l[5];
};

inline Radix26 FromBase64(uint64_t h0, uint64_t h1, uint64_t h2)
{
    return {{h0 & MASK26, (h0 >> 26) & MASK26, ((h0 >> 52) | (h1 << 12)) & MASK26, (h1 >> 14) & MASK26,
             (h1 >> 40) | (h2 << 24)}};
}

/** Carries every limb into the next one; the part above 2^130 comes back in times 5. */
inline void Carry(uint64_t* d)
{
    uint64_t c;
    c = d[0] >> 26, d[0] &= MASK26, d[1] += c;
    c = d[1] >> 26, d[1] &= MASK26, d[2] += c;
    c = d[2] >> 26, d[2] &= MASK26, d[3] += c;
    c = d[3] >> 26, d[3] &= MASK26, d[4] += c;
    c = d[4] >> 26, d[4] &= MASK26, d[0] += c * 5;
    c = d[0] >> 26, d[0] &= MASK26, d[1] += c;
}

inline Radix26 Multiply(const Radix26& a, const Radix26& b)
{
    const uint64_t *x = a.l, *y = b.l;
    const uint64_t s1 = y[1] * 5, s2 = y[2] * 5, s3 = y[3] * 5, s4 = y[4] * 5;
    uint64_t d[5] = {
        x[0] * y[0] + x[1] * s4 + x[2] * s3 + x[3] * s2 + x[4] * s1,
        x[0] * y[1] + x[1] * y[0] + x[2] * s4 + x[3] * s3 + x[4] * s2,
        x[0] * y[2] + x[1] * y[1] + x[2] * y[0] + x[3] * s4 + x[4] * s3,
        x[0] * y[3] + x[1] * y[2] + x[2] * y[1] + x[3] * y[0] + x[4] * s4,
        x[0] * y[4] + x[1] * y[3] + x[2] * y[2] + x[3] * y[1] + x[4] * y[0],
    };
    Carry(d);
    return {{d[0], d[1], d[2], d[3], d[4]}};
}

/** One multiplier in vector form: its limbs and the limbs times 5 (s[0] unused), per lane. */
template <class Ops>
struct VectorMultiplier {
    typename Ops::V r[5];
    typename Ops::V s[5];
};

/** The multiplier with lane i set to powers[i]. */
template <class Ops>
VectorMultiplier<Ops> PerLane(const Radix26* const* powers)
{
    VectorMultiplier<Ops> m;
    for (int i = 0; i < 5; ++i) {
        uint64_t r[Ops::LANES], s[Ops::LANES];
        for (size_t lane = 0; lane < Ops::LANES; ++lane) {
            r[lane] = powers[lane]->l[i];
            s[lane] = powers[lane]->l[i] * 5;
        }
        m.r[i] = Ops::Load(r);
        m.s[i] = Ops::Load(s);
    }
    return m;
}

/** d = h * m without carrying (limbs up to about 2^59). */
template <class Ops>
POLY1305_LANES_INLINE void MultiplyLanes(typename Ops::V* d, const typename Ops::V* h, const VectorMultiplier<Ops>& m)
{
    const auto mul = Ops::Mul;
    const auto add = Ops::Add;
    d[0] = add(add(add(mul(h[0], m.r[0]), mul(h[1], m.s[4])), add(mul(h[2], m.s[3]), mul(h[3], m.s[2]))), mul(h[4], m.s[1]));
    d[1] = add(add(add(mul(h[0], m.r[1]), mul(h[1], m.r[0])), add(mul(h[2], m.s[4]), mul(h[3], m.s[3]))), mul(h[4], m.s[2]));
    d[2] = add(add(add(mul(h[0], m.r[2]), mul(h[1], m.r[1])), add(mul(h[2], m.r[0]), mul(h[3], m.s[4]))), mul(h[4], m.s[3]));
    d[3] = add(add(add(mul(h[0], m.r[3]), mul(h[1], m.r[2])), add(mul(h[2], m.r[1]), mul(h[3], m.r[0]))), mul(h[4], m.s[4]));
    d[4] = add(add(add(mul(h[0], m.r[4]), mul(h[1], m.r[3])), add(mul(h[2], m.r[2]), mul(h[3], m.r[1]))), mul(h[4], m.r[0]));
}

template <class Ops>
POLY1305_LANES_INLINE void CarryLanes(typename Ops::V* d)
{
    const auto mask = Ops::Set1(MASK26);
    const auto add = Ops::Add;
    typename Ops::V c;
    c = Ops::template Srli<26>(d[0]), d[0] = Ops::And(d[0], mask), d[1] = add(d[1], c);
    c = Ops::template Srli<26>(d[3]), d[3] = Ops::And(d[3], mask), d[4] = add(d[4], c);
    c = Ops::template Srli<26>(d[1]), d[1] = Ops::And(d[1], mask), d[2] = add(d[2], c);
    c = Ops::template Srli<26>(d[4]), d[4] = Ops::And(d[4], mask);
    d[0] = add(d[0], add(c, Ops::template Slli<2>(c)));
    c = Ops::template Srli<26>(d[2]), d[2] = Ops::And(d[2], mask), d[3] = add(d[3], c);
    c = Ops::template Srli<26>(d[0]), d[0] = Ops::And(d[0], mask), d[1] = add(d[1], c);
    c = Ops::template Srli<26>(d[3]), d[3] = Ops::And(d[3], mask), d[4] = add(d[4], c);
}

/**
 * LANES blocks as radix-2^26 limbs with the 2^128 bit set. Ops::LoadWords gives the low and the
 * high 64-bit words of the blocks; lane i holds block BlockOfLane(i).
 */
template <class Ops>
POLY1305_LANES_INLINE void LoadBlocks(typename Ops::V* m, const unsigned char* p)
{
    typename Ops::V lo, hi;
    Ops::LoadWords(p, lo, hi);
    const auto mask = Ops::Set1(MASK26);
    m[0] = Ops::And(lo, mask);
    m[1] = Ops::And(Ops::template Srli<26>(lo), mask);
    m[2] = Ops::And(Ops::Or(Ops::template Srli<52>(lo), Ops::template Slli<12>(hi)), mask);
    m[3] = Ops::And(Ops::template Srli<14>(hi), mask);
    m[4] = Ops::Or(Ops::template Srli<40>(hi), Ops::Set1(uint64_t{1} << 24));
}

/** The radix-2^26 representation, for the generic lane routine below. */
struct Radix26Field {
    using Scalar = Radix26;
    static constexpr int LIMBS = 5;
    template <class Ops>
    using Multiplier = VectorMultiplier<Ops>;

    static Scalar FromBase64(uint64_t h0, uint64_t h1, uint64_t h2) { return poly1305_detail::FromBase64(h0, h1, h2); }
    static Scalar Multiply(const Scalar& a, const Scalar& b) { return poly1305_detail::Multiply(a, b); }
    template <class Ops>
    static Multiplier<Ops> PerLane(const Scalar* const* powers) { return poly1305_detail::PerLane<Ops>(powers); }
    template <class Ops>
    POLY1305_LANES_INLINE static void MultiplyCarry(typename Ops::V* d, const typename Ops::V* h, const Multiplier<Ops>& m)
    {
        MultiplyLanes<Ops>(d, h, m);
        CarryLanes<Ops>(d);
    }
    template <class Ops>
    POLY1305_LANES_INLINE static void LoadBlocks(typename Ops::V* m, const unsigned char* p) { poly1305_detail::LoadBlocks<Ops>(m, p); }
    /** The sums of the lanes' limbs back to h0 + h1 2^64 + h2 2^128, below 2^131. */
    static void ToBase64(uint64_t* sum, uint64_t* h)
    {
        Carry(sum);
        u128 t = u128{sum[0]} + (u128{sum[1]} << 26) + (u128{sum[2]} << 52);
        h[0] = static_cast<uint64_t>(t);
        t >>= 64;
        t += (u128{sum[3]} << 14) + (u128{sum[4]} << 40);
        h[1] = static_cast<uint64_t>(t);
        h[2] = static_cast<uint64_t>(t >> 64);
    }
};

/**
 * Absorbs whole blocks in groups of LANES; returns how many it took (0 when there are fewer than
 * two groups; with two chains, whole steps of both and then, on a tail of two groups or more,
 * the single chain). h comes back partially reduced, below 2^131. Field is the representation
 * of the lanes' numbers (Radix26Field above, or one with wider multiplications). With CHAINS = 2
 * two sets of accumulators take alternate groups and step by r^(2 LANES): the multiplications of
 * one set run while those of the other wait for their results, for multiply units whose latency,
 * not their throughput, bounds a single chain.
 */
template <class Ops, class Field = Radix26Field, size_t CHAINS = 1>
size_t BlocksLanes(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks)
{
    using V = typename Ops::V;
    using Scalar = typename Field::Scalar;
    constexpr size_t LANES = Ops::LANES;
    constexpr size_t WIDTH = LANES * CHAINS;
    constexpr int LIMBS = Field::LIMBS;
    const size_t steps = blocks / WIDTH;
    if (steps < 2) {
        if constexpr (CHAINS > 1) return BlocksLanes<Ops, Field, 1>(h, r, m, blocks);
        return 0;
    }

    // powers[k] = r^(k + 1).
    Scalar powers[WIDTH];
    powers[0] = Field::FromBase64(r[0], r[1], 0);
    for (size_t k = 1; k < WIDTH; ++k) powers[k] = Field::Multiply(powers[k - 1], powers[0]);
    const Scalar* step_powers[LANES];
    for (auto& p : step_powers) p = &powers[WIDTH - 1];
    const auto step = Field::template PerLane<Ops>(step_powers);

    V acc[CHAINS][LIMBS];
    for (size_t c = 0; c < CHAINS; ++c) Field::template LoadBlocks<Ops>(acc[c], m + 16 * LANES * c);
    // The running value joins the first block of the first group, which sits in lane 0.
    const Scalar start = Field::FromBase64(h[0], h[1], h[2]);
    for (int i = 0; i < LIMBS; ++i) {
        uint64_t first[LANES] = {start.l[i]};
        acc[0][i] = Ops::Add(acc[0][i], Ops::Load(first));
    }
    m += 16 * WIDTH;

    for (size_t g = 1; g < steps; ++g) {
        for (size_t c = 0; c < CHAINS; ++c) {
            V d[LIMBS], next[LIMBS];
            Field::template MultiplyCarry<Ops>(d, acc[c], step);
            Field::template LoadBlocks<Ops>(next, m + 16 * LANES * c);
            for (int i = 0; i < LIMBS; ++i) acc[c][i] = Ops::Add(d[i], next[i]);
        }
        m += 16 * WIDTH;
    }

    // Block j of the last WIDTH blocks still needs r^(WIDTH - j); chain c holds blocks
    // LANES c to LANES (c + 1) - 1 of them.
    V total[LIMBS];
    for (size_t c = 0; c < CHAINS; ++c) {
        const Scalar* final_powers[LANES];
        for (size_t lane = 0; lane < LANES; ++lane) final_powers[lane] = &powers[WIDTH - 1 - LANES * c - Ops::BlockOfLane(lane)];
        V d[LIMBS];
        Field::template MultiplyCarry<Ops>(d, acc[c], Field::template PerLane<Ops>(final_powers));
        for (int i = 0; i < LIMBS; ++i) total[i] = c == 0 ? d[i] : Ops::Add(total[i], d[i]);
    }
    uint64_t sum[LIMBS];
    for (int i = 0; i < LIMBS; ++i) sum[i] = Ops::SumLanes(total[i]);
    Field::ToBase64(sum, h);
    // A tail of two groups or more still pays for the single chain.
    if constexpr (CHAINS > 1) return steps * WIDTH + BlocksLanes<Ops, Field, 1>(h, r, m, blocks - steps * WIDTH);
    return steps * WIDTH;
}

} // namespace
} // namespace poly1305_detail

#endif // VESSARO_CRYPTO_POLY1305_LANES_H
