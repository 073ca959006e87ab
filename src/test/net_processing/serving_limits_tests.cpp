// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The limits of serving and of direct fetching: the limited-service depth, the empty "headers" on a
// chain of too little work, and the large-reorg refusal of direct fetches.

#include <test/net_processing/peerman_fixture.h>

namespace {

using test::HeadersPayload;
using test::PeerManagerFixture;

class ServingLimitsTest : public PeerManagerFixture
{
protected:
    /** A peer to which this node offers only recent blocks. */
    CNode& LimitedServicePeer(NetPermissionFlags permissions = NetPermissionFlags::None)
    {
        CNode& node{AddPeer(ConnectionType::INBOUND, permissions, "", NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_BLAKE2B)};
        ReceiveRaw(node, "version", VersionPayload(PROTOCOL_VERSION, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                                                   GetTime<std::chrono::seconds>().count(), 7, "/x/", 0));
        ReceiveRaw(node, "verack", {});
        (void)TakeSent(node);
        return node;
    }

    uint256 HashAtDepth(int depth)
    {
        LOCK(cs_main);
        const IndexedChain& chain{m_builder.Chainman().ActiveChain()};
        return chain.At(chain.Height() - depth)->GetBlockHash();
    }
};

TEST_F(ServingLimitsTest, LimitedServiceDepth)
{
    ExtendChain(300);
    CNode& within{LimitedServicePeer()};
    Receive(within, "getdata", std::vector<CInv>{CInv{INV_BLOCK | INV_WITNESS_FLAG, HashAtDepth(290)}});
    EXPECT_TRUE(FindSent(within, "block"));
    EXPECT_FALSE(within.m_disconnect_requested);

    CNode& beyond{LimitedServicePeer()};
    Receive(beyond, "getdata", std::vector<CInv>{CInv{INV_BLOCK | INV_WITNESS_FLAG, HashAtDepth(291)}});
    EXPECT_FALSE(FindSent(beyond, "block"));
    EXPECT_TRUE(beyond.m_disconnect_requested);

    // A noban peer is served at any depth.
    CNode& noban{LimitedServicePeer(NetPermissionFlags::NoBan)};
    Receive(noban, "getdata", std::vector<CInv>{CInv{INV_BLOCK | INV_WITNESS_FLAG, HashAtDepth(291)}});
    EXPECT_TRUE(FindSent(noban, "block"));
}

TEST_F(ServingLimitsTest, DirectFetchAndTheLargeReorgRefusal)
{
    ExtendChain(3);
    // The tip is recent: new headers extending it are fetched at once.
    SetMockTime(m_builder.Tip()->nTime + 60);
    CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    ReceiveRaw(node, "headers", HeadersPayload(MakeHeaders(*m_builder.Tip(), 3)));
    const auto getdata{FindSent(node, "getdata")};
    ASSERT_TRUE(getdata);
    const std::vector<CInv> invs{test::ReadInvs(*getdata)};
    EXPECT_EQ(invs.size(), 3u);

    // A branch from the first block that needs 17 or more blocks is left to the ordinary download.
    const CBlockIndex* first{WITH_LOCK(cs_main, return m_builder.Chainman().ActiveChain().At(1))};
    CNode& other{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    ReceiveRaw(other, "headers", HeadersPayload(MakeHeaders(*first, 20)));
    EXPECT_EQ(Stats(other).sync_height, 21);
    EXPECT_FALSE(FindSent(other, "getdata"));
}

class TooLittleWorkTest : public PeerManagerFixture
{
protected:
    TooLittleWorkTest()
        : PeerManagerFixture{[](ChainstateManager::Options& opts) { opts.minimum_chain_work = arith_uint256{1} << 40; }}
    {
    }
};

TEST_F(TooLittleWorkTest, EmptyHeadersUnlessDownloadPermission)
{
    const uint256 genesis{m_builder.Chainman().GetParams().GenesisBlock().GetHash()};
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    Receive(node, "getheaders", CBlockLocator{{genesis}}, uint256{});
    const auto headers{FindSent(node, "headers")};
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->payload, std::vector<unsigned char>{0});

    CNode& download{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                                NetPermissionFlags::Download)};
    ExtendChain(2);
    Receive(download, "getheaders", CBlockLocator{{genesis}}, uint256{});
    const auto answer{FindSent(download, "headers")};
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload.front(), 2);
}

} // namespace

namespace {

TEST_F(ServingLimitsTest, HistoricalBlocksBeyondTheUploadTarget)
{
    // Blocks 600 s apart: more than a week (1,008 blocks) separates the first from the tip.
    ExtendChain(1100);
    m_connman_opts.m_upload_target = 1'000'000;
    m_connman->ApplyOptions(m_connman_opts);
    ASSERT_TRUE(m_connman->IsUploadTargetReached(/*historical=*/true));

    CNode& recent{ConnectPeer(ConnectionType::INBOUND)};
    Receive(recent, "getdata", std::vector<CInv>{CInv{INV_BLOCK | INV_WITNESS_FLAG, HashAtDepth(10)}});
    EXPECT_TRUE(FindSent(recent, "block"));
    EXPECT_FALSE(recent.m_disconnect_requested);

    CNode& historical{ConnectPeer(ConnectionType::INBOUND)};
    Receive(historical, "getdata", std::vector<CInv>{CInv{INV_BLOCK | INV_WITNESS_FLAG, HashAtDepth(1099)}});
    EXPECT_FALSE(FindSent(historical, "block"));
    EXPECT_TRUE(historical.m_disconnect_requested);

    CNode& download{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                                NetPermissionFlags::Download)};
    Receive(download, "getdata", std::vector<CInv>{CInv{INV_BLOCK | INV_WITNESS_FLAG, HashAtDepth(1099)}});
    EXPECT_TRUE(FindSent(download, "block"));
}

} // namespace

namespace {

TEST_F(ServingLimitsTest, LimitedPeerIsAskedOnlyForItsRecentBlocks)
{
    // Leave the initial download: the chain ends a minute before the clock.
    const int64_t genesis_time{m_builder.Tip()->nTime};
    SetMockTime(genesis_time + 300 * 600 + 60);
    ExtendChain(300);
    WITH_LOCK(cs_main, m_builder.Chainman().UpdateIBDStatus());
    ASSERT_FALSE(m_builder.Chainman().IsInInitialBlockDownload());

    CNode& node{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_BLAKE2B)};
    ReceiveRaw(node, "headers", HeadersPayload(MakeHeaders(*m_builder.Tip(), 300)));
    ASSERT_EQ(Stats(node).sync_height, 600);
    SendPass(node);
    const std::vector<int> heights{Stats(node).heights_in_flight};
    ASSERT_FALSE(heights.empty());
    // Blocks 286 or more below the peer's best (314 and lower) are never asked of it.
    EXPECT_EQ(heights.front(), 315);
}

TEST_F(ServingLimitsTest, FetchBlockOfAPeerNotFullyConnected)
{
    CNode& node{AddPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    SendPass(node);
    ReceiveRaw(node, "version", VersionPayload(PROTOCOL_VERSION, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                                               GetTime<std::chrono::seconds>().count(), 7, "/x/", 0));
    // The handshake is not complete: no request goes out.
    EXPECT_EQ(m_peerman->FetchBlock(node.m_id, uint256::ONE, nullptr), "Peer not fully connected");
}

TEST_F(ServingLimitsTest, RefusedFetchBlockLeavesTheRequestsAsTheyWere)
{
    const CBlockIndex& block{*m_builder.Tip()};
    CNode& asked{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    ASSERT_EQ(m_peerman->FetchBlock(asked.m_id, block), std::nullopt);
    ASSERT_EQ(Stats(asked).heights_in_flight, std::vector<int>{block.nHeight});

    CNode& half{AddPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    SendPass(half);
    ReceiveRaw(half, "version", VersionPayload(PROTOCOL_VERSION, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                                               GetTime<std::chrono::seconds>().count(), 7, "/x/", 0));
    (void)TakeSent(half);
    EXPECT_EQ(m_peerman->FetchBlock(half.m_id, block), "Peer not fully connected");
    // Nothing was asked of the half-connected peer, so nothing may wait on it: a request recorded
    // for it would keep the block from every other peer and later time the peer out for a block
    // it never heard of. The request of the peer that was asked stays.
    EXPECT_FALSE(FindSent(half, "getdata"));
    EXPECT_TRUE(Stats(half).heights_in_flight.empty());
    EXPECT_EQ(Stats(asked).heights_in_flight, std::vector<int>{block.nHeight});
    EXPECT_EQ(m_peerman->GetBlockDownloadPeerCount(), 1);
}

} // namespace
