// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Decisions of the peer manager about single peers: the headers-sync timeout, outbound peers
// on a chain below the minimum work, protection from eviction, the addr-fetch life, the
// inventory message limit and the bounded address queue.

#include <test/net_processing/peerman_fixture.h>
#include <test/util/log_capture.h>

#include <logging.h>
#include <netbase.h>
#include <node/connection_types.h>

#include <set>

namespace {

using test::HeadersPayload;
using test::PeerManagerFixture;

//! Far past the regtest genesis block's time (1758009600), so that its header counts as old.
constexpr int64_t START{1'800'000'000};
constexpr uint64_t FULL_SERVICES{NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B};

/** Debug lines of the "net" category, on for the life of the object. */
class NetLogging
{
public:
    NetLogging() { GlobalLogger().EnableCategory(VXLog::NET); }
    ~NetLogging() { GlobalLogger().DisableCategory(VXLog::NET); }
};

class PeerDecisionTest : public PeerManagerFixture
{
protected:
    PeerDecisionTest() { SetMockTime(START); }
    explicit PeerDecisionTest(const std::function<void(ChainstateManager::Options&)>& adjust)
        : PeerManagerFixture{adjust}
    {
        SetMockTime(START);
    }

    /** The headers of the active chain from height 1 to the tip. */
    std::vector<CBlockHeader> ActiveHeaders()
    {
        LOCK(cs_main);
        std::vector<CBlockHeader> headers;
        const IndexedChain& chain{m_builder.Chainman().ActiveChain()};
        for (int h = 1; h <= chain.Height(); ++h) headers.push_back(chain.At(h)->GetBlockHeader());
        return headers;
    }
    void SendHeaders(CNode& node, const std::vector<CBlockHeader>& headers)
    {
        ReceiveRaw(node, "headers", HeadersPayload(headers));
    }
    Peer& PeerOf(const CNode& node) { return *m_impl->GetPeerRef(node.m_id); }

    NetLogging m_net_logging;
};

// The regtest genesis header is 41,990,400 s older than START: 69,984 expected headers at one
// per 600 s, allowed 1 ms each on top of the 15-minute base.
constexpr int64_t HEADERS_TIMEOUT{15 * 60 + 69};

TEST_F(PeerDecisionTest, HeadersSyncTimeoutDisconnectsTheSyncPeer)
{
    CNode& sync{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    CNode& other{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    SendPass(sync);
    ASSERT_TRUE(FindSent(sync, "getheaders"));
    SendPass(other);
    EXPECT_FALSE(FindSent(other, "getheaders")); // one initial sync at a time

    LogCapture log;
    SetMockTime(START + HEADERS_TIMEOUT);
    SendPass(sync);
    EXPECT_FALSE(sync.m_disconnect_requested);
    SetMockTime(START + HEADERS_TIMEOUT + 1);
    SendPass(sync);
    EXPECT_TRUE(sync.m_disconnect_requested);
    EXPECT_TRUE(log.Contains("Timeout downloading headers, disconnecting peer=" + std::to_string(sync.m_id)));
}

TEST_F(PeerDecisionTest, HeadersSyncTimeoutOfANobanPeerHandsTheSyncOn)
{
    CNode& sync{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY, FULL_SERVICES, NetPermissionFlags::NoBan)};
    CNode& other{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    SendPass(sync);
    ASSERT_TRUE(FindSent(sync, "getheaders"));
    SendPass(other);
    EXPECT_FALSE(FindSent(other, "getheaders"));

    LogCapture log;
    SetMockTime(START + HEADERS_TIMEOUT + 1);
    SendPass(sync);
    EXPECT_FALSE(sync.m_disconnect_requested);
    EXPECT_TRUE(log.Contains("Timeout downloading headers from noban peer, not disconnecting peer=" + std::to_string(sync.m_id)));
    // The noban peer gave up its sync: the next peer starts one.
    AnswerPing(other);
    SendPass(other);
    EXPECT_TRUE(FindSent(other, "getheaders"));
}

class MinimumWorkTest : public PeerDecisionTest
{
protected:
    MinimumWorkTest()
        : PeerDecisionTest{[](ChainstateManager::Options& opts) { opts.minimum_chain_work = arith_uint256{1} << 40; }}
    {
    }
};

TEST_F(MinimumWorkTest, OutboundPeersBelowTheMinimumWorkAreDroppedDuringInitialDownload)
{
    ExtendChain(3);
    ASSERT_TRUE(m_builder.Chainman().IsInInitialBlockDownload());
    const struct {
        ConnectionType type;
        bool dropped;
    } cases[]{
        {ConnectionType::OUTBOUND_FULL_RELAY, true},
        {ConnectionType::BLOCK_RELAY, true},
        {ConnectionType::INBOUND, false},
        {ConnectionType::MANUAL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ConnectionTypeToString(c.type));
        LogCapture log;
        CNode& node{ConnectPeer(c.type)};
        // All it knows is our own short chain, in one message that is not full.
        SendHeaders(node, ActiveHeaders());
        EXPECT_EQ(Stats(node).sync_height, 3);
        EXPECT_EQ(node.m_disconnect_requested, c.dropped);
        EXPECT_EQ(log.Contains("outbound peer headers chain has insufficient work, disconnecting peer=" +
                               std::to_string(node.m_id)),
                  c.dropped);
    }
}

TEST_F(PeerDecisionTest, AtMostFourOutboundPeersAreProtectedFromEviction)
{
    ExtendChain(2);
    const auto headers{ActiveHeaders()};
    LogCapture log;
    // Inbound and block-relay peers are never protected; they use up none of the four places.
    CNode& inbound{ConnectPeer(ConnectionType::INBOUND)};
    SendHeaders(inbound, headers);
    CNode& block_relay{ConnectPeer(ConnectionType::BLOCK_RELAY)};
    SendHeaders(block_relay, headers);
    std::vector<NodeId> outbound;
    for (int i = 0; i < 5; ++i) {
        CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
        SendHeaders(node, headers);
        outbound.push_back(node.m_id);
    }
    for (size_t i = 0; i < outbound.size(); ++i) {
        EXPECT_EQ(log.Contains(tinyformat::formatString("Protecting outbound peer=%d from eviction", outbound[i])), i < 4) << i;
    }
    EXPECT_FALSE(log.Contains(tinyformat::formatString("Protecting outbound peer=%d ", inbound.m_id)));
    EXPECT_FALSE(log.Contains(tinyformat::formatString("Protecting outbound peer=%d ", block_relay.m_id)));
    LOCK(cs_main);
    EXPECT_EQ(Impl().m_outbound_peers_with_protect_from_disconnect, 4);
}

TEST_F(PeerDecisionTest, AddrFetchConnectionLivesFiveMinutes)
{
    CNode& node{ConnectPeer(ConnectionType::ADDR_FETCH)};
    SetMockTime(START + 300);
    AnswerPing(node);
    SendPass(node);
    EXPECT_FALSE(node.m_disconnect_requested);
    LogCapture log;
    SetMockTime(START + 301);
    SendPass(node);
    EXPECT_TRUE(node.m_disconnect_requested);
    EXPECT_TRUE(log.Contains("addrfetch connection timeout, disconnecting peer=" + std::to_string(node.m_id)));
}

TEST_F(PeerDecisionTest, AddrFetchConnectionEndsWithItsFirstAnswerOfTwoAddresses)
{
    const auto addr{[](int n) {
        return CAddress{ResolveNumericService("44.1.1." + std::to_string(n), 8333), NODE_NETWORK,
                        NodeSeconds{std::chrono::seconds{START - 3600}}};
    }};
    CNode& node{ConnectPeer(ConnectionType::ADDR_FETCH)};
    Receive(node, "addr", CAddress::V1_NETWORK(std::vector<CAddress>{addr(1)}));
    EXPECT_FALSE(node.m_disconnect_requested); // one address may be the peer's self-announcement
    LogCapture log;
    Receive(node, "addr", CAddress::V1_NETWORK(std::vector<CAddress>{addr(2), addr(3)}));
    EXPECT_TRUE(node.m_disconnect_requested);
    EXPECT_TRUE(log.Contains("addrfetch connection completed, disconnecting peer=" + std::to_string(node.m_id)));
}

TEST_F(PeerDecisionTest, InventoryIsCutIntoMessagesOfFiftyThousand)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    {
        Peer& peer{PeerOf(node)};
        LOCK(peer.m_block_announce_mutex);
        for (uint32_t i = 0; i < 50'001; ++i) peer.m_block_invs_to_send.push_back(ToUint256(arith_uint256{i + 1}));
    }
    SendPass(node);
    std::vector<size_t> sizes;
    for (const test::SentMessage& msg : TakeSent(node)) {
        if (msg.type == "inv") sizes.push_back(test::ReadInvs(msg).size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{50'000, 1}));
}

TEST_F(PeerDecisionTest, FullAddressQueueOverwritesARandomEntry)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    Peer& peer{PeerOf(node)};
    Impl().EnableAddrRelay(peer);
    const auto addr{[](uint32_t n) {
        return CAddress{ResolveNumericService(tinyformat::formatString("45.%d.%d.1", n / 250, n % 250), 8333), NODE_NETWORK,
                        NodeSeconds{std::chrono::seconds{START}}};
    }};
    for (uint32_t i = 0; i < 1000; ++i) Impl().QueueAddressForPeer(peer, addr(i));
    ASSERT_EQ(peer.m_addr_queue.size(), 1000u);
    std::set<size_t> overwritten;
    for (uint32_t i = 1000; i < 1020; ++i) {
        const std::vector<CAddress> before{peer.m_addr_queue};
        Impl().QueueAddressForPeer(peer, addr(i));
        ASSERT_EQ(peer.m_addr_queue.size(), 1000u);
        // Exactly one place changed, and it now holds the new address.
        std::vector<size_t> changed;
        for (size_t p = 0; p < before.size(); ++p) {
            if (!(peer.m_addr_queue[p] == before[p])) changed.push_back(p);
        }
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_TRUE(peer.m_addr_queue[changed[0]] == addr(i));
        overwritten.insert(changed[0]);
    }
    // Not always the same place (the newest or the oldest).
    EXPECT_GT(overwritten.size(), 1u);
}

} // namespace
