// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/txdownloadman.h>

#include <node/txdownloadman_impl.h>

namespace node {

// Passes each call on to the single implementation object made in the constructor, so that users
// of the header need not see the filters, the scheduler or the orphan store. Most calls go to the
// implementation method of the same name, while the simple orphan and counting queries reach
// straight into its orphanage or request scheduler. Nothing here takes a lock or checks arguments,
// so the caller must keep calls from overlapping.
TxDownloadManager::TxDownloadManager(const TxDownloadSettings& settings)
    : m_impl{std::make_unique<TxDownloadManagerImpl>(settings)}
{
}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// TxDownloadManagerImpl, which the header only declares.
TxDownloadManager::~TxDownloadManager() = default;

void TxDownloadManager::OnPeerConnected(NodeId nodeid, const TxPeerConnectionInfo& info) { m_impl->OnPeerConnected(nodeid, info); }
void TxDownloadManager::OnPeerDisconnected(NodeId nodeid) { m_impl->OnPeerDisconnected(nodeid); }

bool TxDownloadManager::ProcessAnnouncement(NodeId peer, const GenTxid& gtxid, std::chrono::microseconds now)
{
    return m_impl->ProcessAnnouncement(peer, gtxid, now);
}

std::vector<GenTxid> TxDownloadManager::GetRequestsToSend(NodeId nodeid, std::chrono::microseconds current_time)
{
    return m_impl->GetRequestsToSend(nodeid, current_time);
}

void TxDownloadManager::HandleNotFound(NodeId nodeid, const std::vector<uint256>& txhashes)
{
    m_impl->HandleNotFound(nodeid, txhashes);
}

std::pair<bool, std::optional<PackageToValidate>> TxDownloadManager::ReceivedTx(NodeId nodeid, const CTransactionRef& ptx)
{
    return m_impl->ReceivedTx(nodeid, ptx);
}

void TxDownloadManager::OnMempoolAccepted(const CTransactionRef& tx) { m_impl->OnMempoolAccepted(tx); }

RejectedTxTodo TxDownloadManager::MempoolRejectedTx(const CTransactionRef& ptx, const TxValidationState& state, NodeId nodeid,
                                                    bool first_time_failure)
{
    return m_impl->MempoolRejectedTx(ptx, state, nodeid, first_time_failure);
}

void TxDownloadManager::OnPackageRejected(const std::vector<CTransactionRef>& package) { m_impl->OnPackageRejected(package); }
// The work set read here is filled by OnMempoolAccepted, so an orphan comes up for retry after a
// transaction it spends from was accepted.
CTransactionRef TxDownloadManager::NextOrphanToRetry(NodeId nodeid) { return m_impl->m_orphanage.TakeFromWorkSet(nodeid); }
bool TxDownloadManager::HasOrphanWork(NodeId nodeid) const { return m_impl->m_orphanage.HasWorkFor(nodeid); }
void TxDownloadManager::OnActiveTipChange() { m_impl->OnActiveTipChange(); }
void TxDownloadManager::OnBlockConnected(const CBlock& block) { m_impl->OnBlockConnected(block); }
void TxDownloadManager::OnBlockDisconnected() { m_impl->OnBlockDisconnected(); }
void TxDownloadManager::SetMaxOrphans(uint32_t max_orphans) { m_impl->SetMaxOrphans(max_orphans); }
std::vector<OrphanSnapshot> TxDownloadManager::ListOrphans() const { return m_impl->m_orphanage.ListOrphans(); }
void TxDownloadManager::AssertEmpty(NodeId nodeid) const { m_impl->AssertEmpty(nodeid); }
void TxDownloadManager::AssertEmpty() const { m_impl->AssertEmpty(); }

bool TxDownloadManager::IsTxKnown(const GenTxid& gtxid, bool include_reconsiderable) const
{
    return m_impl->IsTxKnown(gtxid, include_reconsiderable);
}
// The same count that is held against MAX_PEER_TX_ANNOUNCEMENTS when a peer announces something
// new.
size_t TxDownloadManager::CountScheduled(NodeId peer) const { return m_impl->m_txrequest.Count(peer); }
size_t TxDownloadManager::OrphanCount() const { return m_impl->m_orphanage.Size(); }

} // namespace node
