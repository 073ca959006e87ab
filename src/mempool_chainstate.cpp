// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <mempool_chainstate.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <stats/stats.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/time.h>
#include <validation.h>

#include <algorithm>

// Connects the transaction pool and the chain state in both directions. Acceptance queries the
// chain through ChainstateAcceptContext, which forwards to the chain state it refers to, while
// chain changes reach the pool through MempoolChainstateHooks. The free functions at the end wrap
// a Chainstate in a context that lives for one call and pass it to the overloads taking a
// MempoolChainContext. Where both locks are needed, cs_main is held before the pool's lock is
// taken.
const CChainParams& ChainstateAcceptContext::ChainParams() const { return m_chainstate.m_chainman.GetParams(); }

const IndexedChain& ChainstateAcceptContext::ActiveChain() const { return m_chainstate.m_chain; }

CCoinsViewCache& ChainstateAcceptContext::CoinsTip()
{
    AssertLockHeld(::cs_main);
    return m_chainstate.CoinsTip();
}

const CBlockIndex* ChainstateAcceptContext::LookupBlockIndex(const uint256& hash) const
{
    AssertLockHeld(::cs_main);
    return m_chainstate.m_blockman.LookupBlockIndex(hash);
}

bool ChainstateAcceptContext::CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& view,
                                                uint32_t flags, bool cache_sigs, bool cache_full, PrecomputedTransactionData& txdata)
{
    AssertLockHeld(::cs_main);
    // The leading :: selects the free function rather than this method. The validation cache
    // belongs to the chain state manager, so stored results outlive this context.
    return ::CheckInputScripts(tx, state, view, flags, cache_sigs, cache_full, txdata, m_chainstate.m_chainman.m_validation_cache);
}

uint32_t ChainstateAcceptContext::ConsensusScriptFlags() const
{
    AssertLockHeld(::cs_main);
    // Needs a chain with a tip: Assert stops the program on a null one.
    return GetBlockScriptFlags(*Assert(m_chainstate.m_chain.Tip()), m_chainstate.m_chainman);
}

bool ChainstateAcceptContext::IsChainCurrentForFees() const
{
    AssertLockHeld(::cs_main);
    const ChainstateManager& chainman = m_chainstate.m_chainman;
    if (chainman.IsInInitialBlockDownload()) return false;
    const CBlockIndex* tip = m_chainstate.m_chain.Tip();
    // The tip may be at most 10800 seconds (three hours) old: at time 1000000 a tip stamped 989200
    // passes and 989199 fails.
    if (!tip || int64_t{tip->nTime} < NodeTimeSeconds() - 10800) return false;
    const CBlockIndex* best_header = chainman.m_best_header;
    // One block behind is tolerated: with the best header at 100, height 99 passes and 98 does
    // not. Without a best header the chain counts as current.
    return !best_header || m_chainstate.m_chain.Height() >= best_header->nHeight - 1;
}

void ChainstateAcceptContext::FlushPeriodic()
{
    BlockValidationState state;
    m_chainstate.FlushStateToDisk(state, FlushStateMode::PERIODIC);
}

const IgnoreRejectsType& ReorgIgnoreRejects()
{
    // Waiving "mempool full" does not leave the pool oversized after a reorg, because
    // UpdateAfterReorg ends with LimitMempoolSize.
    static const IgnoreRejectsType reasons{"mempool min fee not met", "min relay fee not met", "mempool full",
                                           "zero mempool entry sequence", "truc"};
    return reasons;
}

// The mutex is recursive, so a caller already holding it can still call the hooks that lock it
// themselves.
RecursiveMutex& MempoolChainstateHooks::Lock() const { return m_pool.cs; }

void MempoolChainstateHooks::RemoveForConnectedBlock(const std::vector<CTransactionRef>& block_txs, unsigned int height)
{
    LOCK(m_pool.cs);
    m_pool.RemoveForConnectedBlock(block_txs, height);
}

void MempoolChainstateHooks::UpdateCoinAgeForBlock(const CTransaction& tx, unsigned int height, bool connected)
{
    m_pool.UpdateCoinAgeForBlock(tx, static_cast<int32_t>(height), connected);
}

void MempoolChainstateHooks::RemoveWithDescendants(const CTransaction& tx, RemovalReason reason)
{
    LOCK(m_pool.cs);
    // Any reason other than BLOCK or REORG becomes CONFLICT.
    const MemPoolRemovalReason pool_reason = reason == RemovalReason::BLOCK    ? MemPoolRemovalReason::BLOCK
                                             : reason == RemovalReason::REORG ? MemPoolRemovalReason::REORG
                                                                              : MemPoolRemovalReason::CONFLICT;
    m_pool.RemoveWithDescendants(tx, pool_reason);
}

void MempoolChainstateHooks::BumpTransactionsUpdated(unsigned int count) { m_pool.BumpTransactionsUpdated(count); }

void MempoolChainstateHooks::Check(const CCoinsViewCache& active_coins_tip, int64_t spendheight) const
{
    m_pool.check(active_coins_tip, spendheight);
}

void MempoolChainstateHooks::UpdateAfterReorg(std::vector<CTransactionRef> disconnected_txs, const IndexedChain& chain,
                                              CCoinsViewCache& coins_tip, bool add_to_mempool)
{
    AssertLockHeld(::cs_main);
    LOCK(m_pool.cs);
    std::vector<Txid> readded;
    // The list starts with the most recently confirmed transaction: offer them oldest first.
    for (auto it = disconnected_txs.rbegin(); it != disconnected_txs.rend(); ++it) {
        const CTransactionRef& tx = *it;
        bool kept{false};
        // Coinbases are not offered, since they are valid only inside a block. Without an attached
        // manager, or with add_to_mempool false, each disconnected transaction takes the removal
        // path below.
        if (add_to_mempool && !tx->IsCoinBase() && m_chainman) {
            const MempoolAcceptResult result = ::AcceptToMemoryPool(m_chainman->GetActiveChainstate(), m_pool, tx,
                                                                    NodeTimeSeconds(), ReorgIgnoreRejects(), false);
            if (result.m_result_type == MempoolAcceptResult::ResultType::VALID) {
                kept = true;
                // Presence is checked again after a VALID result, so only transactions actually in
                // the pool are listed.
                if (m_pool.exists(GenTxid::Txid(tx->GetHash().ToUint256()))) readded.push_back(tx->GetHash());
            }
        }
        // Pool entries spending a transaction that did not return have lost the source of their
        // inputs, so its descendants go as well.
        if (!kept) m_pool.RemoveWithDescendants(*tx, MemPoolRemovalReason::REORG);
    }
    // Runs once the list is complete, because entries that stayed in the pool may spend outputs of
    // the transactions just returned.
    m_pool.UpdateForReaddedTransactions(readded);

    CBlockIndex* tip = chain.Tip();
    if (!tip) AssertionFailure(__FILE__, __LINE__, __func__, "m_chain.Tip()");
    // Returns true for an entry that cannot be in the block after the tip. With the tip at 100 it
    // tests height 101: a height lock of 100 passes, one of 101 fails unless all input sequences
    // are final.
    const auto remove = [&](CTxMemPool::txiter it) EXCLUSIVE_LOCKS_REQUIRED(::cs_main, m_pool.cs) {
        const CTransaction& tx = it->GetTx();
        if (!IsTransactionFinal(tx, tip->nHeight + 1, tip->MedianTimePast())) return true;
        const EntryLockPoints& stored = it->GetLockPoints();
        // Stored lock points can be reused only while they still fit this chain; otherwise they
        // are recomputed.
        if (TestLockPointValidity(chain, stored)) {
            if (!SequenceLocksHoldAtNextBlock(tip, stored)) return true;
        } else {
            // Layers the pool over the coins tip so that inputs created by unconfirmed parents are
            // found too.
            const CCoinsViewMemPool view_pool{&coins_tip, m_pool};
            const std::optional<EntryLockPoints> fresh = CalculateLockPointsAtTip(tip, view_pool, tx);
            if (!fresh || !SequenceLocksHoldAtNextBlock(tip, *fresh)) return true;
            m_pool.UpdateLockPoints(it, *fresh);
        }
        if (it->GetSpendsCoinbase()) {
            for (const CTxIn& txin : tx.vin) {
                // An output of a pool transaction is not a coinbase output and is not in
                // coins_tip, so it needs no maturity test.
                if (m_pool.exists(GenTxid::Txid(txin.prevout.hash.ToUint256()))) continue;
                const Coin& coin = coins_tip.GetCoinRef(txin.prevout);
                if (coin.IsSpent()) AssertionFailure(__FILE__, __LINE__, __func__, "!coin.IsSpent()");
                // With a maturity of 100 and the tip at 199, a coinbase from height 100 gives 200
                // - 100 = 100 and stays; one from 101 gives 99 and its spender is removed.
                if (coin.IsCoinBase() && int64_t{tip->nHeight} + 1 - coin.nHeight < COINBASE_MATURITY) return true;
            }
        }
        return false;
    };
    m_pool.RemoveInvalidAfterReorg(chain, remove);
    LimitMempoolSize(m_pool, coins_tip);
}

void MempoolChainstateHooks::RecordStatsSample()
{
    // One lock spans all the reads, so count, memory and fee describe the same moment.
    LOCK(m_pool.cs);
    MempoolStatsRecorder::Instance().AddSample(static_cast<int64_t>(m_pool.size()), static_cast<int64_t>(m_pool.DynamicMemoryUsage()),
                                               std::max(m_pool.GetRollingMinFee(), m_pool.m_opts.min_relay_fee_rate).GetFeePerK());
}

size_t MempoolChainstateHooks::Size() const { return m_pool.size(); }

size_t MempoolChainstateHooks::DynamicMemoryUsage() const { return m_pool.DynamicMemoryUsage(); }

// Clamping before the cast matters: a limit of -1 gives 0 instead of wrapping to the largest
// size_t.
size_t MempoolChainstateHooks::SizeLimitBytes() const { return static_cast<size_t>(std::max<int64_t>(m_pool.m_opts.size_limit_bytes, 0)); }

MempoolAcceptResult AcceptToMemoryPool(Chainstate& active_chainstate, CTxMemPool& pool, const CTransactionRef& tx,
                                       int64_t accept_time, const IgnoreRejectsType& ignore_rejects, bool test_accept)
{
    AssertLockHeld(::cs_main);
    ChainstateAcceptContext context{active_chainstate};
    // The context argument selects the MempoolChainContext overload, so this does not recurse.
    return AcceptToMemoryPool(context, pool, tx, accept_time, ignore_rejects, test_accept);
}

MempoolAcceptResult ProcessMempoolTransaction(ChainstateManager& chainman, CTxMemPool* pool, const CTransactionRef& tx,
                                              bool test_accept, const IgnoreRejectsType& ignore_rejects)
{
    AssertLockHeld(::cs_main);
    Chainstate& active = chainman.GetActiveChainstate();
    if (!pool) {
        TxValidationState state;
        state.Invalid(TxValidationResult::TX_NO_MEMPOOL, "no-mempool");
        return MempoolAcceptResult::Failure(state);
    }
    const MempoolAcceptResult result = AcceptToMemoryPool(active, *pool, tx, NodeTimeSeconds(), ignore_rejects, test_accept);
    // Runs after refusals and test-only offers too, with the next block's height as the spending
    // height.
    pool->check(active.CoinsTip(), active.m_chain.Height() + 1);
    return result;
}

PackageMempoolAcceptResult AcceptPackageToMemoryPool(Chainstate& active_chainstate, CTxMemPool& pool, const Package& package,
                                                     bool test_accept, const std::optional<CFeeRate>& client_maxfeerate,
                                                     const IgnoreRejectsType& ignore_rejects)
{
    AssertLockHeld(::cs_main);
    ChainstateAcceptContext context{active_chainstate};
    // No entry times are passed, so every package transaction uses the current time.
    return AcceptPackageToMemoryPool(context, pool, package, test_accept, client_maxfeerate, ignore_rejects);
}
