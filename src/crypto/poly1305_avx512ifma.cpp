// Poly1305 over many blocks for processors with the AVX-512 52-bit integer multiply-add (IFMA),
// reached only after run-time detection.
//
// Eight accumulators, one per 64-bit lane, in radix 2^44 (limbs of 44, 44 and 42 bits): a product
// of two limbs takes one low-half and one high-half multiply-add, nine of each per multiplication
// instead of twenty-five 32-bit products in radix 2^26. The high halves weigh 2^52 = 2^44 * 2^8,
// so they join the next limb shifted left by 8; 2^132 = 4 * 2^130 is 20 modulo 2^130 - 5, which
// folds the products above the top limb back in. As with the other lane routines, every step
// multiplies all lanes by r^8 and adds the next eight blocks, and the last group is weighted by
// r^8 down to r and summed.

#include <crypto/poly1305_avx512_ops.h>
#include <crypto/poly1305_impl.h>

#include <immintrin.h>


namespace poly1305_detail {
namespace {

using u128 = unsigned __int128;
constexpr uint64_t MASK44 = (uint64_t{1} << 44) - 1;
constexpr uint64_t MASK42 = (uint64_t{1} << 42) - 1;
constexpr size_t LANES = Avx512Ops::LANES;
/** A number modulo 2^130 - 5 in radix 2^44, limbs allowed slightly above their widths. */
struct Radix44 {
    uint64_t l[3];
};

Radix44 FromBase64(uint64_t h0, uint64_t h1, uint64_t h2)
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
struct VectorMultiplier {
    V r0, r1, r2, s1, s2;
};

VectorMultiplier PerLane(const Radix44* const* powers)
{
    uint64_t l[5][LANES];
    for (size_t lane = 0; lane < LANES; ++lane) {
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
IFMA_INLINE void MultiplyLanes(V* h, const VectorMultiplier& m)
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

} // namespace

size_t BlocksAvx512Ifma(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks)
{
    const size_t groups = blocks / LANES;
    if (groups < 2) return 0;

    // powers[k] = r^(k + 1).
    Radix44 powers[LANES];
    powers[0] = FromBase64(r[0], r[1], 0);
    for (size_t k = 1; k < LANES; ++k) powers[k] = Multiply(powers[k - 1], powers[0]);
    const Radix44* step_powers[LANES];
    for (auto& p : step_powers) p = &powers[LANES - 1];
    const VectorMultiplier step = PerLane(step_powers);

    V acc[3];
    LoadBlocks(acc, m);
    // The running value joins the first block of the first group, which sits in lane 0.
    const Radix44 h44 = FromBase64(h[0], h[1], h[2]);
    for (int i = 0; i < 3; ++i) {
        acc[i] = Ops::Add(acc[i], _mm512_maskz_set1_epi64(1, static_cast<long long>(h44.l[i])));
    }
    m += 16 * LANES;

    for (size_t g = 1; g < groups; ++g) {
        V next[3];
        LoadBlocks(next, m);
        MultiplyLanes(acc, step);
        for (int i = 0; i < 3; ++i) acc[i] = Ops::Add(acc[i], next[i]);
        m += 16 * LANES;
    }

    // Block j of the last group still needs r^(8 - j).
    const Radix44* final_powers[LANES];
    for (size_t lane = 0; lane < LANES; ++lane) final_powers[lane] = &powers[LANES - 1 - Ops::BlockOfLane(lane)];
    MultiplyLanes(acc, PerLane(final_powers));
    u128 sum[3];
    for (int i = 0; i < 3; ++i) sum[i] = Ops::SumLanes(acc[i]);
    uint64_t s[3];
    Carry(sum, s);

    // Limb 1 may exceed its 44 bits slightly, so the limbs are added, not joined.
    u128 t = s[0] + (u128{s[1]} << 44);
    h[0] = static_cast<uint64_t>(t);
    t >>= 64;
    t += u128{s[2]} << 24;
    h[1] = static_cast<uint64_t>(t);
    h[2] = static_cast<uint64_t>(t >> 64);
    return groups * LANES;
}

} // namespace poly1305_detail
