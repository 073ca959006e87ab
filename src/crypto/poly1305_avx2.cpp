// Poly1305 over many blocks for processors with AVX2, reached only after run-time detection.
//
// Four lanes each carry their own accumulator in radix 2^26 (five limbs, so that every partial
// product fits a 32x32->64 multiplication). Every step multiplies all lanes by r^4 and adds the
// next four blocks; at the end the lanes are weighted by r^4, r^3, r^2 and r and summed, which
// gives exactly the value of the block-by-block Horner evaluation.

#include <crypto/poly1305_impl.h>

#include <immintrin.h>

#include <cstring>

namespace poly1305_detail {

namespace {

using u128 = unsigned __int128;
constexpr uint64_t MASK26 = 0x3ffffff;

/** A number modulo 2^130 - 5 in radix 2^26, limbs allowed slightly above 26 bits. */
struct Radix26 {
    uint64_t l[5];
};

Radix26 FromBase64(uint64_t h0, uint64_t h1, uint64_t h2)
{
    return {{h0 & MASK26, (h0 >> 26) & MASK26, ((h0 >> 52) | (h1 << 12)) & MASK26, (h1 >> 14) & MASK26,
             (h1 >> 40) | (h2 << 24)}};
}

/** Carries every limb into the next one; the part above 2^130 comes back in times 5. */
void Carry(uint64_t* d)
{
    uint64_t c;
    c = d[0] >> 26, d[0] &= MASK26, d[1] += c;
    c = d[1] >> 26, d[1] &= MASK26, d[2] += c;
    c = d[2] >> 26, d[2] &= MASK26, d[3] += c;
    c = d[3] >> 26, d[3] &= MASK26, d[4] += c;
    c = d[4] >> 26, d[4] &= MASK26, d[0] += c * 5;
    c = d[0] >> 26, d[0] &= MASK26, d[1] += c;
}

Radix26 Multiply(const Radix26& a, const Radix26& b)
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

/** One multiplier in vector form: its limbs and the limbs times 5, one lane per accumulator. */
struct VectorMultiplier {
    __m256i r[5];
    __m256i s[5]; // s[0] is unused
};

VectorMultiplier Broadcast(const Radix26& a)
{
    VectorMultiplier m;
    for (int i = 0; i < 5; ++i) {
        m.r[i] = _mm256_set1_epi64x(static_cast<long long>(a.l[i]));
        m.s[i] = _mm256_set1_epi64x(static_cast<long long>(a.l[i] * 5));
    }
    return m;
}

VectorMultiplier PerLane(const Radix26& lane0, const Radix26& lane1, const Radix26& lane2, const Radix26& lane3)
{
    VectorMultiplier m;
    for (int i = 0; i < 5; ++i) {
        m.r[i] = _mm256_setr_epi64x(static_cast<long long>(lane0.l[i]), static_cast<long long>(lane1.l[i]),
                                    static_cast<long long>(lane2.l[i]), static_cast<long long>(lane3.l[i]));
        m.s[i] = _mm256_setr_epi64x(static_cast<long long>(lane0.l[i] * 5), static_cast<long long>(lane1.l[i] * 5),
                                    static_cast<long long>(lane2.l[i] * 5), static_cast<long long>(lane3.l[i] * 5));
    }
    return m;
}

inline __m256i Mul(__m256i a, __m256i b) { return _mm256_mul_epu32(a, b); }
inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }

/** d = h * m without carrying (limbs up to about 2^59). */
inline void MultiplyLanes(__m256i* d, const __m256i* h, const VectorMultiplier& m)
{
    d[0] = Add(Add(Add(Mul(h[0], m.r[0]), Mul(h[1], m.s[4])), Add(Mul(h[2], m.s[3]), Mul(h[3], m.s[2]))), Mul(h[4], m.s[1]));
    d[1] = Add(Add(Add(Mul(h[0], m.r[1]), Mul(h[1], m.r[0])), Add(Mul(h[2], m.s[4]), Mul(h[3], m.s[3]))), Mul(h[4], m.s[2]));
    d[2] = Add(Add(Add(Mul(h[0], m.r[2]), Mul(h[1], m.r[1])), Add(Mul(h[2], m.r[0]), Mul(h[3], m.s[4]))), Mul(h[4], m.s[3]));
    d[3] = Add(Add(Add(Mul(h[0], m.r[3]), Mul(h[1], m.r[2])), Add(Mul(h[2], m.r[1]), Mul(h[3], m.r[0]))), Mul(h[4], m.s[4]));
    d[4] = Add(Add(Add(Mul(h[0], m.r[4]), Mul(h[1], m.r[3])), Add(Mul(h[2], m.r[2]), Mul(h[3], m.r[1]))), Mul(h[4], m.r[0]));
}

inline void CarryLanes(__m256i* d)
{
    const __m256i mask = _mm256_set1_epi64x(MASK26);
    __m256i c;
    c = _mm256_srli_epi64(d[0], 26), d[0] = _mm256_and_si256(d[0], mask), d[1] = Add(d[1], c);
    c = _mm256_srli_epi64(d[3], 26), d[3] = _mm256_and_si256(d[3], mask), d[4] = Add(d[4], c);
    c = _mm256_srli_epi64(d[1], 26), d[1] = _mm256_and_si256(d[1], mask), d[2] = Add(d[2], c);
    c = _mm256_srli_epi64(d[4], 26), d[4] = _mm256_and_si256(d[4], mask);
    d[0] = Add(d[0], Add(c, _mm256_slli_epi64(c, 2)));
    c = _mm256_srli_epi64(d[2], 26), d[2] = _mm256_and_si256(d[2], mask), d[3] = Add(d[3], c);
    c = _mm256_srli_epi64(d[0], 26), d[0] = _mm256_and_si256(d[0], mask), d[1] = Add(d[1], c);
    c = _mm256_srli_epi64(d[3], 26), d[3] = _mm256_and_si256(d[3], mask), d[4] = Add(d[4], c);
}

/** Four blocks as radix-2^26 limbs with the 2^128 bit set; lanes hold blocks 0, 2, 1, 3. */
inline void LoadBlocks(__m256i* m, const unsigned char* p)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));      // blocks 0, 1
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));  // blocks 2, 3
    const __m256i lo = _mm256_unpacklo_epi64(a, b);
    const __m256i hi = _mm256_unpackhi_epi64(a, b);
    const __m256i mask = _mm256_set1_epi64x(MASK26);
    m[0] = _mm256_and_si256(lo, mask);
    m[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask);
    m[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask);
    m[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask);
    m[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24));
}

uint64_t SumLanes(__m256i v)
{
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

} // namespace

size_t BlocksAvx2(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks)
{
    const size_t groups = blocks / 4;
    if (groups < 2) return 0;

    const Radix26 r1 = FromBase64(r[0], r[1], 0);
    const Radix26 r2 = Multiply(r1, r1);
    const Radix26 r3 = Multiply(r2, r1);
    const Radix26 r4 = Multiply(r2, r2);
    const VectorMultiplier step = Broadcast(r4);

    __m256i acc[5];
    LoadBlocks(acc, m);
    const Radix26 h26 = FromBase64(h[0], h[1], h[2]);
    for (int i = 0; i < 5; ++i) {
        acc[i] = Add(acc[i], _mm256_setr_epi64x(static_cast<long long>(h26.l[i]), 0, 0, 0));
    }
    m += 64;

    for (size_t g = 1; g < groups; ++g) {
        __m256i d[5], next[5];
        MultiplyLanes(d, acc, step);
        CarryLanes(d);
        LoadBlocks(next, m);
        for (int i = 0; i < 5; ++i) acc[i] = Add(d[i], next[i]);
        m += 64;
    }

    // Lanes hold the blocks in the order 0, 2, 1, 3 of each group.
    __m256i d[5];
    MultiplyLanes(d, acc, PerLane(r4, r2, r3, r1));
    uint64_t sum[5];
    for (int i = 0; i < 5; ++i) sum[i] = SumLanes(d[i]);
    Carry(sum);

    u128 t = u128{sum[0]} + (u128{sum[1]} << 26) + (u128{sum[2]} << 52);
    h[0] = static_cast<uint64_t>(t);
    t >>= 64;
    t += (u128{sum[3]} << 14) + (u128{sum[4]} << 40);
    h[1] = static_cast<uint64_t>(t);
    h[2] = static_cast<uint64_t>(t >> 64);
    return groups * 4;
}

} // namespace poly1305_detail
