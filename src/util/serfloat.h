// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_SERFLOAT_H
#define VESSARO_UTIL_SERFLOAT_H

#include <cmath>
#include <cstdint>
#include <limits>

/**
 * The IEEE 754 binary64 bit pattern of a double, computed from its sign, exponent and fraction
 * so that files do not depend on how the host stores doubles. Every NaN maps to one quiet NaN
 * pattern.
 */
inline uint64_t DoubleToIeeeBits(double x)
{
    if (std::isnan(x)) return 0x7FF8000000000000ULL;
    const uint64_t sign = std::signbit(x) ? 0x8000000000000000ULL : 0;
    if (std::isinf(x)) return sign | 0x7FF0000000000000ULL;
    x = std::fabs(x);
    if (x == 0.0) return sign;
    int exp;
    const double frac = std::frexp(x, &exp); // x = frac * 2^exp, 0.5 <= frac < 1
    // Biased exponent of the normal form 1.f * 2^(exp-1).
    const int biased = exp - 1 + 1023;
    if (biased <= 0) {
        // Subnormal: x = m * 2^-1074 with m < 2^52, exact.
        const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(x, 1074));
        return sign | mantissa;
    }
    const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(frac, 53)) & 0x000FFFFFFFFFFFFFULL;
    return sign | (static_cast<uint64_t>(biased) << 52) | mantissa;
}

/** The double of an IEEE 754 binary64 bit pattern; the inverse of DoubleToIeeeBits. */
inline double IeeeBitsToDouble(uint64_t v)
{
    const bool negative = (v >> 63) != 0;
    const int biased = static_cast<int>((v >> 52) & 0x7FF);
    const uint64_t fraction = v & 0x000FFFFFFFFFFFFFULL;
    double x;
    if (biased == 0x7FF) {
        x = fraction == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    } else if (biased == 0) {
        x = std::ldexp(static_cast<double>(fraction), -1074);
    } else {
        x = std::ldexp(static_cast<double>(fraction | 0x0010000000000000ULL), biased - 1075);
    }
    return negative ? -x : x;
}

#endif // VESSARO_UTIL_SERFLOAT_H
