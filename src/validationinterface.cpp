// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validationinterface.h>

#include <chain.h>
#include <consensus/validation.h>
#include <logging.h>
#include <primitives/block.h>
#include <sync.h>
#include <util/check.h>

#include <future>
#include <list>
#include <unordered_map>
#include <utility>

/**
 * The listener list behind ValidationSignals. The mutex is never held while a listener runs, so
 * listeners may register, unregister (themselves included) and queue callbacks from inside a call;
 * each entry counts the deliveries currently calling it and stays alive until they return.
 */
class ValidationSignalsImpl
{
    // The count decides when the entry leaves the list. Unregistering during one delivery takes it
    // from 2 to 1, and the end of that delivery takes it to 0 and erases it.
    struct ListenerEntry {
        std::shared_ptr<CValidationInterface> listener;
        /** 1 for the registration, plus 1 per delivery currently calling the listener. */
        int32_t use_count{1};
    };

    Mutex m_mutex;
    // A std::list because its iterators stay valid while other entries come and go, which both the
    // index and a running Iterate depend on.
    std::list<ListenerEntry> m_listeners GUARDED_BY(m_mutex);
    // Holds current registrations only. An entry unregistered during a call is gone from here
    // while it still sits in the list.
    std::unordered_map<CValidationInterface*, std::list<ListenerEntry>::iterator> m_listener_index GUARDED_BY(m_mutex);

public:
    // Declared after the listener containers, so it is destroyed before them. It is used without
    // m_mutex.
    const std::unique_ptr<util::TaskRunnerInterface> m_task_runner;

    explicit ValidationSignalsImpl(std::unique_ptr<util::TaskRunnerInterface> task_runner)
        : m_task_runner{std::move(task_runner)}
    {
        if (!m_task_runner) AssertionFailure(__FILE__, __LINE__, "ValidationSignalsImpl", "task_runner");
    }

    // New listeners go to the end of the list, so one registered during a delivery is still
    // reached by that same pass.
    void Register(std::shared_ptr<CValidationInterface> callbacks) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        auto [pos, inserted] = m_listener_index.try_emplace(callbacks.get());
        if (inserted) pos->second = m_listeners.insert(m_listeners.end(), ListenerEntry{});
        // A second registration replaces the pointer but keeps the place and the count.
        pos->second->listener = std::move(callbacks);
    }

    // Does nothing for an unknown pointer. It does not wait for deliveries in progress, which may
    // still be inside the listener after this returns.
    void Unregister(CValidationInterface* callbacks) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        const auto pos = m_listener_index.find(callbacks);
        if (pos == m_listener_index.end()) return;
        // Release may erase the list entry, leaving the index with a dead iterator until the next
        // line. Holding the mutex across both keeps that state hidden from other threads.
        Release(pos->second);
        m_listener_index.erase(pos);
    }

    void Clear() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        // Release erases from the list and never from the index, so this loop's own iterators stay
        // valid.
        for (const auto& [_, entry] : m_listener_index) Release(entry);
        m_listener_index.clear();
    }

    /** Calls `func` on every listener in list order, with the mutex released around each call. */
    template <typename F>
    void Iterate(F&& func) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        WAIT_LOCK(m_mutex, lock);
        for (auto it = m_listeners.begin(); it != m_listeners.end();) {
            // Pins the entry before the mutex is released, so `it` survives even if the listener
            // unregisters itself during the call.
            ++it->use_count;
            {
                REVERSE_LOCK(lock, m_mutex);
                func(*it->listener);
            }
            // The iterator advances before Release can erase the old entry. This happens with the
            // mutex held again and after the call, so the next entry reflects any changes made
            // meanwhile.
            Release(it++);
        }
    }

private:
    // Erasing the entry drops its shared_ptr. If that was the last owner, the listener is
    // destroyed here with m_mutex held.
    void Release(std::list<ListenerEntry>::iterator entry) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        if (--entry->use_count == 0) m_listeners.erase(entry);
    }
};

ValidationSignals::ValidationSignals(std::unique_ptr<util::TaskRunnerInterface> task_runner)
    : m_internals{std::make_unique<ValidationSignalsImpl>(std::move(task_runner))}
{
}

// Defined here because destroying the unique_ptr needs the complete ValidationSignalsImpl, which
// the header only declares.
ValidationSignals::~ValidationSignals() = default;

void ValidationSignals::RegisterValidationInterface(CValidationInterface* callbacks)
{
    // The caller owns the listener: the dispatcher's pointer must never delete it.
    RegisterSharedValidationInterface(std::shared_ptr<CValidationInterface>{callbacks, [](CValidationInterface*) {}});
}

void ValidationSignals::RegisterSharedValidationInterface(std::shared_ptr<CValidationInterface> callbacks)
{
    m_internals->Register(std::move(callbacks));
}

// OnUnregister runs on the calling thread, even for a listener that was never registered. The
// listener can still receive events until the second step removes it. `callbacks` must not be
// null.
void ValidationSignals::UnregisterValidationInterface(CValidationInterface* callbacks)
{
    callbacks->OnUnregister();
    m_internals->Unregister(callbacks);
}

// The by-value pointer keeps the listener alive until both steps are done.
void ValidationSignals::UnregisterSharedValidationInterface(std::shared_ptr<CValidationInterface> callbacks)
{
    UnregisterValidationInterface(callbacks.get());
}

void ValidationSignals::UnregisterAllValidationInterfaces()
{
    // A listener may unregister itself from inside OnUnregister: its index entry is then already
    // gone, so Clear does not release it a second time.
    m_internals->Iterate([](CValidationInterface& callbacks) { callbacks.OnUnregister(); });
    m_internals->Clear();
}

void ValidationSignals::CallFunctionInValidationInterfaceQueue(std::function<void()> func)
{
    m_internals->m_task_runner->insert(std::move(func));
}

// Queues a marker behind the existing callbacks and blocks until it runs. If nothing is running
// the queue, this never returns.
void ValidationSignals::SyncWithValidationInterfaceQueue()
{
    std::promise<void> done;
    // Capturing `done` by reference works because this frame waits for the marker before leaving.
    CallFunctionInValidationInterfaceQueue([&done] { done.set_value(); });
    done.get_future().wait();
}

void ValidationSignals::FlushQueuedCallbacks()
{
    m_internals->m_task_runner->flush();
}

size_t ValidationSignals::PendingCallbackCount()
{
    return m_internals->m_task_runner->size();
}

namespace {
std::string HashOrNull(const CBlockIndex* index) { return index ? index->GetBlockHash().ToString() : "null"; }
// Only the first hash is logged. An empty locator is handled apart because front() on an empty
// vector is undefined.
std::string FirstHashOrNull(const CBlockLocator& locator)
{
    return locator.vHave.empty() ? std::string{"null"} : locator.vHave.front().ToString();
}
} // namespace

// A queued event writes its "Enqueuing" line when raised; the callback it queues owns copies of
// the arguments, writes the delivery line (same format, without the prefix) and calls every listener.
#define LOG_EVENT(fmt, ...) LogDebug(VXLog::VALIDATION, fmt "\n", __VA_ARGS__)
// Usable only where `m_internals` is in scope. The log line comes before the insert, so
// "Enqueuing" is written before the callback can start on another thread. `event` is moved from
// and must not be used afterwards.
#define ENQUEUE_EVENT(event, fmt, ...)                  \
    do {                                                \
        LOG_EVENT("Enqueuing " fmt, __VA_ARGS__);       \
        m_internals->m_task_runner->insert(std::move(event)); \
    } while (0)

#define FMT_UPDATED_BLOCK_TIP "%s: new block hash=%s fork block hash=%s (in IBD=%s)"
#define FMT_TX_ADDED "%s: txid=%s wtxid=%s"
#define FMT_TX_REMOVED "%s: txid=%s wtxid=%s reason=%s"
#define FMT_REMOVED_FOR_BLOCK "%s: block height=%s txs removed=%s"
#define FMT_BLOCK "%s: block hash=%s block height=%d"
#define FMT_FLUSHED "%s: block hash=%s"

// The block indexes are captured as raw pointers, so they must stay alive until the callback has
// run. `fork` may be null, but `new_tip` is dereferenced both here and at delivery.
void ValidationSignals::UpdatedBlockTip(const CBlockIndex* new_tip, const CBlockIndex* fork, bool initial_download)
{
    auto event = [new_tip, fork, initial_download, this] {
        LOG_EVENT(FMT_UPDATED_BLOCK_TIP, "UpdatedBlockTip", new_tip->GetBlockHash().ToString(), HashOrNull(fork),
                  initial_download);
        // Capturing by reference is enough here, because Iterate finishes before the enclosing
        // callback returns.
        m_internals->Iterate([&](CValidationInterface& callbacks) {
            callbacks.UpdatedBlockTip(new_tip, fork, initial_download);
        });
    };
    ENQUEUE_EVENT(event, FMT_UPDATED_BLOCK_TIP, "UpdatedBlockTip", new_tip->GetBlockHash().ToString(), HashOrNull(fork),
                  initial_download);
}

// Nothing is copied or queued: every listener has returned by the time this does, and a slow one
// holds up the raising thread.
void ValidationSignals::ActiveTipChange(const CBlockIndex& new_tip, bool initial_download)
{
    LOG_EVENT("%s: new block hash=%s block height=%d", "ActiveTipChange", new_tip.GetBlockHash().ToString(),
              new_tip.nHeight);
    m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.ActiveTipChange(new_tip, initial_download); });
}

void ValidationSignals::TransactionAddedToMempool(const NewMempoolTransactionInfo& tx, uint64_t mempool_sequence)
{
    // Copies the whole info, including its transaction reference, so the transaction outlives its
    // removal from the pool if that comes before delivery.
    auto event = [tx, mempool_sequence, this] {
        LOG_EVENT(FMT_TX_ADDED, "TransactionAddedToMempool", tx.m_tx->GetHash().ToString(),
                  tx.m_tx->GetWitnessTxid().ToString());
        m_internals->Iterate([&](CValidationInterface& callbacks) {
            callbacks.TransactionAddedToMempool(tx, mempool_sequence);
        });
    };
    ENQUEUE_EVENT(event, FMT_TX_ADDED, "TransactionAddedToMempool", tx.m_tx->GetHash().ToString(),
                  tx.m_tx->GetWitnessTxid().ToString());
}

void ValidationSignals::TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                                      uint64_t mempool_sequence)
{
    // Capturing the reference parameter by value copies the CTransactionRef itself, so the caller
    // may drop its own at once.
    auto event = [tx, reason, mempool_sequence, this] {
        LOG_EVENT(FMT_TX_REMOVED, "TransactionRemovedFromMempool", tx->GetHash().ToString(),
                  tx->GetWitnessTxid().ToString(), RemovalReasonToString(reason));
        m_internals->Iterate([&](CValidationInterface& callbacks) {
            callbacks.TransactionRemovedFromMempool(tx, reason, mempool_sequence);
        });
    };
    ENQUEUE_EVENT(event, FMT_TX_REMOVED, "TransactionRemovedFromMempool", tx->GetHash().ToString(),
                  tx->GetWitnessTxid().ToString(), RemovalReasonToString(reason));
}

void ValidationSignals::MempoolTransactionsRemovedForBlock(const std::vector<RemovedMempoolTransactionInfo>& txs_removed,
                                                           unsigned int height)
{
    // Copies the full vector once. All listeners are then given that same copy by const reference.
    auto event = [txs_removed, height, this] {
        LOG_EVENT(FMT_REMOVED_FOR_BLOCK, "MempoolTransactionsRemovedForBlock", height, txs_removed.size());
        m_internals->Iterate([&](CValidationInterface& callbacks) {
            callbacks.MempoolTransactionsRemovedForBlock(txs_removed, height);
        });
    };
    ENQUEUE_EVENT(event, FMT_REMOVED_FOR_BLOCK, "MempoolTransactionsRemovedForBlock", height, txs_removed.size());
}

void ValidationSignals::BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& block,
                                       const CBlockIndex* index)
{
    // The shared_ptr copy keeps the block in memory until delivery, while `index` is a plain
    // pointer that must outlive the queue entry.
    auto event = [role, block, index, this] {
        LOG_EVENT(FMT_BLOCK, "BlockConnected", block->GetHash().ToString(), index->nHeight);
        m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.BlockConnected(role, block, index); });
    };
    ENQUEUE_EVENT(event, FMT_BLOCK, "BlockConnected", block->GetHash().ToString(), index->nHeight);
}

// Shares one queue with BlockConnected, so listeners see the disconnects and connects of a
// reorganisation in the order they were raised.
void ValidationSignals::BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* index)
{
    auto event = [block, index, this] {
        LOG_EVENT(FMT_BLOCK, "BlockDisconnected", block->GetHash().ToString(), index->nHeight);
        m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.BlockDisconnected(block, index); });
    };
    ENQUEUE_EVENT(event, FMT_BLOCK, "BlockDisconnected", block->GetHash().ToString(), index->nHeight);
}

void ValidationSignals::ChainStateFlushed(ChainstateRole role, const CBlockLocator& locator)
{
    // The locator is copied because the caller's object may be gone when the callback runs.
    auto event = [role, locator, this] {
        LOG_EVENT(FMT_FLUSHED, "ChainStateFlushed", FirstHashOrNull(locator));
        m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.ChainStateFlushed(role, locator); });
    };
    ENQUEUE_EVENT(event, FMT_FLUSHED, "ChainStateFlushed", FirstHashOrNull(locator));
}
// Listeners get the caller's own objects, so one that needs the block or state later must copy it
// during the call.
void ValidationSignals::BlockChecked(const CBlock& block, const BlockValidationState& state)
{
    LOG_EVENT("%s: block hash=%s state=%s", "BlockChecked", block.GetHash().ToString(), state.ToString());
    m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.BlockChecked(block, state); });
}

// Unlike BlockChecked, this passes the shared_ptr, so a listener can keep the block by copying the
// pointer.
void ValidationSignals::NewPoWValidBlock(const CBlockIndex* index, const std::shared_ptr<const CBlock>& block)
{
    LOG_EVENT("%s: block hash=%s", "NewPoWValidBlock", block->GetHash().ToString());
    m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.NewPoWValidBlock(index, block); });
}

void ValidationSignals::NewBlockTemplate(const std::shared_ptr<node::CBlockTemplate>& block_template)
{
    // The name goes through "%s" because LOG_EVENT needs at least one argument after the format.
    LOG_EVENT("%s", "NewBlockTemplate");
    m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.NewBlockTemplate(block_template); });
}
