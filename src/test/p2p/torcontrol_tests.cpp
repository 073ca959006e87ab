// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <torcontrol.h>

#include <test/lib/wait_until.h>
#include <test/p2p/p2p_test_util.h>

#include <gtest/gtest.h>

#include <event2/event.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Tests the control-port client at two levels: the pure text parsers with literal inputs, and the
// connection class over a real loopback socket. In the socket tests the fake port and the client
// share one thread, so nothing reaches the client until the event loop is pumped. A test therefore
// opens a session, queues handlers, sends raw reply bytes, and then pumps until a counter or the
// reply list changes.
TEST(TorControlParseTest, SplitReplyLine)
{
    EXPECT_EQ(SplitReplyLine("AUTHCHALLENGE SERVERHASH=AB SERVERNONCE=CD"),
              (std::pair<std::string, std::string>{"AUTHCHALLENGE", "SERVERHASH=AB SERVERNONCE=CD"}));
    EXPECT_EQ(SplitReplyLine("OK"), (std::pair<std::string, std::string>{"OK", ""}));
    EXPECT_EQ(SplitReplyLine("A  B"), (std::pair<std::string, std::string>{"A", " B"}));
    EXPECT_EQ(SplitReplyLine(""), (std::pair<std::string, std::string>{"", ""}));
}

TEST(TorControlParseTest, ParseReplyKeyValues)
{
    using Map = std::map<std::string, std::string>;
    // An empty result can mean empty input or a rejected line. A key without a value as the last
    // word discards what came before it ("A=1 B" gives nothing), while one followed by a space
    // stops parsing and keeps the earlier pairs ("A=1 B C=2" gives A=1). Escapes are decoded
    // inside quotes only: \101 is octal for 65, the letter A. The case with a NUL byte passes
    // length 4 because a plain literal would end at that byte.
    const struct {
        std::string text;
        Map result;
    } cases[] = {
        {"ServiceID=abc PrivateKey=ED25519-V3:xyz", {{"ServiceID", "abc"}, {"PrivateKey", "ED25519-V3:xyz"}}},
        {"A=1=2", {{"A", "1=2"}}},
        {"A=", {{"A", ""}}},
        {"A=1 B", {}},
        {"A B=1", {}},
        {"A=1 B C=2", {{"A", "1"}}},
        {"A=\"abc", {}},
        {"A=\"x\\\"y\"", {{"A", "x\"y"}}},
        {"A=\"x y\"", {{"A", "x y"}}},
        {"A=\"\\101\\n\"", {{"A", "A\n"}}},
        {"A=1 A=2", {{"A", "2"}}},
        {"", {}},
        {"=x", {{"", "x"}}},
        // Octal: a third digit only after 0-3; \477 is byte 39 then '7'.
        {"A=\"\\477\"", {{"A", "'7"}}},
        {"A=\"\\0\\t\\r\\q\"", {{"A", std::string{"\0\t\rq", 4}}}},
        // Two backslashes are one, and the quote after them ends the value.
        {"A=\"x\\\\\" B=2", {{"A", "x\\"}, {"B", "2"}}},
        {"COOKIEFILE=\"/home/user/.tor/control_auth_cookie\" METHODS=COOKIE,SAFECOOKIE",
         {{"COOKIEFILE", "/home/user/.tor/control_auth_cookie"}, {"METHODS", "COOKIE,SAFECOOKIE"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseReplyKeyValues(c.text), c.result) << c.text;
}

namespace {

/** A fake control port on loopback: accepts one connection and writes what the test tells it. */
class FakeControlPort
{
public:
    FakeControlPort()
    {
        std::tie(m_listen, m_port) = ListenOnLoopback(4);
    }
    ~FakeControlPort()
    {
        CloseClient();
        if (m_listen >= 0) close(m_listen);
    }
    std::string Target() const { return "127.0.0.1:" + std::to_string(m_port); }
    bool Accept()
    {
        // Blocks until a client connects, so the connect must already be under way. It overwrites
        // the old descriptor, so call CloseClient before accepting again.
        m_client = accept(m_listen, nullptr, nullptr);
        return m_client >= 0;
    }
    void Send(const std::string& data)
    {
        // One send may take only part of the data, hence the loop. The socket is blocking and the
        // reader runs on this same thread, so the data has to fit in the socket buffers.
        size_t off = 0;
        while (off < data.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
            // could end the whole test process.
            const ssize_t n = send(m_client, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    void CloseClient()
    {
        if (m_client >= 0) close(m_client);
        // Resetting to -1 lets the destructor call this again without closing a descriptor number
        // that may have been reused.
        m_client = -1;
    }

private:
    int m_listen{-1};
    int m_client{-1};
    uint16_t m_port{0};
};

/** Runs the event loop until the condition holds (bounded, so a fault fails instead of hanging). */
bool RunUntil(event_base* base, const std::function<bool()>& done)
{
    return test::WaitUntil([&] {
        // Checked before pumping too, so a condition that already holds processes no further
        // events.
        if (done()) return true;
        event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
        return done();
    });
}

// Ties one client connection to one fake port. The callbacks capture this, so a session must stay
// at one address while they can still run. base is declared before conn because conn is
// initialised from it.
struct Session {
    event_base* base{event_base_new()};
    FakeControlPort port;
    TorControlConnection conn{base};
    bool connected{false};
    int disconnects{0};
    std::vector<TorControlReply> replies;

    ~Session()
    {
        // Members are destroyed after this body, when the base is already freed, so the connection
        // has to be closed first.
        conn.Close();
        event_base_free(base);
    }

    bool Open()
    {
        if (!conn.Connect(port.Target(), [this](TorControlConnection&) { connected = true; },
                          [this](TorControlConnection&) { ++disconnects; })) {
            return false;
        }
        // The kernel completes the handshake, so accept can come first; the connected callback
        // then needs the loop to run.
        return port.Accept() && RunUntil(base, [this] { return connected; });
    }
    void Expect(int n)
    {
        for (int i = 0; i < n; ++i) {
            // The fake port never reads commands, so the text is arbitrary; only the number of
            // queued handlers matters.
            conn.SendCommand("GETINFO x", [this](TorControlConnection&, const TorControlReply& r) { replies.push_back(r); });
        }
    }
};

} // namespace

TEST(TorControlConnectionTest, ReadsReplies)
{
    Session s;
    ASSERT_TRUE(s.Open());
    s.Expect(5);
    // Five handlers meet these replies: "OK", the three-line A/B reply, "after event", then "abc
    // x" with code 0 and "-12 x" with code -12.
    s.port.Send("250 OK\r\n250-A=1\n250-B=2\r\n250 OK\r\n650 CIRC 1 BUILT\r\n250 after event\r\n"
                "abc x\r\n-12 x\r\nx\r\n.\r\n250\r\n250 nobody asked\r\n");
    ASSERT_TRUE(RunUntil(s.base, [&] { return s.replies.size() == 5; }));
    EXPECT_EQ(s.replies[0].code, 250);
    EXPECT_EQ(s.replies[0].lines, std::vector<std::string>{"OK"});
    EXPECT_EQ(s.replies[1].lines, (std::vector<std::string>{"A=1", "B=2", "OK"}));
    EXPECT_EQ(s.replies[2].lines, std::vector<std::string>{"after event"}); // the 650 event took no handler
    EXPECT_EQ(s.replies[3].code, 0);
    EXPECT_EQ(s.replies[4].code, -12);
    // Lines of up to three characters were ignored; the reply without a handler was discarded.
    s.Expect(1);
    s.port.Send("250 asked\r\n");
    ASSERT_TRUE(RunUntil(s.base, [&] { return s.replies.size() == 6; }));
    EXPECT_EQ(s.replies[5].lines, std::vector<std::string>{"asked"});
    EXPECT_EQ(s.disconnects, 0);
}

TEST(TorControlConnectionTest, LineLengthLimit)
{
    {
        Session s;
        ASSERT_TRUE(s.Open());
        s.Expect(1);
        s.port.Send("250 " + std::string(99999 - 4, 'x') + "\r\n"); // 99,999 bytes: accepted
        // Waiting for either outcome makes an unexpected disconnect fail at once instead of after
        // the timeout.
        ASSERT_TRUE(RunUntil(s.base, [&] { return s.replies.size() == 1 || s.disconnects > 0; }));
        EXPECT_EQ(s.disconnects, 0);
        EXPECT_EQ(s.replies.at(0).lines.at(0).size(), 99999u - 4);
    }
    {
        Session s;
        ASSERT_TRUE(s.Open());
        s.Expect(1);
        s.port.Send("250 " + std::string(100000 - 4, 'x') + "\r\n"); // 100,000 bytes: dropped
        ASSERT_TRUE(RunUntil(s.base, [&] { return s.disconnects > 0; }));
        EXPECT_TRUE(s.replies.empty());
    }
    {
        Session s;
        ASSERT_TRUE(s.Open());
        s.Expect(1);
        // The same length passes when a line end follows; without one the client must give up
        // rather than keep buffering.
        s.port.Send(std::string(99999, 'x')); // no line end
        ASSERT_TRUE(RunUntil(s.base, [&] { return s.disconnects > 0; }));
    }
}

TEST(TorControlConnectionTest, ReplyLineLimit)
{
    Session s;
    ASSERT_TRUE(s.Open());
    s.Expect(1);
    std::string data;
    for (int i = 0; i < 1000; ++i) data += "250-x\r\n";
    data += "250 last\r\n"; // the 1,001st line
    s.port.Send(data);
    ASSERT_TRUE(RunUntil(s.base, [&] { return s.disconnects > 0; }));
    EXPECT_TRUE(s.replies.empty());

    // 1,000 lines in all is one whole reply.
    Session t;
    ASSERT_TRUE(t.Open());
    t.Expect(1);
    std::string ok;
    for (int i = 0; i < 999; ++i) ok += "250-x\r\n";
    ok += "250 last\r\n";
    t.port.Send(ok);
    ASSERT_TRUE(RunUntil(t.base, [&] { return t.replies.size() == 1; }));
    EXPECT_EQ(t.replies[0].lines.size(), 1000u);
}

TEST(TorControlConnectionTest, NewConnectionStartsWithoutOldHandlers)
{
    // A handler queued on a connection that ended must not receive the next connection's reply.
    Session s;
    ASSERT_TRUE(s.Open());
    int stale = 0;
    s.conn.SendCommand("PROTOCOLINFO 1", [&](TorControlConnection&, const TorControlReply&) { ++stale; });
    // Leaves both a half-built reply and an unanswered handler behind when the connection ends.
    s.port.Send("250-PARTIAL\r\n");
    s.port.CloseClient();
    ASSERT_TRUE(RunUntil(s.base, [&] { return s.disconnects > 0; }));

    // Without this reset, Open would return before the second connection's callback had run.
    s.connected = false;
    ASSERT_TRUE(s.Open());
    s.Expect(1);
    s.port.Send("250 fresh\r\n");
    ASSERT_TRUE(RunUntil(s.base, [&] { return s.replies.size() == 1; }));
    EXPECT_EQ(stale, 0);
    // A single line also shows that "PARTIAL" was not carried over into the new reply.
    EXPECT_EQ(s.replies[0].lines, std::vector<std::string>{"fresh"});
}

TEST(TorControlConnectionTest, ConnectFailures)
{
    event_base* base = event_base_new();
    {
        // The inner scope destroys the connection before its event base is freed.
        TorControlConnection conn{base};
        EXPECT_FALSE(conn.SendCommand("x", [](TorControlConnection&, const TorControlReply&) {}));
        // A name that does not resolve numerically while name lookups are off.
        EXPECT_FALSE(conn.Connect("not a host:", [](TorControlConnection&) {}, [](TorControlConnection&) {}));
    }
    event_base_free(base);
}
