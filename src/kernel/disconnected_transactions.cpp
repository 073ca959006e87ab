// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/disconnected_transactions.h>

#include <core_memusage.h>
#include <memusage.h>
#include <util/check.h>

namespace {
// Estimated heap bytes of one node of the txid map and of the queue.
constexpr uint64_t MAP_NODE_BYTES{64};
constexpr uint64_t LIST_NODE_BYTES{48};
} // namespace

// Whoever owns the queue must finish with TakeAll or Clear on every path, early returns included;
// leftover transactions or a usage sum that has drifted from the containers stop the program here.
DisconnectedBlockTransactions::~DisconnectedBlockTransactions()
{
    Assert(queuedTx.empty());
    Assert(iters_by_txid.empty());
    Assert(cachedInnerUsage == 0);
}

uint64_t DisconnectedBlockTransactions::MemoryUsage() const
{
    // The bucket array is counted by its current size, which erasing entries does not shrink.
    return cachedInnerUsage + MAP_NODE_BYTES * iters_by_txid.size() + LIST_NODE_BYTES * queuedTx.size() +
           HeapBlockUsage(sizeof(void*) * iters_by_txid.bucket_count());
}

std::vector<CTransactionRef> DisconnectedBlockTransactions::EvictOverBudget()
{
    std::vector<CTransactionRef> evicted;
    // The emptiness test is needed because the bucket array alone can exceed a small budget; the
    // loop would otherwise read the front of an empty list.
    while (!queuedTx.empty() && MemoryUsage() > m_max_mem_usage) {
        // This reference keeps the transaction alive for the hash lookup and the returned vector
        // once its node is gone.
        CTransactionRef tx = queuedTx.front();
        cachedInnerUsage -= TransactionHeapUsage(tx);
        iters_by_txid.erase(tx->GetHash());
        queuedTx.pop_front();
        evicted.push_back(std::move(tx));
    }
    return evicted;
}

std::vector<CTransactionRef> DisconnectedBlockTransactions::AddBlockTransactions(const std::vector<CTransactionRef>& vtx)
{
    iters_by_txid.reserve(iters_by_txid.size() + vtx.size());
    // With blocks [A, B, C] and then the older [X, Y], the queue is C, B, A, Y, X; read from the
    // back it gives X, Y, A, B, C.
    for (auto it = vtx.rbegin(); it != vtx.rend(); ++it) {
        const auto pos = queuedTx.insert(queuedTx.end(), *it);
        const auto [_, inserted] = iters_by_txid.emplace((*it)->GetHash(), pos);
        // A txid may be queued only once, as a second list node would have no map entry.
        Assert(inserted);
        cachedInnerUsage += TransactionHeapUsage(*it);
    }
    return EvictOverBudget();
}

void DisconnectedBlockTransactions::RemoveConfirmed(const std::vector<CTransactionRef>& vtx)
{
    // Most connected blocks extend the tip outside any reorganisation.
    if (queuedTx.empty()) return;
    for (const CTransactionRef& tx : vtx) {
        const auto found = iters_by_txid.find(tx->GetHash());
        if (found == iters_by_txid.end()) continue;
        // The iterator is copied out first, since erasing the map entry destroys the one stored
        // there.
        const auto pos = found->second;
        iters_by_txid.erase(found);
        cachedInnerUsage -= TransactionHeapUsage(*pos);
        queuedTx.erase(pos);
    }
}

void DisconnectedBlockTransactions::Clear()
{
    cachedInnerUsage = 0;
    iters_by_txid.clear();
    queuedTx.clear();
}

std::list<CTransactionRef> DisconnectedBlockTransactions::TakeAll()
{
    std::list<CTransactionRef> taken = std::move(queuedTx);
    // Resets the map and the usage sum as well, which the move of the list leaves untouched and
    // the destructor checks.
    Clear();
    return taken;
}
