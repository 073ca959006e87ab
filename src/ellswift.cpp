// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <ellswift.h>

#include <crypto/common.h>
#include <crypto/sha512.h>
#include <support/cleanse.h>
#include <util/check.h>

#include <cstring>

namespace {

// Arithmetic modulo the secp256k1 field prime p = 2^256 - 2^32 - 977, just what the XSwiftEC map
// and its inverse need. Elements are four 64-bit limbs, least significant first, always fully
// reduced (below p). Addition, subtraction, multiplication and the fixed exponent chains of
// inversion and square roots run without data-dependent branches. The encoded values are public
// keys, so no secret passes through here, but the encoding of our own key should not leak more
// than the key itself.

using u128 = unsigned __int128;

struct Fe {
    uint64_t n[4];
};

/** 2^256 - p. */
constexpr uint64_t P_COMPLEMENT = 0x1000003D1ULL;

constexpr Fe FE_ZERO{{0, 0, 0, 0}};
constexpr Fe FE_ONE{{1, 0, 0, 0}};
constexpr Fe FE_SEVEN{{7, 0, 0, 0}};
/** (p + 1) / 2, the inverse of 2. */
constexpr Fe FE_HALF{{0xffffffff7ffffe18ULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL, 0x7fffffffffffffffULL}};
/** The square root of -3 that is a^((p+1)/4) for a = -3 (the even one), as BIP 324 fixes it. */
constexpr Fe FE_SQRT_MINUS_3{{0x7d8d27ae1cd5f852ULL, 0xc61f6d15da14ecd4ULL, 0x233770c2a797962cULL, 0x0a2d2ba93507f1dfULL}};

/** Reduces c * 2^256 + v (a value below 2p) to below p. */
Fe ReduceOnce(const uint64_t v[4], uint64_t c)
{
    // w = v + (2^256 - p); the value is at least p exactly when this or the input carried past 2^256.
    u128 acc = static_cast<u128>(v[0]) + P_COMPLEMENT;
    const uint64_t w0 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + v[1];
    const uint64_t w1 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + v[2];
    const uint64_t w2 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + v[3];
    const uint64_t w3 = static_cast<uint64_t>(acc);
    const uint64_t mask = 0 - (c | static_cast<uint64_t>(acc >> 64));
    return Fe{{(w0 & mask) | (v[0] & ~mask), (w1 & mask) | (v[1] & ~mask), (w2 & mask) | (v[2] & ~mask),
               (w3 & mask) | (v[3] & ~mask)}};
}

Fe Add(const Fe& a, const Fe& b)
{
    uint64_t v[4];
    u128 acc = 0;
    for (int i = 0; i < 4; ++i) {
        acc += static_cast<u128>(a.n[i]) + b.n[i];
        v[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
    }
    return ReduceOnce(v, static_cast<uint64_t>(acc));
}

Fe Sub(const Fe& a, const Fe& b)
{
    Fe r;
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = static_cast<u128>(a.n[i]) - b.n[i] - borrow;
        r.n[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    // On a borrow the result wrapped by 2^256; adding p means subtracting 2^256 - p.
    const uint64_t sub = P_COMPLEMENT & (0 - borrow);
    borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = static_cast<u128>(r.n[i]) - (i == 0 ? sub : 0) - borrow;
        r.n[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    return r;
}

Fe Negate(const Fe& a) { return Sub(FE_ZERO, a); }

/** Reduces a 512-bit product: 2^256 = 2^256 - p (mod p), so the high half is folded in twice. */
Fe Reduce512(const uint64_t t[8])
{
    // First fold: t[0..3] + t[4..7] * (2^256 - p), a value below 2^290.
    u128 acc = static_cast<u128>(t[4]) * P_COMPLEMENT + t[0];
    uint64_t r0 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + static_cast<u128>(t[5]) * P_COMPLEMENT + t[1];
    uint64_t r1 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + static_cast<u128>(t[6]) * P_COMPLEMENT + t[2];
    uint64_t r2 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + static_cast<u128>(t[7]) * P_COMPLEMENT + t[3];
    uint64_t r3 = static_cast<uint64_t>(acc);
    const uint64_t top = static_cast<uint64_t>(acc >> 64);
    // Second fold of the few bits above 2^256.
    acc = static_cast<u128>(top) * P_COMPLEMENT + r0;
    r0 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r1;
    r1 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r2;
    r2 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r3;
    r3 = static_cast<uint64_t>(acc);
    const uint64_t v[4] = {r0, r1, r2, r3};
    return ReduceOnce(v, static_cast<uint64_t>(acc >> 64));
}

/** Adds a * b to the three-word column accumulator (c0, c1, c2). */
inline void MulAdd(uint64_t a, uint64_t b, uint64_t& c0, uint64_t& c1, uint64_t& c2)
{
    const u128 t = static_cast<u128>(a) * b;
    const uint64_t lo = static_cast<uint64_t>(t);
    uint64_t hi = static_cast<uint64_t>(t >> 64);
    c0 += lo;
    hi += c0 < lo;
    c1 += hi;
    c2 += c1 < hi;
}

/** Adds 2 * a * b to the column accumulator. */
inline void MulAdd2(uint64_t a, uint64_t b, uint64_t& c0, uint64_t& c1, uint64_t& c2)
{
    MulAdd(a, b, c0, c1, c2);
    MulAdd(a, b, c0, c1, c2);
}

/** Ends a column: its low word is the result word, the rest carries into the next column. */
inline uint64_t NextColumn(uint64_t& c0, uint64_t& c1, uint64_t& c2)
{
    const uint64_t out = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
    return out;
}

Fe Mul(const Fe& x, const Fe& y)
{
    const uint64_t* a = x.n;
    const uint64_t* b = y.n;
    uint64_t t[8];
    uint64_t c0 = 0, c1 = 0, c2 = 0;
    MulAdd(a[0], b[0], c0, c1, c2);
    t[0] = NextColumn(c0, c1, c2);
    MulAdd(a[0], b[1], c0, c1, c2);
    MulAdd(a[1], b[0], c0, c1, c2);
    t[1] = NextColumn(c0, c1, c2);
    MulAdd(a[0], b[2], c0, c1, c2);
    MulAdd(a[1], b[1], c0, c1, c2);
    MulAdd(a[2], b[0], c0, c1, c2);
    t[2] = NextColumn(c0, c1, c2);
    MulAdd(a[0], b[3], c0, c1, c2);
    MulAdd(a[1], b[2], c0, c1, c2);
    MulAdd(a[2], b[1], c0, c1, c2);
    MulAdd(a[3], b[0], c0, c1, c2);
    t[3] = NextColumn(c0, c1, c2);
    MulAdd(a[1], b[3], c0, c1, c2);
    MulAdd(a[2], b[2], c0, c1, c2);
    MulAdd(a[3], b[1], c0, c1, c2);
    t[4] = NextColumn(c0, c1, c2);
    MulAdd(a[2], b[3], c0, c1, c2);
    MulAdd(a[3], b[2], c0, c1, c2);
    t[5] = NextColumn(c0, c1, c2);
    MulAdd(a[3], b[3], c0, c1, c2);
    t[6] = NextColumn(c0, c1, c2);
    t[7] = c0;
    return Reduce512(t);
}

Fe Sqr(const Fe& x)
{
    const uint64_t* a = x.n;
    uint64_t t[8];
    uint64_t c0 = 0, c1 = 0, c2 = 0;
    MulAdd(a[0], a[0], c0, c1, c2);
    t[0] = NextColumn(c0, c1, c2);
    MulAdd2(a[0], a[1], c0, c1, c2);
    t[1] = NextColumn(c0, c1, c2);
    MulAdd2(a[0], a[2], c0, c1, c2);
    MulAdd(a[1], a[1], c0, c1, c2);
    t[2] = NextColumn(c0, c1, c2);
    MulAdd2(a[0], a[3], c0, c1, c2);
    MulAdd2(a[1], a[2], c0, c1, c2);
    t[3] = NextColumn(c0, c1, c2);
    MulAdd2(a[1], a[3], c0, c1, c2);
    MulAdd(a[2], a[2], c0, c1, c2);
    t[4] = NextColumn(c0, c1, c2);
    MulAdd2(a[2], a[3], c0, c1, c2);
    t[5] = NextColumn(c0, c1, c2);
    MulAdd(a[3], a[3], c0, c1, c2);
    t[6] = NextColumn(c0, c1, c2);
    t[7] = c0;
    return Reduce512(t);
}

Fe SqrN(Fe a, int n)
{
    while (n-- > 0) a = Sqr(a);
    return a;
}

/** a^(2^k - 1) for the k that both exponent chains below are built from. */
struct PowerChain {
    Fe x2, x22, x223;
};

PowerChain MakePowerChain(const Fe& a)
{
    PowerChain c;
    c.x2 = Mul(Sqr(a), a);
    const Fe x3 = Mul(Sqr(c.x2), a);
    const Fe x6 = Mul(SqrN(x3, 3), x3);
    const Fe x9 = Mul(SqrN(x6, 3), x3);
    const Fe x11 = Mul(SqrN(x9, 2), c.x2);
    c.x22 = Mul(SqrN(x11, 11), x11);
    const Fe x44 = Mul(SqrN(c.x22, 22), c.x22);
    const Fe x88 = Mul(SqrN(x44, 44), x44);
    const Fe x176 = Mul(SqrN(x88, 88), x88);
    const Fe x220 = Mul(SqrN(x176, 44), x44);
    c.x223 = Mul(SqrN(x220, 3), x3);
    return c;
}

bool Equal(const Fe& a, const Fe& b)
{
    uint64_t diff = 0;
    for (int i = 0; i < 4; ++i) diff |= a.n[i] ^ b.n[i];
    return diff == 0;
}

bool IsZero(const Fe& a) { return Equal(a, FE_ZERO); }
bool IsOdd(const Fe& a) { return (a.n[0] & 1) != 0; }

/** The inverse a^(p-2); 0 maps to 0 (callers never invert zero). */
Fe Inverse(const Fe& a)
{
    const PowerChain c = MakePowerChain(a);
    Fe t = Mul(SqrN(c.x223, 23), c.x22);
    t = Mul(SqrN(t, 5), a);
    t = Mul(SqrN(t, 3), c.x2);
    return Mul(SqrN(t, 2), a);
}

/** A square root a^((p+1)/4) (p = 3 mod 4), when a is a square. */
bool Sqrt(const Fe& a, Fe& root)
{
    const PowerChain c = MakePowerChain(a);
    Fe t = Mul(SqrN(c.x223, 23), c.x22);
    t = Mul(SqrN(t, 6), c.x2);
    root = SqrN(t, 2);
    return Equal(Sqr(root), a);
}

bool IsSquare(const Fe& a)
{
    Fe unused;
    return Sqrt(a, unused);
}

/** Whether x^3 + 7 is a square, i.e. x is the x coordinate of a curve point. */
bool IsValidX(const Fe& x)
{
    return IsSquare(Add(Mul(Sqr(x), x), FE_SEVEN));
}

/** 32 big-endian bytes, reduced modulo p. */
Fe FromBytes(const unsigned char* in)
{
    uint64_t v[4];
    for (int i = 0; i < 4; ++i) v[i] = ReadBE64(in + 8 * (3 - i));
    return ReduceOnce(v, 0);
}

void ToBytes(const Fe& a, unsigned char* out)
{
    for (int i = 0; i < 4; ++i) WriteBE64(out + 8 * (3 - i), a.n[i]);
}

/** The XSwiftEC map of BIP 324 on field elements: always a valid x coordinate. */
Fe XSwiftEC(Fe u, Fe t)
{
    if (IsZero(u)) u = FE_ONE;
    if (IsZero(t)) t = FE_ONE;
    const Fe u3_plus_7 = Add(Mul(Sqr(u), u), FE_SEVEN);
    Fe t2 = Sqr(t);
    if (IsZero(Add(u3_plus_7, t2))) {
        t = Add(t, t);
        t2 = Sqr(t);
    }
    // X = (u^3 + 7 - t^2) / (2t), Y = (X + t) / (sqrt(-3) u); neither denominator is zero, and Y is
    // not zero either because u^3 + t^2 + 7 is not.
    const Fe X = Mul(Sub(u3_plus_7, t2), Inverse(Add(t, t)));
    const Fe Y = Mul(Add(X, t), Inverse(Mul(FE_SQRT_MINUS_3, u)));
    // Candidates u + 4Y^2, then (-X/Y - u)/2, then (X/Y - u)/2. The product of their curve values is
    // a square, so when the first two fail the third is a valid x coordinate.
    const Fe Y2 = Sqr(Y);
    const Fe x3 = Add(u, Add(Add(Y2, Y2), Add(Y2, Y2)));
    if (IsValidX(x3)) return x3;
    const Fe x_over_y = Mul(X, Inverse(Y));
    const Fe x2 = Mul(Sub(Negate(x_over_y), u), FE_HALF);
    if (IsValidX(x2)) return x2;
    return Mul(Sub(x_over_y, u), FE_HALF);
}

/** The inverse map of BIP 324 for one of its eight branches. */
std::optional<Fe> XSwiftECInv(const Fe& x, const Fe& u, unsigned int c)
{
    const Fe u2 = Sqr(u);
    const Fe u3_plus_7 = Add(Mul(u2, u), FE_SEVEN);
    Fe s;
    Fe v;
    if ((c & 2) == 0) {
        // x is the second or third candidate; it is only decoded as such when neither the first
        // candidate nor the other of the pair (-x - u) is valid.
        if (IsValidX(Sub(Negate(x), u))) return std::nullopt;
        v = x;
        const Fe denom = Add(Add(u2, Mul(u, v)), Sqr(v));
        if (IsZero(denom)) return std::nullopt;
        s = Negate(Mul(u3_plus_7, Inverse(denom)));
    } else {
        // x is the first candidate u + 4Y^2.
        s = Sub(x, u);
        if (IsZero(s)) return std::nullopt;
        const Fe four_u3_plus_7 = Add(Add(u3_plus_7, u3_plus_7), Add(u3_plus_7, u3_plus_7));
        const Fe three_s_u2 = Mul(Add(Add(s, s), s), u2);
        Fe r;
        if (!Sqrt(Negate(Mul(s, Add(four_u3_plus_7, three_s_u2))), r)) return std::nullopt;
        if ((c & 1) != 0 && IsZero(r)) return std::nullopt;
        v = Mul(Add(Negate(u), Mul(r, Inverse(s))), FE_HALF);
    }
    Fe w;
    if (!Sqrt(s, w)) return std::nullopt;
    const Fe one_minus = Sub(FE_ONE, FE_SQRT_MINUS_3);
    const Fe one_plus = Add(FE_ONE, FE_SQRT_MINUS_3);
    switch (c & 5) {
    case 0: return Negate(Mul(w, Add(Mul(Mul(u, one_minus), FE_HALF), v)));
    case 1: return Mul(w, Add(Mul(Mul(u, one_plus), FE_HALF), v));
    case 4: return Mul(w, Add(Mul(Mul(u, one_minus), FE_HALF), v));
    default: return Negate(Mul(w, Add(Mul(Mul(u, one_plus), FE_HALF), v)));
    }
}

void SplitEncoding(std::span<const std::byte, EllSwiftPublicKey::SIZE> ellswift, Fe& u, Fe& t)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(ellswift.data());
    u = FromBytes(bytes);
    t = FromBytes(bytes + 32);
}

} // namespace

EllSwiftPublicKey::EllSwiftPublicKey(std::span<const std::byte> ellswift)
{
    Assert(ellswift.size() == SIZE);
    std::memcpy(m_bytes.data(), ellswift.data(), SIZE);
}

CPubKey EllSwiftPublicKey::ToPublicKey() const
{
    const auto point = ellswift::DecodePoint(m_bytes);
    CPubKey result{point};
    Assert(result.size() == point.size(), "sz == vch_bytes.size()");
    return result;
}

namespace ellswift {

FieldBytes DecodeX(std::span<const std::byte, EllSwiftPublicKey::SIZE> ellswift)
{
    Fe u, t;
    SplitEncoding(ellswift, u, t);
    FieldBytes out;
    ToBytes(XSwiftEC(u, t), out.data());
    return out;
}

std::array<unsigned char, CPubKey::COMPRESSED_SIZE> DecodePoint(std::span<const std::byte, EllSwiftPublicKey::SIZE> ellswift)
{
    Fe u, t;
    SplitEncoding(ellswift, u, t);
    std::array<unsigned char, CPubKey::COMPRESSED_SIZE> out;
    // y has the parity of t as read (t reduced, before the zero substitution of the map).
    out[0] = IsOdd(t) ? 0x03 : 0x02;
    ToBytes(XSwiftEC(u, t), out.data() + 1);
    return out;
}

std::optional<FieldBytes> XSwiftECInverse(const FieldBytes& x, const FieldBytes& u, unsigned int c)
{
    const auto t = XSwiftECInv(FromBytes(x.data()), FromBytes(u.data()), c & 7);
    if (!t) return std::nullopt;
    FieldBytes out;
    ToBytes(*t, out.data());
    return out;
}

std::array<std::byte, EllSwiftPublicKey::SIZE> Encode(std::span<const unsigned char, CPubKey::COMPRESSED_SIZE> pubkey,
                                                      std::span<const unsigned char, 32> seed)
{
    const Fe x = FromBytes(pubkey.data() + 1);
    Assert((pubkey[0] == 0x02 || pubkey[0] == 0x03) && IsValidX(x), "pubkey is a valid compressed point");
    const bool y_odd = pubkey[0] == 0x03;

    std::array<std::byte, EllSwiftPublicKey::SIZE> out;
    auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
    unsigned char stream[CSHA512::OUTPUT_SIZE];
    // About a quarter of the (u, branch) pairs have a solution, so this ends after a few rounds.
    for (uint32_t counter = 0;; ++counter) {
        unsigned char counter_bytes[4];
        WriteLE32(counter_bytes, counter);
        CSHA512{}.Write(seed.data(), seed.size()).Write(counter_bytes, sizeof(counter_bytes)).Finalize(stream);
        const Fe u = FromBytes(stream);
        const unsigned int branch = stream[32] & 7;
        if (IsZero(u)) continue; // decoding would read 0 as 1
        const auto t = XSwiftECInv(x, u, branch);
        if (!t || IsZero(*t)) continue;
        // Decoding doubles t in one special case; taking only encodings that decode back keeps that
        // corner (and a zero t, which decoding reads as 1) from ever producing a wrong key.
        if (!Equal(XSwiftEC(u, *t), x)) continue;
        // x does not change when t is negated; the sign carries the parity of y.
        const Fe t_final = IsOdd(*t) == y_odd ? *t : Negate(*t);
        ToBytes(u, out_bytes);
        ToBytes(t_final, out_bytes + 32);
        break;
    }
    WipeMemory(stream, sizeof(stream));
    return out;
}

} // namespace ellswift
