// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The peer record's accounting: per-type counters, the processing queue and its pause.

#include <chainparams.h>
#include <crypto/sha256.h>
#include <net_peer.h>
#include <netbase.h>
#include <test/lib/failed_check.h>
#include <test/lib/scoped_chain.h>
#include <test/p2p/fake_sock.h>
#include <test/p2p/transport_test_util.h>

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> Frame(const std::string& type, size_t size, bool good_checksum = true)
{
    const std::vector<uint8_t> payload(size, 0x5a);
    auto sum = V1Checksum(payload);
    if (!good_checksum) sum[0] ^= 1;
    return V1Frame(type, payload, {}, sum);
}

CService Service(const std::string& text) { return ResolveNumericService(text, 8333); }

std::unique_ptr<CNode> MakeNode(ConnectionType type = ConnectionType::INBOUND, size_t flood_limit = 5'000'000,
                                const std::string& destination = "", bool inbound_onion = false)
{
    return std::make_unique<CNode>(7, std::make_shared<FakeSock>(std::make_shared<FakeSock::State>()),
                                   CAddress{Service("1.2.3.4:8333"), NODE_NONE}, 0, 0, Service("5.6.7.8:8333"), destination,
                                   type, inbound_onion, 0, CNodeOptions{.m_recv_flood_limit = flood_limit});
}

// What one received message of a given payload size is charged, written out from the memory rule:
// the record, the stream's vector record, and the payload's heap block of 16 x floor((n + 31) / 16).
size_t Charge(size_t payload) { return sizeof(CNetMessage) + sizeof(std::vector<std::byte>) + 16 * ((payload + 31) / 16); }

class NetPeerTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::MAIN};
};

} // namespace

TEST_F(NetPeerTest, CountersStartWithEveryTypeAndOther)
{
    auto node = MakeNode();
    const auto recv = node->ReceivedBytesPerType();
    EXPECT_EQ(recv.size(), 36u);
    for (const auto& [type, bytes] : recv) EXPECT_EQ(bytes, 0u) << type;
    EXPECT_TRUE(recv.contains("*other*"));
    EXPECT_TRUE(recv.contains("sendtxrcncl"));
    EXPECT_TRUE(node->SentBytesPerType().empty());
}

TEST_F(NetPeerTest, UnknownAndRejectedMessagesCountAsOther)
{
    auto node = MakeNode();
    std::vector<uint8_t> stream;
    for (const auto& part : {Frame("foo", 10), Frame("ping", 8, /*good_checksum=*/false), Frame("ping", 8)}) {
        stream.insert(stream.end(), part.begin(), part.end());
    }
    bool complete{false};
    ASSERT_TRUE(node->AcceptReceivedBytes(stream, complete));
    EXPECT_TRUE(complete);
    const auto recv = node->ReceivedBytesPerType();
    EXPECT_EQ(recv.at("*other*"), 34u + 32u); // "foo" delivered, the bad "ping" dropped
    EXPECT_EQ(recv.at("ping"), 32u);
    EXPECT_EQ(recv.size(), 36u); // no key was added
    node->QueueReceivedForProcessing();
    auto first = node->TakeNextMessage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first.m_type, "foo");
    EXPECT_TRUE(first->second);
    auto second = node->TakeNextMessage();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first.m_type, "ping");
    EXPECT_FALSE(second->second);
    EXPECT_FALSE(node->TakeNextMessage());
}

TEST_F(NetPeerTest, ReceivePauseIsStrictlyAboveTheFloodLimit)
{
    for (const size_t limit : {3 * Charge(100), 3 * Charge(100) - 1}) {
        SCOPED_TRACE(limit);
        auto node = MakeNode(ConnectionType::INBOUND, limit);
        std::vector<uint8_t> stream;
        for (int i = 0; i < 3; ++i) {
            const auto f = Frame("tx", 100);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        bool complete{false};
        ASSERT_TRUE(node->AcceptReceivedBytes(stream, complete));
        node->QueueReceivedForProcessing();
        EXPECT_EQ(node->ProcessQueueBytes(), 3 * Charge(100));
        EXPECT_EQ(node->m_recv_paused.load(), limit < 3 * Charge(100));
        ASSERT_TRUE(node->TakeNextMessage());
        EXPECT_FALSE(node->m_recv_paused.load());
        EXPECT_EQ(node->ProcessQueueBytes(), 2 * Charge(100));
    }
}

TEST_F(NetPeerTest, BrokenStreamFails)
{
    auto node = MakeNode();
    auto bad = Frame("ping", 8);
    bad[0] ^= 1;
    bool complete{true};
    EXPECT_FALSE(node->AcceptReceivedBytes(bad, complete));
    EXPECT_FALSE(complete);
}

TEST_F(NetPeerTest, NamesNetworkAndStatistics)
{
    auto inbound = MakeNode();
    EXPECT_EQ(inbound->m_display_name, "1.2.3.4:8333");
    auto by_name = MakeNode(ConnectionType::MANUAL, 5'000'000, "seed.example:8333");
    EXPECT_EQ(by_name->m_display_name, "seed.example:8333");

    auto onion = MakeNode(ConnectionType::INBOUND, 5'000'000, "", /*inbound_onion=*/true);
    EXPECT_EQ(onion->PeerNetwork(), NET_ONION);
    EXPECT_TRUE(onion->UsesPrivacyNetwork());
    EXPECT_EQ(inbound->PeerNetwork(), NET_IPV4);

    PeerConnectionStats stats;
    inbound->FillStats(stats);
    EXPECT_EQ(stats.m_id, 7);
    EXPECT_TRUE(stats.m_is_inbound);
    EXPECT_EQ(stats.m_transport_kind, TransportKind::V1);
    EXPECT_TRUE(stats.m_session_id.empty());
    EXPECT_TRUE(stats.m_seen_local_address.empty());
    EXPECT_EQ(stats.m_received_bytes_per_type.size(), 36u);

    // The first valid address a peer reports stays.
    inbound->SetPeerSeenAddress(Service("9.9.9.9:1"));
    inbound->SetPeerSeenAddress(Service("8.8.8.8:1"));
    inbound->FillStats(stats);
    EXPECT_EQ(stats.m_seen_local_address, "9.9.9.9:1");

    EXPECT_EQ(inbound->DisconnectText(false), "disconnecting peer=7");
    EXPECT_EQ(inbound->DisconnectText(true), "disconnecting peer=7 peeraddr=1.2.3.4:8333");
    EXPECT_EQ(ConnectionTypeToString(ConnectionType::BLOCK_RELAY), "block-relay-only");
    EXPECT_EQ(TransportTypeToString(TransportKind::DETECTING), "detecting");
}

TEST_F(NetPeerTest, OnlyAnInboundPeerCameThroughTheOnionService)
{
    ChecksThrow checks_throw;
    for (const ConnectionType type : {ConnectionType::OUTBOUND_FULL_RELAY, ConnectionType::MANUAL, ConnectionType::FEELER,
                                      ConnectionType::BLOCK_RELAY, ConnectionType::ADDR_FETCH}) {
        EXPECT_EQ(FailedCheckOf([&] { (void)MakeNode(type, 5'000'000, "", /*inbound_onion=*/true); }),
                  (FailedCheck{"conn_type_in == ConnectionType::INBOUND", "CNode"}))
            << ConnectionTypeToString(type);
    }
    EXPECT_EQ(FailedCheckOf([&] { (void)MakeNode(ConnectionType::INBOUND, 5'000'000, "", /*inbound_onion=*/true); }),
              FailedCheck{});
}

TEST_F(NetPeerTest, CloseTwiceIsHarmless)
{
    auto node = MakeNode();
    node->CloseSocketDisconnect();
    EXPECT_TRUE(node->m_disconnect_requested);
    node->CloseSocketDisconnect();
    LOCK(node->m_socket_mutex);
    EXPECT_EQ(node->m_socket, nullptr);
}
