// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_FEEFRAC_H
#define VESSARO_UTIL_FEEFRAC_H

#include <compare>
#include <cstdint>
#include <span>

/**
 * The fee and virtual size of a group of transactions. Rates compare exactly by cross-
 * multiplication in 128 bits, never by division. Fees are exact 128-bit sums: a prioritised fee
 * may lie anywhere in the 64-bit range, and a sum clamped on the way would depend on the order of
 * its parts.
 */
struct ChunkFeerate {
    __int128 fee{0};
    int32_t size{0};

    ChunkFeerate() = default;
    ChunkFeerate(__int128 fee_in, int32_t size_in) : fee{fee_in}, size{size_in} {}

    ChunkFeerate& operator+=(const ChunkFeerate& other)
    {
        fee += other.fee;
        size += other.size;
        return *this;
    }
    friend ChunkFeerate operator-(const ChunkFeerate& a, const ChunkFeerate& b)
    {
        return {a.fee - b.fee, a.size - b.size};
    }
    friend bool operator==(const ChunkFeerate&, const ChunkFeerate&) = default;

    /** a.fee / a.size against b.fee / b.size. */
    static std::strong_ordering CompareRate(const ChunkFeerate& a, const ChunkFeerate& b)
    {
        const __int128 left = a.fee * b.size;
        const __int128 right = b.fee * a.size;
        return left <=> right;
    }
    /** The sort order of chunk lists: higher rate first, at equal rates the smaller size first. */
    static bool HigherFirst(const ChunkFeerate& a, const ChunkFeerate& b)
    {
        const auto rate = CompareRate(a, b);
        if (rate != 0) return rate > 0;
        return a.size < b.size;
    }
};

/**
 * The diagram of the first chunk list against the second (each in decreasing rate order): the
 * polylines of cumulative (size, fee) from (0, 0), the shorter one continued flat. greater: the
 * first is somewhere above and nowhere below; less: mirrored; equivalent: neither is above
 * anywhere; unordered: each is above somewhere.
 */
std::partial_ordering CompareFeerateDiagrams(std::span<const ChunkFeerate> first, std::span<const ChunkFeerate> second);

#endif // VESSARO_UTIL_FEEFRAC_H
