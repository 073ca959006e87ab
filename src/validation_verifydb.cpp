// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Re-verification of the most recent blocks at start-up or on request; nothing is written.

#include <validation.h>

#include <logging.h>
#include <undo.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/translation.h>

#include <algorithm>

namespace {
// Replays recent blocks from the tip downwards and then, at level 4, back up to the tip, to test
// stored blocks, undo data and the coin set against each other. Levels add up: 0 reads the block,
// 1 checks it, 2 reads its undo data, 3 disconnects it from a scratch coin view, and 4 reconnects
// it on that same view. The downward walk leaves `pindex` and the view at the same block, which is
// where the upward walk starts. The caller holds cs_main throughout, so the chain cannot move
// between the two walks.
constexpr int MAX_CHECK_LEVEL{4};

// Keeps 0 and 100 for the constructor and destructor: the tip itself computes to 0 and is reported
// as 1.
int ClampPercentage(int percentage) { return std::clamp(percentage, 1, 99); }
} // namespace

CVerifyDB::CVerifyDB(kernel::Notifications& notifications) : m_notifications{notifications}
{
    m_notifications.progress(TranslateLiteral("Verifying blocks…"), 0, false);
}

CVerifyDB::~CVerifyDB() { m_notifications.progress(bilingual_str{}, 100, false); }

// Notifies on every call but logs only on entering a new tenth. With `report_step` 2, 37 logs and
// sets it to 3, then 38 logs nothing.
void CVerifyDB::ReportProgress(int percentage, int& report_step)
{
    if (report_step < percentage / 10) {
        LogInfo("Verification progress: %d%%\n", percentage);
        report_step = percentage / 10;
    }
    m_notifications.progress(TranslateLiteral("Verifying blocks…"), percentage, false);
}

VerifyDBResult CVerifyDB::VerifyDB(Chainstate& chainstate, const Consensus::Params& consensus_params,
                                   CCoinsView& coinsview, int nCheckLevel, int nCheckDepth)
{
    AssertLockHeld(::cs_main);
    const IndexedChain& chain{chainstate.m_chain};
    // An empty or genesis-only chain has nothing to undo. Past this line the height is at least 1,
    // so the depth used as a divisor below cannot be 0.
    if (!chain.Tip() || !chain.Tip()->pprev) return VerifyDBResult::SUCCESS;

    const int height{chain.Height()};
    // Zero, negative or too large a depth means the whole chain above genesis.
    if (nCheckDepth <= 0 || nCheckDepth > height) nCheckDepth = height;
    nCheckLevel = std::clamp(nCheckLevel, 0, MAX_CHECK_LEVEL);
    LogInfo("Verifying last %i blocks at level %i\n", nCheckDepth, nCheckLevel);

    // Disconnects and reconnects change this layer only; it is never flushed into `coinsview`.
    CCoinsViewCache coins{&coinsview};
    const CBlockIndex* pindexFailure{nullptr};
    int nGoodTransactions{0};
    int report_step{0};
    bool skipped_l3_checks{false};
    bool skipped_no_block_data{false};
    LogInfo("Verification progress: 0%%\n");
    const bool is_snapshot_cs{chainstate.m_from_snapshot_blockhash.has_value()};
    const util::SignalInterrupt& interrupt{chainstate.m_chainman.m_interrupt};
    node::BlockManager& blockman{chainstate.m_blockman};
    const auto read_block{[&](CBlock& block, const CBlockIndex& index) {
        if (blockman.ReadBlockForIndex(block, index)) return true;
        LogError("Verification error: ReadBlock failed at %d, hash=%s", index.nHeight, index.GetBlockHash().ToString());
        return false;
    }};

    // Declared outside the loop because the block count and the level 4 pass need the place where
    // the walk stopped.
    CBlockIndex* pindex;
    for (pindex = chain.Tip(); pindex && pindex->pprev; pindex = pindex->pprev) {
        // At level 4 this walk fills only the first half of the bar: 25 blocks down at depth 100
        // gives 12, against 25 at lower levels.
        const int percentage{ClampPercentage(static_cast<int>(static_cast<double>(height - pindex->nHeight) /
                                                              static_cast<double>(nCheckDepth) *
                                                              (nCheckLevel >= 4 ? 50 : 100)))};
        ReportProgress(percentage, report_step);
        // Stops on the block below the last one checked: height 1000 and depth 6 check 1000 to 995
        // and leave `pindex` at 994.
        if (pindex->nHeight <= height - nCheckDepth) break;
        // Absent data is an expected end only for a pruned node or a snapshot chainstate.
        // Otherwise the read below fails and reports corruption.
        if ((blockman.IsPruneMode() || is_snapshot_cs) && !(pindex->nStatus & BLOCK_HAVE_DATA)) {
            LogInfo("VerifyDB(): block verification stopping at height %d (no data). This could be due to pruning or "
                    "use of an assumeutxo snapshot.\n",
                    pindex->nHeight);
            skipped_no_block_data = true;
            break;
        }
        CBlock block;
        if (!read_block(block, *pindex)) return VerifyDBResult::CORRUPTED_BLOCK_DB;
        BlockValidationState state;
        if (nCheckLevel >= 1 && !CheckBlock(block, state, consensus_params)) {
            LogError("Verification error: found bad block at %d, hash=%s (%s)", pindex->nHeight,
                     pindex->GetBlockHash().ToString(), state.ToString());
            return VerifyDBResult::CORRUPTED_BLOCK_DB;
        }
        if (nCheckLevel >= 2 && (pindex->nStatus & BLOCK_HAVE_UNDO) && pindex->nFile != -1) {
            CBlockUndo undo;
            if (!blockman.ReadBlockUndo(undo, *pindex)) {
                LogError("Verification error: found bad undo data at %d, hash=%s", pindex->nHeight,
                         pindex->GetBlockHash().ToString());
                return VerifyDBResult::CORRUPTED_BLOCK_DB;
            }
        }
        if (nCheckLevel >= 3) {
            // Both coin caches together must fit the budget. A block over it is not disconnected,
            // but the walk goes on with the lower levels.
            if (coins.DynamicMemoryUsage() + chainstate.CoinsTip().DynamicMemoryUsage() <=
                chainstate.m_coinstip_cache_size_bytes) {
                // Blocks can only be undone in unbroken order from the view's best block, so
                // `coinsview` must start at the chain tip.
                assert(coins.GetBestBlock() == pindex->GetBlockHash());
                const DisconnectResult res{chainstate.DisconnectBlock(block, pindex, coins)};
                if (res == DisconnectResult::DISCONNECT_FAILED) {
                    LogError("Verification error: irrecoverable inconsistency in block data at %d, hash=%s",
                             pindex->nHeight, pindex->GetBlockHash().ToString());
                    return VerifyDBResult::CORRUPTED_BLOCK_DB;
                }
                // An unclean undo does not end the walk. The last one found is the lowest, and the
                // count restarts to cover only blocks below it. With tip 100 and block 98 unclean,
                // the error reports the last 3 blocks.
                if (res == DisconnectResult::DISCONNECT_UNCLEAN) {
                    nGoodTransactions = 0;
                    pindexFailure = pindex;
                } else {
                    nGoodTransactions += static_cast<int>(block.vtx.size());
                }
            } else {
                skipped_l3_checks = true;
            }
        }
        if (interrupt.IsTriggered()) return VerifyDBResult::INTERRUPTED;
    }
    if (pindexFailure) {
        LogError("Verification error: coin database inconsistencies found (last %i blocks, %i good transactions before "
                 "that)",
                 height - pindexFailure->nHeight + 1, nGoodTransactions);
        return VerifyDBResult::CORRUPTED_BLOCK_DB;
    }
    if (skipped_l3_checks) {
        LogWarning("Skipped verification of level >=3 (insufficient database cache size). Consider increasing -dbcache.");
    }

    // Taken now because the level 4 loop moves `pindex` up to the tip, where the difference would
    // be 0.
    const int block_count{height - pindex->nHeight};
    // A skipped disconnect leaves the view above `pindex`, so reconnecting from there would not
    // match its state.
    if (nCheckLevel >= 4 && !skipped_l3_checks) {
        while (pindex != chain.Tip()) {
            const int percentage{ClampPercentage(
                100 - static_cast<int>(static_cast<double>(height - pindex->nHeight) / static_cast<double>(nCheckDepth) *
                                       50))};
            ReportProgress(percentage, report_step);
            // Steps up before connecting, since the block where the walk stopped was never
            // disconnected.
            pindex = chain.At(pindex->nHeight + 1);
            CBlock block;
            if (!read_block(block, *pindex)) return VerifyDBResult::CORRUPTED_BLOCK_DB;
            BlockValidationState state;
            if (!chainstate.ConnectBlock(block, state, pindex, coins)) {
                LogError("Verification error: found unconnectable block at %d, hash=%s (%s)", pindex->nHeight,
                         pindex->GetBlockHash().ToString(), state.ToString());
                return VerifyDBResult::CORRUPTED_BLOCK_DB;
            }
            if (interrupt.IsTriggered()) return VerifyDBResult::INTERRUPTED;
        }
    }

    LogInfo("Verification: No coin database inconsistencies in last %i blocks (%i transactions)\n", block_count,
            nGoodTransactions);
    // When both kinds of skip happened, the level 3 one is the result returned.
    if (skipped_l3_checks) return VerifyDBResult::SKIPPED_L3_CHECKS;
    if (skipped_no_block_data) return VerifyDBResult::SKIPPED_MISSING_BLOCKS;
    return VerifyDBResult::SUCCESS;
}
