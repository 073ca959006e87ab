// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/chainstate.h>

#include <arith_uint256.h>
#include <chain.h>
#include <coins.h>
#include <kernel/chainparams.h>
#include <kernel/cs_main.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <node/caches.h>
#include <sync.h>
#include <tinyformat.h>
#include <txdb.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/time.h>
#include <validation.h>

namespace node {

namespace {
// Brings the chain states up at start-up and turns failures into a status with a message for the
// user. LoadChainstate sets the cache budgets under cs_main and hands over to
// CompleteChainstateInitialization, which opens the databases and loads the tips; once a snapshot
// proves valid, that step runs a second time on a fresh chain state. VerifyLoadedChainstate takes
// the lock itself and checks the chain states left in chainman, so it belongs after a successful
// load. The first result other than success ends the work.
constexpr int64_t MAX_FUTURE_TIP_SECONDS{2 * 60 * 60};

ChainstateLoadResult Failure(ChainstateLoadStatus status, const TranslatableLiteral& message)
{
    return {status, TranslateLiteral(message)};
}
} // namespace

// Checks on the shared block index come first, then the work on each chain state, then the final
// sharing of the caches. A failure returns at once and leaves the chain states opened so far as
// they are; nothing is rolled back here.
ChainstateLoadResult CompleteChainstateInitialization(ChainstateManager& chainman, const ChainstateLoadOptions& options)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    const util::SignalInterrupt& interrupt{chainman.m_blockman.GetInterrupt()};
    if (interrupt.IsTriggered()) return {ChainstateLoadStatus::LOAD_INTERRUPTED, {}};
    if (!chainman.LoadBlockIndexAndCandidates()) {
        // An interrupted load also comes back as false. Asking again tells a shutdown from a
        // damaged database, so the user is not told of an error that did not happen.
        if (interrupt.IsTriggered()) return {ChainstateLoadStatus::LOAD_INTERRUPTED, {}};
        return Failure(ChainstateLoadStatus::LOAD_FAILURE, "Error loading block database");
    }
    // An empty index is a new data directory and passes. A filled one without this network's
    // genesis block was written for another network.
    if (!chainman.m_blockman.m_block_index.empty() &&
        !chainman.m_blockman.LookupBlockIndex(chainman.GetConsensus().hashGenesisBlock)) {
        return Failure(ChainstateLoadStatus::LOAD_FAILURE_INCOMPATIBLE_DB,
                       "Incorrect or no genesis block found. Wrong datadir for network?");
    }
    // Pruned block files are gone from disk, so switching pruning off cannot be honoured without
    // downloading them again.
    if (chainman.m_blockman.m_have_pruned && !options.prune) {
        return Failure(ChainstateLoadStatus::LOAD_FAILURE,
                       "You need to rebuild the database using -reindex to go back to unpruned mode.  This will "
                       "redownload the entire blockchain");
    }
    // The flag is tested first: while m_files_indexed is false, LoadGenesisBlock is not called and
    // that does not count as a failure.
    if (chainman.m_blockman.m_files_indexed && !chainman.GetActiveChainstate().LoadGenesisBlock()) {
        return Failure(ChainstateLoadStatus::LOAD_FAILURE, "Error initializing block database");
    }
    Assert(chainman.m_total_coinstip_cache > 0);
    Assert(chainman.m_total_coinsdb_cache > 0);
    const std::vector<Chainstate*> chainstates{chainman.GetAll()};
    // A provisional share. Two chain states start with a fifth of each budget, 40 percent
    // together, until MaybeRebalanceCaches at the end; a single one gets everything.
    const double fraction{chainstates.size() > 1 ? 0.2 : 1.0};
    for (Chainstate* chainstate : chainstates) {
        LogInfo("Initializing chainstate %s\n", chainstate->ChainstateText());
        chainstate->InitCoinsDB(static_cast<size_t>(chainman.m_total_coinsdb_cache * fraction), options.coins_db_in_memory,
                                options.wipe_coins_db);
        if (options.on_coins_read_error) chainstate->CoinsErrorCatcher().AddErrorCallback(options.on_coins_read_error);
        // Must come before ReplayBlocks, which already works on the stored coins and so needs a
        // format it can read.
        if (chainstate->CoinsDB().HasUnsupportedFormat()) {
            return Failure(ChainstateLoadStatus::LOAD_FAILURE_INCOMPATIBLE_DB,
                           "Unsupported chainstate database format found. Please restart with -reindex-chainstate. "
                           "This will rebuild the chainstate database.");
        }
        // A crash in the middle of a flush can leave the coins database between two blocks.
        // Replaying brings it to a single block before the cache is built on it and the tip is
        // read.
        if (!chainstate->ReplayBlocks()) {
            return Failure(ChainstateLoadStatus::LOAD_FAILURE,
                           "Unable to replay blocks. You will need to rebuild the database using -reindex-chainstate.");
        }
        chainstate->InitCoinsCache(static_cast<size_t>(chainman.m_total_coinstip_cache * fraction));
        Assert(chainstate->CanFlushToDisk());
        // Without a best block there is no tip to look up. The chain then stays empty, which is
        // not an error.
        const bool coins_empty{options.wipe_coins_db || chainstate->CoinsTip().GetBestBlock().IsNull()};
        if (!coins_empty) {
            if (!chainstate->LoadChainTip()) {
                return Failure(ChainstateLoadStatus::LOAD_FAILURE, "Error initializing block database");
            }
            Assert(chainstate->m_chain.Tip() != nullptr);
        }
        // Such a chain state could never reach a tip again: waiting for one would last for ever.
        if (chainstate->NeedsPrunedBlocks()) {
            return Failure(ChainstateLoadStatus::LOAD_FAILURE, "Block data the chainstate needs has been pruned");
        }
    }
    // A loop of its own, so that every chain state has been opened and has its tip before the
    // first one is examined. A single chain state lacking witness data fails the whole load.
    for (Chainstate* chainstate : chainstates) {
        if (chainstate->NeedsWitnessRedownload()) {
            return {ChainstateLoadStatus::LOAD_FAILURE,
                    tinyformat::formatBilingual(
                        TranslatableFormat<1>{"Witness data for blocks after height %d requires validation. Please restart with -reindex."},
                        chainman.GetConsensus().nSegwitHeight)};
        }
    }
    // Comes last because it replaces the provisional shares given out above, once all chain states
    // are loaded.
    chainman.MaybeRebalanceCaches();
    return {ChainstateLoadStatus::LOAD_SUCCESS, {}};
}

ChainstateLoadResult LoadChainstate(ChainstateManager& chainman, const kernel::CacheSizes& cache_sizes,
                                    const ChainstateLoadOptions& options)
{
    const uint256& assumed_valid{chainman.AssumedValidBlock()};
    if (assumed_valid.IsNull()) {
        LogInfo("Validating signatures for all blocks.\n");
    } else {
        LogInfo("Assuming ancestors of block %s have valid signatures.\n", assumed_valid.GetHex());
    }
    const arith_uint256& minimum_work{chainman.MinimumChainWork()};
    LogInfo("Setting nMinimumChainWork=%s\n", minimum_work.GetHex());
    const arith_uint256 default_work{ToArith256(chainman.GetConsensus().nMinimumChainWork)};
    // A lower value than the network's default is accepted; it only earns a warning.
    if (minimum_work < default_work) LogWarning("nMinimumChainWork set below default value of %s", default_work.GetHex());
    const uint64_t prune_target{chainman.m_blockman.GetOptions().prune_target_bytes};
    // Tested before the nonzero case so that the marker for manual pruning is not logged as a size
    // in MiB.
    if (prune_target == PRUNE_TARGET_MANUAL) {
        LogInfo("Block pruning enabled.  Use RPC call pruneblockchain(height) to manually prune block and undo files.\n");
    } else if (prune_target != 0) {
        LogInfo("Prune configured to target %u MiB on disk for block and undo files.\n", prune_target / MiB);
    }

    LOCK(cs_main);
    // Both budgets must be set before CompleteChainstateInitialization, which asserts that they
    // are above zero and divides them among the chain states.
    chainman.m_total_coinstip_cache = cache_sizes.coins_cache_bytes;
    chainman.m_total_coinsdb_cache = cache_sizes.coins_db_bytes;
    chainman.InitializeChainstate(options.mempool);
    // The detection stands first in the condition because it has to run on every start, not only
    // when the coins are wiped. Swapping the two operands would skip it on an ordinary start.
    if (chainman.DetectSnapshotChainstate() && options.wipe_coins_db) {
        LogInfo("[snapshot] deleting snapshot chainstate due to reindexing\n");
        if (!chainman.DeleteSnapshotChainstate()) {
            return {ChainstateLoadStatus::LOAD_FAILURE_FATAL, Untranslated("Couldn't remove snapshot chainstate.")};
        }
    }
    if (auto result{CompleteChainstateInitialization(chainman, options)}; result.first != ChainstateLoadStatus::LOAD_SUCCESS) {
        return result;
    }
    // Runs after the chain states are loaded, since it judges their state. SKIPPED is the ordinary
    // outcome, with no snapshot validation to finish.
    switch (chainman.MaybeCompleteSnapshotValidation()) {
    case SnapshotCompletionResult::SKIPPED:
        return {ChainstateLoadStatus::LOAD_SUCCESS, {}};
    case SnapshotCompletionResult::SUCCESS: {
        LogInfo("[snapshot] cleaning up unneeded background chainstate, then reinitializing\n");
        if (!chainman.ValidatedSnapshotCleanup()) {
            return {ChainstateLoadStatus::LOAD_FAILURE_FATAL, Untranslated("Background chainstate cleanup failed unexpectedly.")};
        }
        // The cleanup has removed every chain state, so references taken earlier are dead. The
        // assertions make sure that the new one is created from nothing.
        Assert(chainman.GetAll().empty());
        Assert(!chainman.IsSnapshotActive());
        Assert(!chainman.IsSnapshotValidated());
        Chainstate& chainstate{chainman.InitializeChainstate(options.mempool)};
        // Starts with an empty candidate set; the call below loads the block index again and fills
        // it for the new chain state.
        chainstate.ClearBlockIndexCandidates();
        return CompleteChainstateInitialization(chainman, options);
    }
    // Takes every remaining result, so a value added to the enum later is treated as fatal until
    // it gets a case.
    default:
        return Failure(ChainstateLoadStatus::LOAD_FAILURE_FATAL,
                       "UTXO snapshot failed to validate. Restart to resume normal initial block download, or try "
                       "loading a different snapshot.");
    }
}

ChainstateLoadResult VerifyLoadedChainstate(ChainstateManager& chainman, const ChainstateLoadOptions& options)
{
    LOCK(cs_main);
    for (Chainstate* chainstate : chainman.GetAll()) {
        // There are no connected blocks to verify here. With wipe_coins_db set this skips every
        // chain state, and the function reports success.
        if (options.wipe_coins_db || chainstate->CoinsTip().GetBestBlock().IsNull()) continue;
        const CBlockIndex* tip{chainstate->m_chain.Tip()};
        // A tip exactly 7200 seconds ahead of the clock still passes, one 7201 seconds ahead
        // fails. The block time is widened to a signed 64-bit value for the comparison.
        if (tip && int64_t{tip->nTime} > NodeTimeSeconds() + MAX_FUTURE_TIP_SECONDS) {
            return Failure(ChainstateLoadStatus::LOAD_FAILURE,
                           "The block database contains a block which appears to be from the future. This may be due to "
                           "your computer's date and time being set incorrectly. Only rebuild the block database if you "
                           "are sure that your computer's date and time are correct");
        }
        const VerifyDBResult result{CVerifyDB{chainman.GetNotifications()}.VerifyDB(
            *chainstate, chainman.GetConsensus(), chainstate->CoinsDB(), static_cast<int>(options.verify_level),
            static_cast<int>(options.verify_depth))};
        switch (result) {
        case VerifyDBResult::SUCCESS:
        // Missing blocks cannot be checked and are accepted, even when full verification is
        // required.
        case VerifyDBResult::SKIPPED_MISSING_BLOCKS:
            break;
        case VerifyDBResult::INTERRUPTED:
            return Failure(ChainstateLoadStatus::LOAD_INTERRUPTED, "Block verification was interrupted");
        case VerifyDBResult::CORRUPTED_BLOCK_DB:
            return Failure(ChainstateLoadStatus::LOAD_FAILURE, "Corrupted block database detected");
        case VerifyDBResult::SKIPPED_L3_CHECKS:
            // The option defaults to true, so a caller has to clear it for the skipped checks to
            // be tolerated.
            if (options.full_verification_required) {
                return Failure(ChainstateLoadStatus::LOAD_FAILURE_INSUFFICIENT_DBCACHE,
                               "Insufficient dbcache for block verification");
            }
            break;
        }
    }
    return {ChainstateLoadStatus::LOAD_SUCCESS, {}};
}

} // namespace node
