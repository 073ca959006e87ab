// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMMON_BLOOM_H
#define VESSARO_COMMON_BLOOM_H

#include <cstdint>
#include <vector>

/** Largest bit array a connection bloom filter may have, in bytes (288000 bits). */
inline constexpr unsigned int MAX_BLOOM_FILTER_SIZE = 36000;
/** Largest number of hash functions a connection bloom filter may use. */
inline constexpr unsigned int MAX_HASH_FUNCS = 50;

/**
 * The bloom filter a peer loads on its connection, so that only matching transactions are
 * relayed to it. Filter bit k is bit k mod 8 (least significant first) of byte k / 8. A filter
 * whose bit array is empty, or that has no hash functions, matches every item.
 */
class ConnectionBloomFilter
{
public:
    /** An empty filter: no bits, no hash functions. */
    ConnectionBloomFilter() = default;

    /**
     * A new, all-zero filter sized for element_count items at the false-positive rate fp_rate
     * (meaningful from 0 to 1). The size never exceeds the limits of IsWithinSizeLimits: a
     * request for more is capped. A rate that gives no size (above 1, negative, not a number)
     * yields an empty filter. tweak and flags are stored as given.
     */
    ConnectionBloomFilter(uint32_t element_count, double fp_rate, uint32_t tweak, uint8_t flags);

    /** At most MAX_BLOOM_FILTER_SIZE bytes and MAX_HASH_FUNCS hash functions. */
    bool IsWithinSizeLimits() const;

    const std::vector<unsigned char>& GetData() const { return m_data; }
    uint32_t GetHashFuncs() const { return m_hash_funcs; }
    uint32_t GetTweak() const { return m_tweak; }
    uint8_t GetFlags() const { return m_flags; }

private:
    std::vector<unsigned char> m_data;
    uint32_t m_hash_funcs{0};
    uint32_t m_tweak{0};
    //! The low two bits select how matching adds outpoints to the filter.
    uint8_t m_flags{0};
};

#endif // VESSARO_COMMON_BLOOM_H
