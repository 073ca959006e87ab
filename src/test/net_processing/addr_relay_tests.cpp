// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Address relay of the peer manager: the token bucket, the limits of a message, forwarding
// destinations, and what a legacy peer may be sent.

#include <test/net_processing/peerman_fixture.h>

#include <netaddress.h>
#include <netbase.h>

#include <set>

namespace {

using test::PeerManagerFixture;

constexpr int64_t START{1'700'000'000};

CAddress RoutableAddress(uint32_t n, int64_t time)
{
    const std::string text{"44." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
                           std::to_string(n & 255)};
    return CAddress{ResolveNumericService(text, 8333), NODE_NETWORK | NODE_WITNESS, NodeSeconds{std::chrono::seconds{time}}};
}

std::vector<CAddress> Addresses(uint32_t first, uint32_t count, int64_t time)
{
    std::vector<CAddress> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(RoutableAddress(first + i, time));
    return out;
}

class AddrRelayTest : public PeerManagerFixture
{
protected:
    AddrRelayTest() { SetMockTime(START); }

    void SendAddr(CNode& node, const std::vector<CAddress>& addrs) { Receive(node, "addr", CAddress::V1_NETWORK(addrs)); }

    Peer& PeerOf(const CNode& node) { return *m_impl->GetPeerRef(node.m_id); }
};

TEST_F(AddrRelayTest, TokenBucketOfANewPeer)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    SendAddr(node, Addresses(1, 10, START - 3600));
    EXPECT_EQ(Stats(node).addr_processed, 1U);
    EXPECT_EQ(Stats(node).addr_rate_limited, 9U);
    // A tenth of a token per second.
    SetMockTime(START + 100);
    SendAddr(node, Addresses(100, 10, START - 3600));
    EXPECT_EQ(Stats(node).addr_processed, 11U);
    EXPECT_EQ(Stats(node).addr_rate_limited, 9U);
}

TEST_F(AddrRelayTest, AnswerToOurGetaddrIsTakenInFull)
{
    // The handshake of an outbound peer sends "getaddr" and grants 1,000 more tokens.
    CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    EXPECT_TRUE(PeerOf(node).m_getaddr_outstanding);
    SendAddr(node, Addresses(1, 1000, START - 60));
    EXPECT_EQ(Stats(node).addr_processed, 1000U);
    EXPECT_EQ(Stats(node).addr_rate_limited, 0U);
    // A full answer may be followed by more: the request stays outstanding. A shorter one ends it.
    EXPECT_TRUE(PeerOf(node).m_getaddr_outstanding);
    SendAddr(node, Addresses(5000, 999, START - 60));
    EXPECT_FALSE(PeerOf(node).m_getaddr_outstanding);
    EXPECT_FALSE(Discouraged(node));
    SendAddr(node, Addresses(9000, 1001, START - 60));
    EXPECT_TRUE(Discouraged(node));
}

TEST_F(AddrRelayTest, ForwardingDestinationsAreStableWithinTheDay)
{
    CNode& source{ConnectPeer(ConnectionType::INBOUND)};
    std::vector<CNode*> listeners;
    for (int i = 0; i < 6; ++i) {
        listeners.push_back(&ConnectPeer(ConnectionType::INBOUND));
        Receive(*listeners.back(), "getaddr"); // takes part in address relay from now on
    }
    const CAddress addr{RoutableAddress(7, START)};
    const auto destinations = [&] {
        std::set<NodeId> got;
        for (CNode* node : listeners) {
            Peer& peer{PeerOf(*node)};
            if (!peer.m_addr_queue.empty()) got.insert(node->m_id);
            peer.m_addr_queue.clear();
            peer.m_addr_known->Reset();
        }
        return got;
    };
    m_impl->ForwardAddress(source.m_id, addr, /*reachable=*/true);
    const std::set<NodeId> first{destinations()};
    EXPECT_EQ(first.size(), 2U);
    EXPECT_FALSE(PeerOf(source).m_addr_queue.size());
    SetMockTime(START + 1);
    m_impl->ForwardAddress(source.m_id, addr, /*reachable=*/true);
    EXPECT_EQ(destinations(), first);
    // An unreachable address goes to one or two peers.
    m_impl->ForwardAddress(source.m_id, addr, /*reachable=*/false);
    const size_t unreachable{destinations().size()};
    EXPECT_TRUE(unreachable == 1 || unreachable == 2) << unreachable;
}

TEST_F(AddrRelayTest, AddressNeedingAddrv2NeverGoesToALegacyPeer)
{
    CNode& source{ConnectPeer(ConnectionType::INBOUND)};
    CNode& legacy{ConnectPeer(ConnectionType::INBOUND)};
    Receive(legacy, "getaddr");
    ASSERT_FALSE(PeerOf(legacy).m_prefers_addrv2);
    CNetAddr onion;
    ASSERT_TRUE(onion.SetFromSpecialName("pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion"));
    const CAddress tor{CService{onion, 9050}, NODE_NETWORK, NodeSeconds{std::chrono::seconds{START}}};
    // The only peer that takes addresses cannot be sent this one: nothing is queued.
    for (int i = 0; i < 5; ++i) m_impl->ForwardAddress(source.m_id, tor, /*reachable=*/false);
    EXPECT_TRUE(PeerOf(legacy).m_addr_queue.empty());
    m_impl->QueueAddressForPeer(PeerOf(legacy), tor);
    EXPECT_TRUE(PeerOf(legacy).m_addr_queue.empty());
}

TEST_F(AddrRelayTest, GetaddrIsAnsweredOnceAndOnlyInbound)
{
    CNode& outbound{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    Receive(outbound, "getaddr");
    EXPECT_FALSE(PeerOf(outbound).m_getaddr_answered);
    CNode& inbound{ConnectPeer(ConnectionType::INBOUND)};
    Receive(inbound, "getaddr");
    EXPECT_TRUE(PeerOf(inbound).m_getaddr_answered);
    EXPECT_TRUE(PeerOf(inbound).m_addr_relay_enabled);
}

} // namespace
