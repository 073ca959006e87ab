// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_EVICTION_H
#define VESSARO_NODE_EVICTION_H

#include <netaddress.h>
#include <node/connection_types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

using NodeId = int64_t;

/** What the eviction choice knows of one peer, copied from its connection record. */
struct NodeEvictionCandidate {
    NodeId peer_id;
    std::chrono::seconds connected_at;
    std::chrono::microseconds min_ping;
    std::chrono::seconds last_block_at;
    std::chrono::seconds last_tx_at;
    bool serves_wanted_services;
    bool relays_transactions;
    bool has_bloom_filter;
    uint64_t net_group_key;
    bool prefer_eviction;
    bool is_local;
    Network network;
    bool has_noban;
    ConnectionType connection_type;
};

/** One network (or localhost) whose peers get a share of the protection by ratio. */
struct ProtectedNetworkSlot {
    bool is_localhost;
    Network network;
    size_t count;
};

using EvictionComparator = std::function<bool(const NodeEvictionCandidate&, const NodeEvictionCandidate&)>;

bool CompareByNetGroupKey(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b);
bool CompareByMinPingDescending(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b);
bool CompareByConnectedDescending(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b);
bool CompareByLastTxTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b);
bool CompareByBlockRelayOnlyTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b);
bool CompareByLastBlockTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b);

/** Sorts peers of the given network (or localhost peers) last, youngest first within each part. */
struct CompareByNetworkThenConnected {
    bool is_localhost;
    Network network;
    bool operator()(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b) const;
};

/**
 * Sorts the candidates and removes (protects) those among the last k for which the predicate
 * holds; the order of the rest is kept.
 */
void ProtectTopCandidates(std::vector<NodeEvictionCandidate>& candidates, const EvictionComparator& comparator,
                          size_t k, const std::function<bool(const NodeEvictionCandidate&)>& predicate =
                                        [](const NodeEvictionCandidate&) { return true; });

/**
 * Protects half of the candidates: up to a quarter by disadvantaged network (CJDNS, I2P,
 * localhost, onion; scarcer networks first), the rest by longest connection.
 */
void ProtectEvictionCandidatesByRatio(std::vector<NodeEvictionCandidate>& candidates);

/**
 * The inbound peer to evict for a new connection, after the protections; none when every
 * candidate is protected. With force, a candidate drawn at random before the protections is
 * evicted in that case.
 */
std::optional<NodeId> SelectNodeToEvict(std::vector<NodeEvictionCandidate>&& candidates, bool force);

#endif // VESSARO_NODE_EVICTION_H
