// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/bloom.h>

#include <algorithm>
#include <cmath>

namespace {

//! -1 / (ln 2)^2: bits per element for a rate r are this times ln r.
constexpr double NEG_INV_LN2_SQUARED{-2.0813689810056077};
constexpr double LN2{0.6931471805599453};
constexpr uint32_t MAX_BLOOM_FILTER_BITS{MAX_BLOOM_FILTER_SIZE * 8};

/** The ideal bit count truncated and capped. Negative and NaN counts (rates outside 0..1) give
 *  no bits; converting them to an integer would be undefined. */
uint32_t CappedBitCount(double ideal_bits)
{
    if (!(ideal_bits >= 0.0)) return 0;
    if (ideal_bits >= static_cast<double>(MAX_BLOOM_FILTER_BITS)) return MAX_BLOOM_FILTER_BITS;
    return static_cast<uint32_t>(ideal_bits);
}

} // namespace

ConnectionBloomFilter::ConnectionBloomFilter(uint32_t element_count, double fp_rate, uint32_t tweak, uint8_t flags)
    : m_tweak{tweak}, m_flags{flags}
{
    if (element_count == 0) return;
    const double ideal_bits{static_cast<double>(element_count) * NEG_INV_LN2_SQUARED * std::log(fp_rate)};
    m_data.assign(CappedBitCount(ideal_bits) / 8, 0);
    if (m_data.empty()) return;
    // The quotient is taken in integers from the bits actually allocated; its remainder is dropped.
    const uint64_t bits_per_element{uint64_t{m_data.size()} * 8 / element_count};
    const auto hash_funcs{static_cast<uint32_t>(static_cast<double>(bits_per_element) * LN2)};
    m_hash_funcs = std::min(hash_funcs, MAX_HASH_FUNCS);
}

bool ConnectionBloomFilter::IsWithinSizeLimits() const
{
    return m_data.size() <= MAX_BLOOM_FILTER_SIZE && m_hash_funcs <= MAX_HASH_FUNCS;
}
