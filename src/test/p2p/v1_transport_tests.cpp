// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The plaintext transport: framing of received bytes and the send state machine. Messages are
// framed by hand here (message start, padded type, size, first 4 bytes of the double SHA-256).
//
// Transports live on the heap: their locks would otherwise reuse stack addresses of earlier tests'
// locks, which the thread sanitizer takes for one lock and reports as an order inversion.

#include <chainparams.h>
#include <crypto/sha256.h>
#include <memusage.h>
#include <net_transport.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <test/p2p/transport_test_util.h>
#include <test/util/log_capture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Received = ReceivedMessage;

// Fills in what the caller leaves out: a missing size becomes the payload's length and a missing
// checksum is computed. The default message start is evaluated at each call, so the chain selected
// at that moment decides it; the fixture selects MAIN first.
std::vector<uint8_t> Frame(const std::string& type_field, std::span<const uint8_t> payload, std::optional<uint32_t> size = {},
                           std::optional<std::vector<uint8_t>> checksum = {},
                           MessageStartBytes magic = CurrentChainParams().MessageStart())
{
    return V1Frame(type_field, payload, size, std::move(checksum), magic);
}

std::vector<uint8_t> Checksum(std::span<const uint8_t> payload) { return V1Checksum(payload); }

/** Feeds bytes in chunks of `chunk`. */
bool Feed(Transport& t, std::span<const uint8_t> bytes, std::vector<Received>& out, size_t chunk = SIZE_MAX)
{
    // The chunk size ignores how much is left, because FeedTransport caps it at the remaining
    // bytes; SIZE_MAX therefore means one single chunk. It must not be zero, or the outer loop
    // there would never advance.
    return FeedTransport(t, bytes, out, [chunk](size_t) { return chunk; });
}

// A reproducible pattern, so that expected payloads can be rebuilt instead of stored. Seed 1 gives
// 1, 32, 63 and so on modulo 256. As 31 is odd, the values repeat only after 256 bytes, which
// makes a lost or shifted byte visible.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
    return v;
}

// Both members exist before a test body runs: frames need the selected chain for their message
// start, and the tests that look for log lines need the NET category enabled.
class V1TransportTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::MAIN};
    NetDebugLogging m_net_logging;
};

} // namespace

TEST_F(V1TransportTest, EmptyPayloadChecksumAndHeaderLayout)
{
    // The empty payload's checksum is the start of the double SHA-256 of nothing.
    EXPECT_EQ(HexOf(Checksum({})), "5df6e0e2");
    const auto framed = Frame("verack", {});
    // The four pieces are message start (4 bytes), type padded with zeros (12), size (4) and
    // checksum (4), 24 bytes in all.
    EXPECT_EQ(HexOf(framed), "5a565121" "76657261636b000000000000" "00000000" "5df6e0e2");

    auto t_owner = std::make_unique<V1Transport>(0);
    V1Transport& t = *t_owner;
    std::vector<Received> got;
    ASSERT_TRUE(Feed(t, framed, got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "verack");
    EXPECT_FALSE(got[0].rejected);
    // The raw size counts the header, so an empty payload still gives 24.
    EXPECT_EQ(got[0].raw_size, 24u);
}

TEST_F(V1TransportTest, ChunkingNeverChangesTheMessages)
{
    std::vector<uint8_t> stream;
    // The 12-letter type fills its field and leaves no terminating zero. The last payload is
    // larger than the 65536-byte chunk, so that message is split there too.
    const std::vector<std::pair<std::string, size_t>> msgs{{"ping", 8}, {"tx", 1000}, {"abcdefghijkl", 3}, {"block", 70000}};
    for (const auto& [type, n] : msgs) {
        // The seed is the length modulo 256 (1000 gives 232), so each message has its own content
        // and the check below can rebuild it from the length alone.
        const auto framed = Frame(type, Bytes(n, static_cast<uint8_t>(n)));
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    // 1 splits every header field, 7 cuts across field borders, 24 is exactly one header, and 25
    // adds the first payload byte. 65536 holds the first three messages (1083 bytes with headers)
    // and part of the fourth.
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{24}, size_t{25}, size_t{65536}, SIZE_MAX}) {
        SCOPED_TRACE(chunk);
        auto t_owner = std::make_unique<V1Transport>(1);
        V1Transport& t = *t_owner;
        std::vector<Received> got;
        ASSERT_TRUE(Feed(t, stream, got, chunk));
        ASSERT_EQ(got.size(), msgs.size());
        for (size_t i = 0; i < msgs.size(); ++i) {
            EXPECT_EQ(got[i].type, msgs[i].first);
            EXPECT_EQ(got[i].payload, Bytes(msgs[i].second, static_cast<uint8_t>(msgs[i].second)));
            EXPECT_FALSE(got[i].rejected);
            EXPECT_EQ(got[i].raw_size, msgs[i].second + 24);
        }
    }
}

TEST_F(V1TransportTest, HeaderConsumedAloneThenPayload)
{
    auto t_owner = std::make_unique<V1Transport>(2);
    V1Transport& t = *t_owner;
    const auto framed = Frame("ping", Bytes(8, 1));
    std::span<const uint8_t> span{framed};
    // ReceivedBytes moves the span past what it took. Of the 32 bytes it takes the 24 of the
    // header and stops, so a caller has to loop until the span is empty.
    ASSERT_TRUE(t.ReceivedBytes(span));
    EXPECT_EQ(span.size(), 8u); // only the header was taken
    EXPECT_FALSE(t.ReceivedMessageComplete());
    ASSERT_TRUE(t.ReceivedBytes(span));
    EXPECT_TRUE(span.empty());
    ASSERT_TRUE(t.ReceivedMessageComplete());

    // While the message waits, nothing more is consumed.
    const auto next = Frame("pong", Bytes(8, 2));
    std::span<const uint8_t> more{next};
    // The call succeeds although it takes nothing. GetReceivedMessage has to be called first to
    // make room, which is why FeedTransport fetches a message as soon as it is complete.
    ASSERT_TRUE(t.ReceivedBytes(more));
    EXPECT_EQ(more.size(), next.size());
}

TEST_F(V1TransportTest, HeaderFailuresAtTheTwentyFourthByte)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> header;
        const char* log;
    };
    // The first byte already differs from MAIN's 5a, yet the loop below expects 23 bytes to be
    // accepted: the check waits for the whole header.
    const MessageStartBytes other_magic{0xf9, 0xbe, 0xb4, 0xd9};
    // The payloads are empty, so each frame is just a 24-byte header, and the size is given
    // explicitly. The zero checksum plays no part, as the failure comes before any payload.
    const std::vector<Case> cases{
        {"wrong message start", Frame("version", {}, 0, std::vector<uint8_t>(4), other_magic),
         "Header error: Wrong MessageStart f9beb4d9 received, peer=3"},
        {"size above the limit", Frame("block", {}, 4'000'001, std::vector<uint8_t>(4)),
         "Header error: Size too large (block, 4000001 bytes), peer=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        auto t_owner = std::make_unique<V1Transport>(3);
        V1Transport& t = *t_owner;
        for (size_t i = 0; i < 23; ++i) {
            std::span<const uint8_t> one{&c.header[i], 1};
            ASSERT_TRUE(t.ReceivedBytes(one)) << i;
            EXPECT_TRUE(one.empty());
        }
        std::span<const uint8_t> last{&c.header[23], 1};
        EXPECT_FALSE(t.ReceivedBytes(last));
        EXPECT_EQ(last.size(), 1u); // not consumed
        EXPECT_TRUE(log.Contains(c.log));

        // The next call starts a fresh header.
        std::vector<Received> got;
        // This uses the same transport on purpose. Had the 23 accepted bytes been kept, the first
        // byte of this frame would have completed the old header and failed again.
        ASSERT_TRUE(Feed(t, Frame("ping", Bytes(8, 3)), got));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, "ping");
    }

    // Exactly the limit is accepted.
    auto t_owner = std::make_unique<V1Transport>(4);
    V1Transport& t = *t_owner;
    // Only the header is sent. The announced 4,000,000 bytes never arrive, so the message stays
    // incomplete without being an error.
    const auto header = Frame("block", {}, 4'000'000, std::vector<uint8_t>(4));
    std::span<const uint8_t> span{header};
    EXPECT_TRUE(t.ReceivedBytes(span));
    EXPECT_TRUE(span.empty());
    EXPECT_FALSE(t.ReceivedMessageComplete());
}

TEST_F(V1TransportTest, RejectedMessagesKeepTheConnection)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> framed;
        const char* log;
    };
    const auto payload = Bytes(5, 9);
    // The explicit lengths 5 and 6 are needed where the text holds a zero, since a plain literal
    // would end there. The expected log shows "ping" for the type with byte 0x1f, so that byte is
    // left out of the text, and only the part before the zero in the third case.
    const std::vector<Case> cases{
        {"byte below 32", Frame(std::string{"pi\x1fng", 5}, payload), "Header error: Invalid message type (ping, 5 bytes), peer=5"},
        {"byte above 126", Frame(std::string{"pi\x7fng", 5}, payload), "Header error: Invalid message type"},
        {"data after the zero", Frame(std::string{"ping\0x", 6}, payload), "Header error: Invalid message type (ping, 5 bytes), peer=5"},
        {"wrong checksum", Frame("ping", payload, {}, std::vector<uint8_t>{1, 2, 3, 4}),
         "Header error: Wrong checksum (ping, 5 bytes), expected "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        auto t_owner = std::make_unique<V1Transport>(5);
        V1Transport& t = *t_owner;
        auto stream = c.framed;
        const auto next = Frame("pong", Bytes(8, 4));
        // A valid message follows each bad one. It is only recognised if the rejected message's
        // payload was consumed in full, leaving the stream at a header boundary.
        stream.insert(stream.end(), next.begin(), next.end());
        std::vector<Received> got;
        ASSERT_TRUE(Feed(t, stream, got));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[0].rejected);
        EXPECT_FALSE(got[1].rejected);
        EXPECT_EQ(got[1].type, "pong");
        EXPECT_TRUE(log.Contains(c.log));
    }
    // A wrong checksum names the computed and the received bytes.
    LogCapture log;
    auto t_owner = std::make_unique<V1Transport>(6);
    V1Transport& t = *t_owner;
    std::vector<Received> got;
    // With an empty payload the computed checksum is the fixed 5df6e0e2, so the whole log line can
    // be compared.
    ASSERT_TRUE(Feed(t, Frame("ping", {}, {}, std::vector<uint8_t>{1, 2, 3, 4}), got));
    EXPECT_TRUE(log.Contains("Header error: Wrong checksum (ping, 0 bytes), expected 5df6e0e2 was 01020304, peer=6"));
}

// One message is sent as header, then payload. The transport takes the next message only after
// both parts are marked sent, here after 10 + 14 + 8 bytes.
TEST_F(V1TransportTest, SendStateMachine)
{
    auto t_owner = std::make_unique<V1Transport>(7);
    V1Transport& t = *t_owner;
    // Nothing pending: nothing to send.
    {
        const auto [bytes, more, type] = t.GetBytesToSend(false);
        EXPECT_TRUE(bytes.empty());
        EXPECT_FALSE(more);
    }
    CSerializedNetMsg msg;
    msg.m_type = "ping";
    msg.data = Bytes(8, 5);
    ASSERT_TRUE(t.SetMessageToSend(msg));
    EXPECT_TRUE(msg.data.empty()); // moved from

    const auto expected = Frame("ping", Bytes(8, 5));
    {
        const auto [bytes, more, type] = t.GetBytesToSend(false);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), std::vector<uint8_t>(expected.begin(), expected.begin() + 24));
        EXPECT_TRUE(more); // the payload follows
        EXPECT_EQ(type, "ping");
    }
    t.MarkBytesSent(10);
    CSerializedNetMsg second;
    second.m_type = "verack";
    EXPECT_FALSE(t.SetMessageToSend(second)); // header half sent
    {
        const auto [bytes, more, type] = t.GetBytesToSend(false);
        EXPECT_EQ(bytes.size(), 14u);
    }
    t.MarkBytesSent(14);
    {
        const auto [bytes, more, type] = t.GetBytesToSend(false);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), Bytes(8, 5));
        EXPECT_FALSE(more);
        // The argument says whether another message is waiting. With the payload as the last part,
        // it alone decides the second result.
        const auto [bytes2, more2, type2] = t.GetBytesToSend(true);
        EXPECT_TRUE(more2);
    }
    EXPECT_FALSE(t.SetMessageToSend(second)); // payload not sent
    t.MarkBytesSent(8);
    EXPECT_EQ(t.GetSendMemoryUsage(), sizeof(CSerializedNetMsg)); // payload released
    ASSERT_TRUE(t.SetMessageToSend(second));

    // Empty payload: more-to-send only when a next message waits.
    {
        const auto [bytes, more, type] = t.GetBytesToSend(false);
        // Without a payload the header is the whole message, so there is no second part to
        // announce.
        EXPECT_EQ(HexOf(std::vector<uint8_t>(bytes.begin(), bytes.end())), HexOf(Frame("verack", {})));
        EXPECT_FALSE(more);
        const auto [bytes2, more2, type2] = t.GetBytesToSend(true);
        EXPECT_TRUE(more2);
    }
    t.MarkBytesSent(24);
    CSerializedNetMsg third;
    third.m_type = "tx";
    third.data = Bytes(100, 1);
    ASSERT_TRUE(t.SetMessageToSend(third));
    // The record plus the rounded heap block of 100 bytes: 16 x floor(131 / 16) = 128.
    EXPECT_EQ(t.GetSendMemoryUsage(), sizeof(CSerializedNetMsg) + 128);
}

// Plaintext has no key exchange to derive a session id from, so the field stays empty.
TEST_F(V1TransportTest, ReportsV1WithoutSessionAndNeverReconnects)
{
    auto t_owner = std::make_unique<V1Transport>(8);
    V1Transport& t = *t_owner;
    EXPECT_EQ(t.GetInfo().transport_type, TransportKind::V1);
    EXPECT_FALSE(t.GetInfo().session_id);
    EXPECT_FALSE(t.ShouldReconnectV1());
}
