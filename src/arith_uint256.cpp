// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <arith_uint256.h>

#include <crypto/common.h>
#include <uint256.h>
#include <util/check.h>

// Implements the larger 256-bit operations on 32-bit words and the conversions to and from
// doubles, hex, the compact form and byte blobs. Products carry through a 64-bit intermediate,
// division repeats shift, compare and subtract, and the compact conversions use the shifts to move
// a three-byte mantissa. Hex output goes through the little-endian blob. The left shift works in
// place from the top word down, so each source word is read before it is overwritten.
arith_uint256& arith_uint256::operator<<=(unsigned int shift)
{
    if (shift >= 32 * WORDS) return *this = 0;
    const int k = static_cast<int>(shift / 32);
    const unsigned int bits = shift % 32;
    for (int i = WORDS - 1; i >= 0; --i) {
        uint32_t w = 0;
        if (i - k >= 0) {
            w = m_words[i - k] << bits;
            if (bits != 0 && i - k - 1 >= 0) w |= m_words[i - k - 1] >> (32 - bits);
        }
        m_words[i] = w;
    }
    return *this;
}

arith_uint256& arith_uint256::operator>>=(unsigned int shift)
{
    if (shift >= 32 * WORDS) return *this = 0;
    const int k = static_cast<int>(shift / 32);
    const unsigned int bits = shift % 32;
    // Ascending order keeps the in-place shift correct: word i reads only words i + k and i + k +
    // 1, not yet written. A shift of 40 gives k 1 and bits 8.
    for (int i = 0; i < WORDS; ++i) {
        uint32_t w = 0;
        if (i + k < WORDS) {
            w = m_words[i + k] >> bits;
            if (bits != 0 && i + k + 1 < WORDS) w |= m_words[i + k + 1] << (32 - bits);
        }
        m_words[i] = w;
    }
    return *this;
}

arith_uint256& arith_uint256::MultiplyU32(uint32_t b)
{
    uint64_t carry = 0;
    for (int i = 0; i < WORDS; ++i) {
        const uint64_t n = carry + uint64_t{b} * m_words[i];
        m_words[i] = static_cast<uint32_t>(n);
        carry = n >> 32;
    }
    return *this;
}

arith_uint256& arith_uint256::operator*=(const arith_uint256& b)
{
    // Schoolbook over 32-bit words; partial products that land at word 8 or beyond are dropped.
    arith_uint256 a;
    for (int j = 0; j < WORDS; ++j) {
        uint64_t carry = 0;
        for (int i = 0; i + j < WORDS; ++i) {
            // Cannot overflow: (2^32 - 1)^2 plus two terms of 2^32 - 1 is exactly 2^64 - 1.
            // Accumulating in a leaves both operands intact, so x *= x works.
            const uint64_t n = carry + a.m_words[i + j] + uint64_t{m_words[j]} * b.m_words[i];
            a.m_words[i + j] = static_cast<uint32_t>(n);
            carry = n >> 32;
        }
    }
    return *this = a;
}

arith_uint256& arith_uint256::operator/=(const arith_uint256& b)
{
    // Both operands are copied before the quotient is cleared, so dividing a number by itself in
    // place works.
    arith_uint256 div = b;
    arith_uint256 num = *this;
    *this = 0;
    const unsigned int num_bits = num.BitLength();
    const unsigned int div_bits = div.BitLength();
    if (div_bits == 0) throw uint_error("Division by zero");
    if (div_bits > num_bits) return *this;
    int shift = static_cast<int>(num_bits - div_bits);
    div <<= static_cast<unsigned int>(shift);
    // Binary long division: 7 / 2 starts with shift 1 and div 4, sets bit 1 and leaves num 3; then
    // div 2 sets bit 0, giving 3. The remainder 1 is dropped.
    while (shift >= 0) {
        if (num >= div) {
            num -= div;
            m_words[shift / 32] |= uint32_t{1} << (shift % 32);
        }
        div >>= 1;
        --shift;
    }
    return *this;
}

double arith_uint256::ToDouble() const
{
    double ret = 0.0;
    double fact = 1.0;
    for (int i = 0; i < WORDS; ++i) {
        ret += fact * m_words[i];
        fact *= 4294967296.0;
    }
    return ret;
}

std::string arith_uint256::GetHex() const
{
    return ToUint256(*this).GetHex();
}

std::string arith_uint256::ToString() const
{
    return GetHex();
}

arith_uint256& arith_uint256::FromCompact(uint32_t compact, bool* negative, bool* overflow)
{
    const unsigned int size = compact >> 24;
    uint32_t word = compact & 0x007fffff;
    if (size <= 3) {
        // 0x01120000 has size 1 and mantissa 0x120000, which becomes 0x12. The flags test this
        // shifted word, so a mantissa shifted to zero is never negative.
        word >>= 8 * (3 - size);
        *this = word;
    } else {
        *this = word;
        *this <<= 8 * (size - 3);
    }
    if (negative != nullptr) *negative = word != 0 && (compact & 0x00800000) != 0;
    // The limits follow from the shift: a one-byte mantissa still fits at size 34 (shift 248), two
    // bytes at 33, three at 32.
    if (overflow != nullptr) {
        *overflow = word != 0 && (size > 34 || (word > 0xff && size > 33) || (word > 0xffff && size > 32));
    }
    return *this;
}

uint32_t arith_uint256::ToCompact(bool negative) const
{
    unsigned int nSize = (BitLength() + 7) / 8;
    uint32_t nCompact;
    if (nSize <= 3) {
        nCompact = static_cast<uint32_t>(Low64() << (8 * (3 - nSize)));
    } else {
        nCompact = static_cast<uint32_t>((*this >> (8 * (nSize - 3))).Low64());
    }
    // Bit 23 is the sign: a mantissa that would set it moves down a byte instead.
    if (nCompact & 0x00800000) {
        // The value 0x80 arrives with nSize 1 and mantissa 0x800000; it leaves as 0x8000 with
        // nSize 2, encoded 0x02008000.
        nCompact >>= 8;
        ++nSize;
    }
    Assert((nCompact & ~0x007fffffU) == 0);
    Assert(nSize < 256);
    nCompact |= nSize << 24;
    if (negative && (nCompact & 0x007fffff) != 0) nCompact |= 0x00800000;
    return nCompact;
}

uint256 ToUint256(const arith_uint256& a)
{
    uint256 b;
    for (int i = 0; i < arith_uint256::WORDS; ++i) WriteLE32(b.begin() + 4 * i, a.m_words[i]);
    return b;
}

arith_uint256 ToArith256(const uint256& b)
{
    arith_uint256 a;
    for (int i = 0; i < arith_uint256::WORDS; ++i) a.m_words[i] = ReadLE32(b.begin() + 4 * i);
    return a;
}
