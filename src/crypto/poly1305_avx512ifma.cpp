// Poly1305 over many blocks for processors with the AVX-512 52-bit integer multiply-add (IFMA),
// reached only after run-time detection.
//
// Eight accumulators, one per 64-bit lane, in radix 2^44 (limbs of 44, 44 and 42 bits): a product
// of two limbs takes one low-half and one high-half multiply-add, nine of each per multiplication
// instead of twenty-five 32-bit products in radix 2^26. The high halves weigh 2^52 = 2^44 * 2^8,
// so they join the next limb shifted left by 8; 2^132 = 4 * 2^130 is 20 modulo 2^130 - 5, which
// folds the products above the top limb back in. Two sets of eight accumulators take alternate
// groups of eight blocks: every step multiplies both by r^16 and adds the next sixteen blocks, and
// the last sixteen are weighted by r^16 down to r and summed. One set alone would wait on the
// multiply-add's latency; two keep its units busy.

#include <crypto/poly1305_avx512_ops.h>
#include <crypto/poly1305_impl.h>
#include <crypto/poly1305_lanes.h>

#include <immintrin.h>


namespace poly1305_detail {
namespace {

constexpr uint64_t MASK44 = (uint64_t{1} << 44) - 1;
constexpr uint64_t MASK42 = (uint64_t{1} << 42) - 1;

/** A number modulo 2^130 - 5 in radix 2^44, limbs allowed slightly above their widths. */
struct Radix44 {
    uint64_t l[3];
};

Radix44 ToRadix44(uint64_t h0, uint64_t h1, uint64_t h2)
{
    return {{h0 & MASK44, ((h0 >> 44) | (h1 << 20)) & MASK44, (h1 >> 24) | (h2 << 40)}};
}

/** Carries the limbs (each below 2^63) into 44, 44 and 42 bits, the top folded back times 5. */
void Carry(u128* d, uint64_t* out)
{
    d[1] += d[0] >> 44;
    d[2] += d[1] >> 44;
    u128 low = (d[0] & MASK44) + (d[2] >> 42) * 5;
    out[2] = static_cast<uint64_t>(d[2] & MASK42);
    out[1] = static_cast<uint64_t>(d[1] & MASK44) + static_cast<uint64_t>(low >> 44);
    out[0] = static_cast<uint64_t>(low & MASK44);
}

Radix44 Multiply(const Radix44& a, const Radix44& b)
{
    const uint64_t *x = a.l, *y = b.l;
    const u128 s1 = u128{y[1]} * 20, s2 = u128{y[2]} * 20;
    u128 d[3] = {
        x[0] * u128{y[0]} + x[1] * s2 + x[2] * s1,
        x[0] * u128{y[1]} + x[1] * u128{y[0]} + x[2] * s2,
        x[0] * u128{y[2]} + x[1] * u128{y[1]} + x[2] * u128{y[0]},
    };
    Radix44 out;
    Carry(d, out.l);
    return out;
}

using Ops = Avx512Ops;
using V = Ops::V;

#define IFMA_INLINE [[gnu::always_inline]] inline

IFMA_INLINE V MulLo(V acc, V a, V b) { return _mm512_madd52lo_epu64(acc, a, b); }
IFMA_INLINE V MulHi(V acc, V a, V b) { return _mm512_madd52hi_epu64(acc, a, b); }

/** A multiplier per lane: its limbs, and limbs 1 and 2 times 20. */
struct Multiplier44 {
    V r0, r1, r2, s1, s2;
};

Multiplier44 PerLane(const Radix44* const* powers)
{
    uint64_t l[5][Ops::LANES];
    for (size_t lane = 0; lane < Ops::LANES; ++lane) {
        const Radix44& p = *powers[lane];
        l[0][lane] = p.l[0];
        l[1][lane] = p.l[1];
        l[2][lane] = p.l[2];
        l[3][lane] = p.l[1] * 20;
        l[4][lane] = p.l[2] * 20;
    }
    return {_mm512_loadu_si512(l[0]), _mm512_loadu_si512(l[1]), _mm512_loadu_si512(l[2]),
            _mm512_loadu_si512(l[3]), _mm512_loadu_si512(l[4])};
}

/** h * m, carried: limbs below 2^44, 2^44 + 2^15 and 2^42. Every limb of h below 2^52. */
IFMA_INLINE void MultiplyLanes(V* h, const Multiplier44& m)
{
    const V zero = _mm512_setzero_si512();
    const V lo0 = MulLo(MulLo(MulLo(zero, h[0], m.r0), h[1], m.s2), h[2], m.s1);
    const V hi0 = MulHi(MulHi(MulHi(zero, h[0], m.r0), h[1], m.s2), h[2], m.s1);
    const V lo1 = MulLo(MulLo(MulLo(zero, h[0], m.r1), h[1], m.r0), h[2], m.s2);
    const V hi1 = MulHi(MulHi(MulHi(zero, h[0], m.r1), h[1], m.r0), h[2], m.s2);
    const V lo2 = MulLo(MulLo(MulLo(zero, h[0], m.r2), h[1], m.r1), h[2], m.r0);
    const V hi2 = MulHi(MulHi(MulHi(zero, h[0], m.r2), h[1], m.r1), h[2], m.r0);
    // High halves weigh 2^8 times the next limb; those of the top limb come back times 20 * 2^8.
    V d0 = Ops::Add(lo0, Ops::Add(Ops::Slli<12>(hi2), Ops::Slli<10>(hi2)));
    V d1 = Ops::Add(lo1, Ops::Slli<8>(hi0));
    V d2 = Ops::Add(lo2, Ops::Slli<8>(hi1));
    const V mask44 = Ops::Set1(MASK44);
    d1 = Ops::Add(d1, Ops::Srli<44>(d0));
    d0 = Ops::And(d0, mask44);
    d2 = Ops::Add(d2, Ops::Srli<44>(d1));
    d1 = Ops::And(d1, mask44);
    const V top = Ops::Srli<42>(d2);
    d2 = Ops::And(d2, Ops::Set1(MASK42));
    d0 = Ops::Add(d0, Ops::Add(top, Ops::Slli<2>(top)));
    d1 = Ops::Add(d1, Ops::Srli<44>(d0));
    d0 = Ops::And(d0, mask44);
    h[0] = d0;
    h[1] = d1;
    h[2] = d2;
}

/** Eight blocks as radix-2^44 limbs with the 2^128 bit; lanes hold blocks 0, 4, 1, 5, 2, 6, 3, 7. */
IFMA_INLINE void LoadBlocks(V* m, const unsigned char* p)
{
    V lo, hi;
    Ops::LoadWords(p, lo, hi);
    const V mask44 = Ops::Set1(MASK44);
    m[0] = Ops::And(lo, mask44);
    m[1] = Ops::And(Ops::Or(Ops::Srli<44>(lo), Ops::Slli<20>(hi)), mask44);
    m[2] = Ops::Or(Ops::Srli<24>(hi), Ops::Set1(uint64_t{1} << 40));
}

/** The radix-2^44 representation for the generic lane routine; AVX-512 lanes only. */
struct Radix44Field {
    using Scalar = Radix44;
    static constexpr int LIMBS = 3;
    template <class>
    using Multiplier = Multiplier44;

    static Scalar FromBase64(uint64_t h0, uint64_t h1, uint64_t h2) { return ToRadix44(h0, h1, h2); }
    static Scalar Multiply(const Scalar& a, const Scalar& b) { return poly1305_detail::Multiply(a, b); }
    template <class>
    static Multiplier<Ops> PerLane(const Scalar* const* powers) { return poly1305_detail::PerLane(powers); }
    template <class>
    IFMA_INLINE static void MultiplyCarry(V* d, const V* h, const Multiplier<Ops>& m)
    {
        for (int i = 0; i < LIMBS; ++i) d[i] = h[i];
        MultiplyLanes(d, m);
    }
    template <class>
    IFMA_INLINE static void LoadBlocks(V* m, const unsigned char* p) { poly1305_detail::LoadBlocks(m, p); }
    /** The sums of the lanes' limbs back to h0 + h1 2^64 + h2 2^128, below 2^131. */
    static void ToBase64(const uint64_t* sum, uint64_t* h)
    {
        u128 d[3] = {sum[0], sum[1], sum[2]};
        uint64_t s[3];
        Carry(d, s);
        // Limb 1 may exceed its 44 bits slightly, so the limbs are added, not joined.
        u128 t = s[0] + (u128{s[1]} << 44);
        h[0] = static_cast<uint64_t>(t);
        t >>= 64;
        t += u128{s[2]} << 24;
        h[1] = static_cast<uint64_t>(t);
        h[2] = static_cast<uint64_t>(t >> 64);
    }
};

} // namespace

size_t BlocksAvx512Ifma(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks)
{
    return BlocksLanes<Avx512Ops, Radix44Field, 2>(h, r, m, blocks);
}

} // namespace poly1305_detail
