// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <zmq/zmqnotificationinterface.h>

#include <chain.h>
#include <common/args.h>
#include <logging.h>
#include <node/wallet_tx_signal.h>
#include <primitives/block.h>
#include <util/check.h>
#include <zmq/zmqpublishnotifier.h>
#include <zmq/zmqutil.h>

#include <zmq.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

std::unique_ptr<CZMQNotificationInterface> g_zmq_interface;

CZMQNotificationInterface::~CZMQNotificationInterface()
{
    Shutdown();
}

std::list<const CZMQAbstractNotifier*> CZMQNotificationInterface::ListNotifiers() const
{
    std::list<const CZMQAbstractNotifier*> result;
    for (const auto& n : notifiers) {
        result.push_back(n.get());
    }
    return result;
}

std::unique_ptr<CZMQNotificationInterface> CZMQNotificationInterface::Create(BlockReadFunction get_block_by_index)
{
    return Create(std::move(get_block_by_index), g_process_args);
}

std::unique_ptr<CZMQNotificationInterface> CZMQNotificationInterface::Create(BlockReadFunction get_block_by_index,
                                                                             const ArgsManager& args)
{
    // Walked in key order, which fixes the order of the notifiers whatever the command line says.
    std::map<std::string, ZmqNotifierFactory> factories;
    const auto gate{std::make_shared<PublishGate>()};
    bool reads_blocks{false};
    factories["pubhashblock"] = [] { return std::make_unique<CZMQPublishHashBlockNotifier>(); };
    factories["pubhashtx"] = [] { return std::make_unique<CZMQPublishHashTransactionNotifier>(); };
    factories["pubhashwallettx"] = [] { return std::make_unique<CZMQPublishHashWalletTransactionNotifier>(); };
    // The raw block notifiers get the bytes the interface read before it took the gate: the node's
    // reader takes cs_main, and the wallet slot takes the gate with cs_main held.
    factories["pubrawblock"] = [&gate, &reads_blocks] {
        reads_blocks = true;
        return std::make_unique<CZMQPublishRawBlockNotifier>(
            [gate = gate.get()](std::vector<std::byte>& block, const CBlockIndex& index) {
                AssertLockHeld(gate->mutex);
                if (!gate->block || gate->block_index != &index) return false;
                block = *gate->block;
                return true;
            });
    };
    factories["pubrawtx"] = [] { return std::make_unique<CZMQPublishRawTransactionNotifier>(); };
    factories["pubrawwallettx"] = [] { return std::make_unique<CZMQPublishRawWalletTransactionNotifier>(); };
    factories["pubsequence"] = [] { return std::make_unique<CZMQPublishSequenceNotifier>(); };

    std::list<std::unique_ptr<CZMQAbstractNotifier>> notifiers;
    for (const auto& [key, factory] : factories) {
        const std::string arg{"-zmq" + key};
        for (std::string address : args.GetAllValues(arg)) {
            // "unix:/path" is accepted as a spelling of "ipc:///path".
            if (address.starts_with("unix:")) {
                address.replace(0, 5, "ipc://");
            }
            std::unique_ptr<CZMQAbstractNotifier> notifier{factory()};
            notifier->SetType(key);
            notifier->SetAddress(address);
            // Only the low 32 bits count; a negative result keeps the default.
            notifier->SetOutboundMessageHighWaterMark(static_cast<int32_t>(
                static_cast<uint32_t>(static_cast<uint64_t>(args.GetIntOption(arg + "hwm", ZMQ_DEFAULT_HIGH_WATER_MARK)))));
            notifiers.push_back(std::move(notifier));
        }
    }

    if (notifiers.empty()) return nullptr;

    std::unique_ptr<CZMQNotificationInterface> notification_interface{new CZMQNotificationInterface(gate)};
    notification_interface->notifiers = std::move(notifiers);
    if (reads_blocks) notification_interface->m_block_reader = std::move(get_block_by_index);
    if (!notification_interface->Initialize()) return nullptr;
    return notification_interface;
}

bool CZMQNotificationInterface::Initialize()
{
    int major{0}, minor{0}, patch{0};
    zmq_version(&major, &minor, &patch);
    LogDebug(VXLog::LogFlags::ZMQ, "version %d.%d.%d\n", major, minor, patch);
    LogDebug(VXLog::LogFlags::ZMQ, "Initialize notification interface\n");

    Assert(!pcontext);

    wallet_tx_connection = ConnectAnyWalletTransaction(
        [this, gate = m_gate](const CTransactionRef& tx, const uint256& block_hash) {
            // The gate is checked before `this` is touched: the interface may be gone once it is closed.
            LOCK(gate->mutex);
            if (gate->open) PublishWalletTransaction(*tx, block_hash);
        });

    pcontext = zmq_ctx_new();
    if (!pcontext) {
        const int err{zmq_errno()};
        zmqError("Unable to initialize context");
        LogWarning("ZMQ notifications could not be set up: Unable to initialize context: %s\n", zmq_strerror(err));
        return false;
    }

    for (const auto& notifier : notifiers) {
        if (notifier->Initialize(pcontext)) {
            LogDebug(VXLog::LogFlags::ZMQ, "Notifier %s ready (address = %s)\n", notifier->GetType(), notifier->GetAddress());
        } else {
            LogDebug(VXLog::LogFlags::ZMQ, "Notifier %s failed (address = %s)\n", notifier->GetType(), notifier->GetAddress());
            return false;
        }
    }
    return true;
}

void CZMQNotificationInterface::Shutdown()
{
    LogDebug(VXLog::LogFlags::ZMQ, "Shutdown notification interface\n");
    wallet_tx_connection.disconnect();
    {
        // Waits for a wallet slot that is already publishing; later ones find the gate closed.
        LOCK(m_gate->mutex);
        m_gate->open = false;
    }
    if (pcontext) {
        for (const auto& notifier : notifiers) {
            LogDebug(VXLog::LogFlags::ZMQ, "Shutdown notifier %s at %s\n", notifier->GetType(), notifier->GetAddress());
            notifier->Shutdown();
        }
        zmq_ctx_term(pcontext);
        pcontext = nullptr;
    }
}

template <typename Function>
void CZMQNotificationInterface::ForEachNotifier(Function&& func)
{
    LOCK(m_gate->mutex);
    for (const auto& notifier : notifiers) {
        func(*notifier);
    }
}

void CZMQNotificationInterface::UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload)
{
    // Blocks that were only disconnected, and the initial download, produce no tip messages.
    if (fInitialDownload || pindexNew == pindexFork) return;
    // Read with no lock of ours held (the reader takes cs_main); an unreadable block leaves nothing
    // to hand over, and each raw block notifier reports it.
    std::optional<std::vector<std::byte>> block;
    if (m_block_reader) {
        block.emplace();
        if (!m_block_reader(*block, *pindexNew)) block.reset();
    }
    LOCK(m_gate->mutex);
    m_gate->block = std::move(block);
    m_gate->block_index = pindexNew;
    for (const auto& notifier : notifiers) {
        notifier->NotifyBlock(pindexNew);
    }
    m_gate->block.reset();
    m_gate->block_index = nullptr;
}

void CZMQNotificationInterface::TransactionAddedToMempool(const NewMempoolTransactionInfo& ptx, uint64_t mempool_sequence)
{
    const CTransaction& tx{*ptx.m_tx};
    ForEachNotifier([&tx, mempool_sequence](CZMQAbstractNotifier& notifier) {
        if (notifier.NotifyTransaction(tx)) {
            notifier.NotifyTransactionAcceptance(tx, mempool_sequence);
        }
    });
}

void CZMQNotificationInterface::TransactionRemovedFromMempool(const CTransactionRef& ptx, MemPoolRemovalReason /*reason*/,
                                                              uint64_t mempool_sequence)
{
    // Transactions confirmed by a block never arrive here, so they produce no removal message.
    const CTransaction& tx{*ptx};
    ForEachNotifier([&tx, mempool_sequence](CZMQAbstractNotifier& notifier) {
        notifier.NotifyTransactionRemoval(tx, mempool_sequence);
    });
}

template <typename BlockEvent>
void CZMQNotificationInterface::PublishBlockTransactions(const CBlock& block, BlockEvent&& block_event)
{
    // A block's transactions go out before its block event; transactions are the outer loop.
    LOCK(m_gate->mutex);
    for (const CTransactionRef& ptx : block.vtx) {
        for (const auto& notifier : notifiers) {
            notifier->NotifyTransaction(*ptx);
        }
    }
    for (const auto& notifier : notifiers) {
        block_event(*notifier);
    }
}

void CZMQNotificationInterface::BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& pblock,
                                               const CBlockIndex* pindexConnected)
{
    // The background chainstate re-validates history the subscribers have already seen.
    if (role == ChainstateRole::BACKGROUND) return;
    PublishBlockTransactions(*pblock, [pindexConnected](CZMQAbstractNotifier& n) { n.NotifyBlockConnect(pindexConnected); });
}

void CZMQNotificationInterface::BlockDisconnected(const std::shared_ptr<const CBlock>& pblock, const CBlockIndex* pindexDisconnected)
{
    PublishBlockTransactions(*pblock, [pindexDisconnected](CZMQAbstractNotifier& n) { n.NotifyBlockDisconnect(pindexDisconnected); });
}

void CZMQNotificationInterface::NotifyWalletTransaction(const CTransactionRef& ptx, const uint256& block_hash)
{
    LOCK(m_gate->mutex);
    PublishWalletTransaction(*ptx, block_hash);
}

void CZMQNotificationInterface::PublishWalletTransaction(const CTransaction& tx, const uint256& block_hash)
{
    AssertLockHeld(m_gate->mutex);
    for (const auto& notifier : notifiers) {
        notifier->NotifyWalletTransaction(tx, block_hash);
    }
}
