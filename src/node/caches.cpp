// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/caches.h>

#include <common/args.h>
#include <common/system.h>
#include <logging.h>
#include <node/interface_ui.h>
#include <tinyformat.h>
#include <util/translation.h>

#include <algorithm>
#include <limits>

namespace node {
namespace {
//! Memory assumed when the system does not tell.
constexpr uint64_t ASSUMED_MEMORY_BYTES{4 * GiB};
// The same figure the automatic formula gives for ASSUMED_MEMORY_BYTES, (4 GiB - 2 GiB) / 4 = 512
// MiB, so the budget logged for assumed memory is the one really used. Change them together.
constexpr uint64_t UNKNOWN_MEMORY_DB_CACHE_BYTES{512 * MiB};
//! Memory left to the rest of the system before the automatic budget takes a share.
constexpr uint64_t RESERVED_MEMORY_BYTES{2 * GiB};
constexpr uint64_t MAX_TX_INDEX_CACHE_BYTES{1 * GiB};
// A ceiling for all filter indexes together: SplitCacheBudget divides it by their number.
constexpr uint64_t MAX_FILTER_INDEX_CACHE_BYTES{1 * GiB};
constexpr uint64_t MAX_BLOCK_DB_CACHE_BYTES{2 * MiB};
constexpr uint64_t MAX_COINS_DB_CACHE_BYTES{8 * MiB};

std::optional<uint64_t> SystemMemory()
{
    const std::optional<size_t> total{TotalSystemMemory()};
    if (!total) return std::nullopt;
    return static_cast<uint64_t>(*total);
}
} // namespace

uint64_t DbCacheBytesFromArgs(const ArgsManager& args)
{
    if (const std::optional<int64_t> mib{args.GetOptionalInt("-dbcache")}) {
        // Zero and negative values end here, before the casts below could turn a negative number
        // into a huge unsigned one.
        if (*mib <= 0) return MIN_DB_CACHE_BYTES;
        // The multiplication by 2^20 must not overflow.
        if (static_cast<uint64_t>(*mib) > (std::numeric_limits<uint64_t>::max() >> 20)) return std::numeric_limits<uint64_t>::max();
        return std::max(static_cast<uint64_t>(*mib) * MiB, MIN_DB_CACHE_BYTES);
    }
    return AutoDbCacheBytes();
}

uint64_t AutoDbCacheBytes(std::optional<uint64_t> total_memory)
{
    const std::optional<uint64_t> memory{total_memory ? total_memory : SystemMemory()};
    if (!memory) return UNKNOWN_MEMORY_DB_CACHE_BYTES;
    // Returning here also keeps the unsigned subtraction below from wrapping.
    if (*memory <= RESERVED_MEMORY_BYTES) return MIN_AUTO_DB_CACHE_BYTES;
    // 8 GiB of memory gives (8 - 2) / 4 = 1.5 GiB. The 2 GiB cap is reached at 10 GiB, and the 100
    // MiB floor holds up to 2 GiB + 400 MiB.
    return std::min(MAX_AUTO_DB_CACHE_BYTES, std::max(MIN_AUTO_DB_CACHE_BYTES, (*memory - RESERVED_MEMORY_BYTES) / 4));
}

// The order of the shares decides their sizes. A 512 MiB budget with the transaction index and one
// filter index gives 64 MiB, then 448 / 8 = 56 MiB, then 2 MiB and 8 MiB for the two databases,
// and leaves 382 MiB for the coins cache.
NodeCacheSizes SplitCacheBudget(const ArgsManager& args, size_t n_indexes)
{
    uint64_t total{DbCacheBytesFromArgs(args)};
    NodeCacheSizes sizes;
    // Each share is taken from what the shares before it left.
    sizes.tx_index_bytes = std::min(total / 8, args.GetBoolOption("-txindex", false) ? MAX_TX_INDEX_CACHE_BYTES : 0);
    total -= sizes.tx_index_bytes;
    if (n_indexes > 0) {
        sizes.filter_index_bytes = std::min(total / 8, MAX_FILTER_INDEX_CACHE_BYTES) / n_indexes;
        // Takes off what was really handed out, so the bytes lost in the division by n_indexes
        // stay in the budget.
        total -= sizes.filter_index_bytes * n_indexes;
    }
    sizes.kernel.block_tree_db_bytes = std::min(total / 8, MAX_BLOCK_DB_CACHE_BYTES);
    total -= sizes.kernel.block_tree_db_bytes;
    sizes.kernel.coins_db_bytes = std::min(total / 2, MAX_COINS_DB_CACHE_BYTES);
    total -= sizes.kernel.coins_db_bytes;
    // The coins cache gets the whole rest, so the shares add up to the budget exactly, the filter
    // share counted n_indexes times.
    sizes.kernel.coins_cache_bytes = total;
    return sizes;
}

bool IsDbCacheOversized(uint64_t budget_bytes, uint64_t total_memory)
{
    // Three quarters of the memory above the reserve: 8 GiB allows 4.5 GiB. The inner maximum
    // stops the subtraction from wrapping on small machines, and the outer one keeps the automatic
    // choice from counting as oversized.
    const uint64_t limit{std::max(3 * ((std::max(total_memory, RESERVED_MEMORY_BYTES) - RESERVED_MEMORY_BYTES) / 4),
                                  AutoDbCacheBytes(total_memory))};
    return budget_bytes > limit;
}

void WarnIfDbCacheOversized(const ArgsManager& args)
{
    const std::optional<uint64_t> memory{SystemMemory()};
    // With the memory size unknown there is nothing to compare with, so no warning is given.
    if (!memory) return;
    const uint64_t budget{DbCacheBytesFromArgs(args)};
    if (IsDbCacheOversized(budget, *memory)) {
        ReportInitWarning(tinyformat::formatBilingual(
            TranslatableFormat<2>{"A %s MiB dbcache may be too large for a system with only %s MiB of memory."}, budget / MiB,
            *memory / MiB));
    }
}

uint64_t TotalRamOrAssumed()
{
    return SystemMemory().value_or(ASSUMED_MEMORY_BYTES);
}

void LogAutoDbCacheSettings()
{
    const bool known{SystemMemory().has_value()};
    LogInfo("Automatically selected -dbcache=%s MiB based on %s system memory of %s MiB.", AutoDbCacheBytes(TotalRamOrAssumed()) / MiB,
            known ? "detected" : "assumed", TotalRamOrAssumed() / MiB);
}

NodeCacheSizes ConfigureCacheSizes(const ArgsManager& args, const std::set<BlockFilterType>& filters)
{
    if (args.IsOptionSet("-dbcache")) {
        WarnIfDbCacheOversized(args);
    } else {
        LogAutoDbCacheSettings();
    }
    const NodeCacheSizes sizes{SplitCacheBudget(args, filters.size())};
    // Floating point keeps the fraction: a 4 MiB budget without indexes gives the block index
    // database 0.5 MiB, which integer division would show as 0.
    const auto mib{[](uint64_t bytes) { return bytes * (1.0 / MiB); }};
    LogInfo("Cache configuration:");
    LogInfo("* Using %.1f MiB for block index database", mib(sizes.kernel.block_tree_db_bytes));
    if (args.GetBoolOption("-txindex", false)) {
        LogInfo("* Using %.1f MiB for transaction index database", mib(sizes.tx_index_bytes));
    }
    for (const BlockFilterType type : filters) {
        LogInfo("* Using %.1f MiB for %s block filter index database", mib(sizes.filter_index_bytes), NameOfBlockFilterType(type));
    }
    LogInfo("* Using %.1f MiB for chain state database", mib(sizes.kernel.coins_db_bytes));
    return sizes;
}

} // namespace node
