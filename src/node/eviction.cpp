// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/eviction.h>

#include <random.h>
#include <util/check.h>

#include <algorithm>
#include <array>
#include <map>

// Picks the inbound peer to drop when a new connection needs room. SelectNodeToEvict narrows one
// candidate vector step by step: a protection sorts it with a comparator and erases entries from
// its end, so the comparators put the peers worth keeping last. The ratio protection then spares
// up to half of what is left, and the survivors are grouped by net_group_key to find the victim.
// The order of the steps matters, because a protection sees just what the earlier ones left, and
// the final grouping relies on the order of the last sort. No state outlives a call.
bool CompareByNetGroupKey(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    return a.net_group_key < b.net_group_key;
}

// The lowest latencies land at the end, where ProtectTopCandidates takes them: pings of 80, 20 and
// 50 ms sort as 80, 50, 20.
bool CompareByMinPingDescending(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    return a.min_ping > b.min_ping;
}

// A larger connected_at is a later connection, so the youngest peers come first. SelectNodeToEvict
// depends on this order when it takes the front of a group.
bool CompareByConnectedDescending(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    return a.connected_at > b.connected_at;
}

bool CompareByLastTxTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    // Some peers never relay transactions; those with a bloom filter are light clients.
    if (a.last_tx_at != b.last_tx_at) return a.last_tx_at < b.last_tx_at;
    // On equal times a transaction relayer ranks above a peer that relays none, a peer without a
    // bloom filter above one with it, and an older connection above a younger one.
    if (a.relays_transactions != b.relays_transactions) return b.relays_transactions;
    if (a.has_bloom_filter != b.has_bloom_filter) return a.has_bloom_filter;
    return a.connected_at > b.connected_at;
}

bool CompareByBlockRelayOnlyTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    // Peers that do not relay transactions go last, the reverse of CompareByLastTxTime, because
    // the caller's predicate protects just those.
    if (a.relays_transactions != b.relays_transactions) return a.relays_transactions;
    if (a.last_block_at != b.last_block_at) return a.last_block_at < b.last_block_at;
    if (a.serves_wanted_services != b.serves_wanted_services) return b.serves_wanted_services;
    return a.connected_at > b.connected_at;
}

bool CompareByLastBlockTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    if (a.last_block_at != b.last_block_at) return a.last_block_at < b.last_block_at;
    if (a.serves_wanted_services != b.serves_wanted_services) return b.serves_wanted_services;
    return a.connected_at > b.connected_at;
}

bool CompareByNetworkThenConnected::operator()(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b) const
{
    // Local peers go last for the localhost slot; for the other slots this test is skipped and the
    // network decides.
    if (is_localhost && a.is_local != b.is_local) return b.is_local;
    if ((a.network == network) != (b.network == network)) return b.network == network;
    return a.connected_at > b.connected_at;
}

void ProtectTopCandidates(std::vector<NodeEvictionCandidate>& candidates, const EvictionComparator& comparator,
                          size_t k, const std::function<bool(const NodeEvictionCandidate&)>& predicate)
{
    std::sort(candidates.begin(), candidates.end(), comparator);
    // Capping k keeps the iterator arithmetic below inside the vector when fewer than k candidates
    // are left.
    const size_t size{std::min(k, candidates.size())};
    // The predicate is tested on the last k entries alone. One that fails it stays a candidate,
    // and no entry further up takes its place.
    candidates.erase(std::remove_if(candidates.end() - static_cast<std::ptrdiff_t>(size), candidates.end(), predicate),
                     candidates.end());
}

void ProtectEvictionCandidatesByRatio(std::vector<NodeEvictionCandidate>& candidates)
{
    const size_t initial_size = candidates.size();
    // With 20 candidates, 10 are protected here, at most 5 of them by network. Given 1 I2P and 8
    // onion peers, none local, the first round protects 1 and 2, the second 2 more onion peers,
    // and connection time fills the last 5.
    const size_t total_protect_size{initial_size / 2};

    // Peers on networks that are hard to reach, or local ones (often onion peers through a local
    // proxy), are protected first, scarcer networks before the others.
    std::array<ProtectedNetworkSlot, 4> networks{{{false, NET_CJDNS, 0},
                                                  {false, NET_I2P, 0},
                                                  {true, NET_UNROUTABLE, 0},
                                                  {false, NET_ONION, 0}}};
    for (ProtectedNetworkSlot& n : networks) {
        n.count = static_cast<size_t>(std::count_if(candidates.cbegin(), candidates.cend(), [&n](const NodeEvictionCandidate& c) {
            return n.is_localhost ? c.is_local : c.network == n.network;
        }));
    }
    // A stable insertion sort by count: equal counts keep the order above.
    for (size_t i = 1; i < networks.size(); ++i) {
        for (size_t j = i; j > 0 && networks[j].count < networks[j - 1].count; --j) std::swap(networks[j], networks[j - 1]);
    }

    const size_t max_protect_by_network{total_protect_size / 2};
    size_t num_protected{0};
    while (num_protected < max_protect_by_network) {
        const size_t num_networks = static_cast<size_t>(
            std::count_if(networks.begin(), networks.end(), [](const ProtectedNetworkSlot& n) { return n.count; }));
        if (num_networks == 0) break;
        const size_t disadvantaged_to_protect{max_protect_by_network - num_protected};
        // At least one per network, or a small remainder shared by more networks would round down
        // to zero and the loop would make no progress.
        const size_t protect_per_network{std::max(disadvantaged_to_protect / num_networks, size_t{1})};
        bool protected_at_least_one{false};
        for (ProtectedNetworkSlot& n : networks) {
            if (n.count == 0) continue;
            const size_t before = candidates.size();
            const bool is_localhost{n.is_localhost};
            const Network network{n.network};
            ProtectTopCandidates(candidates, CompareByNetworkThenConnected{is_localhost, network}, protect_per_network,
                                 [is_localhost, network](const NodeEvictionCandidate& c) {
                                     return is_localhost ? c.is_local : c.network == network;
                                 });
            const size_t after = candidates.size();
            if (before > after) {
                protected_at_least_one = true;
                const size_t delta{before - after};
                num_protected += delta;
                if (num_protected >= max_protect_by_network) break;
                // The count may exceed what is left, since a local peer can also count for its
                // network and be removed under the other slot. It therefore cannot drop below zero
                // here.
                n.count -= delta;
            }
        }
        // Ends the loop when the remaining counts refer to peers already removed under another
        // slot.
        if (!protected_at_least_one) break;
    }

    Assert(num_protected == initial_size - candidates.size());
    // The longest-connected of the rest fill the other half of the protection.
    const size_t remaining_to_protect{total_protect_size - num_protected};
    // This sort also runs when nothing remains to protect, and it leaves the candidates youngest
    // first for SelectNodeToEvict.
    ProtectTopCandidates(candidates, CompareByConnectedDescending, remaining_to_protect);
}

std::optional<NodeId> SelectNodeToEvict(std::vector<NodeEvictionCandidate>&& vEvictionCandidates, bool force)
{
    // Peers with noban and outbound peers are never evicted for an inbound one.
    std::erase_if(vEvictionCandidates, [](const NodeEvictionCandidate& c) {
        return c.has_noban || c.connection_type != ConnectionType::INBOUND;
    });
    if (vEvictionCandidates.empty()) return std::nullopt;

    std::optional<NodeId> force_evict;
    if (force) {
        FastRandomContext rng;
        // Drawn before the protections shrink the list, so a forced call has an answer even if
        // they remove everyone.
        force_evict = vEvictionCandidates[rng.RandomBelow(vEvictionCandidates.size())].peer_id;
    }

    // An attacker controls few of these at once: distinct groups, low latency, recent useful
    // transactions and blocks, disadvantaged networks and long-lived connections.
    ProtectTopCandidates(vEvictionCandidates, CompareByNetGroupKey, 4);
    ProtectTopCandidates(vEvictionCandidates, CompareByMinPingDescending, 8);
    ProtectTopCandidates(vEvictionCandidates, CompareByLastTxTime, 4);
    ProtectTopCandidates(vEvictionCandidates, CompareByBlockRelayOnlyTime, 8,
                         [](const NodeEvictionCandidate& n) { return !n.relays_transactions && n.serves_wanted_services; });
    ProtectTopCandidates(vEvictionCandidates, CompareByLastBlockTime, 4);
    ProtectEvictionCandidatesByRatio(vEvictionCandidates);

    if (vEvictionCandidates.empty()) return force_evict;

    if (std::any_of(vEvictionCandidates.begin(), vEvictionCandidates.end(),
                    [](const NodeEvictionCandidate& n) { return n.prefer_eviction; })) {
        // Peers marked for preferred eviction, if one survived, become the sole candidates.
        // Erasing keeps the youngest-first order.
        std::erase_if(vEvictionCandidates, [](const NodeEvictionCandidate& n) { return !n.prefer_eviction; });
    }

    // The group with the most connections loses its youngest member.
    uint64_t naMostConnections{0};
    size_t nMostConnections{0};
    std::chrono::seconds nMostConnectionsTime{0};
    std::map<uint64_t, std::vector<NodeEvictionCandidate>> mapNetGroupNodes;
    for (const NodeEvictionCandidate& node : vEvictionCandidates) {
        std::vector<NodeEvictionCandidate>& group = mapNetGroupNodes[node.net_group_key];
        group.push_back(node);
        const auto grouptime{group[0].connected_at};
        // Since candidates arrive youngest first, group[0] is the youngest of its group. Equal
        // sizes are decided by it: for two groups of 3 whose youngest members connected at 500 and
        // 900, the second group loses the peer from 900.
        if (group.size() > nMostConnections || (group.size() == nMostConnections && grouptime > nMostConnectionsTime)) {
            nMostConnections = group.size();
            nMostConnectionsTime = grouptime;
            naMostConnections = node.net_group_key;
        }
    }
    return mapNetGroupNodes[naMostConnections].front().peer_id;
}
