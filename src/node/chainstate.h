// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_CHAINSTATE_H
#define VESSARO_NODE_CHAINSTATE_H

#include <util/translation.h>

#include <cstdint>
#include <functional>
#include <utility>

class ChainstateManager;
class ChainstateMempool;
namespace kernel {
struct CacheSizes;
} // namespace kernel

namespace node {

/** How loading the chain state ended; the values are compared by callers. */
enum class ChainstateLoadStatus : int32_t {
    LOAD_SUCCESS = 0,
    //! A rebuild of the databases (reindex) may cure it.
    LOAD_FAILURE = 1,
    //! A reindex does not cure it.
    LOAD_FAILURE_FATAL = 2,
    //! The databases belong to another network or use an unsupported format.
    LOAD_FAILURE_INCOMPATIBLE_DB = 3,
    //! Full verification was demanded but the coins cache is too small for its deepest checks.
    LOAD_FAILURE_INSUFFICIENT_DBCACHE = 4,
    LOAD_INTERRUPTED = 5,
};

using ChainstateLoadResult = std::pair<ChainstateLoadStatus, bilingual_str>;

struct ChainstateLoadOptions {
    ChainstateMempool* mempool{nullptr};
    bool coins_db_in_memory{false};
    //! Rebuild the coins databases from genesis (-reindex, -reindex-chainstate).
    bool wipe_coins_db{false};
    bool prune{false};
    //! Every check of the verification level is demanded (-checkblocks or -checklevel given).
    bool full_verification_required{true};
    int64_t verify_depth{6};
    int64_t verify_level{3};
    //! Called when reading the coins database fails.
    std::function<void()> on_coins_read_error;
};

/** Sets the cache budgets, creates the chain states (a snapshot's as well) and loads them. */
ChainstateLoadResult LoadChainstate(ChainstateManager& chainman, const kernel::CacheSizes& cache_sizes,
                                    const ChainstateLoadOptions& options);
/** Loads the block index, opens every chain state's coins database and cache and loads its tip. */
ChainstateLoadResult CompleteChainstateInitialization(ChainstateManager& chainman, const ChainstateLoadOptions& options);
/** Re-verifies the most recent blocks of every loaded chain state. */
ChainstateLoadResult VerifyLoadedChainstate(ChainstateManager& chainman, const ChainstateLoadOptions& options);

} // namespace node

#endif // VESSARO_NODE_CHAINSTATE_H
