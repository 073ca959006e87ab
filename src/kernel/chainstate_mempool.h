// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_CHAINSTATE_MEMPOOL_H
#define VESSARO_KERNEL_CHAINSTATE_MEMPOOL_H

#include <primitives/transaction.h>
#include <sync.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class CCoinsViewCache;
class IndexedChain;

/**
 * What a chain state asks of the memory pool that follows its chain. The pool implements it; a
 * chain state holds only this interface, so validation never depends on the pool's library.
 * Callers hold cs_main and, for the changing operations, the pool's lock (Lock()).
 */
class ChainstateMempool
{
public:
    /** Why transactions leave the pool when a chain change removes them. */
    enum class RemovalReason { BLOCK = 1, REORG = 2, CONFLICT = 3 };

    virtual ~ChainstateMempool() = default;

    /** The pool's own lock, taken after cs_main. */
    virtual RecursiveMutex& Lock() const = 0;

    /** Removes a connected block's transactions and those conflicting with them. */
    virtual void RemoveForConnectedBlock(const std::vector<CTransactionRef>& block_txs, unsigned int height) = 0;
    /** Adjusts the coin-age data of pool transactions spending the outputs of `tx`. */
    virtual void UpdateCoinAgeForBlock(const CTransaction& tx, unsigned int height, bool connected) = 0;
    /** Removes a transaction and every pool transaction that descends from it. */
    virtual void RemoveWithDescendants(const CTransaction& tx, RemovalReason reason) = 0;
    virtual void BumpTransactionsUpdated(unsigned int count) = 0;
    /** Consistency check of the pool against a coins view at a spend height. */
    virtual void Check(const CCoinsViewCache& active_coins_tip, int64_t spendheight) const = 0;
    /**
     * After blocks were disconnected: re-adds their transactions (most recently confirmed
     * first), removes what the new chain makes invalid and trims the pool; `add_to_mempool`
     * false only drops them.
     */
    virtual void UpdateAfterReorg(std::vector<CTransactionRef> disconnected_txs, const IndexedChain& chain,
                                  CCoinsViewCache& coins_tip, bool add_to_mempool) = 0;
    /** Records a statistics sample of the pool's size, memory and minimum fee. */
    virtual void RecordStatsSample() = 0;

    virtual size_t Size() const = 0;
    virtual size_t DynamicMemoryUsage() const = 0;
    /** The configured size limit in bytes (-maxmempool). */
    virtual size_t SizeLimitBytes() const = 0;
};

#endif // VESSARO_KERNEL_CHAINSTATE_MEMPOOL_H
