// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The "opencon" loop run on the test thread: a real address manager filled by the test stands in
// for the address book, each pause of the loop moves a fake clock (mock time) instead of sleeping,
// and the connections it decides on are recorded instead of opened.

#include <addrman.h>
#include <chainparams.h>
#include <connman.h>
#include <netbase.h>
#include <netgroup.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/socks5_interrupt_guard.h>
#include <test/p2p/p2p_test_util.h>
#include <test/p2p/quiet_net_events.h>
#include <test/p2p/transport_test_util.h>
#include <test/util/log_capture.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds START{1'800'000'000s};
constexpr uint64_t GOOD_SERVICES{NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B};

/** One connection the loop decided on, with the fake clock's reading then. */
struct Connection {
    CAddress address;
    std::string destination;
    ConnectionType type;
    std::chrono::microseconds elapsed;
};

CAddress Addr(const std::string& service, uint64_t services = GOOD_SERVICES)
{
    return CAddress{TestService(service, 8333), services, NodeSeconds{START - 24h}};
}

class OutboundLoopTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    const Socks5InterruptGuard m_socks5;
    OutboundLoopTest()
    {
        SetMockTime(START);
        g_reachable_networks.Add(NET_IPV4);
        g_reachable_networks.Add(NET_IPV6);
    }
    ~OutboundLoopTest() override
    {
        if (m_connman) m_connman->StopNodes();
        SetMockTime(0);
    }

    struct Setup {
        int max_connections{125};
        bool dns_seed{true};
        bool fixed_seeds{true};
        std::vector<std::string> added_nodes{};
    };

    CConnman& MakeConnman(const Setup& setup)
    {
        m_connman = std::make_unique<CConnman>(1, 2, m_addrman, m_netgroups, CurrentChainParams());
        CConnman::Options o;
        o.m_max_connections = setup.max_connections;
        o.m_msgproc = &m_events;
        o.m_dns_seed = setup.dns_seed;
        o.m_fixed_seeds = setup.fixed_seeds;
        o.m_added_node_texts = setup.added_nodes;
        m_connman->ApplyOptions(o);
        return *m_connman;
    }

    void AddPeer(const std::string& service, ConnectionType type)
    {
        m_connman->AddTestPeer(new CNode(m_next_id++, nullptr, Addr(service), 0, 0, CService{}, "", type, false, 0,
                                         CNodeOptions{}));
    }

    /**
     * Runs the loop until the fake clock has passed `limit` or `done` holds after a pause; the clock
     * starts at START and mock time follows it in whole seconds.
     */
    void Run(std::chrono::seconds limit, std::vector<std::string> connect = {}, std::vector<std::string> seed_nodes = {},
             std::vector<CAddress> anchors = {}, std::function<bool()> done = {})
    {
        std::chrono::microseconds elapsed{0};
        CConnman::OutboundLoopSeam seam;
        seam.pause = [&](std::chrono::microseconds duration) {
            elapsed += duration;
            SetMockTime(START + std::chrono::duration_cast<std::chrono::seconds>(elapsed));
            return elapsed <= limit && !(done && done());
        };
        seam.connect = [&](const CAddress& address, bool, const std::string& destination, ConnectionType type, bool) {
            m_connections.push_back({address, destination, type, elapsed});
        };
        m_connman->SetOutboundLoopSeamForTest(std::move(seam), std::move(anchors));
        m_connman->ThreadOpenConnections(std::move(connect), std::move(seed_nodes));
    }

    std::vector<Connection> OfType(ConnectionType type) const
    {
        std::vector<Connection> out;
        for (const Connection& c : m_connections) {
            if (c.type == type) out.push_back(c);
        }
        return out;
    }

    NetDebugLogging m_net_logging;
    QuietNetEvents m_events;
    NetGroupManager m_netgroups{{}};
    AddrMan m_addrman{m_netgroups, /*deterministic=*/true, 0};
    std::unique_ptr<CConnman> m_connman;
    NodeId m_next_id{0};
    std::vector<Connection> m_connections;
};

} // namespace

TEST_F(OutboundLoopTest, AnchorsBecomeBlockRelayConnectionsFromTheBack)
{
    MakeConnman({});
    AddPeer("5.6.7.8", ConnectionType::OUTBOUND_FULL_RELAY);
    LogCapture log;
    // Tried from the back: a good anchor, one without the desirable services, one in a connected
    // peer's net group, then another good one.
    Run(3s, {}, {}, {Addr("1.1.1.1"), Addr("5.6.9.9"), Addr("2.2.2.2", NODE_WITNESS), Addr("3.3.3.3")});
    ASSERT_EQ(m_connections.size(), 2u);
    for (const Connection& c : m_connections) EXPECT_EQ(c.type, ConnectionType::BLOCK_RELAY);
    EXPECT_EQ(m_connections[0].address.ToAddressPortString(), "3.3.3.3:8333");
    EXPECT_EQ(m_connections[1].address.ToAddressPortString(), "1.1.1.1:8333");
    EXPECT_TRUE(log.Contains("Trying to make an anchor connection to 3.3.3.3:8333"));
    EXPECT_FALSE(log.Contains("anchor connection to 2.2.2.2"));
    EXPECT_FALSE(log.Contains("anchor connection to 5.6.9.9"));
}

TEST_F(OutboundLoopTest, FixedSeedRules)
{
    const std::string at_once{"Adding fixed seeds as -dnsseed=0 (or IPv4/IPv6 connections are disabled via -onlynet) and "
                              "neither -addnode nor -seednode are provided"};
    const std::string after_a_minute{
        "Adding fixed seeds as 60 seconds have passed and addrman is empty for at least one reachable network"};
    struct Case {
        const char* what;
        Setup setup;
        std::vector<std::string> seed_nodes;
        std::chrono::seconds run;
        std::string expected; // empty: no fixed seeds are added
    };
    const std::vector<Case> cases{
        {"-dnsseed=0, nothing else: the first pass", {.dns_seed = false}, {}, 1s, at_once},
        {"DNS seeds on: not within 60 s", {}, {}, 60s, ""},
        {"DNS seeds on: once 60 s have passed", {}, {}, 61s, after_a_minute},
        {"-dnsseed=0 with an added node: not within 60 s", {.dns_seed = false, .added_nodes = {"9.9.9.9"}}, {}, 60s, ""},
        {"-dnsseed=0 with an added node: after 60 s", {.dns_seed = false, .added_nodes = {"9.9.9.9"}}, {}, 61s, after_a_minute},
        {"-dnsseed=0 with a seed node: not within 60 s", {.dns_seed = false}, {"seed.example"}, 60s, ""},
        {"-fixedseeds=0", {.dns_seed = false, .fixed_seeds = false}, {}, 120s, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetMockTime(START);
        LogCapture log;
        MakeConnman(c.setup);
        Run(c.run, {}, c.seed_nodes);
        if (c.expected.empty()) {
            EXPECT_FALSE(log.Contains("Adding fixed seeds"));
            EXPECT_FALSE(log.Contains("fixed seeds from reachable networks"));
        } else {
            EXPECT_TRUE(log.Contains(c.expected));
            // The regression-test chain has no fixed seeds of its own.
            EXPECT_TRUE(log.Contains("Added 0 fixed seeds from reachable networks."));
        }
        EXPECT_EQ(log.Contains("Fixed seeds are disabled"), !c.setup.fixed_seeds);
    }
}

TEST_F(OutboundLoopTest, SeedNodesGoToAddrFetchOneByOneAfterTenSeconds)
{
    MakeConnman({});
    LogCapture log;
    Run(25s, {}, {"seed-a.example", "seed-b.example"});
    const auto fetches = OfType(ConnectionType::ADDR_FETCH);
    ASSERT_EQ(fetches.size(), 2u);
    // The last seed node at once, the address book being empty; the next one more than 10 s later.
    EXPECT_EQ(fetches[0].destination, "seed-b.example");
    EXPECT_EQ(fetches[0].elapsed, 0s);
    EXPECT_EQ(fetches[1].destination, "seed-a.example");
    EXPECT_GT(fetches[1].elapsed, 10s);
    EXPECT_LE(fetches[1].elapsed, 11s);
    EXPECT_TRUE(log.Contains("Empty addrman, adding seednode (seed-b.example) to addrfetch"));
    EXPECT_TRUE(log.Contains("Empty addrman, adding seednode (seed-a.example) to addrfetch"));
}

TEST_F(OutboundLoopTest, SeedNodeWaitsTenSecondsWhenTheAddressBookHasEntries)
{
    ASSERT_TRUE(m_addrman.Add({Addr("7.7.7.7")}, TestAddr("8.8.8.8")));
    MakeConnman({});
    LogCapture log;
    Run(15s, {}, {"seed.example"});
    const auto fetches = OfType(ConnectionType::ADDR_FETCH);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_GT(fetches[0].elapsed, 10s);
    EXPECT_LE(fetches[0].elapsed, 11s);
    EXPECT_TRUE(log.Contains("Couldn't connect to peers from addrman after 10 seconds. Adding seednode (seed.example) to addrfetch"));
}

TEST_F(OutboundLoopTest, TwoFullRelayPeersStopTheSeedNodeQueue)
{
    MakeConnman({});
    AddPeer("5.6.7.8", ConnectionType::OUTBOUND_FULL_RELAY);
    AddPeer("6.6.7.8", ConnectionType::OUTBOUND_FULL_RELAY);
    Run(30s, {}, {"seed-a.example", "seed-b.example"});
    const auto fetches = OfType(ConnectionType::ADDR_FETCH);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].destination, "seed-b.example");
}

TEST_F(OutboundLoopTest, NetGroupsOfConnectedPeersAreExcludedButNotForFeelers)
{
    const CNetAddr source{TestAddr("8.8.8.8")};
    ASSERT_TRUE(m_addrman.Add({Addr("1.2.200.1")}, source));
    {
        // One full-relay slot left: only the address outside the peer's net group is ever chosen.
        ASSERT_TRUE(m_addrman.Add({Addr("9.8.7.6")}, source));
        MakeConnman({.max_connections = 2});
        AddPeer("1.2.3.4", ConnectionType::OUTBOUND_FULL_RELAY);
        Run(5s);
        const auto full = OfType(ConnectionType::OUTBOUND_FULL_RELAY);
        ASSERT_FALSE(full.empty());
        for (const Connection& c : full) EXPECT_EQ(c.address.ToAddressPortString(), "9.8.7.6:8333");
    }
    {
        // Targets met: only feelers, and they may go to the peer's net group.
        AddrMan one_address{m_netgroups, /*deterministic=*/true, 0};
        ASSERT_TRUE(one_address.Add({Addr("1.2.200.1")}, source));
        m_connections.clear();
        SetMockTime(START);
        m_connman->StopNodes();
        m_connman = std::make_unique<CConnman>(1, 2, one_address, m_netgroups, CurrentChainParams());
        CConnman::Options o;
        o.m_max_connections = 1;
        o.m_msgproc = &m_events;
        m_connman->ApplyOptions(o);
        AddPeer("1.2.3.4", ConnectionType::OUTBOUND_FULL_RELAY);
        // Feelers come at a mean interval of 2 minutes: an hour leaves no room for chance.
        Run(3600s, {}, {}, {}, [&] { return !m_connections.empty(); });
        ASSERT_EQ(m_connections.size(), 1u);
        EXPECT_EQ(m_connections[0].type, ConnectionType::FEELER);
        EXPECT_EQ(m_connections[0].address.ToAddressPortString(), "1.2.200.1:8333");
        m_connman->StopNodes();
        m_connman.reset();
    }
}

class FeelerCollisionTest : public OutboundLoopTest
{
protected:
    /** Fills the tried table until an address collides with an occupant, then lets five hours pass. */
    void MakeCollision()
    {
        for (int i = 0; i < 5000 && !m_colliding; ++i) {
            const CService s{TestService(tinyformat::formatString("%d.%d.3.4", 20 + i % 100, 1 + i / 100), 8333)};
            if (!m_addrman.Add({CAddress{s, GOOD_SERVICES, NodeSeconds{START - 1h}}}, TestAddr("8.8.8.8"))) continue;
            if (!m_addrman.MarkGood(s) && !m_addrman.LocateEntry(s)->in_tried) m_colliding = s;
        }
        ASSERT_TRUE(m_colliding.has_value());
        m_occupant = m_addrman.PickCollisionTest().first;
        ASSERT_NE(m_occupant, CService{});
        // Five hours on, the newcomer succeeds again: the collision waits for a test of the occupant.
        SetMockTime(START + 5h);
        ASSERT_FALSE(m_addrman.MarkGood(*m_colliding));
    }

    /** Runs the loop, every target met by one full-relay peer, until its first connection. */
    void RunToFirstConnection()
    {
        AddPeer("1.2.3.4", ConnectionType::OUTBOUND_FULL_RELAY);
        std::chrono::microseconds elapsed{0};
        CConnman::OutboundLoopSeam seam;
        seam.pause = [&](std::chrono::microseconds duration) {
            elapsed += duration;
            SetMockTime(START + 5h + std::chrono::duration_cast<std::chrono::seconds>(elapsed));
            // Feelers come every 2 minutes on average; the collision stays open for 40 minutes.
            return m_connections.empty() && elapsed < 30min;
        };
        seam.connect = [&](const CAddress& address, bool, const std::string& destination, ConnectionType type, bool) {
            m_connections.push_back({address, destination, type, elapsed});
        };
        m_connman->SetOutboundLoopSeamForTest(std::move(seam), {});
        m_connman->ThreadOpenConnections({}, {});
    }

    std::optional<CService> m_colliding;
    CService m_occupant;
};

TEST_F(FeelerCollisionTest, FeelerTestsTheOccupantOfACollision)
{
    ASSERT_NO_FATAL_FAILURE(MakeCollision());
    MakeConnman({.max_connections = 1});
    RunToFirstConnection();
    ASSERT_EQ(m_connections.size(), 1u);
    EXPECT_EQ(m_connections[0].type, ConnectionType::FEELER);
    EXPECT_EQ(CService{m_connections[0].address}, m_occupant);
}

TEST_F(FeelerCollisionTest, AConnectedOccupantIsMarkedGoodAndTheFeelerGoesElsewhere)
{
    ASSERT_NO_FATAL_FAILURE(MakeCollision());
    MakeConnman({.max_connections = 1});
    // Already connected to the occupant (inbound, which counts against no target).
    m_connman->AddTestPeer(new CNode(m_next_id++, nullptr, CAddress{m_occupant, GOOD_SERVICES}, 0, 0, CService{}, "",
                                     ConnectionType::INBOUND, false, 0, CNodeOptions{}));
    RunToFirstConnection();
    ASSERT_EQ(m_connections.size(), 1u);
    EXPECT_EQ(m_connections[0].type, ConnectionType::FEELER);
    EXPECT_NE(CService{m_connections[0].address}, m_occupant);
    // Marked good by the loop, the occupant keeps its slot and the collision is settled.
    m_addrman.ResolveCollisions();
    EXPECT_EQ(m_addrman.PickCollisionTest().first, CAddress{});
    EXPECT_TRUE(m_addrman.LocateEntry(m_occupant)->in_tried);
    EXPECT_FALSE(m_addrman.LocateEntry(*m_colliding)->in_tried);
}

TEST_F(OutboundLoopTest, ConnectListPausesGrowByHalfASecondPerPassUpToFiveSeconds)
{
    MakeConnman({.max_connections = 8});
    // With a zero limit the first pause ends the loop: one pass, no pause between destinations.
    Run(0s, {"a.example", "b.example"});
    ASSERT_EQ(m_connections.size(), 2u);
    m_connections.clear();
    // Fourteen passes and more.
    Run(200s, {"a.example", "b.example"});
    ASSERT_GE(m_connections.size(), 2u * 14);
    for (size_t pass = 0; pass < 13; ++pass) {
        SCOPED_TRACE(pass);
        const Connection& a{m_connections[2 * pass]};
        const Connection& b{m_connections[2 * pass + 1]};
        const Connection& next_a{m_connections[2 * pass + 2]};
        EXPECT_EQ(a.destination, "a.example");
        EXPECT_EQ(b.destination, "b.example");
        EXPECT_EQ(a.type, ConnectionType::MANUAL);
        EXPECT_TRUE(a.address == CAddress{});
        const std::chrono::microseconds after_each{500ms * std::min<int>(static_cast<int>(pass), 10)};
        EXPECT_EQ(b.elapsed - a.elapsed, after_each);
        EXPECT_EQ(next_a.elapsed - b.elapsed, after_each + 500ms);
    }
}
