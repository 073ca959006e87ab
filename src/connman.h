// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CONNMAN_H
#define VESSARO_CONNMAN_H

// The node's connection manager: listening sockets, the live peers, the socket thread ("net"),
// the message thread ("msghand"), outbound connections ("opencon", "addcon") and the traffic
// counters with the daily upload budget.

#include <crypto/siphash.h>
#include <i2p.h>
#include <net_peer.h>
#include <net_permissions.h>
#include <netaddress.h>
#include <sync.h>
#include <util/semaphore.h>
#include <util/sock.h>
#include <util/threadinterrupt.h>
#include <util/translation.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

class AddrMan;
class BanMan;
class CChainParams;
class CScheduler;
class NetGroupManager;
class UiSignalInterface;

/** Held by the message thread while it processes; released while it sleeps, so others can take it. */
extern Mutex g_message_processing_mutex;

/** Longest readiness wait of one socket-thread iteration. */
inline constexpr std::chrono::milliseconds SOCKET_WAIT_TIMEOUT{50};
/** No send, or no receive, for this long disconnects a peer. */
inline constexpr std::chrono::seconds IDLE_TIMEOUT{20 * 60};
/** Longest sleep of the message thread when no peer has more work. */
inline constexpr std::chrono::milliseconds MESSAGE_THREAD_WAIT{100};
/** Length of one upload-budget cycle. */
inline constexpr std::chrono::seconds UPLOAD_CYCLE{24 * 60 * 60};
/** Block-relay-only peers remembered across restarts. */
inline constexpr size_t MAX_BLOCK_RELAY_ONLY_ANCHORS{2};
/** Most failed transient I2P sessions kept for reuse. */
inline constexpr size_t MAX_IDLE_I2P_SESSIONS{10};
/** Default grace period of a new peer and default "-peertimeout". */
inline constexpr int64_t DEFAULT_PEER_CONNECT_TIMEOUT{60};

/**
 * Whether a failed v2 connection may be retried over v1: always, unless "-v2onlyclearnet" is on;
 * then only for peers outside IPv4 and IPv6.
 */
bool V1RetryAllowed(bool v2_only_clearnet, const CAddress& address, const std::string& destination);

/** A whitelist range and the permissions it grants. */
struct NetWhitelistPermissions {
    NetPermissionFlags m_flags{NetPermissionFlags::None};
    CSubNet m_subnet;
};

/** A "-whitebind" entry. */
struct NetWhitebindPermissions {
    NetPermissionFlags m_flags{NetPermissionFlags::None};
    CService m_service;
};

/** A listening socket and the permissions of the peers accepted on it. */
struct ListenSocket {
    std::shared_ptr<Sock> sock;
    NetPermissionFlags m_permissions{NetPermissionFlags::None};
};

/** An outbound v2 attempt to be retried over v1 once its connection is gone. */
struct PendingReconnection {
    CAddress m_address;
    CSemaphoreGrant m_grant;
    std::string m_destination;
    ConnectionType m_conn_type;
    bool m_use_v2;
};

/** A "-addnode" destination or one added by RPC. */
struct AddedNodeEntry {
    std::string name;
    bool try_v2_transport;
};

/** An added node and whether a peer connection to it exists. */
struct AddedNodeStatus {
    AddedNodeEntry m_params;
    CService resolved_address;
    bool connected{false};
    bool inbound{false};
};

class CConnman
{
public:
    struct Options {
        uint64_t m_offered_services{0};
        int m_max_connections{0};
        UiSignalInterface* m_ui{nullptr};
        NetEventsInterface* m_msgproc{nullptr};
        BanMan* m_ban_manager{nullptr};
        uint32_t m_send_buffer_limit{0};
        uint32_t m_recv_flood_limit{0};
        uint64_t m_upload_target{0};
        int64_t m_peer_timeout{DEFAULT_PEER_CONNECT_TIMEOUT};
        std::vector<std::string> m_seed_nodes;
        std::vector<NetWhitelistPermissions> m_inbound_whitelist;
        std::vector<NetWhitelistPermissions> m_outbound_whitelist;
        std::vector<NetWhitebindPermissions> m_whitebinds;
        std::vector<CService> m_binds;
        std::vector<CService> m_onion_binds;
        //! m_onion_binds holds only the target that start-up chose itself, no "-bind": it is
        //! optional, and failing to bind it is a warning
        bool m_onion_bind_automatic{false};
        bool m_listen_onion{false};
        bool m_bind_on_any{false};
        bool m_use_address_book{true};
        std::vector<std::string> m_connect_to;
        std::vector<std::string> m_added_node_texts;
        bool m_accept_i2p{false};
        bool m_implicit_forcerelay{false};
        bool m_implicit_relay{true};
        bool m_capture_enabled{false};
        bool m_v2_only_clearnet{false};
        //! whether the "dnsseed" thread runs ("-dnsseed")
        bool m_dns_seed{true};
        //! whether the chain's fixed seeds may be added ("-fixedseeds")
        bool m_fixed_seeds{true};
    };

    CConnman(uint64_t key0, uint64_t key1, AddrMan& addrman, const NetGroupManager& netgroups,
             const CChainParams& chain_params, bool network_active = true);
    ~CConnman();
    CConnman(const CConnman&) = delete;
    CConnman& operator=(const CConnman&) = delete;

    void ApplyOptions(const Options& options) EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex, !m_added_nodes_mutex);

    /** Opens the listeners and starts the threads; false (with a message to the user) when that fails. */
    bool Start(CScheduler& scheduler, const Options& options)
        EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex, !m_added_nodes_mutex, !m_msg_mutex, !m_addr_fetch_mutex, !m_reconnect_mutex);
    void InterruptAll() EXCLUSIVE_LOCKS_REQUIRED(!m_msg_mutex);
    void JoinThreads();
    void StopNodes() EXCLUSIVE_LOCKS_REQUIRED(!m_reconnect_mutex);

    // Network switch
    void SetNetworkActive(bool active);
    bool GetNetworkActive() const { return m_network_active; }
    /** Whether automatic outbound connections come from the address manager ("-connect" turns it off). */
    bool GetUseAddressBook() const { return m_use_address_book; }

    // Traffic and upload budget
    void CountBytesReceived(uint64_t bytes) { m_total_bytes_received += bytes; }
    void CountBytesSent(uint64_t bytes) EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex);
    uint64_t GetTotalBytesRecv() const { return m_total_bytes_received; }
    uint64_t GetTotalBytesSent() const EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex);
    uint64_t GetUploadTarget() const EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex);
    /** Changes the upload budget of the running node (bytes per cycle, 0 for none); the budget
     *  left and the target-reached answers follow at once. */
    void SetUploadTarget(uint64_t target) EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex);
    uint64_t GetUploadBudgetLeft() const EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex);
    std::chrono::seconds GetUploadCycleTimeLeft() const EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex);
    static constexpr std::chrono::seconds GetUploadCycleLength() { return UPLOAD_CYCLE; }
    bool IsUploadTargetReached(bool historical) const EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex);

    // Peer queries and control
    enum NumConnections { CONNECTIONS_IN = 1, CONNECTIONS_OUT = 2, CONNECTIONS_ALL = 3 };
    size_t GetNodeCount(int flags) const;
    void GetNodeStats(std::vector<PeerConnectionStats>& stats) const;
    bool ApplyToConnectedNode(NodeId id, const std::function<bool(CNode*)>& func);
    /** Runs the function on every fully connected peer, with the peer list locked. */
    void ForEachNode(const std::function<void(CNode*)>& func);
    static bool IsFullyConnected(const CNode* node);
    CNode* FindNodeByName(const std::string& name);
    CNode* FindNodeByAddress(const CNetAddr& addr);
    CNode* FindNodeByService(const CService& addr);
    /** False when an outbound peer that has not finished its handshake carries this nonce (a connection to ourselves). */
    bool CheckSelfConnectNonce(uint64_t nonce);
    std::vector<CAddress> ListBlockRelayPeers() const;
    bool SeveralFullOutboundOn(Network net) const { return m_full_outbound_per_network[net] > 1; }
    uint64_t GetOfferedServices() const { return m_offered_services; }
    /** Service bits offered to peers from now on (a loaded snapshot turns full service into limited). */
    void AddOfferedServices(uint64_t services) { m_offered_services |= services; }
    void RemoveOfferedServices(uint64_t services) { m_offered_services &= ~services; }
    uint32_t GetAsnForAddress(const CNetAddr& addr) const;
    /** A hasher under the connection manager's secret keys, specialised by the identifier. */
    SipHasher DeterministicHasher(uint64_t id) const { return KeyedRandomizer(id); }
    /** A fresh sample of the address manager without banned or discouraged addresses. */
    std::vector<CAddress> GetAddresses(size_t max_addresses, size_t max_pct, std::optional<Network> network,
                                       bool filtered = true) const;
    /** The answer for this requestor's class (network, local address and port), kept for 21 to 27 hours. */
    std::vector<CAddress> GetAddresses(const CNode& requestor, size_t max_addresses, size_t max_pct)
        EXCLUSIVE_LOCKS_REQUIRED(!m_addr_answer_cache_mutex);
    /** Saves the address manager to peers.dat. */
    void DumpAddresses();
    void RunAsmapHealthCheck();

    bool DisconnectNode(NodeId id);
    bool DisconnectNode(const std::string& name);
    bool DisconnectNode(const CSubNet& subnet);
    bool DisconnectNode(const CNetAddr& addr);

    /** Queues a message; writes at once from the caller's thread when the peer's send path was idle. */
    void PushMessage(CNode* node, CSerializedNetMsg&& msg) EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex);
    void WakeMessageThread() EXCLUSIVE_LOCKS_REQUIRED(!m_msg_mutex);
    /** Whether a wake-up of the message thread is waiting to be taken (tests). */
    bool MessageThreadWakePendingForTest() EXCLUSIVE_LOCKS_REQUIRED(!m_msg_mutex);
    /** Ends the socket thread's current readiness wait early, so that a new peer's socket joins the next one. */
    void WakeSocketThread() const;
    /** Whether a wake-up of the socket thread is waiting to be taken (tests). */
    bool SocketThreadWakePendingForTest() const;
    /** Whether a peer's first m_peer_timeout seconds have passed (then the inactivity checks apply). */
    bool PastConnectGracePeriod(const CNode& node, std::chrono::microseconds now) const;

    // Outbound
    bool AddConnectionOfType(const std::string& address, ConnectionType conn_type, bool use_v2 = false)
        EXCLUSIVE_LOCKS_REQUIRED(!m_reconnect_mutex, !m_idle_i2p_sessions_mutex, !m_msg_mutex);
    void OpenConnection(const CAddress& addr_connect, bool count_failure, CSemaphoreGrant&& grant,
                        const char* destination, ConnectionType conn_type, bool use_v2) EXCLUSIVE_LOCKS_REQUIRED(!m_idle_i2p_sessions_mutex, !m_msg_mutex);
    void QueueAddrFetch(const std::string& destination) EXCLUSIVE_LOCKS_REQUIRED(!m_addr_fetch_mutex);
    /** Appends the entry unless the same name or service is listed. */
    bool AddAddedNode(const AddedNodeEntry& entry) EXCLUSIVE_LOCKS_REQUIRED(!m_added_nodes_mutex);
    /** Removes the first entry of exactly this name. */
    bool DropAddedNode(const std::string& name) EXCLUSIVE_LOCKS_REQUIRED(!m_added_nodes_mutex);
    std::vector<AddedNodeEntry> GetAddedNodes() const EXCLUSIVE_LOCKS_REQUIRED(!m_added_nodes_mutex);
    /** The added nodes with their connection state. */
    std::vector<AddedNodeStatus> ListAddedNodes(bool include_connected) const EXCLUSIVE_LOCKS_REQUIRED(!m_added_nodes_mutex);

    // Listening
    enum BindFlags { BF_NONE = 0, BIND_REPORT_ERROR = 1 << 0, BIND_NO_ADVERTISE = 1 << 1 };
    bool BindListenPort(const CService& bind_addr, bilingual_str& error, NetPermissionFlags permissions);
    bool OpenListener(const CService& addr, int flags, NetPermissionFlags permissions);
    /** The "-bind", "-whitebind" and onion listeners, then the wildcard ones; false makes the start fail. */
    bool OpenAllListeners(const Options& options);
    /** Whether the start went on without the automatic onion listener, which it could not bind: an
     *  onion service must then not be created, since it would point at a port the node does not hold. */
    bool MissesAutomaticOnionBind() const { return m_automatic_onion_bind_missing; }

    /** Grants the permissions of every range that contains the address, then resolves the implicit mark. */
    void ApplyWhitelistPermissions(NetPermissionFlags& flags, std::optional<CNetAddr> addr,
                                   const std::vector<NetWhitelistPermissions>& ranges) const;
    /** Admission of an accepted socket. */
    void CreateNodeFromAcceptedSocket(std::unique_ptr<Sock>&& sock, NetPermissionFlags permissions,
                                      const CService& addr_bind, const CService& addr);
    /** Marks one inbound peer for disconnection to make room; false when nobody may go. */
    bool AttemptToEvictConnection(bool force);

    // Limits derived from the options.
    int MaxConnections() const { return m_max_connections; }
    int FullRelayTarget() const { return m_full_relay_target; }
    int BlockRelayTarget() const { return m_block_relay_target; }
    int AutomaticOutboundLimit() const { return m_automatic_outbound_limit; }
    int InboundLimit() const { return m_inbound_limit; }

    /** The local port of the first listening socket (tests bind port 0). */
    uint16_t GetFirstListenPort() const;

    // Thread bodies and their steps, public so that tests can drive single steps.
    void RunSocketThread() EXCLUSIVE_LOCKS_REQUIRED(!m_reconnect_mutex, !m_traffic_mutex, !m_msg_mutex);
    void ServiceSockets() EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex, !m_msg_mutex);
    void DisconnectNodes() EXCLUSIVE_LOCKS_REQUIRED(!m_reconnect_mutex);
    bool InactivityCheck(const CNode& node, std::chrono::microseconds now) const;
    void ThreadMessageHandler() EXCLUSIVE_LOCKS_REQUIRED(!m_msg_mutex);
    void RunPendingReconnections() EXCLUSIVE_LOCKS_REQUIRED(!m_reconnect_mutex, !m_idle_i2p_sessions_mutex, !m_msg_mutex);
    /** Body of "i2paccept". */
    void RunI2PAcceptThread();
    void OpenNextAddrFetch() EXCLUSIVE_LOCKS_REQUIRED(!m_addr_fetch_mutex, !m_idle_i2p_sessions_mutex, !m_msg_mutex);
    void RunAddedNodeConnector() EXCLUSIVE_LOCKS_REQUIRED(!m_added_nodes_mutex, !m_reconnect_mutex, !m_idle_i2p_sessions_mutex, !m_msg_mutex);
    void ThreadOpenConnections(std::vector<std::string> connect, std::vector<std::string> seed_nodes)
        EXCLUSIVE_LOCKS_REQUIRED(!m_addr_fetch_mutex, !m_reconnect_mutex, !m_added_nodes_mutex, !m_idle_i2p_sessions_mutex, !m_msg_mutex);
    size_t ReconnectQueueSize() const EXCLUSIVE_LOCKS_REQUIRED(!m_reconnect_mutex);
    /**
     * Body of "dnsseed": asks the DNS seeds for addresses when the node is short of them or of
     * peers, in batches of three with waits in between. Returns the number of addresses found.
     */
    int ThreadDNSAddressSeed(std::vector<std::string> seeds, bool seed_nodes_configured, bool force)
        EXCLUSIVE_LOCKS_REQUIRED(!m_addr_fetch_mutex);

    // Stale and extra outbound peers (set by the peer manager).
    /** Keeps an outbound peer that lacks NODE_BLAKE2B as a stale peer; false (and the peer marked for disconnection) when refused. */
    bool DemoteToStaleOutbound(CNode& node, unsigned int max_stale);
    int CountFullOutboundConnections() const;
    int ExtraFullOutboundCount() const;
    int ExtraBlockRelayCount() const;
    /** Lists a peer made outside the connect and accept paths (tests); the manager takes ownership. */
    void AddTestPeer(CNode* node);
    /** Live full-relay and manual outbound peers on a network (stale ones left out). */
    unsigned int FullOutboundOnNetwork(Network net) const;
    void SetTryNewOutboundPeer(bool flag);
    bool GetTryNewOutboundPeer() const { return m_try_new_outbound; }
    void StartExtraBlockRelayPeers();
    /** Whether the address names an added node (only looked at while fewer than 24 are listed). */
    bool IsAddedNodeAddress(const CAddress& addr) const EXCLUSIVE_LOCKS_REQUIRED(!m_added_nodes_mutex);
    /** Reachable networks of which the address manager knows no address. */
    std::unordered_set<Network> ReachableNetworksWithoutAddresses() const;
    /** A reachable network without a full outbound peer whose addresses the address manager knows. */
    bool PickUnderservedNetwork(Network& network) const;

    /**
     * Test seam of the "opencon" loop: `pause` stands in for each of its interruptible waits (false
     * ends the loop as the interrupt would), and `connect` receives each connection that would be
     * opened instead of opening it.
     */
    struct OutboundLoopSeam {
        std::function<bool(std::chrono::microseconds)> pause;
        std::function<void(const CAddress& address, bool count_failure, const std::string& destination,
                           ConnectionType conn_type, bool use_v2)>
            connect;
    };
    /** Installs the seam and the anchors, and sizes the automatic-connection slots, as Start would (tests). */
    void SetOutboundLoopSeamForTest(OutboundLoopSeam seam, std::vector<CAddress> anchors);

private:
    /** Peers referenced for the life of the object. */
    class NodesSnapshot
    {
    public:
        NodesSnapshot(const CConnman& connman, bool shuffle);
        ~NodesSnapshot();
        NodesSnapshot(const NodesSnapshot&) = delete;
        NodesSnapshot& operator=(const NodesSnapshot&) = delete;
        const std::vector<CNode*>& Nodes() const { return m_nodes; }

    private:
        std::vector<CNode*> m_nodes;
    };

    Sock::EventsPerSock CollectWaitSockets(const std::vector<CNode*>& nodes);
    void SocketHandlerConnected(const std::vector<CNode*>& nodes, const Sock::EventsPerSock& events)
        EXCLUSIVE_LOCKS_REQUIRED(!m_traffic_mutex, !m_msg_mutex);
    void ServiceListenSockets(const Sock::EventsPerSock& events);
    void AcceptConnection(const ListenSocket& listen_socket);
    std::pair<size_t, bool> SocketSendData(CNode& node) EXCLUSIVE_LOCKS_REQUIRED(node.m_send_mutex);
    void DestroyNode(CNode* node);
    void PublishPeerCount();
    CNode* ConnectNode(CAddress addr_connect, const char* destination, bool count_failure, ConnectionType conn_type, bool use_v2)
        EXCLUSIVE_LOCKS_REQUIRED(!m_idle_i2p_sessions_mutex);
    bool IsAlreadyConnectedTo(const CAddress& addr);
    /** An interruptible wait of the "opencon" loop; false when it must end. */
    bool OutboundLoopPause(std::chrono::microseconds duration);
    uint16_t DefaultPortForName(const std::string& name) const;
    CService ResolveAddedNode(const std::string& name) const;

    static constexpr uint64_t NETGROUP_KEY_ID{0x6c0edd8036ef4036ULL};
    static constexpr uint64_t SELF_NONCE_KEY_ID{0xd93e69e2bbfa5735ULL};
    static constexpr uint64_t ADDR_CACHE_KEY_ID{0x2d1c6c3d58d2b1b1ULL};
    SipHasher KeyedRandomizer(uint64_t id) const;
    uint64_t KeyedNetGroup(const CNetAddr& addr) const;

    mutable Mutex m_traffic_mutex;
    std::atomic<uint64_t> m_total_bytes_received{0};
    uint64_t m_total_bytes_sent GUARDED_BY(m_traffic_mutex){0};
    uint64_t m_cycle_bytes_sent GUARDED_BY(m_traffic_mutex){0};
    std::chrono::seconds m_cycle_start GUARDED_BY(m_traffic_mutex){0};
    uint64_t m_upload_target GUARDED_BY(m_traffic_mutex){0};

    std::chrono::seconds m_peer_timeout{DEFAULT_PEER_CONNECT_TIMEOUT};
    std::vector<NetWhitelistPermissions> m_inbound_whitelist;
    std::vector<NetWhitelistPermissions> m_outbound_whitelist;
    uint32_t m_send_buffer_limit{0};
    uint32_t m_recv_flood_limit{0};
    std::vector<ListenSocket> m_listen_sockets;
    std::atomic<bool> m_network_active{true};
    bool m_addresses_loaded{false};
    AddrMan& m_addrman;
    const NetGroupManager& m_netgroups;
    Mutex m_addr_fetch_mutex;
    std::deque<std::string> m_addr_fetch_queue GUARDED_BY(m_addr_fetch_mutex);
    mutable Mutex m_added_nodes_mutex;
    std::vector<AddedNodeEntry> m_added_node_list GUARDED_BY(m_added_nodes_mutex);
    std::vector<CNode*> m_peers GUARDED_BY(m_peers_mutex);
    std::list<CNode*> m_disconnected_peers;
    mutable RecursiveMutex m_peers_mutex;
    std::atomic<NodeId> m_last_peer_id{0};
    unsigned int m_reported_peer_count{0};
    std::array<std::atomic<unsigned int>, NET_MAX> m_full_outbound_per_network{};
    struct AddrAnswerCacheEntry {
        std::vector<CAddress> addresses;
        std::chrono::microseconds expires{0};
    };
    Mutex m_addr_answer_cache_mutex;
    std::map<uint64_t, AddrAnswerCacheEntry> m_addr_answer_cache GUARDED_BY(m_addr_answer_cache_mutex);
    std::atomic<uint64_t> m_offered_services{0};
    std::unique_ptr<CSemaphore> m_outbound_semaphore;
    std::unique_ptr<CSemaphore> m_addnode_semaphore;
    int m_max_connections{0};
    int m_full_relay_target{0};
    int m_block_relay_target{0};
    int m_addnode_limit{8};
    int m_feeler_limit{1};
    int m_automatic_outbound_limit{0};
    int m_inbound_limit{0};
    bool m_use_address_book{true};
    UiSignalInterface* m_ui{nullptr};
    NetEventsInterface* m_msgproc{nullptr};
    BanMan* m_ban_manager{nullptr};
    std::vector<CAddress> m_anchor_addresses;
    const uint64_t m_hash_key0;
    const uint64_t m_hash_key1;
    bool m_msg_wake GUARDED_BY(m_msg_mutex){false};
    std::condition_variable_any m_msg_cond;
    Mutex m_msg_mutex;
    std::atomic<bool> m_msg_interrupt{false};
    CThreadInterrupt m_net_interrupt;
    //! A connected pair of local sockets: the socket thread's wait also watches the first, and a
    //! byte written to the second ends that wait (both null when the pair could not be made).
    std::shared_ptr<const Sock> m_socket_wake_recv;
    std::unique_ptr<Sock> m_socket_wake_send;
    std::thread m_thread_dnsseed;
    std::thread m_thread_net;
    std::thread m_thread_addcon;
    std::thread m_thread_opencon;
    std::thread m_thread_msghand;
    std::thread m_thread_i2paccept;
    //! the persistent session that accepts inbound I2P connections (null without an I2P proxy)
    std::unique_ptr<i2p::sam::Session> m_i2p_session;
    Mutex m_idle_i2p_sessions_mutex;
    //! transient sessions kept for reuse by outbound I2P connections
    std::deque<std::unique_ptr<i2p::sam::Session>> m_idle_i2p_sessions GUARDED_BY(m_idle_i2p_sessions_mutex);
    std::atomic<bool> m_try_new_outbound{false};
    std::atomic<bool> m_extra_block_relay{false};
    bool m_fixed_seeds{true};
    bool m_use_dns_seed{true};
    std::vector<CService> m_bind_addresses;
    std::vector<CService> m_onion_bind_addresses;
    //! set by OpenAllListeners, on the starting thread before any network thread runs
    bool m_automatic_onion_bind_missing{false};
    bool m_listen_onion{false};
    bool m_implicit_forcerelay{false};
    bool m_implicit_relay{true};
    bool m_capture_enabled{false};
    bool m_v2_only_clearnet{false};
    mutable Mutex m_reconnect_mutex;
    std::list<PendingReconnection> m_reconnect_queue GUARDED_BY(m_reconnect_mutex);
    const CChainParams& m_chain_params;
    OutboundLoopSeam m_outbound_loop_seam;
};

#endif // VESSARO_CONNMAN_H
