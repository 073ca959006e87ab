// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The send pass, the push helpers, ping, pong and the fee filter, and the punishment and
// eviction of peers with the periodic stale-tip check.

#include <net_processing_impl.h>

#include <banman.h>
#include <connman.h>
#include <logging.h>
#include <scheduler.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/time.h>
#include <validation.h>

#include <algorithm>

// --- push helpers ---

void PeerManagerImpl::PushSerialized(CNode& node, CSerializedNetMsg&& msg)
{
    // The connection manager captures sent messages itself; the manager captures received ones.
    m_connman.PushMessage(&node, std::move(msg));
}

// Writes a count and then each header followed by a zero byte, which sits where a block would have
// its transaction count. Two headers give 2, header, 0, header, 0. An empty list is allowed and
// sends just the count 0, which ProcessGetHeaders uses as an explicit empty answer.
void PeerManagerImpl::PushHeaders(CNode& node, const std::vector<CBlockHeader>& headers)
{
    CSerializedNetMsg msg;
    msg.m_type = "headers";
    ByteVectorWriter writer{msg.data, 0};
    PutCompactSize(writer, headers.size());
    for (const CBlockHeader& header : headers) writer << header << uint8_t{0};
    PushSerialized(node, std::move(msg));
}

// --- punishment ---

void PeerManagerImpl::Misbehaving(Peer& peer, const std::string& message)
{
    // Only a flag is set here. The connection stays up until MaybeDiscourageAndDisconnect sees the
    // flag in the peer's next send pass, so the caller must still return by itself. Several calls
    // before that pass collapse into one punishment.
    LOCK(peer.m_discourage_mutex);
    peer.m_discourage_pending = true;
    LogDebug(VXLog::NET, "Misbehaving: peer=%d%s\n", peer.m_id, message.empty() ? "" : ": " + message);
}

void PeerManagerImpl::UnitTestMisbehaving(NodeId peer_id)
{
    const PeerRef peer{Assert(GetPeerRef(peer_id))};
    Misbehaving(*peer, "");
}

// Carries out what Misbehaving asked for. True means the connection is being dropped, and
// SendMessages then ends its pass. False covers both a peer with nothing pending and one that is
// exempt.
bool PeerManagerImpl::MaybeDiscourageAndDisconnect(CNode& pnode, Peer& peer)
{
    {
        // The flag is read and cleared under one lock and before the exemptions are tested, so an
        // exempt peer causes one warning per request and not one in every pass. The lock is
        // released before the ban and connection managers are called.
        LOCK(peer.m_discourage_mutex);
        if (!peer.m_discourage_pending) return false;
        peer.m_discourage_pending = false;
    }
    if (HasFlag(pnode.m_permissions, NetPermissionFlags::NoBan)) {
        LogWarning("Not punishing noban peer %d!", peer.m_id);
        return false;
    }
    if (pnode.IsManualConn()) {
        LogWarning("Not punishing manually connected peer %d!", peer.m_id);
        return false;
    }
    // Many peers can share a local address, such as inbound onion connections that arrive through
    // a local proxy. Discouraging it would affect them all, so just this connection is marked.
    if (pnode.m_address.IsLocalAddress()) {
        LogDebug(VXLog::NET, "Warning: disconnecting but not discouraging %s peer %d!\n",
                 pnode.m_is_inbound_onion ? "inbound onion" : "local", peer.m_id);
        pnode.m_disconnect_requested = true;
        return true;
    }
    LogDebug(VXLog::NET, "Disconnecting and discouraging peer %d!\n", peer.m_id);
    if (m_banman) m_banman->Discourage(pnode.m_address);
    // Works on the address and not on the node, unlike the local case above, which must spare
    // other connections from the same address.
    m_connman.DisconnectNode(CNetAddr{pnode.m_address});
    return true;
}

// The reaction depends on permission and connection type. The score is printed but decides
// nothing, and the address is not discouraged on this path. For node 7, score 100 and "block", the
// log text begins "peer=7 got DoS score 100 on invalid block" and ends with the verdict.
void PeerManagerImpl::HandleDoSPunishment(CConnman& connman, NodeId nodeid, int score, const std::string& what)
{
    const std::string text{tinyformat::formatString("peer=%d got DoS score %d on invalid %s", nodeid, score, what)};
    connman.ApplyToConnectedNode(nodeid, [&](CNode* node) {
        if (HasFlag(node->m_permissions, NetPermissionFlags::NoBan)) {
            LogDebug(VXLog::NET, "%s; tolerating\n", text);
            return true;
        }
        // There is no default and each case returns, so a connection type added without a case
        // here runs into the assert.
        switch (node->m_connection_type) {
        case ConnectionType::OUTBOUND_FULL_RELAY:
        case ConnectionType::BLOCK_RELAY:
        case ConnectionType::ADDR_FETCH:
            LogDebug(VXLog::NET, "%s; simply disconnecting\n", text);
            node->m_disconnect_requested = true;
            return true;
        case ConnectionType::INBOUND:
        case ConnectionType::MANUAL:
        case ConnectionType::FEELER:
            LogDebug(VXLog::NET, "%s; tolerating\n", text);
            return true;
        }
        assert(false);
    });
}

void PeerManagerImpl::MaybePunishNodeForBlock(NodeId nodeid, const BlockValidationState& state, bool via_compact_block,
                                              const std::string& message)
{
    // Invalid headers are punished however they arrived. Results about the block's contents are
    // punished only outside compact relay, and the last group never is. The message is logged only
    // when no punishment was attempted, because the punishing branches return early.
    switch (state.GetResult()) {
    case BlockValidationResult::BLOCK_INVALID_HEADER:
    case BlockValidationResult::BLOCK_MISSING_PREV:
    case BlockValidationResult::BLOCK_INVALID_PREV:
    case BlockValidationResult::BLOCK_CHECKPOINT:
        HandleDoSPunishment(m_connman, nodeid, 100, "block header");
        return;
    case BlockValidationResult::BLOCK_CONSENSUS:
    case BlockValidationResult::BLOCK_CACHED_INVALID:
    case BlockValidationResult::BLOCK_MUTATED:
        // Compact block relay permits a peer to forward a block before validating it fully, so bad
        // contents do not prove that this peer misbehaved.
        if (!via_compact_block) {
            HandleDoSPunishment(m_connman, nodeid, 100, "block");
            return;
        }
        break;
    case BlockValidationResult::BLOCK_RESULT_UNSET:
    case BlockValidationResult::BLOCK_TIME_FUTURE:
    case BlockValidationResult::BLOCK_HEADER_LOW_WORK:
        break;
    }
    if (!message.empty()) LogDebug(VXLog::NET, "peer=%d: %s\n", nodeid, message);
}

// --- eviction ---

void PeerManagerImpl::ConsiderEviction(CNode& pto, Peer& peer, std::chrono::seconds time_in_seconds)
{
    // Runs inside the cs_main section of SendMessages, which also covers the block index pointers
    // kept in m_chain_sync between passes.
    PeerSyncState& state{*Assert(State(pto.m_id), "State(peer.m_id)")};
    if (state.m_chain_sync.m_protected) return;
    switch (pto.m_connection_type) {
    case ConnectionType::OUTBOUND_FULL_RELAY:
    case ConnectionType::BLOCK_RELAY:
        break;
    case ConnectionType::INBOUND:
    case ConnectionType::MANUAL:
    case ConnectionType::FEELER:
    case ConnectionType::ADDR_FETCH:
        return;
    }
    if (!state.m_sync_started) return;
    const CBlockIndex* tip{m_chainman.ActiveChain().Tip()};
    ChainSyncTimeoutState& sync{state.m_chain_sync};
    // The peer's best block has at least the work of our tip, so a running timer is cancelled. The
    // three fields are reset together: a leftover m_getheaders_sent would make a later timeout
    // disconnect without asking first.
    if (state.m_best_known_block && tip && state.m_best_known_block->nChainWork >= tip->nChainWork) {
        if (sync.m_deadline.count() != 0) {
            sync.m_deadline = std::chrono::seconds{0};
            sync.m_work_header = nullptr;
            sync.m_getheaders_sent = false;
        }
    } else if (sync.m_deadline.count() == 0 || (sync.m_work_header && state.m_best_known_block &&
                                                state.m_best_known_block->nChainWork >= sync.m_work_header->nChainWork)) {
        // Starts the timer, or restarts it when the peer has reached the saved benchmark while our
        // tip moved on. Comparing with the saved tip spares a peer that trails but keeps
        // progressing. With a benchmark of work 100 and a tip of work 120, a peer at 105 gets a
        // new deadline and 120 as its next benchmark.
        sync.m_deadline = time_in_seconds + CHAIN_SYNC_TIMEOUT;
        sync.m_work_header = tip;
        sync.m_getheaders_sent = false;
    } else if (sync.m_deadline.count() > 0 && time_in_seconds > sync.m_deadline) {
        const std::string best_text{state.m_best_known_block ? state.m_best_known_block->GetBlockHash().ToString() : "<none>"};
        // The first expiry sends a getheaders and sets a new deadline. Only the second one, with
        // the peer still short of the benchmark, disconnects.
        if (sync.m_getheaders_sent) {
            LogInfo("Outbound peer has old chain, best known block = %s, %s\n", best_text,
                    pto.DisconnectText(g_log_peer_addresses));
            pto.m_disconnect_requested = true;
        } else {
            // The locator starts at the parent of the benchmark, so a peer that has the benchmark
            // block can answer with at least that header even if it knows nothing newer.
            Assert(sync.m_work_header, "state.m_chain_sync.m_work_header");
            // The getheaders counts as sent even when an earlier one is still outstanding.
            SendGetHeadersIfDue(pto, BuildLocator(sync.m_work_header->pprev), peer);
            LogDebug(VXLog::NET,
                     "sending getheaders to outbound peer=%d to verify chain work (current best known block:%s, benchmark blockhash: %s)\n",
                     pto.m_id, best_text, sync.m_work_header->GetBlockHash().ToString());
            sync.m_getheaders_sent = true;
            sync.m_deadline = time_in_seconds + HEADERS_RESPONSE_TIME;
        }
    }
}

// Each call marks at most one block-relay-only peer and one full outbound peer, so a larger
// surplus shrinks over several calls. The caller must hold cs_main, as the callbacks assert.
void PeerManagerImpl::EvictExtraOutboundPeers(std::chrono::seconds now)
{
    if (m_connman.ExtraBlockRelayCount() > 0) {
        // A higher node id is taken as a younger connection, and the two highest are kept with
        // their last block times. Visiting 4, 9 and 6 in that order, 9 pushes 4 into second place
        // and 6 then replaces it, leaving 9 and 6.
        std::pair<NodeId, std::chrono::seconds> youngest{-1, 0}, next_youngest{-1, 0};
        m_connman.ForEachNode([&](CNode* pnode) {
            if (!pnode->IsBlockOnlyConn() || pnode->m_disconnect_requested || pnode->m_is_stale_outbound) return;
            if (pnode->m_id > youngest.first) {
                next_youngest = youngest;
                youngest = {pnode->m_id, pnode->m_last_new_block_time.load()};
            } else if (pnode->m_id > next_youngest.first) {
                next_youngest = {pnode->m_id, pnode->m_last_new_block_time.load()};
            }
        });
        NodeId to_evict{youngest.first};
        // The youngest goes unless it delivered a block more recently than the second youngest,
        // which then goes in its place. With a single candidate the second id is still -1, so a
        // peer that has delivered a block is kept and nobody is evicted.
        if (youngest.second > next_youngest.second) to_evict = next_youngest.first;
        if (to_evict >= 0) {
            m_connman.ApplyToConnectedNode(to_evict, [&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
                AssertLockHeld(::cs_main);
                const PeerSyncState* state{State(pnode->m_id)};
                // A peer needs a minimum connection time to prove itself, and one with blocks in
                // flight is kept so that its download is not cut off. A node without state has
                // nothing to lose and is dropped.
                if (!state || (now - pnode->m_connect_time >= MINIMUM_CONNECT_TIME && state->m_blocks_in_flight.empty())) {
                    pnode->m_disconnect_requested = true;
                    LogDebug(VXLog::NET, "disconnecting extra block-relay-only peer=%d (last block received at time %d)\n",
                             pnode->m_id, pnode->m_last_new_block_time.load().count());
                } else {
                    LogDebug(VXLog::NET,
                             "keeping block-relay-only peer=%d chosen for eviction (connect time: %d, blocks_in_flight: %d)\n",
                             pnode->m_id, pnode->m_connect_time.count(), state->m_blocks_in_flight.size());
                }
                return true;
            });
        }
    }

    if (m_connman.ExtraFullOutboundCount() > 0) {
        NodeId worst_peer{-1};
        int64_t oldest_announcement{std::numeric_limits<int64_t>::max()};
        m_connman.ForEachNode([&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
            AssertLockHeld(::cs_main);
            if (pnode->m_connection_type != ConnectionType::OUTBOUND_FULL_RELAY || pnode->m_disconnect_requested ||
                pnode->m_is_stale_outbound) {
                return;
            }
            const PeerSyncState* state{State(pnode->m_id)};
            if (!state || state->m_chain_sync.m_protected) return;
            // Passes over a peer that is the only full outbound connection on its network, so
            // eviction does not cost us that network.
            if (!m_connman.SeveralFullOutboundOn(pnode->m_address.GetEffectiveNetwork())) return;
            // The oldest block announcement loses, and on a tie the higher id does. If peers 3 and
            // 8 both stand at time 0, peer 8 is chosen whichever is visited first.
            if (state->m_last_block_announce_time < oldest_announcement ||
                (state->m_last_block_announce_time == oldest_announcement && pnode->m_id > worst_peer)) {
                worst_peer = pnode->m_id;
                oldest_announcement = state->m_last_block_announce_time;
            }
        });
        if (worst_peer != -1) {
            const bool disconnected{m_connman.ApplyToConnectedNode(worst_peer, [&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
                AssertLockHeld(::cs_main);
                const PeerSyncState& state{*Assert(State(pnode->m_id))};
                if (now - pnode->m_connect_time > MINIMUM_CONNECT_TIME && state.m_blocks_in_flight.empty()) {
                    LogDebug(VXLog::NET, "disconnecting extra outbound peer=%d (last block announcement received at time %d)\n",
                             pnode->m_id, oldest_announcement);
                    pnode->m_disconnect_requested = true;
                    return true;
                }
                LogDebug(VXLog::NET, "keeping outbound peer=%d chosen for eviction (connect time: %d, blocks_in_flight: %d)\n",
                         pnode->m_id, pnode->m_connect_time.count(), state.m_blocks_in_flight.size());
                return false;
            })};
            // A completed eviction shows that the extra connection was made, so the search for
            // more ends until the stale-tip check turns it on again. If the chosen peer was kept,
            // the setting is left alone.
            if (disconnected) m_connman.SetTryNewOutboundPeer(false);
        }
    }
}

bool PeerManagerImpl::TipMayBeStale()
{
    const auto now{GetTime<std::chrono::seconds>()};
    // Zero means no tip change has been recorded yet. The clock then starts at this call, so the
    // first call cannot report a stale tip.
    if (m_tip_changed_time.load().count() == 0) m_tip_changed_time = now;
    const int64_t spacing{m_chainparams.GetConsensus().nTargetSpacing};
    // Three block intervals must have passed with no block in flight from anyone. With a spacing
    // of 600 seconds the limit is 1800, so a tip changed at 10000 counts as possibly stale from
    // 11801 on.
    return m_tip_changed_time.load().count() < now.count() - spacing * 3 && mapBlocksInFlight.empty();
}

void PeerManagerImpl::CheckForStaleTipAndEvictPeers()
{
    LOCK(cs_main);
    const auto now{GetTime<std::chrono::seconds>()};
    // Eviction runs on every call, while the stale-tip part below is held back by
    // m_next_stale_tip_check. An extra peer requested below is therefore weighed only in a later
    // call.
    EvictExtraOutboundPeers(now);
    if (now > m_next_stale_tip_check) {
        if (!m_chainman.m_blockman.BlockLoadInProgress() && m_connman.GetNetworkActive() && m_connman.GetUseAddressBook() && TipMayBeStale()) {
            LogInfo("Potential stale tip detected, will try using extra outbound peer (last tip update: %d seconds ago)\n",
                    (now - m_tip_changed_time.load()).count());
            m_connman.SetTryNewOutboundPeer(true);
        } else if (m_connman.GetTryNewOutboundPeer()) {
            m_connman.SetTryNewOutboundPeer(false);
        }
        m_next_stale_tip_check = now + STALE_CHECK_INTERVAL;
    }
    // The flag latches: once the tip has been recent, the extra block-relay peers are started a
    // single time, and a tip that ages again does not repeat it.
    if (!m_initial_sync_done && IsTipRecentForDirectFetch()) {
        m_connman.StartExtraBlockRelayPeers();
        m_initial_sync_done = true;
    }
}

void PeerManagerImpl::StartScheduledTasks(CScheduler& scheduler)
{
    // The task must start without cs_main, because CheckForStaleTipAndEvictPeers takes that lock
    // itself.
    scheduler.scheduleEvery([this]() EXCLUSIVE_LOCKS_REQUIRED(!::cs_main) { CheckForStaleTipAndEvictPeers(); },
                            std::chrono::milliseconds{EXTRA_PEER_CHECK_INTERVAL});
    ScheduleInitialBroadcastReattempt(scheduler);
}

// --- ping, pong and fee filter ---

void PeerManagerImpl::SendPings()
{
    LOCK(m_peers_mutex);
    // Only leaves a request with each peer. The ping goes out when that peer's own send pass
    // reaches MaybeSendPing.
    for (auto& [id, peer] : m_peers_by_id) peer->m_ping_requested = true;
}

void PeerManagerImpl::MaybeSendPing(CNode& node_to, Peer& peer, std::chrono::microseconds now)
{
    const auto sent{peer.m_ping_sent_time.load()};
    // A nonzero nonce means a pong is still owed. The timeout counts from the latest ping and is
    // not enforced during the grace period after connecting. SendMessages checks the disconnect
    // flag right after this call.
    if (m_connman.PastConnectGracePeriod(node_to, std::chrono::duration_cast<std::chrono::seconds>(now)) &&
        peer.m_ping_nonce != 0 && now > sent + TIMEOUT_INTERVAL) {
        LogDebug(VXLog::NET, "ping timeout: %fs, %s", 0.000001 * static_cast<double>((now - sent).count()),
                 node_to.DisconnectText(g_log_peer_addresses));
        node_to.m_disconnect_requested = true;
        return;
    }
    // A requested ping goes out even while another is outstanding, and it replaces that one's
    // nonce and send time. Periodic pings wait until the nonce is 0, so they never overlap.
    if (!(peer.m_ping_requested || (peer.m_ping_nonce == 0 && now > sent + PING_INTERVAL))) return;
    // Zero is reserved for "no ping outstanding", so a random zero is drawn again.
    uint64_t nonce{0};
    while (nonce == 0) nonce = FastRandomContext{}.RandomU64();
    peer.m_ping_requested = false;
    peer.m_ping_sent_time = now;
    // Peers at version 60000 or below get a ping without a nonce and owe no pong. Keeping the
    // nonce at 0 stops the timeout from ever firing for them.
    if (node_to.m_common_version > 60000) {
        peer.m_ping_nonce = nonce;
        PushPeerMessage(node_to, "ping", nonce);
    } else {
        peer.m_ping_nonce = 0;
        PushPeerMessage(node_to, "ping");
    }
}

void PeerManagerImpl::ProcessPing(CNode& pfrom, DataStream& vRecv)
{
    if (pfrom.m_common_version <= 60000) return;
    uint64_t nonce{0};
    vRecv >> nonce;
    PushPeerMessage(pfrom, "pong", nonce);
}

// Finishing clears the nonce and so ends the wait. A match, a payload under 8 bytes or a zero
// nonce finishes it. Any other mismatch leaves the ping outstanding, since it may answer an
// earlier ping that a requested one has replaced.
void PeerManagerImpl::ProcessPong(CNode& pfrom, Peer& peer, DataStream& vRecv, std::chrono::microseconds time_received)
{
    const int32_t avail{static_cast<int32_t>(vRecv.size())};
    uint64_t nonce{0};
    bool finished{false};
    std::string problem;
    if (avail < 8) {
        problem = "Short payload";
        finished = true;
    } else {
        vRecv >> nonce;
        if (peer.m_ping_nonce == 0) {
            problem = "Unsolicited pong without ping";
        } else if (nonce == peer.m_ping_nonce) {
            finished = true;
            // Uses the time the message was received and not the time it is processed, so queueing
            // does not inflate the result. Sent at 5000000 and received at 5080000 microseconds
            // gives 80 ms. A negative difference is logged and not recorded, but still ends the
            // wait.
            const auto ping_time{time_received - peer.m_ping_sent_time.load()};
            if (ping_time.count() >= 0) {
                pfrom.RecordPingTime(ping_time);
            } else {
                problem = "Timing mishap";
            }
        } else {
            problem = "Nonce mismatch";
            if (nonce == 0) {
                problem = "Nonce zero";
                finished = true;
            }
        }
    }
    if (!problem.empty()) {
        LogDebug(VXLog::NET, "pong peer=%d: %s, %x expected, %x received, %u bytes\n", pfrom.m_id, problem,
                 peer.m_ping_nonce.load(), nonce, avail);
    }
    if (finished) peer.m_ping_nonce = 0;
}

void PeerManagerImpl::ProcessFeeFilter(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    CAmount fee_rate{0};
    vRecv >> fee_rate;
    // A rate outside the range is dropped without punishment, and the value received earlier stays
    // in force.
    if (fee_rate < 0 || fee_rate > MAX_FEEFILTER) return;
    if (PeerTxRelay* tx_relay{peer.GetRelayState()}) tx_relay->m_feefilter_received = fee_rate;
    LogDebug(VXLog::NET, "received: feefilter of %s from peer=%d\n", CFeeRate{fee_rate}.ToString(), pfrom.m_id);
}

void PeerManagerImpl::SendFeeFilterIfDue(CNode& pto, Peer& peer, std::chrono::microseconds now)
{
    if (m_opts.refuse_peer_txs || !m_opts.send_feefilter || pto.m_common_version <= 70012) return;
    if (HasFlag(pto.m_permissions, NetPermissionFlags::ForceRelay) || pto.IsBlockOnlyConn()) return;

    CAmount current{m_mempool.GetRollingMinFee().GetFeePerK()};
    static const CAmount rounded_max{m_fee_rounder.Quantize(MAX_FEEFILTER)};
    // During initial block download the highest rate is announced, which asks the peer to hold
    // back its transactions. Once that is over, a last sent value equal to the rounded maximum
    // resets the timer, so the real rate goes out in this pass and not after the random delay.
    if (m_chainman.IsInInitialBlockDownload()) {
        current = MAX_FEEFILTER;
    } else if (peer.m_last_feefilter_sent == rounded_max) {
        peer.m_next_feefilter_time = std::chrono::microseconds{0};
    }
    if (peer.m_next_feefilter_time < now) {
        // The rounded rate may fall below our relay minimum, so it is raised to that floor. An
        // unchanged filter is not sent again, but the timer still moves on.
        const CAmount filter{std::max(m_fee_rounder.Quantize(current), m_mempool.m_opts.min_relay_fee_rate.GetFeePerK())};
        if (filter != peer.m_last_feefilter_sent) {
            PushPeerMessage(pto, "feefilter", filter);
            peer.m_last_feefilter_sent = filter;
        }
        peer.m_next_feefilter_time = now + RandomExpDelay(m_rng, AVG_FEEFILTER_BROADCAST_INTERVAL);
    } else if (now + MAX_FEEFILTER_CHANGE_DELAY < peer.m_next_feefilter_time &&
               (current < 3 * peer.m_last_feefilter_sent / 4 || current > 4 * peer.m_last_feefilter_sent / 3)) {
        // A large change brings a distant broadcast forward to a random moment within
        // MAX_FEEFILTER_CHANGE_DELAY. If 1000 was sent last, this happens below 750 or above 1333;
        // smaller moves wait for the regular time.
        peer.m_next_feefilter_time = now + std::chrono::microseconds{m_rng.RandomBelow(
                                               std::chrono::duration_cast<std::chrono::microseconds>(MAX_FEEFILTER_CHANGE_DELAY).count())};
    }
}

// --- block announcements ---

bool PeerManagerImpl::PeerKnowsHeader(const PeerSyncState& state, const CBlockIndex* block) const
{
    // A peer that knows a block knows its ancestors too, so the block only has to lie on the chain
    // below the best one the peer announced or was sent.
    if (state.m_best_known_block && block == state.m_best_known_block->GetAncestor(block->nHeight)) return true;
    if (state.m_best_header_sent && block == state.m_best_header_sent->GetAncestor(block->nHeight)) return true;
    return false;
}

// Tries headers or a compact block first and falls back to an inv for the last queued hash. The
// queue is emptied whichever way is taken, so nothing is retried in a later pass.
void PeerManagerImpl::AnnounceBlocks(CNode& pto, Peer& peer, PeerSyncState& state)
{
    LOCK(peer.m_block_announce_mutex);
    std::vector<uint256>& queued{peer.m_block_headers_to_send};
    // Headers need a peer that asked for them and a queue of at most MAX_BLOCKS_TO_ANNOUNCE. A
    // peer that wants only compact blocks qualifies with at most one queued hash. Everything else
    // starts out as inv.
    bool revert_to_inv{!((peer.m_wants_headers && queued.size() <= MAX_BLOCKS_TO_ANNOUNCE) ||
                         (!peer.m_wants_headers && state.m_wants_hb_compact && queued.size() <= 1))};
    ResolveAnnouncedBlock(pto.m_id);
    const IndexedChain& chain{m_chainman.ActiveChain()};
    std::vector<CBlockHeader> headers;
    const CBlockIndex* best_index{nullptr};
    if (!revert_to_inv) {
        bool found_start{false};
        for (const uint256& hash : queued) {
            const CBlockIndex* index{Assert(m_chainman.m_blockman.LookupBlockIndex(hash))};
            // The queued blocks must form one connected run on the active chain. After a
            // reorganisation some may have left it, and headers with a gap could not be connected
            // by the peer.
            if (!chain.Contains(index) || (best_index && index->pprev != best_index)) {
                revert_to_inv = true;
                break;
            }
            best_index = index;
            // Leading blocks the peer already knows are skipped. The first unknown one must have a
            // parent the peer knows, or no parent at all, and from there each block is added. If
            // the peer knows 100 and the queue holds 100, 101 and 102, the headers for 101 and 102
            // are sent.
            if (found_start) {
                headers.push_back(index->GetBlockHeader());
            } else if (PeerKnowsHeader(state, index)) {
                continue;
            } else if (!index->pprev || PeerKnowsHeader(state, index->pprev)) {
                found_start = true;
                headers.push_back(index->GetBlockHeader());
            } else {
                revert_to_inv = true;
                break;
            }
        }
    }
    if (!revert_to_inv && !headers.empty()) {
        if (headers.size() == 1 && state.m_wants_hb_compact) {
            LogDebug(VXLog::NET, "%s sending header-and-ids %s to peer=%d\n", "SendMessages",
                     best_index->GetBlockHash().ToString(), pto.m_id);
            SendCompactAnnouncement(pto, *best_index);
            state.m_best_header_sent = best_index;
        } else if (peer.m_wants_headers) {
            if (headers.size() > 1) {
                LogDebug(VXLog::NET, "%s: %u headers, range (%s, %s), to peer=%d\n", "SendMessages", headers.size(),
                         headers.front().GetHash().ToString(), headers.back().GetHash().ToString(), pto.m_id);
            } else {
                LogDebug(VXLog::NET, "%s: sending header %s to peer=%d\n", "SendMessages",
                         headers.front().GetHash().ToString(), pto.m_id);
            }
            PushHeaders(pto, headers);
            state.m_best_header_sent = best_index;
        } else {
            revert_to_inv = true;
        }
    }
    if (revert_to_inv && !queued.empty()) {
        // Only the newest hash is announced by inv, since the peer can ask for the blocks leading
        // up to it. The hash goes into m_block_invs_to_send, which SendMessages flushes later in
        // the same pass.
        const uint256& hash{queued.back()};
        const CBlockIndex* index{Assert(m_chainman.m_blockman.LookupBlockIndex(hash))};
        if (!chain.Contains(index)) {
            LogDebug(VXLog::NET, "Announcing block %s not on main chain (tip=%s)\n", hash.ToString(),
                     chain.Tip()->GetBlockHash().ToString());
        }
        if (!PeerKnowsHeader(state, index)) {
            peer.m_block_invs_to_send.push_back(hash);
            LogDebug(VXLog::NET, "%s: sending inv peer=%d hash=%s\n", "SendMessages", pto.m_id, hash.ToString());
        }
    }
    queued.clear();
}

// --- the send pass ---

bool PeerManagerImpl::SendMessages(CNode* pto)
{
    const PeerRef peer_ref{GetPeerRef(pto->m_id)};
    if (!peer_ref) return false;
    Peer& peer{*peer_ref};

    // Punishment comes before all sending, so a peer about to be dropped gets no further messages.
    // The version message comes next because an outbound peer must get it before the handshake can
    // finish and let the pass continue.
    if (MaybeDiscourageAndDisconnect(*pto, peer)) return true;
    if (!pto->IsInbound() && !peer.m_version_sent) {
        PushNodeVersion(*pto, peer);
        peer.m_version_sent = true;
    }
    if (!pto->m_handshake_done || pto->m_disconnect_requested) return true;

    const auto now{GetTime<std::chrono::microseconds>()};
    if (pto->IsAddrFetchConn() && now - std::chrono::duration_cast<std::chrono::microseconds>(pto->m_connect_time) >
                                      std::chrono::duration_cast<std::chrono::microseconds>(ADDR_FETCH_TIMEOUT)) {
        LogDebug(VXLog::NET, "addrfetch connection timeout, %s\n", pto->DisconnectText(g_log_peer_addresses));
        pto->m_disconnect_requested = true;
        return true;
    }
    MaybeSendPing(*pto, peer, now);
    if (pto->m_disconnect_requested) return true;

    SendQueuedAddresses(*pto, peer, now);

    if (!peer.m_sendheaders_sent && pto->m_common_version > 70011) {
        LOCK(cs_main);
        const PeerSyncState& state{*Assert(State(pto->m_id), "State(peer.m_id)")};
        // The "sendheaders" request waits until the peer has shown a chain above the minimum work,
        // and m_sendheaders_sent makes it a one-time message.
        if (state.m_best_known_block && state.m_best_known_block->nChainWork > m_chainman.MinimumChainWork()) {
            PushPeerMessage(*pto, "sendheaders");
            peer.m_sendheaders_sent = true;
        }
    }

    {
        LOCK(cs_main);
        PeerSyncState& state{*Assert(State(pto->m_id), "State(peer.m_id)")};
        if (!m_chainman.m_best_header) m_chainman.m_best_header = m_chainman.ActiveChain().Tip();

        // A peer that is not preferred serves as a sync source only when there is no preferred
        // peer or nothing is being downloaded. The same answer steers both the headers sync and
        // the block requests below.
        const bool sync_source{state.m_preferred_download ||
                               (ServesBlocks(peer.m_peer_services) && !pto->IsAddrFetchConn() &&
                                (m_num_preferred_download_peers == 0 || mapBlocksInFlight.empty()))};
        MaybeStartHeadersSync(*pto, peer, state, sync_source);

        AnnounceBlocks(*pto, peer, state);

        std::vector<CInv> inventory;
        {
            LOCK(peer.m_block_announce_mutex);
            inventory.reserve(std::max<size_t>(peer.m_block_invs_to_send.size(), 70));
            // AnnounceBlocks has just run, so its hashes are included here. A full vector is sent
            // at once; what remains is passed to AnnounceTransactions, so blocks and transactions
            // can share one inv.
            for (const uint256& hash : peer.m_block_invs_to_send) {
                inventory.emplace_back(INV_BLOCK, hash);
                if (inventory.size() == MAX_INV_SZ) {
                    PushPeerMessage(*pto, "inv", inventory);
                    inventory.clear();
                }
            }
            peer.m_block_invs_to_send.clear();
        }
        AnnounceTransactions(*pto, peer, inventory, now);
        if (!inventory.empty()) PushPeerMessage(*pto, "inv", inventory);

        // Both timeout checks and the eviction check come before new requests are built. Either
        // timeout check can end the pass, so no getdata then goes to that peer.
        if (CheckDownloadTimeouts(*pto, state, now)) return true;
        if (CheckHeadersTimeout(*pto, peer, state, now)) return true;
        ConsiderEviction(*pto, peer, GetTime<std::chrono::seconds>());

        std::vector<CInv> getdata;
        RequestBlocks(*pto, peer, state, sync_source, getdata, now);
        RequestTransactions(*pto, peer, getdata, now);
        if (!getdata.empty()) PushPeerMessage(*pto, "getdata", getdata);
    }

    SendFeeFilterIfDue(*pto, peer, now);
    return true;
}
