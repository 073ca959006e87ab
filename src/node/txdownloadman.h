// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_TXDOWNLOADMAN_H
#define VESSARO_NODE_TXDOWNLOADMAN_H

#include <node/eviction.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <primitives/transaction_identifier.h>
#include <txorphanage.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CTxMemPool;
class FastRandomContext;
class TxValidationState;

namespace node {

/** Most announcements one peer may have scheduled, unless it has the "relay" permission. */
inline constexpr size_t MAX_PEER_TX_ANNOUNCEMENTS{5000};
/** Requests in flight from which a peer counts as overloaded. */
inline constexpr size_t MAX_PEER_TX_REQUEST_IN_FLIGHT{100};
/** Extra wait before asking a peer that is not a preferred download peer. */
inline constexpr std::chrono::seconds NONPREF_PEER_TX_DELAY{2};
/** Extra wait for a txid announcement while some peer relays by wtxid. */
inline constexpr std::chrono::seconds TXID_RELAY_DELAY{2};
/** Extra wait for an overloaded peer without the "relay" permission. */
inline constexpr std::chrono::seconds OVERLOADED_PEER_TX_DELAY{2};
/** How long a request may stay unanswered. */
inline constexpr std::chrono::microseconds GETDATA_TX_INTERVAL{std::chrono::seconds{60}};

struct TxDownloadSettings {
    //! only asked whether it holds a transaction
    const CTxMemPool& mempool;
    //! the peer manager's generator, used under the same lock
    FastRandomContext& rng;
    uint32_t orphan_limit;
    bool deterministic_requests{false};
};

struct TxPeerConnectionInfo {
    //! a preferred download peer
    bool preferred{false};
    //! the connection has the "relay" permission
    bool relay_permission{false};
    //! the peer relays by wtxid
    bool wtxid_relay{false};
};

/** A parent and one child to submit together, with the peer that sent each. */
struct PackageToValidate {
    std::vector<CTransactionRef> m_package;
    std::vector<NodeId> m_sender_ids;

    PackageToValidate(const CTransactionRef& parent, const CTransactionRef& child, NodeId parent_sender, NodeId child_sender)
        : m_package{parent, child}, m_sender_ids{parent_sender, child_sender}
    {
    }

    /** "parent <txid> (wtxid=<wtxid>, sender=<id>) + child <txid> (wtxid=<wtxid>, sender=<id>)". */
    std::string Describe() const;
};

/** What the caller must do after a transaction was rejected. */
struct RejectedTxTodo {
    //! keep the transaction for compact block reconstruction
    bool m_add_to_extra_txs;
    //! the missing parents of a new orphan; empty otherwise
    std::vector<Txid> m_missing_parents;
    std::optional<PackageToValidate> m_package_to_try;
};

class TxDownloadManagerImpl;

/**
 * The peer manager's memory of transactions in flight: which announcements to request from whom
 * and when, which received transactions to validate, what to remember of rejections, which
 * orphans to keep and whom to ask for their parents, and when a parent and child from one peer
 * go together as a package. It validates nothing and sends nothing; the peer manager calls it
 * under its own lock.
 */
class TxDownloadManager
{
    const std::unique_ptr<TxDownloadManagerImpl> m_impl;

public:
    explicit TxDownloadManager(const TxDownloadSettings& settings);
    ~TxDownloadManager();
    TxDownloadManager(const TxDownloadManager&) = delete;
    TxDownloadManager& operator=(const TxDownloadManager&) = delete;

    /** Registers a peer whose handshake completed; a second call changes nothing. */
    void OnPeerConnected(NodeId nodeid, const TxPeerConnectionInfo& info);
    void OnPeerDisconnected(NodeId nodeid);

    /** Records an announcement; true when the transaction is already known (nothing to request). */
    bool ProcessAnnouncement(NodeId peer, const GenTxid& gtxid, std::chrono::microseconds now);

    /** The transactions to ask the peer for now; the expired requests of every peer are logged. */
    std::vector<GenTxid> GetRequestsToSend(NodeId nodeid, std::chrono::microseconds current_time);

    /** The peer answered these hashes with "notfound". */
    void HandleNotFound(NodeId nodeid, const std::vector<uint256>& txhashes);

    /** Whether to validate a received transaction, and a package to try instead. */
    std::pair<bool, std::optional<PackageToValidate>> ReceivedTx(NodeId nodeid, const CTransactionRef& ptx);

    void OnMempoolAccepted(const CTransactionRef& tx);
    RejectedTxTodo MempoolRejectedTx(const CTransactionRef& ptx, const TxValidationState& state, NodeId nodeid,
                                     bool first_time_failure);
    void OnPackageRejected(const std::vector<CTransactionRef>& package);

    /** The next orphan to retry on behalf of the peer, or null. */
    CTransactionRef NextOrphanToRetry(NodeId nodeid);
    bool HasOrphanWork(NodeId nodeid) const;

    void OnActiveTipChange();
    void OnBlockConnected(const CBlock& block);
    void OnBlockDisconnected();

    /** Changes the orphan limit and applies it at once. */
    void SetMaxOrphans(uint32_t max_orphans);
    std::vector<OrphanSnapshot> ListOrphans() const;

    /** Ends the process when a peer id that is about to be used still has traces. */
    void AssertEmpty(NodeId nodeid) const;
    /** Ends the process when anything is left once no peer remains. */
    void AssertEmpty() const;

    /** For tests: whether the transaction counts as known (optionally also the reconsiderable rejects). */
    bool IsTxKnown(const GenTxid& gtxid, bool include_reconsiderable) const;
    /** For tests: the requests scheduled for a peer. */
    size_t CountScheduled(NodeId peer) const;
    size_t OrphanCount() const;
};

} // namespace node

#endif // VESSARO_NODE_TXDOWNLOADMAN_H
