// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Repair of a chain inherited from a client that did not enforce the BLAKE2b hard fork, and the
// clearing of failure marks on request.

#include <validation.h>

#include <logging.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/translation.h>

#include <algorithm>
#include <limits>
#include <vector>

// Collects the unfailed entries at or above the fork height that lack `is_v2`, invalidates them
// from the lowest up, then activates the best remaining chain and writes it to disk. True means
// there was nothing to correct, the correction succeeded, or an interrupt stopped it early; false
// comes with `error` filled in. The main lock is taken in short stretches, because InvalidateBlock
// requires that the caller not hold it.
bool Chainstate::CorrectRdtsInvalidBlocks(bilingual_str& error)
{
    const Consensus::Params& params{m_chainman.GetConsensus()};
    const int fork_height{params.nBlake2bHeight};
    std::vector<CBlockIndex*> candidates;
    bool tip_invalid{false};
    {
        LOCK(::cs_main);
        const CBlockIndex* tip{m_chain.Tip()};
        if (!tip) return true;
        const bool has_fork{fork_height != std::numeric_limits<int32_t>::max()};
        const bool has_expiry{params.nRdtsExpiryTime != std::numeric_limits<int64_t>::min()};
        if (has_fork && has_expiry && tip->nHeight < fork_height && tip->MedianTimePast() >= params.nRdtsExpiryTime) {
            LogWarning("RDTS: the BLAKE2b hardfork height %d has not been reached but the chain's median-time-past (%d) "
                       "already exceeds the RDTS expiry (%d); the RDTS rules will never be enforced on this chain\n",
                       fork_height, tip->MedianTimePast(), params.nRdtsExpiryTime);
        }
        // An earlier run may have marked the blocks without getting to write the coins. Marked
        // blocks are no longer candidates, so this flag alone then brings on the activation and
        // the flush below.
        tip_invalid = (tip->nStatus & BLOCK_FAILED_MASK) != 0;
        for (auto& [hash, index] : m_blockman.m_block_index) {
            if (!(index.nStatus & BLOCK_FAILED_MASK) && index.nHeight >= fork_height && !index.is_v2) {
                candidates.push_back(&index);
            }
        }
    }
    // Lowest first, so one rewind covers the blocks above it. With a fork height of 100 and an
    // active chain up to 103 that lacks `is_v2` from 100 on, invalidating 100 disconnects and
    // marks all four blocks, and 101 to 103 are then skipped as failed.
    std::sort(candidates.begin(), candidates.end(),
              [](const CBlockIndex* a, const CBlockIndex* b) { return a->nHeight < b->nHeight; });
    if (candidates.empty() && !tip_invalid) return true;

    kernel::Notifications& notifications{m_chainman.GetNotifications()};
    notifications.progress(TranslateLiteral("Correcting inherited chain state…"), 0, false);
    if (tip_invalid) {
        LogInfo("RDTS: the active chain tip is marked invalid (a previous correction was interrupted before the coins "
                "database was written); rewinding to the last valid block\n");
    }
    const auto fail{[&](const TranslatableLiteral& message) {
        error = TranslateLiteral(message);
        return false;
    }};
    bool invalidated{false};
    if (!candidates.empty()) {
        LogInfo("RDTS: %d block(s) inherited from a client that was not enforcing the BLAKE2b hardfork are invalid "
                "under it; correcting\n",
                candidates.size());
    }
    for (CBlockIndex* candidate : candidates) {
        // Blocks marked so far stay marked; the others still qualify as candidates when this runs
        // again.
        if (m_chainman.m_interrupt.IsTriggered()) return true;
        int rewind{0};
        {
            LOCK(::cs_main);
            if (candidate->nStatus & BLOCK_FAILED_MASK) continue;
            if (m_chain.Contains(candidate)) {
                // The candidate itself counts: tip 103 and candidate 100 give 4. Zero means the
                // block is off the active chain and only needs its mark.
                rewind = m_chain.Height() - candidate->nHeight + 1;
                // Disconnecting needs the stored data of each block down to the candidate. Looking
                // for a gap beforehand avoids finding it halfway, with the chain already partly
                // rewound.
                for (const CBlockIndex* walk{m_chain.Tip()}; walk && walk->nHeight >= candidate->nHeight;
                     walk = walk->pprev) {
                    if (m_blockman.IsBlockDataPruned(*walk)) {
                        LogError("RDTS: cannot correct inherited invalid block %s at height %d: required block data "
                                 "has been pruned\n",
                                 candidate->GetBlockHash().ToString(), candidate->nHeight);
                        return fail("A block inherited from a client that was not enforcing the BLAKE2b hardfork is "
                                    "invalid under it, and correcting it needs block data that has been pruned");
                    }
                }
            }
        }
        LogInfo("RDTS: block %s at height %d is invalid under the BLAKE2b hardfork and was inherited from a "
                "non-enforcing client; marking it invalid%s\n",
                candidate->GetBlockHash().ToString(), candidate->nHeight,
                rewind ? tinyformat::formatString(" and rewinding the active chain by %d block(s)", rewind) : "");
        BlockValidationState state;
        if (!InvalidateBlock(state, candidate) || !state.IsValid()) {
            LogError("RDTS: failed to invalidate %s: %s\n", candidate->GetBlockHash().ToString(), state.ToString());
            return fail("Failed to correct an inherited block that is invalid under the BLAKE2b hardfork");
        }
        invalidated = true;
    }
    if (invalidated || tip_invalid) {
        BlockValidationState state;
        if (!ActivateBestChain(state, nullptr) || !state.IsValid()) {
            LogError("RDTS: failed to activate best chain after correction: %s\n", state.ToString());
            return fail("Failed to correct an inherited block that is invalid under the BLAKE2b hardfork");
        }
        // Until the coins are written, a restart would load a state that still ends at a failed
        // tip.
        if (!FlushStateToDisk(state, FlushStateMode::ALWAYS)) {
            LogError("RDTS: failed to flush the corrected chain state: %s\n", state.ToString());
            return fail("Failed to correct an inherited block that is invalid under the BLAKE2b hardfork");
        }
    }
    notifications.progress(bilingual_str{}, 100, false);
    return true;
}

// Makes `pindex`, its descendants and its failed ancestors eligible again, then revisits the side
// branches above the lowest cleared ancestor. It changes the index and the candidate set only;
// connecting blocks is left to a later activation.
void Chainstate::ClearBlockFailureFlags(CBlockIndex* pindex)
{
    AssertLockHeld(::cs_main);
    // Clears an entry's failure and makes it a candidate tip again where it qualifies.
    const auto restore{[&](CBlockIndex& index) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
        index.nStatus &= ~uint32_t{BLOCK_FAILED_MASK};
        m_blockman.m_dirty_index_entries.insert(&index);
        // An entry known by its header alone loses its mark too, but cannot become a tip, as it
        // has no transactions to connect.
        if ((index.nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_TRANSACTIONS && index.m_chain_tx_count != 0 &&
            node::CompareBlockIndexByWork(m_chain.Tip(), &index)) {
            setBlockIndexCandidates.insert(&index);
        }
        if (&index == m_chainman.m_best_invalid) m_chainman.m_best_invalid = nullptr;
        m_chainman.m_failed_blocks.erase(&index);
    }};
    const int height{pindex->nHeight};
    for (auto& [hash, index] : m_blockman.m_block_index) {
        const bool fully_valid{!(index.nStatus & BLOCK_FAILED_MASK) &&
                               (index.nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_TRANSACTIONS};
        // GetAncestor yields null for an entry below `height` and the entry itself at `height`, so
        // `pindex` and its descendants get through while other branches do not.
        if (fully_valid || index.GetAncestor(height) != pindex) continue;
        restore(index);
    }
    // A cleared ancestor above the tip is a candidate like the descendants: activation connects it
    // and gives up the main lock on the way up, and the tip it leaves must be a candidate then.
    const CBlockIndex* lowest_cleared{nullptr};
    // The loop above has already cleared `pindex`, so a mark found here belongs to an ancestor.
    // The walk goes down, which makes the last one found the lowest.
    for (CBlockIndex* walk{pindex}; walk; walk = walk->pprev) {
        if (walk->nStatus & BLOCK_FAILED_MASK) {
            restore(*walk);
            lowest_cleared = walk;
        }
    }
    if (!lowest_cleared) return;

    // Side branches above a cleared ancestor may carry a failure inherited only from it; such a
    // mark would keep a valid branch out of reach. Parents go first, so each entry can decide
    // from its parent's final state.
    std::vector<CBlockIndex*> inherited;
    for (auto& [hash, index] : m_blockman.m_block_index) {
        // The comparison is for equality: an entry that also carries a failure of its own is left
        // out and keeps its mark.
        if ((index.nStatus & BLOCK_FAILED_MASK) == BLOCK_FAILED_DESCENDANT &&
            index.GetAncestor(lowest_cleared->nHeight) == lowest_cleared) {
            inherited.push_back(&index);
        }
    }
    std::sort(inherited.begin(), inherited.end(),
              [](const CBlockIndex* a, const CBlockIndex* b) { return a->nHeight < b->nHeight; });
    // Suppose 10 is the lowest cleared block and a side branch 11, 12 grows from it. If both marks
    // are inherited, 11 is restored because 10 is clear, and then 12 because 11 is. If 11 failed
    // by itself, it is not in the list and 12 stays marked. The parent exists, since the entries
    // here lie above the cleared ancestor.
    for (CBlockIndex* index : inherited) {
        if (!(index->pprev->nStatus & BLOCK_FAILED_MASK)) restore(*index);
    }
}
