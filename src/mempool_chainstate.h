// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_MEMPOOL_CHAINSTATE_H
#define VESSARO_MEMPOOL_CHAINSTATE_H

#include <kernel/chainstate_mempool.h>
#include <mempool_accept.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

class Chainstate;
class ChainstateManager;
class CTxMemPool;

/** The chain state as mempool acceptance sees it. */
class ChainstateAcceptContext final : public MempoolChainContext
{
    Chainstate& m_chainstate;

public:
    explicit ChainstateAcceptContext(Chainstate& chainstate) : m_chainstate{chainstate} {}
    const CChainParams& ChainParams() const override;
    const IndexedChain& ActiveChain() const override;
    CCoinsViewCache& CoinsTip() override;
    const CBlockIndex* LookupBlockIndex(const uint256& hash) const override;
    bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& view, uint32_t flags,
                           bool cache_sigs, bool cache_full, PrecomputedTransactionData& txdata) override;
    uint32_t ConsensusScriptFlags() const override;
    bool IsChainCurrentForFees() const override;
    void FlushPeriodic() override;
};

/** The reject reasons waived when transactions of disconnected blocks return to the pool. */
const IgnoreRejectsType& ReorgIgnoreRejects();

/**
 * The pool's side of chain changes: what a chain state calls on the pool that follows it. The
 * chain state manager is attached once it exists (the pool comes first).
 */
class MempoolChainstateHooks final : public ChainstateMempool
{
    CTxMemPool& m_pool;
    ChainstateManager* m_chainman{nullptr};

public:
    explicit MempoolChainstateHooks(CTxMemPool& pool) : m_pool{pool} {}
    void SetChainstateManager(ChainstateManager* chainman) { m_chainman = chainman; }

    RecursiveMutex& Lock() const override;
    void RemoveForConnectedBlock(const std::vector<CTransactionRef>& block_txs, unsigned int height) override;
    void UpdateCoinAgeForBlock(const CTransaction& tx, unsigned int height, bool connected) override;
    void RemoveWithDescendants(const CTransaction& tx, RemovalReason reason) override;
    void BumpTransactionsUpdated(unsigned int count) override;
    void Check(const CCoinsViewCache& active_coins_tip, int64_t spendheight) const override;
    void UpdateAfterReorg(std::vector<CTransactionRef> disconnected_txs, const IndexedChain& chain, CCoinsViewCache& coins_tip,
                          bool add_to_mempool) override;
    void RecordStatsSample() override;
    size_t Size() const override;
    size_t DynamicMemoryUsage() const override;
    size_t SizeLimitBytes() const override;
};

/** Offers one transaction to the chain state's pool (which must exist). */
MempoolAcceptResult AcceptToMemoryPool(Chainstate& active_chainstate, CTxMemPool& pool, const CTransactionRef& tx,
                                       int64_t accept_time, const IgnoreRejectsType& ignore_rejects, bool test_accept);

/** Offers one transaction to the active chain state's pool and runs the pool's check; without
 *  a pool the result is "no-mempool". */
MempoolAcceptResult ProcessMempoolTransaction(ChainstateManager& chainman, CTxMemPool* pool, const CTransactionRef& tx,
                                              bool test_accept, const IgnoreRejectsType& ignore_rejects);

/** Offers a package to the chain state's pool. */
PackageMempoolAcceptResult AcceptPackageToMemoryPool(Chainstate& active_chainstate, CTxMemPool& pool, const Package& package,
                                                     bool test_accept, const std::optional<CFeeRate>& client_maxfeerate,
                                                     const IgnoreRejectsType& ignore_rejects);

#endif // VESSARO_MEMPOOL_CHAINSTATE_H
