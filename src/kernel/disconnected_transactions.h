// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_DISCONNECTED_TRANSACTIONS_H
#define VESSARO_KERNEL_DISCONNECTED_TRANSACTIONS_H

#include <primitives/transaction.h>
#include <primitives/transaction_identifier.h>
#include <util/hasher.h>

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

/** The memory budget every reorganisation step gives its queue of disconnected transactions. */
static constexpr uint64_t MAX_DISCONNECTED_TX_POOL_BYTES{20'000'000};

/**
 * The transactions of blocks taken off the tip during a reorganisation, waiting to go back to the
 * memory pool once the new chain is connected. Transactions of older blocks queue after those of
 * newer ones and each block's transactions are queued in reverse, so re-adding from the back of
 * the queue offers parents before children. When the budget is exceeded the earliest-queued
 * transactions are dropped and handed back to the caller.
 *
 * Not thread-safe: one queue serves one reorganisation step on one thread.
 */
class DisconnectedBlockTransactions
{
    uint64_t cachedInnerUsage{0};
    const uint64_t m_max_mem_usage;
    std::list<CTransactionRef> queuedTx;
    using TxList = decltype(queuedTx);
    std::unordered_map<Txid, TxList::iterator, TxidSaltedHasher> iters_by_txid;

    /** Drops transactions from the front until the usage fits the budget; returns them, oldest first. */
    [[nodiscard]] std::vector<CTransactionRef> EvictOverBudget();

public:
    explicit DisconnectedBlockTransactions(uint64_t max_mem_usage) : m_max_mem_usage{max_mem_usage} {}
    DisconnectedBlockTransactions(const DisconnectedBlockTransactions&) = delete;
    DisconnectedBlockTransactions& operator=(const DisconnectedBlockTransactions&) = delete;
    /** The queue must have been emptied (TakeAll or Clear) before. */
    ~DisconnectedBlockTransactions();

    /** Estimated heap bytes of the queued transactions and of both containers. */
    uint64_t MemoryUsage() const;

    /**
     * Queues a disconnected block's transactions (from the last to the first). Returns the
     * transactions evicted to respect the budget, oldest first; the caller removes them and their
     * descendants from the memory pool.
     */
    [[nodiscard]] std::vector<CTransactionRef> AddBlockTransactions(const std::vector<CTransactionRef>& vtx);

    /** Forgets every queued transaction (by txid) that a connected block confirms again. */
    void RemoveConfirmed(const std::vector<CTransactionRef>& vtx);

    void Clear();

    /** The whole queue in re-add order; the queue is empty afterwards. */
    std::list<CTransactionRef> TakeAll();

    size_t size() const { return queuedTx.size(); }
};

#endif // VESSARO_KERNEL_DISCONNECTED_TRANSACTIONS_H
