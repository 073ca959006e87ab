// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <net.h>

#include <chainparams.h>
#include <common/args.h>
#include <netbase.h>
#include <node/interface_ui.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_local_addresses.h>
#include <test/p2p/p2p_test_util.h>
#include <univalue.h>
#include <util/chaintype.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Exercises the node's table of its own addresses: which ones are accepted, how scores and ports
// merge, which one a peer is told, and when a peer's report is used instead. The table, the
// reachable networks and the discover and listen switches are shared by the whole process, so the
// fixture clears the table and adds four networks before a test, then repeats that afterwards and
// turns both switches back on. Tests fill the table through AddLocal and check copies, scores or
// chosen addresses, while a slot counts change signals in m_signals.
class LocalAddressTest : public ::testing::Test
{
protected:
    // Being a member, the selection is in place before SetUp runs and lasts until after TearDown.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        Clear();
        g_reachable_networks.Add(NET_IPV4);
        g_reachable_networks.Add(NET_IPV6);
        g_reachable_networks.Add(NET_ONION);
        g_reachable_networks.Add(NET_I2P);
        // Connected after Clear because removals signal too; the other order could start a test
        // with m_signals above zero and break the exact counts.
        m_conn = g_node_ui_signals.ConnectNotifyNetworkLocalChanged([this] { ++m_signals; });
    }
    void TearDown() override
    {
        // The slot captures this, and a plain connection does not disconnect itself on
        // destruction, so a later signal would reach a dead fixture.
        m_conn.disconnect();
        Clear();
        // BestAddressForPeer leaves listening off and relies on this reset, which also runs after
        // a failed ASSERT.
        g_discover_enabled = true;
        g_listen_enabled = true;
        g_reachable_networks.Add(NET_IPV4);
        g_reachable_networks.Add(NET_IPV6);
        g_reachable_networks.Add(NET_ONION);
        g_reachable_networks.Add(NET_I2P);
    }
    static void Clear()
    {
        // Entries are keyed by address alone with the port in the value, so the service is rebuilt
        // from both. Looping over a copy keeps the iteration valid while entries are removed.
        for (const auto& [addr, info] : CopyLocalAddressTable()) RemoveLocal(CService{addr, info.port});
    }

    int m_signals{0};
    boost::signals2::connection m_conn;
};

CNetAddr Onion()
{
    CNetAddr a;
    // Key bytes 0..31; name with its SHA3-256 checksum computed by Python hashlib.
    EXPECT_TRUE(a.SetFromSpecialName("aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion"));
    return a;
}

// Sets only the type and address; tests fill in is_inbound_onion or seen_local_address themselves.
LocalAddressPeerView Peer(const std::string& addr, ConnectionType type = ConnectionType::OUTBOUND_FULL_RELAY)
{
    LocalAddressPeerView p;
    p.connection_type = type;
    p.address = TestService(addr);
    return p;
}

} // namespace

TEST_F(LocalAddressTest, Acceptance)
{
    EXPECT_FALSE(AddLocal(TestService("10.0.0.1:9333"), LOCAL_SCORE_MANUAL));
    EXPECT_FALSE(AddLocal(TestService("127.0.0.1:9333"), LOCAL_SCORE_MANUAL));
    EXPECT_EQ(m_signals, 0);

    g_discover_enabled = false;
    // The same address is tried twice, so only the score explains the difference: with discovery
    // off, a mapped address is refused and a manual one accepted.
    EXPECT_FALSE(AddLocal(TestService("8.8.4.4:9333"), LOCAL_SCORE_MAPPED));
    EXPECT_TRUE(AddLocal(TestService("8.8.4.4:9333"), LOCAL_SCORE_MANUAL));
    g_discover_enabled = true;

    // Removing a network blocks the IPv6 address but not the onion one, even though both are added
    // with the manual score.
    g_reachable_networks.Remove(NET_ONION);
    g_reachable_networks.Remove(NET_IPV6);
    EXPECT_TRUE(AddLocal(CService{Onion(), 9333}, LOCAL_SCORE_MANUAL));
    EXPECT_FALSE(AddLocal(TestService("[2a01:4f8::1]:9333"), LOCAL_SCORE_MANUAL));
    EXPECT_EQ(CopyLocalAddressTable().size(), 2u);
    EXPECT_EQ(m_signals, 2);
}

TEST_F(LocalAddressTest, ScoresAndPorts)
{
    ASSERT_TRUE(AddLocal(TestService("8.8.4.4:1000"), LOCAL_SCORE_BIND));
    EXPECT_EQ(m_signals, 1);
    // Lower: accepted, nothing changes, no signal.
    EXPECT_TRUE(AddLocal(TestService("8.8.4.4:2000"), LOCAL_SCORE_INTERFACE));
    // Port 2000 did not create a second entry, since the port is not part of the key.
    EXPECT_EQ(CopyLocalAddressTable().at(TestAddr("8.8.4.4")), (LocalAddressInfo{LOCAL_SCORE_BIND, 1000}));
    // Equal: score + 1 and the new port, still no signal.
    EXPECT_TRUE(AddLocal(TestService("8.8.4.4:3000"), LOCAL_SCORE_BIND));
    EXPECT_EQ(CopyLocalAddressTable().at(TestAddr("8.8.4.4")), (LocalAddressInfo{LOCAL_SCORE_BIND + 1, 3000}));
    EXPECT_EQ(m_signals, 1);
    EXPECT_EQ(CopyLocalAddressTable().size(), 1u);

    // The lookup ignores the port: 1 matches the entry stored with 3000 and raises its score from
    // BIND + 1 to BIND + 2.
    EXPECT_TRUE(MarkLocalSeen(TestService("8.8.4.4:1")));
    EXPECT_EQ(LocalScoreOf(TestService("8.8.4.4:7")), LOCAL_SCORE_BIND + 2);
    EXPECT_FALSE(MarkLocalSeen(TestService("8.8.8.8:1")));
    EXPECT_EQ(LocalScoreOf(TestService("8.8.8.8:1")), 0);
    EXPECT_TRUE(IsOwnLocalAddress(TestService("8.8.4.4:9")));

    // The largest score never wraps.
    const int max = std::numeric_limits<int>::max();
    ASSERT_TRUE(AddLocal(TestService("9.9.9.9:1"), max));
    // An equal score would normally become score + 1, which overflows a signed int here, so it has
    // to stay at max.
    ASSERT_TRUE(AddLocal(TestService("9.9.9.9:1"), max));
    EXPECT_EQ(LocalScoreOf(TestService("9.9.9.9:1")), max);
    EXPECT_TRUE(MarkLocalSeen(TestService("9.9.9.9:1")));
    EXPECT_EQ(LocalScoreOf(TestService("9.9.9.9:1")), max);

    // Removing what is not there still signals.
    const int before = m_signals;
    RemoveLocal(TestService("1.1.1.1:1"));
    EXPECT_EQ(m_signals, before + 1);
}

TEST_F(LocalAddressTest, BestAddressForPeer)
{
    // All three entries share one score, so the choice below depends on the peer's network.
    ASSERT_TRUE(AddLocal(TestService("8.8.4.4:1000"), LOCAL_SCORE_MANUAL));
    ASSERT_TRUE(AddLocal(TestService("[2a01:4f8::1]:2000"), LOCAL_SCORE_MANUAL));
    ASSERT_TRUE(AddLocal(CService{Onion(), 3000}, LOCAL_SCORE_MANUAL));

    EXPECT_EQ(BestLocalAddressForPeer(Peer("9.9.9.9:1")), TestService("8.8.4.4:1000"));
    EXPECT_EQ(BestLocalAddressForPeer(Peer("[2a02::1]:1")), TestService("[2a01:4f8::1]:2000"));
    // A peer that came through our onion service learns only the onion address.
    LocalAddressPeerView onion_inbound = Peer("127.0.0.1:1", ConnectionType::INBOUND);
    // The peer's address is loopback and does not reveal the onion network, so this flag has to.
    onion_inbound.is_inbound_onion = true;
    EXPECT_EQ(BestLocalAddressForPeer(onion_inbound), (CService{Onion(), 3000}));

    // Not listening: the unspecified address with the listening port.
    g_listen_enabled = false;
    const CService none = BestLocalAddressForPeer(Peer("9.9.9.9:1"));
    EXPECT_EQ(static_cast<const CNetAddr&>(none), CNetAddr{});
    EXPECT_EQ(none.GetPortNumber(), GetListeningPort());
}

TEST_F(LocalAddressTest, IPv4PeerNeverGetsOnion)
{
    ASSERT_TRUE(AddLocal(CService{Onion(), 3000}, LOCAL_SCORE_MANUAL));
    // A service comes back even when no entry suits the peer; only GetLocalAddrForPeer reports
    // that as an empty optional.
    const CService best = BestLocalAddressForPeer(Peer("9.9.9.9:1"));
    EXPECT_FALSE(best.IsTor());
    EXPECT_FALSE(GetLocalAddrForPeer(Peer("9.9.9.9:1")).has_value());
}

TEST_F(LocalAddressTest, ReportedAddressReplacesAnUnroutableChoice)
{
    // Nothing of ours: the peer's report is taken, with its port for inbound peers and with our
    // listening port for outbound ones.
    LocalAddressPeerView inbound = Peer("9.9.9.9:1", ConnectionType::INBOUND);
    inbound.seen_local_address = TestService("8.8.4.4:4444");
    EXPECT_EQ(GetLocalAddrForPeer(inbound), TestService("8.8.4.4:4444"));

    LocalAddressPeerView outbound = Peer("9.9.9.9:1");
    outbound.seen_local_address = TestService("8.8.4.4:4444");
    EXPECT_EQ(GetLocalAddrForPeer(outbound), (CService{TestAddr("8.8.4.4"), GetListeningPort()}));

    // Not usable: discovery off, an unroutable report or peer, an unreachable network.
    g_discover_enabled = false;
    EXPECT_FALSE(GetLocalAddrForPeer(inbound).has_value());
    g_discover_enabled = true;
    // The report itself is routable, so the refusal comes from the peer's own private address.
    LocalAddressPeerView private_peer = Peer("10.1.1.1:1", ConnectionType::INBOUND);
    private_peer.seen_local_address = TestService("8.8.4.4:4444");
    EXPECT_FALSE(IsPeerReportedAddressUsable(private_peer));
    g_reachable_networks.Remove(NET_IPV4);
    EXPECT_FALSE(IsPeerReportedAddressUsable(inbound));
}

TEST_F(LocalAddressTest, ScopeBringsBackTheOwnAddressesAndSwitches)
{
    ASSERT_TRUE(AddLocal(TestService("1.2.3.4:8555"), LOCAL_SCORE_MANUAL));
    ASSERT_TRUE(AddLocal(TestService("1.2.3.5:8555"), LOCAL_SCORE_MANUAL));
    const LocalAddressTable before{CopyLocalAddressTable()};
    {
        const ScopedLocalAddresses scope;
        RemoveLocal(TestService("1.2.3.4:8555"));
        // The entry already has the manual score, so this raises it by one; the scope must restore
        // values as well as missing entries.
        ASSERT_TRUE(AddLocal(TestService("1.2.3.5:8555"), LOCAL_SCORE_MANUAL)); // a higher score
        ASSERT_TRUE(AddLocal(TestService("5.6.7.8:8555"), LOCAL_SCORE_MANUAL));
        g_discover_enabled = false;
        g_listen_enabled = false;
    }
    EXPECT_EQ(CopyLocalAddressTable(), before);
    EXPECT_TRUE(g_discover_enabled);
    EXPECT_TRUE(g_listen_enabled);
}

TEST_F(LocalAddressTest, ListeningPortFromOptions)
{
    // Without options: the chain's default port.
    EXPECT_EQ(GetListeningPort(), CurrentChainParams().GetDefaultPort());
}
