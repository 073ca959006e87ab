// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Header synchronisation: "headers", the low-work presync path, unconnecting headers, the
// getheaders rate rule, block announcements by "inv", and what each peer is known to have.

#include <net_processing_impl.h>

#include <connman.h>
#include <logging.h>
#include <pow.h>
#include <util/check.h>
#include <util/time.h>
#include <validation.h>

// Reads the wire form into a vector, hands it to ProcessHeadersMessage, and afterwards publishes
// presync progress if some peer's step marked a report as due.
void PeerManagerImpl::ProcessHeadersPayload(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    if (m_chainman.m_blockman.BlockLoadInProgress()) {
        LogDebug(VXLog::NET, "Unexpected headers message received from peer %d\n", pfrom.m_id);
        return;
    }
    // The count comes from the peer, so it is checked before it sizes the vector; otherwise a tiny
    // message could demand a huge allocation.
    const uint64_t count{ReadCompactSize(vRecv)};
    if (count > m_opts.headers_per_message) {
        Misbehaving(peer, tinyformat::formatString("headers message size = %u", count));
        return;
    }
    std::vector<CBlockHeader> headers(count);
    for (CBlockHeader& header : headers) {
        vRecv >> header;
        ReadCompactSize(vRecv); // the transaction count, always ignored
    }
    ProcessHeadersMessage(pfrom, peer, std::move(headers), /*via_compact_block=*/false);

    // The exchange reads and clears the flag in one step, so a due report goes out once. The
    // figures are copied under the mutex and reported after it is released, and nothing is
    // reported if the lead peer's entry is gone or has no second part.
    if (m_presync_report_due.exchange(false)) {
        std::optional<HeadersPresyncStats> stats;
        {
            LOCK(m_presync_progress_mutex);
            const auto it{m_presync_progress.find(m_presync_lead_peer)};
            if (it != m_presync_progress.end()) stats = it->second;
        }
        if (stats && stats->second) {
            m_chainman.ReportHeadersPresync(stats->first, stats->second->first, stats->second->second.time_since_epoch().count());
        }
    }
}

// Runs the checks from cheap to costly: proof of work and continuity need only the message itself,
// then come the presync, the lookup of the parent and the total work, and only headers that pass
// all of these reach ProcessNewBlockHeaders.
void PeerManagerImpl::ProcessHeadersMessage(CNode& pfrom, Peer& peer, std::vector<CBlockHeader>&& headers,
                                            bool via_compact_block)
{
    // This stays the count as received. The presync may replace the vector's contents later, while
    // the "full message" tests near the end still need to know how much the peer sent.
    const size_t nCount{headers.size()};
    // An empty answer means the peer has nothing further, so a running presync cannot go on.
    // Clearing the request time lets the next getheaders go out at once.
    if (nCount == 0) {
        {
            LOCK(peer.m_presync_mutex);
            DropPresync(peer);
        }
        peer.m_last_getheaders_time = {};
        return;
    }

    const Consensus::Params& consensus{m_chainparams.GetConsensus()};
    // Entry i is the hash of headers[i]. The continuity check, the lookup of the last header and
    // ProcessNewBlockHeaders all rely on this pairing.
    std::vector<uint256> hashes;
    hashes.reserve(nCount);
    for (const CBlockHeader& header : headers) {
        hashes.push_back(header.GetHash());
        if (!CheckProofOfWork(hashes.back(), header.nBits, consensus)) {
            Misbehaving(peer, "header with invalid proof of work");
            return;
        }
    }
    for (size_t i = 1; i < nCount; ++i) {
        if (headers[i].hashPrevBlock != hashes[i - 1]) {
            Misbehaving(peer, "non-continuous headers sequence");
            return;
        }
    }

    bool already_validated_work{false};
    bool have_presync{false};
    {
        LOCK(peer.m_presync_mutex);
        // A running presync hands back the headers it kept instead of the received ones.
        const bool headers_replaced{peer.m_presync != nullptr};
        // The call may empty the vector, meaning the presync consumed the message, or leave other
        // headers in it. In the second case the hashes are rebuilt, or they would describe headers
        // that are no longer there.
        already_validated_work = IsContinuationOfLowWorkHeadersSync(peer, pfrom, headers);
        if (headers.empty()) return;
        have_presync = PresyncRunning(peer);
        if (headers_replaced) {
            hashes.clear();
            for (const CBlockHeader& header : headers) hashes.push_back(header.GetHash());
        }
    }

    const CBlockIndex* chain_start{nullptr};
    {
        LOCK(cs_main);
        chain_start = m_chainman.m_blockman.LookupBlockIndex(headers[0].hashPrevBlock);
    }
    if (!chain_start) {
        HandleUnconnectingHeaders(pfrom, peer, headers);
        return;
    }
    // Connecting headers count as the answer to our last getheaders. Without this reset the
    // follow-up request below would be refused by SendGetHeadersIfDue when the answer came
    // quickly.
    peer.m_last_getheaders_time = {};

    const uint256& last_hash{hashes.back()};
    const CBlockIndex* last_known{nullptr};
    {
        LOCK(cs_main);
        last_known = m_chainman.m_blockman.LookupBlockIndex(last_hash);
        if (last_known) {
            const CBlockIndex* best{m_chainman.m_best_header};
            // GetAncestor at the same height gives back this very entry only if it lies on the
            // best header chain. A last header on that chain or on the active one needs no further
            // work test; one known only on another fork still does.
            if ((best && best->GetAncestor(last_known->nHeight) == last_known) ||
                m_chainman.ActiveChain().Contains(last_known)) {
                already_validated_work = true;
            }
        }
    }
    if (HasFlag(pfrom.m_permissions, NetPermissionFlags::NoBan)) already_validated_work = true;

    // True means the headers were taken over or dropped there, so nothing is left to accept.
    if (!already_validated_work && TryLowWorkHeadersSync(peer, pfrom, chain_start, headers)) return;

    const bool received_new_header{last_known == nullptr};
    BlockValidationState state;
    const CBlockIndex* pindexLast{nullptr};
    if (!m_chainman.ProcessNewBlockHeaders(headers, hashes, /*min_pow_checked=*/true, state, &pindexLast)) {
        if (state.IsInvalid()) {
            MaybePunishNodeForBlock(pfrom.m_id, state, via_compact_block, "invalid header received");
            return;
        }
    }
    assert(pindexLast);

    // A full message suggests that the peer has more, so the next batch is requested from the last
    // accepted header. This is left out while a presync is running.
    if (nCount == m_opts.headers_per_message && !have_presync) {
        if (SendGetHeadersIfDue(pfrom, BuildLocator(pindexLast), peer)) {
            LogDebug(VXLog::NET, "more getheaders (%d) to end to peer=%d (startheight:%d)\n", pindexLast->nHeight,
                     pfrom.m_id, peer.m_start_height.load());
        }
    }
    UpdatePeerStateForReceivedHeaders(pfrom, peer, *pindexLast, received_new_header,
                                      nCount == m_opts.headers_per_message);
    HeadersDirectFetchBlocks(pfrom, peer, *pindexLast);
}

// The bar is the higher of the configured minimum and the tip's work less 144 blocks at the tip's
// difficulty. With tip work 1000, block work 5 and minimum 500, it is max(1000 - 720, 500) = 500.
// The inner min keeps the unsigned subtraction from wrapping on a short chain: with tip work 600
// it yields 0.
arith_uint256 PeerManagerImpl::HeadersWorkThreshold() const
{
    LOCK(cs_main);
    arith_uint256 near_tip_work{0};
    if (const CBlockIndex* tip{m_chainman.ActiveChain().Tip()}) {
        near_tip_work = tip->nChainWork - std::min<arith_uint256>(144 * BlockWork(*tip), tip->nChainWork);
    }
    return std::max(near_tip_work, m_chainman.MinimumChainWork());
}

// Returns false when the claimed total reaches the threshold and the caller may go on. Otherwise
// it returns true with the vector emptied, whether or not a presync was started.
bool PeerManagerImpl::TryLowWorkHeadersSync(Peer& peer, CNode& pfrom, const CBlockIndex* chain_start,
                                            std::vector<CBlockHeader>& headers)
{
    const arith_uint256 total_work{chain_start->nChainWork + ClaimedHeadersWork(headers)};
    const arith_uint256 threshold{HeadersWorkThreshold()};
    if (total_work >= threshold) return false;

    // Only a full message can be the start of a longer chain that still reaches the threshold. A
    // shorter one ends here with too little work, so it is ignored without a penalty.
    if (headers.size() == m_opts.headers_per_message) {
        LOCK(peer.m_presync_mutex);
        StartPresync(peer, pfrom, chain_start, threshold, headers);
    } else {
        LogDebug(VXLog::NET, "Ignoring low-work chain (height=%u) from peer=%d\n", chain_start->nHeight + headers.size(),
                 pfrom.m_id);
    }
    headers.clear();
    return true;
}

// Asks for the gap between our best header and the peer's, subject to the request interval, then
// drops outbound connections of the three listed types unless they have the NoBan permission.
void PeerManagerImpl::HandleUnconnectingHeaders(CNode& pfrom, Peer& peer, const std::vector<CBlockHeader>& headers)
{
    const CBlockIndex* best_header{nullptr};
    {
        LOCK(cs_main);
        best_header = m_chainman.m_best_header;
    }
    if (SendGetHeadersIfDue(pfrom, BuildLocator(best_header), peer)) {
        LogDebug(VXLog::NET, "received header %s: missing prev block %s, sending getheaders (%d) to end (peer=%d)\n",
                 headers[0].GetHash().ToString(), headers[0].hashPrevBlock.ToString(),
                 best_header ? best_header->nHeight : -1, pfrom.m_id);
    }
    {
        LOCK(cs_main);
        // The last hash is normally unknown here. It is remembered so that ResolveAnnouncedBlock
        // can credit the peer with the block once its header is indexed.
        RecordAnnouncedBlock(pfrom.m_id, headers.back().GetHash());
    }
    if (HasFlag(pfrom.m_permissions, NetPermissionFlags::NoBan)) return;
    switch (pfrom.m_connection_type) {
    case ConnectionType::OUTBOUND_FULL_RELAY:
    case ConnectionType::BLOCK_RELAY:
    case ConnectionType::ADDR_FETCH:
        pfrom.m_disconnect_requested = true;
        return;
    case ConnectionType::INBOUND:
    case ConnectionType::MANUAL:
    case ConnectionType::FEELER:
        return;
    }
    assert(false);
}

void PeerManagerImpl::UpdatePeerStateForReceivedHeaders(CNode& pfrom, Peer&, const CBlockIndex& last_header,
                                                        bool received_new_header, bool may_have_more_headers)
{
    LOCK(cs_main);
    PeerSyncState* state{State(pfrom.m_id)};
    assert(state != nullptr);
    // This must come first, because the tests below judge the peer by m_best_known_block, which
    // this call may raise.
    RecordAnnouncedBlock(pfrom.m_id, last_header.GetBlockHash());
    const CBlockIndex* tip{m_chainman.ActiveChain().Tip()};
    if (received_new_header && tip && last_header.nChainWork > tip->nChainWork) {
        state->m_last_block_announce_time = GetTime<std::chrono::seconds>().count();
    }
    // A message that is not full ends the peer's chain. If its best block is then still below the
    // minimum work, the peer cannot help the initial download, and an outbound slot is better
    // given to another.
    if (m_chainman.IsInInitialBlockDownload() && !may_have_more_headers && state->m_best_known_block &&
        state->m_best_known_block->nChainWork < m_chainman.MinimumChainWork()) {
        if (pfrom.m_connection_type == ConnectionType::OUTBOUND_FULL_RELAY ||
            pfrom.m_connection_type == ConnectionType::BLOCK_RELAY) {
            LogInfo("outbound peer headers chain has insufficient work, %s\n", pfrom.DisconnectText(g_log_peer_addresses));
            pfrom.m_disconnect_requested = true;
        }
    }
    // Equal work with our tip is enough to earn protection. The m_protected test keeps a peer from
    // being counted twice against the limit.
    if (!pfrom.m_disconnect_requested && pfrom.m_connection_type == ConnectionType::OUTBOUND_FULL_RELAY &&
        !pfrom.m_is_stale_outbound && state->m_best_known_block &&
        m_outbound_peers_with_protect_from_disconnect < MAX_OUTBOUND_PEERS_TO_PROTECT_FROM_DISCONNECT && tip &&
        state->m_best_known_block->nChainWork >= tip->nChainWork && !state->m_chain_sync.m_protected) {
        LogDebug(VXLog::NET, "Protecting outbound peer=%d from eviction\n", pfrom.m_id);
        state->m_chain_sync.m_protected = true;
        ++m_outbound_peers_with_protect_from_disconnect;
    }
}

// Returns true only if a request was sent, so callers can tie their own state to it. An elapsed
// time exactly equal to HEADERS_RESPONSE_TIME is still too early. The null stop hash sets no end
// to the range.
bool PeerManagerImpl::SendGetHeadersIfDue(CNode& pfrom, const CBlockLocator& locator, Peer& peer)
{
    const auto now{NodeClock::now()};
    if (now - peer.m_last_getheaders_time <= HEADERS_RESPONSE_TIME) return false;
    PushPeerMessage(pfrom, "getheaders", locator, uint256{});
    peer.m_last_getheaders_time = now;
    return true;
}

// Retries the one remembered hash, whose header may since have arrived from any peer. The hash is
// cleared once found, even if the block has less work than the best known one and so changes
// nothing else. The peer's state must exist.
void PeerManagerImpl::ResolveAnnouncedBlock(NodeId nodeid)
{
    PeerSyncState* state{State(nodeid)};
    assert(state != nullptr);
    if (state->m_last_unknown_block_hash.IsNull()) return;
    const CBlockIndex* index{m_chainman.m_blockman.LookupBlockIndex(state->m_last_unknown_block_hash)};
    if (index && index->nChainWork > 0) {
        if (!state->m_best_known_block || index->nChainWork >= state->m_best_known_block->nChainWork) {
            state->m_best_known_block = index;
        }
        state->m_last_unknown_block_hash.SetNull();
    }
}

void PeerManagerImpl::RecordAnnouncedBlock(NodeId nodeid, const uint256& hash)
{
    PeerSyncState* state{State(nodeid)};
    assert(state != nullptr);
    // There is room for a single unknown hash. Resolving the old one first keeps its credit from
    // being lost when the new hash overwrites it.
    ResolveAnnouncedBlock(nodeid);
    const CBlockIndex* index{m_chainman.m_blockman.LookupBlockIndex(hash)};
    if (index && index->nChainWork > 0) {
        if (!state->m_best_known_block || index->nChainWork >= state->m_best_known_block->nChainWork) {
            state->m_best_known_block = index;
        }
    } else {
        state->m_last_unknown_block_hash = hash;
    }
}

// Each qualifying call overwrites best_block, so after several entries it holds the last block
// that is neither known nor requested.
void PeerManagerImpl::ProcessBlockInv(CNode& pfrom, const CInv& inv, std::optional<uint256>& best_block)
{
    const bool known{m_chainman.m_blockman.LookupBlockIndex(inv.hash) != nullptr};
    LogDebug(VXLog::NET, "got inv: %s  %s peer=%d\n", inv.ToString(), known ? "have" : "new", pfrom.m_id);
    RecordAnnouncedBlock(pfrom.m_id, inv.hash);
    if (!known && !m_chainman.m_blockman.BlockLoadInProgress() && !IsBlockRequested(inv.hash)) best_block = inv.hash;
}

void PeerManagerImpl::RequestHeadersForBlockInv(CNode& pfrom, Peer& peer, const uint256& best_block)
{
    const PeerSyncState& state{*Assert(State(pfrom.m_id), "State(pfrom.GetId())")};
    // A peer we sync with may be asked on any new block, others once each and not for the hash
    // that last prompted such a request. If unsynced peers A and B both announce X, A is asked and
    // B is skipped; B's turn comes with a later block Y.
    if (state.m_sync_started || (!peer.m_inv_getheaders_sent && best_block != m_pre_sync_inv_block)) {
        const CBlockIndex* best_header{m_chainman.m_best_header};
        if (SendGetHeadersIfDue(pfrom, BuildLocator(best_header), peer)) {
            LogDebug(VXLog::NET, "getheaders (%d) %s to peer=%d\n", best_header ? best_header->nHeight : -1,
                     best_block.ToString(), pfrom.m_id);
        }
        if (!state.m_sync_started) {
            peer.m_inv_getheaders_sent = true;
            m_pre_sync_inv_block = best_block;
        }
    }
}

void PeerManagerImpl::MaybeStartHeadersSync(CNode& pto, Peer& peer, PeerSyncState& state, bool sync_source)
{
    if (state.m_sync_started || !ServesBlocks(peer.m_peer_services) || m_chainman.m_blockman.BlockLoadInProgress()) return;
    const CBlockIndex* best_header{m_chainman.m_best_header};
    const int64_t now_seconds{GetTime<std::chrono::seconds>().count()};
    // While our best header is over a day old, only one peer at a time is used, and it must be a
    // suitable source. Once the header is recent, little is left to fetch and every block-serving
    // peer may be asked.
    if (!((m_sync_started_count == 0 && sync_source) || best_header->nTime > now_seconds - 24 * 60 * 60)) return;
    // Starting one header back lets a peer with the same tip answer with at least that header,
    // rather than with an empty message that tells us nothing.
    const CBlockIndex* start{best_header->pprev ? best_header->pprev : best_header};
    if (!SendGetHeadersIfDue(pto, BuildLocator(start), peer)) return;
    LogDebug(VXLog::NET, "initial getheaders (%d) to peer=%d (startheight:%d)\n", start->nHeight, pto.m_id,
             peer.m_start_height.load());
    state.m_sync_started = true;
    const int64_t spacing{m_chainparams.GetConsensus().nTargetSpacing};
    // The allowance grows by one millisecond per header expected. Thirty days behind at a spacing
    // of 600 seconds gives 2592000 * 1000 / 600 = 4320000 microseconds, or 4.32 seconds for 4320
    // headers, on top of the base.
    const int64_t behind{now_seconds - int64_t{best_header->nTime}};
    peer.m_headers_timeout = GetTime<std::chrono::microseconds>() + HEADERS_DOWNLOAD_TIMEOUT_BASE +
                             std::chrono::microseconds{spacing > 0 ? behind * 1000 / spacing : 0};
    ++m_sync_started_count;
}

// Returns true only when it has requested a disconnect. A deadline of max() means the check is
// switched off, which happens once our best header is less than a day old.
bool PeerManagerImpl::CheckHeadersTimeout(CNode& pto, Peer& peer, PeerSyncState& state, std::chrono::microseconds now)
{
    if (!state.m_sync_started || peer.m_headers_timeout == std::chrono::microseconds::max()) return false;
    const CBlockIndex* best_header{m_chainman.m_best_header};
    if (best_header && best_header->nTime > GetTime<std::chrono::seconds>().count() - 24 * 60 * 60) {
        peer.m_headers_timeout = std::chrono::microseconds::max();
        return false;
    }
    // The peer is given up only if it is the sole sync peer and another preferred one exists.
    // Subtracting the peer itself matters: if it is the only preferred peer the test is 1 > 1 and
    // it is kept.
    if (now > peer.m_headers_timeout && m_sync_started_count == 1 &&
        m_num_preferred_download_peers > int{state.m_preferred_download}) {
        if (!HasFlag(pto.m_permissions, NetPermissionFlags::NoBan)) {
            LogInfo("Timeout downloading headers, %s\n", pto.DisconnectText(g_log_peer_addresses));
            pto.m_disconnect_requested = true;
            return true;
        }
        LogInfo("Timeout downloading headers from noban peer, not %s\n", pto.DisconnectText(g_log_peer_addresses));
        // A NoBan peer stays connected but loses its sync role. The flag and the count must change
        // together, since MaybeStartHeadersSync needs a count of zero to choose a source while our
        // headers are old.
        state.m_sync_started = false;
        --m_sync_started_count;
        peer.m_headers_timeout = std::chrono::microseconds{0};
    }
    return false;
}
