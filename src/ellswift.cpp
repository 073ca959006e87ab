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
// reduced (below p). Addition, subtraction and multiplication run without data-dependent branches;
// exponentiation uses public exponents only. The encoded values are public keys, so no secret
// passes through here, but the encoding of our own key should not leak more than the key itself.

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

/** p - 2: the exponent of inversion. */
constexpr uint64_t EXP_INVERSE[4] = {0xfffffffefffffc2dULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL};
/** (p + 1) / 4: the exponent of the square root (p = 3 mod 4). */
constexpr uint64_t EXP_SQRT[4] = {0xffffffffbfffff0cULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL, 0x3fffffffffffffffULL};

/** Reduces c * 2^256 + v (a value below 2p) to below p. */
Fe ReduceOnce(const uint64_t v[4], uint64_t c)
{
    Fe w;
    u128 acc = static_cast<u128>(v[0]) + P_COMPLEMENT;
    w.n[0] = static_cast<uint64_t>(acc);
    acc >>= 64;
    for (int i = 1; i < 4; ++i) {
        acc += v[i];
        w.n[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
    }
    // The value is at least p exactly when it carried past 2^256 before or after adding 2^256 - p.
    const uint64_t ge = c | static_cast<uint64_t>(acc);
    const uint64_t mask = 0 - ge;
    Fe r;
    for (int i = 0; i < 4; ++i) r.n[i] = (w.n[i] & mask) | (v[i] & ~mask);
    return r;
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

Fe Mul(const Fe& a, const Fe& b)
{
    uint64_t t[8] = {};
    for (int i = 0; i < 4; ++i) {
        u128 carry = 0;
        for (int j = 0; j < 4; ++j) {
            carry += static_cast<u128>(a.n[i]) * b.n[j] + t[i + j];
            t[i + j] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        t[i + 4] = static_cast<uint64_t>(carry);
    }
    // 2^256 = 2^256 - p (mod p): fold the high half in twice, then subtract p at most once.
    uint64_t r[4];
    u128 acc = 0;
    for (int i = 0; i < 4; ++i) {
        acc += static_cast<u128>(t[i + 4]) * P_COMPLEMENT + t[i];
        r[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
    }
    acc = static_cast<u128>(static_cast<uint64_t>(acc)) * P_COMPLEMENT + r[0];
    r[0] = static_cast<uint64_t>(acc);
    acc >>= 64;
    for (int i = 1; i < 4; ++i) {
        acc += r[i];
        r[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
    }
    return ReduceOnce(r, static_cast<uint64_t>(acc));
}

Fe Sqr(const Fe& a) { return Mul(a, a); }

/** a^e for a public exponent, with 4-bit windows. */
Fe Pow(const Fe& a, const uint64_t e[4])
{
    Fe table[16];
    table[0] = FE_ONE;
    for (int i = 1; i < 16; ++i) table[i] = Mul(table[i - 1], a);
    Fe r = FE_ONE;
    for (int limb = 3; limb >= 0; --limb) {
        for (int shift = 60; shift >= 0; shift -= 4) {
            for (int k = 0; k < 4; ++k) r = Sqr(r);
            const unsigned digit = static_cast<unsigned>((e[limb] >> shift) & 0xf);
            if (digit != 0) r = Mul(r, table[digit]);
        }
    }
    return r;
}

bool Equal(const Fe& a, const Fe& b)
{
    uint64_t diff = 0;
    for (int i = 0; i < 4; ++i) diff |= a.n[i] ^ b.n[i];
    return diff == 0;
}

bool IsZero(const Fe& a) { return Equal(a, FE_ZERO); }
bool IsOdd(const Fe& a) { return (a.n[0] & 1) != 0; }

/** The inverse; 0 maps to 0 (callers never invert zero). */
Fe Inverse(const Fe& a) { return Pow(a, EXP_INVERSE); }

/** A square root of a when one exists. */
bool Sqrt(const Fe& a, Fe& root)
{
    root = Pow(a, EXP_SQRT);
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
    if (ellswift.size() != SIZE) AssertionFailure(__FILE__, __LINE__, __func__, "ellswift.size() == SIZE");
    std::memcpy(m_bytes.data(), ellswift.data(), SIZE);
}

CPubKey EllSwiftPublicKey::ToPublicKey() const
{
    const auto point = ellswift::DecodePoint(m_bytes);
    CPubKey result{point};
    if (result.size() != point.size()) AssertionFailure(__FILE__, __LINE__, __func__, "sz == vch_bytes.size()");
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
    if ((pubkey[0] != 0x02 && pubkey[0] != 0x03) || !IsValidX(x)) {
        AssertionFailure(__FILE__, __LINE__, __func__, "pubkey is a valid compressed point");
    }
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
