// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Peer details, network state and pings with a real peer manager over a regtest chain state; the
// peers are listed directly, so each case controls their counters and times.

#include <addrman.h>
#include <banman.h>
#include <chainparams.h>
#include <connman.h>
#include <kernel/mempool_options.h>
#include <key.h>
#include <net_peer.h>
#include <net_processing.h>
#include <netbase.h>
#include <netgroup.h>
#include <node/context.h>
#include <node/warnings.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/socks5_interrupt_guard.h>
#include <test/rpc/rpc_test_util.h>
#include <txmempool.h>
#include <util/time.h>
#include <util/translation.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Mock time, in seconds, at which each case starts. A peer takes its connection time from this
// clock, so a peer added before a case moves the clock reports exactly this value as "conntime".
constexpr int64_t NOW{1'800'000'000};

// The declaration order of the members matters: they are destroyed in reverse, so the node context
// goes before the net groups, chain state and scratch directory that its managers were given. The
// managers themselves are torn down by hand in the destructor, because the order among them
// matters too.
class PeerInfoRpcTest : public ::testing::Test
{
protected:
    // Declared first so that regtest is selected before m_chain is built and before the
    // constructor body asks for CurrentChainParams(), and stays selected until every other member
    // is gone.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    const Socks5InterruptGuard m_socks5;
    PeerInfoRpcTest()
    {
        // The clock is fixed before any manager or peer exists, so that no time read during setup
        // comes from the real clock.
        SetMockTime(NOW);
        bilingual_str error;
        m_node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        m_node.warnings = std::make_unique<node::Warnings>();
        m_node.addrman = std::make_unique<AddrMan>(m_netgroups, /*deterministic=*/true, /*consistency_check_ratio=*/0);
        m_node.banman = std::make_unique<BanMan>(m_dir / "banlist", nullptr, /*default_ban_time=*/86400);
        // The connection manager is handed the address manager by reference, so m_node.addrman has
        // to be filled first.
        m_node.connman = std::make_unique<CConnman>(1, 2, *m_node.addrman, m_netgroups, CurrentChainParams());
        // Built last of the managers: it takes references to the connection manager, address
        // manager, mempool and warnings and a raw pointer to the ban manager, and dereferencing an
        // empty unique_ptr here would be undefined.
        m_node.peerman = PeerManager::make(*m_node.connman, *m_node.addrman, m_node.banman.get(), m_chain.Chainman(),
                                           *m_node.mempool, *m_node.warnings, PeerManager::Options{});
        CConnman::Options o;
        // NetworkInfo expects exactly these three flags in "localservices" and
        // "localservicesnames", so a change here has to be carried over to that case.
        o.m_offered_services = NODE_NETWORK | NODE_WITNESS | NODE_P2P_V2;
        o.m_max_connections = 125;
        // A raw pointer to the peer manager, which is why the options are applied only after
        // PeerManager::make and why the object must stay alive until StopNodes has run.
        o.m_msgproc = m_node.peerman.get();
        o.m_send_buffer_limit = 1'000'000;
        o.m_recv_flood_limit = 5'000'000;
        m_node.connman->ApplyOptions(o);
        RegisterNetRPCs(m_table);
    }
    ~PeerInfoRpcTest() override
    {
        // The peers are finalised by the peer manager before it goes.
        m_node.connman->StopNodes();
        // The peer manager was made with a reference to the connection manager, so it has to be
        // destroyed before it.
        m_node.peerman.reset();
        m_node.connman.reset();
        // Zero turns mocking off. The mock time is global to the process and would otherwise leak
        // into later tests.
        SetMockTime(0);
    }

    /** A peer known to the connection manager and, when `known`, to the peer manager. */
    CNode* AddPeer(NodeId id, const std::string& address, ConnectionType type, bool known = true)
    {
        auto* node = new CNode(id, nullptr, CAddress{ResolveNumericService(address, 8333), NODE_NONE}, 0, 0,
                               ResolveNumericService("10.9.9.9:18444", 0), "", type, /*inbound_onion=*/false, 0,
                               CNodeOptions{});
        // No version exchange takes place here, so the handshake is marked as done by hand.
        node->m_handshake_done = true;
        // With `known` false this is left to the case, which must call InitializeNode itself
        // before it ends, because the destructor has every listed peer finalised by the peer
        // manager.
        if (known) m_node.peerman->InitializeNode(*node, NODE_NETWORK);
        m_node.connman->AddTestPeer(node);
        return node;
    }

    // Runs getpeerinfo, checks that it succeeded and parses what follows the three characters of
    // "ok:". The check is an EXPECT because gtest's ASSERT macros work only in functions returning
    // void.
    UniValue Peers()
    {
        const std::string out{Call("getpeerinfo")};
        EXPECT_EQ(out.rfind("ok:", 0), 0u) << out;
        return Json(out.substr(3));
    }

    std::string Call(const std::string& method, const std::string& params = "[]")
    {
        return RunTableMethod(m_table, method, params, &m_node);
    }

    // Holds the ban list file. It is declared ahead of m_node, so the directory still exists while
    // the ban manager is destroyed.
    ScratchDir m_dir;
    EllipticCurveContext m_context;
    test::ChainBuilder m_chain;
    // Shared by reference between the address manager and the connection manager, so it has to
    // outlive both.
    NetGroupManager m_netgroups{{}};
    node::NodeContext m_node;
    CRPCCommandTable m_table;
};

} // namespace

TEST_F(PeerInfoRpcTest, PeerMembersAndTheirConditions)
{
    EXPECT_EQ(Call("getpeerinfo"), "ok:[]");
    CNode* inbound{AddPeer(3, "10.0.0.1:5555", ConnectionType::INBOUND)};
    CNode* outbound{AddPeer(4, "10.0.0.2:8333", ConnectionType::BLOCK_RELAY)};
    // Known to the connection manager only: gone from the peer manager, so left out.
    CNode* vanished{AddPeer(5, "10.0.0.3:8333", ConnectionType::INBOUND, /*known=*/false)};
    // The count includes the peer that the peer manager does not know, so it is 3 here while
    // getpeerinfo lists 2.
    EXPECT_EQ(Call("getconnectioncount"), "ok:3");

    UniValue peers{Peers()};
    // An ASSERT, since the code below indexes both entries.
    ASSERT_EQ(peers.size(), 2u);
    // The connection manager finalises every listed peer at the end.
    m_node.peerman->InitializeNode(*vanished, NODE_NETWORK);
    const UniValue& first{peers[0]};
    const std::vector<std::string> keys{
        "id", "addr", "addrbind", "network", "services", "servicesnames", "relaytxes", "lastsend", "lastrecv",
        "last_transaction", "last_block", "last_block_announcement", "bytessent", "bytesrecv", "conntime", "timeoffset",
        "version", "subver", "inbound", "bip152_hb_to", "bip152_hb_from", "startingheight", "presynced_headers",
        "synced_headers", "synced_blocks", "inflight", "addr_relay_enabled", "addr_processed", "addr_rate_limited",
        "permissions", "forced_inbound", "minfeefilter", "bytessent_per_msg", "bytesrecv_per_msg", "connection_type",
        "transport_protocol_type", "session_id", "misbehavior_score"};
    // No pong, no CPU time, no AS map, no local address reported: those members are absent.
    EXPECT_EQ(first.getKeys(), keys);
    EXPECT_EQ(first["id"].getValStr(), "3");
    EXPECT_EQ(first["addr"].get_str(), "10.0.0.1:5555");
    EXPECT_EQ(first["addrbind"].get_str(), "10.9.9.9:18444");
    EXPECT_EQ(first["network"].get_str(), "not_publicly_routable");
    // These are the services the peer offers. Its address was built with NODE_NONE and no version
    // message came in, and the NODE_NETWORK passed to InitializeNode does not show up here.
    EXPECT_EQ(first["services"].get_str(), "0000000000000000");
    EXPECT_EQ(first["servicesnames"].write(), "[]");
    EXPECT_EQ(first["conntime"].getValStr(), std::to_string(NOW));
    // Minus one marks a height that is not known yet for this peer, as distinct from height 0.
    EXPECT_EQ(first["presynced_headers"].getValStr(), "-1");
    EXPECT_EQ(first["synced_headers"].getValStr(), "-1");
    EXPECT_EQ(first["synced_blocks"].getValStr(), "-1");
    EXPECT_EQ(first["minfeefilter"].getValStr(), "0.00000000");
    EXPECT_EQ(first["misbehavior_score"].getValStr(), "0");
    EXPECT_EQ(first["session_id"].get_str(), "");
    EXPECT_EQ(first["bytessent_per_msg"].write(), "{}");
    EXPECT_EQ(first["bytesrecv_per_msg"].write(), "{}");
    // "inbound" is true exactly for the inbound connection type.
    for (const UniValue& peer : peers.getValues()) {
        EXPECT_EQ(peer["inbound"].get_bool(), peer["connection_type"].get_str() == "inbound");
    }
    EXPECT_EQ(peers[1]["connection_type"].get_str(), "block-relay-only");

    // Ping times in seconds once measured; CPU time in per mille of the connection's life.
    inbound->m_last_ping_rtt = 1500ms;
    inbound->m_min_ping_rtt = 250ms;
    inbound->m_cpu_time = 5'000'000'000; // 5 s of CPU time
    SetMockTime(NOW + 100);              // over 100 s: 50 per mille
    // The smallest non-zero CPU time. A zero would hide "cpu_load" by itself, as the key list
    // above shows, and the check at NOW - 1 would then prove nothing about the clock.
    outbound->m_cpu_time = 1;
    {
        // The map of sent bytes is guarded by this mutex. The block releases it before Peers()
        // runs, since the call reads the same map.
        LOCK(outbound->m_send_mutex);
        outbound->m_sent_bytes_per_type["ping"] = 32;
        outbound->m_sent_bytes_per_type["addr"] = 0;
    }
    peers = Peers();
    EXPECT_EQ(peers[0]["pingtime"].getValStr(), "1.5");
    EXPECT_EQ(peers[0]["minping"].getValStr(), "0.25");
    EXPECT_DOUBLE_EQ(peers[0]["cpu_load"].get_real(), 50.0);
    // No ping is outstanding, so there is no waiting time to report even though round trips have
    // been measured.
    EXPECT_FALSE(peers[0].exists("pingwait"));
    // Zero counts are left out.
    EXPECT_EQ(peers[1]["bytessent_per_msg"].write(), R"({"ping":32})");
    // A mock time before the connection hides the CPU load.
    SetMockTime(NOW - 1);
    EXPECT_FALSE(Peers()[1].exists("cpu_load"));
    SetMockTime(NOW);
    // At NOW the connection is zero seconds old, and the load would be a division by zero, so the
    // member is left out although 5 s of CPU time are recorded.
    EXPECT_FALSE(Peers()[0].exists("cpu_load"));
}

TEST_F(PeerInfoRpcTest, NetworkInfo)
{
    AddPeer(1, "10.0.0.1:5555", ConnectionType::INBOUND);
    AddPeer(2, "10.0.0.2:8333", ConnectionType::OUTBOUND_FULL_RELAY);
    const UniValue info{Json(Call("getnetworkinfo").substr(3))};
    const std::vector<std::string> keys{"version", "subversion", "protocolversion", "localservices", "localservicesnames",
                                        "localrelay", "timeoffset", "networkactive", "connections", "connections_in",
                                        "connections_out", "networks", "relayfee", "incrementalfee", "localaddresses",
                                        "warnings"};
    EXPECT_EQ(info.getKeys(), keys);
    EXPECT_EQ(info["version"].getValStr(), "290401");
    EXPECT_EQ(info["protocolversion"].getValStr(), "70016");
    // Bits 0, 3 and 11.
    EXPECT_EQ(info["localservices"].get_str(), "0000000000000809");
    EXPECT_EQ(info["localservicesnames"].write(), R"(["NETWORK","WITNESS","P2P_V2"])");
    EXPECT_EQ(info["localrelay"].get_bool(), true);
    EXPECT_EQ(info["timeoffset"].getValStr(), "0");
    EXPECT_EQ(info["connections"].getValStr(), "2");
    EXPECT_EQ(info["connections_in"].getValStr(), "1");
    EXPECT_EQ(info["connections_out"].getValStr(), "1");
    EXPECT_EQ(info["networks"].size(), 5u);
    // The entry is picked by position, so this also pins "onion" to index 2.
    EXPECT_EQ(info["networks"][2].write(),
              R"({"name":"onion","limited":false,"reachable":true,"proxy":"","proxy_randomize_credentials":false})");
    EXPECT_EQ(info["relayfee"].getValStr(), "0.00001000");
    EXPECT_EQ(info["warnings"].write(), "[]");

    // Without the network components only their members are missing.
    auto peerman{std::move(m_node.peerman)};
    auto pool{std::move(m_node.mempool)};
    const UniValue reduced{Json(Call("getnetworkinfo").substr(3))};
    EXPECT_FALSE(reduced.exists("localrelay") || reduced.exists("timeoffset") || reduced.exists("relayfee") ||
                 reduced.exists("incrementalfee"));
    EXPECT_TRUE(reduced.exists("connections") && reduced.exists("warnings"));
    EXPECT_EQ(Call("ping"), Error(-31, "Error: Peer-to-peer functionality missing or disabled"));
    EXPECT_EQ(Call("getpeerinfo"), Error(-31, "Error: Peer-to-peer functionality missing or disabled"));
    // Without the warnings object the call is an internal bug.
    auto warnings{std::move(m_node.warnings)};
    const std::string bug{Call("getnetworkinfo")};
    // Only the start is compared, because the message goes on after the name of the missing
    // member.
    EXPECT_EQ(bug.rfind(R"({"code":-1,"message":"Internal bug detected: node.warnings)", 0), 0u) << bug;
    m_node.warnings = std::move(warnings);
    m_node.mempool = std::move(pool);
    // The peer manager has to be back before the case ends: as a local it would be destroyed ahead
    // of the StopNodes call in the destructor, which still needs it.
    m_node.peerman = std::move(peerman);
    EXPECT_EQ(Call("ping"), "ok:null");
}

TEST(NetRpc, CommandTable)
{
    CRPCCommandTable table;
    // Taken before the registration, so the names a fresh table already holds can be added to the
    // expected set.
    const std::vector<std::string> builtin{table.ListCommandNames()};
    RegisterNetRPCs(table);
    const std::vector<std::string> shown{"getconnectioncount", "ping", "getpeerinfo", "addnode", "disconnectnode",
                                         "getaddednodeinfo", "getnettotals", "getnetworkinfo", "setban", "listbanned",
                                         "clearbanned", "setnetworkactive", "getnodeaddresses", "getaddrmaninfo"};
    const std::vector<std::string> hidden{"addconnection", "addpeeraddress", "sendmsgtopeer", "getrawaddrman"};
    std::vector<std::string> all{shown};
    all.insert(all.end(), hidden.begin(), hidden.end());
    all.insert(all.end(), builtin.begin(), builtin.end());
    // Both lists are sorted, so the comparison ignores registration order but still fails on a
    // name too many or too few.
    std::sort(all.begin(), all.end());
    std::vector<std::string> listed{table.ListCommandNames()};
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, all);

    JSONRPCRequest request;
    const std::string overview{table.HelpText("", request)};
    // A shown command has to start a line of the listing, while a hidden name must not occur
    // anywhere in it, not even inside another command's line.
    for (const std::string& name : shown) EXPECT_NE(overview.find("\n" + name), std::string::npos) << name;
    for (const std::string& name : hidden) EXPECT_EQ(overview.find(name), std::string::npos) << name;
    // Hidden commands still give their help when asked for by name.
    EXPECT_EQ(table.HelpText("sendmsgtopeer", request).rfind("sendmsgtopeer peer_id \"msg_type\" \"msg\"", 0), 0u);
    // A second registration appends the same entries again.
    RegisterNetRPCs(table);
    // The names are listed without duplicates, so the size stays the same although the table now
    // holds each entry twice.
    EXPECT_EQ(table.ListCommandNames().size(), all.size());
}
