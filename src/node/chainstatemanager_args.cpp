// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/chainstatemanager_args.h>

#include <common/args.h>
#include <common/system.h>
#include <node/database_args.h>
#include <script/sigcache.h>
#include <tinyformat.h>
#include <util/translation.h>

#include <algorithm>
#include <limits>

namespace node {
namespace {
// Carries the node's settings into the chain-state manager's options, leaving a field as it came
// when its option is absent; worker_threads_num is the exception and is set on every successful
// run. ApplyArgsManOptions is the entry point and passes the database and coins view groups on to
// their own readers. Clamp32 moves 64-bit input to the nearest 32-bit bound instead of letting it
// wrap: 3000000000 becomes 2147483647.
int32_t Clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
} // namespace

// An error returns at once, and the fields handled before it stay overwritten, so the options
// should not be used after a failure.
util::Result<void> ApplyArgsManOptions(const ArgsManager& args, kernel::ChainstateManagerOpts& opts)
{
    if (auto value{args.GetOptionalInt("-checkblockindex")}) {
        // A bare -checkblockindex means every operation.
        opts.check_block_index = args.GetStringOption("-checkblockindex", "").empty() ? 1 : Clamp32(*value);
    }
    if (auto value{args.GetOptionalBool("-checkpoints")}) opts.checkpoints_enabled = *value;
    if (auto value{args.GetOptionalString("-minimumchainwork")}) {
        const auto hash{ParsePaddedHexHash(*value)};
        if (!hash) {
            return util::Error{Untranslated(tinyformat::formatString(
                "Invalid minimum work specified (%s), must be up to %d hex digits", *value, uint256::size() * 2))};
        }
        opts.minimum_chain_work = ToArith256(*hash);
    }
    if (auto value{args.GetOptionalString("-assumevalid")}) {
        const auto hash{ParsePaddedHexHash(*value)};
        if (!hash) {
            return util::Error{Untranslated(tinyformat::formatString(
                "Invalid assumevalid block hash specified (%s), must be up to %d hex digits (or 0 to disable)", *value,
                uint256::size() * 2))};
        }
        // A value of 0 gives the null hash, for which LoadChainstate logs that signatures are
        // validated for all blocks.
        opts.assumed_valid_block = *hash;
    }
    if (auto value{args.GetOptionalInt("-maxtipage")}) opts.max_tip_age = std::chrono::seconds{*value};

    ReadDatabaseOptions(args, opts.coins_db);
    ReadCoinsViewOptions(args, opts.coins_view);

    // 0 means one thread per processor, -n leaves n processors free; the calling thread verifies too.
    int32_t script_threads{Clamp32(args.GetIntOption("-par", 0))};
    // With 8 processors, 0 becomes 8 and -2 becomes 6, which makes 7 and 5 workers below. A value
    // of 1 leaves no worker, only the calling thread.
    if (script_threads <= 0) script_threads += GetHardwareThreadCount();
    opts.worker_threads_num = script_threads - 1;

    if (auto max_size{args.GetOptionalInt("-maxsigcachesize")}) {
        // Half of the budget for each cache, never beyond what the largest table can use.
        const uint64_t each{SignatureCacheBudgetFromOption(*max_size)};
        opts.script_execution_cache_bytes = each;
        opts.signature_cache_bytes = each;
    }
    return {};
}

void ReadCoinsViewOptions(const ArgsManager& args, CoinsDBWriteOptions& options)
{
    if (auto value{args.GetOptionalInt("-dbbatchsize")}) options.batch_write_bytes = static_cast<uint64_t>(*value);
    if (auto value{args.GetOptionalInt("-dbcrashratio")}) options.simulate_crash_ratio = Clamp32(*value);
}

} // namespace node
