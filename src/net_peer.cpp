// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <net_peer.h>

#include <crypto/hex_base.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/time.h>

namespace {
// Holds one peer connection and carries its received bytes to the message processing.
// AcceptReceivedBytes feeds them to the transport and collects finished messages,
// QueueReceivedForProcessing moves those to the process queue, and TakeNextMessage hands them out
// one by one. Both ends of that queue update m_recv_paused from its size. Socket, receive, send
// and queue state have separate mutexes, and FillStats visits them in turn to build a snapshot.
std::unique_ptr<Transport> MakeTransport(NodeId id, bool try_v2, bool inbound)
{
    if (try_v2) return std::make_unique<V2Transport>(id, /*initiating=*/!inbound);
    return std::make_unique<V1Transport>(id);
}
} // namespace

// A v2 transport is told it initiates for every type but INBOUND. An empty destination makes the
// address and port the display name. The I2P session is moved out of the options, so the caller's
// copy no longer owns it.
CNode::CNode(NodeId id, std::shared_ptr<Sock> sock, const CAddress& address, uint64_t netgroup_key, uint64_t self_nonce,
             const CService& bind_address, const std::string& destination, ConnectionType conn_type, bool inbound_onion,
             uint64_t network_key, CNodeOptions&& options)
    : m_transport{MakeTransport(id, options.m_try_v2, conn_type == ConnectionType::INBOUND)},
      m_permissions{options.m_permissions},
      m_socket{std::move(sock)},
      m_connect_time{std::chrono::duration_cast<std::chrono::seconds>(NodeClock::now().time_since_epoch())},
      m_address{address},
      m_bind_address{bind_address},
      m_display_name{destination.empty() ? address.ToAddressPortString() : destination},
      m_destination{destination},
      m_is_inbound_onion{inbound_onion},
      m_evict_first{options.m_evict_first},
      m_forced_inbound{options.m_forced_inbound},
      m_netgroup_key{netgroup_key},
      m_network_key{network_key},
      m_connection_type{conn_type},
      m_id{id},
      m_self_nonce{self_nonce},
      m_recv_flood_limit{options.m_recv_flood_limit},
      m_i2p_session{std::move(options.m_i2p_session)}
{
    if (inbound_onion) Assert(conn_type == ConnectionType::INBOUND, "conn_type_in == ConnectionType::INBOUND");
    {
        LOCK(m_recv_mutex);
        // Fixes the key set. AcceptReceivedBytes adds no keys and uses the entry for other types
        // without checking that it exists, so it must be preset here.
        for (const std::string& type : PEER_MESSAGE_TYPES) mapRecvBytesPerMsgType[type] = 0;
        mapRecvBytesPerMsgType[OTHER_MESSAGE_TYPE] = 0;
    }
    if (g_log_peer_addresses) {
        LogDebug(VXLog::NET, "Added connection to %s peer=%d\n", m_display_name, m_id);
    } else {
        LogDebug(VXLog::NET, "Added connection peer=%d\n", m_id);
    }
}

Network CNode::PeerNetwork() const
{
    return m_is_inbound_onion ? NET_ONION : m_address.GetGroupingNetwork();
}

bool CNode::UsesPrivacyNetwork() const
{
    return m_is_inbound_onion || m_address.IsTor() || m_address.IsI2P();
}

void CNode::CloseSocketDisconnect()
{
    // Set before waiting for the lock, so other threads can see the request at once. A repeated
    // call finds no socket and does no further harm.
    m_disconnect_requested = true;
    LOCK(m_socket_mutex);
    if (m_socket) {
        LogDebug(VXLog::NET, "Resetting socket for peer=%d%s", m_id, LogAddressSuffix(g_log_peer_addresses));
        // Drops only this node's share; the socket object lives on while another shared_ptr holds
        // it.
        m_socket.reset();
    }
    m_i2p_session.reset();
}

bool CNode::AcceptReceivedBytes(std::span<const uint8_t> msg_bytes, bool& complete)
{
    complete = false;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(NodeClock::now().time_since_epoch());
    LOCK(m_recv_mutex);
    m_last_recv_time = std::chrono::duration_cast<std::chrono::seconds>(now);
    m_bytes_received += msg_bytes.size();
    while (!msg_bytes.empty()) {
        // The transport shortens msg_bytes by what it used, which moves the loop on. With two and
        // a half messages in one read, two are stored and the rest waits in the transport for the
        // next call.
        if (!m_transport->ReceivedBytes(msg_bytes)) return false;
        if (m_transport->ReceivedMessageComplete()) {
            bool reject_message{false};
            CNetMessage msg = m_transport->GetReceivedMessage(now, reject_message);
            if (reject_message) {
                mapRecvBytesPerMsgType[OTHER_MESSAGE_TYPE] += msg.m_raw_message_size;
                // A rejected message is counted but dropped, and reading goes on; `complete` stays
                // as it was.
                continue;
            }
            // Only preset keys are counted, so the map cannot grow from what a peer sends.
            auto it = mapRecvBytesPerMsgType.find(msg.m_type);
            if (it == mapRecvBytesPerMsgType.end()) it = mapRecvBytesPerMsgType.find(OTHER_MESSAGE_TYPE);
            it->second += msg.m_raw_message_size;
            m_received_messages.push_back(std::move(msg));
            complete = true;
        }
    }
    return true;
}

void CNode::QueueReceivedForProcessing()
{
    size_t size_added{0};
    // The list is read here without m_recv_mutex, so this must not run alongside
    // AcceptReceivedBytes on the same node.
    for (const auto& msg : m_received_messages) size_added += msg.MemoryUsage();
    LOCK(m_process_queue_mutex);
    // Moves the list nodes without copying and leaves the source empty, so no message is counted
    // twice.
    m_process_queue.splice(m_process_queue.end(), m_received_messages);
    m_process_queue_bytes += size_added;
    // Strictly above: with a limit of 5000, a queue of 5000 bytes does not pause and 5001 does.
    m_recv_paused = m_process_queue_bytes > m_recv_flood_limit;
}

std::optional<std::pair<CNetMessage, bool>> CNode::TakeNextMessage()
{
    LOCK(m_process_queue_mutex);
    if (m_process_queue.empty()) return std::nullopt;
    std::list<CNetMessage> taken;
    taken.splice(taken.begin(), m_process_queue, m_process_queue.begin());
    // The size is read before the message is moved out below, since a moved-from message could
    // report less than was added and the total would drift.
    m_process_queue_bytes -= taken.front().MemoryUsage();
    m_recv_paused = m_process_queue_bytes > m_recv_flood_limit;
    return std::make_pair(std::move(taken.front()), !m_process_queue.empty());
}

size_t CNode::ProcessQueueBytes() const
{
    LOCK(m_process_queue_mutex);
    return m_process_queue_bytes;
}

CService CNode::GetPeerSeenAddress() const
{
    LOCK(m_seen_local_mutex);
    return m_seen_local_address;
}

void CNode::SetPeerSeenAddress(const CService& addr)
{
    LOCK(m_seen_local_mutex);
    // The first valid report stays.
    if (!m_seen_local_address.IsValidAddress()) m_seen_local_address = addr;
}

std::string CNode::LogAddressSuffix(bool log_addresses) const
{
    return log_addresses ? tinyformat::formatString(" peeraddr=%s", m_address.ToAddressPortString()) : std::string{};
}

std::string CNode::DisconnectText(bool log_addresses) const
{
    return tinyformat::formatString("disconnecting peer=%d%s", m_id, LogAddressSuffix(log_addresses));
}

MessageBytesPerType CNode::ReceivedBytesPerType() const
{
    LOCK(m_recv_mutex);
    return mapRecvBytesPerMsgType;
}

MessageBytesPerType CNode::SentBytesPerType() const
{
    LOCK(m_send_mutex);
    return m_sent_bytes_per_type;
}

// Each mutex is taken in its own scope, so no lock order arises here, but the snapshot spans
// several moments. The total and the per-type counts of one direction are read together.
void CNode::FillStats(PeerConnectionStats& stats)
{
    stats.m_id = m_id;
    stats.m_last_send_time = m_last_send_time;
    stats.m_last_recv_time = m_last_recv_time;
    stats.m_last_new_tx_time = m_last_new_tx_time;
    stats.m_last_new_block_time = m_last_new_block_time;
    stats.m_connect_time = m_connect_time;
    stats.m_display_name = m_display_name;
    stats.m_protocol_version = m_protocol_version;
    {
        LOCK(m_user_agent_mutex);
        stats.m_user_agent = m_user_agent;
    }
    stats.m_is_inbound = IsInbound();
    stats.m_hb_compact_to = m_hb_compact_to;
    stats.m_hb_compact_from = m_hb_compact_from;
    {
        LOCK(m_send_mutex);
        stats.m_bytes_sent = m_bytes_sent;
        stats.m_sent_bytes_per_type = m_sent_bytes_per_type;
    }
    {
        LOCK(m_recv_mutex);
        // Grows as bytes arrive, while the per-type map counts finished messages, so the sum of
        // the map can lag behind this total.
        stats.m_bytes_received = m_bytes_received;
        stats.m_received_bytes_per_type = mapRecvBytesPerMsgType;
    }
    stats.m_permissions = m_permissions;
    stats.m_last_ping_rtt = m_last_ping_rtt;
    stats.m_min_ping_rtt = m_min_ping_rtt;
    const CService seen = GetPeerSeenAddress();
    stats.m_seen_local_address = seen.IsValidAddress() ? seen.ToAddressPortString() : std::string{};
    stats.m_address = m_address;
    stats.m_bind_address = m_bind_address;
    stats.m_network = PeerNetwork();
    stats.m_connection_type = m_connection_type;
    const Transport::Info info = m_transport->GetInfo();
    stats.m_transport_kind = info.transport_type;
    stats.m_session_id = info.session_id ? HexStrOf(std::span<const unsigned char>{info.session_id->begin(), 32}) : std::string{};
    stats.m_forced_inbound = m_forced_inbound;
    stats.m_cpu_time = m_cpu_time;
}
