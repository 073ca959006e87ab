// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Address relay of the peer manager: the token bucket, the limits of a message, forwarding
// destinations, and what a legacy peer may be sent.

#include <test/net_processing/peerman_fixture.h>

#include <net.h>
#include <netaddress.h>
#include <netbase.h>
#include <test/util/log_capture.h>

#include <map>
#include <set>

namespace {

using test::PeerManagerFixture;

// Each test runs the peer manager on a mocked clock and then reads the state it keeps for a peer:
// counters, queued addresses and flags. Input comes in as real messages through the fixture, or
// straight through the forwarding and queueing calls of m_impl when one step is tested alone. The
// clock starts at START and moves only where a test sets it, so token refills and address ages are
// exact numbers. An inbound peer has to send "getaddr" before it can serve as a destination, which
// is why listeners are always set up that way.
constexpr int64_t START{1'700'000'000};

CAddress RoutableAddress(uint32_t n, int64_t time)
{
    const std::string text{"44." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
                           std::to_string(n & 255)};
    return CAddress{ResolveNumericService(text, 8333), NODE_NETWORK | NODE_WITNESS, NodeSeconds{std::chrono::seconds{time}}};
}

// The addresses follow one another from `first` and share one time. Tests that send several
// batches start them far enough apart that no address comes twice.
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

    // Uses the legacy encoding, which is the one an "addr" message carries; a test of "addrv2" has
    // to call Receive itself.
    void SendAddr(CNode& node, const std::vector<CAddress>& addrs) { Receive(node, "addr", CAddress::V1_NETWORK(addrs)); }

    // The reference owns nothing: it is usable only while the peer manager still holds the peer.
    Peer& PeerOf(const CNode& node) { return *m_impl->GetPeerRef(node.m_id); }
};

TEST_F(AddrRelayTest, TokenBucketOfANewPeer)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    // A new inbound peer starts with a single token, so the first of the ten addresses is
    // processed and nine are dropped.
    SendAddr(node, Addresses(1, 10, START - 3600));
    EXPECT_EQ(Stats(node).addr_processed, 1U);
    EXPECT_EQ(Stats(node).addr_rate_limited, 9U);
    // A tenth of a token per second.
    SetMockTime(START + 100);
    // 100 seconds at 0.1 token each refill 10 tokens, exactly enough for this batch: processed
    // goes from 1 to 11 and the limited count stays at 9.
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
    // One address fewer than the 1,000 of a full message is what ends the request. Running out of
    // tokens is no offence, so the peer is still not discouraged afterwards.
    SendAddr(node, Addresses(5000, 999, START - 60));
    EXPECT_FALSE(PeerOf(node).m_getaddr_outstanding);
    EXPECT_FALSE(Discouraged(node));
    // 1,001 addresses break the limit of a single message, and that is punished whatever the token
    // bucket holds.
    SendAddr(node, Addresses(9000, 1001, START - 60));
    EXPECT_TRUE(Discouraged(node));
}

TEST_F(AddrRelayTest, ForwardingDestinationsAreStableWithinTheDay)
{
    CNode& source{ConnectPeer(ConnectionType::INBOUND)};
    std::vector<CNode*> listeners;
    // There must be more listeners than destinations. With only two, each call would pick the same
    // pair and the comparison of the two sets would prove nothing.
    for (int i = 0; i < 6; ++i) {
        listeners.push_back(&ConnectPeer(ConnectionType::INBOUND));
        Receive(*listeners.back(), "getaddr"); // takes part in address relay from now on
    }
    const CAddress addr{RoutableAddress(7, START)};
    // Reading the destinations also clears them. The known-address filter has to be reset along
    // with the queue, or the next forwarding of the same address would be held back as already
    // known to the peer. Call it once after each forwarding.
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
    // The clock moves by a second so that the second choice is made at another time and still has
    // to name the same two peers.
    SetMockTime(START + 1);
    m_impl->ForwardAddress(source.m_id, addr, /*reachable=*/true);
    EXPECT_EQ(destinations(), first);
    // An unreachable address goes to one or two peers.
    m_impl->ForwardAddress(source.m_id, addr, /*reachable=*/false);
    // The size is kept in a variable because a second call of the lambda would find the queues
    // already emptied.
    const size_t unreachable{destinations().size()};
    EXPECT_TRUE(unreachable == 1 || unreachable == 2) << unreachable;
}

TEST_F(AddrRelayTest, AddressNeedingAddrv2NeverGoesToALegacyPeer)
{
    CNode& source{ConnectPeer(ConnectionType::INBOUND)};
    CNode& legacy{ConnectPeer(ConnectionType::INBOUND)};
    Receive(legacy, "getaddr");
    // The test would mean nothing for a peer that had asked for the newer address format, so this
    // is a precondition and not a result.
    ASSERT_FALSE(PeerOf(legacy).m_prefers_addrv2);
    CNetAddr onion;
    // A version 3 onion address does not fit the 16 address bytes of the legacy format.
    ASSERT_TRUE(onion.SetFromSpecialName("pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion"));
    const CAddress tor{CService{onion, 9050}, NODE_NETWORK, NodeSeconds{std::chrono::seconds{START}}};
    // The only peer that takes addresses cannot be sent this one: nothing is queued.
    for (int i = 0; i < 5; ++i) m_impl->ForwardAddress(source.m_id, tor, /*reachable=*/false);
    EXPECT_TRUE(PeerOf(legacy).m_addr_queue.empty());
    // Queueing directly skips the choice of destinations, so this shows that the queue itself
    // turns the address away as well.
    m_impl->QueueAddressForPeer(PeerOf(legacy), tor);
    EXPECT_TRUE(PeerOf(legacy).m_addr_queue.empty());
}

TEST_F(AddrRelayTest, GetaddrIsAnsweredOnceAndOnlyInbound)
{
    CNode& outbound{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    Receive(outbound, "getaddr");
    EXPECT_FALSE(PeerOf(outbound).m_getaddr_answered);
    CNode& inbound{ConnectPeer(ConnectionType::INBOUND)};
    // The same message also switches address relay on for an inbound peer, which the other tests
    // rely on to create listeners.
    Receive(inbound, "getaddr");
    EXPECT_TRUE(PeerOf(inbound).m_getaddr_answered);
    EXPECT_TRUE(PeerOf(inbound).m_addr_relay_enabled);
}

TEST_F(AddrRelayTest, BlockRelayOnlyPeerIsNeverListenedTo)
{
    CNode& node{ConnectPeer(ConnectionType::BLOCK_RELAY)};
    ASSERT_FALSE(PeerOf(node).m_addr_relay_enabled);
    // Both the category and its level must be set before the messages arrive, as the expected
    // lines are logged at debug level.
    GlobalLogger().EnableCategory(VXLog::LogFlags::NET);
    GlobalLogger().SetCategoryLogLevel(VXLog::LogFlags::NET, VXLog::Level::Debug);
    LogCapture log;
    // Not even an oversized message counts against it: the message is dropped unread.
    SendAddr(node, Addresses(1, 1001, START - 60));
    Receive(node, "addrv2", CAddress::V2_NETWORK(Addresses(2000, 3, START - 60)));
    GlobalLogger().DisableCategory(VXLog::LogFlags::NET);
    // The expected lines end in a newline after the id, so that peer=1 cannot be satisfied by a
    // line about peer=12.
    const std::string id{std::to_string(node.m_id)};
    EXPECT_TRUE(log.Contains("[net:debug] ignoring addr message from block-relay-only peer=" + id + "\n"));
    EXPECT_TRUE(log.Contains("[net:debug] ignoring addrv2 message from block-relay-only peer=" + id + "\n"));
    EXPECT_FALSE(PeerOf(node).m_addr_relay_enabled);
    EXPECT_FALSE(Discouraged(node));
    EXPECT_EQ(Stats(node).addr_processed, 0U);
    EXPECT_EQ(m_addrman.Count(), 0U);
}

TEST_F(AddrRelayTest, ImplausibleTimesBecomeFiveDaysAgo)
{
    // The Addr permission lifts the rate limit. Without it a new inbound peer has one token, and
    // only one of the six addresses would be processed.
    CNode& source{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B, NetPermissionFlags::Addr)};
    std::vector<CNode*> listeners;
    for (int i = 0; i < 2; ++i) {
        listeners.push_back(&ConnectPeer(ConnectionType::INBOUND));
        Receive(*listeners.back(), "getaddr");
    }
    constexpr int64_t FIVE_DAYS{432'000};
    constexpr int64_t PENALTY{7'200};
    struct Case {
        int64_t time;
        int64_t stored; //!< after the address manager's penalty
        bool forwarded;
    };
    // The cases sit on both sides of each limit: 100,000,000 is replaced and 100,000,001 kept,
    // START + 600 is kept and START + 601 replaced. A replaced time ends up as 1,700,000,000 -
    // 432,000 - 7,200 = 1,699,560,800.
    const std::vector<Case> cases{
        {0, START - FIVE_DAYS - PENALTY, false},
        {100'000'000, START - FIVE_DAYS - PENALTY, false},
        {100'000'001, 100'000'001 - PENALTY, false},
        {START + 600, START + 600 - PENALTY, true},
        {START + 601, START - FIVE_DAYS - PENALTY, false},
        {START + 3600, START - FIVE_DAYS - PENALTY, false},
    };
    std::vector<CAddress> sent;
    for (size_t i = 0; i < cases.size(); ++i) sent.push_back(RoutableAddress(static_cast<uint32_t>(100 + i), cases[i].time));
    SendAddr(source, sent);
    ASSERT_EQ(Stats(source).addr_processed, cases.size());

    // Keyed by address and port alone, because the time is the very thing that may have been
    // rewritten on the way in.
    std::map<CService, int64_t> stored;
    for (const CAddress& addr : m_addrman.GetAddr(0, 0, std::nullopt, /*filtered=*/false)) {
        stored[addr] = addr.nTime.time_since_epoch().count();
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].time);
        ASSERT_TRUE(stored.contains(sent[i]));
        EXPECT_EQ(stored[sent[i]], cases[i].stored);
        // Both listeners are destinations of a reachable address; only fresh ones are forwarded.
        for (CNode* listener : listeners) {
            const auto& queue{PeerOf(*listener).m_addr_queue};
            EXPECT_EQ(std::find(queue.begin(), queue.end(), sent[i]) != queue.end(), cases[i].forwarded);
        }
    }
}

TEST_F(AddrRelayTest, OwnAddressIsAnnouncedOnceOutOfInitialDownloadAndAgainWithAFreshFilter)
{
    // The clock is set from the tip and not from START, so that the block added next is recent
    // enough to end the initial download.
    SetMockTime(int64_t{m_builder.Tip()->nTime} + 600 + 60);
    ExtendChain(1);
    WITH_LOCK(cs_main, m_builder.Chainman().UpdateIBDStatus());
    ASSERT_FALSE(m_builder.Chainman().IsInInitialBlockDownload());
    const CService local{ResolveNumericService("8.8.4.4", 18444)};
    ASSERT_TRUE(AddLocal(local, LOCAL_SCORE_MANUAL));
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    Receive(node, "getaddr");
    Peer& peer{PeerOf(node)};
    (void)TakeSent(node);

    // Not while the node does not listen.
    g_listen_enabled = false;
    SendPass(node);
    EXPECT_FALSE(FindSent(node, "addr"));
    g_listen_enabled = true;
    {
        LOCK(peer.m_addr_timer_mutex);
        // Zero means that no announcement has been made yet. The pass with listening switched off
        // must leave it so, or the first real announcement would be put off.
        EXPECT_EQ(peer.m_next_self_announce_time, std::chrono::microseconds{0});
        // Makes the send timer due again, whatever the previous pass set it to.
        peer.m_next_addr_time = std::chrono::microseconds{0};
    }

    // Gives an empty list when no "addr" was sent, so a caller can check for silence and for
    // content in the same way.
    const auto announced{[&]() -> std::vector<CAddress> {
        const std::optional<test::SentMessage> msg{FindSent(node, "addr")};
        if (!msg) return {};
        std::vector<CAddress> addrs;
        DataStream stream{msg->Stream()};
        stream >> CAddress::V1_NETWORK(addrs);
        return addrs;
    }};
    const auto now{GetTime<std::chrono::seconds>()};
    SendPass(node);
    const std::vector<CAddress> first{announced()};
    ASSERT_EQ(first.size(), 1U);
    // The cast limits the comparison to address and port; services and time are checked on their
    // own below.
    EXPECT_EQ(static_cast<const CService&>(first[0]), local);
    EXPECT_EQ(first[0].nServices, static_cast<uint64_t>(peer.m_offered_services));
    EXPECT_EQ(first[0].nTime, NodeSeconds{now});
    {
        LOCK(peer.m_addr_timer_mutex);
        EXPECT_GT(peer.m_next_self_announce_time, GetTime<std::chrono::microseconds>());
    }
    // Until the next announcement is due nothing is repeated, even once the send timer allows it.
    {
        LOCK(peer.m_addr_timer_mutex);
        peer.m_next_addr_time = std::chrono::microseconds{0};
    }
    SendPass(node);
    EXPECT_TRUE(announced().empty());
    // The next announcement forgets what the peer was sent, so the address goes out again.
    {
        LOCK(peer.m_addr_timer_mutex);
        // One microsecond in the past is due but not zero, which marks this as a repeated
        // announcement and not the first one.
        peer.m_next_self_announce_time = GetTime<std::chrono::microseconds>() - std::chrono::microseconds{1};
        peer.m_next_addr_time = std::chrono::microseconds{0};
    }
    SendPass(node);
    EXPECT_EQ(announced().size(), 1U);
    // The local address is registered outside the fixture, so it has to be taken out again before
    // other tests run.
    RemoveLocal(local);
}

} // namespace
