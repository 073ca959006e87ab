// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Connection bloom filters of light clients: "filterload", "filteradd" and "filterclear".

#include <net_processing_impl.h>

#include <logging.h>
#include <net.h>

namespace {

/** The largest item "filteradd" may add: the largest script push. */
constexpr size_t MAX_FILTERADD_SIZE{520};

/** Bloom messages are only taken from peers we offered bloom service to. */
bool CheckBloomService(CNode& pfrom, const Peer& peer, const char* msg_type)
{
    if (peer.m_offered_services & NODE_BLOOM) return true;
    LogDebug(VXLog::NET, "%s received despite not offering bloom services, %s\n", msg_type,
             pfrom.DisconnectText(g_log_peer_addresses));
    pfrom.m_disconnect_requested = true;
    return false;
}

} // namespace

void PeerManagerImpl::ProcessFilterLoad(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    if (!CheckBloomService(pfrom, peer, "filterload")) return;
    ConnectionBloomFilter filter;
    vRecv >> filter;
    if (!filter.IsWithinSizeLimits()) {
        Misbehaving(peer, "too-large bloom filter");
        return;
    }
    PeerTxRelay* tx_relay{peer.GetRelayState()};
    if (!tx_relay) return;
    {
        LOCK(tx_relay->m_filter_mutex);
        tx_relay->m_filter = std::make_unique<ConnectionBloomFilter>(std::move(filter));
        tx_relay->m_relays_txs = true;
    }
    pfrom.m_has_bloom_filter = true;
    pfrom.m_relays_transactions = true;
}

void PeerManagerImpl::ProcessFilterAdd(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    if (!CheckBloomService(pfrom, peer, "filteradd")) return;
    std::vector<unsigned char> data;
    vRecv >> data;
    bool bad{false};
    if (data.size() > MAX_FILTERADD_SIZE) {
        bad = true;
    } else if (PeerTxRelay* tx_relay{peer.GetRelayState()}) {
        LOCK(tx_relay->m_filter_mutex);
        if (tx_relay->m_filter) {
            tx_relay->m_filter->Insert(data);
        } else {
            bad = true;
        }
    }
    if (bad) Misbehaving(peer, "bad filteradd message");
}

void PeerManagerImpl::ProcessFilterClear(CNode& pfrom, Peer& peer)
{
    if (!CheckBloomService(pfrom, peer, "filterclear")) return;
    PeerTxRelay* tx_relay{peer.GetRelayState()};
    if (!tx_relay) return;
    {
        LOCK(tx_relay->m_filter_mutex);
        tx_relay->m_filter.reset();
        tx_relay->m_relays_txs = true;
    }
    pfrom.m_has_bloom_filter = false;
    pfrom.m_relays_transactions = true;
}
