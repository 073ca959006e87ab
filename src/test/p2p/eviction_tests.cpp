// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/eviction.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

/** A plain inbound candidate: connected at id seconds, no pings, no relay history. */
NodeEvictionCandidate Candidate(NodeId id)
{
    return NodeEvictionCandidate{
        .peer_id = id,
        .connected_at = std::chrono::seconds{id},
        .min_ping = std::chrono::microseconds{1000},
        .last_block_at = std::chrono::seconds{0},
        .last_tx_at = std::chrono::seconds{0},
        .serves_wanted_services = false,
        .relays_transactions = true,
        .has_bloom_filter = false,
        .net_group_key = 1,
        .prefer_eviction = false,
        .is_local = false,
        .network = NET_IPV4,
        .has_noban = false,
        .connection_type = ConnectionType::INBOUND,
    };
}

std::set<NodeId> Ids(const std::vector<NodeEvictionCandidate>& c)
{
    std::set<NodeId> ids;
    for (const auto& n : c) ids.insert(n.peer_id);
    return ids;
}

} // namespace

TEST(EvictionTest, NothingToEvict)
{
    EXPECT_FALSE(SelectNodeToEvict({}, true));
    std::vector<NodeEvictionCandidate> all_noban;
    for (int i = 0; i < 50; ++i) {
        all_noban.push_back(Candidate(i));
        all_noban.back().has_noban = true;
    }
    EXPECT_FALSE(SelectNodeToEvict(std::vector{all_noban}, true));
    std::vector<NodeEvictionCandidate> outbound;
    for (int i = 0; i < 50; ++i) {
        outbound.push_back(Candidate(i));
        outbound.back().connection_type = ConnectionType::OUTBOUND_FULL_RELAY;
    }
    EXPECT_FALSE(SelectNodeToEvict(std::vector{outbound}, true));
}

TEST(EvictionTest, FewCandidatesAreAllProtectedUnlessForced)
{
    std::vector<NodeEvictionCandidate> few;
    for (int i = 0; i < 20; ++i) few.push_back(Candidate(i));
    EXPECT_FALSE(SelectNodeToEvict(std::vector{few}, false));
    const auto forced = SelectNodeToEvict(std::vector{few}, true);
    ASSERT_TRUE(forced.has_value());
    EXPECT_GE(*forced, 0);
    EXPECT_LT(*forced, 20);
}

TEST(EvictionTest, ProtectTopCandidatesWithPredicate)
{
    // Transaction-relaying peers lose nothing in the block-relay step.
    std::vector<NodeEvictionCandidate> c;
    for (int i = 0; i < 10; ++i) {
        c.push_back(Candidate(i));
        c.back().serves_wanted_services = true;
    }
    const auto block_relay_pred = [](const NodeEvictionCandidate& n) { return !n.relays_transactions && n.serves_wanted_services; };
    ProtectTopCandidates(c, CompareByBlockRelayOnlyTime, 8, block_relay_pred);
    EXPECT_EQ(c.size(), 10u);
    // Make two of them block-relay-only with recent blocks: both are protected.
    for (auto& n : c) {
        if (n.peer_id == 3 || n.peer_id == 7) {
            n.relays_transactions = false;
            n.last_block_at = std::chrono::seconds{100 + n.peer_id};
        }
    }
    ProtectTopCandidates(c, CompareByBlockRelayOnlyTime, 8, block_relay_pred);
    EXPECT_EQ(Ids(c), (std::set<NodeId>{0, 1, 2, 4, 5, 6, 8, 9}));
    // Without a predicate the last k after sorting go: the longest connected.
    ProtectTopCandidates(c, CompareByConnectedDescending, 3);
    EXPECT_EQ(Ids(c), (std::set<NodeId>{4, 5, 6, 8, 9}));
}

TEST(EvictionTest, RatioProtectionTwelveCandidatesThreeI2P)
{
    std::vector<NodeEvictionCandidate> c;
    for (int i = 0; i < 12; ++i) c.push_back(Candidate(i));
    for (NodeId id : {2, 5, 9}) c[id].network = NET_I2P;
    ProtectEvictionCandidatesByRatio(c);
    // The three I2P peers by network, then the 3 longest connected of the others (0, 1, 3).
    EXPECT_EQ(Ids(c), (std::set<NodeId>{4, 6, 7, 8, 10, 11}));
}

TEST(EvictionTest, RatioProtectionEightCandidates)
{
    // 8 candidates: 2 protected by network at most, 4 in all.
    std::vector<NodeEvictionCandidate> c;
    for (int i = 0; i < 8; ++i) c.push_back(Candidate(i));
    for (NodeId id : {4, 5, 6, 7}) c[id].network = NET_ONION;
    ProtectEvictionCandidatesByRatio(c);
    // The onion slot protects its two oldest (4, 5), the connection time the two oldest others (0, 1).
    EXPECT_EQ(c.size(), 4u);
    const auto ids = Ids(c);
    EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](NodeId id) { return id >= 4; }), 2);
    EXPECT_EQ(ids, (std::set<NodeId>{2, 3, 6, 7}));
}

TEST(EvictionTest, RatioProtectionSharesTheBudgetAcrossSlots)
{
    // 16 candidates: budget 4. Localhost 2 peers, onion 6: the scarcer slot goes first with
    // 4 / 2 = 2 each.
    std::vector<NodeEvictionCandidate> c;
    for (int i = 0; i < 16; ++i) c.push_back(Candidate(i));
    for (NodeId id : {10, 11}) c[id].is_local = true;
    for (NodeId id : {1, 3, 5, 7, 9, 13}) c[id].network = NET_ONION;
    ProtectEvictionCandidatesByRatio(c);
    // Protected: local 10, 11; onion 1, 3 (oldest); then 4 longest connected of the rest: 0, 2, 4, 5.
    EXPECT_EQ(Ids(c), (std::set<NodeId>{6, 7, 8, 9, 12, 13, 14, 15}));
}

TEST(EvictionTest, LargestGroupLosesItsYoungest)
{
    // Worked by hand: ids 0-3 have the highest group keys (protected first), 4-11 the lowest
    // pings, 12-15 and 16-19 are the oldest left for the transaction and block steps, and the
    // ratio step keeps the 10 oldest of the remaining 20 (20-29). Candidates 30-39 remain.
    const auto make = [](auto group_of) {
        std::vector<NodeEvictionCandidate> c;
        for (int i = 0; i < 40; ++i) {
            c.push_back(Candidate(i));
            c.back().net_group_key = i < 4 ? 100 + i : group_of(i);
            c.back().min_ping = std::chrono::microseconds{1000 + i};
        }
        return c;
    };
    // 30-35 in group 8 (six), 36-39 in group 7 (four): the larger group loses its youngest.
    auto c = make([](int i) { return i <= 35 ? 8u : 7u; });
    EXPECT_EQ(SelectNodeToEvict(std::vector{c}, false), NodeId{35});
    // Five and five: the group with the most recently connected member loses it.
    c = make([](int i) { return i <= 34 ? 8u : 7u; });
    EXPECT_EQ(SelectNodeToEvict(std::vector{c}, false), NodeId{39});
    c = make([](int i) { return i <= 34 ? 7u : 8u; });
    EXPECT_EQ(SelectNodeToEvict(std::vector{c}, false), NodeId{39});
    // A peer accepted from a discouraged address goes before any other unprotected one.
    c = make([](int i) { return i <= 35 ? 8u : 7u; });
    c[31].prefer_eviction = true;
    EXPECT_EQ(SelectNodeToEvict(std::vector{c}, false), NodeId{31});
    // Force does not change a choice that exists.
    EXPECT_EQ(SelectNodeToEvict(std::vector{c}, true), NodeId{31});
}

TEST(EvictionTest, ComparatorOrders)
{
    auto a = Candidate(1);
    auto b = Candidate(2);
    // Youngest first.
    EXPECT_TRUE(CompareByConnectedDescending(b, a));
    // Last transaction time, then non-relaying first, then bloom filter first.
    a.last_tx_at = b.last_tx_at = std::chrono::seconds{5};
    a.relays_transactions = false;
    EXPECT_TRUE(CompareByLastTxTime(a, b));
    a.relays_transactions = true;
    a.has_bloom_filter = true;
    EXPECT_TRUE(CompareByLastTxTime(a, b));
    EXPECT_FALSE(CompareByLastTxTime(b, a));
    // Block time, then peers that do not serve the wanted services first.
    a.serves_wanted_services = true;
    EXPECT_TRUE(CompareByLastBlockTime(b, a));
    // Network slot: members of the network last, localhost members last when asked.
    a.network = NET_ONION;
    EXPECT_TRUE((CompareByNetworkThenConnected{false, NET_ONION}(b, a)));
    b.is_local = true;
    EXPECT_TRUE((CompareByNetworkThenConnected{true, NET_ONION}(a, b)));
}
