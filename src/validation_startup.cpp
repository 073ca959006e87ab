// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Start-up: the block index and its candidates, replay of an interrupted coins flush, and the
// chain tip the coins database is at.

#include <validation.h>

#include <logging.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/time.h>
#include <util/translation.h>

#include <algorithm>
#include <vector>

bool ChainstateManager::LoadBlockIndexAndCandidates()
{
    AssertLockHeld(::cs_main);
    if (!m_blockman.m_files_indexed) return true;
    if (!m_blockman.LoadBlockIndexDB(GetActiveChainstate().m_from_snapshot_blockhash)) return false;
    m_blockman.RemoveEmptyPrunedFiles();

    std::vector<CBlockIndex*> entries;
    entries.reserve(m_blockman.m_block_index.size());
    for (auto& [hash, index] : m_blockman.m_block_index) entries.push_back(&index);
    std::sort(entries.begin(), entries.end(),
              [](const CBlockIndex* a, const CBlockIndex* b) { return a->nHeight < b->nHeight; });

    const CBlockIndex* snapshot_base{GetSnapshotBaseBlock()};
    for (CBlockIndex* index : entries) {
        if (m_interrupt.IsTriggered()) return false;
        const bool failed{(index->nStatus & BLOCK_FAILED_MASK) != 0};
        const uint32_t validity{index->nStatus & BLOCK_VALID_MASK};
        if (index == snapshot_base ||
            (!failed && validity >= BLOCK_VALID_TRANSACTIONS && (index->m_chain_tx_count != 0 || !index->pprev))) {
            for (Chainstate* chainstate : GetAll()) chainstate->TryAddBlockIndexCandidate(index);
        }
        if (failed && !CrossedBlake2bHeightWithV1Header(index) &&
            (!m_best_invalid || index->nChainWork > m_best_invalid->nChainWork)) {
            m_best_invalid = index;
        }
        if (!failed && validity >= BLOCK_VALID_TREE &&
            (!m_best_header || node::CompareBlockIndexByWork(m_best_header, index))) {
            m_best_header = index;
        }
    }
    return true;
}

bool Chainstate::RollforwardBlock(const CBlockIndex* pindex, CCoinsViewCache& inputs)
{
    AssertLockHeld(::cs_main);
    CBlock block;
    if (!m_blockman.ReadBlockForIndex(block, *pindex)) {
        LogError("ReplayBlock(): ReadBlock failed at %d, hash=%s\n", pindex->nHeight,
                 pindex->GetBlockHash().ToString());
        return false;
    }
    for (const CTransactionRef& tx : block.vtx) {
        if (!tx->IsCoinBase()) {
            for (const CTxIn& txin : tx->vin) inputs.SpendCoin(txin.prevout);
        }
        AddTransactionCoins(inputs, *tx, pindex->nHeight, /*check_for_overwrite=*/true);
    }
    return true;
}

bool Chainstate::ReplayBlocks()
{
    LOCK(::cs_main);
    CCoinsView& db{CoinsDB()};
    CCoinsViewCache cache{&db};

    const std::vector<uint256> hash_heads{db.GetHeadBlockHashes()};
    if (hash_heads.empty()) return true;
    if (hash_heads.size() != 2) {
        LogError("ReplayBlocks(): unknown inconsistent state\n");
        return false;
    }

    kernel::Notifications& notifications{m_chainman.GetNotifications()};
    notifications.progress(TranslateLiteral("Replaying blocks…"), 0, false);
    LogInfo("Replaying blocks\n");

    const CBlockIndex* new_tip{m_blockman.LookupBlockIndex(hash_heads[0])};
    if (!new_tip) {
        LogError("ReplayBlocks(): reorganization to unknown block requested\n");
        return false;
    }
    const CBlockIndex* old_tip{nullptr};
    const CBlockIndex* fork{nullptr};
    if (!hash_heads[1].IsNull()) {
        old_tip = m_blockman.LookupBlockIndex(hash_heads[1]);
        if (!old_tip) {
            LogError("ReplayBlocks(): reorganization from unknown block requested\n");
            return false;
        }
        fork = Assert(CommonAncestor(old_tip, new_tip));
    }

    for (const CBlockIndex* index{old_tip}; index && index != fork; index = index->pprev) {
        if (index->nHeight == 0) continue;
        CBlock block;
        if (!m_blockman.ReadBlockForIndex(block, *index)) {
            LogError("RollbackBlock(): ReadBlock() failed at %d, hash=%s\n", index->nHeight,
                     index->GetBlockHash().ToString());
            return false;
        }
        LogInfo("Rolling back %s (%i)\n", index->GetBlockHash().ToString(), index->nHeight);
        if (DisconnectBlock(block, index, cache) == DisconnectResult::DISCONNECT_FAILED) {
            LogError("RollbackBlock(): DisconnectBlock failed at %d, hash=%s\n", index->nHeight,
                     index->GetBlockHash().ToString());
            return false;
        }
    }

    const int fork_height{fork ? fork->nHeight : 0};
    for (int height{fork_height + 1}; height <= new_tip->nHeight; ++height) {
        const CBlockIndex* index{Assert(new_tip->GetAncestor(height))};
        LogInfo("Rolling forward %s (%i)\n", index->GetBlockHash().ToString(), height);
        notifications.progress(TranslateLiteral("Replaying blocks…"),
                               static_cast<int>((height - fork_height) * 100.0 / (new_tip->nHeight - fork_height)),
                               false);
        if (!RollforwardBlock(index, cache)) return false;
    }

    cache.SetBestBlock(new_tip->GetBlockHash());
    if (!cache.Flush()) {
        LogError("ReplayBlocks(): writing the replayed coins failed\n");
        return false;
    }
    notifications.progress(bilingual_str{}, 100, false);
    return true;
}

bool Chainstate::LoadChainTip()
{
    AssertLockHeld(::cs_main);
    const CCoinsViewCache& coins_cache{CoinsTip()};
    assert(!coins_cache.GetBestBlock().IsNull());
    const CBlockIndex* tip{m_chain.Tip()};
    if (tip && tip->GetBlockHash() == coins_cache.GetBestBlock()) return true;

    CBlockIndex* index{m_blockman.LookupBlockIndex(coins_cache.GetBestBlock())};
    if (!index) return false;
    m_chain.SetTip(*index);
    m_chainman.UpdateIBDStatus();
    tip = m_chain.Tip();

    // The loaded chain wins against entries of equal work that arrived later.
    for (CBlockIndex* block{index}; block; block = block->pprev) {
        const bool was_candidate{setBlockIndexCandidates.erase(block) > 0};
        block->nSequenceId = SEQ_ID_BEST_CHAIN_FROM_DISK;
        if (was_candidate) setBlockIndexCandidates.insert(block);
    }

    const CBlockIndex* last_valid{tip};
    while ((last_valid->nStatus & BLOCK_FAILED_MASK) && last_valid->pprev) last_valid = last_valid->pprev;
    if (last_valid != tip) {
        LogWarning("Loaded chain tip %s (height %d) is marked invalid; the chain will be rewound to %s (height %d)\n",
                   tip->GetBlockHash().ToString(), tip->nHeight, last_valid->GetBlockHash().ToString(),
                   last_valid->nHeight);
    }
    while (!setBlockIndexCandidates.empty() &&
           node::CompareBlockIndexByWork(*setBlockIndexCandidates.begin(), last_valid)) {
        setBlockIndexCandidates.erase(setBlockIndexCandidates.begin());
    }
    assert(!setBlockIndexCandidates.empty());

    LogInfo("Loaded best chain: hashBestChain=%s height=%d date=%s progress=%f\n", tip->GetBlockHash().ToString(),
            m_chain.Height(), FormatIsoDateTime(tip->nTime), m_chainman.GuessVerificationProgress(tip));

    if (CurrentRole() != ChainstateRole::BACKGROUND) {
        const SynchronizationState sync_state{m_blockman.m_files_indexed ? SynchronizationState::INIT_DOWNLOAD
                                                                          : SynchronizationState::INIT_REINDEX};
        (void)m_chainman.GetNotifications().blockTip(sync_state, *index);
    }
    return true;
}
