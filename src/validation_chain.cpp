// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The active-chain loop: block processing, choosing the best candidate, moving the tip one block
// at a time and the precious-block preference.

#include <validation.h>

#include <clientversion.h>
#include <config/vessaro-config.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/translation.h>
#include <validationinterface.h>

#include <chrono>
#include <limits>
#include <optional>

namespace {
//! Pending notifications beyond which validation waits for the listeners.
constexpr size_t MAX_PENDING_NOTIFICATIONS{10};
//! Blocks connected per batch on the way to a far target.
constexpr int CONNECT_BATCH_BLOCKS{32};

bool ValidUpTo(const CBlockIndex& index, uint32_t level)
{
    return !(index.nStatus & BLOCK_FAILED_MASK) && (index.nStatus & BLOCK_VALID_MASK) >= level;
}

double Millis(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
int64_t Micros(SteadyClock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

void LogBench(const char* what, SteadyClock::duration step, int64_t total_micros, int64_t blocks)
{
    LogDebug(VXLog::LogFlags::BENCH, "%s: %.2fms [%.2fs (%.2fms/blk)]\n", what, Millis(step),
             static_cast<double>(total_micros) / 1e6, static_cast<double>(total_micros) / 1e3 / static_cast<double>(blocks));
}

void WaitForListeners(ValidationSignals* signals)
{
    if (signals && signals->PendingCallbackCount() > MAX_PENDING_NOTIFICATIONS) {
        signals->SyncWithValidationInterfaceQueue();
    }
}
} // namespace

// --- connect trace ---

void ConnectTrace::BlockConnected(CBlockIndex* pindex, std::shared_ptr<const CBlock> pblock)
{
    assert(!blocksConnected.back().pindex);
    assert(pindex);
    assert(pblock);
    blocksConnected.back().pindex = pindex;
    blocksConnected.back().pblock = std::move(pblock);
    blocksConnected.emplace_back();
}

std::vector<ConnectTrace::PerBlockConnectTrace>& ConnectTrace::GetBlocksConnected()
{
    assert(!blocksConnected.back().pindex);
    blocksConnected.pop_back();
    return blocksConnected;
}

// --- block processing ---

bool ChainstateManager::ProcessNewBlock(const std::shared_ptr<const CBlock>& block, bool force_processing,
                                        bool min_pow_checked, bool* new_block)
{
    return ProcessNewBlock(block, block->GetHash(), force_processing, min_pow_checked, new_block);
}

bool ChainstateManager::ProcessNewBlock(const std::shared_ptr<const CBlock>& block, const uint256& hash,
                                        bool force_processing, bool min_pow_checked, bool* new_block)
{
    AssertLockNotHeld(cs_main);
    if (new_block) *new_block = false;
    {
        BlockValidationState state;
        LOCK(cs_main);
        bool ok{CheckBlock(*block, hash, state, GetConsensus())};
        if (ok) ok = AcceptBlock(block, hash, state, nullptr, force_processing, nullptr, new_block, min_pow_checked);
        if (!ok) {
            if (m_options.signals) m_options.signals->BlockChecked(*block, state);
            LogError("%s: AcceptBlock FAILED (%s)\n", "ProcessNewBlock", state.ToString());
            return false;
        }
    }

    ReportHeaderTip(*this);

    BlockValidationState state;
    if (!GetActiveChainstate().ActivateBestChain(state, block, hash)) {
        LogError("%s: ActivateBestChain failed (%s)\n", "ProcessNewBlock", state.ToString());
        return false;
    }

    Chainstate* background{nullptr};
    {
        LOCK(cs_main);
        if (m_ibd_chainstate && m_snapshot_chainstate && IsUsable(m_ibd_chainstate.get()) &&
            IsUsable(m_snapshot_chainstate.get())) {
            background = m_ibd_chainstate.get();
        }
    }
    BlockValidationState background_state;
    if (background && !background->ActivateBestChain(background_state, block, hash)) {
        LogError("%s: [background] ActivateBestChain failed (%s)\n", "ProcessNewBlock", background_state.ToString());
        return false;
    }
    return true;
}

// --- candidates ---

CBlockIndex* Chainstate::FindBestCandidate()
{
    AssertLockHeld(::cs_main);
    while (true) {
        if (setBlockIndexCandidates.empty()) return nullptr;
        CBlockIndex* candidate{*setBlockIndexCandidates.rbegin()};

        CBlockIndex* test{candidate};
        bool usable{true};
        while (test && !m_chain.Contains(test)) {
            Assert(test->m_chain_tx_count != 0 || test->nHeight == 0,
                   "pindexTest->HaveNumChainTxs() || pindexTest->nHeight == 0");
            const bool failed{(test->nStatus & BLOCK_FAILED_MASK) != 0};
            const bool missing{!(test->nStatus & BLOCK_HAVE_DATA)};
            if (failed || missing) {
                if (failed && !m_chainman.CrossedBlake2bHeightWithV1Header(candidate) &&
                    (!m_chainman.m_best_invalid || candidate->nChainWork > m_chainman.m_best_invalid->nChainWork)) {
                    m_chainman.m_best_invalid = candidate;
                }
                for (CBlockIndex* failed_walk{candidate}; failed_walk != test; failed_walk = failed_walk->pprev) {
                    if (failed) {
                        failed_walk->nStatus |= BLOCK_FAILED_DESCENDANT;
                        m_blockman.m_dirty_index_entries.insert(failed_walk);
                    } else {
                        m_blockman.m_unlinked_blocks.emplace(failed_walk->pprev, failed_walk);
                    }
                    setBlockIndexCandidates.erase(failed_walk);
                }
                setBlockIndexCandidates.erase(test);
                usable = false;
                break;
            }
            test = test->pprev;
        }
        if (usable) return candidate;
    }
}

void Chainstate::PruneCandidateTips()
{
    AssertLockHeld(::cs_main);
    auto it{setBlockIndexCandidates.begin()};
    while (it != setBlockIndexCandidates.end() && node::CompareBlockIndexByWork(*it, m_chain.Tip())) {
        it = setBlockIndexCandidates.erase(it);
    }
    assert(!setBlockIndexCandidates.empty());
}

// --- tip connection and disconnection ---

void Chainstate::MarkBlockInvalid(CBlockIndex* pindex, const BlockValidationState& state)
{
    AssertLockHeld(::cs_main);
    if (state.GetResult() == BlockValidationResult::BLOCK_MUTATED) return;
    pindex->nStatus |= BLOCK_FAILED_VALID;
    m_chainman.m_failed_blocks.insert(pindex);
    m_blockman.m_dirty_index_entries.insert(pindex);
    setBlockIndexCandidates.erase(pindex);
    InvalidChainFound(pindex);
}

bool Chainstate::ConnectTip(BlockValidationState& state, CBlockIndex* pindexNew,
                            const std::shared_ptr<const CBlock>& pblock, ConnectTrace& connectTrace,
                            DisconnectedBlockTransactions& disconnectpool)
{
    AssertLockHeld(::cs_main);
    assert(pindexNew->pprev == m_chain.Tip());
    const auto time_1{SteadyClock::now()};

    std::shared_ptr<const CBlock> block{pblock};
    if (!block) {
        auto read{std::make_shared<CBlock>()};
        if (!m_blockman.ReadBlockForIndex(*read, *pindexNew)) {
            return ReportFatalValidationError(m_chainman.GetNotifications(), state,
                                              TranslateLiteral("Failed to read block."));
        }
        block = std::move(read);
    } else {
        LogDebug(VXLog::LogFlags::BENCH, "  - Using cached block\n");
    }
    const auto time_2{SteadyClock::now()};
    LogDebug(VXLog::LogFlags::BENCH, "  - Load block from disk: %.2fms\n", Millis(time_2 - time_1));

    {
        CCoinsViewCache view{&CoinsTip()};
        const bool connected{ConnectBlock(*block, state, pindexNew, view)};
        if (m_chainman.m_options.signals) m_chainman.m_options.signals->BlockChecked(*block, state);
        if (!connected) {
            if (state.IsInvalid()) MarkBlockInvalid(pindexNew, state);
            LogError("%s: ConnectBlock %s failed, %s\n", "ConnectTip", pindexNew->GetBlockHash().ToString(),
                     state.ToString());
            return false;
        }
        const auto time_3{SteadyClock::now()};
        m_chainman.time_connect_total += Micros(time_3 - time_2);
        assert(m_chainman.num_blocks_total > 0);
        LogBench("  - Connect total", time_3 - time_2, m_chainman.time_connect_total, m_chainman.num_blocks_total);
        const bool flushed{view.Flush()};
        assert(flushed);
        const auto time_4{SteadyClock::now()};
        m_chainman.time_flush += Micros(time_4 - time_3);
        LogBench("  - Flush", time_4 - time_3, m_chainman.time_flush, m_chainman.num_blocks_total);
    }
    const auto time_4{SteadyClock::now()};

    if (m_mempool) {
        m_mempool->RemoveForConnectedBlock(block->vtx, static_cast<unsigned int>(pindexNew->nHeight));
        disconnectpool.RemoveConfirmed(block->vtx);
    }
    // The tip follows the coins cache before anything can fail: a failed flush below must leave
    // the cache's best block and the chain's tip in agreement for the orderly shutdown.
    m_chain.SetTip(*pindexNew);
    m_chainman.UpdateIBDStatus();
    UpdateTip(pindexNew);
    connectTrace.BlockConnected(pindexNew, block);

    if (!FlushStateToDisk(state, FlushStateMode::IF_NEEDED)) {
        // The tip moved: the candidates must match it for whatever runs before the shutdown.
        AddCandidatesNotWorseThanTip();
        PruneCandidateTips();
        return false;
    }
    const auto time_5{SteadyClock::now()};
    m_chainman.time_chainstate += Micros(time_5 - time_4);
    LogBench("  - Writing chainstate", time_5 - time_4, m_chainman.time_chainstate, m_chainman.num_blocks_total);

    if (m_mempool) m_mempool->RecordStatsSample();

    const auto time_6{SteadyClock::now()};
    m_chainman.time_post_connect += Micros(time_6 - time_5);
    m_chainman.time_total += Micros(time_6 - time_1);
    LogBench("  - Connect postprocess", time_6 - time_5, m_chainman.time_post_connect, m_chainman.num_blocks_total);
    LogBench("- Connect block", time_6 - time_1, m_chainman.time_total, m_chainman.num_blocks_total);

    // The background chain state may just have reached the snapshot's base.
    if (this != &m_chainman.GetActiveChainstate()) m_chainman.MaybeCompleteSnapshotValidation();

    return true;
}

bool Chainstate::DisconnectTip(BlockValidationState& state, DisconnectedBlockTransactions* disconnectpool)
{
    AssertLockHeld(::cs_main);
    CBlockIndex* pindexDelete{m_chain.Tip()};
    assert(pindexDelete);
    assert(pindexDelete->pprev);

    auto block{std::make_shared<CBlock>()};
    if (!m_blockman.ReadBlockForIndex(*block, *pindexDelete)) {
        LogError("DisconnectTip(): Failed to read block\n");
        return false;
    }

    const auto time_start{SteadyClock::now()};
    {
        CCoinsViewCache view{&CoinsTip()};
        assert(view.GetBestBlock() == pindexDelete->GetBlockHash());
        if (DisconnectBlock(*block, pindexDelete, view) != DisconnectResult::DISCONNECT_OK) {
            LogError("DisconnectTip(): DisconnectBlock %s failed\n", pindexDelete->GetBlockHash().ToString());
            return false;
        }
        const bool flushed{view.Flush()};
        assert(flushed);
    }
    LogDebug(VXLog::LogFlags::BENCH, "- Disconnect block: %.2fms\n", Millis(SteadyClock::now() - time_start));

    // A lock protecting the disconnected block's parent or above moves down with the tip; at
    // height 1 it stops at 0 instead of wrapping.
    const uint64_t moved_from{static_cast<uint64_t>(std::max(0, pindexDelete->nHeight - 1))};
    for (auto& [name, lock] : m_blockman.m_prune_locks) {
        if (lock.height_first >= moved_from && lock.height_first > 0) {
            --lock.height_first;
            LogDebug(VXLog::LogFlags::PRUNE, "%s prune lock moved back to %d\n", name, lock.height_first);
        }
    }

    if (disconnectpool && m_mempool) {
        for (auto it{block->vtx.rbegin()}; it != block->vtx.rend(); ++it) {
            m_mempool->UpdateCoinAgeForBlock(**it, static_cast<unsigned int>(pindexDelete->nHeight), false);
        }
        for (const CTransactionRef& evicted : disconnectpool->AddBlockTransactions(block->vtx)) {
            m_mempool->RemoveWithDescendants(*evicted, ChainstateMempool::RemovalReason::REORG);
        }
    }

    // As for a connection, the tip follows the coins cache before the flush that may fail.
    m_chain.SetTip(*pindexDelete->pprev);
    m_chainman.UpdateIBDStatus();
    UpdateTip(pindexDelete->pprev);
    if (m_chainman.m_options.signals) m_chainman.m_options.signals->BlockDisconnected(block, pindexDelete);

    if (!FlushStateToDisk(state, FlushStateMode::IF_NEEDED)) {
        AddCandidatesNotWorseThanTip();
        return false;
    }

    if (m_mempool) m_mempool->RecordStatsSample();
    return true;
}

// --- one step and the loop ---

bool Chainstate::StepTowardsBestChain(BlockValidationState& state, CBlockIndex* pindexMostWork,
                                      const std::shared_ptr<const CBlock>& pblock, bool& fInvalidFound,
                                      ConnectTrace& connectTrace)
{
    AssertLockHeld(::cs_main);
    const CBlockIndex* pindexOldTip{m_chain.Tip()};
    const CBlockIndex* pindexFork{m_chain.ForkPoint(pindexMostWork)};
    DisconnectedBlockTransactions disconnectpool{MAX_DISCONNECTED_TX_POOL_BYTES};

    bool fBlocksDisconnected{false};
    while (m_chain.Tip() && m_chain.Tip() != pindexFork) {
        if (!DisconnectTip(state, &disconnectpool)) {
            MaybeUpdateMempoolForReorg(disconnectpool, false);
            return ReportFatalValidationError(m_chainman.GetNotifications(), state,
                                              TranslateLiteral("Failed to disconnect block."));
        }
        fBlocksDisconnected = true;
    }

    std::vector<CBlockIndex*> vpindexToConnect;
    bool fContinue{true};
    int nHeight{pindexFork ? pindexFork->nHeight : -1};
    while (fContinue && nHeight != pindexMostWork->nHeight) {
        const int nTargetHeight{std::min(nHeight + CONNECT_BATCH_BLOCKS, pindexMostWork->nHeight)};
        vpindexToConnect.clear();
        vpindexToConnect.reserve(static_cast<size_t>(nTargetHeight - nHeight));
        CBlockIndex* pindexIter{pindexMostWork->GetAncestor(nTargetHeight)};
        while (pindexIter && pindexIter->nHeight != nHeight) {
            vpindexToConnect.push_back(pindexIter);
            pindexIter = pindexIter->pprev;
        }
        nHeight = nTargetHeight;

        for (auto it{vpindexToConnect.rbegin()}; it != vpindexToConnect.rend(); ++it) {
            CBlockIndex* pindexConnect{*it};
            const std::shared_ptr<const CBlock> given{pindexConnect == pindexMostWork ? pblock : nullptr};
            if (!ConnectTip(state, pindexConnect, given, connectTrace, disconnectpool)) {
                if (state.IsInvalid()) {
                    if (state.GetResult() != BlockValidationResult::BLOCK_MUTATED) {
                        InvalidChainFound(vpindexToConnect.front());
                    }
                    state = BlockValidationState{};
                    fInvalidFound = true;
                    fContinue = false;
                    break;
                }
                MaybeUpdateMempoolForReorg(disconnectpool, false);
                return false;
            }
            PruneCandidateTips();
            if (!pindexOldTip || m_chain.Tip()->nChainWork > pindexOldTip->nChainWork) {
                fContinue = false;
                break;
            }
        }
    }

    if (fBlocksDisconnected) MaybeUpdateMempoolForReorg(disconnectpool, true);
    if (m_mempool) m_mempool->Check(CoinsTip(), m_chain.Height() + 1);

    CheckForkWarningConditions();
    return true;
}

bool Chainstate::ActivateBestChain(BlockValidationState& state, std::shared_ptr<const CBlock> pblock)
{
    const uint256 pblock_hash{pblock ? pblock->GetHash() : uint256{}};
    return ActivateBestChain(state, std::move(pblock), pblock_hash);
}

bool Chainstate::ActivateBestChain(BlockValidationState& state, std::shared_ptr<const CBlock> pblock,
                                   const uint256& pblock_hash)
{
    AssertLockNotHeld(m_chainstate_mutex);
    AssertLockNotHeld(::cs_main);
    LOCK(m_chainstate_mutex);
    {
        LOCK(::cs_main);
        if (m_disabled) {
            LogError("m_disabled is set - this chainstate should not be in operation. Please report this as a bug. %s",
                     CLIENT_BUGREPORT);
            return false;
        }
    }

    ValidationSignals* const signals{m_chainman.m_options.signals};
    CBlockIndex* pindexMostWork{nullptr};
    CBlockIndex* pindexNewTip{nullptr};
    bool rebalance_caches{false};
    do {
        WaitForListeners(signals);
        {
            LOCK(::cs_main);
            // The pool changes together with the chain; the lock is taken after cs_main.
            std::optional<UniqueLock<RecursiveMutex>> pool_lock;
            if (m_mempool) pool_lock.emplace(m_mempool->Lock());
            const bool was_in_ibd{!m_chainman.m_left_initial_download.load()};
            CBlockIndex* starting_tip{m_chain.Tip()};
            bool blocks_connected{false};
            do {
                ConnectTrace connectTrace;
                if (!pindexMostWork) pindexMostWork = FindBestCandidate();
                if (!pindexMostWork || pindexMostWork == m_chain.Tip()) break;

                const ChainstateRole role{CurrentRole()};
                bool fInvalidFound{false};
                const std::shared_ptr<const CBlock> nullBlockPtr;
                const auto& given{pblock && pblock_hash == pindexMostWork->GetBlockHash() ? pblock : nullBlockPtr};
                if (!StepTowardsBestChain(state, pindexMostWork, given, fInvalidFound, connectTrace)) return false;
                blocks_connected = true;
                if (fInvalidFound) pindexMostWork = nullptr;
                pindexNewTip = m_chain.Tip();

                for (const auto& trace : connectTrace.GetBlocksConnected()) {
                    assert(trace.pblock && trace.pindex);
                    if (signals) signals->BlockConnected(role, trace.pblock, trace.pindex);
                }
                if (m_disabled) break;
            } while (!m_chain.Tip() || (starting_tip && node::CompareBlockIndexByWork(m_chain.Tip(), starting_tip)));
            if (!blocks_connected) return true;

            const CBlockIndex* pindexFork{m_chain.ForkPoint(starting_tip)};
            const bool still_in_ibd{!m_chainman.m_left_initial_download.load()};
            if (was_in_ibd && !still_in_ibd) rebalance_caches = true;

            const bool is_active{this == &m_chainman.GetActiveChainstate()};
            if (is_active && pindexFork != pindexNewTip) {
                if (signals) signals->UpdatedBlockTip(pindexNewTip, pindexFork, still_in_ibd);
                if (kernel::IsInterrupted(m_chainman.GetNotifications().blockTip(SyncStateOf(!still_in_ibd, m_blockman), *pindexNewTip))) {
                    break;
                }
            }
            pool_lock.reset();
            if (signals && is_active) {
                signals->ActiveTipChange(*Assert(pindexNewTip), !m_chainman.m_left_initial_download.load());
            }
        }
        if (rebalance_caches) {
            LOCK(::cs_main);
            m_chainman.MaybeRebalanceCaches();
        }
        if (!FlushStateToDisk(state, FlushStateMode::PERIODIC)) return false;
        // The hook waits for the notification queue and joins index threads, both of which may
        // need cs_main: it runs after the lock is released.
        if (WITH_LOCK(::cs_main, return m_disabled)) {
            if (m_chainman.m_snapshot_validated_hook) m_chainman.m_snapshot_validated_hook();
            break;
        }
        if (m_chainman.m_interrupt.IsTriggered()) break;
    } while (pindexNewTip != pindexMostWork);

    m_chainman.CheckBlockIndex();
    return true;
}

bool Chainstate::MarkBlockPrecious(BlockValidationState& state, CBlockIndex* pindex)
{
    AssertLockNotHeld(m_chainstate_mutex);
    AssertLockNotHeld(::cs_main);
    {
        LOCK(::cs_main);
        const CBlockIndex* tip{m_chain.Tip()};
        if (tip && pindex->nChainWork < tip->nChainWork) return true;
        if (tip && tip->nChainWork > m_chainman.m_last_precious_chainwork) m_chainman.m_reverse_sequence_id = -1;
        if (tip) m_chainman.m_last_precious_chainwork = tip->nChainWork;
        setBlockIndexCandidates.erase(pindex);
        pindex->nSequenceId = m_chainman.m_reverse_sequence_id;
        if (m_chainman.m_reverse_sequence_id > std::numeric_limits<int32_t>::min()) {
            --m_chainman.m_reverse_sequence_id;
        }
        if (ValidUpTo(*pindex, BLOCK_VALID_TRANSACTIONS) && pindex->m_chain_tx_count != 0) {
            setBlockIndexCandidates.insert(pindex);
            PruneCandidateTips();
        }
    }
    return ActivateBestChain(state, nullptr);
}
