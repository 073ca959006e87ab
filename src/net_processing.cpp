// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The peer manager's records, the lifecycle of peers, statistics, the message loop with its
// dispatcher, and the version handshake.

#include <net_processing.h>
#include <net_processing_impl.h>

#include <addrman.h>
#include <banman.h>
#include <chainparams.h>
#include <connman.h>
#include <headerssync.h>
#include <logging.h>
#include <net.h>
#include <net_capture.h>
#include <netbase.h>
#include <node/user_agent.h>
#include <node/warnings.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <validation.h>

#include <algorithm>
#include <typeinfo>

// Carries each peer from registration to removal. InitializeNode files two records under one id, a
// PeerSyncState guarded by cs_main and a shared Peer guarded by m_peers_mutex; FinalizeNode
// removes both and takes the peer's share out of the common counters. In between, ProcessMessages
// finishes pending getdata and orphan work, then passes at most one message to ProcessMessage.
// That dispatcher opens in stages: version first, then feature announcements and verack, then the
// rest. ProcessVersion and ProcessVerack move a peer onward by setting m_protocol_version and
// m_handshake_done.
std::chrono::microseconds RandomExpDelay(FastRandomContext& rng, std::chrono::microseconds mean)
{
    const double draw{ExponentialFromUniform(rng.RandomU64())};
    return std::chrono::microseconds{static_cast<int64_t>(draw * static_cast<double>(mean.count()) + 0.5)};
}

// --- records ---

Peer::Peer(NodeId id, ServiceFlagBits offered_services, bool inbound)
    : m_id{id}, m_offered_services{offered_services}, m_inbound{inbound},
      m_addr_tokens_time{GetTime<std::chrono::microseconds>()}
{
}

Peer::~Peer() = default;

PeerTxRelay* Peer::CreateRelayState()
{
    LOCK(m_relay_state_mutex);
    // A second call would destroy the state that earlier callers still point to. ProcessVersion
    // gets here after setting m_protocol_version, so the dispatcher drops a repeated version
    // message before it could come this far.
    m_relay_state = std::make_unique<PeerTxRelay>();
    return m_relay_state.get();
}

PeerTxRelay* Peer::GetRelayState()
{
    // The lock covers only the read of the pointer; the state lives as long as the Peer, so a
    // caller must keep its PeerRef. The result is null before the version message, for block-only
    // and feeler peers, and for peers that declined transactions while we offer them no bloom
    // filters.
    LOCK(m_relay_state_mutex);
    return m_relay_state.get();
}

bool ServesOnlyRecentBlocks(ServiceFlagBits services)
{
    // A peer may set both bits; the full-chain bit then wins.
    return (services & NODE_NETWORK_LIMITED) && !(services & NODE_NETWORK);
}

bool ServesBlocks(ServiceFlagBits services)
{
    return (services & (NODE_NETWORK | NODE_NETWORK_LIMITED)) != 0;
}

namespace {

CFeeRate FeeRounderMinimum(const CTxMemPool& pool)
{
    // A relay fee step of 999 gives a minimum of 100, a step of 1000 gives 1000.
    return CFeeRate{pool.m_opts.incremental_relay_fee_rate.GetFeePerK() < 1000 ? CAmount{100} : CAmount{1000}};
}

} // namespace

std::unique_ptr<PeerManager> PeerManager::make(CConnman& connman, AddrMan& addrman, BanMan* banman,
                                               ChainstateManager& chainman, CTxMemPool& pool, node::Warnings& warnings,
                                               Options opts)
{
    return std::make_unique<PeerManagerImpl>(connman, addrman, banman, chainman, pool, warnings, opts);
}

std::optional<std::string> PeerManager::FetchBlock(NodeId peer_id, const CBlockIndex& block_index)
{
    // The index entry must already have its hash pointer set, because the hash is read through it
    // here.
    return FetchBlock(peer_id, *Assert(block_index.phashBlock, "phashBlock != nullptr"), &block_index);
}

// Members are built in the order the class declares them, not in the order of this list. m_rng is
// handed to the fee rounder and the transaction fetcher, so its declaration has to stay ahead of
// both.
PeerManagerImpl::PeerManagerImpl(CConnman& connman, AddrMan& addrman, BanMan* banman, ChainstateManager& chainman,
                                 CTxMemPool& pool, node::Warnings& warnings, Options opts)
    : m_rng{opts.deterministic_random},
      m_fee_rounder{FeeRounderMinimum(pool), m_rng},
      m_chainparams{chainman.GetParams()},
      m_connman{connman},
      m_addrman{addrman},
      m_banman{banman},
      m_chainman{chainman},
      m_mempool{pool},
      m_warnings{warnings},
      m_outbound_clock_offsets{warnings},
      m_opts{opts},
      m_tx_fetcher{node::TxDownloadSettings{pool, m_rng, opts.orphan_limit, opts.deterministic_random}}
{
    // A null tracker is how the rest of the code knows that reconciliation is off, so each use
    // tests it first.
    if (opts.tx_reconciliation) m_recon_tracker = std::make_unique<TxReconciliationTracker>(TXRECONCILIATION_VERSION);
}

PeerManagerImpl::~PeerManagerImpl() = default;

PeerSyncState* PeerManagerImpl::State(NodeId id)
{
    // The pointer leads into the map and is valid only until FinalizeNode erases the entry. Use it
    // inside the cs_main section that fetched it. An unknown id gives null.
    const auto it{m_sync_states.find(id)};
    return it == m_sync_states.end() ? nullptr : &it->second;
}

const PeerSyncState* PeerManagerImpl::State(NodeId id) const
{
    const auto it{m_sync_states.find(id)};
    return it == m_sync_states.end() ? nullptr : &it->second;
}

PeerRef PeerManagerImpl::GetPeerRef(NodeId id) const
{
    // The shared pointer is copied under the lock, so the Peer stays alive for the caller even if
    // another thread removes it from the map right after.
    LOCK(m_peers_mutex);
    const auto it{m_peers_by_id.find(id)};
    return it == m_peers_by_id.end() ? nullptr : it->second;
}

std::vector<PeerRef> PeerManagerImpl::AllPeerRefs() const
{
    // Callers get a snapshot and can walk it without m_peers_mutex; a peer in it may already have
    // been removed by the time it is visited.
    std::vector<PeerRef> peers;
    LOCK(m_peers_mutex);
    peers.reserve(m_peers_by_id.size());
    for (const auto& [id, peer] : m_peers_by_id) peers.push_back(peer);
    return peers;
}

PeerRef PeerManagerImpl::RemovePeer(NodeId id)
{
    PeerRef ret;
    LOCK(m_peers_mutex);
    const auto it{m_peers_by_id.find(id)};
    if (it != m_peers_by_id.end()) {
        // Moving the reference out means the Peer, if this was its last owner, is destroyed by the
        // caller and not while m_peers_mutex is held. An unknown id returns null.
        ret = std::move(it->second);
        m_peers_by_id.erase(it);
    }
    return ret;
}

bool PeerManagerImpl::EnableAddrRelay(Peer& peer)
{
    // exchange returns the old value, so only the first call builds the filter. Building it again
    // would forget which addresses the peer is known to have.
    if (!peer.m_addr_relay_enabled.exchange(true)) {
        peer.m_addr_known = std::make_unique<GenerationalBloomFilter>(5000, 0.001);
    }
    return true;
}

bool PeerManagerImpl::IsTipRecentForDirectFetch() const
{
    const CBlockIndex* tip{m_chainman.ActiveChain().Tip()};
    if (!tip) return false;
    // With a target spacing of 600 seconds the tip counts as recent while its time is less than
    // 12,000 seconds old. A tip dated in the future passes as well, and no tip at all does not.
    return tip->nTime > GetTime<std::chrono::seconds>().count() - m_chainparams.GetConsensus().nTargetSpacing * 20;
}

bool PeerManagerImpl::ShouldRejectIncomingTxs(const CNode& node) const
{
    // Block-only and feeler connections refuse transactions whatever their permissions; the Relay
    // permission lifts only the node-wide refusal. PushNodeVersion announces this result to the
    // peer, and ProcessSendTxRcncl holds the peer to it.
    if (node.IsBlockOnlyConn() || node.IsFeelerConn()) return true;
    return m_opts.refuse_peer_txs && !HasFlag(node.m_permissions, NetPermissionFlags::Relay);
}

// --- lifecycle and statistics ---

void PeerManagerImpl::InitializeNode(const CNode& node, uint64_t our_services)
{
    const NodeId nodeid{node.m_id};
    {
        LOCK(cs_main);
        // The end hint makes insertion cheap when ids grow; a wrong hint would cost only time.
        m_sync_states.try_emplace(m_sync_states.end(), nodeid);
    }
    TxDownloadPeerAdded(nodeid);
    uint64_t services{our_services};
    // Permissions widen the services offered to this one peer. The result is what PushNodeVersion
    // advertises to it, and NODE_BLOOM here also decides in ProcessVersion whether a peer that
    // declined transactions gets relay state.
    if (HasFlag(node.m_permissions, NetPermissionFlags::BloomFilter)) services |= NODE_BLOOM;
    if (HasFlag(node.m_permissions, NetPermissionFlags::BlockFilters)) services |= NODE_COMPACT_FILTERS;
    auto peer{std::make_shared<Peer>(nodeid, static_cast<ServiceFlagBits>(services), node.IsInbound())};
    LOCK(m_peers_mutex);
    m_peers_by_id.try_emplace(m_peers_by_id.end(), nodeid, std::move(peer));
}

void PeerManagerImpl::FinalizeNode(const CNode& node)
{
    const NodeId nodeid{node.m_id};
    {
        // RemovePeer takes m_peers_mutex while cs_main is held, so code that needs both must take
        // cs_main first.
        LOCK(cs_main);
        {
            PeerRef peer{RemovePeer(nodeid)};
            assert(peer != nullptr);
            // The dispatcher counts a peer once, when its flag first turns true, so one decrement
            // here balances it.
            if (peer->m_relays_wtxid) {
                --m_wtxid_relay_peers;
                assert(m_wtxid_relay_peers >= 0);
            }
        }
        PeerSyncState* state{State(nodeid)};
        assert(state != nullptr);
        if (state->m_sync_started) --m_sync_started_count;
        for (const InFlightBlock& entry : state->m_blocks_in_flight) {
            // Several peers can be fetching the same block, so only the entries of this peer go.
            // If peers 3 and 7 both have a block in flight, finalizing 7 leaves the entry of 3.
            // erase returns the next iterator, which keeps the walk valid.
            auto range{mapBlocksInFlight.equal_range(entry.block->GetBlockHash())};
            while (range.first != range.second) {
                auto [hash, peer_and_it] = *range.first;
                range.first = peer_and_it.first == nodeid ? mapBlocksInFlight.erase(range.first) : std::next(range.first);
            }
        }
        TxDownloadPeerRemoved(nodeid);
        if (m_recon_tracker) m_recon_tracker->ForgetPeer(nodeid);
        // The flag is a bool and subtracts 0 or 1, exactly what ProcessVersion added.
        m_num_preferred_download_peers -= state->m_preferred_download;
        // The loop above emptied only the shared map. The peer's own list is still intact and
        // tells whether it was counted as downloading.
        if (!state->m_blocks_in_flight.empty()) ChangePeersDownloadingFrom(-1);
        assert(m_peers_downloading_from >= 0);
        m_outbound_peers_with_protect_from_disconnect -= state->m_chain_sync.m_protected;
        assert(m_outbound_peers_with_protect_from_disconnect >= 0);
        m_sync_states.erase(nodeid);
        // With no peers left, each total has to be back at zero. An increment without its matching
        // decrement stops the program here instead of drifting on unnoticed.
        if (m_sync_states.empty()) {
            assert(mapBlocksInFlight.empty());
            assert(m_num_preferred_download_peers == 0);
            assert(m_peers_downloading_from == 0);
            assert(m_outbound_peers_with_protect_from_disconnect == 0);
            assert(m_wtxid_relay_peers == 0);
            TxDownloadAssertEmpty();
        }
    }
    // Only outbound peers that finished the handshake refresh their address record; block-only
    // connections are left out. cs_main has been released by now.
    if (node.m_handshake_done && !node.IsInbound() && !node.IsBlockOnlyConn()) {
        m_addrman.RecordConnected(node.m_address, AddrManNow());
    }
    {
        LOCK(m_presync_progress_mutex);
        m_presync_progress.erase(nodeid);
    }
    LogDebug(VXLog::NET, "Cleared nodestate for peer=%d\n", nodeid);
}

bool PeerManagerImpl::GetNodeStateStats(NodeId nodeid, PeerSyncStats& stats) const
{
    {
        LOCK(cs_main);
        const PeerSyncState* state{State(nodeid)};
        if (!state) return false;
        // -1 stands for "not known yet", since 0 is the height of a real block.
        stats.sync_height = state->m_best_known_block ? state->m_best_known_block->nHeight : -1;
        stats.common_height = state->m_last_common_block ? state->m_last_common_block->nHeight : -1;
        for (const InFlightBlock& entry : state->m_blocks_in_flight) {
            if (entry.block) stats.heights_in_flight.push_back(entry.block->nHeight);
        }
        stats.last_block_announcement = state->m_last_block_announce_time;
    }
    // The two records are read under different locks, so the peer can vanish in between. The
    // function then returns false with `stats` partly filled, and callers must not use it.
    const PeerRef peer{GetPeerRef(nodeid)};
    if (!peer) return false;
    stats.peer_services = peer->m_peer_services;
    stats.start_height = peer->m_start_height;
    const auto ping_sent{peer->m_ping_sent_time.load()};
    // There is a wait only while a ping is unanswered: the nonce is set and a start time is
    // recorded. Otherwise the value is zero.
    stats.ping_wait = (peer->m_ping_nonce != 0 && ping_sent.count() != 0)
                          ? GetTime<std::chrono::microseconds>() - ping_sent
                          : std::chrono::microseconds{0};
    // Without relay state the peer is reported as not relaying, with a fee filter of 0.
    if (PeerTxRelay* tx_relay{peer->GetRelayState()}) {
        {
            LOCK(tx_relay->m_filter_mutex);
            stats.relay_txs = tx_relay->m_relays_txs;
        }
        stats.feefilter_received = tx_relay->m_feefilter_received;
    } else {
        stats.relay_txs = false;
        stats.feefilter_received = 0;
    }
    stats.addr_processed = peer->m_addr_processed;
    stats.addr_rate_limited = peer->m_addr_rate_limited;
    stats.addr_relay_enabled = peer->m_addr_relay_enabled;
    if (const auto height{PresyncHeight(*peer)}) stats.presynced_height = *height;
    stats.time_offset = peer->m_clock_offset;
    {
        LOCK(peer->m_discourage_mutex);
        // Discouragement is a yes or no state; the score shows it as 100 or 0.
        stats.misbehavior_score = peer->m_discourage_pending ? 100 : 0;
    }
    return true;
}

PeerManagerInfo PeerManagerImpl::GetInfo() const
{
    return PeerManagerInfo{
        .median_outbound_offset = std::chrono::seconds{m_outbound_clock_offsets.MedianOffset()},
        .refuses_peer_txs = m_opts.refuse_peer_txs,
    };
}

void PeerManagerImpl::SetBestBlock(int height, std::chrono::seconds time)
{
    // Two separate atomics: a reader can briefly see the new height with the old time. The height
    // goes into our version messages, and the time decides in GetDesirableServiceFlags how far
    // behind the tip is.
    m_tip_height.exchange(height);
    m_tip_block_time.exchange(time);
}

void PeerManagerImpl::SetNodeStateValue(NodeId nodeid, int64_t last_block_announcement)
{
    LOCK(cs_main);
    // An id that is no longer registered is ignored.
    if (PeerSyncState* state{State(nodeid)}) state->m_last_block_announce_time = last_block_announcement;
}


// --- message loop and dispatcher ---

bool PeerManagerImpl::ProcessMessages(CNode* pfrom, std::atomic<bool>& interrupt)
{
    const PeerRef peer{GetPeerRef(pfrom->m_id)};
    if (!peer) return false;
    // On an outbound connection we speak first, so nothing from the peer is handled until our
    // version message is out.
    if (!pfrom->IsInbound() && !peer->m_version_sent) return false;

    {
        LOCK(peer->m_getdata_mutex);
        // Requests left from an earlier getdata are served before any new message is read.
        if (!peer->m_getdata_queue.empty()) ServeGetDataQueue(*pfrom, *peer, interrupt);
    }
    const bool orphan_settled{ProcessOrphanTx(*peer)};
    if (pfrom->m_disconnect_requested) return false;
    // Returning true after an orphan was settled asks for another call, so no new message is taken
    // in this one.
    if (orphan_settled) return true;
    {
        LOCK(peer->m_getdata_mutex);
        // While requests remain unserved, no further message is read, so a peer cannot pile up new
        // work behind them. This is tested before the send pause, so the caller still learns that
        // work is waiting.
        if (!peer->m_getdata_queue.empty()) return true;
    }
    // Handling another message could add replies to a send queue that is already over its limit.
    if (pfrom->m_send_paused) return false;

    auto poll_result{pfrom->TakeNextMessage()};
    if (!poll_result) return false;
    CNetMessage& msg{poll_result->first};
    bool more_work{poll_result->second};

    if (m_opts.capture_traffic) {
        CaptureMessageHook(pfrom->m_address, msg.m_type, std::span{reinterpret_cast<const unsigned char*>(msg.m_recv.data()), msg.m_recv.size()},
                       /*is_incoming=*/true);
    }

    // A malformed payload, such as one that ends too early, throws while being read. The exception
    // ends only that message: the peer stays connected, and more_work keeps the answer from the
    // queue.
    try {
        ProcessMessage(*pfrom, msg.m_type, msg.m_recv, msg.m_time, interrupt);
        if (interrupt) return false;
        {
            LOCK(peer->m_getdata_mutex);
            // The message just handled may have been a getdata that was only partly served, which
            // needs another call even if the receive queue is empty.
            if (!peer->m_getdata_queue.empty()) more_work = true;
        }
        if (HasOrphanWork(pfrom->m_id)) more_work = true;
    } catch (const std::exception& e) {
        std::string type_name{typeid(e).name()};
        if (!type_name.empty() && type_name.front() == '*') type_name.erase(0, 1);
        LogDebug(VXLog::NET, "%s(%s, %u bytes): Exception '%s' (%s) caught\n", "ProcessMessages",
                 SanitizeToSafeChars(msg.m_type), msg.m_message_size, e.what(), type_name);
    } catch (...) {
        LogDebug(VXLog::NET, "%s(%s, %u bytes): Unknown exception caught\n", "ProcessMessages",
                 SanitizeToSafeChars(msg.m_type), msg.m_message_size);
    }
    return more_work;
}

void PeerManagerImpl::ProcessMessage(CNode& pfrom, const std::string& msg_type, DataStream& vRecv,
                                     std::chrono::microseconds time_received, const std::atomic<bool>& interrupt)
{
    LogDebug(VXLog::NET, "received: %s (%u bytes) peer=%d\n", SanitizeToSafeChars(msg_type), vRecv.size(), pfrom.m_id);

    const PeerRef peer_ref{GetPeerRef(pfrom.m_id)};
    if (!peer_ref) return;
    Peer& peer{*peer_ref};

    if (msg_type == "version") {
        // A nonzero protocol version doubles as the mark that a version message was accepted. A
        // repeat is ignored without disconnecting.
        if (pfrom.m_protocol_version != 0) {
            LogDebug(VXLog::NET, "redundant version message from peer=%d\n", pfrom.m_id);
            return;
        }
        ProcessVersion(pfrom, peer, vRecv);
        return;
    }

    if (pfrom.m_protocol_version == 0) {
        LogDebug(VXLog::NET, "non-version message before version handshake. Message \"%s\" from peer=%d\n",
                 SanitizeToSafeChars(msg_type), pfrom.m_id);
        return;
    }

    // Messages from here down to the m_handshake_done test are accepted before verack. sendheaders
    // and sendcmpct may also come later, whereas wtxidrelay, sendaddrv2 and sendtxrcncl after
    // verack end the connection.
    if (msg_type == "verack") {
        ProcessVerack(pfrom, peer);
        return;
    }
    if (msg_type == "sendheaders") {
        peer.m_wants_headers = true;
        return;
    }
    if (msg_type == "sendcmpct") {
        bool high_bandwidth{false};
        uint64_t version{0};
        vRecv >> high_bandwidth >> version;
        // Only version 2 of compact blocks is spoken; any other number leaves the state as it was.
        if (version != 2) return;
        LOCK(cs_main);
        PeerSyncState& state{*Assert(State(pfrom.m_id), "State(pfrom.GetId())")};
        state.m_offers_compact = true;
        state.m_wants_hb_compact = high_bandwidth;
        // A second, atomic copy on the connection record can be read without cs_main.
        pfrom.m_hb_compact_from = high_bandwidth;
        return;
    }
    if (msg_type == "wtxidrelay") {
        // ProcessVerack settles reconciliation by m_relays_wtxid, so the flag must not change
        // after that point.
        if (pfrom.m_handshake_done) {
            LogDebug(VXLog::NET, "wtxidrelay received after verack, %s\n", pfrom.DisconnectText(g_log_peer_addresses));
            pfrom.m_disconnect_requested = true;
            return;
        }
        if (pfrom.m_common_version >= WTXID_RELAY_VERSION) {
            // Counting only the change from false to true matters: FinalizeNode subtracts one per
            // peer, and a double count would trip its final assertion once the last peer leaves.
            if (!peer.m_relays_wtxid.exchange(true)) {
                ++m_wtxid_relay_peers;
            } else {
                LogDebug(VXLog::NET, "ignoring duplicate wtxidrelay from peer=%d\n", pfrom.m_id);
            }
        } else {
            LogDebug(VXLog::NET, "ignoring wtxidrelay due to old common version=%d from peer=%d\n",
                     pfrom.m_common_version.load(), pfrom.m_id);
        }
        return;
    }
    if (msg_type == "sendaddrv2") {
        if (pfrom.m_handshake_done) {
            LogDebug(VXLog::NET, "sendaddrv2 received after verack, %s\n", pfrom.DisconnectText(g_log_peer_addresses));
            pfrom.m_disconnect_requested = true;
            return;
        }
        peer.m_prefers_addrv2 = true;
        return;
    }
    if (msg_type == "sendtxrcncl") {
        ProcessSendTxRcncl(pfrom, peer, vRecv);
        return;
    }

    // What follows needs the state that the handshake sets up. Early messages are dropped, but the
    // peer may go on with its handshake.
    if (!pfrom.m_handshake_done) {
        LogDebug(VXLog::NET, "Unsupported message \"%s\" prior to verack from peer=%d\n", SanitizeToSafeChars(msg_type),
                 pfrom.m_id);
        return;
    }

    // The rest of the dispatch table, in its order.
    if (msg_type == "addr" || msg_type == "addrv2") {
        ProcessAddrMessage(pfrom, peer, msg_type, vRecv, interrupt);
        return;
    }
    if (msg_type == "inv") {
        ProcessInvMessage(pfrom, peer, vRecv, interrupt);
        return;
    }
    if (msg_type == "getdata") {
        ProcessGetData(pfrom, peer, vRecv, interrupt);
        return;
    }
    if (msg_type == "getblocks") {
        ProcessGetBlocks(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "getblocktxn") {
        ProcessGetBlockTxn(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "getheaders") {
        ProcessGetHeaders(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "tx") {
        ProcessTxPayload(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "cmpctblock") {
        ProcessCompactBlockPayload(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "blocktxn") {
        ProcessBlockTxnPayload(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "headers") {
        ProcessHeadersPayload(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "block") {
        ProcessBlockPayload(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "getaddr") {
        ProcessGetAddr(pfrom, peer);
        return;
    }
    if (msg_type == "mempool") {
        ProcessMempoolRequest(pfrom, peer);
        return;
    }
    if (msg_type == "ping") {
        ProcessPing(pfrom, vRecv);
        return;
    }
    if (msg_type == "pong") {
        // The one handler that is given the message's time; a round trip taken at processing time
        // would also include the wait in the queue.
        ProcessPong(pfrom, peer, vRecv, time_received);
        return;
    }
    if (msg_type == "filterload") {
        ProcessFilterLoad(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "filteradd") {
        ProcessFilterAdd(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "filterclear") {
        ProcessFilterClear(pfrom, peer);
        return;
    }
    if (msg_type == "feefilter") {
        ProcessFeeFilter(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "getcfilters") {
        ProcessGetCFilters(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "getcfheaders") {
        ProcessGetCFHeaders(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "getcfcheckpt") {
        ProcessGetCFCheckPt(pfrom, peer, vRecv);
        return;
    }
    if (msg_type == "notfound") {
        ProcessNotFound(pfrom, vRecv);
        return;
    }

    // Unknown types are only logged, so a peer that speaks newer messages keeps its connection.
    LogDebug(VXLog::NET, "Unknown command \"%s\" from peer=%d\n", SanitizeToSafeChars(msg_type), pfrom.m_id);
}

// --- handshake ---

ServiceFlagBits PeerManagerImpl::GetDesirableServiceFlags(ServiceFlagBits services) const
{
    // A peer that keeps only recent blocks will do while our tip is close enough to the present.
    // With a spacing of 600 seconds, a tip 6,000 seconds old counts as 10 blocks behind, and 10 is
    // compared with the limit. The division rounds down, and a spacing of zero skips it.
    if (services & NODE_NETWORK_LIMITED) {
        const int64_t spacing{m_chainparams.GetConsensus().nTargetSpacing};
        const int64_t age{GetTime<std::chrono::seconds>().count() - m_tip_block_time.load().count()};
        if (spacing > 0 && age / spacing < int64_t{NODE_NETWORK_LIMITED_ALLOW_CONN_BLOCKS}) {
            return static_cast<ServiceFlagBits>(NODE_NETWORK_LIMITED | NODE_WITNESS);
        }
    }
    return static_cast<ServiceFlagBits>(NODE_NETWORK | NODE_WITNESS);
}

bool PeerManagerImpl::HasAllDesirableServiceFlags(uint64_t services) const
{
    // The wanted set depends on the offer itself, so the same offer can pass with a fresh tip and
    // fail with an old one. Extra bits do not matter.
    const uint64_t wanted{GetDesirableServiceFlags(static_cast<ServiceFlagBits>(services))};
    return (services & wanted) == wanted;
}

void PeerManagerImpl::PushNodeVersion(CNode& pnode, const Peer& peer)
{
    const int64_t now{GetTime<std::chrono::seconds>().count()};
    // If this connection leads back to ourselves, the inbound side finds the nonce again in
    // ProcessVersion and hangs up.
    const uint64_t nonce{pnode.m_self_nonce};
    const int start_height{m_tip_height.load()};
    const CAddress& addr{pnode.m_address};
    // The message carries addresses in the legacy encoding, which has no room for newer kinds such
    // as Tor v3, so those are sent blank.
    const bool routable{addr.IsPubliclyRoutable() && !IsConfiguredProxy(addr) && addr.FitsLegacyEncoding()};
    // A blanked address hides only where the peer is, not what it was recorded to offer.
    const CService receiver{routable ? CService{addr} : CService{}};
    const uint64_t receiver_services{addr.nServices};
    const bool tx_relay{!ShouldRejectIncomingTxs(pnode)};
    const uint64_t services{peer.m_offered_services};

    // The order of the arguments is the wire format and mirrors the reads in ProcessVersion:
    // version, services, time, the receiver's services and address, our services and a blank
    // address, nonce, user agent, height, relay flag.
    PushPeerMessage(pnode, "version", PROTOCOL_VERSION, services, now, receiver_services, CNetAddr::V1(receiver),
                    services, CNetAddr::V1(CService{}), nonce, node::GetNodeUserAgent(), start_height, tx_relay);

    if (g_log_peer_addresses) {
        LogDebug(VXLog::NET, "send version message: version %d, blocks=%d, them=%s, txrelay=%d, peer=%d\n",
                 PROTOCOL_VERSION, start_height, receiver.ToAddressPortString(), tx_relay, pnode.m_id);
    } else {
        LogDebug(VXLog::NET, "send version message: version %d, blocks=%d, txrelay=%d, peer=%d\n", PROTOCOL_VERSION,
                 start_height, tx_relay, pnode.m_id);
    }
}

namespace {

/** Reads a string of at most `limit` bytes; a longer announced length fails before any byte is read. */
std::string ReadLimitedString(DataStream& s, size_t limit)
{
    const uint64_t size{ReadCompactSize(s)};
    // The throw is caught in ProcessMessages, which drops the whole version message. The length is
    // checked before the string is allocated, so a huge announced size costs no memory.
    if (size > limit) throw StreamFailure("String length limit exceeded");
    std::string str(size, '\0');
    if (size) s.read(std::as_writable_bytes(std::span{str}));
    return str;
}

/** " peeraddr=<address>" and ", mapped_as=<n>" for the handshake's log lines. */
std::string HandshakeLogSuffix(const CNode& node, const CConnman& connman)
{
    std::string suffix;
    if (g_log_peer_addresses) suffix += tinyformat::formatString(", peeraddr=%s", node.m_address.ToAddressPortString());
    // Number 0 means that no mapping is known and adds nothing to the line.
    if (const uint32_t asn{connman.GetAsnForAddress(node.m_address)}) suffix += tinyformat::formatString(", mapped_as=%d", asn);
    return suffix;
}

} // namespace

// Checks that can end the connection come before m_protocol_version is set, so a message that is
// refused or breaks off early never opens the dispatcher's next stage. Replies then go out in a
// fixed order: our version for inbound peers, the feature announcements, verack, and getaddr last.
void PeerManagerImpl::ProcessVersion(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    int32_t version{0};
    uint64_t services_bits{0};
    int64_t peer_time{0};
    CService addr_me;
    vRecv >> version >> services_bits >> peer_time;
    // Skips the services that the sender lists for us ahead of our address.
    vRecv.ignore(8);
    vRecv >> CNetAddr::V1(addr_me);
    const auto services{static_cast<ServiceFlagBits>(services_bits)};

    // For an outbound peer m_address is the one we dialled, so the announced services can be
    // stored with it.
    if (!pfrom.IsInbound()) m_addrman.UpdateServices(pfrom.m_address, services);
    const ConnectionType conn_type{pfrom.m_connection_type};
    // Only connections the node picks for itself must offer the wanted services; inbound, manual
    // and feeler peers may continue without them.
    if (conn_type == ConnectionType::OUTBOUND_FULL_RELAY || conn_type == ConnectionType::BLOCK_RELAY ||
        conn_type == ConnectionType::ADDR_FETCH) {
        if (!HasAllDesirableServiceFlags(services)) {
            LogDebug(VXLog::NET, "peer does not offer the expected services (%08x offered, %08x expected), %s\n",
                     services_bits, uint64_t{GetDesirableServiceFlags(services)}, pfrom.DisconnectText(g_log_peer_addresses));
            pfrom.m_disconnect_requested = true;
            return;
        }
    }
    if (version < MIN_PEER_PROTO_VERSION) {
        LogDebug(VXLog::NET, "peer using obsolete version %i, %s\n", version, pfrom.DisconnectText(g_log_peer_addresses));
        pfrom.m_disconnect_requested = true;
        return;
    }

    // The message may end after any of the following fields, and these defaults then stand. A
    // missing relay flag means that the peer wants transactions.
    uint64_t nonce{1};
    std::string user_agent;
    int32_t start_height{-1};
    bool relay{true};
    if (!vRecv.empty()) {
        // The sender's own address entry is not used: 8 bytes of services, 16 of address and 2 of
        // port make 26.
        vRecv.ignore(26);
    }
    if (!vRecv.empty()) vRecv >> nonce;
    if (!vRecv.empty()) user_agent = ReadLimitedString(vRecv, MAX_SUBVERSION_LENGTH);
    const std::string clean_ua{SanitizeToSafeChars(user_agent, SafeCharsRule::PRINTABLE)};
    if (!vRecv.empty()) vRecv >> start_height;
    if (!vRecv.empty()) vRecv >> relay;

    if (pfrom.IsInbound()) {
        // An inbound connection that brings back one of our own nonces is our own outbound one.
        // This is tested before our version is sent, so no handshake is started with ourselves.
        if (!m_connman.CheckSelfConnectNonce(nonce)) {
            LogInfo("connected to self at %s, disconnecting\n", pfrom.m_address.ToAddressPortString());
            pfrom.m_disconnect_requested = true;
            return;
        }
        if (addr_me.IsPubliclyRoutable()) MarkLocalSeen(addr_me);
        // Inbound peers get our version only now, as the answer to theirs; outbound peers already
        // have it, because ProcessMessages waits for that.
        PushNodeVersion(pfrom, peer);
    }

    const int common_version{std::min(version, PROTOCOL_VERSION)};
    pfrom.m_common_version = common_version;
    // This lets the dispatcher accept further message types. It holds the peer's own number, while
    // m_common_version holds the lower of the two sides and decides which features are used.
    pfrom.m_protocol_version = version;
    {
        LOCK(pfrom.m_user_agent_mutex);
        pfrom.m_user_agent = clean_ua;
    }

    // Both announcements count only before verack, so they must be sent ahead of ours.
    if (version >= WTXID_RELAY_VERSION) {
        PushPeerMessage(pfrom, "wtxidrelay");
        PushPeerMessage(pfrom, "sendaddrv2");
    }
    pfrom.m_offers_wanted_services = HasAllDesirableServiceFlags(services);

    // Manual connections are exempt even without the service bit. If the demotion is refused, the
    // handshake stops here and no verack is sent.
    if ((conn_type == ConnectionType::OUTBOUND_FULL_RELAY || conn_type == ConnectionType::BLOCK_RELAY) &&
        !(services & NODE_BLAKE2B)) {
        if (!m_connman.DemoteToStaleOutbound(pfrom, m_opts.max_stale_outbound)) return;
    }

    peer.m_peer_services = services;
    pfrom.SetPeerSeenAddress(addr_me);
    peer.m_start_height = start_height;

    if (!pfrom.IsBlockOnlyConn() && !pfrom.IsFeelerConn()) {
        // A peer that declined transactions can still load a filter later if we offer bloom
        // filters, so it gets its state now with relaying switched off. With neither condition
        // met, GetRelayState stays null.
        if (relay || (peer.m_offered_services & NODE_BLOOM)) {
            PeerTxRelay* tx_relay{peer.CreateRelayState()};
            {
                LOCK(tx_relay->m_filter_mutex);
                tx_relay->m_relays_txs = relay;
            }
            if (relay) pfrom.m_relays_transactions = true;
        }
    }

    // The offer goes only to peers that want transactions while we accept them. Pre-registration
    // yields the salt we send and has to come before the peer's own sendtxrcncl is handled by
    // RegisterPeer.
    if (version >= WTXID_RELAY_VERSION && m_recon_tracker) {
        PeerTxRelay* tx_relay{peer.GetRelayState()};
        bool relays_txs{false};
        if (tx_relay) {
            LOCK(tx_relay->m_filter_mutex);
            relays_txs = tx_relay->m_relays_txs;
        }
        if (relays_txs && !pfrom.IsAddrFetchConn() && !m_opts.refuse_peer_txs) {
            const uint64_t salt{m_recon_tracker->PreRegisterPeer(pfrom.m_id)};
            PushPeerMessage(pfrom, "sendtxrcncl", TXRECONCILIATION_VERSION, salt);
        }
    }

    PushPeerMessage(pfrom, "verack");

    {
        LOCK(cs_main);
        PeerSyncState& state{*Assert(State(pfrom.m_id), "State(pfrom.GetId())")};
        // Outbound peers qualify, inbound ones only with the full NoBan permission, and in both
        // cases only if they serve blocks. The bool adds 0 or 1 to the total, and FinalizeNode
        // subtracts the stored flag again, so it must not change without adjusting the total.
        state.m_preferred_download = (!pfrom.IsInbound() || HasFlag(pfrom.m_permissions, NetPermissionFlags::NoBan)) &&
                                     !pfrom.IsAddrFetchConn() && ServesBlocks(services);
        m_num_preferred_download_peers += state.m_preferred_download;
    }

    if (!pfrom.IsInbound()) {
        // Block-only peers are marked good but never asked for addresses.
        if (pfrom.IsBlockOnlyConn()) {
            m_addrman.MarkGood(pfrom.m_address, AddrManNow());
        } else {
            EnableAddrRelay(peer);
            PushPeerMessage(pfrom, "getaddr");
            peer.m_getaddr_outstanding = true;
            // Credit for the reply we just asked for, so that the address rate limit does not cut
            // it off.
            peer.m_addr_tokens += 1000;
            m_addrman.MarkGood(pfrom.m_address, AddrManNow());
        }
    }

    LogDebug(VXLog::NET, "receive version message: %s: version %d, blocks=%d, us=%s, txrelay=%d, peer=%d%s\n",
             SanitizeToSafeChars(clean_ua, SafeCharsRule::DEFAULT, /*escape=*/true), version, start_height,
             addr_me.ToAddressPortString(), relay, pfrom.m_id, HandshakeLogSuffix(pfrom, m_connman));

    // A negative time is clamped to 0 before the subtraction. A positive offset means that the
    // peer's clock is ahead: its 1,010 against our 1,000 gives 10.
    const std::chrono::seconds offset{std::max<int64_t>(peer_time, 0) - GetTime<std::chrono::seconds>().count()};
    peer.m_clock_offset = offset;
    // Inbound peers choose us, so their clocks are kept for statistics but do not enter the median
    // behind the warning.
    if (!pfrom.IsInbound()) {
        m_outbound_clock_offsets.Add(offset);
        m_outbound_clock_offsets.WarnIfOutOfSync();
    }

    // Peers of protocol 70012 or older would get the retired final alert here; its fixed
    // signature is not available to this node, so none is sent.

    if (pfrom.IsFeelerConn()) {
        // A feeler only had to prove that the address answers. It was marked good above, so the
        // connection has done its work.
        LogDebug(VXLog::NET, "feeler connection completed, %s\n", pfrom.DisconnectText(g_log_peer_addresses));
        pfrom.m_disconnect_requested = true;
    }
}

void PeerManagerImpl::ProcessVerack(CNode& pfrom, Peer& peer)
{
    // A second verack must not register the peer for transaction download again.
    if (pfrom.m_handshake_done) {
        LogDebug(VXLog::NET, "ignoring redundant verack message from peer=%d\n", pfrom.m_id);
        return;
    }
    // Inbound connections are logged only when network debugging is on.
    if (!pfrom.IsInbound() || LogAcceptCategory(VXLog::NET, VXLog::Level::Debug)) {
        LogInfo("New %s %s peer connected: version: %d, blocks=%d, peer=%d%s\n",
                ConnectionTypeToString(pfrom.m_connection_type),
                TransportTypeToString(pfrom.m_transport->GetInfo().transport_type), pfrom.m_protocol_version.load(),
                peer.m_start_height.load(), pfrom.m_id, HandshakeLogSuffix(pfrom, m_connman));
    }
    if (pfrom.m_common_version >= SHORT_IDS_BLOCKS_VERSION) {
        // Announces that we understand compact blocks without asking for high-bandwidth mode; 2 is
        // the version the dispatcher accepts from peers.
        PushPeerMessage(pfrom, "sendcmpct", /*high_bandwidth=*/false, uint64_t{2});
    }
    // ProcessVersion may have pre-registered the peer. If it did not answer with sendtxrcncl, or
    // does not relay by wtxid, the entry is dropped, as neither message is accepted after this
    // point.
    if (m_recon_tracker && (!peer.m_relays_wtxid || !m_recon_tracker->IsRegistered(pfrom.m_id))) {
        m_recon_tracker->ForgetPeer(pfrom.m_id);
    }
    bool preferred{false};
    {
        LOCK(cs_main);
        // The flag is copied out so that cs_main is free again before the download code is called.
        preferred = Assert(State(pfrom.m_id), "State(pfrom.GetId())")->m_preferred_download;
    }
    TxDownloadPeerConnected(pfrom, peer, preferred);
    // Set last: this opens the dispatcher for inv, tx and the rest, and the transaction download
    // state must exist by then.
    pfrom.m_handshake_done = true;
}

void PeerManagerImpl::ProcessSendTxRcncl(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    // Ignored without penalty, since the peer cannot know our setting.
    if (!m_recon_tracker) {
        LogDebug(VXLog::NET, "sendtxrcncl from peer=%d ignored, as our node does not have txreconciliation enabled\n",
                 pfrom.m_id);
        return;
    }
    const std::string disconnect_text{pfrom.DisconnectText(g_log_peer_addresses)};
    if (pfrom.m_handshake_done) {
        LogDebug(VXLog::NET, "sendtxrcncl received after verack, %s\n", disconnect_text);
        pfrom.m_disconnect_requested = true;
        return;
    }
    // Our version message already told this peer that we take no transactions from it, so the
    // offer breaks the agreement.
    if (ShouldRejectIncomingTxs(pfrom)) {
        LogDebug(VXLog::NET, "sendtxrcncl received to which we indicated no tx relay, %s\n", disconnect_text);
        pfrom.m_disconnect_requested = true;
        return;
    }
    PeerTxRelay* tx_relay{peer.GetRelayState()};
    bool relays_txs{false};
    if (tx_relay) {
        LOCK(tx_relay->m_filter_mutex);
        relays_txs = tx_relay->m_relays_txs;
    }
    // The mirror case: the peer's own version message declined transactions, or no relay state
    // exists for it.
    if (!relays_txs) {
        LogDebug(VXLog::NET, "sendtxrcncl received which indicated no tx relay to us, %s\n", disconnect_text);
        pfrom.m_disconnect_requested = true;
        return;
    }
    uint32_t peer_version{0};
    uint64_t remote_salt{0};
    vRecv >> peer_version >> remote_salt;
    // Only a second registration or a protocol violation costs the peer its connection. A signal
    // from a peer that was not pre-registered is just logged.
    switch (m_recon_tracker->RegisterPeer(pfrom.m_id, pfrom.IsInbound(), peer_version, remote_salt)) {
    case ReconciliationRegisterResult::NOT_FOUND:
        LogDebug(VXLog::NET, "Ignore unexpected txreconciliation signal from peer=%d\n", pfrom.m_id);
        break;
    case ReconciliationRegisterResult::SUCCESS:
        break;
    case ReconciliationRegisterResult::ALREADY_REGISTERED:
        LogDebug(VXLog::NET, "txreconciliation protocol violation (sendtxrcncl received from already registered peer), %s\n",
                 disconnect_text);
        pfrom.m_disconnect_requested = true;
        break;
    case ReconciliationRegisterResult::PROTOCOL_VIOLATION:
        LogDebug(VXLog::NET, "txreconciliation protocol violation, %s\n", disconnect_text);
        pfrom.m_disconnect_requested = true;
        break;
    }
}
