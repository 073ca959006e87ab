#include <crypto/muhash.h>

#include <crypto/chacha20.h>
#include <crypto/cleanse.h>
#include <crypto/common.h>
#include <crypto/sha256.h>

#include <cassert>
#include <cstring>

namespace {

using u128 = unsigned __int128;
constexpr size_t LIMBS = Uint3072::LIMBS;
constexpr uint64_t K = Uint3072::MAX_PRIME_DIFF;

/** A 192-bit accumulator for sums of 128-bit products. */
struct Accumulator {
    uint64_t c0{0}, c1{0}, c2{0};

    void MulAdd(uint64_t a, uint64_t b)
    {
        u128 t = u128{a} * b;
        u128 s = u128{c0} + static_cast<uint64_t>(t);
        c0 = static_cast<uint64_t>(s);
        s = u128{c1} + static_cast<uint64_t>(t >> 64) + static_cast<uint64_t>(s >> 64);
        c1 = static_cast<uint64_t>(s);
        c2 += static_cast<uint64_t>(s >> 64);
    }

    /** Adds other * K; the folded part of a product stays below 2^192. */
    void AddTimesK(const Accumulator& other)
    {
        u128 t0 = u128{other.c0} * K;
        u128 t1 = u128{other.c1} * K + static_cast<uint64_t>(t0 >> 64);
        uint64_t t2 = other.c2 * K + static_cast<uint64_t>(t1 >> 64);
        u128 s = u128{c0} + static_cast<uint64_t>(t0);
        c0 = static_cast<uint64_t>(s);
        s = u128{c1} + static_cast<uint64_t>(t1) + static_cast<uint64_t>(s >> 64);
        c1 = static_cast<uint64_t>(s);
        c2 += t2 + static_cast<uint64_t>(s >> 64);
    }

    uint64_t ShiftOut()
    {
        uint64_t low = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
        return low;
    }
};

/** p in limbs. */
constexpr uint64_t PRIME_LIMB0 = 0 - K;

bool IsZero(const uint64_t* x, size_t n)
{
    uint64_t acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= x[i];
    return acc == 0;
}

bool IsOne(const uint64_t* x, size_t n)
{
    if (x[0] != 1) return false;
    return IsZero(x + 1, n - 1);
}

/** x >= y over n limbs. */
bool GreaterOrEqual(const uint64_t* x, const uint64_t* y, size_t n)
{
    for (size_t i = n; i-- > 0;) {
        if (x[i] != y[i]) return x[i] > y[i];
    }
    return true;
}

/** x -= y over n limbs; returns the borrow. */
uint64_t Subtract(uint64_t* x, const uint64_t* y, size_t n)
{
    uint64_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        u128 d = u128{x[i]} - y[i] - borrow;
        x[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    return borrow;
}

/** x >>= 1 over n limbs, with top_bit shifted in at the top. */
void HalveInto(uint64_t* x, size_t n, uint64_t top_bit)
{
    for (size_t i = 0; i + 1 < n; ++i) x[i] = (x[i] >> 1) | (x[i + 1] << 63);
    x[n - 1] = (x[n - 1] >> 1) | (top_bit << 63);
}

/** x = x / 2 mod p for x < p. */
void HalveModP(uint64_t* x)
{
    if (x[0] & 1) {
        // x + p is even; it may need 3073 bits, so the carry is shifted back in.
        u128 s = u128{x[0]} + PRIME_LIMB0;
        x[0] = static_cast<uint64_t>(s);
        uint64_t carry = static_cast<uint64_t>(s >> 64);
        for (size_t i = 1; i < LIMBS; ++i) {
            s = u128{x[i]} + ~uint64_t{0} + carry;
            x[i] = static_cast<uint64_t>(s);
            carry = static_cast<uint64_t>(s >> 64);
        }
        HalveInto(x, LIMBS, carry);
    } else {
        HalveInto(x, LIMBS, 0);
    }
}

/** x = x - y mod p for x, y < p. */
void SubtractModP(uint64_t* x, const uint64_t* y)
{
    if (Subtract(x, y, LIMBS)) {
        // x now holds x - y + 2^3072; adding p means subtracting K modulo 2^3072.
        uint64_t borrow = K;
        for (size_t i = 0; i < LIMBS && borrow; ++i) {
            uint64_t before = x[i];
            x[i] = before - borrow;
            borrow = before < borrow ? 1 : 0;
        }
    }
}

} // namespace

Uint3072::Uint3072(std::span<const unsigned char, BYTE_SIZE> bytes) noexcept
{
    for (size_t i = 0; i < LIMBS; ++i) limbs[i] = ReadLE64(bytes.data() + 8 * i);
}

void Uint3072::ToBytes(std::span<unsigned char, BYTE_SIZE> out) const noexcept
{
    for (size_t i = 0; i < LIMBS; ++i) WriteLE64(out.data() + 8 * i, limbs[i]);
}

void Uint3072::SetToOne() noexcept
{
    limbs[0] = 1;
    for (size_t i = 1; i < LIMBS; ++i) limbs[i] = 0;
}

bool Uint3072::IsOverflow() const noexcept
{
    if (limbs[0] < PRIME_LIMB0) return false;
    for (size_t i = 1; i < LIMBS; ++i) {
        if (limbs[i] != ~uint64_t{0}) return false;
    }
    return true;
}

void Uint3072::FullReduce() noexcept
{
    uint64_t carry = K;
    for (size_t i = 0; i < LIMBS; ++i) {
        u128 s = u128{limbs[i]} + carry;
        limbs[i] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
}

void Uint3072::Multiply(const Uint3072& a) noexcept
{
    // Schoolbook product; the half above 2^3072 is folded in on the fly, since 2^3072 = K mod p.
    uint64_t tmp[LIMBS];
    Accumulator acc;
    for (size_t j = 0; j + 1 < LIMBS; ++j) {
        Accumulator high;
        for (size_t i = j + 1; i < LIMBS; ++i) high.MulAdd(limbs[i], a.limbs[LIMBS + j - i]);
        acc.AddTimesK(high);
        for (size_t i = 0; i <= j; ++i) acc.MulAdd(limbs[i], a.limbs[j - i]);
        tmp[j] = acc.ShiftOut();
    }
    for (size_t i = 0; i < LIMBS; ++i) acc.MulAdd(limbs[i], a.limbs[LIMBS - 1 - i]);
    tmp[LIMBS - 1] = acc.ShiftOut();

    // Second fold: what is left above 2^3072 (under 2^72: the accumulator's third limb is empty),
    // times K and kept to two limbs, goes back in at the bottom.
    assert(acc.c2 == 0);
    const u128 fold = u128{acc.c0} * K;
    uint64_t c0 = static_cast<uint64_t>(fold);
    uint64_t c1 = acc.c1 * K + static_cast<uint64_t>(fold >> 64);
    for (size_t i = 0; i < LIMBS; ++i) {
        const u128 s = u128{tmp[i]} + c0;
        limbs[i] = static_cast<uint64_t>(s);
        const u128 next = u128{c1} + static_cast<uint64_t>(s >> 64);
        c0 = static_cast<uint64_t>(next);
        c1 = static_cast<uint64_t>(next >> 64);
    }
    assert(c1 == 0);
    assert(c0 == 0 || c0 == 1);

    if (IsOverflow()) FullReduce();
    // A carry out of the top stands for 2^3072, which is K modulo p.
    if (c0) FullReduce();
}

Uint3072 Uint3072::GetInverse() const noexcept
{
    // Binary extended Euclid on (this, p). The data is public, so variable time is fine; the
    // invariants are x1 * this = u and x2 * this = v (mod p).
    uint64_t u[LIMBS], v[LIMBS], x1[LIMBS], x2[LIMBS];
    std::memcpy(u, limbs, sizeof(u));
    v[0] = PRIME_LIMB0;
    for (size_t i = 1; i < LIMBS; ++i) v[i] = ~uint64_t{0};
    x1[0] = 1;
    x2[0] = 0;
    for (size_t i = 1; i < LIMBS; ++i) x1[i] = x2[i] = 0;

    Uint3072 result;
    if (IsZero(u, LIMBS)) {
        for (size_t i = 0; i < LIMBS; ++i) result.limbs[i] = 0;
        return result;
    }

    // Both u and v shrink; only their low n limbs can be non-zero.
    size_t n = LIMBS;
    while (!IsOne(u, n) && !IsOne(v, n)) {
        while ((u[0] & 1) == 0) {
            HalveInto(u, n, 0);
            HalveModP(x1);
        }
        while ((v[0] & 1) == 0) {
            HalveInto(v, n, 0);
            HalveModP(x2);
        }
        if (GreaterOrEqual(u, v, n)) {
            Subtract(u, v, n);
            SubtractModP(x1, x2);
        } else {
            Subtract(v, u, n);
            SubtractModP(x2, x1);
        }
        while (n > 1 && u[n - 1] == 0 && v[n - 1] == 0) --n;
    }
    std::memcpy(result.limbs, IsOne(u, n) ? x1 : x2, sizeof(result.limbs));
    return result;
}

void Uint3072::Divide(const Uint3072& a) noexcept
{
    if (IsOverflow()) FullReduce();
    Uint3072 divisor = a;
    if (divisor.IsOverflow()) divisor.FullReduce();
    Multiply(divisor.GetInverse());
    if (IsOverflow()) FullReduce();
}

Uint3072 MuHash3072::ElementFromBytes(std::span<const unsigned char> in) noexcept
{
    unsigned char key[32];
    Sha256Hasher().Write(in.data(), in.size()).Finalize(key);
    unsigned char bytes[Uint3072::BYTE_SIZE];
    {
        ChaCha20Block chacha20{std::as_bytes(std::span{key})};
        chacha20.Keystream(std::as_writable_bytes(std::span{bytes}));
    }
    Uint3072 element{bytes};
    WipeMemory(key, sizeof(key));
    return element;
}

MuHash3072::MuHash3072(std::span<const unsigned char> in) noexcept
    : m_numerator(ElementFromBytes(in))
{
}

MuHash3072& MuHash3072::Insert(std::span<const unsigned char> in) noexcept
{
    m_numerator.Multiply(ElementFromBytes(in));
    return *this;
}

MuHash3072& MuHash3072::Remove(std::span<const unsigned char> in) noexcept
{
    m_denominator.Multiply(ElementFromBytes(in));
    return *this;
}

MuHash3072& MuHash3072::operator*=(const MuHash3072& mul) noexcept
{
    m_numerator.Multiply(mul.m_numerator);
    m_denominator.Multiply(mul.m_denominator);
    return *this;
}

MuHash3072& MuHash3072::operator/=(const MuHash3072& div) noexcept
{
    // Multiply before touching anything, so that x /= x works on the original values.
    const Uint3072 div_numerator = div.m_numerator;
    m_numerator.Multiply(div.m_denominator);
    m_denominator.Multiply(div_numerator);
    return *this;
}

void MuHash3072::Finalize(std::span<unsigned char, 32> out) noexcept
{
    m_numerator.Divide(m_denominator);
    m_denominator.SetToOne();
    unsigned char data[Uint3072::BYTE_SIZE];
    m_numerator.ToBytes(data);
    Sha256Hasher().Write(data, sizeof(data)).Finalize(out.data());
}

void MuHash3072::ToBytes(std::span<unsigned char, SERIALIZED_SIZE> out) const noexcept
{
    m_numerator.ToBytes(out.first<Uint3072::BYTE_SIZE>());
    m_denominator.ToBytes(out.last<Uint3072::BYTE_SIZE>());
}

MuHash3072 MuHash3072::FromBytes(std::span<const unsigned char, SERIALIZED_SIZE> in) noexcept
{
    MuHash3072 result;
    result.m_numerator = Uint3072{in.first<Uint3072::BYTE_SIZE>()};
    result.m_denominator = Uint3072{in.last<Uint3072::BYTE_SIZE>()};
    return result;
}
