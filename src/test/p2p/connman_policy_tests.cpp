// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Admission of inbound peers, whitelist permissions, inactivity checks and the send path, driven
// through scripted sockets without threads.

#include <addrman.h>
#include <banman.h>
#include <chainparams.h>
#include <common/args.h>
#include <connman.h>
#include <net_capture.h>
#include <key.h>
#include <netbase.h>
#include <netgroup.h>
#include <random.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/socks5_interrupt_guard.h>
#include <test/p2p/fake_sock.h>
#include <test/p2p/transport_test_util.h>
#include <test/util/log_capture.h>
#include <util/time.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The message-processing side reduced to stubs, so that the tests see the connection manager
// alone. The one thing it records is the order in which peers are finalized, which shows when a
// peer is really let go rather than merely taken off the list.
class NullEvents final : public NetEventsInterface
{
public:
    void InitializeNode(const CNode&, uint64_t) override {}
    void FinalizeNode(const CNode& node) override { finalized.push_back(node.m_id); }
    bool ProcessMessages(CNode*, std::atomic<bool>&) override { return false; }
    bool SendMessages(CNode*) override { return true; }
    bool HasAllDesirableServiceFlags(uint64_t) const override { return true; }
    std::vector<NodeId> finalized;
};

// Takes numeric addresses and does no name lookup. Text without a port gets 8333, which need not
// be the default port of the selected chain, so tests that depend on that port ask the chain
// parameters.
CService Service(const std::string& text) { return ResolveNumericService(text, 8333); }

class ConnmanPolicyTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    const Socks5InterruptGuard m_socks5;
    // Several tests set a mocked clock. Putting it back to 0 here restores real time for the next
    // test even if an assertion ended this one early.
    ~ConnmanPolicyTest() override { SetMockTime(0); }
    NetDebugLogging m_net_logging;

    // The manager keeps pointers to the fixture's events and to the ban manager, so a ban manager
    // made in a test must be declared before the manager and thereby outlive it. No threads are
    // started: tests call the single steps themselves.
    std::unique_ptr<CConnman> MakeConnman(int max_connections, BanMan* banman = nullptr,
                                          std::vector<NetWhitelistPermissions> whitelist = {})
    {
        auto c = std::make_unique<CConnman>(1, 2, m_addrman, m_netgroups, CurrentChainParams());
        CConnman::Options o;
        o.m_max_connections = max_connections;
        o.m_msgproc = &m_events;
        o.m_ban_manager = banman;
        o.m_inbound_whitelist = std::move(whitelist);
        // Kept this small so that one 5000-byte message is enough to cross the limit and pause
        // sending.
        o.m_send_buffer_limit = 1000;
        o.m_recv_flood_limit = 5'000'000;
        c->ApplyOptions(o);
        return c;
    }

    // Hands over a scripted socket as if a listening socket had just accepted it. Nothing is
    // returned, because the peer may have been refused: callers look it up by name or read the
    // statistics to learn the outcome.
    void Accept(CConnman& c, const std::string& peer, NetPermissionFlags perms = NetPermissionFlags::None,
                const std::string& local = "10.0.0.1:8333")
    {
        c.CreateNodeFromAcceptedSocket(std::make_unique<FakeSock>(std::make_shared<FakeSock::State>()), perms, Service(local),
                                       Service(peer));
    }

    std::vector<PeerConnectionStats> Stats(CConnman& c)
    {
        std::vector<PeerConnectionStats> s;
        c.GetNodeStats(s);
        return s;
    }

    ScratchDir m_dir;
    EllipticCurveContext m_context;
    NullEvents m_events;
    // Must stay above m_addrman, which receives it on construction. Members are built in the order
    // of declaration and destroyed in reverse.
    NetGroupManager m_netgroups{{}};
    AddrMan m_addrman{m_netgroups, true, 0};
};

} // namespace

TEST_F(ConnmanPolicyTest, Admission)
{
    // 13 connections: 11 automatic outbound, 2 inbound slots.
    struct Case {
        const char* what;
        // Peers connected before the one under test. With an inbound limit of 2, the values 0, 1
        // and 2 mean two, one and no free slots.
        int already_inbound;
        bool banned;
        bool discouraged;
        NetPermissionFlags perms;
        bool admitted;
        const char* log;
    };
    // A ban refuses the peer whatever room there is, while discouragement matters once slots run
    // short: with limit 2 such a peer gets in at 0 inbound peers and is dropped at 1. The noban
    // permission overrides both. When full, an ordinary peer needs an eviction candidate, and
    // forceinbound gets one selected where the plain case finds none.
    const Case cases[]{
        {"banned", 0, true, false, NetPermissionFlags::None, false, "connection from 44.0.0.1:8333 dropped (banned)"},
        {"banned but noban", 0, true, false, NetPermissionFlags::NoBan, true, "connection from 44.0.0.1:8333 accepted"},
        {"discouraged, two free", 0, false, true, NetPermissionFlags::None, true, "accepted"},
        {"discouraged, one free", 1, false, true, NetPermissionFlags::None, false, "dropped (discouraged)"},
        {"discouraged, one free, noban", 1, false, true, NetPermissionFlags::NoBan, true, "accepted"},
        {"full", 2, false, false, NetPermissionFlags::None, false,
         "failed to find an eviction candidate - connection dropped (full)"},
        {"full, forceinbound", 2, false, false, NetPermissionFlags::ForceInbound, true, "selected inbound connection for eviction"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log;
        BanMan banman{m_dir.path() / "banlist", nullptr, 86400};
        auto c = MakeConnman(13, &banman);
        ASSERT_EQ(c->InboundLimit(), 2);
        // The earlier peers connect before the ban is set and come from other addresses, so
        // neither the ban nor the discouragement touches them.
        for (int i = 0; i < k.already_inbound; ++i) Accept(*c, "45." + std::to_string(i) + ".0.1:8333");
        if (k.banned) banman.Ban(Service("44.0.0.1:8333"));
        if (k.discouraged) banman.Discourage(Service("44.0.0.1:8333"));
        const size_t before = c->GetNodeCount(CConnman::CONNECTIONS_ALL);
        Accept(*c, "44.0.0.1:8333", k.perms);
        const auto stats = Stats(*c);
        // Holds for the eviction case too: the chosen victim is only marked and stays listed until
        // disconnected peers are cleaned up, so the count goes from 2 to 3 for the moment, above
        // the limit.
        EXPECT_EQ(stats.size(), before + (k.admitted ? 1 : 0));
        EXPECT_TRUE(log.Contains(k.log));
        if (k.admitted) {
            EXPECT_EQ(stats.back().m_address.ToAddressPortString(), "44.0.0.1:8333");
            // The new peer is last in the list. Among the admitted cases, the one that started
            // with both slots taken had to force its way in.
            EXPECT_EQ(stats.back().m_forced_inbound, k.already_inbound == 2);
        }
        // The cases share one banlist path, so the entry is removed before the next ban manager
        // opens it.
        banman.ClearBanned();
    }
}

TEST_F(ConnmanPolicyTest, DiscouragedPeerIsEvictedFirst)
{
    BanMan banman{m_dir.path() / "banlist", nullptr, 86400};
    auto c = MakeConnman(13, &banman);
    banman.Discourage(Service("44.0.0.1:8333"));
    // The discouraged peer has to come first. With a limit of 2 it is accepted while both slots
    // are free, but after the other peer it would find one free slot and be dropped.
    Accept(*c, "44.0.0.1:8333");
    Accept(*c, "46.0.0.1:8333");
    const CNode* discouraged = c->FindNodeByName("44.0.0.1:8333");
    const CNode* plain = c->FindNodeByName("46.0.0.1:8333");
    ASSERT_TRUE(discouraged && plain);
    // Discouragement is noted on the peer when it is accepted, so a later shortage of slots can
    // pick it without asking the ban manager again.
    EXPECT_TRUE(discouraged->m_evict_first);
    EXPECT_FALSE(plain->m_evict_first);
}

TEST_F(ConnmanPolicyTest, WhitelistPermissions)
{
    const std::vector<NetWhitelistPermissions> whitelist{
        {NetPermissionFlags::Implicit, ParseSubnet("7.0.0.0/8")},
        {NetPermissionFlags::BloomFilter, ParseSubnet("7.7.0.0/16")},
    };
    auto c = MakeConnman(125, nullptr, whitelist);
    NetPermissionFlags flags{NetPermissionFlags::None};
    c->ApplyWhitelistPermissions(flags, CNetAddr{Service("7.7.7.7:1")}, whitelist);
    // Implicit with relay on and forcerelay off: relay, noban (with download), mempool, addr.
    EXPECT_EQ(flags, NetPermissionFlags::BloomFilter | NetPermissionFlags::Relay | NetPermissionFlags::NoBan |
                         NetPermissionFlags::Mempool | NetPermissionFlags::Addr);
    NetPermissionFlags none{NetPermissionFlags::None};
    // No subnet contains this address, so the flags stay as they came in.
    c->ApplyWhitelistPermissions(none, CNetAddr{Service("8.8.8.8:1")}, whitelist);
    EXPECT_EQ(none, NetPermissionFlags::None);
    // Without an address (an inbound onion peer) only the socket's own flags count.
    NetPermissionFlags socket_flags{NetPermissionFlags::Mempool};
    // The flags passed in are kept and added to, not replaced. Skipping the lookup matters for
    // onion peers because the address seen is that of the local proxy, not of the peer.
    c->ApplyWhitelistPermissions(socket_flags, std::nullopt, whitelist);
    EXPECT_EQ(socket_flags, NetPermissionFlags::Mempool);
}

TEST_F(ConnmanPolicyTest, InactivityReasons)
{
    SetMockTime(1'000'000);
    auto c = MakeConnman(125);
    struct Case {
        const char* what;
        int64_t age;       // seconds since connecting
        int64_t last_send; // seconds ago, -1 for never
        int64_t last_recv;
        bool handshake;
        bool v2;
        const char* log; // nullptr: no disconnection
    };
    // Both limits are exclusive: an age of 60 seconds passes and 61 does not, 1200 idle seconds
    // pass and 1201 do not. The handshake cases need traffic in both directions, because a missing
    // direction is reported first and would hide the handshake timeout.
    const Case cases[]{
        {"within grace", 60, -1, -1, false, false, nullptr},
        {"nothing exchanged", 61, -1, -1, false, false,
         "socket no message in first 60 seconds, never received from peer, never sent to peer, disconnecting peer=0"},
        {"never sent", 61, -1, 1, false, false, "socket no message in first 60 seconds, never sent to peer, disconnecting"},
        {"never received", 61, 1, -1, false, false, "socket no message in first 60 seconds, never received from peer, disconnecting"},
        {"send timeout", 5000, 1201, 1, true, false, "socket sending timeout: 1201s, disconnecting"},
        {"receive timeout", 5000, 1, 1201, true, false, "socket receive timeout: 1201s, disconnecting"},
        {"exactly idle limit", 5000, 1200, 1200, true, false, nullptr},
        {"v1 handshake", 61, 1, 1, false, false, "version handshake timeout, disconnecting"},
        {"v2 handshake", 61, 1, 1, false, true, "V2 handshake timeout, disconnecting"},
        {"healthy", 5000, 1, 1, true, false, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log;
        // The node takes its connection time from the clock when it is built, so the clock goes
        // back by the wanted age, the node is made, and the clock returns to 1,000,000 for the
        // check.
        SetMockTime(1'000'000 - k.age);
        CNode node{0, nullptr, CAddress{Service("1.2.3.4:8333"), NODE_NONE}, 0, 0, CService{}, "", ConnectionType::OUTBOUND_FULL_RELAY,
                   false, 0, CNodeOptions{.m_try_v2 = k.v2}};
        SetMockTime(1'000'000);
        // A value of -1 leaves the field at its initial state, which the check reads as no traffic
        // so far. Otherwise the age turns into a time stamp: 1201 seconds ago is 998,799.
        if (k.last_send >= 0) node.m_last_send_time = std::chrono::seconds{1'000'000 - k.last_send};
        if (k.last_recv >= 0) node.m_last_recv_time = std::chrono::seconds{1'000'000 - k.last_recv};
        node.m_handshake_done = k.handshake;
        const bool disconnect = c->InactivityCheck(node, std::chrono::seconds{1'000'000});
        // The log text doubles as the expected result: a case without one must keep the
        // connection.
        EXPECT_EQ(disconnect, k.log != nullptr);
        if (k.log) {
            EXPECT_TRUE(log.Contains(k.log));
        }
    }
}

TEST_F(ConnmanPolicyTest, SendPathWritesAtOnceAndRecomputesThePause)
{
    auto c = MakeConnman(125); // send buffer limit 1000 bytes
    // The test keeps its own reference to the state. The socket itself moves into the manager, and
    // the written bytes and the limits stay reachable through this pointer.
    auto state = std::make_shared<FakeSock::State>();
    c->CreateNodeFromAcceptedSocket(std::make_unique<FakeSock>(state), NetPermissionFlags::None, Service("10.0.0.1:8333"),
                                    Service("1.2.3.4:8333"));
    CNode* node = c->FindNodeByName("1.2.3.4:8333");
    ASSERT_NE(node, nullptr);
    CSerializedNetMsg ping;
    ping.m_type = "ping";
    ping.data.assign(8, 1);
    // An idle v1 peer: the whole message leaves from the caller's thread.
    c->PushMessage(node, std::move(ping));
    // A v1 message has a 24-byte header before its payload, so 24 + 8 = 32 bytes go out. The total
    // and the count per type include the header as well.
    EXPECT_EQ(state->written.size(), 32u);
    EXPECT_EQ(c->GetTotalBytesSent(), 32u);
    EXPECT_EQ(node->SentBytesPerType().at("ping"), 32u);
    EXPECT_FALSE(node->m_send_paused);

    // A socket that takes nothing more: a large message stays queued and pauses sending.
    state->capacity = 32;
    CSerializedNetMsg block;
    block.m_type = "block";
    block.data.assign(5000, 2);
    c->PushMessage(node, std::move(block));
    // The queued block exceeds the limit of 1000 bytes. The pause is set at once by the pushing
    // call, without waiting for a pass over the sockets.
    EXPECT_TRUE(node->m_send_paused);

    // Partial writes: every pass of the socket thread recomputes the pause.
    state->capacity = SIZE_MAX;
    // Makes each send accept at most 1000 bytes, so that the block leaves in pieces and the pause
    // can be watched while the queue drains.
    state->accept_per_send = 1000;
    c->ServiceSockets();
    EXPECT_TRUE(node->m_send_paused); // the rest of the payload still exceeds the limit
    // The 5024 bytes need at least six sends of 1000. Ten more passes leave a margin, and passes
    // with nothing left to send change no counter.
    for (int i = 0; i < 10; ++i) c->ServiceSockets();
    EXPECT_FALSE(node->m_send_paused);
    EXPECT_EQ(state->written.size(), 32u + 24u + 5000u);
    EXPECT_EQ(node->SentBytesPerType().at("block"), 5024u);
    EXPECT_EQ(c->GetTotalBytesSent(), 32u + 5024u);
}

TEST_F(ConnmanPolicyTest, AddressAnswerCache)
{
    SetMockTime(1'000'000);
    BanMan banman{m_dir.path() / "banlist", nullptr, 86400};
    auto c = MakeConnman(125, &banman);
    const auto add = [&](const std::string& addr) {
        // Last seen 100,000 seconds before the mocked present: recent enough for the address to be
        // handed out, both now and after the later jumps of the clock.
        CAddress a{Service(addr), NODE_NETWORK, NodeSeconds{900'000s}};
        m_addrman.Add({a}, CNetAddr{Service("9.9.9.9:1")});
    };
    add("20.0.0.1:8333");
    add("21.0.0.1:8333");
    Accept(*c, "30.0.0.1:8333", NetPermissionFlags::None, "10.0.0.1:8333");
    Accept(*c, "31.0.0.1:8333", NetPermissionFlags::None, "10.0.0.1:8333"); // same class
    Accept(*c, "32.0.0.1:8333", NetPermissionFlags::None, "10.0.0.1:9999"); // another local port
    const CNode* p1 = c->FindNodeByName("30.0.0.1:8333");
    const CNode* p2 = c->FindNodeByName("31.0.0.1:8333");
    const CNode* p3 = c->FindNodeByName("32.0.0.1:8333");
    ASSERT_TRUE(p1 && p2 && p3);
    // Peers on the same network that reached the same local address and port share one key, and
    // with it one cached answer. A different local port is enough to get another key.
    EXPECT_EQ(p1->m_network_key, p2->m_network_key);
    EXPECT_NE(p1->m_network_key, p3->m_network_key);

    // The two zeros set no limit on number or percentage, so both known addresses come back. This
    // call also fills the cache entry for the key of p1.
    const auto first = c->GetAddresses(*p1, 0, 0);
    EXPECT_EQ(first.size(), 2u);
    add("22.0.0.1:8333");
    // The address book holds three addresses by now. The second peer still gets two, because its
    // key finds the answer made for the first. The third peer has no entry yet and sees all three.
    EXPECT_EQ(c->GetAddresses(*p2, 0, 0).size(), 2u); // the cached answer
    EXPECT_EQ(c->GetAddresses(*p3, 0, 0).size(), 3u); // its own answer

    // The plain form drops banned and discouraged addresses.
    banman.Ban(CNetAddr{Service("20.0.0.1:1")}, /*ban_time_offset=*/7 * 86400); // outlives the test
    banman.Discourage(CNetAddr{Service("21.0.0.1:1")});
    // This form does not go through the cache, so the bans show at once: of the three addresses
    // two are filtered out.
    const auto plain = c->GetAddresses(0, 0, std::nullopt);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].ToAddressPortString(), "22.0.0.1:8333");

    // Within 21 hours nothing changes; after 27 hours the entry is refreshed.
    SetMockTime(1'000'000 + 21 * 3600);
    // Still two addresses, although both have been banned or discouraged since. A cached answer is
    // repeated as it was made and not filtered again.
    EXPECT_EQ(c->GetAddresses(*p1, 0, 0).size(), 2u);
    SetMockTime(1'000'000 + 27 * 3600 + 1);
    // The refreshed answer is built from the current state: three known addresses less the two
    // that are filtered.
    EXPECT_EQ(c->GetAddresses(*p1, 0, 0).size(), 1u);
    // Setting the clock back does not refresh it again.
    add("23.0.0.1:8333");
    SetMockTime(1'000'000);
    // Four addresses are known now and two of them may be handed out, so a rebuilt answer would
    // have two entries. One entry proves that the cache was used.
    EXPECT_EQ(c->GetAddresses(*p1, 0, 0).size(), 1u);
}

TEST_F(ConnmanPolicyTest, StaleOutboundDemotion)
{
    struct Case {
        const char* what;
        int max_connections;
        int capable_full; // non-stale full-relay peers already connected
        int stale_full;   // stale full-relay peers already connected
        int inbound;      // inbound peers already connected
        unsigned max_stale;
        bool demoted;
        const char* log;
    };
    // 125 connections: full-relay target 8, inbound limit 114; 20 connections: inbound limit 9.
    const Case cases[]{
        {"room", 125, 4, 3, 0, 8, true, "connected to stale outbound peer (4/8), outbound-full-relay"},
        {"stale limit reached", 125, 0, 8, 0, 8, false, "already have 8 stale outbound peers (limit 8), disconnecting peer="},
        {"no stale allowed", 125, 0, 0, 0, 0, false, "already have 0 stale outbound peers (limit 0)"},
        {"target full with stale ones", 125, 5, 3, 0, 8, false, "the outbound target is already full (8/8), disconnecting"},
        {"no inbound room", 20, 0, 2, 7, 10, false, "no room within -maxconnections, disconnecting"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log;
        auto c = MakeConnman(k.max_connections);
        // Stands in for the pool of outbound slots. The peers hold grants that refer to it, so
        // they must be gone before it leaves scope at the end of the loop body.
        CSemaphore slots{20};
        int next_ip{1};
        const auto add_outbound = [&](bool stale) {
            const std::string addr = "50.0.0." + std::to_string(next_ip++) + ":8333";
            auto* node = new CNode(next_ip, std::make_shared<FakeSock>(std::make_shared<FakeSock::State>()),
                                   CAddress{Service(addr), NODE_NETWORK}, 0, 0, CService{}, "", ConnectionType::OUTBOUND_FULL_RELAY,
                                   false, 0, CNodeOptions{});
            node->m_outbound_grant = CSemaphoreGrant{slots};
            c->AddTestPeer(node);
            if (stale) {
                // The high limit keeps the preparation from failing on the number of stale peers,
                // which is left to the demotion under test.
                EXPECT_TRUE(c->DemoteToStaleOutbound(*node, 100));
            }
            return node;
        };
        for (int i = 0; i < k.capable_full; ++i) add_outbound(false);
        for (int i = 0; i < k.stale_full; ++i) add_outbound(true);
        for (int i = 0; i < k.inbound; ++i) Accept(*c, "70.0.0." + std::to_string(i + 1) + ":8333");
        // Peers already demoted are not part of this count. In the first case it is 4, not 7.
        const unsigned before = c->FullOutboundOnNetwork(NET_IPV4);
        CNode* node = add_outbound(false);
        EXPECT_EQ(c->FullOutboundOnNetwork(NET_IPV4), before + 1);
        const unsigned count_before_demotion = c->FullOutboundOnNetwork(NET_IPV4);
        EXPECT_EQ(c->DemoteToStaleOutbound(*node, k.max_stale), k.demoted);
        EXPECT_TRUE(log.Contains(k.log));
        // Refusal is not neutral: a peer that cannot be kept as stale is asked to disconnect. It
        // keeps its slot and its place in the count until it is really removed.
        EXPECT_EQ(node->m_disconnect_requested.load(), !k.demoted);
        EXPECT_EQ(node->m_is_stale_outbound.load(), k.demoted);
        // Demotion gives the slot back and lowers the per-network count once.
        EXPECT_EQ(bool(node->m_outbound_grant), !k.demoted);
        EXPECT_EQ(c->FullOutboundOnNetwork(NET_IPV4), count_before_demotion - (k.demoted ? 1 : 0));
        if (k.demoted) {
            // Disconnecting the stale peer leaves the count alone.
            node->m_disconnect_requested = true;
            c->DisconnectNodes();
            // The demotion has already taken the peer out of the count. Removing it must not
            // subtract a second time, or the network would look less connected than it is.
            EXPECT_EQ(c->FullOutboundOnNetwork(NET_IPV4), count_before_demotion - 1);
        }
        c->InterruptAll();
        // Deletes the peers and so returns the grants that are still held, while the semaphore
        // exists.
        c->StopNodes();
    }
}

TEST_F(ConnmanPolicyTest, ExtraOutboundCounts)
{
    auto c = MakeConnman(125);
    for (int i = 0; i < 10; ++i) {
        auto* node = new CNode(i, nullptr, CAddress{Service("60.0.0." + std::to_string(i + 1) + ":8333"), NODE_NETWORK}, 0, 0,
                               CService{}, "", ConnectionType::OUTBOUND_FULL_RELAY, false, 0, CNodeOptions{});
        // Peer 9 stays in its handshake and peer 8 is complete but marked for disconnection. The
        // two counts below treat these peers differently.
        node->m_handshake_done = i != 9; // one still in its handshake
        if (i == 8) node->m_disconnect_requested = true;
        c->AddTestPeer(node);
    }
    // 10 full-relay peers, one disconnecting and one in its handshake: 8 live, none extra.
    EXPECT_EQ(c->ExtraFullOutboundCount(), 0);
    // Peers 0 to 8 have finished their handshake, which makes nine. The count of extra peers
    // leaves out number 8 as well and arrives at the target of 8.
    EXPECT_EQ(c->CountFullOutboundConnections(), 9); // disconnecting peers still count here
    auto* extra = new CNode(20, nullptr, CAddress{Service("61.0.0.1:8333"), NODE_NETWORK}, 0, 0, CService{}, "",
                            ConnectionType::OUTBOUND_FULL_RELAY, false, 0, CNodeOptions{});
    extra->m_handshake_done = true;
    c->AddTestPeer(extra);
    // The ninth live peer is one above the target of 8.
    EXPECT_EQ(c->ExtraFullOutboundCount(), 1);
    ASSERT_TRUE(c->DemoteToStaleOutbound(*extra, 8) == false); // target already full
    EXPECT_EQ(c->ExtraBlockRelayCount(), 0);
    c->StopNodes();
}

TEST_F(ConnmanPolicyTest, DnsSeeding)
{
    SetMockTime(10'000'000);
    std::vector<std::string> asked;
    // 40 answers: only 32 are taken.
    std::vector<CNetAddr> answers;
    for (int i = 1; i <= 40; ++i) answers.push_back(CNetAddr{Service("80.0.0." + std::to_string(i) + ":1")});
    // The resolver is a global. The replacement refers to local variables of this test, so the old
    // one is put back before they go out of scope.
    const ResolverFunction saved = g_resolver;
    g_resolver = [&](const std::string& name, bool) {
        asked.push_back(name);
        if (name.find("empty") != std::string::npos) return std::vector<CNetAddr>{};
        return answers;
    };
    {
        LogCapture log;
        auto c = MakeConnman(125);
        // An empty address book: every seed at once, no waiting.
        const int found = c->ThreadDNSAddressSeed({"seed-a.example", "seed-b.example", "empty.example"}, false, false);
        // The return value counts what the seeds delivered, 2 * 32, and does not notice that the
        // second seed repeats the addresses of the first.
        EXPECT_EQ(found, 64);
        ASSERT_EQ(asked.size(), 3u);
        // The wanted services go into the name as a hexadecimal label of ten characters with its
        // dot. The stored addresses are then credited with the same services, as checked below.
        for (const auto& name : asked) EXPECT_EQ(name.substr(0, 10), "x10000009.");
        EXPECT_TRUE(log.Contains("64 addresses found from DNS seeds"));
        EXPECT_FALSE(log.Contains("Waiting"));
        // The seed without answers becomes an addr-fetch destination.
        EXPECT_EQ(m_addrman.Count(), 32u); // both seeds gave the same 32 addresses
        for (const auto& [info, pos] : m_addrman.ListEntries(/*from_tried=*/false)) {
            EXPECT_EQ(info.nServices, 0x10000009u);
            EXPECT_EQ(info.GetPortNumber(), CurrentChainParams().GetDefaultPort());
            // Addresses from seeds get a random age of at least three and less than seven days, so
            // that they do not pass for freshly seen ones. The mocked clock makes the bounds
            // exact.
            const auto age = NodeSeconds{10'000'000s} - info.nTime;
            EXPECT_GE(age, 259200s);
            EXPECT_LT(age, 604800s);
        }
    }
    {
        // Usable addresses known and two full-relay peers: no seed is asked.
        LogCapture log;
        asked.clear();
        auto c = MakeConnman(125);
        for (int i = 0; i < 2; ++i) {
            // These two addresses are already in the address book, which is a member of the
            // fixture and keeps the entries of the first block.
            const CService peer_addr{CNetAddr{answers[i]}, 8333};
            auto* node = new CNode(i, nullptr, CAddress{peer_addr, NODE_NETWORK}, 0, 0,
                                   CService{}, "", ConnectionType::OUTBOUND_FULL_RELAY, false, 0, CNodeOptions{});
            // Peers still in their handshake would not count as connected, and the seeds would be
            // asked after all.
            node->m_handshake_done = true;
            c->AddTestPeer(node);
        }
        // One half-second step of the seed-node grace sees the two peers.
        EXPECT_EQ(c->ThreadDNSAddressSeed({"seed-a.example"}, /*seed_nodes_configured=*/true, false), 0);
        EXPECT_TRUE(asked.empty());
        EXPECT_TRUE(log.Contains("P2P peers available. Finished fetching data from seed nodes."));
        EXPECT_TRUE(log.Contains("Skipping DNS seeds. Enough peers have been found"));
        c->StopNodes();
    }
    g_resolver = saved;
}

TEST_F(ConnmanPolicyTest, DnsSeedingWithoutSeedsSaysSo)
{
    LogCapture log;
    auto c = MakeConnman(125);
    // An empty list is no error: the call returns 0 and still writes its closing line, after a
    // hint on how to supply peers by hand.
    EXPECT_EQ(c->ThreadDNSAddressSeed({}, false, false), 0);
    EXPECT_TRUE(log.Contains("This chain has no DNS seeds: give peers with -seednode, -addnode or -connect"));
    EXPECT_TRUE(log.Contains("0 addresses found from DNS seeds"));
}

TEST_F(ConnmanPolicyTest, AddedNodes)
{
    auto c = MakeConnman(125);
    const std::string port = std::to_string(CurrentChainParams().GetDefaultPort());
    struct Step {
        const char* what;
        std::string name;
        bool added;
    };
    // The steps build on each other, so their order matters. Numeric entries are compared after
    // resolving, which makes the bare address equal to the one with the default port. Host names
    // are compared as text, so a different case makes a new entry.
    const std::vector<Step> steps{
        {"first", "1.2.3.4", true},
        {"same service with the default port", "1.2.3.4:" + port, false},
        {"same address, other port", "1.2.3.4:1234", true},
        {"exact duplicate", "1.2.3.4", false},
        {"host name", "Seed.Example", true},
        {"host name in another case", "seed.example", true},
        {"host name duplicate", "seed.example", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(c->AddAddedNode({step.name, false}), step.added);
    }
    EXPECT_FALSE(c->DropAddedNode("9.9.9.9"));
    EXPECT_TRUE(c->DropAddedNode("Seed.Example"));
    // Four entries were accepted, and removing the name needs its exact spelling, so seed.example
    // stays next to the two numeric entries.
    EXPECT_EQ(c->GetAddedNodes().size(), 3u);

    // One connected by address (inbound), one by name (outbound); the name never matches an address.
    c->CreateNodeFromAcceptedSocket(std::make_unique<FakeSock>(std::make_shared<FakeSock::State>()), NetPermissionFlags::None,
                                    Service("10.0.0.1:8333"), Service("1.2.3.4:1234"));
    // The peer carries the name it was opened with. The entry seed.example is matched through that
    // name, since no address is known for it.
    c->AddTestPeer(new CNode(99, nullptr, CAddress{Service("5.5.5.5:8333"), NODE_NONE}, 0, 0, CService{}, "seed.example",
                             ConnectionType::MANUAL, false, 0, CNodeOptions{}));
    const auto all = c->ListAddedNodes(/*include_connected=*/true);
    ASSERT_EQ(all.size(), 3u);
    // The list keeps the order in which entries were added. A connection to port 1234 of the same
    // address does not satisfy this entry.
    EXPECT_FALSE(all[0].connected); // 1.2.3.4 on the default port
    EXPECT_TRUE(all[1].connected);
    EXPECT_TRUE(all[1].inbound);
    EXPECT_EQ(all[1].resolved_address.ToAddressPortString(), "1.2.3.4:1234");
    EXPECT_TRUE(all[2].connected);
    EXPECT_FALSE(all[2].inbound);
    EXPECT_EQ(all[2].resolved_address.ToAddressPortString(), "5.5.5.5:8333");
    const auto unconnected = c->ListAddedNodes(/*include_connected=*/false);
    // The same matching with connected entries left out, which is the list of nodes still to be
    // dialled.
    ASSERT_EQ(unconnected.size(), 1u);
    EXPECT_EQ(unconnected[0].m_params.name, "1.2.3.4");
    c->StopNodes();
}

TEST_F(ConnmanPolicyTest, DestructionWaitsForTheLastReference)
{
    auto c = MakeConnman(125);
    auto* node = new CNode(5, nullptr, CAddress{Service("1.2.3.4:8333"), NODE_NONE}, 0, 0, CService{}, "",
                           ConnectionType::OUTBOUND_FULL_RELAY, false, 0, CNodeOptions{});
    c->AddTestPeer(node);
    node->AddRef(); // a snapshot of another thread
    // This merely marks the peer. The removal happens in DisconnectNodes, which the socket thread
    // would normally call.
    EXPECT_TRUE(c->DisconnectNode(NodeId{5}));
    c->DisconnectNodes();
    // Off the list at once, but kept aside while a reference is held, because its holder may still
    // use the node.
    EXPECT_EQ(c->GetNodeCount(CConnman::CONNECTIONS_ALL), 0u);
    EXPECT_TRUE(m_events.finalized.empty()); // still referenced
    c->DisconnectNodes();
    EXPECT_TRUE(m_events.finalized.empty());
    node->Release();
    // With the last reference gone this pass finalizes and destroys the node, so the pointer must
    // not be used any more.
    c->DisconnectNodes();
    EXPECT_EQ(m_events.finalized, std::vector<NodeId>{5});
}

TEST_F(ConnmanPolicyTest, SentMessagesReachTheCaptureHook)
{
    // Built by hand because MakeConnman has no way to switch capturing on.
    auto c = std::make_unique<CConnman>(1, 2, m_addrman, m_netgroups, CurrentChainParams());
    CConnman::Options o;
    o.m_max_connections = 125;
    o.m_msgproc = &m_events;
    o.m_send_buffer_limit = 1000;
    o.m_capture_enabled = true;
    c->ApplyOptions(o);
    std::vector<std::tuple<std::string, std::string, size_t, bool>> captured;
    const CaptureMessageFunc saved = CaptureMessageHook;
    CaptureMessageHook = [&](const CAddress& addr, const std::string& type, std::span<const unsigned char> data, bool incoming) {
        captured.emplace_back(addr.ToAddressPortString(), type, data.size(), incoming);
    };
    auto state = std::make_shared<FakeSock::State>();
    c->CreateNodeFromAcceptedSocket(std::make_unique<FakeSock>(state), NetPermissionFlags::None, Service("10.0.0.1:8333"),
                                    Service("1.2.3.4:8333"));
    CNode* node = c->FindNodeByName("1.2.3.4:8333");
    ASSERT_NE(node, nullptr);
    CSerializedNetMsg msg;
    msg.m_type = "ping";
    msg.data.assign(8, 0);
    c->PushMessage(node, std::move(msg));
    // The hook is a global and writes into a local vector, so it is put back before the results
    // are checked and before the vector goes away.
    CaptureMessageHook = saved;
    ASSERT_EQ(captured.size(), 1u);
    // The hook sees the bare payload of 8 bytes, not the 32 that go over the wire, and false marks
    // the message as outgoing.
    EXPECT_EQ(captured[0], std::make_tuple(std::string{"1.2.3.4:8333"}, std::string{"ping"}, size_t{8}, false));
}

TEST_F(ConnmanPolicyTest, InboundOnion)
{
    struct Case {
        const char* what;
        std::vector<CService> onion_binds;
        std::vector<CService> binds;
        bool listen_onion;
        const char* local;
        const char* peer;
        bool onion;
    };
    const auto S = [](const char* t) { return Service(t); };
    // With explicit onion binds the local address and port must match one of them. Without any,
    // and with onion listening on, the first bind serves both kinds: if it is the any address,
    // just a loopback peer counts as onion, and if it is a specific address, the peer's own
    // address plays no part.
    const std::vector<Case> cases{
        {"explicit onion bind, exact", {S("127.0.0.1:8334")}, {}, true, "127.0.0.1:8334", "127.0.0.1:5000", true},
        {"explicit onion bind, other port", {S("127.0.0.1:8334")}, {}, true, "127.0.0.1:8333", "127.0.0.1:5000", false},
        {"shared any address, local peer", {}, {S("0.0.0.0:8333")}, true, "0.0.0.0:8333", "127.0.0.1:5000", true},
        {"shared any address, remote peer", {}, {S("0.0.0.0:8333")}, true, "0.0.0.0:8333", "44.0.0.1:5000", false},
        {"specific first bind", {}, {S("10.0.0.1:8333")}, true, "10.0.0.1:8333", "44.0.0.1:5000", true},
        {"listenonion off", {}, {S("0.0.0.0:8333")}, false, "0.0.0.0:8333", "127.0.0.1:5000", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = std::make_unique<CConnman>(1, 2, m_addrman, m_netgroups, CurrentChainParams());
        CConnman::Options o;
        o.m_max_connections = 125;
        o.m_msgproc = &m_events;
        o.m_onion_binds = k.onion_binds;
        o.m_binds = k.binds;
        o.m_listen_onion = k.listen_onion;
        // A whitelist that would grant permissions by the peer address: an onion peer must not get them.
        o.m_inbound_whitelist = {{NetPermissionFlags::Implicit, ParseSubnet("0.0.0.0/0")}};
        c->ApplyOptions(o);
        c->CreateNodeFromAcceptedSocket(std::make_unique<FakeSock>(std::make_shared<FakeSock::State>()), NetPermissionFlags::None,
                                        Service(k.local), Service(k.peer));
        std::vector<PeerConnectionStats> stats;
        c->GetNodeStats(stats);
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_EQ(stats[0].m_network == NET_ONION, k.onion);
        // The two properties go together: an onion peer ends up with no permissions, and any other
        // peer here gets those of the whitelist.
        EXPECT_EQ(stats[0].m_permissions == NetPermissionFlags::None, k.onion);
    }
}

TEST_F(ConnmanPolicyTest, PeerQueriesAndDisconnectForms)
{
    auto c = MakeConnman(125);
    Accept(*c, "1.1.1.1:8333");
    Accept(*c, "1.1.1.2:8333");
    auto* out = new CNode(50, nullptr, CAddress{Service("2.2.2.2:8333"), NODE_NONE}, 0, 0, CService{}, "",
                          ConnectionType::BLOCK_RELAY, false, 0, CNodeOptions{});
    c->AddTestPeer(out);
    EXPECT_EQ(c->GetNodeCount(CConnman::CONNECTIONS_ALL), 3u); // still connecting peers count
    EXPECT_EQ(c->GetNodeCount(CConnman::CONNECTIONS_IN), 2u);
    EXPECT_EQ(c->GetNodeCount(CConnman::CONNECTIONS_OUT), 1u);
    // Only fully connected peers are handed out.
    EXPECT_FALSE(c->ApplyToConnectedNode(50, [](CNode*) { return true; }));
    out->m_handshake_done = true;
    EXPECT_TRUE(c->ApplyToConnectedNode(50, [](CNode*) { return true; }));
    EXPECT_EQ(c->ListBlockRelayPeers().size(), 1u);

    EXPECT_FALSE(c->DisconnectNode(NodeId{77}));
    EXPECT_FALSE(c->DisconnectNode(std::string{"9.9.9.9:1"}));
    // The string form wants address and port, as in the peer's name. Like the other forms it marks
    // the peer and reports whether there was a match.
    EXPECT_TRUE(c->DisconnectNode(std::string{"1.1.1.1:8333"}));
    // A subnet marks every peer it contains.
    EXPECT_TRUE(c->DisconnectNode(ParseSubnet("1.1.1.0/24")));
    EXPECT_FALSE(c->DisconnectNode(CNetAddr{Service("3.3.3.3:1")}));
    // The address form ignores the port: 1 is given here and the peer uses 8333.
    EXPECT_TRUE(c->DisconnectNode(CNetAddr{Service("2.2.2.2:1")}));
    size_t marked{0};
    std::vector<PeerConnectionStats> stats;
    c->GetNodeStats(stats);
    // Marked peers stay in the list until the cleanup, so the lookup finds each of them. Had the
    // subnet form stopped at its first match, the sum would be 2.
    for (const auto& s : stats) marked += c->FindNodeByService(s.m_address)->m_disconnect_requested ? 1 : 0;
    EXPECT_EQ(marked, 3u);
    c->DisconnectNodes();
    EXPECT_EQ(c->GetNodeCount(CConnman::CONNECTIONS_ALL), 0u);
    EXPECT_EQ(m_events.finalized.size(), 3u);
}

TEST_F(ConnmanPolicyTest, SelfConnectNonce)
{
    auto c = MakeConnman(125);
    auto* out = new CNode(1, nullptr, CAddress{Service("2.2.2.2:8333"), NODE_NONE}, 0, /*self_nonce=*/4242, CService{}, "",
                          ConnectionType::OUTBOUND_FULL_RELAY, false, 0, CNodeOptions{});
    c->AddTestPeer(out);
    // False means that the nonce is our own. It is looked for among outbound peers whose handshake
    // is still open, since a connection to ourselves shows up during exactly that time.
    EXPECT_FALSE(c->CheckSelfConnectNonce(4242));
    EXPECT_TRUE(c->CheckSelfConnectNonce(4243));
    out->m_handshake_done = true;
    // Once the handshake is complete the same nonce no longer counts as a match.
    EXPECT_TRUE(c->CheckSelfConnectNonce(4242));
    c->StopNodes();
}
