// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Two connection managers in one process, talking over loopback sockets, with a recording
// message processor. Waits poll for a condition (bounded) instead of sleeping for a set time, and
// await only what stays true: the manager's own threads move on without the test.

#include <addrdb.h>
#include <addrman.h>
#include <chainparams.h>
#include <common/args.h>
#include <connman.h>
#include <key.h>
#include <net.h>
#include <netbase.h>
#include <netgroup.h>
#include <node/interface_ui.h>
#include <random.h>
#include <scheduler.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/socks5_interrupt_guard.h>
#include <test/lib/wait_until.h>
#include <test/p2p/p2p_test_util.h>
#include <test/p2p/transport_test_util.h>
#include <test/util/log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

/** Records what the connection manager reports; takes one message per peer per call. */
class RecordingEvents final : public NetEventsInterface
{
public:
    struct Message {
        NodeId peer;
        std::string type;
        std::vector<uint8_t> payload;
    };

    void InitializeNode(const CNode& node, uint64_t) override
    {
        std::lock_guard lock{m_mutex};
        m_initialized.push_back(node.m_id);
    }
    void FinalizeNode(const CNode& node) override
    {
        std::lock_guard lock{m_mutex};
        m_finalized.push_back(node.m_id);
    }
    bool ProcessMessages(CNode* node, std::atomic<bool>&) override
    {
        if (m_stalled) return false;
        auto next = node->TakeNextMessage();
        if (!next) return false;
        node->m_handshake_done = true;
        std::vector<uint8_t> payload(next->first.m_recv.size());
        if (!payload.empty()) std::memcpy(payload.data(), next->first.m_recv.data(), payload.size());
        std::lock_guard lock{m_mutex};
        m_messages.push_back({node->m_id, next->first.m_type, std::move(payload)});
        return next->second;
    }
    bool SendMessages(CNode*) override { return true; }
    bool HasAllDesirableServiceFlags(uint64_t) const override { return true; }

    size_t MessageCount()
    {
        std::lock_guard lock{m_mutex};
        return m_messages.size();
    }
    std::vector<Message> Messages()
    {
        std::lock_guard lock{m_mutex};
        return m_messages;
    }
    size_t FinalizedCount()
    {
        std::lock_guard lock{m_mutex};
        return m_finalized.size();
    }

    //! takes no message at all, so a peer's receive queue only grows
    std::atomic<bool> m_stalled{false};

private:
    std::mutex m_mutex;
    std::vector<NodeId> m_initialized;
    std::vector<NodeId> m_finalized;
    std::vector<Message> m_messages;
};

CSerializedNetMsg Msg(const std::string& type, size_t size, uint8_t seed)
{
    CSerializedNetMsg m;
    m.m_type = type;
    m.data.resize(size);
    for (size_t i = 0; i < size; ++i) m.data[i] = static_cast<uint8_t>(i * 13 + seed);
    return m;
}

class ConnmanTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    const Socks5InterruptGuard m_socks5;
    ConnmanTest() { fs::create_directories(ScopedDataDir::NetDir()); }
    ~ConnmanTest() override { SetMockTime(0); }

    CConnman::Options MakeOptions(RecordingEvents& events, bool listen, bool v2)
    {
        CConnman::Options o;
        o.m_offered_services = NODE_NETWORK | NODE_WITNESS | (v2 ? NODE_P2P_V2 : NODE_NONE);
        o.m_max_connections = 125;
        o.m_msgproc = &events;
        o.m_send_buffer_limit = 1'000'000;
        o.m_recv_flood_limit = 5'000'000;
        o.m_use_address_book = false;
        o.m_dns_seed = false;
        if (listen) o.m_binds = {CService{in_addr{htonl(INADDR_LOOPBACK)}, 0}};
        return o;
    }

    std::unique_ptr<CConnman> MakeConnman()
    {
        FastRandomContext rng;
        return std::make_unique<CConnman>(rng.RandomU64(), rng.RandomU64(), m_addrman, m_netgroups, CurrentChainParams());
    }

    /** Connects `from` to the listener of `to` and waits until both sides list the peer. */
    CNode* Connect(CConnman& from, CConnman& to, bool v2, ConnectionType type = ConnectionType::OUTBOUND_FULL_RELAY)
    {
        const std::string dest = "127.0.0.1:" + std::to_string(to.GetFirstListenPort());
        const size_t before_from = from.GetNodeCount(CConnman::CONNECTIONS_OUT);
        const size_t before_to = to.GetNodeCount(CConnman::CONNECTIONS_IN);
        EXPECT_TRUE(from.AddConnectionOfType(dest, type, v2));
        EXPECT_TRUE(test::WaitUntil([&] {
            return from.GetNodeCount(CConnman::CONNECTIONS_OUT) > before_from && to.GetNodeCount(CConnman::CONNECTIONS_IN) > before_to;
        }));
        return from.FindNodeByName(dest);
    }

    /** Managers listening on loopback, each with a recorder of its own. */
    struct Listeners {
        std::vector<std::unique_ptr<RecordingEvents>> events;
        std::vector<std::unique_ptr<CConnman>> connmans;
    };
    void StartListeners(Listeners& listeners, int n)
    {
        for (int i = 0; i < n; ++i) {
            listeners.events.push_back(std::make_unique<RecordingEvents>());
            listeners.connmans.push_back(MakeConnman());
            ASSERT_TRUE(listeners.connmans.back()->Start(m_scheduler, MakeOptions(*listeners.events.back(), true, false)));
        }
    }

    /**
     * A v1 outbound peer of `connman` (which runs no threads) on one end of a non-blocking socket
     * pair; the test is the peer at `peer_fd`, the other end.
     */
    static CNode* AddPairedPeer(CConnman& connman, int& peer_fd)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        peer_fd = fds[1];
        auto* node = new CNode(1, std::make_shared<Sock>(fds[0]), CAddress{CService{in_addr{htonl(INADDR_LOOPBACK)}, 8333}, NODE_NETWORK},
                               0, 1, CService{}, "", ConnectionType::OUTBOUND_FULL_RELAY, false, 0);
        connman.AddTestPeer(node);
        return node;
    }

    /** The node's orderly stop of a manager. */
    static void Stop(CConnman& connman)
    {
        connman.InterruptAll();
        connman.JoinThreads();
        connman.StopNodes();
    }

    NetDebugLogging m_net_logging;
    ScratchDir m_dir;
    const ScopedDataDir m_data_dir{m_dir.path()};
    EllipticCurveContext m_context;
    NetGroupManager m_netgroups{{}};
    AddrMan m_addrman{m_netgroups, /*deterministic=*/true, /*consistency_check_ratio=*/0};
    CScheduler m_scheduler;
};

} // namespace

TEST_F(ConnmanTest, RoundTripsOverV1AndV2)
{
    for (const bool v2 : {false, true}) {
        SCOPED_TRACE(v2);
        RecordingEvents events_a, events_b;
        auto a = MakeConnman();
        auto b = MakeConnman();
        ASSERT_TRUE(a->Start(m_scheduler, MakeOptions(events_a, /*listen=*/true, v2)));
        ASSERT_TRUE(b->Start(m_scheduler, MakeOptions(events_b, /*listen=*/false, v2)));
        CNode* to_a = Connect(*b, *a, v2);
        ASSERT_NE(to_a, nullptr);

        // Large messages force partial writes through the socket thread.
        std::vector<std::pair<std::string, size_t>> sent;
        for (size_t i = 0; i < 30; ++i) {
            const size_t size = i % 10 == 9 ? 1'000'000 : i * 97;
            const std::string type = i % 3 == 0 ? "ping" : i % 3 == 1 ? "block" : "version";
            b->PushMessage(to_a, Msg(type, size, uint8_t(i)));
            sent.emplace_back(type, size);
        }
        ASSERT_TRUE(test::WaitUntil([&] { return events_a.MessageCount() == sent.size(); }));
        const auto got = events_a.Messages();
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(got[i].type, sent[i].first);
            EXPECT_EQ(got[i].payload, Msg("", sent[i].second, uint8_t(i)).data);
        }

        // And back.
        CNode* to_b{nullptr};
        a->ForEachNode([&](CNode* n) { to_b = n; });
        ASSERT_NE(to_b, nullptr);
        a->PushMessage(to_b, Msg("pong", 8, 1));
        ASSERT_TRUE(test::WaitUntil([&] { return events_b.MessageCount() == 1; }));

        std::vector<PeerConnectionStats> stats_a, stats_b;
        a->GetNodeStats(stats_a);
        b->GetNodeStats(stats_b);
        ASSERT_EQ(stats_a.size(), 1u);
        ASSERT_EQ(stats_b.size(), 1u);
        EXPECT_EQ(stats_a[0].m_transport_kind, v2 ? TransportKind::V2 : TransportKind::V1);
        EXPECT_EQ(stats_b[0].m_transport_kind, v2 ? TransportKind::V2 : TransportKind::V1);
        EXPECT_EQ(stats_a[0].m_session_id, stats_b[0].m_session_id);
        EXPECT_EQ(stats_a[0].m_session_id.size(), v2 ? 64u : 0u);
        EXPECT_TRUE(stats_a[0].m_is_inbound);
        EXPECT_EQ(stats_b[0].m_connection_type, ConnectionType::OUTBOUND_FULL_RELAY);
        EXPECT_GT(stats_b[0].m_bytes_sent, 3'000'000u);
        EXPECT_EQ(stats_a[0].m_received_bytes_per_type.size(), 36u);
        EXPECT_GT(stats_a[0].m_received_bytes_per_type.at("block"), 1'000'000u);
        EXPECT_GE(b->GetTotalBytesSent(), stats_b[0].m_bytes_sent);

        // Orderly close: the other side notices and both records are destroyed.
        EXPECT_TRUE(b->DisconnectNode(stats_b[0].m_id));
        ASSERT_TRUE(test::WaitUntil([&] { return events_b.FinalizedCount() == 1 && events_a.FinalizedCount() == 1; }));
        EXPECT_EQ(a->GetNodeCount(CConnman::CONNECTIONS_ALL), 0u);
        b->InterruptAll();
        a->InterruptAll();
        b->JoinThreads();
        a->JoinThreads();
        b->StopNodes();
        a->StopNodes();
    }
}

TEST_F(ConnmanTest, ProcessingLockIsFreeWhileTheMessageThreadSleeps)
{
    RecordingEvents events;
    auto a = MakeConnman();
    ASSERT_TRUE(a->Start(m_scheduler, MakeOptions(events, false, false)));
    // Another thread can take the lock within one sleep of the message thread.
    bool taken{false};
    std::thread other([&] {
        taken = test::WaitUntil([] {
            if (!g_message_processing_mutex.try_lock()) return false;
            g_message_processing_mutex.unlock();
            return true;
        });
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST_F(ConnmanTest, V2AttemptAgainstV1ListenerIsQueuedForV1Retry)
{
    LogCapture log;
    RecordingEvents events_a, events_b;
    auto a = MakeConnman();
    auto b = MakeConnman();
    ASSERT_TRUE(a->Start(m_scheduler, MakeOptions(events_a, true, /*v2=*/false)));
    ASSERT_TRUE(b->Start(m_scheduler, MakeOptions(events_b, false, /*v2=*/true)));
    const std::string dest = "127.0.0.1:" + std::to_string(a->GetFirstListenPort());
    ASSERT_TRUE(b->AddConnectionOfType(dest, ConnectionType::OUTBOUND_FULL_RELAY, /*use_v2=*/true));
    // The v1 listener reads our key as a header with a wrong message start and hangs up; the
    // disconnect pass queues the peer for a v1 retry, and the added-node thread's next pass (every
    // two seconds) takes it from the queue and connects again. The queue is therefore non-empty only
    // briefly; what lasts is the retry itself: a second, v1, connection to the same listener.
    ASSERT_TRUE(test::WaitUntil([&] {
        return events_b.FinalizedCount() == 1 && events_a.FinalizedCount() == 1 &&
               a->GetNodeCount(CConnman::CONNECTIONS_IN) == 1 && b->GetNodeCount(CConnman::CONNECTIONS_OUT) == 1;
    }));
    EXPECT_TRUE(log.Contains("Header error: Wrong MessageStart"));
    EXPECT_TRUE(log.Contains("retrying with v1 transport protocol for peer=0"));
    std::vector<PeerConnectionStats> stats_a, stats_b;
    a->GetNodeStats(stats_a);
    b->GetNodeStats(stats_b);
    ASSERT_EQ(stats_a.size(), 1u);
    ASSERT_EQ(stats_b.size(), 1u);
    EXPECT_EQ(stats_b[0].m_id, 1);
    EXPECT_EQ(stats_b[0].m_connection_type, ConnectionType::OUTBOUND_FULL_RELAY);
    EXPECT_EQ(stats_b[0].m_transport_kind, TransportKind::V1);
    EXPECT_EQ(stats_a[0].m_transport_kind, TransportKind::V1);
    EXPECT_EQ(b->ReconnectQueueSize(), 0u);
}

TEST_F(ConnmanTest, V1RetryRuleUnderV2OnlyClearnet)
{
    struct Case {
        const char* address; // the onion name's checksum was computed with Python's hashlib.sha3_256
        const char* destination;
        bool v2_only_clearnet;
        bool allowed;
    };
    const Case cases[]{
        {"1.2.3.4:8333", "", false, true},
        {"1.2.3.4:8333", "", true, false},
        {"[2001:4860::1]:8333", "", true, false},
        {"aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion:8333", "", true, true},
        // A by-name connection through a proxy has no valid address.
        {"", "seed.example:8333", true, false},
        {"", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.address} + c.destination);
        CAddress addr;
        if (*c.address) {
            addr = CAddress{ResolveNumericService(c.address, 8333), NODE_NONE};
            ASSERT_TRUE(addr.IsValidAddress());
        }
        EXPECT_EQ(V1RetryAllowed(c.v2_only_clearnet, addr, c.destination), c.allowed);
    }
}

TEST_F(ConnmanTest, ConnectionAttemptLogsTheHoursSinceTheAddressWasSeen)
{
    RecordingEvents events;
    auto a = MakeConnman();
    ASSERT_TRUE(a->Start(m_scheduler, MakeOptions(events, false, false)));
    // A port nobody listens on: the attempt is logged, then refused.
    uint16_t port{0};
    {
        const int fd{socket(AF_INET, SOCK_STREAM, 0)};
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len{sizeof(addr)};
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
        close(fd);
    }
    constexpr int64_t NOW{2'000'000'000};
    SetMockTime(NOW);
    const std::vector<std::pair<int64_t, std::string>> cases{{12, "0.0"}, {5400, "1.5"}, {90'000, "25.0"}, {0, "0.0"}};
    for (const auto& [age, hours] : cases) {
        LogCapture log;
        const CAddress target{CService{in_addr{htonl(INADDR_LOOPBACK)}, port}, NODE_NONE,
                              NodeSeconds{std::chrono::seconds{NOW - age}}};
        a->OpenConnection(target, false, CSemaphoreGrant{}, nullptr, ConnectionType::OUTBOUND_FULL_RELAY, false);
        const std::string expected{tinyformat::formatString("trying v1 connection 127.0.0.1:%d lastseen=%shrs", port, hours)};
        EXPECT_TRUE(log.Contains(expected)) << expected;
    }
    a->InterruptAll();
    a->JoinThreads();
    a->StopNodes();
}

TEST_F(ConnmanTest, NetworkSwitchedOffDisconnectsEveryPeer)
{
    LogCapture log;
    RecordingEvents events_a, events_b;
    auto a = MakeConnman();
    auto b = MakeConnman();
    ASSERT_TRUE(a->Start(m_scheduler, MakeOptions(events_a, true, true)));
    ASSERT_TRUE(b->Start(m_scheduler, MakeOptions(events_b, false, true)));
    ASSERT_NE(Connect(*b, *a, true), nullptr);
    a->SetNetworkActive(false);
    ASSERT_TRUE(test::WaitUntil([&] { return events_a.FinalizedCount() == 1 && events_b.FinalizedCount() == 1; }));
    EXPECT_TRUE(log.Contains("Network not active, disconnecting peer=0"));
    EXPECT_EQ(a->ReconnectQueueSize(), 0u);
    // No new connection is accepted while off.
    EXPECT_TRUE(b->AddConnectionOfType("127.0.0.1:" + std::to_string(a->GetFirstListenPort()), ConnectionType::FEELER, true));
    EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("dropped: not accepting new connections"); }));
}

/** The message boxes a connection manager raises. */
struct RecordedBoxes {
    UiSignalInterface ui;
    std::vector<std::tuple<std::string, std::string, UiSignalInterface::MessageBoxStyle>> boxes;
    boost::signals2::scoped_connection connection{ui.ConnectThreadSafeMessageBox(
        [this](const bilingual_str& message, const std::string& caption, UiSignalInterface::MessageBoxStyle style) {
            boxes.emplace_back(message.original, caption, style);
            return false;
        })};
};

TEST_F(ConnmanTest, StartFailsWhenNoListenerOpens)
{
    RecordedBoxes recorded;
    RecordingEvents events;
    CConnman::Options options{MakeOptions(events, /*listen=*/false, false)};
    // An address of a documentation range: no interface of this machine holds it.
    options.m_binds = {ResolveNumericService("192.0.2.1", 0)};
    options.m_ui = &recorded.ui;
    auto connman = MakeConnman();
    ASSERT_TRUE(g_listen_enabled);
    EXPECT_FALSE(connman->Start(m_scheduler, options));
    // The listener's own error, then the start's.
    ASSERT_EQ(recorded.boxes.size(), 2u);
    EXPECT_TRUE(std::get<0>(recorded.boxes[0]).starts_with(
        "Unable to bind to 192.0.2.1:0 on this computer (bind returned error "))
        << std::get<0>(recorded.boxes[0]);
    EXPECT_EQ(std::get<0>(recorded.boxes[1]), "Failed to listen on any port. Use -listen=0 if you want this.");
    EXPECT_EQ(std::get<1>(recorded.boxes[1]), "");
    EXPECT_EQ(std::get<2>(recorded.boxes[1]), 0x10000402u);
}

TEST_F(ConnmanTest, StartFailsWhenConnectIsCombinedWithTheAddressBook)
{
    RecordedBoxes recorded;
    RecordingEvents events;
    CConnman::Options options{MakeOptions(events, /*listen=*/false, false)};
    options.m_use_address_book = true;
    options.m_connect_to = {"127.0.0.1:1"};
    options.m_ui = &recorded.ui;
    auto connman = MakeConnman();
    EXPECT_FALSE(connman->Start(m_scheduler, options));
    ASSERT_EQ(recorded.boxes.size(), 1u);
    EXPECT_EQ(std::get<0>(recorded.boxes[0]),
              "Cannot provide specific connections and have addrman find outgoing connections at the same time.");
    EXPECT_EQ(std::get<1>(recorded.boxes[0]), "");
    EXPECT_EQ(std::get<2>(recorded.boxes[0]), 0x10000402u);
    Stop(*connman);
}

TEST_F(ConnmanTest, OnlyTheFirstTwoAnchorsAreTriedAtStart)
{
    const fs::path path{g_process_args.GetDataDirectory(/*net_specific=*/true) / fs::path{"anchors.dat"}};
    // Closed loopback ports: a try of an anchor fails at once.
    DumpAnchors(path, {CAddress{ResolveNumericService("127.0.0.1", 1), NODE_NETWORK, NodeSeconds{1'700'000'000s}},
                       CAddress{ResolveNumericService("127.0.0.1", 2), NODE_NETWORK, NodeSeconds{1'700'000'000s}},
                       CAddress{ResolveNumericService("127.0.0.1", 3), NODE_NETWORK, NodeSeconds{1'700'000'000s}}});
    RecordingEvents events;
    CConnman::Options options{MakeOptions(events, /*listen=*/false, false)};
    options.m_use_address_book = true;
    auto connman = MakeConnman();
    LogCapture log;
    ASSERT_TRUE(connman->Start(m_scheduler, options));
    EXPECT_TRUE(log.Contains("2 block-relay-only anchors will be tried for connections.\n"));
    // The file is read once.
    EXPECT_FALSE(fs::exists(path));
    Stop(*connman);
}

TEST_F(ConnmanTest, StopKeepsTheFirstTwoBlockRelayPeersAsAnchors)
{
    Listeners listeners;
    StartListeners(listeners, 3);
    RecordingEvents events_from;
    CConnman::Options options{MakeOptions(events_from, /*listen=*/false, false)};
    options.m_use_address_book = true;
    auto from = MakeConnman();
    ASSERT_TRUE(from->Start(m_scheduler, options));
    // Two block-relay-only peers fill their slots; a stale one makes room for a third, which is then
    // counted again: three live block-relay-only peers in the order they were made.
    CNode* first{Connect(*from, *listeners.connmans[0], false, ConnectionType::BLOCK_RELAY)};
    ASSERT_NE(first, nullptr);
    ASSERT_NE(Connect(*from, *listeners.connmans[1], false, ConnectionType::BLOCK_RELAY), nullptr);
    first->m_is_stale_outbound = true;
    ASSERT_NE(Connect(*from, *listeners.connmans[2], false, ConnectionType::BLOCK_RELAY), nullptr);
    first->m_is_stale_outbound = false;
    ASSERT_EQ(from->ListBlockRelayPeers().size(), 3u);

    Stop(*from);
    const std::vector<CAddress> anchors{
        ReadAnchors(g_process_args.GetDataDirectory(/*net_specific=*/true) / fs::path{"anchors.dat"})};
    ASSERT_EQ(anchors.size(), 2u);
    for (size_t i = 0; i < anchors.size(); ++i) {
        EXPECT_EQ(anchors[i].ToAddressPortString(), "127.0.0.1:" + std::to_string(listeners.connmans[i]->GetFirstListenPort())) << i;
    }
    for (auto& listener : listeners.connmans) Stop(*listener);
}

TEST_F(ConnmanTest, ForEachNodeVisitsOnlyFullyConnectedPeers)
{
    Listeners listeners;
    StartListeners(listeners, 4);
    RecordingEvents events_from;
    auto from = MakeConnman();
    ASSERT_TRUE(from->Start(m_scheduler, MakeOptions(events_from, /*listen=*/false, false)));
    std::vector<CNode*> peers;
    for (auto& listener : listeners.connmans) {
        peers.push_back(Connect(*from, *listener, false));
        ASSERT_NE(peers.back(), nullptr);
    }
    // With the threads stopped no peer changes state behind the test's back.
    from->InterruptAll();
    from->JoinThreads();
    // Handshake done; done but marked for disconnection; neither; not done but marked.
    peers[0]->m_handshake_done = true;
    peers[1]->m_handshake_done = true;
    peers[1]->m_disconnect_requested = true;
    peers[3]->m_disconnect_requested = true;
    std::vector<NodeId> visited;
    from->ForEachNode([&](CNode* node) { visited.push_back(node->m_id); });
    EXPECT_EQ(visited, std::vector<NodeId>{peers[0]->m_id});
    // Every peer is visited once its handshake is done and nothing asks to drop it.
    peers[1]->m_disconnect_requested = false;
    peers[2]->m_handshake_done = true;
    peers[3]->m_disconnect_requested = false;
    peers[3]->m_handshake_done = true;
    visited.clear();
    from->ForEachNode([&](CNode* node) { visited.push_back(node->m_id); });
    EXPECT_EQ(visited, (std::vector<NodeId>{peers[0]->m_id, peers[1]->m_id, peers[2]->m_id, peers[3]->m_id}));
    from->StopNodes();
    for (auto& listener : listeners.connmans) Stop(*listener);
}

TEST_F(ConnmanTest, SlotArithmetic)
{
    struct Case {
        int m, full, block, outbound, inbound;
    };
    const Case cases[]{{0, 0, 0, 1, 0}, {7, 7, 0, 8, 0}, {8, 8, 0, 9, 0}, {9, 8, 1, 10, 0}, {11, 8, 2, 11, 0}, {12, 8, 2, 11, 1}, {125, 8, 2, 11, 114}};
    auto c = MakeConnman();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.m);
        CConnman::Options o;
        o.m_max_connections = k.m;
        c->ApplyOptions(o);
        EXPECT_EQ(c->FullRelayTarget(), k.full);
        EXPECT_EQ(c->BlockRelayTarget(), k.block);
        EXPECT_EQ(c->AutomaticOutboundLimit(), k.outbound);
        EXPECT_EQ(c->InboundLimit(), k.inbound);
    }
    // The v2 flag of added nodes follows the offered services.
    CConnman::Options o;
    o.m_added_node_texts = {"a.example:1"};
    c->ApplyOptions(o);
    o.m_added_node_texts = {"b.example:1"};
    o.m_offered_services = NODE_P2P_V2;
    c->ApplyOptions(o);
    const auto added = c->GetAddedNodes();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_FALSE(added[0].try_v2_transport);
    EXPECT_TRUE(added[1].try_v2_transport);
}

TEST_F(ConnmanTest, UploadBudget)
{
    SetMockTime(1'700'000'000);
    auto c = MakeConnman();
    EXPECT_EQ(c->GetUploadBudgetLeft(), 0u);
    EXPECT_EQ(c->GetUploadCycleTimeLeft(), 0s);
    EXPECT_FALSE(c->IsUploadTargetReached(true));

    CConnman::Options o;
    o.m_upload_target = 500'000'000;
    c->ApplyOptions(o);
    // Nothing sent yet: a whole cycle left, 144 ten-minute blocks reserved (576,000,000 bytes).
    EXPECT_EQ(c->GetUploadCycleTimeLeft(), 86400s);
    EXPECT_EQ(c->GetUploadBudgetLeft(), 500'000'000u);
    EXPECT_TRUE(c->IsUploadTargetReached(true));
    EXPECT_FALSE(c->IsUploadTargetReached(false));

    c->CountBytesSent(100'000'000);
    EXPECT_EQ(c->GetUploadBudgetLeft(), 400'000'000u);
    // 20 hours into the cycle: 4 hours left, 24 blocks of 4,000,000 bytes reserved.
    SetMockTime(1'700'000'000 + 20 * 3600);
    EXPECT_EQ(c->GetUploadCycleTimeLeft(), 4h);
    EXPECT_FALSE(c->IsUploadTargetReached(true)); // 100,000,000 < 500,000,000 - 96,000,000
    c->CountBytesSent(304'000'000);
    EXPECT_TRUE(c->IsUploadTargetReached(true)); // 404,000,000 >= 404,000,000
    EXPECT_FALSE(c->IsUploadTargetReached(false));
    c->CountBytesSent(96'000'000);
    EXPECT_TRUE(c->IsUploadTargetReached(false));
    EXPECT_EQ(c->GetUploadBudgetLeft(), 0u);

    // Exactly 86,400 s after the start the cycle goes on; one second later a new one begins.
    SetMockTime(1'700'000'000 + 86400);
    c->CountBytesSent(1);
    EXPECT_EQ(c->GetUploadBudgetLeft(), 0u);
    SetMockTime(1'700'000'000 + 86401);
    c->CountBytesSent(7);
    EXPECT_EQ(c->GetUploadBudgetLeft(), 500'000'000u - 7);
    EXPECT_EQ(c->GetTotalBytesSent(), 500'000'008u);
}

namespace {
/** A plain TCP client of a listener on loopback, written to by hand. */
struct RawClient {
    explicit RawClient(uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_NE(fd, -1);
        // A small window, so that what the node sends us piles up on its side.
        const int small{4096};
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 0);
    }
    ~RawClient() { close(fd); }
    CService LocalAddress() const
    {
        sockaddr_storage me{};
        socklen_t len{sizeof(me)};
        EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len), 0);
        CService service;
        EXPECT_TRUE(service.SetFromSockAddr(reinterpret_cast<const sockaddr*>(&me), len));
        return service;
    }
    void Send(std::span<const uint8_t> bytes, int flags = 0) const
    {
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), flags), static_cast<ssize_t>(bytes.size()));
    }
    int fd{-1};
};
} // namespace

TEST_F(ConnmanTest, PausedPeerIsNotReadBecauseOfUrgentData)
{
    RecordingEvents events;
    events.m_stalled = true;
    auto a = MakeConnman();
    CConnman::Options options = MakeOptions(events, /*listen=*/true, /*v2=*/false);
    options.m_recv_flood_limit = 100;
    ASSERT_TRUE(a->Start(m_scheduler, options));
    const uint16_t port = a->GetFirstListenPort();

    RawClient client{port};
    ASSERT_TRUE(test::WaitUntil([&] { return a->GetNodeCount(CConnman::CONNECTIONS_IN) == 1; }));
    CNode* node = a->FindNodeByService(client.LocalAddress());
    ASSERT_NE(node, nullptr);

    // One message past the flood limit pauses reading from the peer.
    const auto first = V1Frame("ping", std::vector<uint8_t>(200, 7));
    client.Send(first);
    ASSERT_TRUE(test::WaitUntil([&] { return node->m_recv_paused.load(); }));
    const size_t queued = node->ProcessQueueBytes();
    // The peer reads nothing of what we send, so its socket stays watched for writing.
    for (int i = 0; i < 5; ++i) a->PushMessage(node, Msg("block", 4'000'000, uint8_t(i)));

    // More bytes, then an urgent one.
    client.Send(V1Frame("pong", std::vector<uint8_t>(8, 1)));
    const uint8_t urgent[1]{'!'};
    client.Send(urgent, MSG_OOB);
    // A second connection is accepted after the socket thread served the paused peer in the same pass.
    RawClient second{port};
    ASSERT_TRUE(test::WaitUntil([&] { return a->GetNodeCount(CConnman::CONNECTIONS_IN) == 2; }));

    std::vector<PeerConnectionStats> stats;
    a->GetNodeStats(stats);
    const auto it = std::find_if(stats.begin(), stats.end(), [&](const PeerConnectionStats& s) { return s.m_id == node->m_id; });
    ASSERT_NE(it, stats.end());
    EXPECT_EQ(it->m_bytes_received, first.size());
    EXPECT_EQ(node->ProcessQueueBytes(), queued);

    a->InterruptAll();
    a->JoinThreads();
    a->StopNodes();
}

TEST_F(ConnmanTest, SendingThatResumesWakesTheMessageThread)
{
    // No threads of its own: each pass of the socket thread is run here.
    RecordingEvents events;
    auto a = MakeConnman();
    a->ApplyOptions(MakeOptions(events, /*listen=*/false, /*v2=*/false));
    int peer_fd{-1};
    CNode* node{AddPairedPeer(*a, peer_fd)};

    // More than the send buffer limit: the peer's sending pauses and its requests wait.
    a->PushMessage(node, Msg("block", 4'000'000, 1));
    ASSERT_TRUE(node->m_send_paused.load());
    EXPECT_FALSE(a->MessageThreadWakePendingForTest());

    // The peer reads everything; the socket passes write the rest until sending resumes.
    std::vector<uint8_t> buf(1 << 16);
    size_t received{0};
    for (int pass = 0; pass < 10'000 && node->m_send_paused; ++pass) {
        for (ssize_t n; (n = read(peer_fd, buf.data(), buf.size())) > 0;) received += size_t(n);
        EXPECT_FALSE(a->MessageThreadWakePendingForTest());
        a->ServiceSockets();
    }
    ASSERT_FALSE(node->m_send_paused.load());
    EXPECT_GT(received, 0u);
    // Nothing was received from the peer: the wake-up is the one for the resumed sending.
    EXPECT_TRUE(a->MessageThreadWakePendingForTest());

    a->StopNodes();
    close(peer_fd);
}

TEST_F(ConnmanTest, ImmediateWriteThatLeavesBytesUnsentWakesTheSocketThread)
{
    struct Case {
        size_t size;
        bool all_written;
    };
    // A small message leaves in one write from the caller; a large one fills the socket's buffer.
    for (const auto& [size, all_written] : {Case{100, true}, Case{4'000'000, false}}) {
        SCOPED_TRACE(size);
        RecordingEvents events;
        auto a = MakeConnman();
        a->ApplyOptions(MakeOptions(events, /*listen=*/false, /*v2=*/false));
        int peer_fd{-1};
        CNode* node{AddPairedPeer(*a, peer_fd)};
        ASSERT_FALSE(a->SocketThreadWakePendingForTest());
        a->PushMessage(node, Msg("block", size, 1));
        std::vector<uint8_t> buf(1 << 16);
        size_t received{0};
        for (ssize_t n; (n = read(peer_fd, buf.data(), buf.size())) > 0;) received += size_t(n);
        // The v1 frame: a 24-byte header, then the payload.
        EXPECT_GT(received, 0u);
        EXPECT_EQ(received == 24 + size, all_written) << received;
        // The socket thread's current wait may cover this peer for reads only: the rest needs it awake.
        EXPECT_EQ(a->SocketThreadWakePendingForTest(), !all_written);
        a->StopNodes();
        close(peer_fd);
    }
}

TEST_F(ConnmanTest, NewOutboundConnectionWakesTheSocketAndMessageThreads)
{
    for (const bool listening : {true, false}) {
        SCOPED_TRACE(listening);
        RecordingEvents events;
        auto a = MakeConnman();
        a->ApplyOptions(MakeOptions(events, /*listen=*/false, /*v2=*/true));
        auto [listen_fd, port] = ListenOnLoopback();
        ASSERT_GE(listen_fd, 0);
        // A closed port: the attempt fails and no peer is added.
        if (!listening) close(std::exchange(listen_fd, -1));
        ASSERT_FALSE(a->SocketThreadWakePendingForTest());
        ASSERT_FALSE(a->MessageThreadWakePendingForTest());
        a->OpenConnection(CAddress{CService{in_addr{htonl(INADDR_LOOPBACK)}, port}, NODE_NONE}, false, CSemaphoreGrant{},
                          nullptr, ConnectionType::OUTBOUND_FULL_RELAY, /*use_v2=*/true);
        EXPECT_EQ(a->GetNodeCount(CConnman::CONNECTIONS_OUT), listening ? 1u : 0u);
        // The new peer's first bytes (the v2 key, then the version) wait for neither thread's timeout.
        EXPECT_EQ(a->MessageThreadWakePendingForTest(), listening);
        EXPECT_EQ(a->SocketThreadWakePendingForTest(), listening);
        a->StopNodes();
        if (listen_fd >= 0) close(listen_fd);
    }
}

namespace {
/** Takes one message, then stops the message loop that called it. */
class TakeOneThenStop final : public NetEventsInterface
{
public:
    void InitializeNode(const CNode&, uint64_t) override {}
    void FinalizeNode(const CNode&) override {}
    bool ProcessMessages(CNode* node, std::atomic<bool>& interrupt) override
    {
        m_taken += node->TakeNextMessage().has_value();
        interrupt = true;
        return false;
    }
    bool SendMessages(CNode*) override { return true; }
    bool HasAllDesirableServiceFlags(uint64_t) const override { return true; }
    int m_taken{0};
};
} // namespace

TEST_F(ConnmanTest, ReceivingThatResumesWakesTheSocketThread)
{
    TakeOneThenStop events;
    auto a = MakeConnman();
    CConnman::Options options;
    options.m_msgproc = &events;
    a->ApplyOptions(options);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CNodeOptions node_options;
    node_options.m_recv_flood_limit = 100;
    auto* node = new CNode(1, std::make_shared<Sock>(fds[0]), CAddress{CService{in_addr{htonl(INADDR_LOOPBACK)}, 8333}, NODE_NETWORK},
                           0, 1, CService{}, "", ConnectionType::OUTBOUND_FULL_RELAY, false, 0, std::move(node_options));
    a->AddTestPeer(node);

    // One message past the flood limit: the socket thread stops reading from the peer.
    const auto frame = V1Frame("ping", std::vector<uint8_t>(1000, 7));
    bool complete{false};
    ASSERT_TRUE(node->AcceptReceivedBytes(frame, complete));
    ASSERT_TRUE(complete);
    node->QueueReceivedForProcessing();
    ASSERT_TRUE(node->m_recv_paused.load());
    EXPECT_FALSE(a->SocketThreadWakePendingForTest());

    // One pass of the message loop takes the message; reading may go on, and the socket thread hears of it.
    a->ThreadMessageHandler();
    EXPECT_EQ(events.m_taken, 1);
    EXPECT_FALSE(node->m_recv_paused.load());
    EXPECT_TRUE(a->SocketThreadWakePendingForTest());

    a->StopNodes();
    close(fds[1]);
}

TEST_F(ConnmanTest, UploadTargetChangedWhileRunning)
{
    SetMockTime(1'700'000'000);
    auto c = MakeConnman();
    c->CountBytesSent(300'000'000);
    c->SetUploadTarget(200'000'000);
    EXPECT_EQ(c->GetUploadTarget(), 200'000'000u);
    // The bytes already sent in this cycle count against the new budget at once.
    EXPECT_TRUE(c->IsUploadTargetReached(false));
    EXPECT_EQ(c->GetUploadBudgetLeft(), 0u);
    c->SetUploadTarget(500'000'000);
    EXPECT_FALSE(c->IsUploadTargetReached(false));
    EXPECT_EQ(c->GetUploadBudgetLeft(), 200'000'000u);
    c->SetUploadTarget(0);
    EXPECT_FALSE(c->IsUploadTargetReached(true));
    EXPECT_EQ(c->GetUploadBudgetLeft(), 0u);
}
