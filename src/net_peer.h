// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NET_PEER_H
#define VESSARO_NET_PEER_H

// The record of one peer connection: socket, transport, addresses, traffic counters, the queue of
// messages to send and the queue of received messages waiting for the message thread.

#include <i2p.h>
#include <net_permissions.h>
#include <net_transport.h>
#include <netaddress.h>
#include <node/connection_types.h>
#include <node/eviction.h>
#include <sync.h>
#include <util/semaphore.h>
#include <util/sock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

/** What the creator of a peer record decides for it. */
struct CNodeOptions {
    NetPermissionFlags m_permissions{NetPermissionFlags::None};
    //! the transient session of an outbound I2P connection, handed to the peer
    std::unique_ptr<i2p::sam::Session> m_i2p_session{};
    bool m_evict_first{false};
    bool m_forced_inbound{false};
    size_t m_recv_flood_limit{5'000'000};
    bool m_try_v2{false};
};

using MessageBytesPerType = std::map<std::string, uint64_t>;

/** A copy of one peer's connection facts for RPC and the GUI. */
struct PeerConnectionStats {
    NodeId m_id{0};
    std::chrono::seconds m_last_send_time{0};
    std::chrono::seconds m_last_recv_time{0};
    std::chrono::seconds m_last_new_tx_time{0};
    std::chrono::seconds m_last_new_block_time{0};
    std::chrono::seconds m_connect_time{0};
    std::string m_display_name;
    int m_protocol_version{0};
    std::string m_user_agent;
    bool m_is_inbound{false};
    bool m_hb_compact_to{false};
    bool m_hb_compact_from{false};
    uint64_t m_bytes_sent{0};
    MessageBytesPerType m_sent_bytes_per_type;
    uint64_t m_bytes_received{0};
    MessageBytesPerType m_received_bytes_per_type;
    NetPermissionFlags m_permissions{NetPermissionFlags::None};
    std::chrono::microseconds m_last_ping_rtt{0};
    std::chrono::microseconds m_min_ping_rtt{0};
    std::string m_seen_local_address;
    CAddress m_address;
    CService m_bind_address;
    Network m_network{NET_UNROUTABLE};
    uint32_t m_mapped_as{0};
    ConnectionType m_connection_type{ConnectionType::INBOUND};
    TransportKind m_transport_kind{TransportKind::DETECTING};
    std::string m_session_id;
    bool m_forced_inbound{false};
    uint64_t m_cpu_time{0};
};

/** One peer connection. Owned by the connection manager; destroyed once no thread references it. */
class CNode
{
public:
    const std::unique_ptr<Transport> m_transport;
    const NetPermissionFlags m_permissions;

    //! null once the connection is closed
    std::shared_ptr<Sock> m_socket GUARDED_BY(m_socket_mutex);
    //! memory of the messages in m_send_queue
    size_t m_send_memusage GUARDED_BY(m_send_mutex){0};
    uint64_t m_bytes_sent GUARDED_BY(m_send_mutex){0};
    //! messages not yet handed to the transport
    std::deque<CSerializedNetMsg> m_send_queue GUARDED_BY(m_send_mutex);
    mutable Mutex m_send_mutex ACQUIRED_BEFORE(m_socket_mutex);
    //! held by the socket thread around each read and by the message thread around its writes
    AdaptiveMutex m_socket_mutex;
    mutable Mutex m_recv_mutex;
    uint64_t m_bytes_received GUARDED_BY(m_recv_mutex){0};

    std::atomic<std::chrono::seconds> m_last_send_time{std::chrono::seconds{0}};
    std::atomic<std::chrono::seconds> m_last_recv_time{std::chrono::seconds{0}};
    const std::chrono::seconds m_connect_time;
    const CAddress m_address;
    const CService m_bind_address;
    const std::string m_display_name;
    const std::string m_destination;
    const bool m_is_inbound_onion;
    std::atomic<int> m_protocol_version{0};
    Mutex m_user_agent_mutex;
    std::string m_user_agent GUARDED_BY(m_user_agent_mutex);
    const bool m_evict_first;
    const bool m_forced_inbound;
    std::atomic_bool m_handshake_done{false};
    std::atomic_bool m_disconnect_requested{false};
    //! the automatic outbound slot this connection holds, if any
    CSemaphoreGrant m_outbound_grant;
    std::atomic<int> nRefCount{0};
    const uint64_t m_netgroup_key;
    std::atomic_bool m_recv_paused{false};
    std::atomic_bool m_send_paused{false};
    const uint64_t m_network_key;
    const ConnectionType m_connection_type;
    std::atomic_bool m_hb_compact_to{false};
    std::atomic_bool m_hb_compact_from{false};
    std::atomic_bool m_offers_wanted_services{false};
    std::atomic_bool m_is_stale_outbound{false};
    std::atomic_bool m_relays_transactions{false};
    std::atomic_bool m_has_bloom_filter{false};
    std::atomic<std::chrono::seconds> m_last_new_block_time{std::chrono::seconds{0}};
    std::atomic<std::chrono::seconds> m_last_new_tx_time{std::chrono::seconds{0}};
    std::atomic<std::chrono::microseconds> m_last_ping_rtt{std::chrono::microseconds{0}};
    std::atomic<std::chrono::microseconds> m_min_ping_rtt{std::chrono::microseconds::max()};
    /** A measured ping round trip: the last time becomes it, the minimum the smaller of the two. */
    void RecordPingTime(std::chrono::microseconds ping_time)
    {
        m_last_ping_rtt = ping_time;
        m_min_ping_rtt = std::min(m_min_ping_rtt.load(), ping_time);
    }
    //! processor time the message thread spent on this peer, in nanoseconds
    std::atomic<uint64_t> m_cpu_time{0};
    const NodeId m_id;
    const uint64_t m_self_nonce;
    std::atomic<int> m_common_version{209};
    const size_t m_recv_flood_limit;

    CNode(NodeId id, std::shared_ptr<Sock> sock, const CAddress& address, uint64_t netgroup_key, uint64_t self_nonce,
          const CService& bind_address, const std::string& destination, ConnectionType conn_type, bool inbound_onion,
          uint64_t network_key, CNodeOptions&& options = {});
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    bool IsInbound() const { return m_connection_type == ConnectionType::INBOUND; }
    /** Outbound full-relay and manual connections: those counted per network. */
    bool IsFullOutboundConn() const
    {
        return m_connection_type == ConnectionType::OUTBOUND_FULL_RELAY || m_connection_type == ConnectionType::MANUAL;
    }
    bool IsBlockOnlyConn() const { return m_connection_type == ConnectionType::BLOCK_RELAY; }
    bool IsFeelerConn() const { return m_connection_type == ConnectionType::FEELER; }
    bool IsAddrFetchConn() const { return m_connection_type == ConnectionType::ADDR_FETCH; }
    bool IsManualConn() const { return m_connection_type == ConnectionType::MANUAL; }

    /** Onion for a peer that came through our onion service, else the grouping network of its address. */
    Network PeerNetwork() const;
    bool UsesPrivacyNetwork() const;

    void AddRef() { ++nRefCount; }
    void Release() { --nRefCount; }
    int GetRefCount() const { return nRefCount.load(); }

    /** Marks the peer disconnected and drops its socket (closed once the last reference goes). */
    void CloseSocketDisconnect() EXCLUSIVE_LOCKS_REQUIRED(!m_socket_mutex);

    /**
     * Hands received bytes to the transport and collects complete messages for
     * QueueReceivedForProcessing. False when the stream is broken. Socket thread only.
     */
    bool AcceptReceivedBytes(std::span<const uint8_t> msg_bytes, bool& complete) EXCLUSIVE_LOCKS_REQUIRED(!m_recv_mutex);
    /** Moves the collected messages to the processing queue and updates the receive pause. Socket thread only. */
    void QueueReceivedForProcessing() EXCLUSIVE_LOCKS_REQUIRED(!m_process_queue_mutex);
    /** The next message to process and whether more wait. Message thread only. */
    std::optional<std::pair<CNetMessage, bool>> TakeNextMessage() EXCLUSIVE_LOCKS_REQUIRED(!m_process_queue_mutex);

    void FillStats(PeerConnectionStats& stats) EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex, !m_recv_mutex, !m_user_agent_mutex,
                                                                        !m_seen_local_mutex);

    /** The address our peer says it sees us under; the default service until it told us. */
    CService GetPeerSeenAddress() const EXCLUSIVE_LOCKS_REQUIRED(!m_seen_local_mutex);
    /** Stores the address only while none valid is stored. */
    void SetPeerSeenAddress(const CService& addr) EXCLUSIVE_LOCKS_REQUIRED(!m_seen_local_mutex);

    /** " peeraddr=<address>" when addresses are logged, else nothing. */
    std::string LogAddressSuffix(bool log_addresses) const;
    /** "disconnecting peer=<id>" with the address suffix: the tail of every disconnect line. */
    std::string DisconnectText(bool log_addresses) const;

    /** Bytes received per message type (every known type and "*other*"). */
    MessageBytesPerType ReceivedBytesPerType() const EXCLUSIVE_LOCKS_REQUIRED(!m_recv_mutex);
    MessageBytesPerType SentBytesPerType() const EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);
    size_t ProcessQueueBytes() const EXCLUSIVE_LOCKS_REQUIRED(!m_process_queue_mutex);

    //! written by the connection manager's send path, under m_send_mutex
    MessageBytesPerType m_sent_bytes_per_type GUARDED_BY(m_send_mutex);

private:
    MessageBytesPerType mapRecvBytesPerMsgType GUARDED_BY(m_recv_mutex);
    //! closed together with the socket
    std::unique_ptr<i2p::sam::Session> m_i2p_session GUARDED_BY(m_socket_mutex);
    //! socket thread only
    std::list<CNetMessage> m_received_messages;
    mutable Mutex m_process_queue_mutex;
    std::list<CNetMessage> m_process_queue GUARDED_BY(m_process_queue_mutex);
    size_t m_process_queue_bytes GUARDED_BY(m_process_queue_mutex){0};
    mutable Mutex m_seen_local_mutex;
    CService m_seen_local_address GUARDED_BY(m_seen_local_mutex);
};

/** The four peer events the connection manager reports to the message processor. */
class NetEventsInterface
{
public:
    /** A new peer, before it is listed. */
    virtual void InitializeNode(const CNode& node, uint64_t our_services) = 0;
    /** The peer record is about to be destroyed. */
    virtual void FinalizeNode(const CNode& node) = 0;
    /** Processes received messages; true when the peer has more work waiting. Message thread only. */
    virtual bool ProcessMessages(CNode* node, std::atomic<bool>& interrupt) = 0;
    /** Sends what is due. Message thread only. */
    virtual bool SendMessages(CNode* node) = 0;
    /** Whether an address advertising these services is worth an automatic outbound connection. */
    virtual bool HasAllDesirableServiceFlags(uint64_t services) const = 0;

protected:
    ~NetEventsInterface() = default;
};

#endif // VESSARO_NET_PEER_H
