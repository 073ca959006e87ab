// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Block invalidation on request and the pool's repair after blocks left the chain.

#include <validation.h>

#include <logging.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <validationinterface.h>

#include <map>
#include <optional>
#include <vector>

namespace {
//! Disconnected blocks of one invalidation whose transactions are offered back to the pool.
constexpr int MAX_READDED_BLOCKS{10};

bool CandidateReady(const CBlockIndex& index)
{
    return !(index.nStatus & BLOCK_FAILED_MASK) && (index.nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_TRANSACTIONS &&
           index.m_chain_tx_count != 0;
}
} // namespace

void Chainstate::AddCandidatesNotWorseThanTip()
{
    AssertLockHeld(::cs_main);
    for (auto& [hash, index] : m_blockman.m_block_index) {
        if (CandidateReady(index) && !node::CompareBlockIndexByWork(&index, m_chain.Tip())) {
            setBlockIndexCandidates.insert(&index);
        }
    }
}

void Chainstate::MaybeUpdateMempoolForReorg(DisconnectedBlockTransactions& disconnectpool, bool fAddToMempool)
{
    AssertLockHeld(::cs_main);
    std::list<CTransactionRef> taken{disconnectpool.TakeAll()};
    if (!m_mempool) return;
    std::vector<CTransactionRef> txs{std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
    m_mempool->UpdateAfterReorg(std::move(txs), m_chain, CoinsTip(), fAddToMempool);
}

bool Chainstate::InvalidateBlock(BlockValidationState& state, CBlockIndex* pindex)
{
    AssertLockNotHeld(m_chainstate_mutex);
    AssertLockNotHeld(::cs_main);
    assert(pindex);
    if (pindex->nHeight == 0) return false;

    CBlockIndex* to_mark_failed{pindex};
    int disconnected{0};
    LOCK(m_chainstate_mutex);

    // The entries off the active chain that may become tips once the branch is gone. The main lock
    // is given up after each block, and a block whose transactions arrive meanwhile may have been no
    // better than the tip of that moment, so it is collected before the tip goes lower. Only the
    // first collection walks the whole index; later ones look at the entries that became ready
    // since, which the chain state records for as long as the invalidation runs.
    std::multimap<const arith_uint256, CBlockIndex*> highpow_outofchain_headers;
    const auto collect{[&](CBlockIndex& index) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
        AssertLockHeld(::cs_main);
        if (!m_chain.Contains(&index) && !node::CompareBlockIndexByWork(&index, pindex->pprev) &&
            CandidateReady(index)) {
            highpow_outofchain_headers.emplace(index.nChainWork, &index);
        }
    }};
    const auto collect_new_entries{[&]() EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
        AssertLockHeld(::cs_main);
        std::vector<CBlockIndex*> ready;
        ready.swap(*m_ready_during_invalidation);
        for (CBlockIndex* index : ready) collect(*index);
    }};
    struct RecordingReadyEntries {
        Chainstate& chainstate;
        ~RecordingReadyEntries()
        {
            LOCK(::cs_main);
            chainstate.m_ready_during_invalidation.reset();
        }
    };
    {
        LOCK(::cs_main);
        for (auto& [hash, index] : m_blockman.m_block_index) collect(index);
        m_ready_during_invalidation.emplace();
    }
    const RecordingReadyEntries recording{*this};

    ValidationSignals* const signals{m_chainman.m_options.signals};
    while (true) {
        if (m_chainman.m_interrupt.IsTriggered()) break;
        if (signals && signals->PendingCallbackCount() > 10) signals->SyncWithValidationInterfaceQueue();

        LOCK(::cs_main);
        std::optional<UniqueLock<RecursiveMutex>> pool_lock;
        if (m_mempool) pool_lock.emplace(m_mempool->Lock());
        if (!m_chain.Contains(pindex)) break;
        collect_new_entries();

        CBlockIndex* invalid_walk_tip{m_chain.Tip()};
        DisconnectedBlockTransactions disconnectpool{MAX_DISCONNECTED_TX_POOL_BYTES};
        const bool ret{DisconnectTip(state, &disconnectpool)};
        ++disconnected;
        MaybeUpdateMempoolForReorg(disconnectpool, ret && disconnected <= MAX_READDED_BLOCKS);
        if (!ret) return false;
        assert(invalid_walk_tip->pprev == m_chain.Tip());

        invalid_walk_tip->nStatus |= BLOCK_FAILED_VALID;
        m_blockman.m_dirty_index_entries.insert(invalid_walk_tip);
        setBlockIndexCandidates.erase(invalid_walk_tip);
        setBlockIndexCandidates.insert(invalid_walk_tip->pprev);

        // Entries of other branches at least as good as the new tip compete again.
        auto candidate_it{highpow_outofchain_headers.lower_bound(invalid_walk_tip->pprev->nChainWork)};
        while (candidate_it != highpow_outofchain_headers.end()) {
            CBlockIndex* candidate{candidate_it->second};
            if (!node::CompareBlockIndexByWork(candidate, invalid_walk_tip->pprev)) {
                setBlockIndexCandidates.insert(candidate);
                candidate_it = highpow_outofchain_headers.erase(candidate_it);
            } else {
                ++candidate_it;
            }
        }
        to_mark_failed = invalid_walk_tip;
    }

    {
        LOCK(::cs_main);
        if (m_chain.Contains(to_mark_failed)) return false;
        to_mark_failed->nStatus |= BLOCK_FAILED_VALID;
        m_blockman.m_dirty_index_entries.insert(to_mark_failed);
        setBlockIndexCandidates.erase(to_mark_failed);
        m_chainman.m_failed_blocks.insert(to_mark_failed);
        AddCandidatesNotWorseThanTip();
        InvalidChainFound(to_mark_failed);
    }

    m_chainman.CheckBlockIndex();

    if (disconnected > 0) {
        const bool left_ibd{m_chainman.m_left_initial_download.load()};
        (void)m_chainman.GetNotifications().blockTip(SyncStateOf(left_ibd, m_blockman), *to_mark_failed->pprev);
        if (signals) {
            const CBlockIndex* tip{WITH_LOCK(::cs_main, return m_chain.Tip())};
            signals->ActiveTipChange(*Assert(tip), !m_chainman.m_left_initial_download.load());
        }
    }
    return true;
}
