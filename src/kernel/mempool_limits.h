// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_MEMPOOL_LIMITS_H
#define VESSARO_KERNEL_MEMPOOL_LIMITS_H

#include <cstdint>
#include <limits>

/** Default for -limitancestorcount (the transaction itself included). */
inline constexpr int64_t DEFAULT_ANCESTOR_LIMIT{25};
/** Default for -limitancestorsize, in kvB. */
inline constexpr int64_t DEFAULT_ANCESTOR_SIZE_LIMIT_KVB{101};
/** Default for -limitdescendantcount. */
inline constexpr int64_t DEFAULT_DESCENDANT_LIMIT{25};
/** Default for -limitdescendantsize, in kvB. */
inline constexpr int64_t DEFAULT_DESCENDANT_SIZE_LIMIT_KVB{101};

namespace kernel {
/** The chain limits of a pool entry: counts include the transaction itself, sizes are virtual bytes. */
struct MemPoolLimits {
    int64_t ancestor_count{DEFAULT_ANCESTOR_LIMIT};
    int64_t ancestor_size_vbytes{DEFAULT_ANCESTOR_SIZE_LIMIT_KVB * 1'000};
    int64_t descendant_count{DEFAULT_DESCENDANT_LIMIT};
    int64_t descendant_size_vbytes{DEFAULT_DESCENDANT_SIZE_LIMIT_KVB * 1'000};

    /** Every limit at the largest value: nothing can fail. */
    static constexpr MemPoolLimits NoLimits()
    {
        constexpr int64_t max{std::numeric_limits<int64_t>::max()};
        return {max, max, max, max};
    }
};
} // namespace kernel

#endif // VESSARO_KERNEL_MEMPOOL_LIMITS_H
