// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <i2p.h>

#include <logging.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/wait_until.h>
#include <test/p2p/p2p_test_util.h>
#include <test/util/log_capture.h>
#include <util/strencodings.h>
#include <util/threadinterrupt.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Expected .b32.i2p names were computed with Python (hashlib.sha256 and base64.b32encode, lower
// case, padding removed) from the same byte patterns.

namespace {

/** A destination of 387 + 3 bytes (certificate length 3) followed by 100 more private key bytes. */
i2p::Binary OurPrivateKey()
{
    i2p::Binary dest(390);
    for (size_t i = 0; i < dest.size(); ++i) dest[i] = static_cast<uint8_t>((i * 13 + 7) % 256);
    // Bytes 385 and 386 hold the certificate length, high byte first, and must be set after the
    // fill: the pattern leaves 148 and 161 there, which would announce 148 * 256 + 161 = 38049
    // bytes instead of 3.
    dest[384] = 5;
    dest[385] = 0;
    dest[386] = 3;
    // Bounded by its own count, since dest.size() grows with each push. The blob ends up 490 bytes
    // long.
    for (size_t i = 0; i < 100; ++i) dest.push_back(static_cast<uint8_t>((i * 3) % 256));
    return dest;
}
// Depends on the first 390 bytes of OurPrivateKey() alone, because the address is a hash of the
// destination without the private bytes. Changing any of those 390 bytes needs a new constant
// here.
const std::string OUR_ADDRESS{"wcjr72xn3pchzmkoxeaor6zjxc23nizo2mc4lfbxuyigagptm3ea.b32.i2p"};

/** A peer destination of 387 bytes without certificate payload. */
i2p::Binary PeerDestination()
{
    i2p::Binary dest(387);
    for (size_t i = 0; i < dest.size(); ++i) dest[i] = static_cast<uint8_t>((i * 29 + 1) % 256);
    // Clears the length field, where the pattern would leave 158 and 187, so the destination ends
    // right after its 387 fixed bytes.
    dest[385] = 0;
    dest[386] = 0;
    return dest;
}
const std::string PEER_ADDRESS{"vab6rwvrd2lljcpthq42ag3diqk7r7avnpommnkgbvrqhm4hdmmq.b32.i2p"};

/** Base64 in I2P's alphabet, swapped here by hand. */
std::string I2pB64(const i2p::Binary& b)
{
    // Does not go through i2p::SwapBase64Alphabet, so a mistake there cannot cancel itself out in
    // the bridge's answers. Padding is kept: the 490-byte key ends in "==".
    std::string s = Base64Encode(b);
    for (char& c : s) {
        if (c == '+') c = '-';
        else if (c == '/') c = '~';
    }
    return s;
}

/** A fake SAM 3.1 bridge on loopback: each connection gets a thread that answers lines through a
 *  script; the script may take over the socket (a stream) by returning false. */
class FakeSamBridge
{
public:
    using Script = std::function<bool(int fd, const std::string& line)>;

    explicit FakeSamBridge(Script script) : m_script{std::move(script)}
    {
        // The thread starts in the constructor body, when all members, including the mutex
        // declared after m_thread, are already constructed. If listening fails, no thread is
        // started and the destructor has none to join.
        std::tie(m_listen, m_port) = ListenOnLoopback();
        if (m_listen >= 0) m_thread = std::thread{[this] { Run(); }};
    }
    ~FakeSamBridge()
    {
        // The accept thread is joined first because it is the one that adds to m_conn_threads and
        // m_fds; after that both can be walked without the mutex. Holding the mutex here could
        // deadlock, as Serve takes it to record a line. Descriptors are closed last, so none is
        // closed while its thread may still read it.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (auto& t : m_conn_threads) t.join();
        for (int fd : m_fds) close(fd);
        close(m_listen);
    }
    Proxy Control() const { return Proxy{TestService("127.0.0.1:" + std::to_string(m_port))}; }
    // Returns a copy, since connection threads may still be appending. Lines of all connections
    // share one list, in order of arrival.
    std::vector<std::string> Lines()
    {
        std::lock_guard lock{m_mutex};
        return m_lines;
    }
    // Counts control and stream connections alike. Run raises it before the connection's thread
    // starts, so a client that has received an answer is already counted and tests need not wait.
    int Connections() const { return m_connections; }
    /** Closes every connection the bridge holds (as a restarting router would). */
    void DropAll()
    {
        std::lock_guard lock{m_mutex};
        for (int fd : m_fds) shutdown(fd, SHUT_RDWR);
    }

    // MSG_NOSIGNAL matters because the session may have closed its end already; a plain send could
    // then raise SIGPIPE and end the whole test process.
    static void Send(int fd, const std::string& s) { (void)send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

private:
    void Run()
    {
        while (!m_stop) {
            pollfd pfd{m_listen, POLLIN, 0};
            // The 10 ms timeout bounds how long the destructor waits for m_stop to be noticed; a
            // blocking accept might not return at all.
            if (poll(&pfd, 1, 10) <= 0) continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            ++m_connections;
            std::lock_guard lock{m_mutex};
            m_fds.push_back(fd);
            m_conn_threads.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int fd)
    {
        ServeLines(fd, "\n", m_stop, [&](const std::string& line) {
            {
                // The line is stored before the script answers it, so a test that has seen the
                // answer also finds the line in Lines(). The inner scope releases the mutex before
                // the script runs.
                std::lock_guard lock{m_mutex};
                m_lines.push_back(line);
            }
            return m_script(fd, line); // false: the socket now carries a stream
        });
    }

    // Called from the connection threads without a lock, possibly at the same time, so any state a
    // script captures must be thread-safe.
    Script m_script;
    int m_listen{-1};
    uint16_t m_port{0};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
    // Guards m_conn_threads, m_fds and m_lines while threads are running.
    std::mutex m_mutex;
    std::list<std::thread> m_conn_threads;
    std::vector<int> m_fds;
    std::vector<std::string> m_lines;
};

/** The bridge's usual answers; connect_result chooses the answer to STREAM CONNECT. */
bool StandardBridge(int fd, const std::string& line, const std::string& connect_result = "OK")
{
    if (line == "HELLO VERSION MIN=3.1 MAX=3.1") {
        FakeSamBridge::Send(fd, "HELLO REPLY RESULT=OK VERSION=3.1\n");
    } else if (line == "DEST GENERATE SIGNATURE_TYPE=7") {
        // PUB is a dummy, so the session has to take its key from PRIV.
        FakeSamBridge::Send(fd, "DEST REPLY PUB=x PRIV=" + I2pB64(OurPrivateKey()) + "\n");
    } else if (line.starts_with("SESSION CREATE STYLE=STREAM ID=") && line.find("DESTINATION=TRANSIENT") != std::string::npos) {
        // This case must come before the general SESSION CREATE one, whose prefix also matches a
        // transient request and would answer it with INVALID_KEY.
        FakeSamBridge::Send(fd, "SESSION STATUS RESULT=OK DESTINATION=" + I2pB64(OurPrivateKey()) + "\n");
    } else if (line.starts_with("SESSION CREATE STYLE=STREAM ID=")) {
        // The persistent session must present the key it was given.
        const bool ok = line.find("DESTINATION=" + I2pB64(OurPrivateKey()) + " ") != std::string::npos;
        // The space after the key in the search makes the match exact: a key with extra characters
        // at its end is refused.
        FakeSamBridge::Send(fd, ok ? "SESSION STATUS RESULT=OK\n" : "SESSION STATUS RESULT=INVALID_KEY\n");
    } else if (line == "NAMING LOOKUP NAME=" + PEER_ADDRESS) {
        FakeSamBridge::Send(fd, "NAMING REPLY RESULT=OK NAME=" + PEER_ADDRESS + " VALUE=" + I2pB64(PeerDestination()) + "\n");
    } else if (line.starts_with("STREAM CONNECT ID=")) {
        FakeSamBridge::Send(fd, "STREAM STATUS RESULT=" + connect_result + "\n");
        if (connect_result == "OK") {
            // Sent right behind the status line, so a session that reads past that line's end
            // would lose stream bytes and fail the test's read.
            FakeSamBridge::Send(fd, "stream bytes\n");
            return false;
        }
    } else if (line.starts_with("STREAM ACCEPT ID=")) {
        // Answers as if a peer were already waiting, so Accept has a connection to return at once.
        FakeSamBridge::Send(fd, "STREAM STATUS RESULT=OK\n");
        // The peer's destination line, then the stream.
        FakeSamBridge::Send(fd, I2pB64(PeerDestination()) + "\nincoming bytes\n");
        return false;
    } else {
        FakeSamBridge::Send(fd, "UNKNOWN RESULT=I2P_ERROR\n");
    }
    return true;
}

} // namespace

TEST(I2PHelpersTest, RepliesAndBlobs)
{
    const auto r = i2p::sam::ParseSamReply("SESSION STATUS RESULT=OK DESTINATION=abc==", "SESSION CREATE ...");
    // The value is split off at the first "=", so Base64 padding stays part of it.
    EXPECT_EQ(r.GetValue("DESTINATION"), "abc==");
    EXPECT_EQ(r.GetValue("RESULT"), "OK");
    EXPECT_TRUE(r.keys.contains("SESSION"));
    // A word without "=" is kept as a key with no value, and GetValue treats it like a missing
    // one.
    EXPECT_FALSE(r.keys.at("STATUS").has_value());
    EXPECT_THROW(
        {
            try {
                (void)r.GetValue("SESSION");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Missing SESSION= in the reply to \"SESSION CREATE ...\"");
                throw;
            }
        },
        std::runtime_error);
    // With a duplicate key the first value wins.
    EXPECT_EQ(i2p::sam::ParseSamReply("X RESULT=OK RESULT=I2P_ERROR", "X").GetValue("RESULT"), "OK");

    const std::string text = "ab+/cd-~==";
    EXPECT_EQ(i2p::SwapBase64Alphabet(text), "ab-~cd+/==");
    EXPECT_EQ(i2p::SwapBase64Alphabet(i2p::SwapBase64Alphabet(text)), text);

    // Gives an empty string when nothing is thrown, so a missing exception shows up as a text
    // mismatch.
    const auto error_of = [](const i2p::Binary& blob) {
        try {
            (void)i2p::sam::OwnDestinationOf(blob);
        } catch (const std::runtime_error& e) {
            return std::string{e.what()};
        }
        return std::string{};
    };
    EXPECT_EQ(error_of(i2p::Binary(386)), "The private key is too short (386 < 387)");
    i2p::Binary b390(390);
    b390[385] = 0x00;
    b390[386] = 0x05;
    // 387 + 5 = 392, two more than the blob has.
    EXPECT_EQ(error_of(b390), "Certificate length (5) designates that the private key should be 392 bytes, but it is only 390 bytes");
    i2p::Binary b400(400);
    b400[386] = 3;
    // 387 + 3 = 390; the 10 bytes behind the destination are cut off.
    EXPECT_EQ(i2p::sam::OwnDestinationOf(b400).size(), 390u);

    EXPECT_EQ(i2p::AddressFromDestination(PeerDestination()).ToAddressString(), PEER_ADDRESS);
    EXPECT_THROW((void)i2p::DecodeI2pBase64Text("not base64!"), std::runtime_error);
}

TEST(I2PSessionTest, TransientConnect)
{
    // The bridge and the interrupt are declared before the session, so they are destroyed after it
    // and outlive its use of them.
    FakeSamBridge bridge{[](int fd, const std::string& l) { return StandardBridge(fd, l); }};
    CThreadInterrupt interrupt;
    i2p::sam::Session session{bridge.Control(), &interrupt};
    i2p::Connection conn;
    bool proxy_error = false;
    const CService peer{TestAddr(PEER_ADDRESS), 0};
    ASSERT_TRUE(session.Connect(peer, conn, proxy_error));
    EXPECT_EQ(conn.me.ToAddressString(), OUR_ADDRESS);
    EXPECT_EQ(conn.peer, peer);
    CThreadInterrupt never;
    // The newline ends the read and is not part of the result. The separate interrupt is not
    // triggered, which leaves the deadline as the time limit.
    EXPECT_EQ(conn.sock->ReceiveUntil('\n', test::EVENT_DEADLINE, never, 1000), "stream bytes");
    const auto lines = bridge.Lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "HELLO VERSION MIN=3.1 MAX=3.1");
    EXPECT_TRUE(lines[1].find("DESTINATION=TRANSIENT SIGNATURE_TYPE=7 i2cp.leaseSetEncType=4,0 inbound.quantity=1 outbound.quantity=1") != std::string::npos);
}

TEST(I2PSessionTest, ArbitraryPortIsRefusedWithoutTheBridge)
{
    FakeSamBridge bridge{[](int fd, const std::string& l) { return StandardBridge(fd, l); }};
    CThreadInterrupt interrupt;
    i2p::sam::Session session{bridge.Control(), &interrupt};
    i2p::Connection conn;
    // Starts as true so that the check below proves Connect clears it.
    bool proxy_error = true;
    EXPECT_FALSE(session.Connect(CService{TestAddr(PEER_ADDRESS), 1}, conn, proxy_error));
    EXPECT_FALSE(proxy_error);
    EXPECT_EQ(bridge.Connections(), 0);
}

TEST(I2PSessionTest, ConnectFailuresAndTheProxyErrorFlag)
{
    const CService peer{TestAddr(PEER_ADDRESS), 0};
    const struct {
        const char* result;
        bool proxy_error;
    } cases[] = {{"CANT_REACH_PEER", false}, {"TIMEOUT", false}, {"I2P_ERROR", true}, {"INVALID_ID", true}};
    for (const auto& c : cases) {
        // A std::string copy, captured by value, because the script runs on the bridge's threads.
        const std::string result = c.result;
        FakeSamBridge bridge{[result](int fd, const std::string& l) { return StandardBridge(fd, l, result); }};
        CThreadInterrupt interrupt;
        i2p::sam::Session session{bridge.Control(), &interrupt};
        i2p::Connection conn;
        // Starts as the opposite of the expected value, so a Connect that leaves the flag
        // untouched fails the test.
        bool proxy_error = !c.proxy_error;
        EXPECT_FALSE(session.Connect(peer, conn, proxy_error)) << c.result;
        EXPECT_EQ(proxy_error, c.proxy_error) << c.result;
        // INVALID_ID closes the session: the next call creates a new one.
        const int before = bridge.Connections();
        EXPECT_FALSE(session.Connect(peer, conn, proxy_error));
        const int sessions_made = bridge.Connections() - before; // 1 stream connection, plus 1 if a session was made
        // The first Connect makes 2 connections, control and stream. The second brings the total
        // to 3 if the session survived, or to 4 if it had to be rebuilt.
        EXPECT_EQ(sessions_made, result == "INVALID_ID" ? 2 : 1) << c.result;
    }
}

TEST(I2PSessionTest, PersistentSessionKeepsItsAddress)
{
    // Lives outside the block below, so the key file outlasts the first session and its bridge.
    ScratchDir dir;
    const fs::path key_file = dir / fs::path{"i2p_private_key"};
    {
        FakeSamBridge bridge{[](int fd, const std::string& l) { return StandardBridge(fd, l); }};
        CThreadInterrupt interrupt;
        i2p::sam::Session session{key_file, bridge.Control(), &interrupt};
        i2p::Connection conn;
        ASSERT_TRUE(session.Listen(conn));
        EXPECT_EQ(conn.me.ToAddressString(), OUR_ADDRESS);
        ASSERT_TRUE(session.Accept(conn));
        EXPECT_EQ(conn.peer, (CService{TestAddr(PEER_ADDRESS), 0}));
        CThreadInterrupt never;
        EXPECT_EQ(conn.sock->ReceiveUntil('\n', test::EVENT_DEADLINE, never, 1000), "incoming bytes");
        const auto lines = bridge.Lines();
        // No key file exists yet, so the key is generated right after the greeting, before the
        // session is created.
        EXPECT_EQ(lines[1], "DEST GENERATE SIGNATURE_TYPE=7");
    }
    // The key was stored privately, and a restart presents the same key and address.
    struct stat st;
    ASSERT_EQ(stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 490 bytes means the file holds the raw key; its Base64 text would take 656.
    EXPECT_EQ(static_cast<size_t>(st.st_size), OurPrivateKey().size());
    FakeSamBridge bridge{[](int fd, const std::string& l) { return StandardBridge(fd, l); }};
    CThreadInterrupt interrupt;
    i2p::sam::Session session{key_file, bridge.Control(), &interrupt};
    i2p::Connection conn;
    // Succeeds only if the stored key is presented unchanged, since StandardBridge answers any
    // other with INVALID_KEY.
    ASSERT_TRUE(session.Listen(conn));
    EXPECT_EQ(conn.me.ToAddressString(), OUR_ADDRESS);
    for (const std::string& l : bridge.Lines()) EXPECT_NE(l, "DEST GENERATE SIGNATURE_TYPE=7");
}

TEST(I2PSessionTest, AcceptErrorLineClosesTheSession)
{
    std::atomic<int> accepts{0};
    const auto script = [&accepts](bool i2p_error) {
        return [&accepts, i2p_error](int fd, const std::string& l) {
            if (l.starts_with("STREAM ACCEPT ID=")) {
                ++accepts;
                FakeSamBridge::Send(fd, "STREAM STATUS RESULT=OK\n");
                // Takes the place of the peer's destination line: either an error status from the
                // router or text that cannot be decoded.
                FakeSamBridge::Send(fd, i2p_error ? "STREAM STATUS RESULT=I2P_ERROR MESSAGE=gone\n" : "not base64!\n");
                return false;
            }
            return StandardBridge(fd, l);
        };
    };
    for (const bool i2p_error : {true, false}) {
        FakeSamBridge bridge{script(i2p_error)};
        CThreadInterrupt interrupt;
        i2p::sam::Session session{bridge.Control(), &interrupt};
        i2p::Connection conn;
        ASSERT_TRUE(session.Listen(conn));
        LogCapture log;
        EXPECT_FALSE(session.Accept(conn));
        // A new Listen makes a new session only after the I2P error.
        const int before = bridge.Connections();
        i2p::Connection conn2;
        ASSERT_TRUE(session.Listen(conn2));
        // Listen opens one connection to accept on, plus a control connection if the session was
        // closed. An undecodable destination fails that one Accept but keeps the session, hence 1.
        EXPECT_EQ(bridge.Connections() - before, i2p_error ? 2 : 1) << i2p_error;
    }
}
