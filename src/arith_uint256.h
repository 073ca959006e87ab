// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ARITH_UINT256_H
#define VESSARO_ARITH_UINT256_H

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>

class uint256;

/** Error of the 256-bit integer arithmetic (division by zero). */
class uint_error : public std::runtime_error
{
public:
    explicit uint_error(const std::string& str) : std::runtime_error(str) {}
};

/**
 * Unsigned 256-bit integer: eight 32-bit words, word 0 least significant. All arithmetic is
 * modulo 2^256. Targets, chain work and the difficulty computations use it; a block hash is
 * compared with a target after ToArith256.
 */
class arith_uint256
{
public:
    static constexpr int WORDS = 8;

    constexpr arith_uint256() = default;
    constexpr arith_uint256(uint64_t v) { SetLow64(v); }

    constexpr arith_uint256& operator=(uint64_t v)
    {
        SetLow64(v);
        for (int i = 2; i < WORDS; ++i) m_words[i] = 0;
        return *this;
    }

    constexpr arith_uint256 operator~() const
    {
        arith_uint256 r;
        for (int i = 0; i < WORDS; ++i) r.m_words[i] = ~m_words[i];
        return r;
    }

    constexpr arith_uint256 operator-() const
    {
        arith_uint256 r = ~*this;
        ++r;
        return r;
    }

    constexpr arith_uint256& operator&=(const arith_uint256& b)
    {
        for (int i = 0; i < WORDS; ++i) m_words[i] &= b.m_words[i];
        return *this;
    }
    constexpr arith_uint256& operator|=(const arith_uint256& b)
    {
        for (int i = 0; i < WORDS; ++i) m_words[i] |= b.m_words[i];
        return *this;
    }
    constexpr arith_uint256& operator^=(const arith_uint256& b)
    {
        for (int i = 0; i < WORDS; ++i) m_words[i] ^= b.m_words[i];
        return *this;
    }
    /** Only the low two words are touched. */
    constexpr arith_uint256& operator|=(uint64_t b)
    {
        m_words[0] |= static_cast<uint32_t>(b);
        m_words[1] |= static_cast<uint32_t>(b >> 32);
        return *this;
    }
    constexpr arith_uint256& operator^=(uint64_t b)
    {
        m_words[0] ^= static_cast<uint32_t>(b);
        m_words[1] ^= static_cast<uint32_t>(b >> 32);
        return *this;
    }

    /** Bits shifted past either end are lost; a count of 256 or more leaves zero. */
    arith_uint256& operator<<=(unsigned int shift);
    /** Logical shift (zero fill). */
    arith_uint256& operator>>=(unsigned int shift);

    constexpr arith_uint256& operator+=(const arith_uint256& b)
    {
        uint64_t carry = 0;
        for (int i = 0; i < WORDS; ++i) {
            const uint64_t n = carry + m_words[i] + b.m_words[i];
            m_words[i] = static_cast<uint32_t>(n);
            carry = n >> 32;
        }
        return *this;
    }
    constexpr arith_uint256& operator-=(const arith_uint256& b) { return *this += -b; }
    constexpr arith_uint256& operator+=(uint64_t b) { return *this += arith_uint256{b}; }
    constexpr arith_uint256& operator-=(uint64_t b) { return *this -= arith_uint256{b}; }

    /** Multiplication by a 32-bit value, modulo 2^256. */
    arith_uint256& MultiplyU32(uint32_t b);
    arith_uint256& operator*=(uint32_t b) { return MultiplyU32(b); }
    arith_uint256& operator*=(const arith_uint256& b);
    /** Truncating division; throws uint_error "Division by zero" (leaving zero) for a zero divisor. */
    arith_uint256& operator/=(const arith_uint256& b);

    constexpr arith_uint256& operator++()
    {
        for (int i = 0; i < WORDS && ++m_words[i] == 0; ++i) {
        }
        return *this;
    }
    constexpr arith_uint256 operator++(int)
    {
        const arith_uint256 r = *this;
        ++*this;
        return r;
    }
    constexpr arith_uint256& operator--()
    {
        for (int i = 0; i < WORDS && m_words[i]-- == 0; ++i) {
        }
        return *this;
    }
    constexpr arith_uint256 operator--(int)
    {
        const arith_uint256 r = *this;
        --*this;
        return r;
    }

    /** -1, 0 or 1, comparing the words as unsigned numbers from the most significant down. */
    constexpr int CompareTo(const arith_uint256& b) const
    {
        for (int i = WORDS - 1; i >= 0; --i) {
            if (m_words[i] < b.m_words[i]) return -1;
            if (m_words[i] > b.m_words[i]) return 1;
        }
        return 0;
    }
    constexpr bool EqualsU64(uint64_t b) const
    {
        for (int i = 2; i < WORDS; ++i) {
            if (m_words[i] != 0) return false;
        }
        return Low64() == b;
    }

    /** Position of the highest set bit plus one; 0 for zero. */
    constexpr unsigned int BitLength() const
    {
        for (int i = WORDS - 1; i >= 0; --i) {
            if (m_words[i] != 0) return 32 * static_cast<unsigned int>(i) + (32 - static_cast<unsigned int>(__builtin_clz(m_words[i])));
        }
        return 0;
    }

    constexpr uint64_t Low64() const { return m_words[0] | (uint64_t{m_words[1]} << 32); }

    /** Approximate value (display and estimates only; consensus code never uses it). */
    double ToDouble() const;

    /** 64 lower-case hexadecimal digits, most significant first. */
    std::string GetHex() const;
    std::string ToString() const;

    /**
     * Sets the value from the compact encoding of a target (size byte, sign bit, 23-bit mantissa).
     * The value is set in every case; the flags, when asked for, tell whether the encoding has the
     * sign bit on a non-zero mantissa and whether the value does not fit 256 bits.
     */
    arith_uint256& FromCompact(uint32_t compact, bool* negative = nullptr, bool* overflow = nullptr);
    /** The compact encoding; `negative` asks for the sign bit (never set on a zero mantissa). */
    uint32_t ToCompact(bool negative = false) const;

    friend constexpr arith_uint256 operator+(arith_uint256 a, const arith_uint256& b) { return a += b; }
    friend constexpr arith_uint256 operator-(arith_uint256 a, const arith_uint256& b) { return a -= b; }
    friend arith_uint256 operator*(arith_uint256 a, const arith_uint256& b) { return a *= b; }
    friend arith_uint256 operator*(arith_uint256 a, uint32_t b) { return a.MultiplyU32(b); }
    friend arith_uint256 operator/(arith_uint256 a, const arith_uint256& b) { return a /= b; }
    friend constexpr arith_uint256 operator&(arith_uint256 a, const arith_uint256& b) { return a &= b; }
    friend constexpr arith_uint256 operator|(arith_uint256 a, const arith_uint256& b) { return a |= b; }
    friend constexpr arith_uint256 operator^(arith_uint256 a, const arith_uint256& b) { return a ^= b; }
    friend arith_uint256 operator<<(arith_uint256 a, unsigned int shift) { return a <<= shift; }
    friend arith_uint256 operator>>(arith_uint256 a, unsigned int shift) { return a >>= shift; }

    friend constexpr bool operator==(const arith_uint256& a, const arith_uint256& b) { return a.CompareTo(b) == 0; }
    friend constexpr bool operator==(const arith_uint256& a, uint64_t b) { return a.EqualsU64(b); }
    friend constexpr std::strong_ordering operator<=>(const arith_uint256& a, const arith_uint256& b)
    {
        return a.CompareTo(b) <=> 0;
    }

    friend uint256 ToUint256(const arith_uint256& a);
    friend arith_uint256 ToArith256(const uint256& b);

private:
    constexpr void SetLow64(uint64_t v)
    {
        m_words[0] = static_cast<uint32_t>(v);
        m_words[1] = static_cast<uint32_t>(v >> 32);
    }

    uint32_t m_words[WORDS]{};
};

/** The blob whose bytes, read little-endian, are the integer. */
uint256 ToUint256(const arith_uint256& a);
/** The integer that the blob's bytes give read little-endian. */
arith_uint256 ToArith256(const uint256& b);

#endif // VESSARO_ARITH_UINT256_H
