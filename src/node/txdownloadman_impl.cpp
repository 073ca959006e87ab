// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/txdownloadman_impl.h>

#include <consensus/validation.h>
#include <logging.h>
#include <policy/packages.h>
#include <random.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/time.h>

#include <algorithm>

namespace node {

namespace {

/** The parents' txids in byte order, once each: the order in which they are later requested. */
std::vector<Txid> DistinctParentTxids(const CTransaction& tx)
{
    std::vector<Txid> parents;
    parents.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) parents.push_back(txin.prevout.hash);
    std::sort(parents.begin(), parents.end());
    // std::unique drops only equal neighbours, hence the sort before it. Inputs spending from B, A
    // and B again give A, B.
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    return parents;
}

const char* KindName(const GenTxid& gtxid) { return gtxid.IsWtxid() ? "wtx" : "tx"; }

} // namespace

// Reads the parent from the front and the child from the back, which relies on both vectors
// keeping the two-element order set by the constructor.
std::string PackageToValidate::Describe() const
{
    return tinyformat::formatString("parent %s (wtxid=%s, sender=%d) + child %s (wtxid=%s, sender=%d)",
                     m_package.front()->GetHash().ToString(), m_package.front()->GetWitnessTxid().ToString(),
                     m_sender_ids.front(), m_package.back()->GetHash().ToString(),
                     m_package.back()->GetWitnessTxid().ToString(), m_sender_ids.back());
}

// The orphanage and the filters are searched by the bare hash, whichever kind of id it is. A Bloom
// filter can give a false positive, so on rare occasions a transaction never seen counts as known.
// Callers that must still fetch or accept a low-fee parent pass false for include_reconsiderable;
// with true, such a parent would look finished and could never be paired with its child.
bool TxDownloadManagerImpl::IsTxKnown(const GenTxid& gtxid, bool include_reconsiderable) const
{
    const uint256& hash = gtxid.GetHash();
    // A txid finds exactly the stored orphans without witness data, whose wtxid equals it.
    if (m_orphanage.ContainsOrphan(Wtxid::FromUint256(hash))) return true;
    if (include_reconsiderable && m_reconsiderable_filter.Contains(hash)) return true;
    if (m_confirmed_filter.Contains(hash)) return true;
    if (m_rejected_filter.Contains(hash)) return true;
    return m_settings.mempool.exists(gtxid);
}

void TxDownloadManagerImpl::OnPeerConnected(NodeId nodeid, const TxPeerConnectionInfo& info)
{
    // A repeated call stops here, so the counter below stays equal to the number of map entries
    // that have wtxid_relay set.
    if (!m_peer_connection_info.emplace(nodeid, info).second) return;
    if (info.wtxid_relay) ++m_num_wtxid_peers;
}

void TxDownloadManagerImpl::OnPeerDisconnected(NodeId nodeid)
{
    // Orphans and requests are cleared before the map lookup, so this also happens for a peer that
    // was never registered.
    m_orphanage.EraseForPeer(nodeid);
    m_txrequest.PeerDisconnected(nodeid);
    auto it = m_peer_connection_info.find(nodeid);
    if (it == m_peer_connection_info.end()) return;
    // The flag must be read before the erase, which invalidates the iterator.
    if (it->second.wtxid_relay) --m_num_wtxid_peers;
    m_peer_connection_info.erase(it);
}

// A false result does not promise that a request was scheduled: it is also returned for an
// unregistered peer and for one that has reached its announcement limit.
bool TxDownloadManagerImpl::ProcessAnnouncement(NodeId peer, const GenTxid& gtxid, std::chrono::microseconds now)
{
    // Stored orphans are found by wtxid, so only a wtxid announcement can say for certain that the
    // peer has this very orphan.
    if (gtxid.IsWtxid()) {
        const Wtxid wtxid{Wtxid::FromUint256(gtxid.GetHash())};
        if (const CTransactionRef orphan{m_orphanage.FindOrphan(wtxid)}) {
            // Its announcer is a candidate already. Checked before the parents are gathered: a
            // peer repeating the announcement must not make us look up every parent each time.
            if (m_orphanage.IsAnnouncedBy(wtxid, peer)) return true;
            // Nor for a peer that can take no more requests: it would be refused whatever they are.
            const auto info{m_peer_connection_info.find(peer)};
            if (info == m_peer_connection_info.end() ||
                (!info->second.relay_permission && m_txrequest.Count(peer) >= MAX_PEER_TX_ANNOUNCEMENTS)) {
                return true;
            }
            // A peer that has the orphan is asked for its missing parents too.
            std::vector<Txid> parents{DistinctParentTxids(*orphan)};
            // Reconsiderable parents stay in the list, since they have to be downloaded again to
            // be tried together with the orphan.
            std::erase_if(parents, [&](const Txid& parent) { return IsTxKnown(GenTxid::Txid(parent.ToUint256()), false); });
            // The announcer is recorded only after its parent requests were scheduled. The other
            // way round, MaybeAddOrphanResolutionCandidate would find the peer already listed and
            // refuse it.
            if (!parents.empty() && MaybeAddOrphanResolutionCandidate(parents, wtxid, peer, now)) {
                m_orphanage.AddAnnouncer(wtxid, peer);
            }
            return true;
        }
    }
    // A transaction that failed on its fee alone is not fetched again for its own announcement; it
    // comes back only as the missing parent of an orphan.
    if (IsTxKnown(gtxid, /*include_reconsiderable=*/true)) return true;

    auto it = m_peer_connection_info.find(peer);
    if (it == m_peer_connection_info.end()) return false;
    const TxPeerConnectionInfo& info = it->second;
    // With 4999 entries a peer may add one more; at 5000 further announcements are dropped unless
    // it has the relay permission.
    if (!info.relay_permission && m_txrequest.Count(peer) >= MAX_PEER_TX_ANNOUNCEMENTS) return false;

    m_txrequest.AddAnnouncement(peer, gtxid, info.preferred, now + RequestDelay(peer, info, gtxid.IsWtxid()));
    return false;
}

// The three waits add up. A peer that is not preferred, announces by txid while some peer relays
// by wtxid, and has 100 requests in flight waits 2 + 2 + 2 = 6 seconds; a preferred peer
// announcing by wtxid with 99 in flight waits none.
std::chrono::microseconds TxDownloadManagerImpl::RequestDelay(NodeId peer, const TxPeerConnectionInfo& info,
                                                              bool is_wtxid) const
{
    std::chrono::microseconds delay{0};
    if (!info.preferred) delay += NONPREF_PEER_TX_DELAY;
    if (!is_wtxid && m_num_wtxid_peers > 0) delay += TXID_RELAY_DELAY;
    if (!info.relay_permission && m_txrequest.CountRequested(peer) >= MAX_PEER_TX_REQUEST_IN_FLIGHT) {
        delay += OVERLOADED_PEER_TX_DELAY;
    }
    return delay;
}

// Schedules either all the parents or none, and true tells the caller to record the peer as an
// announcer of the orphan. An empty parent list still gives true for a registered peer that is not
// yet an announcer.
bool TxDownloadManagerImpl::MaybeAddOrphanResolutionCandidate(const std::vector<Txid>& parents, const Wtxid& wtxid,
                                                              NodeId nodeid, std::chrono::microseconds now)
{
    auto it = m_peer_connection_info.find(nodeid);
    if (it == m_peer_connection_info.end()) return false;
    if (m_orphanage.IsAnnouncedBy(wtxid, nodeid)) return false;
    const TxPeerConnectionInfo& info = it->second;
    // The whole set must fit: with 4998 entries two parents are accepted, since 5000 is not over
    // the limit, while three would make 5001 and are refused.
    if (!info.relay_permission && m_txrequest.Count(nodeid) + parents.size() > MAX_PEER_TX_ANNOUNCEMENTS) return false;

    // The parents are announced as txids, so the txid delay applies whenever a peer relays by wtxid.
    const std::chrono::microseconds delay{RequestDelay(nodeid, info, /*is_wtxid=*/false)};
    for (const Txid& parent : parents) {
        m_txrequest.AddAnnouncement(nodeid, GenTxid::Txid(parent.ToUint256()), info.preferred, now + delay);
    }
    LogDebug(VXLog::TXPACKAGES, "added peer=%d as a candidate for resolving orphan %s\n", nodeid, wtxid.ToString());
    return true;
}

std::vector<GenTxid> TxDownloadManagerImpl::GetRequestsToSend(NodeId nodeid, std::chrono::microseconds current_time)
{
    std::vector<std::pair<NodeId, GenTxid>> expired;
    // Expired requests come back for logging only; nothing else is done with them here.
    const std::vector<GenTxid> requestable{m_txrequest.SelectRequestable(nodeid, current_time, &expired)};
    for (const auto& [peer, gtxid] : expired) {
        LogDebug(VXLog::NET, "timeout of inflight %s %s from peer=%d\n", KindName(gtxid), gtxid.GetHash().ToString(), peer);
    }
    std::vector<GenTxid> requests;
    for (const GenTxid& gtxid : requestable) {
        // A transaction can become known between its announcement and its turn to be requested, so
        // it is checked again. Reconsiderable rejects are let through, or the parent of an orphan
        // could be scheduled but never asked for.
        if (IsTxKnown(gtxid, /*include_reconsiderable=*/false)) {
            m_txrequest.ForgetTx(gtxid.GetHash());
            continue;
        }
        LogDebug(VXLog::NET, "Requesting %s %s peer=%d\n", KindName(gtxid), gtxid.GetHash().ToString(), nodeid);
        requests.push_back(gtxid);
        // Marked as in flight with a deadline 60 seconds from now; these marks are what
        // RequestDelay counts to find overloaded peers.
        m_txrequest.MarkRequested(nodeid, gtxid.GetHash(), current_time + GETDATA_TX_INTERVAL);
    }
    return requests;
}

void TxDownloadManagerImpl::HandleNotFound(NodeId nodeid, const std::vector<uint256>& txhashes)
{
    for (const uint256& hash : txhashes) m_txrequest.MarkResponded(nodeid, hash);
}

// The flag and the package are never both set. A known transaction gives false and no package, a
// reconsiderable one gives false with a package if a fitting child is stored, and everything else
// gives true for validation on its own.
std::pair<bool, std::optional<PackageToValidate>> TxDownloadManagerImpl::ReceivedTx(NodeId nodeid, const CTransactionRef& ptx)
{
    const Txid& txid = ptx->GetHash();
    const Wtxid& wtxid = ptx->GetWitnessTxid();
    m_txrequest.MarkResponded(nodeid, txid.ToUint256());
    // The request may have been made under either id. Without witness data the two are equal and
    // the first call has covered both.
    if (ptx->HasWitnessData()) m_txrequest.MarkResponded(nodeid, wtxid.ToUint256());

    // The wtxid is used so that knowing one version of a transaction does not rule out another
    // with the same txid but a different witness.
    if (IsTxKnown(GenTxid::Wtxid(wtxid.ToUint256()), /*include_reconsiderable=*/false)) return {false, std::nullopt};
    // It has already failed alone, so validating it alone again is pointless; only a child paying
    // for it can change the outcome.
    if (m_reconsiderable_filter.Contains(wtxid.ToUint256())) {
        LogDebug(VXLog::TXPACKAGES, "found tx %s (wtxid=%s) in reconsiderable rejects, looking for child in orphanage\n",
                 txid.ToString(), wtxid.ToString());
        return {false, FindOneParentOneChildPackage(ptx, nodeid)};
    }
    return {true, std::nullopt};
}

std::optional<PackageToValidate> TxDownloadManagerImpl::FindOneParentOneChildPackage(const CTransactionRef& ptx, NodeId nodeid)
{
    // Only children the same peer sent: another peer cannot make us retry this one's parent.
    for (const CTransactionRef& child : m_orphanage.ChildrenAnnouncedBy(ptx, nodeid)) {
        // OnPackageRejected stores this same hash, so a pair that already failed is skipped and
        // the next child gets its chance. The first pair that passes both tests is returned.
        const uint256 package_hash{ComputePackageHash({ptx, child})};
        if (!m_reconsiderable_filter.Contains(package_hash) && !m_rejected_filter.Contains(child->GetHash().ToUint256())) {
            return PackageToValidate{ptx, child, nodeid, nodeid};
        }
    }
    return std::nullopt;
}

void TxDownloadManagerImpl::OnMempoolAccepted(const CTransactionRef& tx)
{
    // Peers may have announced it by either id, so both are dropped.
    m_txrequest.ForgetTx(tx->GetHash().ToUint256());
    m_txrequest.ForgetTx(tx->GetWitnessTxid().ToUint256());
    // Orphans spending from this transaction are queued for NextOrphanToRetry.
    m_orphanage.AddChildrenToWorkSet(*tx, m_settings.rng);
    // The accepted transaction may itself have been a stored orphan.
    m_orphanage.EraseTx(tx->GetWitnessTxid());
}

// Missing inputs lead to the orphan path, which returns from within its own block. Other results
// choose what to remember: nothing for a stripped witness, the reconsiderable filter for a fee
// failure, the reject filter for the rest. They then meet at the end, where a stored copy is
// erased, as its fate no longer hangs on missing parents.
RejectedTxTodo TxDownloadManagerImpl::MempoolRejectedTx(const CTransactionRef& ptx, const TxValidationState& state,
                                                        NodeId nodeid, bool first_time_failure)
{
    const Txid& txid = ptx->GetHash();
    const Wtxid& wtxid = ptx->GetWitnessTxid();
    bool add_extra_compact_tx{first_time_failure};
    std::vector<Txid> unique_parents;
    std::optional<PackageToValidate> package_to_validate;

    if (state.GetResult() == TxValidationResult::TX_INPUTS_MISSING) {
        // A retried orphan or a package member stays stored as it is.
        if (!first_time_failure) return RejectedTxTodo{false, {}, std::nullopt};
        // Already refused, so it is not stored as an orphan and no parents are requested.
        if (m_rejected_filter.Contains(wtxid.ToUint256())) return RejectedTxTodo{true, {}, std::nullopt};

        unique_parents = DistinctParentTxids(*ptx);
        // A rejected parent makes the orphan hopeless; one reconsiderable parent missing from the
        // pool can still come in as a package with it, a second cannot.
        bool rejected_parents{false};
        // Parents A and B both reconsiderable and both absent from the pool end the orphan, as a
        // package holds one parent. If B is in the pool, only A counts and the orphan is kept.
        bool reconsiderable_parent_seen{false};
        for (const Txid& parent : unique_parents) {
            // Inputs name parents by txid, while the filter mostly gets wtxids. A match therefore
            // means a parent without witness data, whose ids are equal, or one whose txid was
            // inserted on purpose.
            if (m_rejected_filter.Contains(parent.ToUint256())) {
                rejected_parents = true;
                break;
            }
            if (m_reconsiderable_filter.Contains(parent.ToUint256()) &&
                !m_settings.mempool.exists(GenTxid::Txid(parent.ToUint256()))) {
                if (reconsiderable_parent_seen) {
                    rejected_parents = true;
                    break;
                }
                reconsiderable_parent_seen = true;
            }
        }
        if (rejected_parents) {
            unique_parents.clear();
            LogDebug(VXLog::MEMPOOL, "not keeping orphan with rejected parents %s (wtxid=%s)\n", txid.ToString(),
                     wtxid.ToString());
            // The txid is refused as well, because a different witness would not change which
            // parents are spent.
            m_rejected_filter.Insert(txid.ToUint256());
            m_rejected_filter.Insert(wtxid.ToUint256());
            m_txrequest.ForgetTx(txid.ToUint256());
            m_txrequest.ForgetTx(wtxid.ToUint256());
            return RejectedTxTodo{add_extra_compact_tx, {}, std::nullopt};
        }

        // Leaves the parents worth requesting; a reconsiderable one remains among them.
        std::erase_if(unique_parents, [&](const Txid& parent) { return IsTxKnown(GenTxid::Txid(parent.ToUint256()), false); });
        const auto now{GetTime<std::chrono::microseconds>()};
        // Must be read before the loop below stores the orphan.
        add_extra_compact_tx = !m_orphanage.ContainsOrphan(wtxid);

        // Besides the sender, peers that announced the transaction by either id are taken as
        // sources for its parents. Should a peer be listed twice, the second round is refused
        // because it is already an announcer.
        std::vector<NodeId> candidates{nodeid};
        m_txrequest.ListCandidatePeers(txid.ToUint256(), candidates);
        if (ptx->HasWitnessData()) m_txrequest.ListCandidatePeers(wtxid.ToUint256(), candidates);
        for (const NodeId candidate : candidates) {
            // The orphan is stored only under peers whose parent requests were accepted; if every
            // candidate is refused, it is not stored at all.
            if (MaybeAddOrphanResolutionCandidate(unique_parents, wtxid, candidate, now)) m_orphanage.AddTx(ptx, candidate);
        }
        // Only now may the announcements go: dropped earlier, they could no longer supply the
        // candidates above.
        m_txrequest.ForgetTx(txid.ToUint256());
        m_txrequest.ForgetTx(wtxid.ToUint256());
        m_orphanage.LimitOrphans(m_settings.orphan_limit, m_settings.rng);
        return RejectedTxTodo{add_extra_compact_tx, std::move(unique_parents), std::nullopt};
    }

    if (state.GetResult() == TxValidationResult::TX_WITNESS_STRIPPED) {
        // The wtxid we saw is not the transaction's real one: remembering it would block the
        // genuine transaction.
        add_extra_compact_tx = false;
    } else if (state.GetResult() == TxValidationResult::TX_FEE_RECONSIDERABLE) {
        // Kept apart from the reject filter, so that ReceivedTx can still tell a hopeless
        // transaction from one that a child may rescue.
        m_reconsiderable_filter.Insert(wtxid.ToUint256());
        // The search for a child runs only on a first failure, not when an orphan or a package
        // member fails again.
        if (first_time_failure) {
            LogDebug(VXLog::TXPACKAGES, "tx %s (wtxid=%s) failed but reconsiderable, looking for child in orphanage\n",
                     txid.ToString(), wtxid.ToString());
            package_to_validate = FindOneParentOneChildPackage(ptx, nodeid);
        }
        // Requests by txid are left in place, since they may bring a version with another witness.
        m_txrequest.ForgetTx(wtxid.ToUint256());
    } else {
        // Only the wtxid is refused at first, as the fault may lie in the witness and another
        // version could be valid.
        m_rejected_filter.Insert(wtxid.ToUint256());
        m_txrequest.ForgetTx(wtxid.ToUint256());
        // Inputs that are not standard fail whatever the witness, so the txid is refused too.
        if (state.GetResult() == TxValidationResult::TX_INPUTS_NONSTANDARD && ptx->HasWitnessData()) {
            m_rejected_filter.Insert(txid.ToUint256());
            m_txrequest.ForgetTx(txid.ToUint256());
        }
    }

    if (m_orphanage.EraseTx(wtxid) > 0) {
        LogDebug(VXLog::TXPACKAGES, "   removed orphan tx %s (wtxid=%s)\n", txid.ToString(), wtxid.ToString());
    }
    return RejectedTxTodo{add_extra_compact_tx, std::move(unique_parents), std::move(package_to_validate)};
}

void TxDownloadManagerImpl::OnPackageRejected(const std::vector<CTransactionRef>& package)
{
    // Package hashes share the filter with wtxids; FindOneParentOneChildPackage looks them up
    // before it offers a pair.
    m_reconsiderable_filter.Insert(ComputePackageHash(package));
}

void TxDownloadManagerImpl::OnActiveTipChange()
{
    // A new tip can turn an earlier failure into a success, for instance when a lock time has
    // passed or a missing parent was mined, so old verdicts are dropped. Confirmed transactions
    // stay remembered.
    m_rejected_filter.Reset();
    m_reconsiderable_filter.Reset();
}

void TxDownloadManagerImpl::OnBlockConnected(const CBlock& block)
{
    m_orphanage.EraseForBlock(block);
    for (const CTransactionRef& ptx : block.vtx) {
        m_confirmed_filter.Insert(ptx->GetHash().ToUint256());
        // Both ids are stored, so that later announcements are recognised by either one.
        if (ptx->HasWitnessData()) m_confirmed_filter.Insert(ptx->GetWitnessTxid().ToUint256());
        m_txrequest.ForgetTx(ptx->GetHash().ToUint256());
        m_txrequest.ForgetTx(ptx->GetWitnessTxid().ToUint256());
    }
}

// A Bloom filter cannot remove single entries, so the transactions of blocks that are still
// connected are forgotten too.
void TxDownloadManagerImpl::OnBlockDisconnected()
{
    // A disconnected block's transactions are no longer confirmed: they may be requested again.
    m_confirmed_filter.Reset();
}

void TxDownloadManagerImpl::SetMaxOrphans(uint32_t max_orphans)
{
    // Stored first because MempoolRejectedTx applies this limit after each new orphan; the call
    // below trims what is already there.
    m_settings.orphan_limit = max_orphans;
    m_orphanage.LimitOrphans(max_orphans, m_settings.rng);
}

void TxDownloadManagerImpl::AssertEmpty(NodeId nodeid) const
{
    Assert(m_txrequest.Count(nodeid) == 0, "m_txrequest.Count(nodeid) == 0");
    Assert(m_orphanage.UsageByPeer(nodeid) == 0, "m_orphanage.UsageByPeer(nodeid) == 0");
}

void TxDownloadManagerImpl::AssertEmpty() const
{
    Assert(m_orphanage.TotalOrphanUsage() == 0, "m_orphanage.TotalOrphanUsage() == 0");
    Assert(m_orphanage.Size() == 0, "m_orphanage.Size() == 0");
    Assert(m_txrequest.Size() == 0, "m_txrequest.Size() == 0");
    // Holds only if each counted peer also went through OnPeerDisconnected.
    Assert(m_num_wtxid_peers == 0);
}

} // namespace node
