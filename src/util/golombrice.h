// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_GOLOMBRICE_H
#define VESSARO_UTIL_GOLOMBRICE_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

/**
 * Reads bits from a byte stream, most significant bit of each byte first. The partly used byte
 * is kept between calls; a byte is only taken from the stream when a bit of it is needed.
 */
template <typename IStream>
class BitReader
{
public:
    explicit BitReader(IStream& istream) : m_istream{istream} {}

    /** The next nbits bits (0 to 64) as a number, the first bit read the most significant. */
    uint64_t Read(int nbits)
    {
        if (nbits < 0 || nbits > 64) throw std::out_of_range("nbits must be between 0 and 64");
        uint64_t data{0};
        while (nbits > 0) {
            if (m_offset == 8) {
                m_istream >> m_buffer;
                m_offset = 0;
            }
            const int bits{std::min(8 - m_offset, nbits)};
            const unsigned top{static_cast<uint8_t>(m_buffer << m_offset)};
            data = (data << bits) | (top >> (8 - bits));
            m_offset += bits;
            nbits -= bits;
        }
        return data;
    }

private:
    IStream& m_istream;
    uint8_t m_buffer{0};
    int m_offset{8}; //!< bits of m_buffer already used; 8 when it is used up
};

/**
 * Writes bits to a byte stream, most significant bit of each byte first. A byte reaches the
 * stream when it is full; Flush writes the last partial byte padded with zero bits.
 */
template <typename OStream>
class BitWriter
{
public:
    explicit BitWriter(OStream& ostream) : m_ostream{ostream} {}

    /** Writes the low nbits bits (0 to 64) of data, the most significant of them first. */
    void Write(uint64_t data, int nbits)
    {
        if (nbits < 0 || nbits > 64) throw std::out_of_range("nbits must be between 0 and 64");
        while (nbits > 0) {
            const int bits{std::min(8 - m_offset, nbits)};
            const uint64_t chunk{(data >> (nbits - bits)) & ((uint64_t{1} << bits) - 1)};
            m_buffer = static_cast<uint8_t>(m_buffer | (chunk << (8 - m_offset - bits)));
            m_offset += bits;
            nbits -= bits;
            if (m_offset == 8) Flush();
        }
    }

    /** Writes the partial byte, if any, with zero bits after the used ones. */
    void Flush()
    {
        if (m_offset == 0) return;
        m_ostream << m_buffer;
        m_buffer = 0;
        m_offset = 0;
    }

private:
    OStream& m_ostream;
    uint8_t m_buffer{0};
    int m_offset{0}; //!< bits of m_buffer already used
};

/** Golomb-Rice code of x with P remainder bits: x >> P one-bits, a zero bit, then the low P bits
 *  of x. A P above 64 throws once the quotient is written. */
template <typename OStream>
void GolombRiceEncode(BitWriter<OStream>& writer, uint8_t P, uint64_t x)
{
    uint64_t q{P < 64 ? x >> P : 0};
    while (q > 0) {
        const int nbits{q <= 64 ? static_cast<int>(q) : 64};
        writer.Write(std::numeric_limits<uint64_t>::max(), nbits);
        q -= static_cast<uint64_t>(nbits);
    }
    writer.Write(0, 1);
    writer.Write(x, P);
}

/** Reads one Golomb-Rice code with P remainder bits: (q << P) + r. The result wraps modulo 2^64
 *  for codes whose value does not fit. */
template <typename IStream>
uint64_t ReadGolombRiceValue(BitReader<IStream>& reader, uint8_t P)
{
    uint64_t q{0};
    while (reader.Read(1) == 1) ++q;
    const uint64_t r{reader.Read(P)};
    return (P < 64 ? q << P : 0) + r;
}

#endif // VESSARO_UTIL_GOLOMBRICE_H
