// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The network commands over an in-process connection manager whose peers are listed directly,
// without threads, so that every case sees exactly the peers it set up.

#include <addrman.h>
#include <banman.h>
#include <chainparams.h>
#include <connman.h>
#include <key.h>
#include <net_peer.h>
#include <netbase.h>
#include <netgroup.h>
#include <node/context.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <test/lib/forced_option.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/socks5_interrupt_guard.h>
#include <test/p2p/fake_sock.h>
#include <test/rpc/rpc_test_util.h>
#include <scheduler.h>
#include <common/args.h>
#include <test/util/log_capture.h>
#include <util/time.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The mock clock's starting point. Changing it also means changing the literal "time":1800000000
// expected from getrawaddrman, which is this value written out.
constexpr int64_t NOW{1'800'000'000};

// A message processor with nothing to say. The connection manager is handed a pointer to one
// through its options, and one test starts the manager for real, so every callback must return
// something harmless: no further work after ProcessMessages, no failure from SendMessages.
class NullEvents final : public NetEventsInterface
{
public:
    void InitializeNode(const CNode&, uint64_t) override {}
    void FinalizeNode(const CNode&) override {}
    bool ProcessMessages(CNode*, std::atomic<bool>&) override { return false; }
    bool SendMessages(CNode*) override { return true; }
    bool HasAllDesirableServiceFlags(uint64_t) const override { return true; }
};

// Builds a fresh address manager, ban manager and connection manager per test, plus a command
// table that is called with m_node as its context. A test normally lists peers with AddPeer, runs
// a command as JSON text through Call, compares the whole reply text, and reads the side effects
// from TakeMarked or from the connection manager. State left by one command is seen by the next,
// so the order of calls inside a test matters.
class NetPeerRpcTest : public ::testing::Test
{
protected:
    // First member on purpose: the chain has to be selected before the constructor body asks for
    // CurrentChainParams(), and it stays selected until the other members are gone.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    const Socks5InterruptGuard m_socks5;
    NetPeerRpcTest()
    {
        // Set before the managers are built, so that no time they read is from the real clock.
        SetMockTime(NOW);
        m_node.addrman = std::make_unique<AddrMan>(m_netgroups, /*deterministic=*/true, /*consistency_check_ratio=*/0);
        m_node.banman = std::make_unique<BanMan>(m_dir / "banlist", nullptr, /*default_ban_time=*/86400);
        // Dereferences the address manager, so that one must already exist.
        m_node.connman = std::make_unique<CConnman>(1, 2, *m_node.addrman, m_netgroups, CurrentChainParams());
        // Needs both managers above: it passes on the ban manager's pointer and applies the
        // options to the connection manager.
        Configure(/*v2=*/false);
        RegisterNetRPCs(m_table);
    }
    ~NetPeerRpcTest() override
    {
        // The connection manager goes first because it was given a raw pointer to the ban manager
        // and a reference to the address manager, which is freed later with m_node.
        m_node.connman.reset();
        m_node.banman.reset();
        // Zero turns the mock clock off, so later tests in the same process see real time again.
        SetMockTime(0);
    }

    // Can be called again in the middle of a test. Each call sets the whole group of options, so
    // an omitted upload_target goes back to 0, meaning no target. Nodes added with addnode survive
    // it, which AddnodeForms relies on.
    void Configure(bool v2, uint64_t upload_target = 0)
    {
        CConnman::Options o;
        o.m_offered_services = NODE_NETWORK | NODE_WITNESS | (v2 ? NODE_P2P_V2 : NODE_NONE);
        o.m_max_connections = 125;
        o.m_msgproc = &m_events;
        o.m_send_buffer_limit = 1'000'000;
        o.m_recv_flood_limit = 5'000'000;
        o.m_upload_target = upload_target;
        o.m_ban_manager = m_node.banman.get();
        o.m_use_address_book = false;
        o.m_dns_seed = false;
        o.m_fixed_seeds = false;
        m_node.connman->ApplyOptions(o);
    }

    /** Lists a peer with a finished handshake; `socket` records what is sent to it. */
    CNode* AddPeer(NodeId id, const std::string& address, ConnectionType type, const std::string& destination = "",
                   std::shared_ptr<FakeSock::State> socket = nullptr)
    {
        // 8333 is used only for an address written without a port.
        const CService service{ResolveNumericService(address, 8333)};
        std::shared_ptr<Sock> sock;
        // Without a socket state the peer gets a null socket. That is enough for being listed,
        // counted or marked, but a test that expects bytes to be sent must pass one.
        if (socket) sock = std::make_shared<FakeSock>(socket);
        auto* node = new CNode(id, sock, CAddress{service, NODE_NETWORK}, 0, 0, CService{}, destination, type,
                               /*inbound_onion=*/false, 0, CNodeOptions{});
        // Set by hand because no version exchange takes place here. sendmsgtopeer refuses a peer
        // without it, as SendMessageRules shows by clearing it again.
        node->m_handshake_done = true;
        m_node.connman->AddTestPeer(node);
        m_peers.push_back(node);
        return node;
    }

    /** The ids of the peers marked for disconnection; clears the marks. */
    std::vector<NodeId> TakeMarked()
    {
        // Ids come out in the order of the AddPeer calls, so expected lists must be written in
        // that order.
        std::vector<NodeId> ids;
        for (CNode* node : m_peers) {
            // exchange reads and clears the mark in one step, so a later call reports only what
            // was marked since this one.
            if (node->m_disconnect_requested.exchange(false)) ids.push_back(node->m_id);
        }
        return ids;
    }

    // A success reads "ok:" followed by the result as JSON, for example "ok:2", which is why
    // callers cut three characters with substr(3) before parsing. A failure is the error object as
    // text, in the form Error() builds.
    std::string Call(const std::string& method, const std::string& params = "[]")
    {
        return RunTableMethod(m_table, method, params, &m_node);
    }

    ScratchDir m_dir;
    EllipticCurveContext m_context;
    NullEvents m_events;
    // Declared before m_node and so destroyed after it: the address manager built from it is still
    // held by m_node when the fixture's members are torn down.
    NetGroupManager m_netgroups{{}};
    node::NodeContext m_node;
    CRPCCommandTable m_table;
    std::vector<CNode*> m_peers;
};

} // namespace

TEST_F(NetPeerRpcTest, UploadFigures)
{
    // Returns just the uploadtarget object, written out again as text, so a single comparison
    // covers its fields and their order.
    const auto upload = [&] {
        const std::string out{Call("getnettotals")};
        EXPECT_EQ(out.rfind("ok:", 0), 0u) << out;
        return Json(out.substr(3))["uploadtarget"].write();
    };
    // No target: nothing is limited and no cycle is reported.
    EXPECT_EQ(upload(), R"({"timeframe":86400,"target":0,"target_reached":false,"serve_historical_blocks":true,)"
                        R"("bytes_left_in_cycle":0,"time_left_in_cycle":0})");

    // A target, nothing sent yet: a whole cycle left, so 144 blocks of 4,000,000 bytes (576,000,000) are kept back.
    Configure(false, 576'000'000);
    EXPECT_EQ(upload(), R"({"timeframe":86400,"target":576000000,"target_reached":false,"serve_historical_blocks":false,)"
                        R"("bytes_left_in_cycle":576000000,"time_left_in_cycle":86400})");
    // One byte more than the reserve is enough: with nothing sent, 576,000,001 bytes are left
    // against 576,000,000 kept back. The case above, where both are equal, already refuses old
    // blocks.
    Configure(false, 576'000'001);
    EXPECT_EQ(Json(upload())["serve_historical_blocks"].get_bool(), true);

    // After the cycle's end and before the next send: no time left, no reserve, the old count stays.
    m_node.connman->CountBytesSent(1'000);
    // Five seconds past the end of a cycle that began at NOW. The time left stops at 0 instead of
    // going to -5, and the bytes left are 576,000,001 - 1,000 = 575,999,001.
    SetMockTime(NOW + 86400 + 5);
    EXPECT_EQ(upload(), R"({"timeframe":86400,"target":576000001,"target_reached":false,"serve_historical_blocks":true,)"
                        R"("bytes_left_in_cycle":575999001,"time_left_in_cycle":0})");
    const UniValue totals{Json(Call("getnettotals").substr(3))};
    EXPECT_EQ(totals["totalbytessent"].getValStr(), "1000");
    EXPECT_EQ(totals["totalbytesrecv"].getValStr(), "0");
    // The real clock, whatever the mock time says.
    const int64_t real_ms{TicksSinceEpoch<std::chrono::milliseconds>(SystemClock::now())};
    // A minute of slack covers the time between the command and this reading of the clock.
    EXPECT_LT(std::abs(std::stoll(totals["timemillis"].getValStr()) - real_ms), 60'000);
}

TEST_F(NetPeerRpcTest, DisconnectSelection)
{
    // Peers 0 and 1 share an address but not a port, peer 2 shares only their /24, and peer 3 is
    // outside it. Selecting by name, by address and by subnet therefore gives three different
    // sets.
    AddPeer(0, "192.168.0.6:8333", ConnectionType::OUTBOUND_FULL_RELAY, "192.168.0.6:8333");
    AddPeer(1, "192.168.0.6:5555", ConnectionType::INBOUND);
    AddPeer(2, "192.168.0.7:8333", ConnectionType::INBOUND);
    AddPeer(3, "10.0.0.1:8333", ConnectionType::INBOUND);
    const std::string only_one{Error(-32602, "Only one of address and nodeid should be provided.")};
    const std::string not_found{Error(-29, "Node not found in connected nodes")};
    // An empty or null address counts as not given, so ["", 2] selects by id, while ["x", 2] gives
    // both and [] gives neither, and both of those are refused with the same error. A malformed
    // subnet has its own error, but text that is no address at all is merely not found.
    const struct {
        const char* params;
        std::string outcome;
        std::vector<NodeId> marked;
    } cases[]{
        // The address name of the outbound peer selects that peer only.
        {R"(["192.168.0.6:8333"])", "ok:null", {0}},
        // No peer is named so: every peer at the address, whatever its port.
        {R"(["192.168.0.6"])", "ok:null", {0, 1}},
        {R"(["192.168.0.0/24"])", "ok:null", {0, 1, 2}},
        {R"(["172.16.0.0/12"])", not_found, {}},
        {R"(["192.168.9.9"])", not_found, {}},
        {R"(["1.2.3.4/abc"])", Error(-8, "Invalid subnet"), {}},
        {R"(["not an address"])", not_found, {}},
        {R"(["", 2])", "ok:null", {2}},
        {R"([null, 3])", "ok:null", {3}},
        {R"(["x", 2])", only_one, {}},
        {R"([])", only_one, {}},
        {R"([null, null])", only_one, {}},
        {R"(["", 99])", not_found, {}},
        {R"(["", 1.5])", Error(-1, "JSON integer out of range"), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call("disconnectnode", c.params), c.outcome) << c.params;
        // Taken after failing cases too: this shows that they marked nobody, and it leaves the
        // next case with no old marks.
        EXPECT_EQ(TakeMarked(), c.marked) << c.params;
    }
    // Named arguments: the id alone.
    JSONRPCRequest request;
    // Built by hand because the parameters are an object here, not a positional list. The context
    // must be set as well, since the command finds the connection manager through it.
    request.method = "disconnectnode";
    request.params = Json(R"({"nodeid": 1})");
    request.context = &m_node;
    EXPECT_EQ(JsonOutcome([&] { return m_table.RunMethod("disconnectnode", request); }), "ok:null");
    EXPECT_EQ(TakeMarked(), std::vector<NodeId>{1});
}

TEST_F(NetPeerRpcTest, SetbanDisconnectsCoveredPeers)
{
    AddPeer(0, "192.168.0.6:8333", ConnectionType::INBOUND);
    AddPeer(1, "192.168.0.6:5555", ConnectionType::INBOUND);
    AddPeer(2, "192.168.1.7:8333", ConnectionType::INBOUND);
    AddPeer(3, "10.0.0.1:8333", ConnectionType::OUTBOUND_FULL_RELAY);
    EXPECT_EQ(Call("setban", R"(["192.168.0.6","add"])"), "ok:null");
    EXPECT_EQ(TakeMarked(), (std::vector<NodeId>{0, 1}));
    EXPECT_EQ(Call("setban", R"(["192.168.0.0/16","add"])"), "ok:null");
    // The /16 also takes in 192.168.1.7. Peers 0 and 1 appear again because the previous
    // TakeMarked cleared their marks and this ban set them anew.
    EXPECT_EQ(TakeMarked(), (std::vector<NodeId>{0, 1, 2}));
    // A ban over no connected peer is no error; removing one disconnects nothing.
    EXPECT_EQ(Call("setban", R"(["8.8.8.8","add"])"), "ok:null");
    EXPECT_EQ(Call("setban", R"(["192.168.0.0/16","remove"])"), "ok:null");
    EXPECT_EQ(TakeMarked(), std::vector<NodeId>{});
}

TEST_F(NetPeerRpcTest, SendMessageRules)
{
    // Shared between the test and the fake socket, so the test can read what the peer was sent.
    const auto socket{std::make_shared<FakeSock::State>()};
    AddPeer(7, "10.0.0.1:8333", ConnectionType::OUTBOUND_FULL_RELAY, "", socket);
    CNode* handshaking{AddPeer(8, "10.0.0.2:8333", ConnectionType::INBOUND)};
    // Leaves peer 8 connected but not ready. It must fail with the same error as the unknown id
    // 99.
    handshaking->m_handshake_done = false;
    const std::string cant_send{Error(-1, "Error: Could not send message to peer")};
    // Bad input of each kind: a type of 13 letters where 12 is the limit, an odd number of hex
    // digits, letters that are not hex, an id nobody has, an unfinished handshake and a fractional
    // id.
    const struct {
        const char* params;
        std::string outcome;
    } cases[]{
        {R"([7, "abcdefghijklm", ""])", Error(-8, "Error: msg_type too long, max length is 12")},
        {R"([7, "ping", "fff"])", Error(-8, "Error parsing input for msg")},
        {R"([7, "ping", "zz"])", Error(-8, "Error parsing input for msg")},
        {R"([99, "ping", ""])", cant_send},
        {R"([8, "ping", ""])", cant_send},
        {R"([7.5, "ping", ""])", Error(-1, "JSON integer out of range")},
    };
    for (const auto& c : cases) EXPECT_EQ(Call("sendmsgtopeer", c.params), c.outcome) << c.params;
    {
        // The inner scope releases the mutex before the next command writes through the same
        // socket state.
        std::lock_guard lock{socket->mutex};
        // None of the refused calls may have put even part of a frame on the wire.
        EXPECT_TRUE(socket->written.empty());
    }

    // Twelve bytes of type and a body written with spaces between its bytes.
    EXPECT_EQ(Call("sendmsgtopeer", R"([7, "abcdefghijkl", "01 02 ff"])"), "ok:{}");
    std::vector<uint8_t> written;
    {
        std::lock_guard lock{socket->mutex};
        written = socket->written;
    }
    // A v1 frame: magic, the type padded to 12 bytes, the length, a checksum, the body.
    ASSERT_EQ(written.size(), 24u + 3u);
    EXPECT_EQ(std::string(written.begin() + 4, written.begin() + 16), "abcdefghijkl");
    // Bytes 0 to 3 are the magic and 4 to 15 the type, so the length starts at 16, lowest byte
    // first. It is 3 because the spaces in "01 02 ff" are not part of the body. The checksum fills
    // bytes 20 to 23 and the body starts at 24.
    EXPECT_EQ(written[16], 3);
    EXPECT_EQ(std::vector<uint8_t>(written.end() - 3, written.end()), (std::vector<uint8_t>{0x01, 0x02, 0xff}));
    // An empty body and an empty type are sent as they are.
    EXPECT_EQ(Call("sendmsgtopeer", R"([7, "", ""])"), "ok:{}");
}

TEST_F(NetPeerRpcTest, AddnodeForms)
{
    // Only the start of the message is compared, as the full help text follows it. rfind with
    // position 0 can match nowhere but at the beginning.
    const auto help_failure = [&](const std::string& params) {
        const std::string out{Call("addnode", params)};
        return out.rfind(R"({"code":-1,"message":"addnode \"node\" \"command\")", 0) == 0;
    };
    // Command words are case-sensitive: "Add" is not "add".
    EXPECT_TRUE(help_failure(R"(["1.2.3.4:8555","Add"])"));
    EXPECT_TRUE(help_failure(R"(["1.2.3.4:8555","ONETRY"])"));
    // The third argument may be a boolean for v2 or a connection type as text. The text form
    // belongs to onetry alone, and giving the type twice, as in the next line, is refused as well.
    EXPECT_TRUE(help_failure(R"(["1.2.3.4:8555","remove","block-relay-only"])"));
    EXPECT_TRUE(help_failure(R"(["1.2.3.4:8555","onetry","block-relay-only","manual"])"));
    EXPECT_TRUE(help_failure(R"(["1.2.3.4:8555","remove",false,"manual"])"));

    const struct {
        const char* params;
        std::string outcome;
    } cases[]{
        {R"(["1.2.3.4:8555","add"])", "ok:null"},
        {R"(["1.2.3.4:8555","add"])", Error(-23, "Error: Node already added")},
        // The same address and port written another way.
        {R"(["[::ffff:1.2.3.4]:8555","add"])", Error(-23, "Error: Node already added")},
        {R"(["1.2.3.4","add"])", "ok:null"},
        {R"(["1.2.3.4:8555","add",false,"feeler"])",
         Error(-8, "connection_type != manual is only supported for the \"onetry\" command for now")},
        {R"(["5.6.7.8","add",false,"manual"])", "ok:null"},
        {R"(["1.2.3.4:8555","onetry",false,"bogus"])", Error(-8, "Unknown connection type bogus")},
        {R"(["1.2.3.4:8555","onetry","bogus"])", Error(-8, "Unknown connection type bogus")},
        {R"(["1.2.3.4:8555","add",true])", Error(-8, "Error: v2transport requested but not enabled (see -v2transport)")},
        {R"(["1.2.3.4:8555","remove",true])", Error(-8, "Error: v2transport requested but not enabled (see -v2transport)")},
        {R"(["9.9.9.9:8555","remove"])", Error(-24, "Error: Node could not be removed. It has not been added previously.")},
        // Names are compared as written.
        {R"(["1.2.3.4:18444","remove"])", Error(-24, "Error: Node could not be removed. It has not been added previously.")},
        {R"(["1.2.3.4","remove"])", "ok:null"},
    };
    for (const auto& c : cases) EXPECT_EQ(Call("addnode", c.params), c.outcome) << c.params;
    EXPECT_EQ(Call("getaddednodeinfo"),
              R"(ok:[{"addednode":"1.2.3.4:8555","connected":false,"addresses":[]},)"
              R"({"addednode":"5.6.7.8","connected":false,"addresses":[]}])");

    // An attempt of our own cannot be inbound: refused in both forms before anything is tried.
    LogCapture log;
    const std::string inbound{Error(-8, "connection_type inbound is not supported for the \"onetry\" command")};
    EXPECT_EQ(Call("addnode", R"(["127.0.0.1:1","onetry",false,"inbound"])"), inbound);
    EXPECT_EQ(Call("addnode", R"(["127.0.0.1:1","onetry","inbound"])"), inbound);
    // The error text alone would not show that no attempt was made, so the captured log is checked
    // too.
    EXPECT_FALSE(log.Contains("connection 127.0.0.1:1"));

    // With the network off a single attempt does nothing, reports success and lists nothing.
    m_node.connman->SetNetworkActive(false);
    EXPECT_EQ(Call("addnode", R"(["127.0.0.1:1","onetry"])"), "ok:null");
    EXPECT_EQ(Call("addnode", R"(["127.0.0.1:1","onetry","block-relay-only"])"), "ok:null");
    EXPECT_EQ(m_node.connman->GetNodeCount(CConnman::CONNECTIONS_ALL), 0u);
    // onetry never records its target, so the two entries from before are still the whole list.
    EXPECT_EQ(Json(Call("getaddednodeinfo").substr(3)).size(), 2u);

    // The node's own v2 setting: false for a v2 node records the entry without v2.
    Configure(/*v2=*/true);
    EXPECT_EQ(Call("addnode", R"(["7.7.7.7","add",false])"), "ok:null");
    EXPECT_EQ(Call("addnode", R"(["8.8.8.8","add"])"), "ok:null");
    const auto added{m_node.connman->GetAddedNodes()};
    // Two entries remained and two were just added, so the new ones are at 2 and 3. The assertion
    // stops the test before those indexes could run past the end.
    ASSERT_EQ(added.size(), 4u);
    EXPECT_FALSE(added[2].try_v2_transport);
    // With the flag left out, the entry takes the node's own setting, which is now v2.
    EXPECT_TRUE(added[3].try_v2_transport);
}

TEST_F(NetPeerRpcTest, AddedNodeStates)
{
    EXPECT_EQ(Call("getaddednodeinfo"), "ok:[]");
    // Asking for everything on an empty list succeeds, but asking for one particular node that was
    // never added is an error.
    EXPECT_EQ(Call("getaddednodeinfo", R"(["1.2.3.4"])"), Error(-24, "Error: Node has not been added."));
    EXPECT_EQ(Call("addnode", R"(["10.0.0.1:8333","add"])"), "ok:null");
    EXPECT_EQ(Call("addnode", R"(["[2001:db8::1]:9000","add"])"), "ok:null");
    EXPECT_EQ(Call("addnode", R"(["10.0.0.3","add"])"), "ok:null");
    // An inbound peer whose address and port equal an added entry counts as that entry being
    // connected; the reply only reports the direction differently.
    AddPeer(0, "10.0.0.1:8333", ConnectionType::INBOUND);
    AddPeer(1, "[2001:db8::1]:9000", ConnectionType::MANUAL, "[2001:db8::1]:9000");
    EXPECT_EQ(Call("getaddednodeinfo"),
              R"(ok:[{"addednode":"10.0.0.1:8333","connected":true,"addresses":[{"address":"10.0.0.1:8333","connected":"inbound"}]},)"
              R"({"addednode":"[2001:db8::1]:9000","connected":true,"addresses":[{"address":"[2001:db8::1]:9000","connected":"outbound"}]},)"
              R"({"addednode":"10.0.0.3","connected":false,"addresses":[]}])");
    EXPECT_EQ(Call("getaddednodeinfo", R"(["10.0.0.3"])"), R"(ok:[{"addednode":"10.0.0.3","connected":false,"addresses":[]}])");
    EXPECT_EQ(Call("getaddednodeinfo", R"(["10.0.0.3:18444"])"), Error(-24, "Error: Node has not been added."));
}

TEST_F(NetPeerRpcTest, AddConnectionTypesAndCapacity)
{
    CScheduler scheduler;
    CConnman::Options o;
    // No NODE_P2P_V2 here, which is why the valid "feeler" request with v2 set to true is refused
    // further down.
    o.m_offered_services = NODE_NETWORK | NODE_WITNESS;
    o.m_max_connections = 125;
    o.m_msgproc = &m_events;
    o.m_send_buffer_limit = 1'000'000;
    o.m_recv_flood_limit = 5'000'000;
    // With the address book, DNS seeds and fixed seeds off, the running manager has no source of
    // peers of its own, so the counts below depend on this test alone.
    o.m_use_address_book = false;
    o.m_dns_seed = false;
    o.m_fixed_seeds = false;
    // The connection manager reads and writes its files in the data directory: the scratch one.
    const ForcedOption datadir{"datadir", PathToUtf8String(m_dir.path())};
    // A directory resolved earlier may still be cached, so the cache is dropped after the option
    // is forced and before the path is read again.
    g_process_args.ResetDirectoryCache();
    // Passing true asks for the chain's own subdirectory, "regtest" below the scratch directory,
    // where peers.dat is looked for at the end.
    fs::create_directories(g_process_args.GetDataDirectory(true));
    ASSERT_TRUE(m_node.connman->Start(scheduler, o));

    // Kept for comparison: a wrongly cased type and the types "manual" and "inbound" must all give
    // this same help text.
    const std::string help{Call("addconnection", R"(["127.0.0.1:1","Feeler",false])")};
    EXPECT_EQ(help.rfind(R"({"code":-8,"message":"addconnection \"address\" \"connection_type\" v2transport)", 0), 0u) << help;
    EXPECT_EQ(Call("addconnection", R"(["127.0.0.1:1","manual",false])"), help);
    EXPECT_EQ(Call("addconnection", R"(["127.0.0.1:1","inbound",false])"), help);
    EXPECT_EQ(Call("addconnection", R"(["127.0.0.1:1","feeler",true])"),
              Error(-8, "Error: Adding v2transport connections requires -v2transport init flag to be set."));
    // The type is trimmed; nothing listens on port 1, so success only means an attempt was made.
    EXPECT_EQ(Call("addconnection", "[\"127.0.0.1:1\",\" feeler \\n\",false]"),
              R"(ok:{"address":"127.0.0.1:1","connection_type":"feeler"})");
    // The failed attempt leaves no peer behind, so it takes no room in the capacity checks that
    // follow.
    EXPECT_EQ(m_node.connman->GetNodeCount(CConnman::CONNECTIONS_ALL), 0u);

    // Eight live full-relay peers fill that type; a stale one does not count.
    std::vector<CNode*> full;
    for (int i = 0; i < 8; ++i) {
        full.push_back(AddPeer(10 + i, "10.1.0." + std::to_string(i + 1) + ":8333", ConnectionType::OUTBOUND_FULL_RELAY));
    }
    const std::string capacity{Error(-34, "Error: Already at capacity for specified connection type.")};
    EXPECT_EQ(Call("addconnection", R"(["127.0.0.1:1","outbound-full-relay",false])"), capacity);
    // Seven of the eight now count, so there is room for one more and the same request is tried
    // instead of refused.
    full[0]->m_is_stale_outbound = true;
    EXPECT_EQ(Call("addconnection", R"(["127.0.0.1:1","outbound-full-relay",false])"),
              R"(ok:{"address":"127.0.0.1:1","connection_type":"outbound-full-relay"})");
    AddPeer(30, "10.2.0.1:8333", ConnectionType::BLOCK_RELAY);
    AddPeer(31, "10.2.0.2:8333", ConnectionType::BLOCK_RELAY);
    EXPECT_EQ(Call("addconnection", R"(["127.0.0.1:1","block-relay-only",false])"), capacity);
    // Capacity is judged per type: two block-relay peers fill theirs, yet an addr-fetch attempt
    // still goes ahead.
    EXPECT_EQ(Call("addconnection", R"(["127.0.0.1:1","addr-fetch",false])"),
              R"(ok:{"address":"127.0.0.1:1","connection_type":"addr-fetch"})");
    // The threads must be told to stop before they are joined, or the join would wait on threads
    // that keep running.
    m_node.connman->InterruptAll();
    m_node.connman->JoinThreads();
    // Stopping saves the address manager: into the scratch directory while it is still the data directory.
    m_node.connman->StopNodes();
    EXPECT_TRUE(fs::exists(m_dir / "regtest" / "peers.dat"));
    // Otherwise later tests in this process could go on using the cached path of a scratch
    // directory that no longer exists.
    g_process_args.ResetDirectoryCache();
}

TEST_F(NetPeerRpcTest, NodeAddressesAndTables)
{
    EXPECT_EQ(Call("getnodeaddresses", "[0]"), "ok:[]");
    EXPECT_EQ(Call("getrawaddrman"), R"(ok:{"new":{},"tried":{}})");
    EXPECT_EQ(Call("getaddrmaninfo"),
              R"(ok:{"ipv4":{"new":0,"tried":0,"total":0},"ipv6":{"new":0,"tried":0,"total":0},"onion":{"new":0,"tried":0,"total":0},)"
              R"("i2p":{"new":0,"tried":0,"total":0},"cjdns":{"new":0,"tried":0,"total":0},"all_networks":{"new":0,"tried":0,"total":0}})");

    LogCapture log;
    // -1 is a valid integer that the command itself rejects, while 2147483648 is one more than a
    // 32-bit signed integer holds and already fails in conversion. Network names ignore case, and
    // "tor" still works as another word for onion.
    const struct {
        const char* params;
        std::string outcome;
    } cases[]{
        {"[-1]", Error(-8, "Address count out of range")},
        {"[2147483648]", Error(-1, "JSON integer out of range")},
        {R"([0, "IPV4"])", "ok:[]"},
        {R"([0, "tor"])", "ok:[]"},
        {R"([0, "internal"])", Error(-8, "Network not recognized: internal")},
        {R"([0, "not_publicly_routable"])", Error(-8, "Network not recognized: not_publicly_routable")},
        {R"([0, ""])", Error(-8, "Network not recognized: ")},
    };
    for (const auto& c : cases) EXPECT_EQ(Call("getnodeaddresses", c.params), c.outcome) << c.params;
    EXPECT_TRUE(log.Contains("Net name 'tor' is deprecated and will be removed in the future. You should use 'onion' instead."));

    EXPECT_EQ(Call("addpeeraddress", R"(["1.2.3.4",8333])"), R"(ok:{"success":true})");
    // The third argument puts the address in the tried table; without it, it goes to the new one.
    EXPECT_EQ(Call("addpeeraddress", R"(["2.3.4.5",8333,true])"), R"(ok:{"success":true})");
    // An IPv4 address embedded in IPv6 (6to4) groups with IPv4.
    EXPECT_EQ(Call("addpeeraddress", R"(["2002:102:304::1",8444])"), R"(ok:{"success":true})");
    EXPECT_EQ(Call("addpeeraddress", R"(["2001:4860::8888",8333])"), R"(ok:{"success":true})");

    const UniValue info{Json(Call("getaddrmaninfo").substr(3))};
    EXPECT_EQ(info["ipv4"].write(), R"({"new":1,"tried":1,"total":2})");
    // The 6to4 address counts as IPv6 here, next to 2001:4860::8888. The ipv4 filter of
    // getnodeaddresses below sorts it the other way.
    EXPECT_EQ(info["ipv6"].write(), R"({"new":2,"tried":0,"total":2})");
    EXPECT_EQ(info["all_networks"].write(), R"({"new":3,"tried":1,"total":4})");

    const UniValue raw{Json(Call("getrawaddrman").substr(3))};
    EXPECT_EQ(raw["new"].size(), 3u);
    EXPECT_EQ(raw["tried"].size(), 1u);
    for (const std::string table : {"new", "tried"}) {
        for (const std::string& key : raw[table].getKeys()) {
            const size_t slash{key.find('/')};
            // Must stop here on failure: without a slash, npos + 1 wraps to 0 and the whole key
            // would be parsed as the slot.
            ASSERT_NE(slash, std::string::npos) << key;
            const int bucket{std::stoi(key.substr(0, slash))};
            const int slot{std::stoi(key.substr(slash + 1))};
            // Turning the numbers back into text catches padding: "07/3" would come back as "7/3"
            // and differ.
            EXPECT_EQ(std::to_string(bucket) + "/" + std::to_string(slot), key) << "no leading zeros";
            // The new table has 1024 buckets and the tried table 256, with 64 slots in each
            // bucket.
            EXPECT_LT(bucket, table == "new" ? 1024 : 256);
            EXPECT_LT(slot, 64);
        }
    }
    EXPECT_EQ(raw["tried"][0].write(), R"({"address":"2.3.4.5","port":8333,"services":268435465,"time":1800000000,)"
                                       R"("network":"ipv4","source":"2.3.4.5","source_network":"ipv4"})");

    // A count of 0 means no limit, so all four addresses come back.
    EXPECT_EQ(Json(Call("getnodeaddresses", "[0]").substr(3)).size(), 4u);
    const UniValue ipv4{Json(Call("getnodeaddresses", R"([0, "ipv4"])").substr(3))};
    ASSERT_EQ(ipv4.size(), 3u);
    for (const UniValue& entry : ipv4.getValues()) EXPECT_EQ(entry["network"].get_str(), "ipv4");
    // Without arguments the count defaults to 1.
    EXPECT_EQ(Json(Call("getnodeaddresses", "[]").substr(3)).size(), 1u);
    // A banned address is not handed out.
    EXPECT_EQ(Call("setban", R"(["1.2.3.4","add"])"), "ok:null");
    const UniValue after_ban{Json(Call("getnodeaddresses", "[0]").substr(3))};
    // Only the exact address drops out, 4 - 1 = 3: the ban does not reach 2002:102:304::1,
    // although it embeds 1.2.3.4.
    EXPECT_EQ(after_ban.size(), 3u);
    for (const UniValue& entry : after_ban.getValues()) EXPECT_NE(entry["address"].get_str(), "1.2.3.4");
}

TEST_F(NetPeerRpcTest, ConnectionCountAndNetworkSwitch)
{
    EXPECT_EQ(Call("getconnectioncount"), "ok:0");
    AddPeer(0, "10.0.0.1:8333", ConnectionType::INBOUND);
    AddPeer(1, "10.0.0.2:8333", ConnectionType::OUTBOUND_FULL_RELAY);
    EXPECT_EQ(Call("getconnectioncount"), "ok:2");
    EXPECT_EQ(Call("setnetworkactive", "[false]"), "ok:false");
    EXPECT_FALSE(m_node.connman->GetNetworkActive());
    // Switching off twice is no error: the reply is the resulting state, not whether anything
    // changed.
    EXPECT_EQ(Call("setnetworkactive", "[false]"), "ok:false");
    EXPECT_EQ(Call("setnetworkactive", "[true]"), "ok:true");
    EXPECT_EQ(Call("setnetworkactive", R"(["yes"])").rfind(R"({"code":-3,)", 0), 0u);
}

// Uses no fixture, so the node context starts with none of its managers.
TEST(NetRpc, PeerCommandsNeedTheConnectionManager)
{
    CRPCCommandTable table;
    RegisterNetRPCs(table);
    node::NodeContext node;
    const std::string p2p{Error(-31, "Error: Peer-to-peer functionality missing or disabled")};
    // The replies fix the order of checks. getnodeaddresses with -1 and disconnectnode with no
    // arguments report the missing manager, not their bad arguments, while sendmsgtopeer looks at
    // its type and body first.
    const struct {
        const char* method;
        const char* params;
        std::string outcome;
    } cases[]{
        {"getconnectioncount", "[]", p2p},
        {"getnettotals", "[]", p2p},
        {"setnetworkactive", "[true]", p2p},
        {"getaddednodeinfo", "[]", p2p},
        {"addnode", R"(["1.2.3.4","add"])", p2p},
        {"getnodeaddresses", "[-1]", p2p},
        {"disconnectnode", "[]", p2p},
        {"addconnection", R"(["1.2.3.4:1","feeler",false])", p2p},
        {"sendmsgtopeer", R"([0,"ping",""])", p2p},
        // Argument checks that come first.
        {"sendmsgtopeer", R"([0,"ping","zz"])", Error(-8, "Error parsing input for msg")},
        {"sendmsgtopeer", R"([0,"abcdefghijklm",""])", Error(-8, "Error: msg_type too long, max length is 12")},
    };
    for (const auto& c : cases) EXPECT_EQ(RunTableMethod(table, c.method, c.params, &node), c.outcome) << c.method << c.params;
    // An unsupported type here, and an unknown command for addnode below, are also refused before
    // the manager is looked for.
    EXPECT_EQ(RunTableMethod(table, "addconnection", R"(["1.2.3.4:1","manual",false])", &node).rfind(R"({"code":-8,)", 0), 0u);
    EXPECT_EQ(RunTableMethod(table, "addnode", R"(["1.2.3.4","bogus"])", &node).rfind(R"({"code":-1,"message":"addnode)", 0), 0u);
    // The raw table needs the address manager first, then the connection manager.
    const NetGroupManager netgroups{{}};
    node.addrman = std::make_unique<AddrMan>(netgroups, true, 0);
    EXPECT_EQ(RunTableMethod(table, "getrawaddrman", "[]", &node), p2p);
    // netgroups is declared after node and so is destroyed before it. The address manager built
    // from it has to be released first.
    node.addrman.reset();
}
