// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The message loop around the dispatcher: what it takes from a peer's receive queue and when, and
// what a handler's exception leaves behind.

#include <test/net_processing/peerman_fixture.h>

#include <logging.h>
#include <test/p2p/transport_test_util.h>
#include <test/util/log_capture.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using test::PeerManagerFixture;
using test::Payload;

class MessageLoopTest : public PeerManagerFixture
{
protected:
    /** Puts a framed message into the peer's receive queue, as the socket thread does. */
    static void Queue(CNode& node, const std::string& type, const std::vector<unsigned char>& payload)
    {
        bool complete{false};
        ASSERT_TRUE(node.AcceptReceivedBytes(V1Frame(type, payload), complete));
        ASSERT_TRUE(complete);
        node.QueueReceivedForProcessing();
    }
    bool Loop(CNode& node) { return m_peerman->ProcessMessages(&node, m_interrupt); }
    /** The nonce of the last "pong" pushed to the peer since the last look, if one was. */
    std::optional<uint64_t> Pong(const CNode& node)
    {
        std::optional<uint64_t> nonce;
        for (const test::SentMessage& msg : TakeSent(node)) {
            if (msg.type != "pong") continue;
            DataStream stream{msg.Stream()};
            stream >> nonce.emplace();
        }
        return nonce;
    }
};

TEST_F(MessageLoopTest, AHandlerExceptionIsLoggedAndTheNextMessageIsServed)
{
    const ScopedLogCategory net{VXLog::NET};
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    // A ping whose nonce ends early, then a whole one.
    Queue(node, "ping", {0x01, 0x02, 0x03});
    Queue(node, "ping", Payload(uint64_t{0x1234}));
    {
        LogCapture log;
        // The more-work flag as it stood when the handler threw: another message is queued.
        EXPECT_TRUE(Loop(node));
        bool found{false};
        for (const std::string& line : log.Lines()) {
            const size_t at{line.find("ProcessMessages(ping, 3 bytes): Exception 'DataStream::read(): end of data' (")};
            if (at == std::string::npos) continue;
            found = true;
            EXPECT_NE(line.find(") caught", at), std::string::npos) << line;
            // The type name is given without the leading '*' some names carry.
            EXPECT_EQ(line.find("(*"), std::string::npos) << line;
        }
        EXPECT_TRUE(found);
    }
    // Neither punished nor disconnected, and the loop goes on with the next message.
    EXPECT_FALSE(node.m_disconnect_requested);
    EXPECT_EQ(Stats(node).misbehavior_score, 0);
    EXPECT_FALSE(Pong(node));
    EXPECT_FALSE(Loop(node));
    EXPECT_EQ(Pong(node), uint64_t{0x1234});

    // The failing message last in the queue: nothing more to do after it.
    Queue(node, "feefilter", {0x01});
    EXPECT_FALSE(Loop(node));
    EXPECT_FALSE(Pong(node));
    EXPECT_FALSE(node.m_disconnect_requested);
    EXPECT_FALSE(Loop(node));
}

TEST_F(MessageLoopTest, AnOutboundPeerIsReadOnlyAfterOurVersionWentOut)
{
    CNode& node{AddPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    Queue(node, "version",
          VersionPayload(PROTOCOL_VERSION, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B, GetTime<std::chrono::seconds>().count(),
                         7, "/test:1/", 0));
    // Our version has not gone out: the peer's stays queued, nothing is answered.
    EXPECT_FALSE(Loop(node));
    EXPECT_FALSE(Loop(node));
    EXPECT_TRUE(TakeSent(node).empty());
    EXPECT_GT(node.ProcessQueueBytes(), 0u);

    SendPass(node);
    EXPECT_TRUE(FindSent(node, "version"));
    EXPECT_FALSE(Loop(node));
    EXPECT_EQ(node.ProcessQueueBytes(), 0u);
    EXPECT_TRUE(FindSent(node, "verack"));

    // An inbound peer is read at once: it speaks first.
    CNode& inbound{AddPeer(ConnectionType::INBOUND)};
    Queue(inbound, "version",
          VersionPayload(PROTOCOL_VERSION, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B, GetTime<std::chrono::seconds>().count(),
                         8, "/test:1/", 0));
    EXPECT_FALSE(Loop(inbound));
    EXPECT_TRUE(FindSent(inbound, "verack"));
}

TEST_F(MessageLoopTest, NothingIsReadWhileThePeersSendBufferIsFull)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    Queue(node, "ping", Payload(uint64_t{77}));
    Queue(node, "ping", Payload(uint64_t{78}));
    node.m_send_paused = true;
    EXPECT_FALSE(Loop(node));
    EXPECT_FALSE(Pong(node));
    EXPECT_GT(node.ProcessQueueBytes(), 0u);

    // Once the buffer drains, one message a call, in the order received.
    node.m_send_paused = false;
    EXPECT_TRUE(Loop(node));
    EXPECT_EQ(Pong(node), uint64_t{77});
    EXPECT_FALSE(Loop(node));
    EXPECT_EQ(Pong(node), uint64_t{78});
    EXPECT_EQ(node.ProcessQueueBytes(), 0u);
}

} // namespace
