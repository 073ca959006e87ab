// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <interfaces/node.h>

#include <addrman.h>
#include <common/messages.h>
#include <common/pcp.h>
#include <mapport.h>
#include <policy/feerate.h>
#include <banman.h>
#include <connman.h>
#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <common/args.h>
#include <init.h>
#include <key.h>
#include <net.h>
#include <net_peer.h>
#include <net_processing.h>
#include <netbase.h>
#include <netgroup.h>
#include <interfaces/handler.h>
#include <kernel/cs_main.h>
#include <kernel/mempool_options.h>
#include <kernel/notifications_interface.h>
#include <node/context.h>
#include <node/interface_ui.h>
#include <node/peer_stats_entry.h>
#include <node/warnings.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/server.h>
#include <scheduler.h>
#include <sync.h>
#include <txmempool.h>
#include <util/signalinterrupt.h>
#include <util/time.h>
#include <validation.h>

#include <test/common/args_test_util.h>
#include <test/lib/chain_builder.h>
#include <test/lib/failed_check.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/socks5_interrupt_guard.h>
#include <test/mempool/acceptance_test_util.h>
#include <test/util/log_capture.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

/** A node context with an argument manager over a scratch regtest data directory. */
struct NodeFixture {
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    NodeFixture()
    {
        // Options have to be registered before Parse runs, since Parse is expected to accept the
        // arguments by their known names.
        AddNodeOptions(args, false);
        // The data directory points into the scratch directory, so settings files written by a
        // test land there. The value for -maxconnections gives SettingsSources one option that is
        // set on the command line.
        EXPECT_TRUE(args.Parse({"-regtest", "-datadir=" + PathToUtf8String(dir.path()), "-maxconnections=3"}));
        // Creates the directory that Read and the settings tests use; the settings file can only
        // be written once it exists.
        fs::create_directories(args.GetDataDirectory(true));
        context.args = &args;
        context.shutdown_signal = &interrupt;
        // The lambda reads request_result at the time of the call, so a test can change the answer
        // after the node has been made.
        context.shutdown_request = [this] { return request_result; };
        // The node works on this very context rather than on a copy, which is why tests can add a
        // ban manager, mempool or chain manager afterwards and have the node use it.
        node = interfaces::MakeNode(context);
    }

    // Reads a whole file from the network's data directory. A file that cannot be opened yields an
    // empty string, not an error.
    std::string Read(const std::string& name)
    {
        std::ifstream in{args.GetDataDirectory(true) / PathFromUtf8String(name)};
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ScratchDir dir;
    TestArgsManager args;
    util::SignalInterrupt interrupt;
    bool request_result{true};
    // Holds plain pointers to args and interrupt, so it is declared after them and destroyed
    // before them. The node, which refers to the context, comes last and goes first.
    node::NodeContext context;
    std::unique_ptr<interfaces::Node> node;
};

// With an empty context the queries have to answer with a neutral value instead of failing a
// check. The ones that do insist on a component are covered in
// MissingComponentsAreReportedByTheirNames.
TEST(NodeInterface, NeutralAnswersWithoutComponents)
{
    NodeFixture f;
    banmap_t bans;
    EXPECT_FALSE(f.node->getBanList(bans));
    EXPECT_FALSE(f.node->ban(CNetAddr{}, 100));
    EXPECT_FALSE(f.node->unban(CSubNet{}));
    EXPECT_EQ(f.node->getTotalBytesRecv(), 0);
    EXPECT_EQ(f.node->getTotalBytesSent(), 0);
    EXPECT_FALSE(f.node->getNetworkActive());
    // Without a connection manager there is nothing to switch on, so the call is accepted and the
    // state still reads as inactive.
    f.node->setNetworkActive(true);
    EXPECT_FALSE(f.node->getNetworkActive());
    EXPECT_EQ(f.node->getMempoolSize(), 0u);
    EXPECT_EQ(f.node->getMempoolDynamicUsage(), 0u);
    EXPECT_EQ(f.node->getMempoolMaxUsage(), 0);
    // The dust rate is the one answer here that is not zero or empty: without a mempool it falls
    // back to a fixed rate.
    EXPECT_EQ(f.node->getDustRelayFee(), CFeeRate{3000});
    EXPECT_EQ(f.node->getNodeCount(ConnectionDirection::Both), 0u);
    // Starts with one entry, so the emptiness check below shows that the list is cleared even when
    // the call returns false.
    std::vector<PeerStatsEntry> stats(1);
    EXPECT_FALSE(f.node->getPeerStats(stats));
    EXPECT_TRUE(stats.empty());
    EXPECT_FALSE(f.node->disconnectById(1));
    EXPECT_FALSE(f.node->disconnectByAddress(CNetAddr{}));
    EXPECT_TRUE(f.node->getLocalAddresses().empty());
    // Without -signer nothing is run.
    EXPECT_TRUE(f.node->getExternalSigners().empty());
    EXPECT_EQ(f.node->context(), &f.context);
}

// The -signer command is run with "enumerate", and each device it lists becomes one signer, named by its model, in its order; an answer that is no list reaches the caller.
TEST(NodeInterface, ExternalSignersFromTheSignerCommand)
{
    NodeFixture f;
    const fs::path signer{f.dir.path() / "signer.sh"};
    const fs::path answer{f.dir.path() / "answer.txt"};
    {
        // The stream lives in its own block so that the script is flushed and closed before it is
        // run; a file still open for writing may be refused for execution.
        std::ofstream script{signer};
        // The script saves its arguments to args.txt and then prints answer.txt. A test step can
        // therefore change the reply by rewriting answer.txt, without touching the script.
        script << "#!/bin/sh\necho \"$@\" > '" << PathToUtf8String(f.dir.path() / "args.txt") << "'\ncat '"
               << PathToUtf8String(answer) << "'\n";
    }
    fs::permissions(signer, fs::perms::owner_all);
    const std::string command{PathToUtf8String(signer)};
    f.args.ForceSetOption("-signer", command);
    // The temporary stream truncates the file, writes the text and closes at the end of the
    // statement, so the next signer call reads the complete new answer.
    const auto write_answer{[&](const std::string& text) { std::ofstream{answer} << text; }};

    write_answer(R"([{"fingerprint":"00000001","model":"trezor_t"},{"fingerprint":"00000002","model":"coldcard"}])");
    const auto signers{f.node->getExternalSigners()};
    ASSERT_EQ(signers.size(), 2u);
    EXPECT_EQ(signers[0]->getName(), "trezor_t");
    EXPECT_EQ(signers[1]->getName(), "coldcard");
    std::stringstream args;
    args << std::ifstream{f.dir.path() / "args.txt"}.rdbuf();
    // The newline comes from echo. Matching the whole file also shows that "enumerate" was the
    // only argument passed.
    EXPECT_EQ(args.str(), "enumerate\n");

    write_answer("[]");
    EXPECT_TRUE(f.node->getExternalSigners().empty());

    write_answer(R"({"error":"none"})");
    try {
        (void)f.node->getExternalSigners();
        // Reached only if no exception was thrown. An exception of a type not derived from
        // std::runtime_error is not caught below and fails the test as well.
        ADD_FAILURE() << "an answer that is no list gave signers";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string{e.what()}, "'" + command + "' received invalid response, expected array of signers");
    }
}

TEST(NodeInterface, BansWithABanManager)
{
    NodeFixture f;
    // The null pointer means that no interface signals are attached; this test asks for the list
    // directly instead of subscribing to changes.
    f.context.banman = std::make_unique<BanMan>(f.dir / "banlist", nullptr, 3600);
    // With lookup disabled the text is only parsed as a numeric address, so no name server is
    // contacted.
    const auto resolved{ResolveHost("10.0.0.1", /*allow_lookup=*/false)};
    ASSERT_TRUE(resolved);
    const CNetAddr addr{*resolved};
    EXPECT_TRUE(f.node->ban(addr, 100));
    banmap_t bans;
    EXPECT_TRUE(f.node->getBanList(bans));
    EXPECT_EQ(bans.size(), 1u);
    EXPECT_TRUE(f.node->unban(CSubNet{addr}));
    // Lifting a ban that is already gone still returns true. False, as in the test without
    // components, stands for a missing ban manager, not for a missing ban.
    EXPECT_TRUE(f.node->unban(CSubNet{addr}));
    EXPECT_TRUE(f.node->getBanList(bans));
    EXPECT_TRUE(bans.empty());
}

TEST(NodeInterface, BanListSubscriberSeesBansLeaveWhenTheyExpire)
{
    NodeFixture f;
    constexpr int64_t now{1700000000};
    // The clock is fixed before the ban is made, so its end is known exactly: 1700000000 + 100 =
    // 1700000100.
    SetMockTime(now);
    CScheduler scheduler;
    // The expiry sweep runs on this thread; without it a scheduled task would never be executed.
    scheduler.m_service_thread = std::thread([&] { scheduler.ServiceQueue(); });
    // Unlike in the previous test the interface signals are passed in, because the subscriber
    // below hears of ban changes through them.
    f.context.banman = std::make_unique<BanMan>(f.dir / "banlist", &g_node_ui_signals, 3600);
    f.context.banman->SetScheduler(scheduler);
    const auto resolved{ResolveHost("10.0.0.1", /*allow_lookup=*/false)};
    ASSERT_TRUE(resolved);
    // Banned before the handler is subscribed, so the notification for adding the ban is not
    // counted in changes.
    EXPECT_TRUE(f.node->ban(*resolved, 100));

    std::mutex mutex;
    std::condition_variable cv;
    int changes{0};
    // No list here can have 99 entries, so a later 0 must have been written by the handler.
    size_t listed{99};
    auto handler{f.node->handleBannedListChanged([&] {
        // A ban table reloads the list from its handler, here on the scheduler's thread.
        banmap_t bans;
        EXPECT_TRUE(f.node->getBanList(bans));
        // The lock is taken only after the list has been fetched. It guards listed and changes,
        // which the test thread reads while the handler runs on the scheduler's thread.
        std::lock_guard lock{mutex};
        listed = bans.size();
        ++changes;
        cv.notify_all();
    })};
    // Nothing asks for the list: only a sweep scheduled for the expiry can tell the subscriber.
    SetMockTime(now + 100);
    // The clock was moved first on purpose: a sweep that ran against the old time would find the
    // ban still in force and remove nothing.
    scheduler.AdvanceMockTime(std::chrono::seconds{100});
    {
        std::unique_lock lock{mutex};
        // The predicate also covers a notification that came before the wait began. The limit of
        // ten seconds is real time and is only used up if no sweep happens.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds{10}, [&] { return changes >= 1; }));
        EXPECT_EQ(listed, 0u);
    }
    EXPECT_FALSE(f.context.banman->IsBanned(*resolved));

    // The order matters: the handler goes before the locals it captures, the scheduler stops
    // before the ban manager it sweeps is destroyed, and the mock time, shared by the whole
    // process, is cleared for later tests.
    handler.reset();
    scheduler.Stop();
    f.context.banman.reset();
    SetMockTime(0);
}

/** The connection and peer managers over a regression-test chain, with peers that never connected a socket. */
struct PeersFixture : NodeFixture {
    const Socks5InterruptGuard m_socks5;
    // Each component is created after those it is given: the address manager uses the group
    // manager, the connection manager uses the address manager, and the peer manager uses both
    // along with the pool and the warnings. The chain and the group manager are members and so
    // exist before this body runs.
    PeersFixture()
    {
        bilingual_str error;
        context.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        context.warnings = std::make_unique<node::Warnings>();
        context.addrman = std::make_unique<AddrMan>(netgroups, /*deterministic=*/true, /*consistency_check_ratio=*/0);
        context.connman = std::make_unique<CConnman>(1, 2, *context.addrman, netgroups, CurrentChainParams());
        context.peerman = PeerManager::make(*context.connman, *context.addrman, nullptr, chain.Chainman(),
                                            *context.mempool, *context.warnings, PeerManager::Options{});
        CConnman::Options options;
        options.m_max_connections = 125;
        // The connection manager gets a bare pointer to the peer manager, so it has to be done
        // with its peers before the peer manager is destroyed.
        options.m_msgproc = context.peerman.get();
        context.connman->ApplyOptions(options);
    }
    // The context belongs to the base class and would outlive this struct's chain and group
    // manager, so the components using them are released here. Peers are stopped first, while both
    // managers still exist, and the peer manager goes before the connection manager it refers to.
    ~PeersFixture()
    {
        context.connman->StopNodes();
        context.peerman.reset();
        context.connman.reset();
        // The address manager holds the group manager, which goes with this fixture.
        context.addrman.reset();
    }
    /** A peer of the connection manager and of the peer manager. */
    void AddPeer(NodeId id, const std::string& address, ConnectionType type)
    {
        // Created without a socket, and handed over to the connection manager through AddTestPeer;
        // nothing in this fixture deletes it.
        auto* peer = new CNode(id, nullptr, CAddress{ResolveNumericService(address, 8333), NODE_NONE}, 0, 0,
                               ResolveNumericService("10.9.9.9:18444", 0), "", type, /*inbound_onion=*/false, 0,
                               CNodeOptions{});
        // Set by hand, because no version messages are exchanged with a peer that has no socket.
        peer->m_handshake_done = true;
        // The peer manager learns of the peer before the connection manager lists it, so a listed
        // peer already has the state from which its sync statistics come.
        context.peerman->InitializeNode(*peer, NODE_NETWORK);
        context.connman->AddTestPeer(peer);
    }

    // Declared before the chain, so that the curve context is there when the chain builder is
    // constructed and until it is destroyed.
    EllipticCurveContext curves;
    test::ChainBuilder chain;
    NetGroupManager netgroups{{}};
};

TEST(NodeInterface, PeersWithAConnectionManager)
{
    PeersFixture f;
    // Peers 1 and 3 are inbound and peer 2 is outbound, which gives the counts 2, 1 and 3 below
    // and tells the directions apart.
    f.AddPeer(1, "10.0.0.1", ConnectionType::INBOUND);
    f.AddPeer(2, "10.0.0.2", ConnectionType::OUTBOUND_FULL_RELAY);
    f.AddPeer(3, "10.0.0.3", ConnectionType::INBOUND);
    EXPECT_EQ(f.node->getNodeCount(ConnectionDirection::In), 2u);
    EXPECT_EQ(f.node->getNodeCount(ConnectionDirection::Out), 1u);
    EXPECT_EQ(f.node->getNodeCount(ConnectionDirection::Both), 3u);
    EXPECT_TRUE(f.node->getNetworkActive());
    EXPECT_EQ(f.node->getTotalBytesRecv(), 0);
    EXPECT_EQ(f.node->getLocalAddresses(), CopyLocalAddressTable());

    std::vector<PeerStatsEntry> stats;
    ASSERT_TRUE(f.node->getPeerStats(stats));
    ASSERT_EQ(stats.size(), 3u);
    // Nobody holds cs_main at this point, so the statistics that need it are filled in for each of
    // the three peers.
    for (const PeerStatsEntry& entry : stats) EXPECT_TRUE(entry.have_sync_stats) << entry.connection.m_id;

    {
        // Validation busy on another thread: the list still comes, without waiting and without sync statistics.
        std::mutex mutex;
        std::condition_variable cv;
        bool held{false}, done{false};
        std::thread holder{[&] {
            LOCK(cs_main);
            std::unique_lock lock{mutex};
            // Set only after cs_main has been taken, so once the test thread sees it, validation
            // is certain to be locked. The wait below gives up only the local mutex and keeps
            // cs_main.
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return done; });
        }};
        {
            std::unique_lock lock{mutex};
            cv.wait(lock, [&] { return held; });
        }
        // The result is only stored here and checked after the join. An assertion that left the
        // test earlier would destroy a thread that is still joinable, which ends the process.
        const bool answered{f.node->getPeerStats(stats)};
        {
            std::lock_guard lock{mutex};
            done = true;
        }
        cv.notify_all();
        holder.join();
        EXPECT_TRUE(answered);
        // The vector still held the three entries of the first call, so a size of 3 shows that the
        // list is replaced and not appended to.
        ASSERT_EQ(stats.size(), 3u);
        for (const PeerStatsEntry& entry : stats) EXPECT_FALSE(entry.have_sync_stats) << entry.connection.m_id;
    }

    EXPECT_TRUE(f.node->disconnectById(1));
    // False means that no peer has this id; the same holds for the unknown address below.
    EXPECT_FALSE(f.node->disconnectById(99));
    EXPECT_TRUE(f.node->disconnectByAddress(*ResolveHost("10.0.0.2", /*allow_lookup=*/false)));
    EXPECT_FALSE(f.node->disconnectByAddress(*ResolveHost("10.0.0.9", /*allow_lookup=*/false)));
    f.node->setNetworkActive(false);
    EXPECT_FALSE(f.node->getNetworkActive());
    EXPECT_EQ(&f.node->getMempool(), f.context.mempool.get());
}

TEST(NodeInterface, Warnings)
{
    NodeFixture f;
    f.context.warnings = std::make_unique<node::Warnings>();
    EXPECT_EQ(f.node->getWarnings(), (bilingual_str{"", ""}));
    f.context.warnings->Set(node::NodeWarning::CLOCK_SKEW, bilingual_str{"one", "eins"});
    f.context.warnings->Set(node::NodeWarning::FATAL_ERROR, bilingual_str{"two", "zwei"});
    // The two languages are joined separately: "one" and "two" form the first string, "eins" and
    // "zwei" the second, each with the same separator.
    EXPECT_EQ(f.node->getWarnings(), (bilingual_str{"one<hr />two", "eins<hr />zwei"}));
}

TEST(NodeInterface, MissingComponentsAreReportedByTheirNames)
{
    NodeFixture f;
    // While this object lives, a failed check throws instead of ending the process, which lets
    // FailedCheckOf catch it.
    const ChecksThrow checks_throw;
    // The pair holds the checked expression as spelled in the source and the function's name, so
    // renaming either in the node's implementation changes what is expected here.
    EXPECT_EQ(FailedCheckOf([&] { (void)f.node->getWarnings(); }), (FailedCheck{"m_context->warnings", "getWarnings"}));
    // Removes the callback that the fixture installed, leaving startShutdown with nothing to call.
    f.context.shutdown_request = nullptr;
    EXPECT_EQ(FailedCheckOf([&] { f.node->startShutdown(); }), (FailedCheck{"ctx.shutdown_request", "startShutdown"}));
}

TEST(NodeInterface, FailedMainInitialisationSetsTheExitStatus)
{
    NodeFixture f;
    EXPECT_EQ(f.node->getExitStatus(), 0);
    // Refused at its first step, before anything is created.
    f.args.ForceSetOption("-maxuploadtarget", "12x");
    EXPECT_FALSE(f.node->appInitMain());
    EXPECT_EQ(f.node->getExitStatus(), 1);
}

TEST(NodeInterface, StartShutdown)
{
    NodeFixture f;
    LogCapture log;
    // A refused request is only logged; startShutdown neither throws nor returns the failure.
    f.request_result = false;
    f.node->startShutdown();
    EXPECT_TRUE(log.Contains("Failed to send shutdown signal"));
    f.request_result = true;
    // The answer follows the interrupt object, not earlier calls of startShutdown. The fixture's
    // callback does not trigger the interrupt, so it stays false until Trigger is called.
    EXPECT_FALSE(f.node->shutdownRequested());
    ASSERT_TRUE(f.interrupt.Trigger());
    EXPECT_TRUE(f.node->shutdownRequested());
}

TEST(NodeInterface, StartShutdownStopsTheRpcServerOnlyWithServer)
{
    // Stopping the RPC server happens once per process: the case without -server comes first.
    NodeFixture f;
    StartRPC();
    // The option -server is not set yet, so the request goes out and the RPC server is left
    // running.
    f.node->startShutdown();
    EXPECT_TRUE(IsRPCRunning());
    // A failing shutdown request still stops the server.
    f.args.ForceSetOption("-server", "1");
    f.request_result = false;
    LogCapture log;
    f.node->startShutdown();
    EXPECT_TRUE(log.Contains("Failed to send shutdown signal"));
    EXPECT_FALSE(IsRPCRunning());
}

TEST(NodeInterface, MapPortMarksAnExplicitPcpRequestOnce)
{
    NodeFixture f;
    // No gateway and no UPnP device: the mapping thread finds nothing to talk to.
    SetMapPortGatewayLookup([](int) -> std::optional<CNetAddr> { return std::nullopt; });
    // Both hooks are replaced before mapPort is first called, because that call can start the
    // thread that uses them.
    SetMapPortUpnpDiscover([]() -> UPNPDev* { return nullptr; });
    // The flag is global to the process, so it is put into a known state before the first check.
    g_port_mapping_requested = false;
    f.node->mapPort(/*use_upnp=*/false, /*use_pcp=*/true);
    EXPECT_TRUE(g_port_mapping_requested);
    EXPECT_TRUE(IsMapPortProtocolEnabled(MapPortProtocol::PCP));
    EXPECT_FALSE(IsMapPortProtocolEnabled(MapPortProtocol::UPNP));
    // Asked again while enabled: the flag is left as it is.
    g_port_mapping_requested = false;
    f.node->mapPort(false, true);
    EXPECT_FALSE(g_port_mapping_requested);
    // Switching PCP off never clears the flag.
    g_port_mapping_requested = true;
    f.node->mapPort(/*use_upnp=*/true, /*use_pcp=*/false);
    EXPECT_TRUE(g_port_mapping_requested);
    EXPECT_FALSE(IsMapPortProtocolEnabled(MapPortProtocol::PCP));
    EXPECT_TRUE(IsMapPortProtocolEnabled(MapPortProtocol::UPNP));
    // With both protocols off nothing is left to map; UPnP was the last one enabled.
    f.node->mapPort(false, false);
    EXPECT_FALSE(IsMapPortProtocolEnabled(MapPortProtocol::UPNP));
    // The thread is interrupted and then stopped before the hooks are reset below, since it could
    // otherwise still be calling them.
    InterruptMapPort();
    StopMapPort();
    g_port_mapping_requested = false;
    SetMapPortGatewayLookup({});
    SetMapPortUpnpDiscover({});
}

TEST(NodeInterface, BroadcastTransactionKeepsEitherKindOfMaximumAndRelays)
{
    NodeFixture f;
    test::ChainBuilder builder;
    builder.ExtendBy(1);
    // The context borrows the builder's manager.
    f.context.chainman.reset(&builder.Chainman());
    // Filled by the pool's constructor if its options are unusable; the default options are used
    // here.
    bilingual_str error;
    f.context.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
    // Two coins of fee.
    const CTransactionRef tx{acceptance_test::Tx({builder.AddCoin(3 * COIN, acceptance_test::AnyoneP2WSH())}, {COIN})};
    std::string err;
    // The coin is worth 3 and the output 1, so the fee is 2 coins. The maximum is one unit below
    // that, which is already enough for a refusal.
    EXPECT_EQ(f.node->broadcastTransaction(tx, CAmount{2 * COIN - 1}, err), TransactionError::FEE_ABOVE_CONFIGURED_MAXIMUM);
    // As a rate: one coin per 1000 virtual bytes allows far less than two coins for this size.
    EXPECT_EQ(f.node->broadcastTransaction(tx, CFeeRate{COIN}, err), TransactionError::FEE_ABOVE_CONFIGURED_MAXIMUM);
    // A refusal for the fee leaves nothing in the pool, so the same transaction can be sent again
    // below.
    EXPECT_EQ(f.context.mempool->size(), 0u);
    // A hundred coins per 1000 virtual bytes would allow 10 coins for a size of 100, well above
    // the fee of 2.
    EXPECT_EQ(f.node->broadcastTransaction(tx, CFeeRate{100 * COIN}, err), TransactionError::NO_ERROR) << err;
    // Always relayed: the pool marks it for announcement.
    EXPECT_EQ(f.context.mempool->GetUnbroadcastTxs(), std::set<Txid>{tx->GetHash()});
    // A second transaction within an absolute maximum.
    const CTransactionRef second{acceptance_test::Tx({builder.AddCoin(3 * COIN, acceptance_test::AnyoneP2WSH())}, {COIN})};
    // The maximum equals the fee of 2 coins exactly and is accepted, so the limit is inclusive.
    EXPECT_EQ(f.node->broadcastTransaction(second, CAmount{2 * COIN}, err), TransactionError::NO_ERROR) << err;
    EXPECT_EQ(f.context.mempool->size(), 2u);
    // Spending a coin that is not there is refused with the pool's reason.
    const CTransactionRef missing{acceptance_test::Tx({COutPoint{Txid::FromUint256(uint256::ONE), 0}}, {COIN})};
    EXPECT_EQ(f.node->broadcastTransaction(missing, CAmount{COIN}, err), TransactionError::INPUTS_MISSING_OR_SPENT);
    // The pool is dropped while the chain still exists. The chain manager is then released rather
    // than reset, because the builder owns it and is destroyed before the fixture; the context
    // must not delete it a second time.
    f.context.mempool.reset();
    (void)f.context.chainman.release();
}

TEST(NodeInterface, SettingsSources)
{
    NodeFixture f;
    // On the command line, also negated: a stored value would be ignored.
    EXPECT_TRUE(f.node->isSettingIgnored("maxconnections"));
    EXPECT_FALSE(f.node->isSettingIgnored("dbcache"));
    f.args.SetSettingsFileValue("dbcache", UniValue{"100"});
    // A value in the settings file does not count as overriding itself; only a source that takes
    // precedence over the file makes the setting ignored.
    EXPECT_FALSE(f.node->isSettingIgnored("dbcache"));
    EXPECT_EQ(f.node->getPersistentSetting("dbcache").get_str(), "100");
    // A forced value hides the others until it is removed again.
    f.node->forceSetting("dbcache", UniValue{"200"});
    EXPECT_EQ(f.args.GetIntOption("-dbcache", 0), 200);
    // The persistent value is what the file layer holds, not the one in effect: 100 is stored
    // while 200 is being used.
    EXPECT_EQ(f.node->getPersistentSetting("dbcache").get_str(), "100");
    // A null value removes the forced entry, and the stored 100 takes effect again.
    f.node->forceSetting("dbcache", UniValue{});
    EXPECT_EQ(f.args.GetIntOption("-dbcache", 0), 100);

    EXPECT_TRUE(f.node->updateRwSetting("prune", UniValue{"550"}));
    // The change is on disk as soon as the call returns. The value was given as a string, so it is
    // written with quotes.
    EXPECT_NE(f.Read("settings.json").find("\"prune\": \"550\""), std::string::npos);
    // A null value erases the key from the file instead of storing a null.
    EXPECT_TRUE(f.node->updateRwSetting("prune", UniValue{}));
    EXPECT_EQ(f.Read("settings.json").find("prune"), std::string::npos);
}

TEST(NodeInterface, ResetSettingsKeepsConsensusRulesAndABackup)
{
    NodeFixture f;
    f.args.SetSettingsFileValue("consensusrules", UniValue{"rdts"});
    f.args.SetSettingsFileValue("dbcache", UniValue{"100"});
    // One of the two stored settings has to survive: consensusrules is carried over into the new
    // file, while dbcache is dropped.
    EXPECT_TRUE(f.node->resetSettings());
    const std::string kept{f.Read("settings.json")};
    EXPECT_NE(kept.find("consensusrules"), std::string::npos);
    EXPECT_EQ(kept.find("dbcache"), std::string::npos);
    const std::string backup{f.Read("settings.json.bak")};
    // The backup holds the state from before the reset, including the dropped setting.
    EXPECT_NE(backup.find("\"dbcache\": \"100\""), std::string::npos);
    // The reset applies to the settings in memory too, not only to the file.
    EXPECT_TRUE(f.node->getPersistentSetting("dbcache").isNull());
}

TEST(NodeInterface, ResetSettingsWithoutABackupKeepsThem)
{
    NodeFixture f;
    f.args.SetSettingsFileValue("dbcache", UniValue{"100"});
    // A directory where the backup file goes: the backup cannot be written.
    fs::create_directories(f.args.GetDataDirectory(true) / "settings.json.bak");
    LogCapture log;
    EXPECT_FALSE(f.node->resetSettings());
    // The failed backup stops the reset before anything is cleared, so the value is still there in
    // memory.
    EXPECT_EQ(f.node->getPersistentSetting("dbcache").get_str(), "100");
    EXPECT_TRUE(log.Contains("settings were not reset"));
}

TEST(NodeInterface, ChainStatusOfAnEmptyChain)
{
    NodeFixture f;
    // Without the genesis block the chain has no tip, which is a different case from a chain of
    // height 0.
    test::ChainBuilder builder{{}, {}, /*load_genesis=*/false};
    f.context.chainman.reset(&builder.Chainman());
    // Neither is a value the call would report, so finding -7 again shows that the outputs are
    // left untouched when it returns false.
    int height{-7};
    int64_t time{-7};
    EXPECT_FALSE(f.node->getHeaderTip(height, time));
    EXPECT_EQ(height, -7);
    EXPECT_EQ(time, -7);
    // Height 0 would mean that the genesis block is present, so a chain without a tip reports -1.
    EXPECT_EQ(f.node->getNumBlocks(), -1);
    // Hash and time fall back to the genesis block of the chain parameters, even though that block
    // is not loaded.
    EXPECT_EQ(f.node->getBestBlockHash(), builder.Params().GenesisBlock().GetHash());
    EXPECT_EQ(f.node->getLastBlockTime(), builder.Params().GenesisBlock().nTime);
    EXPECT_EQ(f.node->getVerificationProgress(), 0.0);
    EXPECT_FALSE(f.node->isImportingBlocks());
    (void)f.context.chainman.release();
}

TEST(NodeInterface, ChainStatus)
{
    NodeFixture f;
    test::ChainBuilder builder;
    builder.ExtendBy(2);
    f.context.chainman.reset(&builder.Chainman());
    const CBlockIndex* tip{builder.Tip()};
    // The builder starts with the genesis block at height 0, so two more blocks give height 2 and
    // not a count of 3.
    EXPECT_EQ(f.node->getNumBlocks(), 2);
    EXPECT_EQ(f.node->getBestBlockHash(), tip->GetBlockHash());
    EXPECT_EQ(f.node->getLastBlockTime(), tip->nTime);
    const COutPoint coin{builder.AddCoin(5000, test::TrueScript())};
    const auto found{f.node->findUnspentOutput(coin)};
    ASSERT_TRUE(found);
    EXPECT_EQ(found->out.nValue, 5000);
    // An output that is not in the coin set gives an empty result, not an error.
    EXPECT_FALSE(f.node->findUnspentOutput(COutPoint{Txid{}, 7}));
    (void)f.context.chainman.release();
}

TEST(NodeInterface, Subscriptions)
{
    NodeFixture f;
    std::vector<std::string> calls;
    // The returned handler owns the subscription, so it has to be kept for as long as calls are
    // wanted.
    auto first{f.node->handleInitMessage([&](const std::string& m) { calls.push_back("first " + m); })};
    auto second{f.node->handleInitMessage([&](const std::string& m) { calls.push_back("second " + m); })};
    g_node_ui_signals.ReportInitMessage("a");
    // There are two ways to end a subscription: an explicit disconnect here, and destroying the
    // handler for the second one. Message "b" therefore reaches only the second subscriber and "c"
    // reaches neither.
    first->disconnect();
    g_node_ui_signals.ReportInitMessage("b");
    second.reset();
    g_node_ui_signals.ReportInitMessage("c");
    EXPECT_EQ(calls, (std::vector<std::string>{"first a", "second a", "second b"}));

    // A header tip: the height truncated to 32 bits, the timestamp as given, an all-zero hash.
    std::vector<interfaces::BlockTip> tips;
    bool presync{false};
    // The callback refers to tips and presync, which are declared earlier and so outlive the
    // handler.
    auto header{f.node->handleNotifyHeaderTip([&](SynchronizationState, interfaces::BlockTip tip, bool p) {
        tips.push_back(tip);
        presync = p;
    })};
    // The height passed is 4294967301; its low 32 bits are 5.
    g_node_ui_signals.NotifyHeaderTip(SynchronizationState::INIT_DOWNLOAD, (int64_t{1} << 32) + 5, 1234, true);
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0].block_height, 5);
    EXPECT_EQ(tips[0].block_time, 1234);
    EXPECT_EQ(tips[0].block_hash, uint256{});
    EXPECT_TRUE(presync);
}

TEST(NodeInterface, BlockTipSubscriptionAddsTheProgress)
{
    NodeFixture f;
    test::ChainBuilder builder;
    builder.ExtendBy(3);
    f.context.chainman.reset(&builder.Chainman());
    struct Seen {
        SynchronizationState state;
        interfaces::BlockTip tip;
        double progress;
    };
    std::vector<Seen> seen;
    auto handler{f.node->handleNotifyBlockTip([&](SynchronizationState state, interfaces::BlockTip tip, double progress) {
        seen.push_back({state, tip, progress});
    })};
    // Not the tip: the record and the progress are those of the notified block.
    const CBlockIndex* block{builder.Tip()->pprev};
    // The builder has three blocks on top of genesis, so this block is at height 2, one below the
    // tip.
    g_node_ui_signals.NotifyBlockTip(SynchronizationState::POST_INIT, block);
    // An entry without counted transactions has no progress to guess; a time above 2^31 is
    // widened without sign.
    CBlockHeader header{builder.Tip()->GetBlockHeader()};
    // This is 4294967280. Read as a signed 32-bit number it would be -16, so the check on the time
    // below notices a wrong conversion.
    header.nTime = 0xffff'fff0;
    const uint256 hash{header.GetHash()};
    CBlockIndex index{header};
    // The index stores only a pointer to the hash, so the hash has to be a named variable that
    // lives as long as the index.
    index.phashBlock = &hash;
    index.nHeight = 77;
    g_node_ui_signals.NotifyBlockTip(SynchronizationState::INIT_DOWNLOAD, &index);
    // The subscription ends before the last notification, which is why only two calls are
    // recorded.
    handler.reset();
    g_node_ui_signals.NotifyBlockTip(SynchronizationState::POST_INIT, block);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].state, SynchronizationState::POST_INIT);
    EXPECT_EQ(seen[0].tip.block_height, block->nHeight);
    EXPECT_EQ(seen[0].tip.block_time, int64_t{block->nTime});
    EXPECT_EQ(seen[0].tip.block_hash, block->GetBlockHash());
    EXPECT_EQ(seen[0].progress, builder.Chainman().GuessVerificationProgress(block));
    // Keeps the comparison above from passing merely because both sides are zero.
    EXPECT_GT(seen[0].progress, 0.0);
    EXPECT_EQ(seen[1].state, SynchronizationState::INIT_DOWNLOAD);
    EXPECT_EQ(seen[1].tip.block_height, 77);
    EXPECT_EQ(seen[1].tip.block_time, int64_t{4'294'967'280});
    EXPECT_EQ(seen[1].tip.block_hash, hash);
    EXPECT_EQ(seen[1].progress, 0.0);
    (void)f.context.chainman.release();
}

TEST(NodeInterface, BlockTipWithoutChainManagerIsAnInternalError)
{
    NodeFixture f;
    // Supplies a block to notify about; its chain manager is deliberately not put into the
    // context.
    test::ChainBuilder builder;
    auto handler{f.node->handleNotifyBlockTip([](SynchronizationState, interfaces::BlockTip, double) {})};
    // The statement runs in a child process, so the abort does not end the test program. The text
    // to match contains the failed expression as spelled in the node's source.
    EXPECT_DEATH(g_node_ui_signals.NotifyBlockTip(SynchronizationState::POST_INIT, builder.Tip()),
                 "Assertion `m_context->chainman' failed");
}

TEST(NodeInterface, ExecuteRpc)
{
    NodeFixture f;
    // Warmup is a state of the whole process and may already have been ended by another test, so
    // it is finished only if it is still on.
    if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
    const auto names{f.node->listRpcCommands()};
    EXPECT_NE(std::find(names.begin(), names.end(), "uptime"), names.end());
    EXPECT_TRUE(f.node->executeRpc("uptime", UniValue{UniValue::VARR}, "").isNum());
    try {
        f.node->executeRpc("nosuchcommand", UniValue{UniValue::VARR}, "");
        ADD_FAILURE() << "no error";
    } catch (const UniValue& error) {
        // RPC errors are thrown as JSON objects, not as standard exceptions. The code -32601 is
        // JSON-RPC's "method not found".
        EXPECT_EQ(find_value(error, "code").get_int(), -32601);
    }
}

} // namespace
