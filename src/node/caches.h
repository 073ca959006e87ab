// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_CACHES_H
#define VESSARO_NODE_CACHES_H

#include <blockfilter.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

class ArgsManager;

namespace kernel {
/** The chain-state memory budgets, in bytes. */
struct CacheSizes {
    uint64_t block_tree_db_bytes{0};
    uint64_t coins_db_bytes{0};
    uint64_t coins_cache_bytes{0};
};
} // namespace kernel

namespace node {

static constexpr uint64_t MiB{uint64_t{1} << 20};
static constexpr uint64_t GiB{uint64_t{1} << 30};
//! Smallest -dbcache budget.
static constexpr uint64_t MIN_DB_CACHE_BYTES{4 * MiB};
//! The automatic budget's floor and cap.
static constexpr uint64_t MIN_AUTO_DB_CACHE_BYTES{100 * MiB};
static constexpr uint64_t MAX_AUTO_DB_CACHE_BYTES{2 * GiB};

/** The whole split of the database memory budget. */
struct NodeCacheSizes {
    uint64_t tx_index_bytes{0};
    //! Each enabled block filter index gets this much.
    uint64_t filter_index_bytes{0};
    kernel::CacheSizes kernel;
};

/** The total budget: -dbcache in MiB (at least 4 MiB), or chosen from the machine's memory. */
uint64_t DbCacheBytesFromArgs(const ArgsManager& args);
/** The automatic budget for a machine with this much memory (the system's when not given). */
uint64_t AutoDbCacheBytes(std::optional<uint64_t> total_memory = std::nullopt);
/** Splits the budget among the indexes, the block tree database, the coins database and cache. */
NodeCacheSizes SplitCacheBudget(const ArgsManager& args, size_t n_indexes);
/** Whether the budget looks too large for a machine with this much memory. */
bool IsDbCacheOversized(uint64_t budget_bytes, uint64_t total_memory);
/** Warns when an explicit -dbcache looks too large for this machine. */
void WarnIfDbCacheOversized(const ArgsManager& args);
/** The system's memory size, or 4 GiB when it cannot be determined. */
uint64_t TotalRamOrAssumed();
/** Logs the automatically chosen budget. */
void LogAutoDbCacheSettings();
/** Start-up's use of the above: warns about an oversized -dbcache or logs the automatic choice,
 *  splits the budget for the enabled filter kinds and logs the split. */
NodeCacheSizes ConfigureCacheSizes(const ArgsManager& args, const std::set<BlockFilterType>& filters);

} // namespace node

#endif // VESSARO_NODE_CACHES_H
