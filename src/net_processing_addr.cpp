// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Address relay: "addr" and "addrv2" under a token bucket, forwarding to stable destinations, the
// single answer to "getaddr", and the per-peer queue sent on randomised timers with the
// self-announcement.

#include <net_processing_impl.h>

#include <addrman.h>
#include <banman.h>
#include <connman.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <validation.h>

#include <algorithm>

namespace {

/** Most addresses in one received message, and in a peer's send queue. */
constexpr size_t MAX_ADDR_TO_SEND{1000};
/** Tokens a peer earns per second, and the cap refills stop at. */
constexpr double MAX_ADDR_RATE_PER_SECOND{0.1};
// The cap bounds refills only. At 0.1 tokens a second, an empty bucket needs 10,000 seconds, a
// little under three hours, to fill.
constexpr double MAX_ADDR_PROCESSING_TOKEN_BUCKET{1000};
/** Address times at or before this, or this far ahead, are implausible. */
constexpr int64_t ADDR_TIME_FLOOR{100'000'000};
constexpr std::chrono::seconds ADDR_TIME_FUTURE_LIMIT{600};
// Backdating by five days also keeps an address with an implausible time from being forwarded,
// since forwarding needs a time within the last ten minutes.
constexpr std::chrono::seconds ADDR_REPLACEMENT_AGE{5 * 24 * 60 * 60};
/** Only fresh addresses in small messages are forwarded. */
constexpr std::chrono::seconds ADDR_FORWARD_FRESHNESS{600};
constexpr size_t ADDR_FORWARD_MAX_MESSAGE{10};
constexpr std::chrono::seconds ADDR_STORE_PENALTY{2 * 60 * 60};
/** The "getaddr" answer: at most this many, at most this percentage of what we know. */
constexpr size_t MAX_PCT_ADDR_TO_SEND{23};
constexpr std::chrono::microseconds AVG_ADDRESS_BROADCAST_INTERVAL{std::chrono::seconds{30}};
constexpr std::chrono::microseconds AVG_LOCAL_ADDRESS_BROADCAST_INTERVAL{std::chrono::hours{24}};
// In seconds, because the slot is computed from a time in seconds. An address whose hash is 10,000
// enters a new slot when the clock modulo 86,400 reaches 76,400.
constexpr uint64_t ADDR_FORWARD_WINDOW{24 * 60 * 60};
constexpr uint64_t RANDOMIZER_ID_ADDRESS_RELAY{0x3cac0035b5866b90ULL};
/** A sent queue keeps its storage up to this many records. */
constexpr size_t ADDR_QUEUE_KEEP_CAPACITY{40};

// The span owns nothing, so the vector must outlive it. A temporary passed as the argument lives
// until the end of the full expression, which is enough for a single filter call.
std::span<const unsigned char> KeySpan(const std::vector<unsigned char>& key) { return {key.data(), key.size()}; }

} // namespace

bool PeerManagerImpl::PeerCanReceiveAddress(const Peer& peer, const CAddress& addr) const
{
    return peer.m_prefers_addrv2 || addr.FitsLegacyEncoding();
}

// Needs peer.m_addr_known to exist, so callers either enable address relay first or check that it
// is on. The filter is only read here, so the same address can be queued twice;
// CheckAndMarkAddressKnown drops the repeat at send time.
void PeerManagerImpl::QueueAddressForPeer(Peer& peer, const CAddress& addr)
{
    Assert(peer.m_addr_known, "peer.m_addr_known");
    if (!addr.IsValidAddress() || peer.m_addr_known->Contains(KeySpan(addr.GetKeyBytes())) ||
        !PeerCanReceiveAddress(peer, addr)) {
        return;
    }
    if (peer.m_addr_queue.size() >= MAX_ADDR_TO_SEND) {
        // A full queue gives up a random entry instead of refusing the newcomer, so its size stays
        // at the limit and late arrivals still have a chance to be sent.
        peer.m_addr_queue[m_rng.RandomBelow(peer.m_addr_queue.size())] = addr;
    } else {
        peer.m_addr_queue.push_back(addr);
    }
}

// Returns whether the address was known before the call, and marks it either way. As the erase
// predicate over a queue of A, B, A it keeps the first A and B and removes the second A.
bool PeerManagerImpl::CheckAndMarkAddressKnown(Peer& peer, const CAddress& addr)
{
    const std::vector<unsigned char> key{addr.GetKeyBytes()};
    if (peer.m_addr_known->Contains(KeySpan(key))) return true;
    peer.m_addr_known->Insert(KeySpan(key));
    return false;
}

// Ranks the eligible peers by a hash of address, time slot and peer id, then queues the address
// for the top one or two. A peer's rank doesn't depend on map order or on other peers, so a
// destination changes within a slot only when a chosen peer drops out or a higher-ranked one
// appears.
void PeerManagerImpl::ForwardAddress(NodeId originator, const CAddress& addr, bool reachable)
{
    const Network net{addr.GetNetwork()};
    if (!reachable && net != NET_IPV4 && net != NET_IPV6 && net != NET_ONION && net != NET_I2P && net != NET_CJDNS) return;

    const std::vector<unsigned char> addr_bytes{addr.GetRawBytes()};
    // The address time is left out, so an address announced again with a newer time keeps its
    // destinations. The port is included, so two ports on one host are ranked separately.
    const uint64_t hash_addr{SipHasher(0, 0)
                                 .WriteU64(static_cast<uint64_t>(net))
                                 .WriteU64(addr.GetPortNumber())
                                 .Write(std::span<const unsigned char>{addr_bytes.data(), addr_bytes.size()})
                                 .Finalize()};
    // The destinations stay the same for a day; the day's boundaries differ per address.
    const uint64_t time_slot{(static_cast<uint64_t>(GetTime<std::chrono::seconds>().count()) + hash_addr) / ADDR_FORWARD_WINDOW};
    const SipHasher hasher{m_connman.DeterministicHasher(RANDOMIZER_ID_ADDRESS_RELAY).WriteU64(hash_addr).WriteU64(time_slot)};
    // The low bit of the hash picks one or two destinations for an unreachable address, and the
    // choice holds for the whole slot. Finalizing a copy leaves the hasher usable for the peer
    // keys below.
    const unsigned int destinations{reachable ? 2U : 1U + static_cast<unsigned int>(SipHasher{hasher}.Finalize() & 1)};

    std::array<std::pair<uint64_t, Peer*>, 2> best{{{0, nullptr}, {0, nullptr}}};
    // Held until the addresses are queued, because best keeps raw pointers to peers owned by the
    // map.
    LOCK(m_peers_mutex);
    for (auto& [id, peer] : m_peers_by_id) {
        if (!peer->m_addr_relay_enabled || id == originator || !PeerCanReceiveAddress(*peer, addr)) continue;
        const uint64_t key{SipHasher{hasher}.WriteU64(static_cast<uint64_t>(id)).Finalize()};
        for (unsigned int i = 0; i < destinations; ++i) {
            if (key > best[i].first) {
                // Moves lower-ranked entries down to keep best in descending order: keys 5, 9, 7
                // with two destinations give 5, then 9 and 5, then 9 and 7. At most one element
                // moves; a larger array would make the ranges overlap, which std::copy doesn't
                // allow in this direction.
                std::copy(best.begin() + i, best.begin() + destinations - 1, best.begin() + i + 1);
                best[i] = {key, peer.get()};
                break;
            }
        }
    }
    // A zero key marks an unfilled slot, so the loop ends early when there are fewer eligible
    // peers than destinations.
    for (unsigned int i = 0; i < destinations && best[i].first != 0; ++i) QueueAddressForPeer(*best[i].second, addr);
}

void PeerManagerImpl::ProcessAddrMessage(CNode& pfrom, Peer& peer, const std::string& msg_type, DataStream& vRecv,
                                         const std::atomic<bool>& interrupt)
{
    std::vector<CAddress> addrs;
    if (msg_type == "addrv2") {
        vRecv >> CAddress::V2_NETWORK(addrs);
    } else {
        vRecv >> CAddress::V1_NETWORK(addrs);
    }
    if (pfrom.IsBlockOnlyConn()) {
        LogDebug(VXLog::NET, "ignoring %s message from %s peer=%d\n", msg_type, ConnectionTypeToString(pfrom.m_connection_type),
                 pfrom.m_id);
        return;
    }
    // Must precede the loop below, which uses peer.m_addr_known without checking it.
    EnableAddrRelay(peer);
    if (addrs.size() > MAX_ADDR_TO_SEND) {
        Misbehaving(peer, tinyformat::formatString("%s message size = %u", msg_type, addrs.size()));
        return;
    }

    // Refill the bucket for the time since the last message.
    const auto now_us{GetTime<std::chrono::microseconds>()};
    if (peer.m_addr_tokens < MAX_ADDR_PROCESSING_TOKEN_BUCKET) {
        // A clock that steps back earns nothing instead of taking tokens away. Fifty seconds earn
        // 5 tokens, so a balance of 998 ends at 1000.
        const auto elapsed{std::max(now_us - peer.m_addr_tokens_time, std::chrono::microseconds{0})};
        const double increment{std::chrono::duration<double>(elapsed).count() * MAX_ADDR_RATE_PER_SECOND};
        peer.m_addr_tokens = std::min(peer.m_addr_tokens + increment, MAX_ADDR_PROCESSING_TOKEN_BUCKET);
    }
    // Updated even when the bucket is full, so time spent at the cap isn't credited later.
    peer.m_addr_tokens_time = now_us;
    const bool rate_limited{!HasFlag(pfrom.m_permissions, NetPermissionFlags::Addr)};

    // With too few tokens for the whole message, the shuffle makes chance, not the sender's order,
    // decide which addresses get through.
    std::shuffle(addrs.begin(), addrs.end(), m_rng);
    const auto now_s{GetTime<std::chrono::seconds>()};
    uint64_t processed{0};
    uint64_t rate_limited_count{0};
    std::vector<CAddress> to_store;
    for (CAddress& addr : addrs) {
        if (interrupt) return;
        // With 2.5 tokens and four addresses, two are handled and two are counted as rate-limited.
        // A peer with the Addr permission spends tokens while it has them and carries on without
        // them. The token is taken before the filters below, so rejected addresses cost one too.
        if (peer.m_addr_tokens < 1.0) {
            if (rate_limited) {
                ++rate_limited_count;
                continue;
            }
        } else {
            peer.m_addr_tokens -= 1.0;
        }
        const auto services{static_cast<ServiceFlagBits>(addr.nServices)};
        // Either network bit is enough to pass; without both, the address must offer every
        // desirable service.
        if (!(addr.nServices & (NODE_NETWORK | NODE_NETWORK_LIMITED)) &&
            (addr.nServices & GetDesirableServiceFlags(services)) != GetDesirableServiceFlags(services)) {
            continue;
        }
        const int64_t addr_time{addr.nTime.time_since_epoch().count()};
        if (addr_time <= ADDR_TIME_FLOOR || addr.nTime > NodeSeconds{now_s + ADDR_TIME_FUTURE_LIMIT}) {
            addr.nTime = NodeSeconds{now_s - ADDR_REPLACEMENT_AGE};
        }
        // The sender evidently knows this address, so it won't be queued back to it. Marking comes
        // before the ban check and so covers banned addresses as well.
        peer.m_addr_known->Insert(KeySpan(addr.GetKeyBytes()));
        if (m_banman && (m_banman->IsDiscouraged(addr) || m_banman->IsBanned(addr))) continue;
        ++processed;
        const bool reachable{g_reachable_networks.Contains(addr.GetEffectiveNetwork())};
        // The limit applies to the whole message, including skipped addresses: ten may be
        // forwarded, eleven are not. While a "getaddr" is outstanding nothing is forwarded, as the
        // addresses may be its bulk answer.
        if (addr.nTime > NodeSeconds{now_s - ADDR_FORWARD_FRESHNESS} && !peer.m_getaddr_outstanding &&
            addrs.size() <= ADDR_FORWARD_MAX_MESSAGE && addr.IsPubliclyRoutable()) {
            ForwardAddress(pfrom.m_id, addr, reachable);
        }
        // An unreachable address may have been forwarded above but isn't stored.
        if (reachable) to_store.push_back(addr);
    }
    peer.m_addr_processed += processed;
    peer.m_addr_rate_limited += rate_limited_count;
    LogDebug(VXLog::NET, "Received addr: %u addresses (%u processed, %u rate-limited) from peer=%d\n", addrs.size(),
             processed, rate_limited_count, pfrom.m_id);
    m_addrman.Add(to_store, pfrom.m_address, ADDR_STORE_PENALTY);
    // A message of exactly 1000 may be followed by more of the answer, so the flag stays set until
    // a shorter one arrives.
    if (addrs.size() < MAX_ADDR_TO_SEND) peer.m_getaddr_outstanding = false;
    // A lone address may be just the peer announcing itself, so the connection waits for a message
    // with more than one.
    if (pfrom.IsAddrFetchConn() && addrs.size() > 1) {
        LogDebug(VXLog::NET, "addrfetch connection completed, %s\n", pfrom.DisconnectText(g_log_peer_addresses));
        pfrom.m_disconnect_requested = true;
    }
}

void PeerManagerImpl::ProcessGetAddr(CNode& pfrom, Peer& peer)
{
    // Answering outbound peers would let them learn which addresses we connect out to.
    if (!pfrom.IsInbound()) {
        LogDebug(VXLog::NET, "Ignoring \"getaddr\" from %s connection. peer=%d\n",
                 ConnectionTypeToString(pfrom.m_connection_type), pfrom.m_id);
        return;
    }
    EnableAddrRelay(peer);
    // One answer per connection, so that repeated requests cannot map the address table.
    if (peer.m_getaddr_answered) {
        LogDebug(VXLog::NET, "Ignoring repeated \"getaddr\". peer=%d\n", pfrom.m_id);
        return;
    }
    peer.m_getaddr_answered = true;
    // Drops pending forwards so that the answer starts from an empty queue. It leaves through
    // SendQueuedAddresses when that timer is due, not from here.
    peer.m_addr_queue.clear();
    const std::vector<CAddress> addrs{HasFlag(pfrom.m_permissions, NetPermissionFlags::Addr) ?
                                          m_connman.GetAddresses(MAX_ADDR_TO_SEND, MAX_PCT_ADDR_TO_SEND, std::nullopt) :
                                          m_connman.GetAddresses(pfrom, MAX_ADDR_TO_SEND, MAX_PCT_ADDR_TO_SEND)};
    for (const CAddress& addr : addrs) QueueAddressForPeer(peer, addr);
}

void PeerManagerImpl::SendQueuedAddresses(CNode& pto, Peer& peer, std::chrono::microseconds now)
{
    if (!peer.m_addr_relay_enabled) return;
    LOCK(peer.m_addr_timer_mutex);
    // A time of zero counts as due, so the first eligible pass announces at once. Later rounds
    // reset the known filter, or QueueAddressForPeer would discard our own address as already
    // known.
    if (g_listen_enabled && !m_chainman.IsInInitialBlockDownload() && peer.m_next_self_announce_time < now) {
        // A fresh self-announcement every day, even to a peer that heard it before.
        if (peer.m_next_self_announce_time != std::chrono::microseconds{0}) peer.m_addr_known->Reset();
        LocalAddressPeerView view;
        view.id = pto.m_id;
        view.connection_type = pto.m_connection_type;
        view.is_inbound_onion = pto.m_is_inbound_onion;
        view.address = pto.m_address;
        view.seen_local_address = pto.GetPeerSeenAddress();
        if (const std::optional<CService> local{GetLocalAddrForPeer(view)}) {
            QueueAddressForPeer(peer, CAddress{*local, peer.m_offered_services,
                                               NodeSeconds{std::chrono::duration_cast<std::chrono::seconds>(now)}});
        }
        // Advanced even when no local address was found, so the next attempt also waits for the
        // random delay.
        peer.m_next_self_announce_time = now + RandomExpDelay(m_rng, AVG_LOCAL_ADDRESS_BROADCAST_INTERVAL);
    }
    if (now <= peer.m_next_addr_time) return;
    peer.m_next_addr_time = now + RandomExpDelay(m_rng, AVG_ADDRESS_BROADCAST_INTERVAL);

    if (peer.m_addr_queue.size() > MAX_ADDR_TO_SEND) peer.m_addr_queue.resize(MAX_ADDR_TO_SEND);
    // Addresses are marked as known only now, when they are about to be sent. This also removes
    // those the peer has told us about since they were queued.
    std::erase_if(peer.m_addr_queue, [&](const CAddress& addr) { return CheckAndMarkAddressKnown(peer, addr); });
    if (peer.m_addr_queue.empty()) return;
    if (peer.m_prefers_addrv2) {
        PushPeerMessage(pto, "addrv2", CAddress::V2_NETWORK(peer.m_addr_queue));
    } else {
        PushPeerMessage(pto, "addr", CAddress::V1_NETWORK(peer.m_addr_queue));
    }
    peer.m_addr_queue.clear();
    // Clearing keeps the allocation, so without this one large "getaddr" answer could hold its
    // storage for the rest of the connection.
    if (peer.m_addr_queue.capacity() > ADDR_QUEUE_KEEP_CAPACITY) peer.m_addr_queue.shrink_to_fit();
}
