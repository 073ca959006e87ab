// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_TXDOWNLOADMAN_IMPL_H
#define VESSARO_NODE_TXDOWNLOADMAN_IMPL_H

#include <common/bloom.h>
#include <node/txdownloadman.h>
#include <txorphanage.h>
#include <txrequest.h>

#include <map>
#include <memory>
#include <span>

namespace node {

/** Element counts of the reject filters and of the confirmed filter, at one false positive in a million. */
inline constexpr uint32_t REJECT_FILTER_ELEMENTS{120'000};
inline constexpr uint32_t CONFIRMED_FILTER_ELEMENTS{48'000};
inline constexpr double RECENT_FILTER_FP_RATE{0.000001};

class TxDownloadManagerImpl
{
public:
    TxDownloadSettings m_settings;
    TxOrphanage m_orphanage;
    TxRequestScheduler m_txrequest;

    explicit TxDownloadManagerImpl(const TxDownloadSettings& settings)
        : m_settings{settings}, m_txrequest{settings.deterministic_requests}
    {
    }

    void OnPeerConnected(NodeId nodeid, const TxPeerConnectionInfo& info);
    void OnPeerDisconnected(NodeId nodeid);
    bool ProcessAnnouncement(NodeId peer, const GenTxid& gtxid, std::chrono::microseconds now);
    std::vector<GenTxid> GetRequestsToSend(NodeId nodeid, std::chrono::microseconds current_time);
    void HandleNotFound(NodeId nodeid, const std::vector<uint256>& txhashes);
    std::pair<bool, std::optional<PackageToValidate>> ReceivedTx(NodeId nodeid, const CTransactionRef& ptx);
    void OnMempoolAccepted(const CTransactionRef& tx);
    RejectedTxTodo MempoolRejectedTx(const CTransactionRef& ptx, const TxValidationState& state, NodeId nodeid,
                                     bool first_time_failure);
    void OnPackageRejected(const std::vector<CTransactionRef>& package);
    void OnActiveTipChange();
    void OnBlockConnected(const CBlock& block);
    void OnBlockDisconnected();
    void SetMaxOrphans(uint32_t max_orphans);
    void AssertEmpty(NodeId nodeid) const;
    void AssertEmpty() const;

    bool IsTxKnown(const GenTxid& gtxid, bool include_reconsiderable) const;

private:
    /** A filter made on first insertion, so that a node that never relays pays nothing for it:
     *  until then it holds nothing, and a lookup or a reset has nothing to do. */
    class LazyFilter
    {
        const uint32_t m_elements;
        std::unique_ptr<GenerationalBloomFilter> m_filter;

    public:
        explicit LazyFilter(uint32_t elements) : m_elements{elements} {}
        bool Contains(const uint256& hash) const
        {
            return m_filter && m_filter->Contains(std::span<const unsigned char>{hash.data(), hash.size()});
        }
        void Insert(const uint256& hash)
        {
            if (!m_filter) m_filter = std::make_unique<GenerationalBloomFilter>(m_elements, RECENT_FILTER_FP_RATE);
            m_filter->Insert(std::span<const unsigned char>{hash.data(), hash.size()});
        }
        void Reset()
        {
            if (m_filter) m_filter->Reset();
        }
    };

    //! wtxids (and where stated txids) of rejected transactions
    LazyFilter m_rejected_filter{REJECT_FILTER_ELEMENTS};
    //! wtxids of transactions that may pass inside a package, and hashes of rejected packages
    LazyFilter m_reconsiderable_filter{REJECT_FILTER_ELEMENTS};
    //! txids and wtxids of transactions in recently connected blocks
    LazyFilter m_confirmed_filter{CONFIRMED_FILTER_ELEMENTS};

    std::map<NodeId, TxPeerConnectionInfo> m_peer_connection_info;
    int32_t m_num_wtxid_peers{0};

    /** How long an announcement from this peer waits before it may be requested. */
    std::chrono::microseconds RequestDelay(NodeId peer, const TxPeerConnectionInfo& info, bool is_wtxid) const;
    bool MaybeAddOrphanResolutionCandidate(const std::vector<Txid>& parents, const Wtxid& wtxid, NodeId nodeid,
                                           std::chrono::microseconds now);
    std::optional<PackageToValidate> FindOneParentOneChildPackage(const CTransactionRef& ptx, NodeId nodeid);
};

} // namespace node

#endif // VESSARO_NODE_TXDOWNLOADMAN_IMPL_H
