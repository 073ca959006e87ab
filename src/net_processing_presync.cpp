// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Low-work header chains: a peer's chain below the work threshold is pre-synchronised through a
// HeadersSyncState before anything of it is stored, and its progress is reported.

#include <net_processing_impl.h>

#include <headerssync.h>
#include <logging.h>

// Each peer may own one HeadersSyncState, and its progress is mirrored in a map shared by the
// peers. StartPresync builds the state and feeds it the first batch,
// IsContinuationOfLowWorkHeadersSync feeds it later batches and asks for more headers, and
// DropPresync removes both the state and the map entry when the sync is done. After a batch that
// leaves the sync running, the map decides which peer leads, and the leader's progress raises the
// report flag. The map is guarded by m_presync_progress_mutex, apart from the per-peer state.
bool PeerManagerImpl::PresyncRunning(Peer& peer) { return peer.m_presync != nullptr; }

void PeerManagerImpl::DropPresync(Peer& peer)
{
    if (!peer.m_presync) return;
    peer.m_presync.reset();
    LOCK(m_presync_progress_mutex);
    m_presync_progress.erase(peer.m_id);
}

void PeerManagerImpl::StartPresync(Peer& peer, CNode& pfrom, const CBlockIndex* chain_start,
                                   const arith_uint256& threshold, std::vector<CBlockHeader>& headers)
{
    const Consensus::Params& consensus{m_chainparams.GetConsensus()};
    peer.m_presync = m_presync_commitment_offset
                         ? std::make_unique<HeadersSyncState>(peer.m_id, consensus, chain_start, threshold,
                                                              *m_presync_commitment_offset)
                         : std::make_unique<HeadersSyncState>(peer.m_id, consensus, chain_start, threshold);
    (void)IsContinuationOfLowWorkHeadersSync(peer, pfrom, headers);
}

// A true result means the sync consumed the batch, and headers then holds only what the sync
// released as validated, which may be nothing. On false, headers is not swapped, whether no sync
// was running or processing failed.
bool PeerManagerImpl::IsContinuationOfLowWorkHeadersSync(Peer& peer, CNode& pfrom, std::vector<CBlockHeader>& headers)
{
    if (!peer.m_presync) return false;
    HeadersSyncState::ProcessingResult result{
        peer.m_presync->ProcessNextHeaders(headers, headers.size() == m_opts.headers_per_message)};
    if (result.success) peer.m_last_getheaders_time = {};
    if (result.request_more) {
        const std::vector<uint256> locator{peer.m_presync->NextRequestLocator()};
        if (!locator.empty() && SendGetHeadersIfDue(pfrom, CBlockLocator{std::vector<uint256>{locator}}, peer)) {
            LogDebug(VXLog::NET, "more getheaders (from %s) to peer=%d\n", locator.front().ToString(), pfrom.m_id);
        }
    }
    if (peer.m_presync->GetPhase() == HeadersSyncPhase::DONE) {
        DropPresync(peer);
    } else {
        HeadersPresyncStats stats;
        stats.first = peer.m_presync->GetPresyncWork();
        if (peer.m_presync->GetPhase() == HeadersSyncPhase::PRESYNC_PHASE) {
            stats.second = {peer.m_presync->GetPresyncHeight(), NodeSeconds{std::chrono::seconds{peer.m_presync->GetPresyncTime()}}};
        }
        LOCK(m_presync_progress_mutex);
        m_presync_progress[peer.m_id] = stats;
        bool best_updated{false};
        auto best_it{m_presync_progress.find(m_presync_lead_peer)};
        // The recorded leader has no entry, for instance because DropPresync erased it, so the
        // best entry is searched afresh. This peer's own entry was stored just above, so the map
        // is not empty and a leader is found.
        if (best_it == m_presync_progress.end()) {
            m_presync_lead_peer = -1;
            for (const auto& [id, entry] : m_presync_progress) {
                if (m_presync_lead_peer == -1 || entry > m_presync_progress[m_presync_lead_peer]) m_presync_lead_peer = id;
            }
            best_updated = m_presync_lead_peer == peer.m_id;
        } else if (best_it->first == peer.m_id || stats > best_it->second) {
            m_presync_lead_peer = peer.m_id;
            best_updated = true;
        }
        // stats.second is filled only during PRESYNC_PHASE, so a leader in a later phase raises no
        // report.
        if (best_updated && stats.second) m_presync_report_due = true;
    }
    if (result.success) headers.swap(result.pow_validated_headers);
    return result.success;
}

std::optional<int64_t> PeerManagerImpl::PresyncHeight(Peer& peer) const
{
    LOCK(peer.m_presync_mutex);
    if (!peer.m_presync) return std::nullopt;
    return peer.m_presync->GetPresyncHeight();
}
