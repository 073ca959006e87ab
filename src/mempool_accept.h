// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_MEMPOOL_ACCEPT_H
#define VESSARO_MEMPOOL_ACCEPT_H

#include <consensus/amount.h>
#include <consensus/validation.h>
#include <kernel/mempool_entry.h>
#include <policy/feerate.h>
#include <policy/packages.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <validation.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class CBlockIndex;
class CChainParams;
class CCoinsView;
class CCoinsViewCache;
class CTxMemPool;
class IndexedChain;
struct PrecomputedTransactionData;

/**
 * What mempool acceptance needs of the active chain state: its chain, its coins cache, block
 * lookups, input-script verification with the validation caches, the next block's script flags
 * and the periodic flush. The chain state implements it; acceptance sees nothing else of it.
 * Every call is made with cs_main held.
 */
class MempoolChainContext
{
public:
    virtual ~MempoolChainContext() = default;
    virtual const CChainParams& ChainParams() const = 0;
    virtual const IndexedChain& ActiveChain() const = 0;
    virtual CCoinsViewCache& CoinsTip() = 0;
    virtual const CBlockIndex* LookupBlockIndex(const uint256& hash) const = 0;
    /** The input scripts against `view` under `flags`; results stored in the signature cache
     *  (`cache_sigs`) and the script-execution cache (`cache_full`). */
    virtual bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& view,
                                   uint32_t flags, bool cache_sigs, bool cache_full, PrecomputedTransactionData& txdata) = 0;
    /** The script flags of the tip's block: the consensus rules pool transactions are held to. */
    virtual uint32_t ConsensusScriptFlags() const = 0;
    /** Not in initial download, tip recent and near the best header. */
    virtual bool IsChainCurrentForFees() const = 0;
    /** A periodic flush request of the chain state. */
    virtual void FlushPeriodic() = 0;
};

/** The outcome of offering a package: its state and one result per examined transaction. */
struct PackageMempoolAcceptResult {
    PackageValidationState m_state;
    std::map<Wtxid, MempoolAcceptResult> m_tx_results;

    explicit PackageMempoolAcceptResult(PackageValidationState state, std::map<Wtxid, MempoolAcceptResult>&& results)
        : m_state{std::move(state)}, m_tx_results{std::move(results)}
    {
    }
    PackageMempoolAcceptResult(const Wtxid& wtxid, const MempoolAcceptResult& result) : m_tx_results{{wtxid, result}} {}
};

/** Lock points of `tx` for the block after `tip`, or nothing when a spent coin is missing. */
std::optional<EntryLockPoints> CalculateLockPointsAtTip(CBlockIndex* tip, const CCoinsView& coins_view, const CTransaction& tx);

/** Whether the lock points allow the block after `tip`. */
bool SequenceLocksHoldAtNextBlock(const CBlockIndex* tip, const EntryLockPoints& lock_points);

/** Expires old entries, trims to the size limit and uncaches the coins nothing refers to any more. */
void LimitMempoolSize(CTxMemPool& pool, CCoinsViewCache& coins_cache);

/** The policy sigop count of the inputs alone (scripts, P2SH redeem scripts, witnesses). */
int64_t CountInputSigOpCost(const CTransaction& tx, const CCoinsViewCache& view, uint32_t flags);

/** Offers one transaction; coins fetched for a refused one are uncached again. */
MempoolAcceptResult AcceptToMemoryPool(MempoolChainContext& chain, CTxMemPool& pool, const CTransactionRef& tx,
                                       int64_t accept_time, const IgnoreRejectsType& ignore_rejects, bool test_accept);

/** Entry times of package transactions by txid. */
using PackageEntryTimes = std::map<Txid, int64_t>;

/** Offers a package (test-only: every transaction checked as one group, nothing added). A
 *  transaction named in `entry_times` enters at its time there, any other at the current time. */
PackageMempoolAcceptResult AcceptPackageToMemoryPool(MempoolChainContext& chain, CTxMemPool& pool, const Package& txns,
                                                     bool test_accept, const std::optional<CFeeRate>& client_maxfeerate,
                                                     const IgnoreRejectsType& ignore_rejects,
                                                     const PackageEntryTimes& entry_times = {});

#endif // VESSARO_MEMPOOL_ACCEPT_H
