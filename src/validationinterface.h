// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_VALIDATIONINTERFACE_H
#define VESSARO_VALIDATIONINTERFACE_H

#include <consensus/amount.h>
#include <kernel/mempool_removal_reason.h>
#include <node/blockstorage.h>
#include <primitives/transaction.h>
#include <util/task_runner.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class BlockValidationState;
class CBlock;
class CBlockIndex;
struct CBlockLocator;
namespace node {
struct CBlockTemplate;
} // namespace node

/** What mempool acceptance reports about a transaction it added. */
struct NewMempoolTransactionInfo {
    CTransactionRef m_tx;
    /** The base fee, without prioritisation. */
    CAmount m_fee;
    int64_t m_vsize;
    /** Chain height when the transaction entered the pool. */
    unsigned int m_entry_height;
    /** The reject reasons the acceptance was asked to waive (normally none). */
    std::unordered_set<std::string> m_ignore_rejects;
    /** Accepted as part of a package submission. */
    bool m_in_package;
    /** The chain state counted as current for fee estimation at acceptance. */
    bool m_chain_current;
    /** No input spends a pool transaction. */
    bool m_no_mempool_parents;
};

/** A pool transaction that a connected block confirmed. */
struct RemovedMempoolTransactionInfo {
    CTransactionRef m_tx;
    CAmount m_fee;
    int64_t m_vsize;
    unsigned int m_entry_height;
};

/**
 * A listener of validation and pool events. Every operation does nothing unless overridden. The
 * interface has no virtual destructor: listeners are never destroyed through it.
 *
 * Queued events (UpdatedBlockTip, TransactionAddedToMempool, TransactionRemovedFromMempool,
 * MempoolTransactionsRemovedForBlock, BlockConnected, BlockDisconnected, ChainStateFlushed) arrive
 * one at a time on the scheduler thread, in the order raised. The others arrive on the raising
 * thread, under whatever locks it holds.
 */
class CValidationInterface
{
protected:
    ~CValidationInterface() = default;

public:
    /** The tip changed; `fork` is the last block the old and new chains share (null when none). */
    virtual void UpdatedBlockTip(const CBlockIndex* /*new_tip*/, const CBlockIndex* /*fork*/, bool /*initial_download*/) {}
    /** The active chain's tip changed (synchronous). */
    virtual void ActiveTipChange(const CBlockIndex& /*new_tip*/, bool /*initial_download*/) {}
    virtual void TransactionAddedToMempool(const NewMempoolTransactionInfo& /*tx*/, uint64_t /*mempool_sequence*/) {}
    /** A transaction left the pool for any reason but a connected block. */
    virtual void TransactionRemovedFromMempool(const CTransactionRef& /*tx*/, MemPoolRemovalReason /*reason*/,
                                               uint64_t /*mempool_sequence*/) {}
    /** The pool transactions that a connected block confirmed. */
    virtual void MempoolTransactionsRemovedForBlock(const std::vector<RemovedMempoolTransactionInfo>& /*txs_removed*/,
                                                    unsigned int /*height*/) {}
    virtual void BlockConnected(ChainstateRole /*role*/, const std::shared_ptr<const CBlock>& /*block*/,
                                const CBlockIndex* /*index*/) {}
    virtual void BlockDisconnected(const std::shared_ptr<const CBlock>& /*block*/, const CBlockIndex* /*index*/) {}
    virtual void ChainStateFlushed(ChainstateRole /*role*/, const CBlockLocator& /*locator*/) {}
    /** The check result of a block (synchronous). */
    virtual void BlockChecked(const CBlock& /*block*/, const BlockValidationState& /*state*/) {}
    /** A block with valid proof of work was accepted (synchronous). */
    virtual void NewPoWValidBlock(const CBlockIndex* /*index*/, const std::shared_ptr<const CBlock>& /*block*/) {}
    /** A block template was built (synchronous). */
    virtual void NewBlockTemplate(const std::shared_ptr<node::CBlockTemplate>& /*block_template*/) {}
    /** Called when the listener is unregistered, with no dispatcher lock held. */
    virtual void OnUnregister() {}
};

class ValidationSignalsImpl;

/**
 * The node's one dispatcher of validation and pool events. Queued events go through the task
 * runner given at construction; synchronous ones are delivered on the raising thread.
 */
class ValidationSignals
{
    const std::unique_ptr<ValidationSignalsImpl> m_internals;

public:
    /** The runner must not be null. */
    explicit ValidationSignals(std::unique_ptr<util::TaskRunnerInterface> task_runner);
    /** Drops queued callbacks without running them. */
    ~ValidationSignals();
    ValidationSignals(const ValidationSignals&) = delete;
    ValidationSignals& operator=(const ValidationSignals&) = delete;

    /** Registers a listener the caller owns; it must outlive its registration and every delivery to it. */
    void RegisterValidationInterface(CValidationInterface* callbacks);
    /** Registers a listener the dispatcher keeps alive while it is registered or being called. */
    void RegisterSharedValidationInterface(std::shared_ptr<CValidationInterface> callbacks);
    /** Calls OnUnregister, then removes the registration. */
    void UnregisterValidationInterface(CValidationInterface* callbacks);
    void UnregisterSharedValidationInterface(std::shared_ptr<CValidationInterface> callbacks);
    /** Calls OnUnregister on every listener in registration order, then removes every registration. */
    void UnregisterAllValidationInterfaces();

    /** Runs `func` on the scheduler thread after everything queued before it. */
    void CallFunctionInValidationInterfaceQueue(std::function<void()> func);
    /**
     * Waits until every callback queued before the call has run. Not from a queued callback, the
     * scheduler thread, or while holding a lock a queued listener takes.
     */
    void SyncWithValidationInterfaceQueue();
    /** Runs the queued callbacks on the calling thread; only once the scheduler threads stopped. */
    void FlushQueuedCallbacks();
    /** Callbacks waiting to run, not counting one that is running. */
    size_t PendingCallbackCount();

    void UpdatedBlockTip(const CBlockIndex* new_tip, const CBlockIndex* fork, bool initial_download);
    void ActiveTipChange(const CBlockIndex& new_tip, bool initial_download);
    void TransactionAddedToMempool(const NewMempoolTransactionInfo& tx, uint64_t mempool_sequence);
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t mempool_sequence);
    void MempoolTransactionsRemovedForBlock(const std::vector<RemovedMempoolTransactionInfo>& txs_removed,
                                            unsigned int height);
    void BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& block, const CBlockIndex* index);
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* index);
    void ChainStateFlushed(ChainstateRole role, const CBlockLocator& locator);
    void BlockChecked(const CBlock& block, const BlockValidationState& state);
    void NewPoWValidBlock(const CBlockIndex* index, const std::shared_ptr<const CBlock>& block);
    void NewBlockTemplate(const std::shared_ptr<node::CBlockTemplate>& block_template);
};

#endif // VESSARO_VALIDATIONINTERFACE_H
