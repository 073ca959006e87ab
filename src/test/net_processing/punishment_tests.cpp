// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Misbehaviour and the punishment of invalid blocks and headers, by permission and connection type.

#include <test/net_processing/peerman_fixture.h>

#include <consensus/validation.h>
#include <test/lib/failed_check.h>
#include <test/util/log_capture.h>

namespace {

using test::PeerManagerFixture;

// Drives the peer manager through the ways it drops a peer and checks who is spared. Two
// table-driven tests connect a fresh peer per row, trigger one offence and compare the disconnect
// flag, the discouragement and either the score or the log line. The eviction tests move the mock
// clock instead: peers connect at a fixed time, their block times are set, and one eviction call
// picks the surplus peer. The mock time must be set before the peers connect, because eviction
// depends on connection age.
class PunishmentTest : public PeerManagerFixture
{
};

TEST_F(PunishmentTest, MisbehavingPeers)
{
    struct Case {
        ConnectionType type;
        NetPermissionFlags permissions;
        std::string address;
        bool disconnected;
        bool discouraged;
    };
    const Case cases[]{
        {ConnectionType::INBOUND, NetPermissionFlags::None, "", true, true},
        {ConnectionType::OUTBOUND_FULL_RELAY, NetPermissionFlags::None, "", true, true},
        {ConnectionType::INBOUND, NetPermissionFlags::NoBan, "", false, false},
        {ConnectionType::MANUAL, NetPermissionFlags::None, "", false, false},
        // A local address is only disconnected.
        {ConnectionType::INBOUND, NetPermissionFlags::None, "127.0.0.1:9000", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ConnectionTypeToString(c.type) + " " + c.address);
        CNode& node{AddPeer(c.type, c.permissions, c.address)};
        // The connecting side speaks first in the version handshake, so a peer this node dialled
        // gets a send pass before its own version message arrives. An inbound peer starts with
        // that message.
        if (c.type != ConnectionType::INBOUND) SendPass(node);
        ReceiveRaw(node, "version", VersionPayload(PROTOCOL_VERSION, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                                                   GetTime<std::chrono::seconds>().count(), 7, "/x/", 0));
        ReceiveRaw(node, "verack", {});
        // This call only records the offence, hence the score of 100 read next. The send pass
        // after it decides on disconnecting and discouraging, and resets the score to 0 even for
        // the spared noban and manual peers.
        m_peerman->UnitTestMisbehaving(node.m_id);
        EXPECT_EQ(Stats(node).misbehavior_score, 100);
        SendPass(node);
        EXPECT_EQ(node.m_disconnect_requested.load(), c.disconnected);
        EXPECT_EQ(m_banman->IsDiscouraged(node.m_address), c.discouraged);
        // The mark is acted on once.
        EXPECT_EQ(Stats(node).misbehavior_score, 0);
    }
}

TEST_F(PunishmentTest, MisbehavingNeedsAKnownPeer)
{
    ChecksThrow checks_throw;
    // No peer in this test has the id 4242, so the lookup check fails. The expected value holds
    // the text of the checked expression and the function name, so renaming either one in the peer
    // manager breaks this test.
    EXPECT_EQ(FailedCheckOf([&] { m_peerman->UnitTestMisbehaving(4242); }),
              (FailedCheck{"GetPeerRef(peer_id)", "UnitTestMisbehaving"}));
}

TEST_F(PunishmentTest, InvalidBlocksAndHeadersByConnectionType)
{
    struct Case {
        ConnectionType type;
        NetPermissionFlags permissions;
        BlockValidationResult result;
        // Passed on to the punishment call. The two BLOCK_MUTATED rows differ only in this flag:
        // true leaves the peer alone, false disconnects it.
        bool via_compact;
        bool disconnected;
        // "block header" or "block" for a punished result, with the outcome; null when unpunished.
        const char* what;
        // Set or null together with the field above, since the expected log line formats both as
        // soon as that one is non-null.
        const char* outcome;
    };
    const Case cases[]{
        {ConnectionType::OUTBOUND_FULL_RELAY, NetPermissionFlags::None, BlockValidationResult::BLOCK_INVALID_HEADER, false, true, "block header", "simply disconnecting"},
        {ConnectionType::BLOCK_RELAY, NetPermissionFlags::None, BlockValidationResult::BLOCK_CONSENSUS, false, true, "block", "simply disconnecting"},
        {ConnectionType::ADDR_FETCH, NetPermissionFlags::None, BlockValidationResult::BLOCK_MISSING_PREV, false, true, "block header", "simply disconnecting"},
        {ConnectionType::INBOUND, NetPermissionFlags::None, BlockValidationResult::BLOCK_INVALID_HEADER, false, false, "block header", "tolerating"},
        {ConnectionType::MANUAL, NetPermissionFlags::None, BlockValidationResult::BLOCK_CONSENSUS, false, false, "block", "tolerating"},
        {ConnectionType::OUTBOUND_FULL_RELAY, NetPermissionFlags::NoBan, BlockValidationResult::BLOCK_CONSENSUS, false, false, "block", "tolerating"},
        // Compact blocks may fail for collisions: not punished.
        {ConnectionType::OUTBOUND_FULL_RELAY, NetPermissionFlags::None, BlockValidationResult::BLOCK_MUTATED, true, false, nullptr, nullptr},
        {ConnectionType::OUTBOUND_FULL_RELAY, NetPermissionFlags::None, BlockValidationResult::BLOCK_MUTATED, false, true, "block", "simply disconnecting"},
        {ConnectionType::OUTBOUND_FULL_RELAY, NetPermissionFlags::None, BlockValidationResult::BLOCK_TIME_FUTURE, false, false, nullptr, nullptr},
        {ConnectionType::OUTBOUND_FULL_RELAY, NetPermissionFlags::None, BlockValidationResult::BLOCK_HEADER_LOW_WORK, false, false, nullptr, nullptr},
    };
    // The outcome is read from the NET debug log, so the category and level must be on before the
    // capture starts.
    GlobalLogger().EnableCategory(VXLog::LogFlags::NET);
    GlobalLogger().SetCategoryLogLevel(VXLog::LogFlags::NET, VXLog::Level::Debug);
    for (const Case& c : cases) {
        SCOPED_TRACE(ConnectionTypeToString(c.type) + " result " + std::to_string(static_cast<int>(c.result)));
        CNode& node{ConnectPeer(c.type, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B, c.permissions)};
        ASSERT_FALSE(node.m_disconnect_requested);
        BlockValidationState state;
        // The reason "bad" does not appear in the expected log lines; the result code is what
        // varies between rows.
        state.Invalid(c.result, "bad");
        LogCapture log;
        m_impl->MaybePunishNodeForBlock(node.m_id, state, c.via_compact, "invalid header received");
        // A tolerated peer and an unpunished one both stay connected, so this flag cannot tell
        // them apart. The log check below does.
        EXPECT_EQ(node.m_disconnect_requested.load(), c.disconnected);
        // Nobody is discouraged on this path.
        EXPECT_FALSE(Discouraged(node));
        EXPECT_FALSE(m_banman->IsDiscouraged(node.m_address));
        // For peer 3 sending an invalid block over a block-relay connection the text is "] peer=3
        // got DoS score 100 on invalid block; simply disconnecting". An unpunished result logs the
        // caller's message after a colon instead. The trailing newline makes the match reach the
        // end of the line.
        EXPECT_TRUE(log.Contains(c.what ? tinyformat::formatString("] peer=%d got DoS score 100 on invalid %s; %s\n", node.m_id,
                                                                   c.what, c.outcome)
                                        : tinyformat::formatString("] peer=%d: invalid header received\n", node.m_id)));
    }
    GlobalLogger().DisableCategory(VXLog::LogFlags::NET);
}

} // namespace

namespace {

class EvictionTest : public PeerManagerFixture
{
};

TEST_F(EvictionTest, ExtraBlockRelayPeer)
{
    const int64_t start{1'700'000'000};
    SetMockTime(start);
    std::vector<CNode*> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(&ConnectPeer(ConnectionType::BLOCK_RELAY));
    // Three connections with one extra means two block-relay slots. Without a surplus the eviction
    // call would have nothing to choose.
    ASSERT_EQ(m_connman->ExtraBlockRelayCount(), 1);
    // Too young to go.
    SetMockTime(start + 10);
    m_peerman->CheckForStaleTipAndEvictPeers();
    for (CNode* node : peers) EXPECT_FALSE(node->m_disconnect_requested);
    // The newer of the two youngest that gave a block more recently stays: the other goes.
    peers[2]->m_last_new_block_time = std::chrono::seconds{start + 5};
    // At 31 seconds the peers are old enough, while at 10 they were not. peers[2] has a block time
    // and peers[1] has none, so peers[1] goes. peers[0] has none either but stays, as it is not
    // among the two youngest.
    SetMockTime(start + 31);
    m_peerman->CheckForStaleTipAndEvictPeers();
    EXPECT_FALSE(peers[0]->m_disconnect_requested);
    EXPECT_TRUE(peers[1]->m_disconnect_requested);
    EXPECT_FALSE(peers[2]->m_disconnect_requested);
}

TEST_F(EvictionTest, ExtraFullRelayPeer)
{
    const int64_t start{1'700'000'000};
    SetMockTime(start);
    std::vector<CNode*> peers;
    for (int i = 0; i < 9; ++i) peers.push_back(&ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY));
    // Nine connections against eight slots, so exactly one has to go.
    ASSERT_EQ(m_connman->ExtraFullOutboundCount(), 1);
    // The peer that announced a block least recently goes; on a tie the newest connection.
    for (int i = 0; i < 9; ++i) m_peerman->SetNodeStateValue(peers[i]->m_id, i == 4 ? 0 : 100 + i);
    // Raised beforehand so that the last check can show the eviction clearing it.
    m_connman->SetTryNewOutboundPeer(true);
    SetMockTime(start + 31);
    m_peerman->CheckForStaleTipAndEvictPeers();
    // peers[4] holds the value 0 and the others 100 to 108, so the minimum is unique and neither
    // the oldest nor the newest connection is the one chosen.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(peers[i]->m_disconnect_requested.load(), i == 4) << i;
    EXPECT_FALSE(m_connman->GetTryNewOutboundPeer());
}

} // namespace
