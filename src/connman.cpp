// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <connman.h>

#include <config/vessaro-config.h>

#include <addrdb.h>
#include <addrman.h>
#include <banman.h>
#include <chainparams.h>
#include <common/args.h>
#include <logging.h>
#include <net.h>
#include <net_capture.h>
#include <net_outbound.h>
#include <netbase.h>
#include <netgroup.h>
#include <node/eviction.h>
#include <node/interface_ui.h>
#include <random.h>
#include <scheduler.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/thread.h>
#include <util/time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// Runs the node's peer connections: it listens, dials out, moves bytes between sockets and
// per-peer queues, and drops peers. Separate threads handle sockets, messages, added nodes,
// automatic dialling, DNS seeding and I2P accepting; they share m_peers under m_peers_mutex and
// wake each other through a condition variable and a socket pair. While the threads run, a peer
// marked with m_disconnect_requested is unlisted by the socket thread and deleted once no
// reference is left. Shutdown goes in the order InterruptAll, JoinThreads, StopNodes, because
// StopNodes deletes peers without looking at their reference counts.
Mutex g_message_processing_mutex;

namespace {
//! Bytes read from one socket per iteration of the socket thread.
constexpr size_t RECEIVE_CHUNK{65536};

std::chrono::microseconds NodeNowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(NodeClock::now().time_since_epoch());
}

std::chrono::seconds NodeNowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(NodeClock::now().time_since_epoch());
}

/** Processor time of the calling thread in nanoseconds; 0 when the platform cannot tell. */
uint64_t ThreadCpuNanos()
{
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return uint64_t(ts.tv_sec) * 1'000'000'000ULL + uint64_t(ts.tv_nsec);
}

/** Errors of a non-blocking socket call that only mean "not now". */
bool IsTransientIoError(int err)
{
    // Callers keep the connection on these errors and try again when the socket is next reported
    // ready; any other error closes it.
    return err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS || err == EMSGSIZE;
}
} // namespace

// ----------------------------------------------------------------------------------------------
// Snapshots

CConnman::NodesSnapshot::NodesSnapshot(const CConnman& connman, bool shuffle)
{
    {
        // Copying the list and taking the references happen under one lock, so DisconnectNodes
        // cannot unlist and delete a peer between the two steps. Afterwards the caller works on
        // the copy without holding m_peers_mutex.
        LOCK(connman.m_peers_mutex);
        m_nodes = connman.m_peers;
        for (CNode* node : m_nodes) node->AddRef();
    }
    // Works on the private copy after the lock is released. The message thread asks for it so that
    // the order in which peers are served changes from pass to pass.
    if (shuffle) std::shuffle(m_nodes.begin(), m_nodes.end(), FastRandomContext{});
}

CConnman::NodesSnapshot::~NodesSnapshot()
{
    // Gives back the references taken by the constructor. DisconnectNodes deletes an unlisted peer
    // once its count reaches 0, so pointers obtained from Nodes() must not be used after the
    // snapshot is gone.
    for (CNode* node : m_nodes) node->Release();
}

// ----------------------------------------------------------------------------------------------
// Construction, options, start and stop

CConnman::CConnman(uint64_t key0, uint64_t key1, AddrMan& addrman, const NetGroupManager& netgroups,
                   const CChainParams& chain_params, bool network_active)
    : m_addrman{addrman}, m_netgroups{netgroups}, m_hash_key0{key0}, m_hash_key1{key1}, m_chain_params{chain_params}
{
    SetTryNewOutboundPeer(false);
    // Gives the limits that are computed from the options a value even before Start is called, or
    // if it never is.
    ApplyOptions(Options{});
    SetNetworkActive(network_active);
    int pair[2];
    // The pair lets other threads end the socket thread's wait: WakeSocketThread writes to one end
    // and ServiceSockets polls the other. Both ends are non-blocking, because the writer must not
    // stall and the reader drains until nothing is left. If the pair cannot be made, the wake-ups
    // do nothing and waits run to their timeout.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0) {
        m_socket_wake_recv = std::make_shared<const Sock>(pair[0]);
        m_socket_wake_send = std::make_unique<Sock>(pair[1]);
    }
}

CConnman::~CConnman()
{
    // The order matters: the threads must be told to stop before they can be joined, and StopNodes
    // may delete peers, listening sockets and semaphores only when no thread uses them any more.
    InterruptAll();
    JoinThreads();
    StopNodes();
}

void CConnman::ApplyOptions(const Options& options)
{
    m_offered_services = options.m_offered_services;
    m_max_connections = options.m_max_connections;
    // Shares out m_max_connections: full-relay slots first, then at most two for block relay, and
    // what is left after the feeler allowance goes to inbound peers. If the default target were 8
    // and the feeler limit 1, 125 connections would give 8, 2 and 114 inbound, while 9 connections
    // would give 8, 1 and 0.
    m_full_relay_target = std::min(FULL_RELAY_DEFAULT_TARGET, m_max_connections);
    m_block_relay_target = std::min(2, m_max_connections - m_full_relay_target);
    m_automatic_outbound_limit = m_full_relay_target + m_block_relay_target + m_feeler_limit;
    // The feeler allowance is added without regard to the maximum, so the difference can be
    // negative when m_max_connections is small; it is then taken as no inbound slots.
    m_inbound_limit = std::max(0, m_max_connections - m_automatic_outbound_limit);
    m_use_address_book = options.m_use_address_book;
    m_ui = options.m_ui;
    m_msgproc = options.m_msgproc;
    m_ban_manager = options.m_ban_manager;
    m_send_buffer_limit = options.m_send_buffer_limit;
    m_recv_flood_limit = options.m_recv_flood_limit;
    m_peer_timeout = std::chrono::seconds{options.m_peer_timeout};
    {
        // The target needs the traffic lock because SetUploadTarget can change it at run time
        // while other threads compare it with the bytes sent.
        LOCK(m_traffic_mutex);
        m_upload_target = options.m_upload_target;
    }
    m_inbound_whitelist = options.m_inbound_whitelist;
    m_outbound_whitelist = options.m_outbound_whitelist;
    {
        LOCK(m_added_nodes_mutex);
        const bool use_v2 = (options.m_offered_services & NODE_P2P_V2) != 0;
        // Appends to the list and does not replace it, so entries that are already there stay.
        // Configured peers are dialled with the v2 transport when this node offers NODE_P2P_V2
        // itself.
        for (const std::string& text : options.m_added_node_texts) m_added_node_list.push_back({text, use_v2});
    }
    m_bind_addresses = options.m_binds;
    m_onion_bind_addresses = options.m_onion_binds;
    m_listen_onion = options.m_listen_onion;
    m_implicit_forcerelay = options.m_implicit_forcerelay;
    m_implicit_relay = options.m_implicit_relay;
    m_capture_enabled = options.m_capture_enabled;
    m_v2_only_clearnet = options.m_v2_only_clearnet;
    m_fixed_seeds = options.m_fixed_seeds;
    m_use_dns_seed = options.m_dns_seed;
}

bool CConnman::Start(CScheduler& scheduler, const Options& options)
{
    ApplyOptions(options);

    // Listeners are opened before the socket thread starts, since that thread walks
    // m_listen_sockets without a lock. The list must not change while it runs.
    if (g_listen_enabled && !OpenAllListeners(options)) {
        if (m_ui) {
            m_ui->ThreadSafeMessageBox(TranslateLiteral("Failed to listen on any port. Use -listen=0 if you want this."), "",
                                       UiSignalInterface::STYLE_ERROR);
        }
        return false;
    }

    Proxy i2p_proxy;
    // This long-lived session gives the node one I2P address on which it can accept peers. Without
    // it ConnectNode can still dial I2P peers through short-lived sessions, and no accept thread
    // is started.
    if (GetNetworkProxy(NET_I2P, i2p_proxy) && options.m_accept_i2p) {
        m_i2p_session = std::make_unique<i2p::sam::Session>(g_process_args.GetDataDirectory(/*net_specific=*/true) / fs::path{"i2p_private_key"},
                                                            i2p_proxy, &m_net_interrupt);
    }

    std::vector<std::string> seed_nodes = options.m_seed_nodes;
    if (!seed_nodes.empty()) std::shuffle(seed_nodes.begin(), seed_nodes.end(), FastRandomContext{});

    if (m_use_address_book) {
        // These are the block-relay peers that StopNodes wrote at the last shutdown.
        // ThreadOpenConnections takes them from the back of the list, each at most once.
        m_anchor_addresses = ReadAnchors(g_process_args.GetDataDirectory(/*net_specific=*/true) / fs::path{"anchors.dat"});
        if (m_anchor_addresses.size() > MAX_BLOCK_RELAY_ONLY_ANCHORS) m_anchor_addresses.resize(MAX_BLOCK_RELAY_ONLY_ANCHORS);
        LogInfo("%i block-relay-only anchors will be tried for connections.\n", m_anchor_addresses.size());
    }

    if (m_ui) m_ui->ReportInitMessage(TranslateLiteral("Starting network threads…").translated);
    // From here on StopNodes writes the address table and the anchors back. A start that failed
    // earlier leaves the flag unset, so the files on disk are not overwritten.
    m_addresses_loaded = true;

    if (!m_outbound_semaphore) {
        // Counts the slots for automatic outbound connections. The minimum is needed because
        // m_automatic_outbound_limit includes the feeler allowance and can be larger than a small
        // m_max_connections.
        m_outbound_semaphore = std::make_unique<CSemaphore>(std::min(m_automatic_outbound_limit, m_max_connections));
    }
    if (!m_addnode_semaphore) m_addnode_semaphore = std::make_unique<CSemaphore>(m_addnode_limit);

    Assert(m_msgproc);
    // Stop flags left set by an earlier InterruptAll would make the new threads end at once, so
    // they are cleared before the first thread starts.
    m_net_interrupt.Reset();
    m_msg_interrupt = false;
    {
        LOCK(m_msg_mutex);
        m_msg_wake = false;
    }

    m_thread_net = std::thread(&util::TraceThread, "net", [this] { RunSocketThread(); });
    if (options.m_dns_seed) {
        // The chain's own seed names; on signet -signetseednode has replaced them already.
        const bool force = g_process_args.GetBoolOption("-forcednsseed", false);
        m_thread_dnsseed = std::thread(&util::TraceThread, "dnsseed", [this, seeded = !seed_nodes.empty(), force] {
            ThreadDNSAddressSeed(m_chain_params.Seeds(), seeded, force);
        });
    } else {
        LogInfo("DNS seeding disabled\n");
    }
    m_thread_addcon = std::thread(&util::TraceThread, "addcon", [this] { RunAddedNodeConnector(); });

    if (m_use_address_book && !options.m_connect_to.empty()) {
        if (m_ui) {
            m_ui->ThreadSafeMessageBox(
                TranslateLiteral("Cannot provide specific connections and have addrman find outgoing connections at the same time."),
                "", UiSignalInterface::STYLE_ERROR);
        }
        return false;
    }
    if (m_use_address_book || !options.m_connect_to.empty()) {
        // The lists are captured by value because options is a reference that need not live as
        // long as the thread.
        m_thread_opencon = std::thread(&util::TraceThread, "opencon", [this, connect = options.m_connect_to, seeds = seed_nodes] {
            ThreadOpenConnections(connect, seeds);
        });
    }
    m_thread_msghand = std::thread(&util::TraceThread, "msghand", [this] { ThreadMessageHandler(); });
    if (m_i2p_session) m_thread_i2paccept = std::thread(&util::TraceThread, "i2paccept", [this] { RunI2PAcceptThread(); });

    scheduler.scheduleEvery([this] { DumpAddresses(); }, std::chrono::minutes{15});
    if (m_netgroups.UsingASMap()) {
        RunAsmapHealthCheck();
        scheduler.scheduleEvery([this] { RunAsmapHealthCheck(); }, std::chrono::hours{24});
    }
    return true;
}

void CConnman::InterruptAll()
{
    {
        LOCK(m_msg_mutex);
        m_msg_interrupt = true;
    }
    m_msg_cond.notify_all();
    // Triggered before the semaphores are posted: a thread released by a post checks this flag
    // next and must find it set, or it would take the slot and go on dialling.
    m_net_interrupt.Trigger();
    g_socks5_interrupt.Trigger();
    if (m_outbound_semaphore) {
        // One post for each slot frees threads that are blocked waiting for a grant. They get the
        // grant, see the interrupt and return.
        for (int i = 0; i < m_automatic_outbound_limit; ++i) m_outbound_semaphore->post();
    }
    if (m_addnode_semaphore) {
        for (int i = 0; i < m_addnode_limit; ++i) m_addnode_semaphore->post();
    }
}

void CConnman::JoinThreads()
{
    // A thread that was never started or was already joined is not joinable and is skipped, so
    // this also works after an incomplete start and when called a second time.
    for (std::thread* t : {&m_thread_i2paccept, &m_thread_msghand, &m_thread_opencon, &m_thread_addcon, &m_thread_dnsseed, &m_thread_net}) {
        if (t->joinable()) t->join();
    }
}

void CConnman::StopNodes()
{
    // Makes the saving happen once: when the destructor runs after an explicit StopNodes, the flag
    // is already clear and the files are left as written.
    if (m_addresses_loaded) {
        DumpAddresses();
        m_addresses_loaded = false;
        if (m_use_address_book) {
            // Must come before m_peers is emptied below, since ListBlockRelayPeers walks that
            // list; afterwards the anchors would be empty.
            std::vector<CAddress> anchors = ListBlockRelayPeers();
            if (anchors.size() > MAX_BLOCK_RELAY_ONLY_ANCHORS) anchors.resize(MAX_BLOCK_RELAY_ONLY_ANCHORS);
            DumpAnchors(g_process_args.GetDataDirectory(/*net_specific=*/true) / fs::path{"anchors.dat"}, anchors);
        }
    }
    std::vector<CNode*> nodes;
    {
        // The list is emptied in one step under the lock, and the closing and finalizing then run
        // on the local copy without holding m_peers_mutex.
        LOCK(m_peers_mutex);
        nodes.swap(m_peers);
    }
    for (CNode* node : nodes) {
        LogDebug(VXLog::NET, "Stopping node, %s", node->DisconnectText(g_log_peer_addresses));
        node->CloseSocketDisconnect();
        DestroyNode(node);
    }
    // Peers that were unlisted but still referenced are deleted here whatever their count, which
    // is why the threads must have been joined before.
    for (CNode* node : m_disconnected_peers) DestroyNode(node);
    m_disconnected_peers.clear();
    {
        // Queued reconnections hold outbound grants, as the deleted peers did. They must give them
        // back before the semaphores are destroyed below.
        LOCK(m_reconnect_mutex);
        m_reconnect_queue.clear();
    }
    m_listen_sockets.clear();
    m_outbound_semaphore.reset();
    m_addnode_semaphore.reset();
}

void CConnman::DumpAddresses()
{
    const auto start = SteadyClock::now();
    SavePeerAddresses(g_process_args, m_addrman);
    LogDebug(VXLog::NET, "Flushed %d addresses to peers.dat  %dms\n", m_addrman.Count(),
             std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

std::vector<CAddress> CConnman::GetAddresses(size_t max_addresses, size_t max_pct, std::optional<Network> network,
                                             bool filtered) const
{
    std::vector<CAddress> addresses = m_addrman.GetAddr(max_addresses, max_pct, network, filtered);
    if (m_ban_manager) {
        // Filtering comes after the draw, so the result may hold fewer than max_addresses entries
        // although the table has more.
        std::erase_if(addresses, [this](const CAddress& a) { return m_ban_manager->IsDiscouraged(a) || m_ban_manager->IsBanned(a); });
    }
    return addresses;
}

std::vector<CAddress> CConnman::GetAddresses(const CNode& requestor, size_t max_addresses, size_t max_pct)
{
    const auto now = NodeNowMicros();
    LOCK(m_addr_answer_cache_mutex);
    // The key stands for the network and local address through which the requestor is connected,
    // so peers that reach the node the same way get the same answer until it expires. The size
    // limits of the call that fills the entry also decide what later callers receive.
    AddrAnswerCacheEntry& entry = m_addr_answer_cache[requestor.m_network_key];
    if (entry.expires < now) {
        entry.addresses = GetAddresses(max_addresses, max_pct, /*network=*/std::nullopt);
        // A lifetime between 21 and 27 hours keeps requestors from learning the whole table by waiting.
        entry.expires = now + std::chrono::hours{21} +
                        std::chrono::microseconds{FastRandomContext{}.RandomBelow(std::chrono::microseconds{std::chrono::hours{6}}.count())};
    }
    return entry.addresses;
}

void CConnman::RunAsmapHealthCheck()
{
    std::vector<CNetAddr> addrs;
    for (const Network net : {NET_IPV4, NET_IPV6}) {
        for (const CAddress& addr : m_addrman.GetAddr(/*max_addresses=*/0, /*max_pct=*/0, net, /*filtered=*/false)) addrs.push_back(addr);
    }
    m_netgroups.ASMapHealthCheck(addrs);
}

void CConnman::SetNetworkActive(bool active)
{
    LogInfo("%s: %s\n", __func__, active);
    if (m_network_active == active) return;
    // Peers are not closed here. The socket thread sees the flag in its next DisconnectNodes pass
    // and marks the listed peers for disconnection.
    m_network_active = active;
    if (m_ui) m_ui->NotifyNetworkActiveChanged(active);
}

// ----------------------------------------------------------------------------------------------
// Traffic and upload budget

void CConnman::CountBytesSent(uint64_t bytes)
{
    LOCK(m_traffic_mutex);
    m_total_bytes_sent += bytes;
    const auto now = NodeNowSeconds();
    // The cycle rolls over lazily: the first send after UPLOAD_CYCLE has passed starts a new one
    // that counts just these bytes. While nothing is sent, the figures of the old cycle stay in
    // place.
    if (m_cycle_start + UPLOAD_CYCLE < now) {
        m_cycle_start = now;
        m_cycle_bytes_sent = bytes;
    } else {
        m_cycle_bytes_sent += bytes;
    }
}

uint64_t CConnman::GetTotalBytesSent() const
{
    LOCK(m_traffic_mutex);
    return m_total_bytes_sent;
}

uint64_t CConnman::GetUploadTarget() const
{
    LOCK(m_traffic_mutex);
    return m_upload_target;
}

void CConnman::SetUploadTarget(uint64_t target)
{
    LOCK(m_traffic_mutex);
    m_upload_target = target;
}

uint64_t CConnman::GetUploadBudgetLeft() const
{
    LOCK(m_traffic_mutex);
    // A result of 0 can mean that no target is set or that the budget is used up; GetUploadTarget
    // tells the two apart.
    if (m_upload_target == 0) return 0;
    // Compared before subtracting, because the values are unsigned and a cycle that has gone over
    // its target would wrap to a huge budget.
    return m_cycle_bytes_sent >= m_upload_target ? 0 : m_upload_target - m_cycle_bytes_sent;
}

namespace {
std::chrono::seconds CycleTimeLeft(uint64_t target, std::chrono::seconds cycle_start)
{
    if (target == 0) return std::chrono::seconds{0};
    // A start of zero means nothing has been counted yet, so the whole cycle still lies ahead.
    if (cycle_start == std::chrono::seconds{0}) return UPLOAD_CYCLE;
    // The cycle is renewed by the next send and not by the clock, so its end may already have
    // passed; the result is then 0 and not negative.
    return std::max(std::chrono::seconds{0}, cycle_start + UPLOAD_CYCLE - NodeNowSeconds());
}
} // namespace

std::chrono::seconds CConnman::GetUploadCycleTimeLeft() const
{
    LOCK(m_traffic_mutex);
    return CycleTimeLeft(m_upload_target, m_cycle_start);
}

bool CConnman::IsUploadTargetReached(bool historical) const
{
    LOCK(m_traffic_mutex);
    if (m_upload_target == 0) return false;
    if (!historical) return m_cycle_bytes_sent >= m_upload_target;
    // Keep room for a block every ten minutes until the cycle ends.
    const uint64_t reserve = uint64_t(CycleTimeLeft(m_upload_target, m_cycle_start).count() / 600) * MAX_PROTOCOL_MESSAGE_LENGTH;
    // The first test also protects the subtraction: a reserve larger than the target would wrap
    // around.
    return reserve >= m_upload_target || m_cycle_bytes_sent >= m_upload_target - reserve;
}

// ----------------------------------------------------------------------------------------------
// Peer queries and control

size_t CConnman::GetNodeCount(int flags) const
{
    LOCK(m_peers_mutex);
    if (flags == CONNECTIONS_ALL) return m_peers.size();
    size_t count{0};
    for (const CNode* node : m_peers) {
        if (flags & (node->IsInbound() ? CONNECTIONS_IN : CONNECTIONS_OUT)) ++count;
    }
    return count;
}

void CConnman::GetNodeStats(std::vector<PeerConnectionStats>& stats) const
{
    stats.clear();
    LOCK(m_peers_mutex);
    stats.reserve(m_peers.size());
    for (CNode* node : m_peers) {
        stats.emplace_back();
        node->FillStats(stats.back());
        stats.back().m_mapped_as = m_netgroups.GetMappedAS(node->m_address);
    }
}

bool CConnman::IsFullyConnected(const CNode* node)
{
    // The filter for the callback methods below: they pass over peers that are still in the
    // handshake and peers already marked for disconnection.
    return node && node->m_handshake_done && !node->m_disconnect_requested;
}

bool CConnman::ApplyToConnectedNode(NodeId id, const std::function<bool(CNode*)>& func)
{
    LOCK(m_peers_mutex);
    for (CNode* node : m_peers) {
        // The id decides on the first match. False can therefore mean that there is no such peer,
        // that it is not fully connected, or that func itself returned false. func runs with
        // m_peers_mutex held.
        if (node->m_id == id) return IsFullyConnected(node) && func(node);
    }
    return false;
}

void CConnman::ForEachNode(const std::function<void(CNode*)>& func)
{
    LOCK(m_peers_mutex);
    for (CNode* node : m_peers) {
        // func runs under m_peers_mutex, so the peer cannot be unlisted during the call, but other
        // threads that need the list wait until the whole walk is over.
        if (IsFullyConnected(node)) func(node);
    }
}

CNode* CConnman::FindNodeByName(const std::string& name)
{
    LOCK(m_peers_mutex);
    for (CNode* node : m_peers) {
        // The pointer is returned without a reference. Unless the caller already holds
        // m_peers_mutex, it serves as a yes-or-no answer only, because the socket thread may
        // delete the peer as soon as the lock is released. The two lookups below behave the same
        // way.
        if (node->m_display_name == name) return node;
    }
    return nullptr;
}

CNode* CConnman::FindNodeByAddress(const CNetAddr& addr)
{
    LOCK(m_peers_mutex);
    for (CNode* node : m_peers) {
        // The cast leaves the port out of the comparison, so a peer on another port of the same
        // address matches too.
        if (static_cast<const CNetAddr&>(node->m_address) == addr) return node;
    }
    return nullptr;
}

CNode* CConnman::FindNodeByService(const CService& addr)
{
    LOCK(m_peers_mutex);
    for (CNode* node : m_peers) {
        // Unlike FindNodeByAddress this compares the port as well, so two peers behind one address
        // are told apart.
        if (static_cast<const CService&>(node->m_address) == addr) return node;
    }
    return nullptr;
}

bool CConnman::CheckSelfConnectNonce(uint64_t nonce)
{
    LOCK(m_peers_mutex);
    for (const CNode* node : m_peers) {
        // A nonce that equals one sent by an unfinished outbound handshake means that the node has
        // dialled itself. The result is false in that case and true when the connection may go on.
        if (!node->m_handshake_done && !node->IsInbound() && node->m_self_nonce == nonce) return false;
    }
    return true;
}

std::vector<CAddress> CConnman::ListBlockRelayPeers() const
{
    std::vector<CAddress> out;
    LOCK(m_peers_mutex);
    for (const CNode* node : m_peers) {
        // StopNodes saves this list as anchors. Peers that were demoted to stale no longer count
        // as block-relay peers of choice and are left out.
        if (node->IsBlockOnlyConn() && !node->m_is_stale_outbound) out.push_back(node->m_address);
    }
    return out;
}

uint32_t CConnman::GetAsnForAddress(const CNetAddr& addr) const
{
    return m_netgroups.GetMappedAS(addr);
}

bool CConnman::DisconnectNode(NodeId id)
{
    LOCK(m_peers_mutex);
    for (CNode* node : m_peers) {
        if (node->m_id == id) {
            LogDebug(VXLog::NET, "disconnect by id, %s", node->DisconnectText(g_log_peer_addresses));
            // Only marks the peer. Unlisting, closing and deleting are left to DisconnectNodes on
            // the socket thread, so this can be called from other threads; the same holds for the
            // overloads below.
            node->m_disconnect_requested = true;
            return true;
        }
    }
    return false;
}

bool CConnman::DisconnectNode(const std::string& name)
{
    LOCK(m_peers_mutex);
    // The lock is held across lookup and marking so that the peer cannot be deleted in between.
    // FindNodeByName locks the same mutex again, which works only because the mutex can be taken
    // repeatedly by one thread.
    CNode* node = FindNodeByName(name);
    if (!node) return false;
    LogDebug(VXLog::NET, "disconnect by address%s match, %s",
             g_log_peer_addresses ? tinyformat::formatString("=%s", name) : std::string{},
             node->DisconnectText(g_log_peer_addresses));
    node->m_disconnect_requested = true;
    return true;
}

bool CConnman::DisconnectNode(const CSubNet& subnet)
{
    bool disconnected{false};
    LOCK(m_peers_mutex);
    for (CNode* node : m_peers) {
        // There is no early return: all peers within the range are marked, and the result says
        // whether there was at least one.
        if (subnet.Contains(node->m_address)) {
            LogDebug(VXLog::NET, "disconnect by subnet%s match, %s",
                     g_log_peer_addresses ? tinyformat::formatString("=%s", subnet.ToSubnetString()) : std::string{},
                     node->DisconnectText(g_log_peer_addresses));
            node->m_disconnect_requested = true;
            disconnected = true;
        }
    }
    return disconnected;
}

bool CConnman::DisconnectNode(const CNetAddr& addr)
{
    // Treats the address as a subnet holding just itself, so all peers at that address are marked
    // whatever their port.
    return DisconnectNode(CSubNet{addr});
}

// ----------------------------------------------------------------------------------------------
// Sending

std::pair<size_t, bool> CConnman::SocketSendData(CNode& node)
{
    // Alternates between handing the next queued message to the transport and writing the
    // transport's bytes to the socket, until there is nothing left or the socket takes less than
    // offered. Both the queue and the transport change, so the caller must hold m_send_mutex. The
    // result is the number of bytes written and whether some are still waiting.
    AssertLockHeld(node.m_send_mutex);
    auto it = node.m_send_queue.begin();
    size_t sent{0};
    bool data_left{false};
    while (true) {
        if (it != node.m_send_queue.end()) {
            // Read before the hand-over, because the transport may take the contents out of the
            // message. m_send_memusage must fall by exactly what PushMessage added for it.
            const size_t usage = it->MemoryUsage();
            // A transport that is still busy with earlier data refuses the message. The iterator
            // then stays where it is and the same message is offered again in the next round.
            if (node.m_transport->SetMessageToSend(*it)) {
                node.m_send_memusage -= usage;
                ++it;
            }
        }
        const auto [data, more, msg_type] = node.m_transport->GetBytesToSend(it != node.m_send_queue.end());
        // Stays true when the loop ends on a short or failed write. When everything was written,
        // one more round finds no data and sets it to false.
        data_left = !data.empty();
        if (data.empty()) break;
        ssize_t written{0};
        {
            LOCK(node.m_socket_mutex);
            // The socket may have been closed since the data was prepared, so it is tested under
            // its own mutex, which is held just for the write.
            if (!node.m_socket) break;
            written = node.m_socket->SendBytes(data.data(), data.size(), 0);
        }
        if (written > 0) {
            node.m_last_send_time = NodeNowSeconds();
            node.m_bytes_sent += written;
            // The type is copied first: marking the bytes sent may release the message it belongs to.
            const std::string type_copy = msg_type;
            node.m_transport->MarkBytesSent(written);
            if (!type_copy.empty()) node.m_sent_bytes_per_type[type_copy] += written;
            sent += written;
            // A short write means the kernel's send buffer is full. Another attempt now would
            // bring nothing; the socket thread goes on when the socket is writable again.
            if (size_t(written) != data.size()) break;
        } else {
            if (written < 0) {
                const int err = LastSocketError();
                if (!IsTransientIoError(err)) {
                    LogDebug(VXLog::NET, "socket send error, %s: %s\n", node.DisconnectText(g_log_peer_addresses),
                             SocketErrorText(err));
                    node.CloseSocketDisconnect();
                }
            }
            break;
        }
    }
    // Sets or clears the pause from the memory that is still held, in the queue and in the
    // transport together. This is where a pause set by PushMessage ends.
    node.m_send_paused = node.m_send_memusage + node.m_transport->GetSendMemoryUsage() > m_send_buffer_limit;
    // Each message's usage is added when it is queued and taken off when it is handed over, so an
    // empty queue has to leave exactly 0. Anything else means the accounting has drifted.
    if (it == node.m_send_queue.end()) Assert(node.m_send_memusage == 0);
    // Messages already handed over are removed in one go at the end, so the iterator stays valid
    // through the whole loop.
    node.m_send_queue.erase(node.m_send_queue.begin(), it);
    return {sent, data_left};
}

void CConnman::PushMessage(CNode* node, CSerializedNetMsg&& msg)
{
    LogDebug(VXLog::NET, "sending %s (%d bytes) peer=%d\n", SanitizeToSafeChars(msg.m_type), msg.data.size(), node->m_id);
    if (m_capture_enabled) CaptureMessageHook(node->m_address, msg.m_type, msg.data, /*is_incoming=*/false);

    size_t sent{0};
    bool data_left{false};
    {
        LOCK(node->m_send_mutex);
        // Asked before the new message is queued. If there are no bytes to send and the queue is
        // empty, nothing is under way and this call may write directly. The argument announces the
        // message about to come, so that more tells whether the transport would go on to it now.
        const auto [to_send, more, _type] = node->m_transport->GetBytesToSend(/*have_next_message=*/true);
        const bool queue_was_empty = to_send.empty() && node->m_send_queue.empty();
        node->m_send_memusage += msg.MemoryUsage();
        // Here the flag is only ever set, never cleared: the queue has just grown. Clearing it is
        // up to SocketSendData after bytes have gone out.
        if (node->m_send_memusage + node->m_transport->GetSendMemoryUsage() > m_send_buffer_limit) node->m_send_paused = true;
        node->m_send_queue.push_back(std::move(msg));
        // Write at once when the path was idle instead of waiting for the socket thread.
        if (queue_was_empty && more) std::tie(sent, data_left) = SocketSendData(*node);
    }
    // Counted after m_send_mutex is released, so that m_traffic_mutex is not taken while it is
    // held.
    if (sent) CountBytesSent(sent);
    // The socket thread may be waiting on this peer for reads only, having found nothing to send
    // when it began: without the wake-up the rest of a large message would wait for its timeout.
    if (data_left) WakeSocketThread();
}

bool CConnman::SocketThreadWakePendingForTest() const
{
    Sock::EventBits occurred{0};
    // Waits zero milliseconds and does not read the byte, so asking leaves the wake-up in place
    // for the socket thread.
    return m_socket_wake_recv && m_socket_wake_recv->Wait(std::chrono::milliseconds{0}, Sock::READABLE, &occurred) &&
           (occurred & Sock::READABLE);
}

bool CConnman::MessageThreadWakePendingForTest()
{
    LOCK(m_msg_mutex);
    return m_msg_wake;
}

void CConnman::WakeMessageThread()
{
    {
        LOCK(m_msg_mutex);
        // The flag keeps a wake-up that arrives while the message thread is still busy with a
        // pass: its wait tests the flag first and returns at once. A notification alone would be
        // lost if nobody were waiting.
        m_msg_wake = true;
    }
    m_msg_cond.notify_one();
}

// ----------------------------------------------------------------------------------------------
// Socket thread

bool CConnman::PastConnectGracePeriod(const CNode& node, std::chrono::microseconds now) const
{
    return node.m_connect_time + m_peer_timeout < now;
}

bool CConnman::InactivityCheck(const CNode& node, std::chrono::microseconds now) const
{
    // New peers are exempt from all the checks below. After the grace period a zero time can be
    // read as never, not as not yet.
    if (!PastConnectGracePeriod(node, now)) return false;
    const std::chrono::seconds last_send = node.m_last_send_time;
    const std::chrono::seconds last_recv = node.m_last_recv_time;
    const std::string text = node.DisconnectText(g_log_peer_addresses);
    if (last_recv.count() == 0 || last_send.count() == 0) {
        LogDebug(VXLog::NET, "socket no message in first %i seconds%s, %s\n", m_peer_timeout.count(),
                 std::string{last_recv.count() == 0 ? ", never received from peer" : ""} +
                     (last_send.count() == 0 ? ", never sent to peer" : ""),
                 text);
        return true;
    }
    // Sending and receiving are timed separately, so a connection on which only one direction
    // still works is dropped as well.
    if (now > last_send + IDLE_TIMEOUT) {
        LogDebug(VXLog::NET, "socket sending timeout: %is, %s\n",
                 std::chrono::duration_cast<std::chrono::seconds>(now - last_send).count(), text);
        return true;
    }
    if (now > last_recv + IDLE_TIMEOUT) {
        LogDebug(VXLog::NET, "socket receive timeout: %is, %s\n",
                 std::chrono::duration_cast<std::chrono::seconds>(now - last_recv).count(), text);
        return true;
    }
    // Reached when bytes have gone both ways but the version exchange is still unfinished after
    // the grace period. The transport's state just selects the wording of the log line.
    if (!node.m_handshake_done) {
        if (node.m_transport->GetInfo().transport_type == TransportKind::DETECTING) {
            LogDebug(VXLog::NET, "V2 handshake timeout, %s\n", text);
        } else {
            LogDebug(VXLog::NET, "version handshake timeout, %s\n", text);
        }
        return true;
    }
    return false;
}

bool V1RetryAllowed(bool v2_only_clearnet, const CAddress& address, const std::string& destination)
{
    // The rule below applies only with v2_only_clearnet set. An address in an IP network is then
    // refused a v1 retry, while a valid address in another network may have one.
    if (!v2_only_clearnet) return true;
    // A peer reached by name through a proxy has no valid address and is never retried in the clear.
    return !IsIpNetwork(address.GetGroupingNetwork()) && (address.IsValidAddress() || destination.empty());
}

void CConnman::DisconnectNodes()
{
    // Collected locally and moved to the shared queue at the end, so that m_reconnect_mutex is not
    // taken while m_peers_mutex is held.
    std::list<PendingReconnection> reconnections;
    {
        LOCK(m_peers_mutex);
        // Read once, so that the whole pass works with one answer even if the user switches
        // networking while it runs: peers dropped because the network is off are not queued for a
        // retry.
        const bool network_active = m_network_active;
        if (!network_active) {
            for (CNode* node : m_peers) {
                if (!node->m_disconnect_requested) {
                    LogDebug(VXLog::NET, "Network not active, %s\n", node->DisconnectText(g_log_peer_addresses));
                    node->m_disconnect_requested = true;
                }
            }
        }
        // The loop erases from m_peers, which would invalidate its iterators, so it walks a copy.
        const std::vector<CNode*> peers_copy = m_peers;
        for (CNode* node : peers_copy) {
            if (!node->m_disconnect_requested) continue;
            m_peers.erase(std::remove(m_peers.begin(), m_peers.end(), node), m_peers.end());
            if (network_active && V1RetryAllowed(m_v2_only_clearnet, node->m_address, node->m_destination) && node->m_transport->ShouldReconnectV1()) {
                // The outbound grant moves along with the retry, so the slot stays taken until the
                // peer has been dialled again. The Release below then has nothing left to give
                // back.
                reconnections.push_back({node->m_address, std::move(node->m_outbound_grant), node->m_destination,
                                         node->m_connection_type, /*use_v2=*/false});
                LogDebug(VXLog::NET, "retrying with v1 transport protocol for peer=%d\n", node->m_id);
            }
            node->m_outbound_grant.Release();
            node->CloseSocketDisconnect();
            // DemoteToStaleOutbound already took demoted peers off this count; taking them off a
            // second time would spoil it, and PickUnderservedNetwork relies on it.
            if (node->IsFullOutboundConn() && !node->m_is_stale_outbound) {
                --m_full_outbound_per_network[node->m_address.GetEffectiveNetwork()];
            }
            // Drops the reference that was taken when the peer was created. Snapshots in other
            // threads may still hold theirs, so the peer is parked in m_disconnected_peers and not
            // deleted here.
            node->Release();
            m_disconnected_peers.push_back(node);
        }
    }
    // Runs on each pass of the socket thread until the last user has let go. The count cannot rise
    // from zero again, because snapshots take references from m_peers and the peer is no longer in
    // it. This list has no lock: StopNodes touches it too, but only after the thread has been
    // joined.
    for (auto it = m_disconnected_peers.begin(); it != m_disconnected_peers.end();) {
        CNode* node = *it;
        const int refs = node->GetRefCount();
        Assert(refs >= 0, "nRefCount >= 0");
        if (refs == 0) {
            it = m_disconnected_peers.erase(it);
            DestroyNode(node);
        } else {
            ++it;
        }
    }
    LOCK(m_reconnect_mutex);
    m_reconnect_queue.splice(m_reconnect_queue.end(), reconnections);
}

size_t CConnman::ReconnectQueueSize() const
{
    LOCK(m_reconnect_mutex);
    return m_reconnect_queue.size();
}

void CConnman::DestroyNode(CNode* node)
{
    Assert(node, "pnode");
    // The message processor has to let go of its own state for the peer while the object still
    // exists, so this comes before the delete.
    m_msgproc->FinalizeNode(*node);
    delete node;
}

void CConnman::PublishPeerCount()
{
    size_t count;
    {
        LOCK(m_peers_mutex);
        count = m_peers.size();
    }
    // The interface is told only when the number has changed, and outside m_peers_mutex, so a
    // handler that asks for peer data does not run under that lock.
    if (count != m_reported_peer_count) {
        m_reported_peer_count = static_cast<unsigned int>(count);
        if (m_ui) m_ui->NotifyNumConnectionsChanged(static_cast<int>(count));
    }
}

Sock::EventsPerSock CConnman::CollectWaitSockets(const std::vector<CNode*>& nodes)
{
    Sock::EventsPerSock events;
    for (const ListenSocket& ls : m_listen_sockets) events.emplace(ls.sock, Sock::WaitEvents{Sock::READABLE});
    for (CNode* node : nodes) {
        // A peer with paused receiving is not polled for reading. Its data stays in the kernel's
        // buffer and TCP slows the sender down, until the message thread ends the pause and wakes
        // this thread.
        const bool select_recv = !node->m_recv_paused;
        bool select_send;
        {
            LOCK(node->m_send_mutex);
            // The transport is told whether messages are queued, because it may have no bytes
            // ready now and still be able to produce some from the next message; both cases ask
            // for a writable socket.
            const auto [bytes, more, _type] = node->m_transport->GetBytesToSend(!node->m_send_queue.empty());
            select_send = !bytes.empty() || more;
        }
        if (!select_recv && !select_send) continue;
        LOCK(node->m_socket_mutex);
        if (!node->m_socket) continue;
        Sock::EventBits requested{0};
        if (select_send) requested |= Sock::WRITABLE;
        // Both directions are requested together when both are wanted. Whether reading is put off
        // is decided after the write, in SocketHandlerConnected.
        if (select_recv) requested |= Sock::READABLE;
        events.emplace(node->m_socket, Sock::WaitEvents{requested});
    }
    return events;
}

void CConnman::WakeSocketThread() const
{
    if (!m_socket_wake_send) return;
    const char byte{0};
    // A full pair already holds a wake-up that has not been taken: this one is not needed.
    (void)m_socket_wake_send->SendBytes(&byte, 1, MSG_NOSIGNAL);
}

void CConnman::ServiceSockets()
{
    Sock::EventsPerSock events;
    {
        // The references taken here keep the peers alive through the wait and the handling. They
        // end with this block, before new connections are accepted.
        const NodesSnapshot snapshot{*this, /*shuffle=*/false};
        events = CollectWaitSockets(snapshot.Nodes());
        bool waited{false};
        if (!events.empty()) {
            // Any of the sockets can run the wait over all of them; the wake-up socket is added
            // after the choice, so that the wait stays with the sockets' own kind.
            const std::shared_ptr<const Sock> waiter{events.begin()->first};
            if (m_socket_wake_recv) events.emplace(m_socket_wake_recv, Sock::WaitEvents{Sock::READABLE});
            waited = waiter->WaitOnSockets(SOCKET_WAIT_TIMEOUT, events);
            if (m_socket_wake_recv) {
                const auto wake{events.find(m_socket_wake_recv)};
                if (waited && (wake->second.occurred & Sock::READABLE)) {
                    char drain[64];
                    // Reads until the pair is empty, so several wake-ups count as one and the next
                    // wait does not return at once for old bytes. The loop ends because the socket
                    // does not block.
                    while (m_socket_wake_recv->ReceiveBytes(drain, sizeof(drain), 0) > 0) {
                    }
                }
                // The wake-up socket belongs to no peer and no listener, so it is taken out before
                // the results are passed on.
                events.erase(wake);
            }
        }
        // With no socket to wait on, or after a failed wait, the thread sleeps for the same time
        // and does not spin. The sleep reports false when shutdown has begun.
        if (!waited) {
            if (!m_net_interrupt.SleepFor(SOCKET_WAIT_TIMEOUT)) return;
        }
        // Called even when no socket had an event, because it also checks the peers for
        // inactivity.
        SocketHandlerConnected(snapshot.Nodes(), events);
    }
    ServiceListenSockets(events);
}

void CConnman::SocketHandlerConnected(const std::vector<CNode*>& nodes, const Sock::EventsPerSock& events)
{
    const auto now = NodeNowMicros();
    for (CNode* node : nodes) {
        if (m_net_interrupt.IsTriggered()) return;
        bool recv_set{false}, send_set{false}, err_set{false};
        {
            LOCK(node->m_socket_mutex);
            if (!node->m_socket) continue;
            // A peer that was not polled in this round is missing from the results. Its three
            // flags stay false, and it still goes through the inactivity check at the end.
            const auto it = events.find(node->m_socket);
            if (it != events.end()) {
                recv_set = it->second.occurred & Sock::READABLE;
                send_set = it->second.occurred & Sock::WRITABLE;
                err_set = it->second.occurred & Sock::HAS_ERROR;
            }
        }
        if (send_set) {
            size_t sent;
            bool data_left;
            bool resumed;
            {
                LOCK(node->m_send_mutex);
                // Remembered under the same lock as the write, so that a pause that ends through
                // this write is noticed and the message thread can be told.
                const bool was_paused{node->m_send_paused};
                std::tie(sent, data_left) = SocketSendData(*node);
                resumed = was_paused && !node->m_send_paused;
            }
            // Reading is put off only if the write made progress. If two nodes both had full
            // buffers and both stopped reading, neither could ever send again.
            if (sent) {
                CountBytesSent(sent);
                // Finish writing before reading more from a peer we cannot keep up with.
                if (data_left) recv_set = false;
            }
            // The message thread sets a peer with paused sending aside until its next wake-up: no
            // new message may come to bring it (a peer waiting for the blocks it asked for sends
            // nothing), and the longest wait would hold up the requests already queued.
            if (resumed) WakeMessageThread();
        }
        // An error event also leads to a read: the call then returns the actual error or the end
        // of the stream, so both are handled in one place below.
        if (recv_set || err_set) {
            uint8_t buf[RECEIVE_CHUNK];
            ssize_t n{0};
            int err{0};
            {
                LOCK(node->m_socket_mutex);
                // The write above may have closed the socket, so it is tested again before
                // reading.
                if (!node->m_socket) continue;
                // One read per peer and pass. A fast sender cannot hold up the others this way,
                // and what is left is reported by the next wait.
                n = node->m_socket->ReceiveBytes(buf, sizeof(buf), 0);
                if (n < 0) err = LastSocketError();
            }
            if (n > 0) {
                bool complete{false};
                // Refused bytes mean that the stream can no longer be followed, so the connection
                // is closed and not resumed at some later byte.
                if (!node->AcceptReceivedBytes(std::span<const uint8_t>{buf, size_t(n)}, complete)) {
                    LogDebug(VXLog::NET, "receiving message bytes failed, %s\n", node->DisconnectText(g_log_peer_addresses));
                    node->CloseSocketDisconnect();
                }
                CountBytesReceived(n);
                // Bytes of an unfinished message stay with the transport. The message thread is
                // woken only when at least one whole message can be queued for it.
                if (complete) {
                    node->QueueReceivedForProcessing();
                    WakeMessageThread();
                }
            } else if (n == 0) {
                // Zero bytes is the orderly end of the stream. It is logged only if this side had
                // not already decided to disconnect.
                if (!node->m_disconnect_requested) {
                    LogDebug(VXLog::NET, "socket closed, %s\n", node->DisconnectText(g_log_peer_addresses));
                }
                node->CloseSocketDisconnect();
            } else if (!IsTransientIoError(err)) {
                if (!node->m_disconnect_requested) {
                    LogDebug(VXLog::NET, "socket recv error, %s: %s\n", node->DisconnectText(g_log_peer_addresses),
                             SocketErrorText(err));
                }
                node->CloseSocketDisconnect();
            }
        }
        if (InactivityCheck(*node, now)) node->m_disconnect_requested = true;
    }
}

void CConnman::RunSocketThread()
{
    // Each pass first clears away ended peers, then reports the count, then waits on the sockets.
    // A peer marked during one pass is therefore closed at the start of the next.
    while (!m_net_interrupt.IsTriggered()) {
        DisconnectNodes();
        PublishPeerCount();
        ServiceSockets();
    }
}

// ----------------------------------------------------------------------------------------------
// Message thread

void CConnman::ThreadMessageHandler()
{
    while (!m_msg_interrupt) {
        bool more_work{false};
        {
            // Held while processing only: other threads take it to keep message processing out.
            LOCK(g_message_processing_mutex);
            const NodesSnapshot snapshot{*this, /*shuffle=*/true};
            for (CNode* node : snapshot.Nodes()) {
                // Marked peers get no further processing. They are still in the snapshot because
                // the socket thread unlists them in its own time.
                if (node->m_disconnect_requested) continue;
                const uint64_t start = ThreadCpuNanos();
                const bool recv_was_paused{node->m_recv_paused};
                // Handles a limited share of this peer's messages and says whether more are
                // waiting, so the peers take turns and the rest follows in later passes.
                const bool more = m_msgproc->ProcessMessages(node, m_msg_interrupt);
                // The socket thread stopped watching a paused peer for reading: with no other event
                // it would go on waiting for its timeout before reading the bytes that follow.
                if (recv_was_paused && !node->m_recv_paused) WakeSocketThread();
                // A peer whose sending is paused does not count as waiting work. The loop would
                // otherwise spin without being able to answer it; the socket thread wakes this one
                // when sending can go on.
                more_work |= more && !node->m_send_paused;
                if (m_msg_interrupt) {
                    node->m_cpu_time += ThreadCpuNanos() - start;
                    return;
                }
                m_msgproc->SendMessages(node);
                node->m_cpu_time += ThreadCpuNanos() - start;
                if (m_msg_interrupt) return;
            }
        }
        // The processing mutex and the snapshot are released before the wait, so other threads can
        // shut out message processing and ended peers can be deleted while this thread sleeps.
        WAIT_LOCK(m_msg_mutex, lock);
        if (!more_work) {
            m_msg_cond.wait_until(lock, std::chrono::steady_clock::now() + MESSAGE_THREAD_WAIT,
                                  [this]() EXCLUSIVE_LOCKS_REQUIRED(m_msg_mutex) { return m_msg_wake; });
        }
        // Cleared with the lock held. After a pass that left work the flag is cleared without
        // waiting, which loses nothing because the next pass looks at all listed peers anyway.
        m_msg_wake = false;
    }
}

// ----------------------------------------------------------------------------------------------
// Accepting

void CConnman::ServiceListenSockets(const Sock::EventsPerSock& events)
{
    for (const ListenSocket& ls : m_listen_sockets) {
        if (m_net_interrupt.IsTriggered()) return;
        const auto it = events.find(ls.sock);
        // Takes one connection per listener and pass. If more are waiting, the listening socket is
        // still readable and the next wait reports it again.
        if (it != events.end() && (it->second.occurred & Sock::READABLE)) AcceptConnection(ls);
    }
}

namespace {
CService GetBindAddress(const Sock& sock)
{
    CService addr_bind;
    sockaddr_storage sockaddr_bind{};
    socklen_t len = sizeof(sockaddr_bind);
    // When the system does not tell, the result stays an unset address and the connection goes on;
    // just a warning is logged.
    if (sock.GetLocalName(reinterpret_cast<sockaddr*>(&sockaddr_bind), &len) == 0) {
        addr_bind.SetFromSockAddr(reinterpret_cast<const sockaddr*>(&sockaddr_bind), len);
    } else {
        LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "getsockname failed\n");
    }
    return addr_bind;
}
} // namespace

void CConnman::AcceptConnection(const ListenSocket& listen_socket)
{
    sockaddr_storage sockaddr{};
    socklen_t len = sizeof(sockaddr);
    auto sock = listen_socket.sock->AcceptIncoming(reinterpret_cast<struct sockaddr*>(&sockaddr), &len);
    if (!sock) {
        // These two codes say that no connection is waiting any more, for example because the
        // caller gave up between the wait and the accept, so they are not logged.
        const int err = LastSocketError();
        if (err != EAGAIN && err != EWOULDBLOCK) LogInfo("socket error accept failed: %s\n", SocketErrorText(err));
        return;
    }
    CService addr;
    if (!addr.SetFromSockAddr(reinterpret_cast<const struct sockaddr*>(&sockaddr), len)) {
        LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "Unknown socket family\n");
    } else {
        addr = PromoteToCjdnsIfReachable(addr);
    }
    const CService addr_bind = PromoteToCjdnsIfReachable(GetBindAddress(*sock));
    CreateNodeFromAcceptedSocket(std::move(sock), listen_socket.m_permissions, addr_bind, addr);
}

void CConnman::ApplyWhitelistPermissions(NetPermissionFlags& flags, std::optional<CNetAddr> addr,
                                         const std::vector<NetWhitelistPermissions>& ranges) const
{
    // Flags of all matching ranges add up. Without an address no range is consulted, but flags
    // that the listener itself brought along are still expanded below.
    if (addr) {
        for (const auto& range : ranges) {
            if (range.m_subnet.Contains(*addr)) flags |= range.m_flags;
        }
    }
    // Implicit marks an entry that named no permissions of its own. It is replaced here by the
    // concrete default set, with the two relay permissions depending on the options, so later code
    // never has to look at the marker.
    if (HasFlag(flags, NetPermissionFlags::Implicit)) {
        ClearFlag(flags, NetPermissionFlags::Implicit);
        if (m_implicit_forcerelay) flags |= NetPermissionFlags::ForceRelay;
        if (m_implicit_relay) flags |= NetPermissionFlags::Relay;
        flags |= NetPermissionFlags::NoBan | NetPermissionFlags::Mempool | NetPermissionFlags::Addr;
    }
}

void CConnman::CreateNodeFromAcceptedSocket(std::unique_ptr<Sock>&& sock, NetPermissionFlags permissions,
                                            const CService& addr_bind, const CService& addr)
{
    bool inbound_onion;
    // Decides whether the connection came through Tor. Listeners set aside for onion traffic
    // settle it by local address. Without them, and with m_listen_onion on, the first bind address
    // takes that role; if it is the wildcard address, only connections from the local machine
    // count.
    if (!m_onion_bind_addresses.empty()) {
        inbound_onion = std::find(m_onion_bind_addresses.begin(), m_onion_bind_addresses.end(), addr_bind) !=
                        m_onion_bind_addresses.end();
    } else if (m_listen_onion && !m_bind_addresses.empty() && addr_bind == m_bind_addresses.front()) {
        inbound_onion = addr_bind.IsUnspecifiedAddress() ? addr.IsLocalAddress() : true;
    } else {
        inbound_onion = false;
    }

    // An onion connection arrives from the local Tor process, so its source address says nothing
    // about the peer. Matching it against the ranges would give the permissions of that address to
    // all onion peers.
    ApplyWhitelistPermissions(permissions, inbound_onion ? std::optional<CNetAddr>{} : std::optional<CNetAddr>{addr},
                              m_inbound_whitelist);

    int inbound_count{0};
    {
        LOCK(m_peers_mutex);
        for (const CNode* node : m_peers) {
            // Demoted outbound peers have given up their outbound slot and are charged to the
            // inbound side, which keeps the total within m_max_connections.
            if (node->IsInbound() || node->m_is_stale_outbound) ++inbound_count;
        }
    }

    const std::string peer_text = addr.ToAddressPortString();
    if (!m_network_active) {
        LogDebug(VXLog::NET, "connection from %s dropped: not accepting new connections\n", peer_text);
        return;
    }
    if (!sock->CanUseSelect()) {
        LogInfo("connection from %s dropped: non-selectable socket\n", peer_text);
        return;
    }
    const int on{1};
    // Without this option small messages could be held back to be joined with later ones. A
    // failure costs only delay, so the connection is kept.
    if (sock->SetOption(IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == SOCKET_ERROR) {
        LogDebug(VXLog::NET, "connection from %s: unable to set TCP_NODELAY, continuing anyway\n", peer_text);
    }

    // A ban refuses the connection outright unless the peer has the NoBan permission; a
    // discouraged address is judged below by how much room is left.
    const bool noban = HasFlag(permissions, NetPermissionFlags::NoBan);
    if (m_ban_manager && !noban && m_ban_manager->IsBanned(addr)) {
        LogDebug(VXLog::NET, "connection from %s dropped (banned)\n", peer_text);
        return;
    }
    const bool discouraged = m_ban_manager && m_ban_manager->IsDiscouraged(addr);
    // Discouraged peers are turned away one slot earlier than others. With a limit of 10 and 9
    // inbound peers, 9 + 1 >= 10 refuses them, while an ordinary peer still gets the last slot.
    if (discouraged && !noban && inbound_count + 1 >= m_inbound_limit) {
        LogDebug(VXLog::NET, "connection from %s dropped (discouraged)\n", peer_text);
        return;
    }
    bool forced{false};
    if (inbound_count >= m_inbound_limit) {
        // Eviction only marks another peer, which leaves the list in the next DisconnectNodes
        // pass. Until then the number of inbound peers can lie above the limit.
        if (!AttemptToEvictConnection(HasFlag(permissions, NetPermissionFlags::ForceInbound))) {
            LogDebug(VXLog::NET, "failed to find an eviction candidate - connection dropped (full)\n");
            return;
        }
        forced = true;
    }

    // The counter is atomic because the socket, I2P and outbound threads all create peers; ids are
    // never handed out twice.
    const NodeId id = m_last_peer_id.fetch_add(1);
    const uint64_t nonce = KeyedRandomizer(SELF_NONCE_KEY_ID).WriteU64(uint64_t(id)).Finalize();
    const Network network = inbound_onion ? NET_ONION : addr.GetGroupingNetwork();
    const auto bind_bytes = addr_bind.GetRawBytes();
    // Keys the cached address answers by network, local address and local port, so inbound peers
    // that came in at the same place share one answer.
    const uint64_t network_key = KeyedRandomizer(ADDR_CACHE_KEY_ID)
                                     .WriteU64(uint64_t(network))
                                     .Write(bind_bytes)
                                     .WriteU64(addr_bind.GetPortNumber())
                                     .Finalize();
    const uint64_t services = m_offered_services;
    CNode* node = new CNode(id, std::move(sock), CAddress{addr, NODE_NONE}, KeyedNetGroup(addr), nonce, addr_bind,
                            /*destination=*/"", ConnectionType::INBOUND, inbound_onion, network_key,
                            CNodeOptions{
                                .m_permissions = permissions,
                                .m_i2p_session = nullptr,
                                .m_evict_first = discouraged,
                                .m_forced_inbound = forced,
                                .m_recv_flood_limit = m_recv_flood_limit,
                                .m_try_v2 = (services & NODE_P2P_V2) != 0,
                            });
    // This reference belongs to the entry in m_peers, and DisconnectNodes releases it when it
    // removes the entry.
    node->AddRef();
    // Must come before the peer is listed: as soon as it is in m_peers the message thread may
    // process it, and by then the message processor has to know it.
    m_msgproc->InitializeNode(*node, services);
    {
        LOCK(m_peers_mutex);
        m_peers.push_back(node);
    }
    LogDebug(VXLog::NET, "connection from %s accepted\n", peer_text);
    AddRandomEvent(static_cast<uint32_t>(id));
}

bool CConnman::AttemptToEvictConnection(bool force)
{
    std::vector<NodeEvictionCandidate> candidates;
    {
        LOCK(m_peers_mutex);
        for (const CNode* node : m_peers) {
            // A peer already on its way out will free its slot anyway. Choosing it would report
            // success without making more room.
            if (node->m_disconnect_requested) continue;
            candidates.push_back(NodeEvictionCandidate{
                .peer_id = node->m_id,
                .connected_at = node->m_connect_time,
                .min_ping = node->m_min_ping_rtt,
                .last_block_at = node->m_last_new_block_time,
                .last_tx_at = node->m_last_new_tx_time,
                .serves_wanted_services = node->m_offers_wanted_services,
                .relays_transactions = node->m_relays_transactions,
                .has_bloom_filter = node->m_has_bloom_filter,
                .net_group_key = node->m_netgroup_key,
                .prefer_eviction = node->m_evict_first,
                .is_local = node->m_address.IsLocalAddress(),
                .network = node->PeerNetwork(),
                .has_noban = HasFlag(node->m_permissions, NetPermissionFlags::NoBan),
                .connection_type = node->m_connection_type,
            });
        }
    }
    // Works on copied values without m_peers_mutex, so the selection does not hold up other
    // threads.
    const std::optional<NodeId> victim = SelectNodeToEvict(std::move(candidates), force);
    if (!victim) return false;
    LOCK(m_peers_mutex);
    for (CNode* node : m_peers) {
        // The lock was released during the selection, so the chosen peer is looked up again by id.
        // If it has left in the meantime, the result is false and the new connection is refused.
        if (node->m_id == *victim) {
            LogDebug(VXLog::NET, "selected %s connection for eviction, %s", ConnectionTypeToString(node->m_connection_type),
                     node->DisconnectText(g_log_peer_addresses));
            node->m_disconnect_requested = true;
            return true;
        }
    }
    return false;
}

// ----------------------------------------------------------------------------------------------
// Listening

bool CConnman::BindListenPort(const CService& addr_bind, bilingual_str& error, NetPermissionFlags permissions)
{
    sockaddr_storage sockaddr{};
    socklen_t len = sizeof(sockaddr);
    if (!addr_bind.ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &len)) {
        error = Untranslated(tinyformat::formatString("Bind address family for %s not supported", addr_bind.ToAddressPortString()));
        LogPrintLevel(VXLog::NET, VXLog::Level::Error, "%s\n", error.original);
        return false;
    }
    std::unique_ptr<Sock> sock = g_create_socket(reinterpret_cast<struct sockaddr*>(&sockaddr)->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (!sock) {
        error = Untranslated(tinyformat::formatString("Couldn't open socket for incoming connections (socket returned error %s)",
                                                      SocketErrorText(LastSocketError())));
        LogPrintLevel(VXLog::NET, VXLog::Level::Error, "%s\n", error.original);
        return false;
    }
    const int on{1};
    // Lets a restarted node bind its port again while old connections are still in TIME_WAIT. The
    // bind may work without it, so a failure is only logged.
    if (sock->SetOption(SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == SOCKET_ERROR) {
        error = Untranslated(tinyformat::formatString("Error setting SO_REUSEADDR on socket: %s, continuing anyway",
                                                      SocketErrorText(LastSocketError())));
        LogInfo("%s\n", error.original);
    }
    if (addr_bind.IsIPv6()) {
        // Keeps the IPv6 wildcard socket away from IPv4 traffic. Otherwise the IPv4 listener that
        // OpenAllListeners opens on the same port could fail to bind.
        if (sock->SetOption(IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) == SOCKET_ERROR) {
            error = Untranslated(tinyformat::formatString("Error setting IPV6_V6ONLY on socket: %s, continuing anyway",
                                                          SocketErrorText(LastSocketError())));
            LogInfo("%s\n", error.original);
        }
    }
    if (sock->BindTo(reinterpret_cast<struct sockaddr*>(&sockaddr), len) == SOCKET_ERROR) {
        const int err = LastSocketError();
        if (err == EADDRINUSE) {
            error = tinyformat::formatBilingual(TranslatableFormat<2>{"Unable to bind to %s on this computer. %s is probably already running."},
                                                addr_bind.ToAddressPortString(), CLIENT_NAME);
        } else {
            error = tinyformat::formatBilingual(TranslatableFormat<2>{"Unable to bind to %s on this computer (bind returned error %s)"},
                                                addr_bind.ToAddressPortString(), SocketErrorText(err));
        }
        LogPrintLevel(VXLog::NET, VXLog::Level::Error, "%s\n", error.original);
        return false;
    }
    LogInfo("Bound to %s\n", addr_bind.ToAddressPortString());
    if (sock->StartListening(SOMAXCONN) == SOCKET_ERROR) {
        error = tinyformat::formatBilingual(TranslatableFormat<1>{"Listening for incoming connections failed (listen returned error %s)"},
                                            SocketErrorText(LastSocketError()));
        LogPrintLevel(VXLog::NET, VXLog::Level::Error, "%s\n", error.original);
        return false;
    }
    // Only a socket that is bound and listening is stored. On the earlier returns the local owner
    // closes it.
    m_listen_sockets.push_back(ListenSocket{std::move(sock), permissions});
    return true;
}

bool CConnman::OpenListener(const CService& addr_in, int flags, NetPermissionFlags permissions)
{
    const CService addr = PromoteToCjdnsIfReachable(addr_in);
    bilingual_str error;
    if (!BindListenPort(addr, error, permissions)) {
        // BindListenPort has logged the error already; the flag decides only whether the user
        // interface shows it too.
        if ((flags & BIND_REPORT_ERROR) && m_ui) m_ui->ThreadSafeMessageBox(error, "", UiSignalInterface::STYLE_ERROR);
        return false;
    }
    // Advertised as an own address only if others can reach it, discovery is on and the caller did
    // not forbid it. Listeners that grant NoBan are meant for chosen peers and are not announced.
    if (addr.IsPubliclyRoutable() && g_discover_enabled && !(flags & BIND_NO_ADVERTISE) &&
        !HasFlag(permissions, NetPermissionFlags::NoBan)) {
        AddLocal(addr, LOCAL_SCORE_BIND);
    }
    return true;
}

bool CConnman::OpenAllListeners(const Options& options)
{
    // Addresses that the user named must all work, so the first failure ends the start. The
    // automatic onion and wildcard listeners further down are treated more leniently.
    for (const CService& addr : options.m_binds) {
        if (!OpenListener(addr, BIND_REPORT_ERROR, NetPermissionFlags::None)) return false;
    }
    for (const auto& wb : options.m_whitebinds) {
        if (!OpenListener(wb.m_service, BIND_REPORT_ERROR, wb.m_flags)) return false;
    }
    m_automatic_onion_bind_missing = false;
    for (const CService& addr : options.m_onion_binds) {
        if (!options.m_onion_bind_automatic) {
            if (!OpenListener(addr, BIND_REPORT_ERROR | BIND_NO_ADVERTISE, NetPermissionFlags::None)) return false;
            continue;
        }
        // Nobody asked for this one: its port may well be another server's (on main the RPC
        // server's), and the node is useful without it.
        if (OpenListener(addr, BIND_NO_ADVERTISE, NetPermissionFlags::None)) continue;
        m_automatic_onion_bind_missing = true;
        if (m_ui) {
            m_ui->ThreadSafeMessageBox(
                tinyformat::formatBilingual(
                    TranslatableFormat<1>{"Unable to bind to %s for Tor connections, so no Tor onion service is "
                                          "created. Setup a separate -bind=<addr>[:<port>]=onion configuration, or "
                                          "set -listenonion=0."},
                    addr.ToAddressPortString()),
                "", UiSignalInterface::STYLE_WARNING);
        }
    }
    if (!options.m_bind_on_any) return true;
    const uint16_t port = GetListeningPort();
    (void)OpenListener(CService{in6addr_any, port}, BF_NONE, NetPermissionFlags::None);
    const in_addr any4{INADDR_ANY};
    // The IPv4 listener decides. The IPv6 attempt before it had its result ignored, so a host
    // without IPv6 can still listen.
    if (OpenListener(CService{any4, port}, BIND_REPORT_ERROR, NetPermissionFlags::None)) return true;
    // The failure was reported. On another port than the standard one the user may move there; the
    // daemon answers no, and the node goes on without this listener.
    const uint16_t default_port{m_chain_params.GetDefaultPort()};
    if (port == default_port || !m_ui) return true;
    const bilingual_str question{tinyformat::formatBilingual(
        TranslatableFormat<2>{"Do you want to use the standard network port for %s (port %s) instead?"}, CLIENT_NAME,
        default_port)};
    const std::string non_interactive{
        tinyformat::formatBilingual(TranslatableFormat<1>{"Listen on port %s failed."}, port).translated};
    if (!m_ui->ThreadSafeQuestion(question, non_interactive, "",
                                  UiSignalInterface::STYLE_MODAL | UiSignalInterface::STYLE_BUTTON_OK |
                                      UiSignalInterface::STYLE_BUTTON_ABORT)) {
        return true;
    }
    // Stores the new port under -port, so code that reads the option later sees the port actually
    // tried and not the one that failed.
    g_process_args.ForceSetIntOption("-port", default_port);
    (void)OpenListener(CService{in6addr_any, default_port}, BF_NONE, NetPermissionFlags::None);
    return OpenListener(CService{any4, default_port}, BIND_REPORT_ERROR, NetPermissionFlags::None);
}

uint16_t CConnman::GetFirstListenPort() const
{
    if (m_listen_sockets.empty()) return 0;
    // Asks the socket itself and not the configuration, so a listener bound to port 0 yields the
    // port the system picked.
    return GetBindAddress(*m_listen_sockets.front().sock).GetPortNumber();
}

// ----------------------------------------------------------------------------------------------
// Outbound

SipHasher CConnman::KeyedRandomizer(uint64_t id) const
{
    SipHasher hasher{m_hash_key0, m_hash_key1};
    // The id keeps the uses apart: equal input hashed for net groups and for the address cache
    // gives unrelated values. The hasher is returned unfinished for the caller to add its data.
    hasher.WriteU64(id);
    return hasher;
}

uint64_t CConnman::KeyedNetGroup(const CNetAddr& addr) const
{
    // Peers in the same group get the same number, so eviction can compare groups without knowing
    // the addresses.
    const std::vector<unsigned char> group = m_netgroups.GetGroup(addr);
    return KeyedRandomizer(NETGROUP_KEY_ID).Write(group).Finalize();
}

uint16_t CConnman::DefaultPortForName(const std::string& name) const
{
    CNetAddr addr;
    // I2P destinations are used with port 0 here, so the chain's default port must not be added to
    // such a name.
    if (addr.SetFromSpecialName(name) && addr.IsI2P()) return 0;
    return m_chain_params.GetDefaultPort();
}

bool CConnman::IsAlreadyConnectedTo(const CAddress& addr)
{
    // The first test matches the address on any port. The second also finds a peer that is listed
    // under this text as its name.
    return FindNodeByAddress(addr) || FindNodeByName(addr.ToAddressPortString());
}

void CConnman::OpenConnection(const CAddress& addr_connect, bool count_failure, CSemaphoreGrant&& grant,
                              const char* destination, ConnectionType conn_type, bool use_v2)
{
    Assert(conn_type != ConnectionType::INBOUND);
    // When a test has installed this hook, the request is recorded there and no socket is opened.
    if (m_outbound_loop_seam.connect) {
        m_outbound_loop_seam.connect(addr_connect, count_failure, destination ? destination : "", conn_type, use_v2);
        return;
    }
    // The early returns leave grant untouched in the caller's hands, because an rvalue reference
    // moves nothing by itself. The caller's object then frees the slot.
    if (m_net_interrupt.IsTriggered() || !m_network_active) return;
    if (!destination) {
        // The ban list and the own-address test apply to dials by address. A destination given by
        // name is compared here only with the names of present peers; ConnectNode looks at what it
        // resolves to.
        if (m_ban_manager && (m_ban_manager->IsDiscouraged(addr_connect) || m_ban_manager->IsBanned(addr_connect))) return;
        if (IsOwnLocalAddress(addr_connect) || IsAlreadyConnectedTo(addr_connect)) return;
    } else if (FindNodeByName(destination)) {
        return;
    }
    CNode* node = ConnectNode(addr_connect, destination, count_failure, conn_type, use_v2);
    if (!node) return;
    // The peer now owns the slot and keeps it until it is disconnected or demoted to stale
    // outbound.
    node->m_outbound_grant = std::move(grant);
    m_msgproc->InitializeNode(*node, m_offered_services);
    {
        LOCK(m_peers_mutex);
        m_peers.push_back(node);
        // Changed under the same lock as m_peers, so the per-network count and the list agree for
        // whoever holds it.
        if (node->IsFullOutboundConn()) ++m_full_outbound_per_network[node->m_address.GetEffectiveNetwork()];
    }
    // Our "version" goes out from the message thread's send pass: without the wake-up it would
    // wait for the end of that thread's idle sleep. The socket thread is woken too: its current
    // wait does not cover the new socket, whose first bytes (a v2 key) would otherwise wait for
    // the end of that wait.
    WakeMessageThread();
    WakeSocketThread();
}

CNode* CConnman::ConnectNode(CAddress addr_connect, const char* destination, bool count_failure, ConnectionType conn_type,
                             bool use_v2)
{
    Assert(conn_type != ConnectionType::INBOUND);
    if (!destination) {
        if (IsOwnLocalAddress(addr_connect)) return nullptr;
        // Compares address and port, which is narrower than the test in OpenConnection. The peer
        // may also have connected since that test.
        if (FindNodeByService(addr_connect)) {
            LogInfo("Failed to open new connection, already connected\n");
            return nullptr;
        }
    }
    const int64_t seen_ago{NodeTimeSeconds() - TicksSinceEpoch<std::chrono::seconds>(addr_connect.nTime)};
    LogDebug(VXLog::NET, "trying %s connection %s lastseen=%.1fhrs\n", use_v2 ? "v2" : "v1",
             destination ? destination : addr_connect.ToAddressPortString(), destination ? 0.0 : double(seen_ago) / 3600.0);

    const uint16_t default_port = destination ? DefaultPortForName(destination) : m_chain_params.GetDefaultPort();
    std::vector<CAddress> targets;
    if (destination) {
        // With a name proxy configured no local DNS lookup is made, so the name is not revealed to
        // a resolver. It then stays unresolved and is given to the proxy further down.
        std::vector<CService> resolved = ResolveServiceAll(destination, default_port, g_name_lookup && !HasNameProxy(), 256);
        if (!resolved.empty()) {
            // Names often resolve to several addresses in a fixed order; the shuffle spreads the
            // connections over them.
            std::shuffle(resolved.begin(), resolved.end(), FastRandomContext{});
            for (const CService& service : resolved) {
                const CAddress target{PromoteToCjdnsIfReachable(service), NODE_NONE};
                if (!target.IsValidAddress()) {
                    LogDebug(VXLog::NET, "Resolver returned invalid address %s for %s\n", target.ToAddressPortString(), destination);
                    return nullptr;
                }
                // One address that is already connected gives up on the whole name and not just on
                // this address, so the name does not lead to a second connection to the same peer.
                if (FindNodeByService(target)) {
                    LogInfo("Not opening a connection to %s, already connected to %s\n", destination, target.ToAddressPortString());
                    return nullptr;
                }
                targets.push_back(target);
            }
        } else {
            // Nothing was resolved. For a dial by name alone this is the empty address, which
            // sends the loop to the name-proxy branch; for a reconnection it may be a valid
            // address that is dialled as it is.
            targets.push_back(addr_connect);
        }
    } else {
        targets.push_back(addr_connect);
    }

    std::unique_ptr<Sock> sock;
    std::unique_ptr<i2p::sam::Session> i2p_transient;
    std::optional<CService> i2p_bind;
    CAddress connected;
    for (const CAddress& target : targets) {
        // With v2-only clearnet a v1 dial to an IP address is skipped. A name without a valid
        // address is skipped too, because the network it leads to is not known here.
        if (m_v2_only_clearnet && !use_v2 &&
            (IsIpNetwork(target.GetGroupingNetwork()) || (destination && *destination && !target.IsValidAddress()))) {
            LogDebug(VXLog::NET, "skipping v1 connection to %s (-v2onlyclearnet)\n", target.ToAddressPortString());
            continue;
        }
        if (target.IsValidAddress()) {
            Proxy proxy;
            bool proxy_failed{false};
            const bool have_proxy = GetNetworkProxy(target.GetEffectiveNetwork(), proxy);
            if (target.IsI2P() && have_proxy) {
                i2p::Connection conn;
                bool connected{false};
                // With the long-lived session the node dials under its own I2P address. Otherwise
                // it takes an idle session, or makes a new one, and that session lives with the
                // connection.
                if (m_i2p_session) {
                    connected = m_i2p_session->Connect(target, conn, proxy_failed);
                } else {
                    {
                        LOCK(m_idle_i2p_sessions_mutex);
                        if (!m_idle_i2p_sessions.empty()) {
                            i2p_transient = std::move(m_idle_i2p_sessions.front());
                            m_idle_i2p_sessions.pop_front();
                        }
                    }
                    if (!i2p_transient) i2p_transient = std::make_unique<i2p::sam::Session>(proxy, &m_net_interrupt);
                    connected = i2p_transient->Connect(target, conn, proxy_failed);
                    if (!connected) {
                        LOCK(m_idle_i2p_sessions_mutex);
                        // Keep a few failed sessions: creating one is slow.
                        if (m_idle_i2p_sessions.size() < MAX_IDLE_I2P_SESSIONS) m_idle_i2p_sessions.push_back(std::move(i2p_transient));
                        // A failed session must not remain here, or it would be used for the next
                        // target or handed to the new peer. If the idle list was full, it ends
                        // now.
                        i2p_transient.reset();
                    }
                }
                if (connected) {
                    sock = std::move(conn.sock);
                    // The socket leads to the local I2P bridge, so asking it for its address would
                    // give the wrong answer. The address reported by the session is kept for the
                    // peer.
                    i2p_bind = conn.me;
                }
            } else if (have_proxy) {
                LogDebug(VXLog::PROXY, "Using proxy: %s to connect to %s\n", proxy.ToString(), target.ToAddressPortString());
                sock = ConnectViaProxy(proxy, target.ToAddressString(), target.GetPortNumber(), proxy_failed);
            } else {
                sock = ConnectDirectly(target, conn_type == ConnectionType::MANUAL);
            }
            // If the proxy itself failed, the target was never tried, and recording an attempt
            // would make a good address look bad.
            if (!proxy_failed) m_addrman.RecordAttempt(target, count_failure, NodeSeconds{NodeNowSeconds()});
        } else if (destination) {
            Proxy name_proxy;
            // The target has no valid address here, only a name, so it can be reached only through
            // a proxy that resolves names itself. Without one, sock stays empty.
            if (GetNameProxySetting(name_proxy)) {
                std::string host;
                uint16_t port{default_port};
                if (!SplitHostAndPort(destination, port, host)) host = destination;
                bool proxy_failed{false};
                sock = ConnectViaProxy(name_proxy, host, port, proxy_failed);
            }
        }
        // The first target that answers is used; the remaining addresses are not tried.
        if (sock) {
            connected = target;
            break;
        }
    }
    if (!sock) return nullptr;

    NetPermissionFlags permissions{NetPermissionFlags::None};
    ApplyWhitelistPermissions(permissions, connected, m_outbound_whitelist);
    const NodeId id = m_last_peer_id.fetch_add(1);
    const uint64_t nonce = KeyedRandomizer(SELF_NONCE_KEY_ID).WriteU64(uint64_t(id)).Finalize();
    const CService addr_bind = i2p_bind ? *i2p_bind : GetBindAddress(*sock);
    const auto bind_bytes = addr_bind.GetRawBytes();
    // The system picks an outbound socket's port anew for each connection. Writing 0 in its place
    // lets outbound peers on the same network and local address share one cached address answer.
    const uint64_t network_key = KeyedRandomizer(ADDR_CACHE_KEY_ID)
                                     .WriteU64(uint64_t(connected.GetGroupingNetwork()))
                                     .Write(bind_bytes)
                                     .WriteU64(0)
                                     .Finalize();
    CNode* node = new CNode(id, std::move(sock), connected, KeyedNetGroup(connected), nonce, addr_bind,
                            destination ? destination : "", conn_type, /*inbound_onion=*/false, network_key,
                            CNodeOptions{
                                .m_permissions = permissions,
                                .m_i2p_session = std::move(i2p_transient),
                                .m_evict_first = false,
                                .m_forced_inbound = false,
                                .m_recv_flood_limit = m_recv_flood_limit,
                                .m_try_v2 = use_v2,
                            });
    // Taken on behalf of the entry in m_peers that OpenConnection adds after this returns.
    node->AddRef();
    AddRandomEvent(static_cast<uint32_t>(id));
    return node;
}

bool CConnman::AddConnectionOfType(const std::string& address, ConnectionType conn_type, bool use_v2)
{
    if (conn_type == ConnectionType::INBOUND || conn_type == ConnectionType::MANUAL) return false;
    // Stays empty for the other types that are allowed here, such as feelers and address fetches,
    // which need only a free slot.
    std::optional<int> limit;
    if (conn_type == ConnectionType::OUTBOUND_FULL_RELAY) limit = m_full_relay_target;
    if (conn_type == ConnectionType::BLOCK_RELAY) limit = m_block_relay_target;
    if (limit) {
        int count{0};
        LOCK(m_peers_mutex);
        for (const CNode* node : m_peers) {
            if (node->m_connection_type == conn_type && !node->m_is_stale_outbound) ++count;
        }
        if (count >= *limit) return false;
    }
    if (!m_outbound_semaphore) return false;
    // Does not block: the caller gets false at once when all slots are taken.
    CSemaphoreGrant grant{*m_outbound_semaphore, /*try_only=*/true};
    if (!grant) return false;
    OpenConnection(CAddress{}, false, std::move(grant), address.c_str(), conn_type, use_v2);
    // True means that a dial was made, not that a peer is connected; OpenConnection reports no
    // result.
    return true;
}

void CConnman::QueueAddrFetch(const std::string& destination)
{
    LOCK(m_addr_fetch_mutex);
    m_addr_fetch_queue.push_back(destination);
}

void CConnman::OpenNextAddrFetch()
{
    std::string destination;
    {
        // The name is copied and removed under the lock, while the dial, which can take long, runs
        // without it and does not block QueueAddrFetch.
        LOCK(m_addr_fetch_mutex);
        if (m_addr_fetch_queue.empty()) return;
        destination = m_addr_fetch_queue.front();
        m_addr_fetch_queue.pop_front();
    }
    const bool use_v2 = (m_offered_services & NODE_P2P_V2) != 0;
    if (!m_outbound_semaphore) return;
    CSemaphoreGrant grant{*m_outbound_semaphore, /*try_only=*/true};
    if (grant) OpenConnection(CAddress{}, false, std::move(grant), destination.c_str(), ConnectionType::ADDR_FETCH, use_v2);
}

void CConnman::RunPendingReconnections()
{
    while (true) {
        std::list<PendingReconnection> item;
        {
            LOCK(m_reconnect_mutex);
            if (m_reconnect_queue.empty()) break;
            // Entries are moved out one at a time, so the lock is free during the dial and
            // DisconnectNodes can add more. The entry owns its grant, which is released with it at
            // the end of the round if the dial fails.
            item.splice(item.end(), m_reconnect_queue, m_reconnect_queue.begin());
        }
        auto& r = item.front();
        OpenConnection(r.m_address, /*count_failure=*/false, std::move(r.m_grant),
                       r.m_destination.empty() ? nullptr : r.m_destination.c_str(), r.m_conn_type, r.m_use_v2);
    }
}

CService CConnman::ResolveAddedNode(const std::string& name) const
{
    // Resolves numeric text only and asks no DNS server. A host name therefore gives an invalid
    // address, and callers fall back to comparing names.
    return PromoteToCjdnsIfReachable(ResolveNumericService(name, DefaultPortForName(name)));
}

bool CConnman::AddAddedNode(const AddedNodeEntry& entry)
{
    const CService resolved = ResolveAddedNode(entry.name);
    // An entry is a duplicate if its text is already listed or if both resolve to the same
    // service. When the new name does not resolve, only the text is compared.
    const bool valid = resolved.IsValidAddress();
    LOCK(m_added_nodes_mutex);
    for (const auto& listed : m_added_node_list) {
        if (listed.name == entry.name) return false;
        if (!valid) continue;
        const CService other = ResolveAddedNode(listed.name);
        if (other == resolved) return false;
        // For CJDNS the port is ignored, so the same address with another port counts as listed.
        if (resolved.IsCJDNS() && static_cast<const CNetAddr&>(other) == static_cast<const CNetAddr&>(resolved)) return false;
    }
    m_added_node_list.push_back(entry);
    return true;
}

bool CConnman::DropAddedNode(const std::string& name)
{
    LOCK(m_added_nodes_mutex);
    for (auto it = m_added_node_list.begin(); it != m_added_node_list.end(); ++it) {
        // The text must be exactly the one that was added. An existing connection to the peer is
        // not closed.
        if (it->name == name) {
            m_added_node_list.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<AddedNodeEntry> CConnman::GetAddedNodes() const
{
    LOCK(m_added_nodes_mutex);
    return m_added_node_list;
}

std::vector<AddedNodeStatus> CConnman::ListAddedNodes(bool include_connected) const
{
    // Works on a copy, so m_added_nodes_mutex is not held while m_peers_mutex is taken below.
    const std::vector<AddedNodeEntry> entries = GetAddedNodes();
    std::map<CService, bool> by_service;
    std::map<std::string, std::pair<bool, CService>> by_name;
    {
        LOCK(m_peers_mutex);
        for (const CNode* node : m_peers) {
            // Two indexes are needed because an added node can be numeric or a host name: valid
            // addresses are looked up by service, everything else by the name the peer carries.
            if (node->m_address.IsValidAddress()) by_service[node->m_address] = node->IsInbound();
            if (!node->m_display_name.empty()) by_name[node->m_display_name] = {node->IsInbound(), node->m_address};
        }
    }
    std::vector<AddedNodeStatus> out;
    out.reserve(entries.size());
    for (const AddedNodeEntry& entry : entries) {
        AddedNodeStatus status{entry, CService{}, false, false};
        const CService service = ResolveAddedNode(entry.name);
        // An entry that resolves is matched by address only, even if no peer is found there. The
        // name index serves entries that do not resolve.
        if (service.IsValidAddress()) {
            if (const auto it = by_service.find(service); it != by_service.end()) {
                status.resolved_address = service;
                status.connected = true;
                status.inbound = it->second;
            }
        } else if (const auto it = by_name.find(entry.name); it != by_name.end()) {
            status.resolved_address = it->second.second;
            status.connected = true;
            status.inbound = it->second.first;
        }
        if (status.connected && !include_connected) continue;
        out.push_back(std::move(status));
    }
    return out;
}

void CConnman::RunAddedNodeConnector()
{
    while (!m_net_interrupt.IsTriggered()) {
        if (!m_addnode_semaphore) return;
        // Blocks until a slot for added nodes is free. InterruptAll posts to the semaphore so that
        // this wait ends, and the next line then stops the thread.
        CSemaphoreGrant grant{*m_addnode_semaphore};
        if (m_net_interrupt.IsTriggered()) return;
        const std::vector<AddedNodeStatus> unconnected = ListAddedNodes(/*include_connected=*/false);
        for (const AddedNodeStatus& status : unconnected) {
            if (!grant) break;
            OpenConnection(CAddress{}, /*count_failure=*/false, std::move(grant), status.m_params.name.c_str(),
                           ConnectionType::MANUAL, status.m_params.try_v2_transport);
            if (!m_net_interrupt.SleepFor(std::chrono::milliseconds{500})) return;
            // Unlike the first grant this one does not block. Without a free slot the round ends,
            // and the remaining entries are looked at again after the pause.
            grant = CSemaphoreGrant{*m_addnode_semaphore, /*try_only=*/true};
        }
        // ThreadOpenConnections does this too, but that thread is not started in every
        // configuration, and retries over v1 must not depend on it.
        RunPendingReconnections();
        // Two seconds when there was nothing to dial, so a newly added node is noticed soon; a
        // minute after a round of dials, so unreachable nodes are not tried without a break.
        if (!m_net_interrupt.SleepFor(unconnected.empty() ? std::chrono::seconds{2} : std::chrono::seconds{60})) return;
    }
}

bool CConnman::DemoteToStaleOutbound(CNode& node, unsigned int max_stale)
{
    // Moves an outbound peer from the outbound budget to the inbound side, so that its slot can go
    // to another peer. If one of the limits forbids that, the peer is marked for disconnection and
    // the result is false. A peer can be demoted once.
    Assert(!node.m_is_stale_outbound);
    LOCK(m_peers_mutex);
    if (node.m_disconnect_requested) return false;
    unsigned int stale{0};
    int same_type{0}, inbound_side{0};
    for (const CNode* peer : m_peers) {
        if (peer->m_disconnect_requested) continue;
        if (peer->m_is_stale_outbound) ++stale;
        if (peer->m_connection_type == node.m_connection_type) ++same_type;
        // Counts the same peers that CreateNodeFromAcceptedSocket charges to the inbound limit;
        // the two have to agree for the total to hold.
        if (peer->IsInbound() || peer->m_is_stale_outbound) ++inbound_side;
    }
    const std::string text = node.DisconnectText(g_log_peer_addresses);
    if (stale >= max_stale) {
        LogDebug(VXLog::NET, "peer lacks NODE_BLAKE2B and already have %u stale outbound peers (limit %u), %s\n", stale, max_stale, text);
        node.m_disconnect_requested = true;
        return false;
    }
    const int target = node.m_connection_type == ConnectionType::OUTBOUND_FULL_RELAY ? m_full_relay_target : m_block_relay_target;
    // The peer itself is included in same_type. With a target of 8, nine peers of the type mean
    // eight besides this one, so no slot would be gained and it is dropped; with eight, demoting
    // it opens a place.
    if (same_type > target) {
        LogDebug(VXLog::NET, "peer lacks NODE_BLAKE2B and the outbound target is already full (%d/%d), %s\n", same_type - 1, target, text);
        node.m_disconnect_requested = true;
        return false;
    }
    // After the change the peer takes an inbound place, so one must be free: with a limit of 114
    // and 114 peers already there it is refused.
    if (m_inbound_limit <= inbound_side) {
        LogDebug(VXLog::NET, "peer lacks NODE_BLAKE2B and no room within -maxconnections, %s\n", text);
        node.m_disconnect_requested = true;
        return false;
    }
    // Flag, grant and per-network count change together under m_peers_mutex. DisconnectNodes later
    // reads the flag to know that the count has already been lowered.
    node.m_is_stale_outbound = true;
    node.m_outbound_grant.Release();
    if (node.IsFullOutboundConn()) --m_full_outbound_per_network[node.m_address.GetEffectiveNetwork()];
    LogDebug(VXLog::NET, "connected to stale outbound peer (%u/%u), %s\n", stale + 1, max_stale, ConnectionTypeToString(node.m_connection_type));
    return true;
}

int CConnman::CountFullOutboundConnections() const
{
    LOCK(m_peers_mutex);
    return int(std::count_if(m_peers.begin(), m_peers.end(), [](const CNode* n) {
        // Counts peers that finished the handshake, because the DNS seeding thread uses the number
        // to judge whether enough working peers have been found.
        return n->m_handshake_done && n->m_connection_type == ConnectionType::OUTBOUND_FULL_RELAY && !n->m_is_stale_outbound;
    }));
}

namespace {
int CountLiveOfType(const std::vector<CNode*>& peers, ConnectionType type)
{
    return int(std::count_if(peers.begin(), peers.end(), [type](const CNode* n) {
        // Peers still in the handshake or already being dropped are left out, so an excess
        // computed from this number is made up of working connections.
        return n->m_handshake_done && !n->m_disconnect_requested && n->m_connection_type == type && !n->m_is_stale_outbound;
    }));
}
} // namespace

int CConnman::ExtraFullOutboundCount() const
{
    LOCK(m_peers_mutex);
    // Going over the target is expected for a while when an extra peer is being tried. Below the
    // target the difference is negative and becomes 0.
    return std::max(CountLiveOfType(m_peers, ConnectionType::OUTBOUND_FULL_RELAY) - m_full_relay_target, 0);
}

int CConnman::ExtraBlockRelayCount() const
{
    LOCK(m_peers_mutex);
    return std::max(CountLiveOfType(m_peers, ConnectionType::BLOCK_RELAY) - m_block_relay_target, 0);
}

void CConnman::AddTestPeer(CNode* node)
{
    node->AddRef();
    LOCK(m_peers_mutex);
    m_peers.push_back(node);
    if (node->IsFullOutboundConn()) ++m_full_outbound_per_network[node->m_address.GetEffectiveNetwork()];
}

unsigned int CConnman::FullOutboundOnNetwork(Network net) const
{
    return m_full_outbound_per_network[net];
}

int CConnman::ThreadDNSAddressSeed(std::vector<std::string> seeds, bool seed_nodes_configured, bool force)
{
    // Works in three steps: gives configured seed nodes some time, decides how urgently DNS is
    // needed, then asks the seeds in random order with pauses between batches. The result is the
    // number of addresses received, and it ends early once enough full-relay peers are connected.
    constexpr std::chrono::seconds SEED_NODE_GRACE{30};
    int outbound{0};
    if (seed_nodes_configured) {
        LogInfo("-seednode enabled. Trying the provided seeds for %d seconds before defaulting to the dnsseeds.\n", SEED_NODE_GRACE.count());
        const auto start = NodeNowSeconds();
        while (!m_net_interrupt.IsTriggered()) {
            // Short sleeps let the loop notice new peers, the end of the grace period and shutdown
            // without much delay.
            if (!m_net_interrupt.SleepFor(std::chrono::milliseconds{500})) return 0;
            if (NodeNowSeconds() > start + SEED_NODE_GRACE) {
                LogInfo("Couldn't connect to enough peers via seed nodes. Handing fetch logic to the DNS seeds.\n");
                break;
            }
            outbound = CountFullOutboundConnections();
            if (outbound >= SEED_FULL_RELAY_THRESHOLD) {
                LogInfo("P2P peers available. Finished fetching data from seed nodes.\n");
                break;
            }
        }
    }
    if (seeds.empty()) {
        // Seed host names are deployment data: until the network has some, peers come from the user.
        LogInfo("This chain has no DNS seeds: give peers with -seednode, -addnode or -connect\n");
    }
    std::shuffle(seeds.begin(), seeds.end(), FastRandomContext{});

    int seeds_now{0};
    std::chrono::seconds wait{11};
    bool skip{false};
    // seeds_now is the number of seeds that may be asked without waiting first. It covers all of
    // them when forced or when no usable address is known, and otherwise stays 0, so that the
    // known addresses get a chance.
    if (force) {
        seeds_now = int(seeds.size());
        skip = seeds.empty() && outbound >= SEED_FULL_RELAY_THRESHOLD;
    } else {
        const size_t usable = m_addrman.CountUsable(SEED_SERVICES, 1000);
        if (usable > 0) {
            skip = outbound >= SEED_FULL_RELAY_THRESHOLD;
            // The more usable addresses are known, the longer they are given to produce peers: 11
            // seconds below 1000 of them, 300 seconds from there on.
            wait = usable < 1000 ? std::chrono::seconds{11} : std::chrono::seconds{300};
        } else {
            seeds_now = int(seeds.size());
            skip = seeds.empty() && outbound >= SEED_FULL_RELAY_THRESHOLD;
        }
    }
    if (skip) {
        LogInfo("Skipping DNS seeds. Enough peers have been found\n");
        return 0;
    }

    int found{0};
    for (const std::string& seed : seeds) {
        if (seeds_now == 0) {
            // With an empty address table waiting could not bring any peers, so the seed is asked
            // at once.
            if (m_addrman.Count() != 0) {
                LogInfo("Waiting %d seconds before querying DNS seeds.\n", wait.count());
                auto remaining = wait;
                while (remaining > std::chrono::seconds{0}) {
                    // The wait is cut into pieces of at most 11 seconds, with a look at the peer
                    // count after each. A wait of 300 seconds becomes 27 full pieces and one of 3.
                    const auto step = std::min(remaining, std::chrono::seconds{11});
                    if (!m_net_interrupt.SleepFor(step)) return found;
                    remaining -= step;
                    if (CountFullOutboundConnections() >= SEED_FULL_RELAY_THRESHOLD) {
                        if (found > 0) {
                            LogInfo("%d addresses found from DNS seeds\n", found);
                            LogInfo("P2P peers available. Finished DNS seeding.\n");
                        } else {
                            LogInfo("P2P peers available. Skipped DNS seeding.\n");
                        }
                        return found;
                    }
                }
            }
            // After the wait three seeds are asked in a row. Then the counter is back at 0 and the
            // wait repeats, giving new addresses time to turn into peers.
            seeds_now = 3;
        }
        if (m_net_interrupt.IsTriggered()) return found;
        if (!m_network_active) {
            // Said once: the wait may last as long as the user keeps networking off.
            LogInfo("Waiting for network to be reactivated before querying DNS seeds.\n");
            while (!m_network_active) {
                if (!m_net_interrupt.SleepFor(std::chrono::seconds{1})) return found;
            }
        }
        LogInfo("Loading addresses from DNS seed %s\n", seed);
        // With a name proxy in use no local DNS query is made. The seed is contacted as a peer
        // through the proxy and asked for addresses there.
        if (HasNameProxy()) {
            QueueAddrFetch(seed);
        } else {
            // The wanted service bits go into the host name in hexadecimal, so the seed can answer
            // with peers that offer them. Bits 0 and 3, for example, would give x9.
            const std::string host = tinyformat::formatString("x%x.%s", SEED_SERVICES, seed);
            CNetAddr source;
            if (!source.SetInternalFromName(host)) continue;
            const std::vector<CNetAddr> resolved = ResolveHostAll(host, 32, /*allow_lookup=*/true);
            if (!resolved.empty()) {
                FastRandomContext rng;
                const auto now = NodeNowSeconds();
                std::vector<CAddress> addresses;
                for (const CNetAddr& ip : resolved) {
                    uint64_t r;
                    do {
                        // Nineteen bits reach 524287; drawing again from 345600 upward keeps the
                        // values evenly spread. The addresses get a last-seen time between three
                        // days (259200 seconds) and just under seven days ago.
                        r = rng.RandomBits(19);
                    } while (r >= 345600);
                    addresses.emplace_back(CService{ip, m_chain_params.GetDefaultPort()}, SEED_SERVICES,
                                           NodeSeconds{now - std::chrono::seconds{259200 + r}});
                    ++found;
                }
                m_addrman.Add(addresses, source);
            } else {
                // When the lookup gives nothing, the seed is tried as a peer instead, which needs
                // only one address for its name.
                QueueAddrFetch(seed);
            }
        }
        --seeds_now;
    }
    LogInfo("%d addresses found from DNS seeds\n", found);
    return found;
}

void CConnman::RunI2PAcceptThread()
{
    Assert(m_i2p_session);
    // The address being advertised is kept here rather than read back from a connection record: a
    // failed listen leaves its record's address unset, and a session made again (after the bridge
    // came back, or with a new key file) may carry another address than the one advertised.
    std::optional<CService> advertised;
    std::chrono::seconds wait{1};
    // Each failure lengthens the pause by a second, from 1 up to 300, and a successful accept sets
    // it back to 1. False means that shutdown has begun.
    const auto back_off = [&] {
        if (!m_net_interrupt.SleepFor(wait)) return false;
        if (wait < std::chrono::minutes{5}) wait += std::chrono::seconds{1};
        return true;
    };
    while (!m_net_interrupt.IsTriggered()) {
        i2p::Connection conn;
        if (!m_i2p_session->Listen(conn)) {
            // Without a working listener nobody can reach the node under this address, so it is
            // withdrawn until listening succeeds again.
            if (advertised) {
                RemoveLocal(*advertised);
                advertised.reset();
            }
            if (!back_off()) return;
            continue;
        }
        // An empty optional differs from any address, so the first success advertises the address
        // too. Later rounds with the same address change nothing.
        if (advertised != conn.me) {
            if (advertised) RemoveLocal(*advertised);
            AddLocal(conn.me, LOCAL_SCORE_MANUAL);
            advertised = conn.me;
        }
        if (!m_i2p_session->Accept(conn)) {
            if (!back_off()) return;
            continue;
        }
        CreateNodeFromAcceptedSocket(std::move(conn.sock), NetPermissionFlags::None, conn.me, conn.peer);
        wait = std::chrono::seconds{1};
    }
}

void CConnman::SetTryNewOutboundPeer(bool flag)
{
    m_try_new_outbound = flag;
    LogDebug(VXLog::NET, "setting try another outbound peer=%s\n", flag ? "true" : "false");
}

void CConnman::StartExtraBlockRelayPeers()
{
    LogDebug(VXLog::NET, "enabling extra block-relay-only peers\n");
    m_extra_block_relay = true;
}

bool CConnman::IsAddedNodeAddress(const CAddress& addr) const
{
    LOCK(m_added_nodes_mutex);
    // The search runs for address candidates again and again, so its cost is bounded: with 24 or
    // more entries it is left out and the answer is false.
    if (m_added_node_list.size() >= 24) return false;
    const std::string without_port = addr.ToAddressString();
    const std::string with_port = addr.ToAddressPortString();
    for (const auto& entry : m_added_node_list) {
        // Compares text and resolves nothing, so an entry given as a host name does not match the
        // address behind it.
        if (entry.name == without_port || entry.name == with_port) return true;
    }
    return false;
}

std::unordered_set<Network> CConnman::ReachableNetworksWithoutAddresses() const
{
    std::unordered_set<Network> out;
    // Relies on the networks from NET_IPV4 to NET_CJDNS having consecutive values; a network
    // outside this range would not be looked at.
    for (int n = NET_IPV4; n <= int{NET_CJDNS}; ++n) {
        const Network net = static_cast<Network>(n);
        if (g_reachable_networks.Contains(net) && m_addrman.Count(net) == 0) out.insert(net);
    }
    return out;
}

bool CConnman::PickUnderservedNetwork(Network& network) const
{
    std::array<Network, 5> nets{NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS};
    // The first match wins below, so a random order keeps one network from being favoured each
    // time.
    std::shuffle(nets.begin(), nets.end(), FastRandomContext{});
    LOCK(m_peers_mutex);
    for (const Network net : nets) {
        // Three things must hold: the network can be reached, no full-relay outbound peer is on
        // it, and an address is known to dial. If none qualifies, network is left unset and the
        // result is false.
        if (g_reachable_networks.Contains(net) && m_full_outbound_per_network[net] == 0 && m_addrman.Count(net) != 0) {
            network = net;
            return true;
        }
    }
    return false;
}

void CConnman::SetOutboundLoopSeamForTest(OutboundLoopSeam seam, std::vector<CAddress> anchors)
{
    m_outbound_loop_seam = std::move(seam);
    m_anchor_addresses = std::move(anchors);
    if (!m_outbound_semaphore) {
        m_outbound_semaphore = std::make_unique<CSemaphore>(std::min(m_automatic_outbound_limit, m_max_connections));
    }
}

bool CConnman::OutboundLoopPause(std::chrono::microseconds duration)
{
    // True lets the loop go on and false ends the thread, whether the answer comes from a test's
    // hook or from the real sleep.
    if (m_outbound_loop_seam.pause) return m_outbound_loop_seam.pause(duration);
    return m_net_interrupt.SleepFor(duration);
}

void CConnman::ThreadOpenConnections(std::vector<std::string> connect, std::vector<std::string> seed_nodes)
{
    const bool use_v2 = (m_offered_services & NODE_P2P_V2) != 0;
    if (!connect.empty()) {
        // Only the given destinations; the pause after each grows by 500 ms per pass up to 5 s.
        for (int pass = 0; !m_net_interrupt.IsTriggered(); ++pass) {
            for (const std::string& dest : connect) {
                // The grant is empty: connections to fixed destinations do not use the slots of
                // m_outbound_semaphore. A destination that is still connected is passed over
                // inside OpenConnection.
                OpenConnection(CAddress{}, false, CSemaphoreGrant{}, dest.c_str(), ConnectionType::MANUAL, use_v2);
                for (int i = 0; i < std::min(pass, 10); ++i) {
                    if (!OutboundLoopPause(std::chrono::milliseconds{500})) return;
                }
            }
            if (!OutboundLoopPause(std::chrono::milliseconds{500})) return;
            RunPendingReconnections();
        }
        return;
    }

    FastRandomContext rng;
    // Draws exponentially distributed delays around the mean. The time of the next extra
    // connection then cannot be told from that of the last one.
    const auto exp_delay = [&](std::chrono::seconds mean) {
        return std::chrono::microseconds{std::llround(ExponentialFromUniform(rng.RandomU64()) * double(std::chrono::microseconds{mean}.count()))};
    };
    const auto start = NodeNowMicros();
    auto next_feeler = start + exp_delay(FEELER_MEAN_DELAY);
    auto next_extra_block_relay = start + exp_delay(EXTRA_BLOCK_RELAY_MEAN_DELAY);
    auto next_extra_network_peer = start + exp_delay(NETWORK_PEER_MEAN_DELAY);
    bool add_fixed_seeds = m_fixed_seeds;
    if (!add_fixed_seeds) LogInfo("Fixed seeds are disabled\n");
    const bool seed_nodes_configured = !seed_nodes.empty();
    auto seed_node_timer = start;
    // Seed nodes are used at the start only when no address is known. Otherwise they come into
    // play further down, if too few full-relay peers have been found after SEED_NODE_RETRY_DELAY.
    bool add_addr_fetch = !seed_nodes.empty() && m_addrman.Count() == 0;

    while (!m_net_interrupt.IsTriggered()) {
        if (add_addr_fetch && !seed_nodes.empty()) {
            const std::string seed = seed_nodes.back();
            // One seed node per turn, each used once; when the list is empty this source is
            // exhausted.
            seed_nodes.pop_back();
            QueueAddrFetch(seed);
            if (m_addrman.Count() == 0) {
                LogInfo("Empty addrman, adding seednode (%s) to addrfetch\n", seed);
            } else {
                LogInfo("Couldn't connect to peers from addrman after %d seconds. Adding seednode (%s) to addrfetch\n",
                        SEED_NODE_RETRY_DELAY.count(), seed);
            }
            add_addr_fetch = false;
        }
        OpenNextAddrFetch();
        // Paces the loop. The many continue statements below come back here, so a pass that finds
        // nothing to do cannot spin.
        if (!OutboundLoopPause(std::chrono::milliseconds{500})) return;
        RunPendingReconnections();
        if (!m_outbound_semaphore) return;
        // Blocks until an automatic slot is free. The grant belongs to this pass: unless
        // OpenConnection moves it into a peer, the slot is given back when the pass ends, also
        // through continue.
        CSemaphoreGrant grant{*m_outbound_semaphore};
        if (m_net_interrupt.IsTriggered()) return;

        if (add_fixed_seeds) {
            // Built-in seeds are a last resort, taken when a reachable network has no known
            // address and either a minute has passed or there is no other source to wait for.
            const auto empty_nets = ReachableNetworksWithoutAddresses();
            bool add_now{false};
            if (!empty_nets.empty() && NodeNowMicros() > start + std::chrono::seconds{60}) {
                LogInfo("Adding fixed seeds as 60 seconds have passed and addrman is empty for at least one reachable network\n");
                add_now = true;
            } else if (!empty_nets.empty() && !m_use_dns_seed && !seed_nodes_configured && GetAddedNodes().empty()) {
                LogInfo("Adding fixed seeds as -dnsseed=0 (or IPv4/IPv6 connections are disabled via -onlynet) and neither -addnode nor -seednode are provided\n");
                add_now = true;
            }
            if (add_now) {
                std::vector<CAddress> seeds = ConvertSeeds(m_chain_params.FixedSeeds());
                // Keeps just the seeds of the networks that lack addresses, so the other networks'
                // entries are not diluted with built-in ones.
                std::erase_if(seeds, [&](const CAddress& a) { return !empty_nets.contains(a.GetEffectiveNetwork()); });
                CNetAddr source;
                (void)source.SetInternalFromName("fixedseeds");
                m_addrman.Add(seeds, source);
                // Done at most once per run of the thread.
                add_fixed_seeds = false;
                LogInfo("Added %d fixed seeds from reachable networks.\n", seeds.size());
            }
        }

        // Counted afresh on each pass, so peers that have left or were demoted since then are
        // taken into account.
        OutboundTypeInputs in;
        {
            LOCK(m_peers_mutex);
            for (const CNode* node : m_peers) {
                if (node->IsFullOutboundConn() && !node->IsManualConn() && !node->m_is_stale_outbound) ++in.counts.full_relay;
                if (node->IsBlockOnlyConn() && !node->m_is_stale_outbound) ++in.counts.block_relay;
                if (node->IsFullOutboundConn() || node->IsBlockOnlyConn()) {
                    const Network net = node->m_address.GetNetwork();
                    // These networks have no address ranges that tell operators apart, so their
                    // peers are counted and not grouped. For the others the group is noted, and no
                    // second automatic peer is chosen from it. Demoted peers are included, since
                    // their group is still connected.
                    if (net == NET_ONION || net == NET_I2P || net == NET_CJDNS) {
                        ++in.counts.privacy_network;
                    } else {
                        in.counts.net_groups.insert(m_netgroups.GetGroup(node->m_address));
                    }
                }
            }
        }
        const auto now = NodeNowMicros();
        if (!seed_nodes.empty() && in.counts.full_relay < SEED_FULL_RELAY_THRESHOLD && now > seed_node_timer + SEED_NODE_RETRY_DELAY) {
            seed_node_timer = now;
            add_addr_fetch = true;
        }
        std::optional<Network> underserved;
        in.have_anchors = !m_anchor_addresses.empty();
        in.full_relay_target = m_full_relay_target;
        in.block_relay_target = m_block_relay_target;
        in.try_new_outbound = m_try_new_outbound;
        in.extra_block_relay = m_extra_block_relay;
        in.now = now;
        in.next_extra_block_relay = next_extra_block_relay;
        in.next_feeler = next_feeler;
        in.next_extra_network_peer = next_extra_network_peer;
        // Passed as a function so that ChooseOutboundType decides whether the search is made at
        // all. A hit is remembered in underserved and narrows the address draw to that network.
        in.pick_underserved_network = [&] {
            Network net;
            if (!PickUnderservedNetwork(net)) return false;
            underserved = net;
            return true;
        };
        const auto choice = ChooseOutboundType(in);
        if (!choice) continue;
        // Restarts the timer only for an extra connection, that is when the block-relay target is
        // already met and no anchor is used. Filling an ordinary slot leaves the timer alone.
        if (choice->type == ConnectionType::BLOCK_RELAY && !choice->anchor && in.counts.block_relay >= m_block_relay_target) {
            next_extra_block_relay = now + exp_delay(EXTRA_BLOCK_RELAY_MEAN_DELAY);
        }
        // Set before the dial, so a failed feeler also waits for the next turn and is not repeated
        // at once.
        if (choice->type == ConnectionType::FEELER) next_feeler = now + exp_delay(FEELER_MEAN_DELAY);
        if (choice->network_specific) next_extra_network_peer = now + exp_delay(NETWORK_PEER_MEAN_DELAY);

        m_addrman.ResolveCollisions();
        const NodeSeconds pass_now{std::chrono::duration_cast<std::chrono::seconds>(now)};
        const std::unordered_set<Network> reachable = underserved ? std::unordered_set<Network>{*underserved}
                                                                  : g_reachable_networks.All();
        CandidateRules rules{
            .type = choice->type,
            .now = pass_now,
            .full_relay_count = in.counts.full_relay,
            .is_own_local = [](const CNetAddr& a) { return IsOwnLocalAddress(CService{a, 0}); },
            .reachable = [](const CNetAddr& a) { return g_reachable_networks.Contains(a); },
            .has_desirable_services = [this](uint64_t services) { return m_msgproc->HasAllDesirableServiceFlags(services); },
            .is_added_node = [&](const CAddress& a) {
                // Peers the user has added belong to RunAddedNodeConnector. Dialling them here
                // would use up an automatic slot for a connection that is made anyway.
                if (!IsAddedNodeAddress(a)) return false;
                LogDebug(VXLog::NET, "Not making automatic %s%s connection to %s peer selected for manual (addnode) connection%s\n",
                         choice->network_specific ? "network-specific " : "", ConnectionTypeToString(choice->type),
                         NetworkName(a.GetNetwork()),
                         g_log_peer_addresses ? tinyformat::formatString(": %s", a.ToAddressPortString()) : std::string{});
                return true;
            },
        };

        std::optional<CAddress> target;
        for (int draw = 0; !m_net_interrupt.IsTriggered();) {
            // Anchors go first. When all of them have been used or rejected, the loop falls
            // through to ordinary draws without a new choice of type.
            if (choice->anchor && !m_anchor_addresses.empty()) {
                const CAddress anchor = m_anchor_addresses.back();
                m_anchor_addresses.pop_back();
                // A rejected anchor is already off the list, so this continue makes progress and
                // does not count as a draw.
                if (!anchor.IsValidAddress() || IsOwnLocalAddress(anchor) || !g_reachable_networks.Contains(anchor) ||
                    !m_msgproc->HasAllDesirableServiceFlags(anchor.nServices) ||
                    in.counts.net_groups.contains(m_netgroups.GetGroup(anchor))) {
                    continue;
                }
                LogDebug(VXLog::NET, "Trying to make an anchor connection to %s\n", anchor.ToAddressPortString());
                target = anchor;
                break;
            }
            // Bounds the search when the table holds mostly unsuitable addresses. The pass then
            // ends without a target, and the next one starts with fresh counts.
            if (++draw > MAX_OUTBOUND_DRAWS) break;
            CAddress addr;
            NodeSeconds last_try;
            if (choice->type == ConnectionType::FEELER) {
                // A feeler prefers an address whose place in the table is disputed and needs a
                // test. Without one it tries an address from the new entries, to find out whether
                // it works.
                std::tie(addr, last_try) = m_addrman.PickCollisionTest();
                if (!addr.IsValidAddress()) {
                    std::tie(addr, last_try) = m_addrman.Select(/*new_only=*/true, reachable);
                } else if (IsAlreadyConnectedTo(addr)) {
                    // An existing connection already proves that the address works, so it is
                    // recorded as good without a dial and the feeler goes to another address.
                    m_addrman.MarkGood(addr, pass_now);
                    std::tie(addr, last_try) = m_addrman.Select(/*new_only=*/true, reachable);
                }
            } else {
                std::tie(addr, last_try) = m_addrman.Select(/*new_only=*/false, reachable);
                // Avoids a second automatic peer in the same address group. Feelers skip this
                // test, as they are meant to check an address and not to stay.
                if (in.counts.net_groups.contains(m_netgroups.GetGroup(addr))) continue;
            }
            const CandidateVerdict verdict = JudgeOutboundCandidate(rules, addr, last_try, draw);
            // END gives up the search and TAKE accepts the address; any other verdict leads to a
            // new draw.
            if (verdict == CandidateVerdict::END) break;
            if (verdict == CandidateVerdict::TAKE) {
                target = addr;
                break;
            }
        }
        if (!target) continue;
        if (choice->type == ConnectionType::FEELER) {
            // A random delay of up to a second keeps feelers from going out in step with the
            // loop's other work.
            if (!OutboundLoopPause(std::chrono::microseconds{rng.RandomBelow(1'000'000)})) return;
            LogDebug(VXLog::NET, "Making feeler connection to %s\n", target->ToAddressPortString());
        }
        if (choice->network_specific) {
            LogDebug(VXLog::NET, "Making network specific connection to %s on %s.\n", target->ToAddressPortString(),
                     NetworkName(target->GetNetwork()));
        }
        // A failure is held against the address only when other connections show that the network
        // works; otherwise an outage would spoil the record of good addresses. With 125
        // connections allowed, min(124, 2) asks for two groups or privacy-network peers.
        const bool count_failures = in.counts.privacy_network + int(in.counts.net_groups.size()) >= std::min(m_max_connections - 1, 2);
        // The v2 transport is tried only when the address record says the peer supports it and
        // this node offers it as well.
        const bool v2 = (target->nServices & NODE_P2P_V2) && use_v2;
        OpenConnection(*target, count_failures, std::move(grant), nullptr, choice->type, v2);
    }
}
