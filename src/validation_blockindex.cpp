// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Self-check of the in-memory block tree. Every failure stops the process: it means a
// validation step broke an invariant, and the check is there to find it close to its cause.

#include <validation.h>

#include <util/check.h>

#include <map>

void ChainstateManager::CheckBlockIndex()
{
    if (!ShouldCheckBlockIndex()) return;
    LOCK(::cs_main);

    if (ActiveChain().Height() < 0) {
        assert(m_blockman.m_block_index.size() <= 1);
        return;
    }

    assert(m_best_header);
    IndexedChain best_hdr_chain;
    best_hdr_chain.SetTip(*m_best_header);

    std::multimap<CBlockIndex*, CBlockIndex*> forward;
    for (auto& [hash, block_index] : m_blockman.m_block_index) {
        if (best_hdr_chain.Contains(&block_index)) continue;
        assert(block_index.pprev);
        forward.emplace(block_index.pprev, &block_index);
    }
    assert(forward.size() + best_hdr_chain.Height() + 1 == m_blockman.m_block_index.size());

    CBlockIndex* pindex{best_hdr_chain.At(0)};
    assert(pindex);
    int nHeight{0};
    size_t nNodes{0};
    CBlockIndex* pindexFirstInvalid{nullptr};
    CBlockIndex* pindexFirstMissing{nullptr};
    CBlockIndex* pindexFirstNeverProcessed{nullptr};
    CBlockIndex* pindexFirstNotTreeValid{nullptr};
    CBlockIndex* pindexFirstNotTransactionsValid{nullptr};
    CBlockIndex* pindexFirstNotChainValid{nullptr};
    CBlockIndex* pindexFirstNotScriptsValid{nullptr};

    const CBlockIndex* snap_base{GetSnapshotBaseBlock()};
    CBlockIndex* snap_first_missing{nullptr};
    CBlockIndex* snap_first_notx{nullptr};
    CBlockIndex* snap_first_notv{nullptr};
    CBlockIndex* snap_first_nocv{nullptr};
    CBlockIndex* snap_first_nosv{nullptr};
    const auto swap_snapshot_markers{[&] {
        std::swap(snap_first_missing, pindexFirstMissing);
        std::swap(snap_first_notx, pindexFirstNeverProcessed);
        std::swap(snap_first_notv, pindexFirstNotTransactionsValid);
        std::swap(snap_first_nocv, pindexFirstNotChainValid);
        std::swap(snap_first_nosv, pindexFirstNotScriptsValid);
    }};

    std::vector<Chainstate*> chainstates{GetAll()};
    Chainstate& active{GetActiveChainstate()};
    const auto on_base_path{[&](const CBlockIndex* index) {
        return snap_base && snap_base->GetAncestor(index->nHeight) == index;
    }};

    while (pindex != nullptr) {
        const uint32_t validity{pindex->nStatus & BLOCK_VALID_MASK};
        if (pindexFirstInvalid == nullptr && (pindex->nStatus & BLOCK_FAILED_VALID)) pindexFirstInvalid = pindex;
        if (pindexFirstMissing == nullptr && !(pindex->nStatus & BLOCK_HAVE_DATA)) pindexFirstMissing = pindex;
        if (pindexFirstNeverProcessed == nullptr && pindex->nTx == 0) pindexFirstNeverProcessed = pindex;
        if (pindex->pprev != nullptr) {
            if (pindexFirstNotTreeValid == nullptr && validity < BLOCK_VALID_TREE) pindexFirstNotTreeValid = pindex;
            if (pindexFirstNotTransactionsValid == nullptr && validity < BLOCK_VALID_TRANSACTIONS) {
                pindexFirstNotTransactionsValid = pindex;
            }
            if (pindexFirstNotChainValid == nullptr && validity < BLOCK_VALID_CHAIN) pindexFirstNotChainValid = pindex;
            if (pindexFirstNotScriptsValid == nullptr && validity < BLOCK_VALID_SCRIPTS) pindexFirstNotScriptsValid = pindex;
        }

        if (pindex->pprev == nullptr) {
            assert(pindex->GetBlockHash() == GetConsensus().hashGenesisBlock);
            for (Chainstate* c : chainstates) {
                if (c->m_chain.Genesis() != nullptr) assert(pindex == c->m_chain.Genesis());
            }
        }
        if (pindex->m_chain_tx_count == 0) assert(pindex->nSequenceId <= SEQ_ID_INIT_FROM_DISK);
        if (!m_blockman.m_have_pruned) {
            assert(!(pindex->nStatus & BLOCK_HAVE_DATA) == (pindex->nTx == 0));
            assert(pindexFirstMissing == pindexFirstNeverProcessed);
        } else if (pindex->nStatus & BLOCK_HAVE_DATA) {
            assert(pindex->nTx > 0);
        }
        if (pindex->nStatus & BLOCK_HAVE_UNDO) assert(pindex->nStatus & BLOCK_HAVE_DATA);
        if (on_base_path(pindex)) assert((pindex->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_TREE);
        assert(((pindex->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_TRANSACTIONS) == (pindex->nTx > 0));
        Assert((pindexFirstNeverProcessed == nullptr || pindex == snap_base) == (pindex->m_chain_tx_count != 0),
               "(pindexFirstNeverProcessed == nullptr || pindex == snap_base) == pindex->HaveNumChainTxs()");
        Assert((pindexFirstNotTransactionsValid == nullptr || pindex == snap_base) == (pindex->m_chain_tx_count != 0),
               "(pindexFirstNotTransactionsValid == nullptr || pindex == snap_base) == pindex->HaveNumChainTxs()");
        assert(pindex->nHeight == nHeight);
        assert(pindex->pprev == nullptr || pindex->nChainWork >= pindex->pprev->nChainWork);
        assert(nHeight < 2 || (pindex->pskip && (pindex->pskip->nHeight < nHeight)));
        assert(pindexFirstNotTreeValid == nullptr);
        if ((pindex->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_CHAIN) assert(pindexFirstNotChainValid == nullptr);
        if ((pindex->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_SCRIPTS) assert(pindexFirstNotScriptsValid == nullptr);
        if (pindexFirstInvalid == nullptr) assert((pindex->nStatus & BLOCK_FAILED_MASK) == 0);
        if (pindex->pprev == nullptr) {
            assert(pindex->m_chain_tx_count == pindex->nTx);
        } else if (pindex->pprev->m_chain_tx_count != 0 && pindex->nTx != 0) {
            assert(pindex->m_chain_tx_count == pindex->nTx + pindex->pprev->m_chain_tx_count);
        } else {
            assert((pindex->m_chain_tx_count != 0) == (pindex == snap_base));
        }

        for (Chainstate* c : chainstates) {
            if (c->m_chain.Tip() == nullptr) continue;
            if (node::CompareBlockIndexByWork(pindex, c->m_chain.Tip()) ||
                (pindexFirstNeverProcessed != nullptr && pindex != snap_base)) {
                assert(c->setBlockIndexCandidates.count(pindex) == 0);
            } else if (pindexFirstInvalid == nullptr &&
                       (pindexFirstMissing == nullptr || pindex == c->m_chain.Tip() || pindex == c->SnapshotBase()) &&
                       (c == &active || on_base_path(pindex))) {
                assert(c->setBlockIndexCandidates.count(pindex));
            }
        }

        bool foundInUnlinked{false};
        auto range{m_blockman.m_unlinked_blocks.equal_range(pindex->pprev)};
        for (auto it{range.first}; it != range.second; ++it) {
            assert(it->first == pindex->pprev);
            if (it->second == pindex) {
                assert(!foundInUnlinked);
                foundInUnlinked = true;
            }
        }
        if (pindex->pprev && (pindex->nStatus & BLOCK_HAVE_DATA) && pindexFirstNeverProcessed != nullptr &&
            pindexFirstInvalid == nullptr) {
            assert(foundInUnlinked);
        }
        if (!(pindex->nStatus & BLOCK_HAVE_DATA)) assert(!foundInUnlinked);
        if (pindexFirstMissing == nullptr) assert(!foundInUnlinked);
        if (pindex->pprev && (pindex->nStatus & BLOCK_HAVE_DATA) && pindexFirstNeverProcessed == nullptr &&
            pindexFirstMissing != nullptr) {
            assert(m_blockman.m_have_pruned);
            for (Chainstate* c : chainstates) {
                if (c->m_chain.Tip() == nullptr) continue;
                if (!node::CompareBlockIndexByWork(pindex, c->m_chain.Tip()) && c->setBlockIndexCandidates.count(pindex) == 0 &&
                    pindexFirstInvalid == nullptr && (c == &active || on_base_path(pindex))) {
                    assert(foundInUnlinked);
                }
            }
        }

        // Depth first: side branches before the best header chain.
        if (pindex == snap_base) swap_snapshot_markers();
        nNodes++;
        auto children{forward.equal_range(pindex)};
        if (children.first != children.second) {
            pindex = children.first->second;
            nHeight++;
            continue;
        }
        if (best_hdr_chain.Contains(pindex)) {
            nHeight++;
            pindex = best_hdr_chain.At(nHeight);
            if (pindex == nullptr) break;
            continue;
        }
        while (pindex) {
            if (pindex == snap_base) swap_snapshot_markers();
            if (pindex == pindexFirstInvalid) pindexFirstInvalid = nullptr;
            if (pindex == pindexFirstMissing) pindexFirstMissing = nullptr;
            if (pindex == pindexFirstNeverProcessed) pindexFirstNeverProcessed = nullptr;
            if (pindex == pindexFirstNotTreeValid) pindexFirstNotTreeValid = nullptr;
            if (pindex == pindexFirstNotTransactionsValid) pindexFirstNotTransactionsValid = nullptr;
            if (pindex == pindexFirstNotChainValid) pindexFirstNotChainValid = nullptr;
            if (pindex == pindexFirstNotScriptsValid) pindexFirstNotScriptsValid = nullptr;
            CBlockIndex* pindexPar{pindex->pprev};
            auto rangePar{forward.equal_range(pindexPar)};
            while (true) {
                assert(rangePar.first != rangePar.second);
                if (rangePar.first->second == pindex) break;
                rangePar.first++;
            }
            rangePar.first++;
            if (rangePar.first != rangePar.second) {
                pindex = rangePar.first->second;
                break;
            }
            if (pindexPar == best_hdr_chain.At(nHeight - 1)) {
                pindex = best_hdr_chain.At(nHeight);
                assert((pindex == nullptr) == (pindexPar == best_hdr_chain.Tip()));
                break;
            }
            pindex = pindexPar;
            nHeight--;
        }
    }
    assert(nNodes == forward.size() + best_hdr_chain.Height() + 1);
}
