// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_CHAINSTATEMANAGER_OPTS_H
#define VESSARO_KERNEL_CHAINSTATEMANAGER_OPTS_H

#include <arith_uint256.h>
#include <dbwrapper.h>
#include <uint256.h>
#include <util/fs.h>

#include <chrono>
#include <cstdint>
#include <optional>

class CChainParams;
class ValidationSignals;

/** How the coins view batches its writes. */
struct CoinsDBWriteOptions {
    //! Largest write batch of the coins database, in bytes.
    uint64_t batch_write_bytes{uint64_t{64} << 20};
    //! Test-only: one in this many flushes simulates a crash (0 never).
    int32_t simulate_crash_ratio{0};
    //! Whether a full flush after the initial download may now and then start a compaction of the
    //! database on a thread of its own. Off where no thread may outlast the caller's work: a fuzz
    //! input must leave nothing running, and draw nothing at random, when it returns.
    bool background_compaction{true};
};

namespace kernel {
class Notifications;

/** Default of -maxtipage, in seconds. */
static constexpr int64_t DEFAULT_MAX_TIP_AGE{24 * 60 * 60};
/** Default budget of the script execution cache and of the signature cache, each. */
static constexpr uint64_t DEFAULT_SCRIPT_EXECUTION_CACHE_BYTES{uint64_t{16} << 20};
static constexpr uint64_t DEFAULT_SIGNATURE_CACHE_BYTES{uint64_t{16} << 20};

/** The options a chain-state manager is built from. */
struct ChainstateManagerOpts {
    const CChainParams& chainparams;
    fs::path datadir{};
    std::optional<int32_t> check_block_index{};
    bool checkpoints_enabled{true};
    //! Absent: the chain parameters' value.
    std::optional<arith_uint256> minimum_chain_work{};
    //! Absent: the chain parameters' value; the zero hash turns assumed validity off.
    std::optional<uint256> assumed_valid_block{};
    std::chrono::seconds max_tip_age{DEFAULT_MAX_TIP_AGE};
    DBOpenOptions coins_db{};
    CoinsDBWriteOptions coins_view{};
    Notifications& notifications;
    ValidationSignals* signals{nullptr};
    //! Script-check threads besides the calling thread; clamped when the manager is built.
    int worker_threads_num{0};
    uint64_t script_execution_cache_bytes{DEFAULT_SCRIPT_EXECUTION_CACHE_BYTES};
    uint64_t signature_cache_bytes{DEFAULT_SIGNATURE_CACHE_BYTES};
};

} // namespace kernel

#endif // VESSARO_KERNEL_CHAINSTATEMANAGER_OPTS_H
