// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The decisions of the automatic outbound loop: the connection-type table and the candidate rules
// with their draw thresholds; the fixed-seed table reader.

#include <net_outbound.h>
#include <netbase.h>
#include <test/lib/hex.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

OutboundTypeInputs Inputs(int full, int block)
{
    OutboundTypeInputs in;
    in.counts.full_relay = full;
    in.counts.block_relay = block;
    in.now = 1000s;
    in.next_extra_block_relay = 2000s;
    in.next_feeler = 2000s;
    in.next_extra_network_peer = 2000s;
    return in;
}

CAddress Addr(const std::string& text, uint64_t services)
{
    return CAddress{ResolveNumericService(text, 8333), services};
}

CandidateRules Rules(ConnectionType type, int full_relay_count)
{
    return CandidateRules{
        .type = type,
        .now = NodeSeconds{100'000s},
        .full_relay_count = full_relay_count,
        .is_own_local = [](const CNetAddr&) { return false; },
        .reachable = [](const CNetAddr& a) { return !a.IsIPv6(); },
        .has_desirable_services = [](uint64_t s) { return (s & NODE_NETWORK) != 0; },
        .is_added_node = [](const CAddress& a) { return a.ToAddressString() == "7.7.7.7"; },
    };
}

} // namespace

TEST(NetOutboundTest, ConnectionTypeTable)
{
    struct Case {
        const char* what;
        OutboundTypeInputs in;
        std::optional<ConnectionType> type;
        bool anchor;
        bool network_specific;
    };
    auto anchors = Inputs(8, 1);
    anchors.have_anchors = true;
    auto anchors_met = Inputs(8, 2);
    anchors_met.have_anchors = true;
    auto try_new = Inputs(8, 2);
    try_new.try_new_outbound = true;
    auto extra_block = Inputs(8, 2);
    extra_block.extra_block_relay = true;
    extra_block.next_extra_block_relay = 999s;
    auto extra_block_not_due = Inputs(8, 2);
    extra_block_not_due.extra_block_relay = true;
    auto feeler = Inputs(8, 2);
    feeler.next_feeler = 999s;
    auto network = Inputs(8, 2);
    network.next_extra_network_peer = 999s;
    network.pick_underserved_network = [] { return true; };
    auto network_none = network;
    network_none.pick_underserved_network = [] { return false; };
    auto network_small_target = network;
    network_small_target.full_relay_target = 7;
    network_small_target.counts.full_relay = 7;
    const std::vector<Case> cases{
        {"anchors first", anchors, ConnectionType::BLOCK_RELAY, true, false},
        {"anchors with block relay met", anchors_met, std::nullopt, false, false},
        {"full relay missing", Inputs(7, 2), ConnectionType::OUTBOUND_FULL_RELAY, false, false},
        {"block relay missing", Inputs(8, 1), ConnectionType::BLOCK_RELAY, false, false},
        {"targets met", Inputs(8, 2), std::nullopt, false, false},
        {"try another outbound", try_new, ConnectionType::OUTBOUND_FULL_RELAY, false, false},
        {"extra block relay due", extra_block, ConnectionType::BLOCK_RELAY, false, false},
        {"extra block relay not due", extra_block_not_due, std::nullopt, false, false},
        {"feeler due", feeler, ConnectionType::FEELER, false, false},
        {"network specific", network, ConnectionType::OUTBOUND_FULL_RELAY, false, true},
        {"no underserved network", network_none, std::nullopt, false, false},
        {"network peers only with the default target", network_small_target, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto choice = ChooseOutboundType(c.in);
        ASSERT_EQ(choice.has_value(), c.type.has_value());
        if (!choice) continue;
        EXPECT_EQ(choice->type, *c.type);
        EXPECT_EQ(choice->anchor, c.anchor);
        EXPECT_EQ(choice->network_specific, c.network_specific);
    }
}

TEST(NetOutboundTest, CandidateRulesAndDrawThresholds)
{
    const uint64_t good = NODE_NETWORK | NODE_BLAKE2B;
    const NodeSeconds long_ago{0s};
    const NodeSeconds five_minutes_ago{100'000s - 300s};
    struct Case {
        const char* what;
        ConnectionType type;
        int full_relay_count;
        CAddress addr;
        NodeSeconds last_try;
        int draw;
        CandidateVerdict verdict;
    };
    const std::vector<Case> cases{
        {"plain", ConnectionType::OUTBOUND_FULL_RELAY, 5, Addr("1.2.3.4:8333", good), long_ago, 1, CandidateVerdict::TAKE},
        {"invalid ends the pass", ConnectionType::OUTBOUND_FULL_RELAY, 5, CAddress{}, long_ago, 1, CandidateVerdict::END},
        {"unreachable", ConnectionType::OUTBOUND_FULL_RELAY, 5, Addr("[2001:4860::1]:8333", good), long_ago, 1, CandidateVerdict::SKIP},
        {"tried recently, draw 29", ConnectionType::OUTBOUND_FULL_RELAY, 5, Addr("1.2.3.4:8333", good), five_minutes_ago, 29, CandidateVerdict::SKIP},
        {"tried recently, draw 30", ConnectionType::OUTBOUND_FULL_RELAY, 5, Addr("1.2.3.4:8333", good), five_minutes_ago, 30, CandidateVerdict::TAKE},
        {"undesirable services", ConnectionType::OUTBOUND_FULL_RELAY, 5, Addr("1.2.3.4:8333", NODE_BLAKE2B), long_ago, 1, CandidateVerdict::SKIP},
        {"feeler without network bits", ConnectionType::FEELER, 5, Addr("1.2.3.4:8333", NODE_BLAKE2B), long_ago, 1, CandidateVerdict::SKIP},
        {"feeler, limited node", ConnectionType::FEELER, 5, Addr("1.2.3.4:8333", NODE_NETWORK_LIMITED), long_ago, 1, CandidateVerdict::TAKE},
        {"no blake2b, few peers, draw 29", ConnectionType::OUTBOUND_FULL_RELAY, 1, Addr("1.2.3.4:8333", NODE_NETWORK), long_ago, 29, CandidateVerdict::SKIP},
        {"no blake2b, few peers, draw 30", ConnectionType::OUTBOUND_FULL_RELAY, 1, Addr("1.2.3.4:8333", NODE_NETWORK), long_ago, 30, CandidateVerdict::TAKE},
        {"no blake2b, enough peers", ConnectionType::OUTBOUND_FULL_RELAY, 2, Addr("1.2.3.4:8333", NODE_NETWORK), long_ago, 1, CandidateVerdict::TAKE},
        {"no blake2b, block relay", ConnectionType::BLOCK_RELAY, 0, Addr("1.2.3.4:8333", NODE_NETWORK), long_ago, 1, CandidateVerdict::TAKE},
        {"discouraged port, draw 49", ConnectionType::OUTBOUND_FULL_RELAY, 5, Addr("1.2.3.4:22", good), long_ago, 49, CandidateVerdict::SKIP},
        {"discouraged port, draw 50", ConnectionType::OUTBOUND_FULL_RELAY, 5, Addr("1.2.3.4:22", good), long_ago, 50, CandidateVerdict::TAKE},
        {"added node", ConnectionType::OUTBOUND_FULL_RELAY, 5, Addr("7.7.7.7:8333", good), long_ago, 99, CandidateVerdict::SKIP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JudgeOutboundCandidate(Rules(c.type, c.full_relay_count), c.addr, c.last_try, c.draw), c.verdict);
    }
}

TEST(NetOutboundTest, FixedSeedTable)
{
    SetMockTime(2'000'000'000);
    // IPv4 1.2.3.4 port 8333 (0x208d), then IPv6 2001:db8::1 port 1.
    const auto table = HexBytes("01040102030420" "8d" "021020010db8000000000000000000000001" "0001");
    const auto seeds = ConvertSeeds(table);
    ASSERT_EQ(seeds.size(), 2u);
    EXPECT_EQ(seeds[0].ToAddressPortString(), "1.2.3.4:8333");
    EXPECT_EQ(seeds[1].ToAddressPortString(), "[2001:db8::1]:1");
    for (const auto& s : seeds) {
        EXPECT_EQ(s.nServices, 0x10000009u);
        const auto age = NodeSeconds{2'000'000'000s} - s.nTime;
        EXPECT_GT(age, 604800s - 1s);
        EXPECT_LT(age, 2 * 604800s);
    }
    EXPECT_THROW(ConvertSeeds(HexBytes("0104010203")), std::exception);
    SetMockTime(0);
}
