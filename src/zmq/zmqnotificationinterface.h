// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ZMQ_ZMQNOTIFICATIONINTERFACE_H
#define VESSARO_ZMQ_ZMQNOTIFICATIONINTERFACE_H

#include <primitives/transaction.h>
#include <sync.h>
#include <validationinterface.h>
#include <zmq/zmqabstractnotifier.h>

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <vector>

class ArgsManager;
class CBlock;
class CBlockIndex;
class uint256;

/**
 * Turns validation events and wallet transaction events into ZMQ messages. Exists only when at
 * least one publisher address is configured.
 */
class CZMQNotificationInterface final : public CValidationInterface
{
public:
    CZMQNotificationInterface(const CZMQNotificationInterface&) = delete;
    CZMQNotificationInterface& operator=(const CZMQNotificationInterface&) = delete;
    ~CZMQNotificationInterface();

    //! The notifiers in creation order; their type, address and high-water mark never change.
    std::list<const CZMQAbstractNotifier*> ListNotifiers() const;

    /**
     * Builds the notifiers from the -zmqpub* options and binds their sockets. Null when no address
     * is configured or when any set-up step fails (then nothing stays open).
     */
    static std::unique_ptr<CZMQNotificationInterface> Create(BlockReadFunction get_block_by_index);
    //! The same with the options read from `args` instead of the process's.
    static std::unique_ptr<CZMQNotificationInterface> Create(BlockReadFunction get_block_by_index, const ArgsManager& args);

    //! The wallet-transaction slot.
    void NotifyWalletTransaction(const CTransactionRef& tx, const uint256& block_hash);

    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload) override
       ;
    void TransactionAddedToMempool(const NewMempoolTransactionInfo& tx, uint64_t mempool_sequence) override
       ;
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t mempool_sequence) override
       ;
    void BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& pblock, const CBlockIndex* pindexConnected) override
       ;
    void BlockDisconnected(const std::shared_ptr<const CBlock>& pblock, const CBlockIndex* pindexDisconnected) override
       ;

private:
    struct PublishGate;
    explicit CZMQNotificationInterface(std::shared_ptr<PublishGate> gate) : m_gate{std::move(gate)} {}

    bool Initialize();
    void Shutdown();
    //! The publishing lock must be held.
    void PublishWalletTransaction(const CTransaction& tx, const uint256& block_hash);

    //! Calls `func` on every notifier in list order, holding the publishing lock.
    template <typename Function>
    void ForEachNotifier(Function&& func);
    //! Publishes every transaction of the block, then calls `block_event` on every notifier.
    template <typename BlockEvent>
    void PublishBlockTransactions(const CBlock& block, BlockEvent&& block_event);

    /**
     * ZMQ sockets must never be used by two threads at once: validation events arrive on the
     * validation queue while wallet transactions arrive on the threads that record them, and
     * notifiers of one address share a socket. Every publication holds `mutex`. The wallet slot
     * shares the gate, so a slot still running when the interface shuts down either finishes
     * before the shutdown proceeds or finds the gate closed.
     *
     * The wallet slot runs with cs_main and the pool lock held, so nothing done under `mutex`
     * may take either: a new tip's block is read before the gate is taken and handed to the raw
     * block notifiers through `block`, for the tip `block_index`, while the gate is held.
     */
    struct PublishGate {
        Mutex mutex;
        bool open GUARDED_BY(mutex){true};
        std::optional<std::vector<std::byte>> block GUARDED_BY(mutex);
        const CBlockIndex* block_index GUARDED_BY(mutex){nullptr};
    };

    void* pcontext{nullptr};
    std::list<std::unique_ptr<CZMQAbstractNotifier>> notifiers;
    boost::signals2::connection wallet_tx_connection;
    const std::shared_ptr<PublishGate> m_gate;
    //! The node's block reader; empty when no raw block notifier is configured.
    BlockReadFunction m_block_reader;
};

extern std::unique_ptr<CZMQNotificationInterface> g_zmq_interface;

#endif // VESSARO_ZMQ_ZMQNOTIFICATIONINTERFACE_H
