// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The send pass's announcement forms, ping and pong, serving, the options from the command line
// and the reconciliation registrations.

#include <test/net_processing/peerman_fixture.h>

#include <common/args.h>
#include <crypto/common.h>
#include <crypto/sha256.h>
#include <node/interface_ui.h>
#include <node/peerman_args.h>
#include <node/txreconciliation.h>

#include <algorithm>

namespace {

using test::PeerManagerFixture;
using test::ReadInvs;

// Checks single exchanges with the peer manager: a test puts a peer or the chain into a state,
// feeds in a message or runs a send pass, and reads the captured answer. The announcement tests
// queue blocks by reporting a tip change by hand and let the send pass choose between headers, a
// compact block and inv. The ping, fee filter and serving tests compare replies, stored values and
// the disconnect flag. The option and reconciliation tests need no peer or chain and call the
// parser and the tracker directly.
size_t HeaderCount(const test::SentMessage& msg)
{
    DataStream stream{msg.Stream()};
    return ReadCompactSize(stream);
}

class AnnouncementTest : public PeerManagerFixture
{
protected:
    /** A peer that knows the current tip, then n new blocks queued for it as after a tip change. */
    CNode& PeerWithQueuedBlocks(bool wants_headers, bool wants_hb_compact, int n)
    {
        CNode& node{ConnectPeer(ConnectionType::INBOUND)};
        const CBlockIndex* old_tip{m_builder.Tip()};
        {
            LOCK(cs_main);
            // The handshake tells the manager nothing about the peer's chain. Setting this by hand
            // gives the queued headers a known block to connect to; otherwise the header form
            // would not be chosen.
            m_impl->State(node.m_id)->m_best_known_block = old_tip;
        }
        if (wants_headers) Receive(node, "sendheaders");
        if (wants_hb_compact) Receive(node, "sendcmpct", true, uint64_t{2});
        ExtendChain(n);
        // Reports the tip change directly, with the old tip as fork point, so the blocks after it
        // are queued. They go out only in a later SendPass, which is why clearing the captured
        // messages next loses none of them.
        m_impl->UpdatedBlockTip(m_builder.Tip(), old_tip, /*initial_download=*/false);
        (void)TakeSent(node);
        return node;
    }
};

TEST_F(AnnouncementTest, FormByQueueLength)
{
    struct Case {
        bool wants_headers;
        bool wants_hb_compact;
        int blocks;
        std::string type;
        size_t count; //!< headers in "headers" or entries in "inv"
    };
    // Nine blocks overflow the queue of eight, so the oldest queued header no longer builds on a
    // block the peer is known to have, and only the tip is announced by inv. Three blocks for a
    // peer that never asked for headers give one entry too.
    const Case cases[]{
        {true, false, 8, "headers", 8},
        {true, false, 9, "inv", 1},
        {false, false, 1, "inv", 1},
        {false, false, 3, "inv", 1},
        // A high-bandwidth peer gets one new block as a compact block; two fall back to inv.
        {false, true, 1, "cmpctblock", 1},
        {false, true, 2, "inv", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks, headers " + std::to_string(c.wants_headers));
        // Each case connects a new peer at the current tip, while the chain keeps growing across
        // cases.
        CNode& node{PeerWithQueuedBlocks(c.wants_headers, c.wants_hb_compact, c.blocks)};
        SendPass(node);
        std::vector<test::SentMessage> sent{TakeSent(node)};
        const auto it{std::find_if(sent.begin(), sent.end(), [](const test::SentMessage& m) {
            return m.type == "inv" || m.type == "headers" || m.type == "cmpctblock";
        })};
        ASSERT_NE(it, sent.end());
        EXPECT_EQ(it->type, c.type);
        if (c.type == "inv") {
            const auto invs{ReadInvs(*it)};
            ASSERT_EQ(invs.size(), c.count);
            EXPECT_EQ(invs[0].hash, m_builder.Tip()->GetBlockHash());
        } else if (c.type == "cmpctblock") {
            CBlockHeaderAndShortTxIDs cmpctblock;
            DataStream payload{it->Stream()};
            payload >> cmpctblock;
            EXPECT_EQ(cmpctblock.header.GetHash(), m_builder.Tip()->GetBlockHash());
        } else {
            EXPECT_EQ(HeaderCount(*it), c.count);
        }
    }
}

TEST_F(AnnouncementTest, KnownBlockIsNotAnnounced)
{
    CNode& node{PeerWithQueuedBlocks(false, false, 1)};
    {
        LOCK(cs_main);
        // Set after the block was queued: what the peer knows is looked at when sending, not only
        // when queueing.
        m_impl->State(node.m_id)->m_best_known_block = m_builder.Tip();
    }
    SendPass(node);
    EXPECT_FALSE(FindSent(node, "inv"));
}

TEST_F(AnnouncementTest, TipChangeQueuesAtMostEight)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    const CBlockIndex* old_tip{m_builder.Tip()};
    // Of twenty new blocks only the last eight are queued, with the tip at the back.
    ExtendChain(20);
    m_impl->UpdatedBlockTip(m_builder.Tip(), old_tip, false);
    const PeerRef peer{m_impl->GetPeerRef(node.m_id)};
    LOCK(peer->m_block_announce_mutex);
    ASSERT_EQ(peer->m_block_headers_to_send.size(), 8u);
    EXPECT_EQ(peer->m_block_headers_to_send.back(), m_builder.Tip()->GetBlockHash());
}

class PingTest : public PeerManagerFixture
{
};

TEST_F(PingTest, PongCases)
{
    SetMockTime(1'700'000'000);
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    SendPass(node);
    const auto ping{FindSent(node, "ping")};
    ASSERT_TRUE(ping);
    DataStream stream{ping->Stream()};
    uint64_t nonce;
    stream >> nonce;
    const PeerRef peer{m_impl->GetPeerRef(node.m_id)};
    ASSERT_EQ(peer->m_ping_nonce.load(), nonce);

    // A wrong non-zero nonce leaves the ping outstanding.
    Receive(node, "pong", nonce + 1);
    EXPECT_EQ(peer->m_ping_nonce.load(), nonce);
    // A short payload cancels it.
    Receive(node, "pong", uint32_t{1});
    EXPECT_EQ(peer->m_ping_nonce.load(), 0u);

    // The next ping: a zero nonce cancels too; the right nonce records the time.
    m_peerman->SendPings();
    SendPass(node);
    Receive(node, "pong", uint64_t{0});
    EXPECT_EQ(peer->m_ping_nonce.load(), 0u);
    // Each right answer records its round trip as the last time; the minimum only ever falls.
    struct RoundTrip {
        int64_t answered_at;
        int64_t last_s;
        int64_t min_s;
    };
    // Each ping leaves at the time of the previous answer: 0 to 3 is 3 s, 3 to 8 is 5 s and leaves
    // the minimum at 3, 8 to 9 is 1 s and lowers it. A first minimum of 3 also shows that the
    // cancelled pings recorded nothing, since they ended in the second they were sent and would
    // have left 0.
    for (const RoundTrip& rt : {RoundTrip{1'700'000'003, 3, 3}, RoundTrip{1'700'000'008, 5, 3}, RoundTrip{1'700'000'009, 1, 1}}) {
        // The ping is requested here instead of waiting for its timer; the send pass then draws
        // the nonce.
        m_peerman->SendPings();
        SendPass(node);
        const uint64_t outstanding{peer->m_ping_nonce.load()};
        SetMockTime(rt.answered_at);
        Receive(node, "pong", outstanding);
        EXPECT_EQ(peer->m_ping_nonce.load(), 0u);
        EXPECT_EQ(node.m_last_ping_rtt.load(), std::chrono::seconds{rt.last_s}) << rt.answered_at;
        EXPECT_EQ(node.m_min_ping_rtt.load(), std::chrono::seconds{rt.min_s}) << rt.answered_at;
    }
}

TEST_F(PingTest, TimeoutOnlyAfterThePeerTimeout)
{
    SetMockTime(1'700'000'000);
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    SendPass(node);
    ASSERT_TRUE(FindSent(node, "ping"));
    // The connection passed its peer timeout long before: the ping times out exactly when it is
    // more than twenty minutes old.
    SetMockTime(1'700'000'000 + 20 * 60);
    SendPass(node);
    EXPECT_FALSE(node.m_disconnect_requested);
    SetMockTime(1'700'000'000 + 20 * 60 + 1);
    SendPass(node);
    EXPECT_TRUE(node.m_disconnect_requested);
}

TEST_F(PingTest, OldPeersGetPingsWithoutNonce)
{
    // Nonces came with protocol versions above 60000 (BIP 31), so this is the newest version
    // without them.
    CNode& node{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS, NetPermissionFlags::None, 60000)};
    SendPass(node);
    const auto ping{FindSent(node, "ping")};
    ASSERT_TRUE(ping);
    EXPECT_TRUE(ping->payload.empty());
    // Even a ping that carries a nonce gets no pong at this version.
    Receive(node, "ping", uint64_t{9});
    EXPECT_FALSE(FindSent(node, "pong"));
}

TEST_F(PingTest, FeeFilterBounds)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    // The out-of-range rates come first, while the stored value is still 0; after the 5000 entry
    // their expected result of 0 would mean something else.
    for (const auto& [rate, stored] : std::vector<std::pair<CAmount, CAmount>>{
             {-1, 0}, {MAX_FEEFILTER + 1, 0}, {0, 0}, {5000, 5000}, {MAX_FEEFILTER, MAX_FEEFILTER}}) {
        Receive(node, "feefilter", rate);
        EXPECT_EQ(Stats(node).feefilter_received, stored) << rate;
    }
}

class ServingTest : public PeerManagerFixture
{
};

TEST_F(ServingTest, GetheadersAnswers)
{
    ExtendChain(10);
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    // The locator names only the genesis block and the zero stop hash sets no end, so the answer
    // starts at height 1 and runs to the tip: ten headers.
    Receive(node, "getheaders", CBlockLocator{{m_builder.Chainman().GetParams().GenesisBlock().GetHash()}}, uint256{});
    const auto headers{FindSent(node, "headers")};
    ASSERT_TRUE(headers);
    EXPECT_EQ(HeaderCount(*headers), 10u);

    // More than 101 locator hashes disconnect.
    Receive(node, "getheaders", CBlockLocator{std::vector<uint256>(102)}, uint256{});
    EXPECT_TRUE(node.m_disconnect_requested);
}

TEST_F(ServingTest, GetdataServesBlocksOneAPassAndNotfoundForTransactions)
{
    ExtendChain(3);
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    const uint256 b2{m_builder.Tip()->pprev->GetBlockHash()};
    const uint256 b3{m_builder.Tip()->GetBlockHash()};
    // The transaction is listed first, yet its notfound comes last: the misses are gathered and
    // sent after the block. A pass serves one block, so b3 stays in the queue.
    Receive(node, "getdata",
            std::vector<CInv>{CInv{INV_WTX, uint256::ONE}, CInv{INV_BLOCK | INV_WITNESS_FLAG, b2},
                              CInv{INV_BLOCK, b3}});
    std::vector<std::string> types;
    for (const auto& msg : TakeSent(node)) types.push_back(msg.type);
    EXPECT_EQ(types, (std::vector<std::string>{"block", "notfound"}));
    // The second block waits for the next round of the loop.
    const PeerRef peer{m_impl->GetPeerRef(node.m_id)};
    EXPECT_EQ(WITH_LOCK(peer->m_getdata_mutex, return peer->m_getdata_queue.size()), 1u);
    std::atomic<bool> interrupt{false};
    // Works off the leftover request although no new message was received; false says that nothing
    // remains to be done.
    EXPECT_FALSE(m_peerman->ProcessMessages(&node, interrupt));
    EXPECT_TRUE(WITH_LOCK(peer->m_getdata_mutex, return peer->m_getdata_queue.empty()));
    const auto block{FindSent(node, "block")};
    ASSERT_TRUE(block);
    DataStream stream{block->Stream()};
    CBlock read;
    stream >> TX_NO_WITNESS(read);
    EXPECT_EQ(read.GetHash(), b3);
}

TEST_F(ServingTest, RawWitnessBlockIsTheStoredBytes)
{
    ExtendChain(1);
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    const CBlockIndex* tip{m_builder.Tip()};
    Receive(node, "getdata", std::vector<CInv>{CInv{INV_BLOCK | INV_WITNESS_FLAG, tip->GetBlockHash()}});
    const auto block{FindSent(node, "block")};
    ASSERT_TRUE(block);
    std::vector<std::byte> raw;
    ASSERT_TRUE(m_builder.Chainman().m_blockman.ReadRawBlock(raw, FlatFilePos{tip->nFile, tip->nDataPos}));
    // The sizes must match first, because std::equal takes the length from raw alone and would run
    // past a shorter payload.
    ASSERT_EQ(block->payload.size(), raw.size());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), reinterpret_cast<const std::byte*>(block->payload.data())));
}

TEST_F(ServingTest, GetblocksQueuesAndContinues)
{
    // Two blocks more than the 500 that one getblocks queues, so the list ends at height 500 and
    // the tip at 502 is left for later.
    ExtendChain(502);
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    Receive(node, "getblocks", CBlockLocator{{m_builder.Chainman().GetParams().GenesisBlock().GetHash()}}, uint256{});
    const PeerRef peer{m_impl->GetPeerRef(node.m_id)};
    uint256 continuation;
    {
        LOCK(peer->m_block_announce_mutex);
        ASSERT_EQ(peer->m_block_invs_to_send.size(), 500u);
        // Copied while the mutex is held, for use after it; the scope ends before cs_main is
        // taken, so the two are never held together here.
        continuation = peer->m_getblocks_continuation;
    }
    {
        LOCK(cs_main);
        EXPECT_EQ(continuation, m_builder.Chainman().ActiveChain().At(500)->GetBlockHash());
    }
    SendPass(node);
    (void)TakeSent(node);
    // Asking for the last listed block is the sign that the peer has worked through the list; the
    // inv of the tip prompts it to send getblocks again.
    Receive(node, "getdata", std::vector<CInv>{CInv{INV_BLOCK | INV_WITNESS_FLAG, continuation}});
    const auto inv{FindSent(node, "inv")};
    ASSERT_TRUE(inv);
    const auto invs{ReadInvs(*inv)};
    ASSERT_EQ(invs.size(), 1u);
    EXPECT_EQ(invs[0].hash, m_builder.Tip()->GetBlockHash());
}

TEST_F(ServingTest, CompactFilterRequests)
{
    ExtendChain(3);
    const uint256 tip{m_builder.Tip()->GetBlockHash()};
    // Not offered to this peer: disconnect.
    CNode& plain{ConnectPeer(ConnectionType::INBOUND)};
    Receive(plain, "getcfilters", uint8_t{0}, uint32_t{0}, tip);
    EXPECT_TRUE(plain.m_disconnect_requested);
    // Offered, but no index runs: nothing is sent and the peer stays.
    CNode& offered{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                               NetPermissionFlags::BlockFilters)};
    Receive(offered, "getcfcheckpt", uint8_t{0}, tip);
    EXPECT_FALSE(offered.m_disconnect_requested);
    EXPECT_TRUE(TakeSent(offered).empty());
    // An unknown type disconnects even with the permission.
    Receive(offered, "getcfheaders", uint8_t{1}, uint32_t{0}, tip);
    EXPECT_TRUE(offered.m_disconnect_requested);
    // Start above stop, and an unknown stop block.
    CNode& above{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                             NetPermissionFlags::BlockFilters)};
    // Start height 4 is one above the stop block, the tip at height 3. This request and the next
    // have their own peers, since the disconnect flag is already set on the earlier ones.
    Receive(above, "getcfilters", uint8_t{0}, uint32_t{4}, tip);
    EXPECT_TRUE(above.m_disconnect_requested);
    CNode& unknown{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                               NetPermissionFlags::BlockFilters)};
    Receive(unknown, "getcfilters", uint8_t{0}, uint32_t{0}, uint256::ONE);
    EXPECT_TRUE(unknown.m_disconnect_requested);
}

TEST(PeerManagerOptions, FromTheCommandLine)
{
    struct Case {
        std::vector<const char*> argv;
        uint32_t max_stale;
        uint64_t extra_bytes;
        uint32_t orphans;
        bool warned;
        bool feefilter{true};
    };
    // Out-of-range values are clamped, not refused: 25 becomes 10 with a warning, -3 becomes 0
    // without one. The size is given in millions of bytes, so 0.5 is 500,000. 5,000,000,000
    // orphans exceed a 32-bit count and become 4,294,967,295.
    const std::vector<Case> cases{
        {{"x"}, 8, 10'000'000, 100, false},
        {{"x", "-maxstaleoutbound=25"}, 10, 10'000'000, 100, true},
        {{"x", "-maxstaleoutbound=-3"}, 0, 10'000'000, 100, false},
        {{"x", "-maxstaleoutbound=10"}, 10, 10'000'000, 100, false},
        {{"x", "-blockreconstructionextratxnsize=0.5"}, 8, 500'000, 100, false},
        {{"x", "-maxorphantx=-1"}, 8, 10'000'000, 0, false},
        {{"x", "-maxorphantx=5000000000"}, 8, 10'000'000, 4'294'967'295u, false},
        {{"x", "-feefilter=0"}, 8, 10'000'000, 100, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        ArgsManager args;
        for (const char* name : {"-maxstaleoutbound", "-txreconciliation", "-maxorphantx", "-blockreconstructionextratxn",
                                 "-blockreconstructionextratxnsize", "-capturemessages", "-blocksonly", "-feefilter"}) {
            args.AddArg(name, "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
        }
        std::string error;
        ASSERT_TRUE(args.ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data(), error)) << error;
        std::vector<std::string> warnings;
        // The warning goes to the user interface as a message box, so a listener collects it. It
        // refers to the local warnings vector and is disconnected before that goes out of scope.
        auto connection{g_node_ui_signals.ConnectThreadSafeMessageBox(
            [&](const bilingual_str& message, const std::string&, unsigned int) {
                warnings.push_back(message.original);
                return false;
            })};
        PeerManager::Options opts;
        ASSERT_TRUE(node::ApplyArgsManOptions(args, opts));
        connection.disconnect();
        EXPECT_EQ(opts.max_stale_outbound, c.max_stale);
        EXPECT_EQ(opts.extra_txs_byte_limit, c.extra_bytes);
        EXPECT_EQ(opts.orphan_limit, c.orphans);
        EXPECT_FALSE(opts.tx_reconciliation);
        EXPECT_FALSE(opts.refuse_peer_txs);
        EXPECT_EQ(opts.send_feefilter, c.feefilter);
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(warnings[0], "Reducing -maxstaleoutbound from 25 to 10, the maximum supported value.");
        }
    }
    ArgsManager args;
    args.AddArg("-blockreconstructionextratxnsize", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    const char* argv[]{"x", "-blockreconstructionextratxnsize=abc"};
    std::string error;
    ASSERT_TRUE(args.ParseCommandLine(2, argv, error));
    PeerManager::Options opts;
    // A size that is not a number fails the call, unlike an out-of-range count, and the default
    // limit stays in place.
    const auto result{node::ApplyArgsManOptions(args, opts)};
    ASSERT_FALSE(result);
    EXPECT_EQ(util::ErrorString(result).original, "Parse error ('abc')");
    EXPECT_EQ(opts.extra_txs_byte_limit, DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN_SIZE);
}

/** The keys of a registration, computed here from the two salts as BIP 330 defines them. */
std::pair<uint64_t, uint64_t> ExpectedKeys(uint64_t a, uint64_t b)
{
    unsigned char tag_hash[32];
    const std::string tag{"Tx Relay Salting"};
    Sha256Hasher{}.Write(reinterpret_cast<const unsigned char*>(tag.data()), tag.size()).Finalize(tag_hash);
    unsigned char salts[16];
    // The smaller salt goes first, so both ends get the same keys whichever salt is their own.
    WriteLE64(salts, std::min(a, b));
    WriteLE64(salts + 8, std::max(a, b));
    unsigned char digest[32];
    Sha256Hasher{}.Write(tag_hash, 32).Write(tag_hash, 32).Write(salts, 16).Finalize(digest);
    // The two keys are the first 16 bytes of the digest, eight each, low byte first; the rest is
    // unused.
    return {ReadLE64(digest), ReadLE64(digest + 8)};
}

TEST(TxReconciliation, Registration)
{
    TxReconciliationTracker tracker{TXRECONCILIATION_VERSION};
    EXPECT_EQ(tracker.RegisterPeer(1, true, 1, 5), ReconciliationRegisterResult::NOT_FOUND);
    EXPECT_FALSE(tracker.IsRegistered(1));

    const uint64_t salt{tracker.PreRegisterPeer(1)};
    // Version 0 is refused but keeps the pre-registration: the registration below succeeds with
    // the same salt.
    EXPECT_EQ(tracker.RegisterPeer(1, true, 0, 5), ReconciliationRegisterResult::PROTOCOL_VIOLATION);
    EXPECT_FALSE(tracker.IsRegistered(1));
    EXPECT_EQ(tracker.RegisterPeer(1, true, 7, 5), ReconciliationRegisterResult::SUCCESS);
    EXPECT_TRUE(tracker.IsRegistered(1));
    // Starts as the opposite of the value expected for an inbound peer, so a call that left it
    // alone would be caught.
    bool initiator{true};
    uint64_t k0{0}, k1{0};
    ASSERT_TRUE(tracker.GetRegistration(1, initiator, k0, k1));
    EXPECT_FALSE(initiator);
    EXPECT_EQ(std::make_pair(k0, k1), ExpectedKeys(salt, 5));
    // The second attempt changes nothing: the keys below still come from salt 5, not 6.
    EXPECT_EQ(tracker.RegisterPeer(1, false, 1, 6), ReconciliationRegisterResult::ALREADY_REGISTERED);
    ASSERT_TRUE(tracker.GetRegistration(1, initiator, k0, k1));
    EXPECT_EQ(std::make_pair(k0, k1), ExpectedKeys(salt, 5));

    const uint64_t out_salt{tracker.PreRegisterPeer(2)};
    // An outbound peer, for which we are the initiator. Its salt equals ours here, so the smaller
    // and the larger are the same number and order plays no part.
    ASSERT_EQ(tracker.RegisterPeer(2, false, 1, out_salt), ReconciliationRegisterResult::SUCCESS);
    ASSERT_TRUE(tracker.GetRegistration(2, initiator, k0, k1));
    EXPECT_TRUE(initiator);
    EXPECT_EQ(std::make_pair(k0, k1), ExpectedKeys(out_salt, out_salt));

    tracker.ForgetPeer(1);
    EXPECT_FALSE(tracker.IsRegistered(1));
    // Forgetting drops the pre-registration too, so the peer must be pre-registered again.
    EXPECT_EQ(tracker.RegisterPeer(1, true, 1, 5), ReconciliationRegisterResult::NOT_FOUND);
}

// Registration compares the tracker with ExpectedKeys, so the helper itself is pinned here to
// fixed numbers.
TEST(TxReconciliation, KeysMatchTheStandardConstruction)
{
    // Salts ordered before hashing: the keys of Python's hashlib for salts 0x0102030405060708 and
    // 0x1122334455667788 (either order).
    const auto [k0, k1] = ExpectedKeys(0x1122334455667788, 0x0102030405060708);
    EXPECT_EQ(k0, 0x34b985b74be7cdb1u);
    EXPECT_EQ(k1, 0x0d3e24ab97e65fc7u);
}

} // namespace

namespace {

class FeeFilterTest : public PeerManagerFixture
{
};

TEST_F(FeeFilterTest, DuringInitialDownloadTheLargestRoundedRateIsSent)
{
    ASSERT_TRUE(m_builder.Chainman().IsInInitialBlockDownload());
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    SendPass(node);
    const auto filter{FindSent(node, "feefilter")};
    ASSERT_TRUE(filter);
    DataStream stream{filter->Stream()};
    CAmount rate;
    stream >> rate;
    // The money maximum rounded: the top bucket of the fee grid or, by the random step down, the one below.
    const std::set<double>& grid{m_impl->m_fee_rounder.FeeSet()};
    ASSERT_GE(grid.size(), 2u);
    // The set is in ascending order, so its last entries are the two highest buckets; the size
    // check above keeps the step to the second one valid.
    const CAmount top{static_cast<CAmount>(*grid.rbegin())};
    const CAmount below{static_cast<CAmount>(*std::next(grid.rbegin()))};
    EXPECT_TRUE(rate == top || rate == below) << rate;
    // Not again before its timer.
    SendPass(node);
    EXPECT_FALSE(FindSent(node, "feefilter"));

    // Never to a block-relay-only peer.
    CNode& block_only{ConnectPeer(ConnectionType::BLOCK_RELAY)};
    SendPass(block_only);
    EXPECT_FALSE(FindSent(block_only, "feefilter"));
}

class FeeFilterOffTest : public PeerManagerFixture
{
public:
    FeeFilterOffTest() : PeerManagerFixture{{}, Options()} {}

    // Static because it runs while the base class argument is being built, before the object
    // exists. Starting from DefaultOptions keeps the deterministic randomness.
    static PeerManager::Options Options()
    {
        PeerManager::Options opts{DefaultOptions()};
        opts.send_feefilter = false;
        return opts;
    }
};

TEST_F(FeeFilterOffTest, NothingIsSent)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    SendPass(node);
    EXPECT_FALSE(FindSent(node, "feefilter"));
}

} // namespace

namespace {

TEST_F(AnnouncementTest, BlockOffTheActiveChainFallsBackToInv)
{
    ExtendChain(2);
    const CBlockIndex* tip{m_builder.Tip()};
    // A sibling of the tip: stored, never connected.
    BlockValidationState state;
    // One second later than the tip on the same parent gives a different block of equal work, and
    // the tip, connected first, stays active.
    CBlock sibling{m_builder.MakeBlock(*tip->pprev, {}, test::BlockOptions{.time = tip->nTime + 1})};
    const CBlockIndex* side{m_builder.Accept(sibling, state)};
    ASSERT_NE(side, nullptr);
    ASSERT_NE(side, m_builder.Tip());

    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    {
        LOCK(cs_main);
        // The peer knows the parent and asks for headers below, so the header form is ruled out
        // only by the block lying off the active chain.
        m_impl->State(node.m_id)->m_best_known_block = tip->pprev;
    }
    Receive(node, "sendheaders");
    // Reported as if it were the new tip, with its parent as fork point, so exactly this block is
    // queued.
    m_impl->UpdatedBlockTip(side, side->pprev, /*initial_download=*/false);
    (void)TakeSent(node);
    SendPass(node);
    const auto inv{FindSent(node, "inv")};
    ASSERT_TRUE(inv);
    const auto invs{ReadInvs(*inv)};
    ASSERT_EQ(invs.size(), 1u);
    EXPECT_EQ(invs[0].hash, side->GetBlockHash());
}

} // namespace
