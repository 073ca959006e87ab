// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Block download under mock time: the staller of the window and the adaptive stalling timeout, the
// download timeout, the chain-sync timeline of outbound peers, and the compact filter range limits.

#include <primitives/block.h>
#include <test/net_processing/peerman_fixture.h>

#include <memory>

namespace {

using test::HeadersPayload;
using test::PeerManagerFixture;


class DownloadTest : public PeerManagerFixture
{
protected:
    // An hour after the tip: new headers are recent, so the headers-sync timeout stays off.
    const int64_t START{m_builder.Tip()->nTime + 3600};

    DownloadTest() { SetMockTime(START); }
};

TEST_F(DownloadTest, StallerIsDroppedAndTheTimeoutAdapts)
{
    // Peer A knows a long chain and gets the first 16 blocks; peer B knows the same chain but every
    // block inside the window is already requested, so B's pass marks A as the staller.
    const std::vector<CBlockHeader> headers{MakeHeaders(*m_builder.Tip(), 1100)};
    CNode& a{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    ReceiveRaw(a, "headers", HeadersPayload(headers));
    SendPass(a);
    ASSERT_EQ(Stats(a).heights_in_flight.size(), 16u);
    {
        // Everything else in the window is already requested from A too, so nothing is left for B.
        LOCK(cs_main);
        PeerSyncState& state{*m_impl->State(a.m_id)};
        const CBlockIndex* tip{m_builder.Chainman().m_blockman.LookupBlockIndex(headers.back().GetHash())};
        for (int h = 17; h <= BLOCK_DOWNLOAD_WINDOW; ++h) m_impl->MarkBlockInFlight(a.m_id, *tip->GetAncestor(h));
        EXPECT_EQ(state.m_stall_start.count(), 0);
    }
    CNode& b{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    ReceiveRaw(b, "headers", HeadersPayload({headers.back()}));
    SendPass(b);
    EXPECT_TRUE(Stats(b).heights_in_flight.empty());
    {
        LOCK(cs_main);
        EXPECT_EQ(m_impl->State(a.m_id)->m_stall_start, std::chrono::seconds{START});
    }
    SetMockTime(START + 2);
    SendPass(a);
    EXPECT_FALSE(a.m_disconnect_requested);
    SetMockTime(START + 3);
    SendPass(a);
    EXPECT_TRUE(a.m_disconnect_requested);
    EXPECT_EQ(m_impl->m_stall_timeout.load(), std::chrono::seconds{4});

    // Each connected block shrinks it by 15 % (truncated), never below 2 s. The notification always
    // carries its block (the relay side reads its transactions).
    const auto empty_block{std::make_shared<const CBlock>()};
    m_impl->BlockConnected(ChainstateRole::NORMAL, empty_block, nullptr);
    EXPECT_EQ(m_impl->m_stall_timeout.load(), std::chrono::seconds{3});
    m_impl->BlockConnected(ChainstateRole::NORMAL, empty_block, nullptr);
    EXPECT_EQ(m_impl->m_stall_timeout.load(), std::chrono::seconds{2});
    m_impl->BlockConnected(ChainstateRole::NORMAL, empty_block, nullptr);
    EXPECT_EQ(m_impl->m_stall_timeout.load(), std::chrono::seconds{2});
}

TEST_F(DownloadTest, DownloadTimeoutGrowsWithTheDownloadingPeers)
{
    const int64_t spacing{m_builder.Params().GetConsensus().nTargetSpacing};
    std::vector<CNode*> peers;
    const std::vector<CBlockHeader> headers{MakeHeaders(*m_builder.Tip(), 60)};
    for (int i = 0; i < 3; ++i) {
        CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
        ReceiveRaw(node, "headers", HeadersPayload(headers));
        SendPass(node);
        peers.push_back(&node);
    }
    ASSERT_EQ(m_peerman->GetBlockDownloadPeerCount(), 3);
    // Three peers downloading: 1 + 0.5 x 2 = 2 spacings.
    SetMockTime(START + 2 * spacing);
    AnswerPing(*peers[0]);
    SendPass(*peers[0]);
    EXPECT_FALSE(peers[0]->m_disconnect_requested);
    SetMockTime(START + 2 * spacing + 1);
    AnswerPing(*peers[0]);
    SendPass(*peers[0]);
    EXPECT_TRUE(peers[0]->m_disconnect_requested);
    EXPECT_FALSE(Discouraged(*peers[0]));
}

TEST_F(DownloadTest, OutboundPeerWithAnOldChain)
{
    ExtendChain(5);
    // The peer's best block stays below our tip: a deadline 1200 s ahead, then one getheaders and
    // 120 s of grace, then the connection goes.
    CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    SendPass(node);
    {
        LOCK(cs_main);
        const PeerSyncState& state{*m_impl->State(node.m_id)};
        ASSERT_TRUE(state.m_sync_started);
        EXPECT_EQ(state.m_chain_sync.m_deadline, std::chrono::seconds{START + 1200});
    }
    (void)TakeSent(node);
    SetMockTime(START + 1201);
    AnswerPing(node);
    SendPass(node);
    EXPECT_TRUE(FindSent(node, "getheaders"));
    EXPECT_FALSE(node.m_disconnect_requested);
    SetMockTime(START + 1201 + 120);
    AnswerPing(node);
    SendPass(node);
    EXPECT_FALSE(node.m_disconnect_requested);
    SetMockTime(START + 1201 + 121);
    AnswerPing(node);
    SendPass(node);
    EXPECT_TRUE(node.m_disconnect_requested);

    // An inbound peer is never checked.
    SetMockTime(START);
    CNode& inbound{ConnectPeer(ConnectionType::INBOUND)};
    SendPass(inbound);
    SetMockTime(START + 5000);
    AnswerPing(inbound);
    SendPass(inbound);
    EXPECT_FALSE(inbound.m_disconnect_requested);
}

class FilterRangeTest : public PeerManagerFixture
{
protected:
    CNode& FilterPeer()
    {
        return ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                           NetPermissionFlags::BlockFilters);
    }
};

TEST_F(FilterRangeTest, RangeLimits)
{
    ExtendChain(2000);
    const auto hash_at{[&](int height) {
        LOCK(cs_main);
        return m_builder.Chainman().ActiveChain().At(height)->GetBlockHash();
    }};
    struct Case {
        std::string type;
        int stop_height;
        bool disconnected;
    };
    // Without a running index an acceptable request is only dropped; one over the range limit disconnects.
    for (const Case& c : {Case{"getcfilters", 999, false}, Case{"getcfilters", 1000, true},
                          Case{"getcfheaders", 1999, false}, Case{"getcfheaders", 2000, true}}) {
        SCOPED_TRACE(c.type + " " + std::to_string(c.stop_height));
        CNode& node{FilterPeer()};
        Receive(node, c.type, uint8_t{0}, uint32_t{0}, hash_at(c.stop_height));
        EXPECT_EQ(node.m_disconnect_requested.load(), c.disconnected);
        EXPECT_TRUE(TakeSent(node).empty());
    }
}

} // namespace

namespace {

class StaleTipTest : public PeerManagerFixture
{
};

TEST_F(StaleTipTest, ExtraOutboundPeerIsTriedOnAStaleTip)
{
    const int64_t start{m_builder.Tip()->nTime + 10};
    SetMockTime(start);
    m_peerman->CheckForStaleTipAndEvictPeers();
    EXPECT_FALSE(m_connman->GetTryNewOutboundPeer());
    // Three spacings without a new block, and nothing in flight: the tip may be stale.
    SetMockTime(start + 3 * 600 + 1);
    m_peerman->CheckForStaleTipAndEvictPeers();
    EXPECT_TRUE(m_connman->GetTryNewOutboundPeer());
    // A new block: the flag is cleared, but only at the next check, at most every 600 s.
    m_impl->BlockConnected(ChainstateRole::NORMAL, std::make_shared<const CBlock>(), nullptr);
    SetMockTime(start + 3 * 600 + 300);
    m_peerman->CheckForStaleTipAndEvictPeers();
    EXPECT_TRUE(m_connman->GetTryNewOutboundPeer());
    SetMockTime(start + 3 * 600 + 602);
    m_peerman->CheckForStaleTipAndEvictPeers();
    EXPECT_FALSE(m_connman->GetTryNewOutboundPeer());
}

} // namespace
