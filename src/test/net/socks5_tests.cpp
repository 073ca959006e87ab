// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <netbase.h>

#include <logging.h>
#include <netaddress.h>
#include <test/lib/wait_until.h>
#include <test/util/log_capture.h>
#include <util/sock.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// The fake proxy below speaks SOCKS5 as RFC 1928 and RFC 1929 define it, on raw descriptors, so that it
// shares no code with the client under test. Its reads give up after a bounded wait so that a broken
// client fails a test instead of hanging it.
constexpr int SERVER_WAIT_MS{static_cast<int>(std::chrono::milliseconds{test::EVENT_DEADLINE}.count())};

/** Reads up to n bytes; fewer when the client closes or stays silent too long. */
std::string ReadN(int fd, size_t n)
{
    std::string out;
    while (out.size() < n) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, SERVER_WAIT_MS) <= 0) break;
        char buf[512];
        const ssize_t r{recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0)};
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

void WriteAll(int fd, const std::string& data)
{
    size_t done{0};
    while (done < data.size()) {
        const ssize_t w{send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL)};
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

/** Waits until the client closes the connection (or the wait limit passes), reading whatever comes. */
std::string ReadUntilClosed(int fd)
{
    return ReadN(fd, SIZE_MAX);
}

/** One client's messages as the proxy read them. */
struct Transcript {
    std::string greeting;
    std::string auth;
    std::string user;
    std::string password;
    std::string request;
    std::string request_host;
    uint16_t request_port{0};
    std::string after; // whatever came once the script was done, until the client closed
};

/** Method selection: version, method count, the methods. */
void ReadGreeting(int fd, Transcript& t)
{
    t.greeting = ReadN(fd, 2);
    if (t.greeting.size() == 2) t.greeting += ReadN(fd, static_cast<uint8_t>(t.greeting[1]));
}

/** User name and password request: version 1, user length, user, password length, password. */
void ReadAuth(int fd, Transcript& t)
{
    t.auth = ReadN(fd, 2);
    if (t.auth.size() < 2) return;
    t.user = ReadN(fd, static_cast<uint8_t>(t.auth[1]));
    const std::string plen{ReadN(fd, 1)};
    if (plen.size() < 1) return;
    t.password = ReadN(fd, static_cast<uint8_t>(plen[0]));
    t.auth += t.user + plen + t.password;
}

/** CONNECT request with a domain name: 05 01 00 03, length, name, port in network order. */
void ReadRequest(int fd, Transcript& t)
{
    t.request = ReadN(fd, 5);
    if (t.request.size() < 5) return;
    const size_t len{static_cast<uint8_t>(t.request[4])};
    const std::string rest{ReadN(fd, len + 2)};
    t.request += rest;
    if (rest.size() < len + 2) return;
    t.request_host = rest.substr(0, len);
    t.request_port = static_cast<uint16_t>((static_cast<uint8_t>(rest[len]) << 8) | static_cast<uint8_t>(rest[len + 1]));
}

/** A reply with a bound IPv4 address 10.1.2.3 and port 4660. */
std::string Reply(uint8_t code)
{
    return "\x05"s + static_cast<char>(code) + "\x00\x01\x0a\x01\x02\x03\x12\x34"s;
}

/** A SOCKS5 proxy on 127.0.0.1 that plays one scripted exchange with one client. */
class FakeProxy
{
public:
    using Script = std::function<void(int fd, Transcript& t)>;

    explicit FakeProxy(Script script)
    {
        m_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_NE(m_listen_fd, -1);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(listen(m_listen_fd, 4), 0);
        socklen_t len{sizeof(addr)};
        EXPECT_EQ(getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread{[this, script = std::move(script)] {
            pollfd pfd{m_listen_fd, POLLIN, 0};
            if (poll(&pfd, 1, SERVER_WAIT_MS) <= 0) return;
            const int fd{accept(m_listen_fd, nullptr, nullptr)};
            if (fd == -1) return;
            m_accepted = true;
            script(fd, m_transcript);
            m_transcript.after = ReadUntilClosed(fd);
            close(fd);
        }};
    }
    ~FakeProxy()
    {
        if (m_thread.joinable()) m_thread.join();
        close(m_listen_fd);
    }

    CService Service() const
    {
        in_addr loopback{htonl(INADDR_LOOPBACK)};
        return CService{loopback, m_port};
    }

    /** A socket connected to the proxy, as the node opens one. */
    std::unique_ptr<Sock> Connect() const
    {
        std::unique_ptr<Sock> sock{ConnectDirectly(Service(), /*manual_connection=*/true)};
        EXPECT_TRUE(sock);
        return sock;
    }

    /** Waits for the script to end (the client must have closed its socket) and returns what it read. */
    const Transcript& Finish()
    {
        if (m_thread.joinable()) m_thread.join();
        return m_transcript;
    }
    bool Accepted() const { return m_accepted; }

private:
    int m_listen_fd{-1};
    uint16_t m_port{0};
    std::thread m_thread;
    Transcript m_transcript;
    std::atomic<bool> m_accepted{false};
};

/** Runs Socks5 against a fake proxy and closes the client side; returns the result. */
bool RunSocks5(FakeProxy& proxy, const std::string& host, uint16_t port, const ProxyCredentials* auth)
{
    std::unique_ptr<Sock> sock{proxy.Connect()};
    if (!sock) return false;
    return Socks5(host, port, auth, *sock);
}

/** Enables the net and proxy debug categories for the life of the object. */
class DebugCategories
{
public:
    DebugCategories()
        : m_net{GlobalLogger().IsCategoryEnabled(VXLog::NET)}, m_proxy{GlobalLogger().IsCategoryEnabled(VXLog::PROXY)}
    {
        GlobalLogger().EnableCategory(VXLog::NET);
        GlobalLogger().EnableCategory(VXLog::PROXY);
    }
    ~DebugCategories()
    {
        if (!m_net) GlobalLogger().DisableCategory(VXLog::NET);
        if (!m_proxy) GlobalLogger().DisableCategory(VXLog::PROXY);
    }

private:
    bool m_net;
    bool m_proxy;
};

/** Sets the SOCKS5 step time-out for the life of the object. */
class Socks5Timeout
{
public:
    explicit Socks5Timeout(std::chrono::milliseconds timeout) : m_saved{g_socks5_receive_timeout.load()}
    {
        g_socks5_receive_timeout = timeout;
    }
    ~Socks5Timeout() { g_socks5_receive_timeout = m_saved; }

private:
    std::chrono::milliseconds m_saved;
};

const std::string DEST{"dest.example"};
constexpr uint16_t DEST_PORT{8555};
const std::string NOAUTH_GREETING{"\x05\x01\x00"s};
const std::string AUTH_GREETING{"\x05\x02\x00\x02"s};
const std::string DEST_REQUEST{"\x05\x01\x00\x03\x0c"s + DEST + "\x21\x6b"s};

TEST(Socks5Test, ConnectsAndLeavesTheStreamIntact)
{
    // The bound address comes in each of its forms; the destination's first bytes arrive in the same
    // segment as the reply and must be left for the caller.
    const std::vector<std::pair<std::string, std::string>> bound_forms{
        {"ipv4", "\x01\x7f\x00\x00\x01\x1f\x90"s},
        {"ipv6", "\x04"s + std::string(15, '\0') + "\x01\x1f\x90"s},
        {"empty domain", "\x03\x00\x1f\x90"s},
        {"domain", "\x03\x05proxy\x1f\x90"s},
    };
    for (const auto& [name, bound] : bound_forms) {
        DebugCategories debug;
        LogCapture log;
        const std::string reply{"\x05\x00\x00"s + bound};
        FakeProxy proxy{[&](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x00"s);
            ReadRequest(fd, t);
            WriteAll(fd, reply + "stray");
        }};
        std::unique_ptr<Sock> sock{proxy.Connect()};
        ASSERT_TRUE(sock);
        ASSERT_TRUE(Socks5(DEST, DEST_PORT, nullptr, *sock)) << name;
        uint8_t rest[5];
        ASSERT_EQ(ReceiveWithTimeout(rest, sizeof(rest), test::EVENT_DEADLINE, *sock), ReceiveStatus::Ok) << name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), sizeof(rest)), "stray") << name;
        sock.reset();
        const Transcript& t{proxy.Finish()};
        EXPECT_EQ(t.greeting, NOAUTH_GREETING);
        EXPECT_EQ(t.request, DEST_REQUEST);
        EXPECT_EQ(t.request_host, DEST);
        EXPECT_EQ(t.request_port, DEST_PORT);
        EXPECT_TRUE(t.after.empty());
        EXPECT_TRUE(log.Contains("[net:debug] SOCKS5 connecting dest.example"));
        EXPECT_TRUE(log.Contains("[net:debug] SOCKS5 connected dest.example"));
    }
}

TEST(Socks5Test, ReplyCodesAreNamed)
{
    const std::vector<std::pair<uint8_t, std::string>> codes{
        {0x01, "general failure"},
        {0x02, "connection not allowed"},
        {0x03, "network unreachable"},
        {0x04, "host unreachable"},
        {0x05, "connection refused"},
        {0x06, "TTL expired"},
        {0x07, "protocol error"},
        {0x08, "address type not supported"},
        {0xF0, "onion service descriptor can not be found"},
        {0xF1, "onion service descriptor is invalid"},
        {0xF2, "onion service introduction failed"},
        {0xF3, "onion service rendezvous failed"},
        {0xF4, "onion service missing client authorization"},
        {0xF5, "onion service wrong client authorization"},
        {0xF6, "onion service invalid address"},
        {0xF7, "onion service introduction timed out"},
        {0x09, "unknown (0x09)"},
        {0xEF, "unknown (0xef)"},
        {0xF8, "unknown (0xf8)"},
        {0xFF, "unknown (0xff)"},
    };
    DebugCategories debug;
    for (const auto& [code, text] : codes) {
        LogCapture log;
        FakeProxy proxy{[code](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x00"s);
            ReadRequest(fd, t);
            WriteAll(fd, Reply(code));
        }};
        EXPECT_FALSE(RunSocks5(proxy, DEST, DEST_PORT, nullptr)) << int{code};
        proxy.Finish();
        EXPECT_TRUE(log.Contains("[net:debug] Socks5() connect to dest.example:8555 failed: " + text)) << int{code};
    }
}

TEST(Socks5Test, UserPasswordAuthentication)
{
    DebugCategories debug;
    const ProxyCredentials creds{"alice", "s3cret"};

    {
        LogCapture log;
        FakeProxy proxy{[](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x02"s);
            ReadAuth(fd, t);
            WriteAll(fd, "\x01\x00"s);
            ReadRequest(fd, t);
            WriteAll(fd, Reply(0));
        }};
        EXPECT_TRUE(RunSocks5(proxy, DEST, DEST_PORT, &creds));
        const Transcript& t{proxy.Finish()};
        EXPECT_EQ(t.greeting, AUTH_GREETING);
        EXPECT_EQ(t.auth, "\x01\x05" "alice" "\x06" "s3cret"s);
        EXPECT_EQ(t.request, DEST_REQUEST);
        EXPECT_TRUE(log.Contains("[proxy:debug] SOCKS5 sending username/password authentication"));
    }
    {
        // The proxy may choose no authentication although credentials were offered.
        FakeProxy proxy{[](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x00"s);
            ReadRequest(fd, t);
            WriteAll(fd, Reply(0));
        }};
        EXPECT_TRUE(RunSocks5(proxy, DEST, DEST_PORT, &creds));
        const Transcript& t{proxy.Finish()};
        EXPECT_EQ(t.greeting, AUTH_GREETING);
        EXPECT_EQ(t.request, DEST_REQUEST);
    }
    for (const std::string& bad_reply : {"\x01\x01"s, "\x05\x00"s, "\x01\xff"s}) {
        LogCapture log;
        FakeProxy proxy{[&](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x02"s);
            ReadAuth(fd, t);
            WriteAll(fd, bad_reply);
        }};
        EXPECT_FALSE(RunSocks5(proxy, DEST, DEST_PORT, &creds));
        EXPECT_TRUE(proxy.Finish().after.empty()); // no request after a refusal
        EXPECT_TRUE(log.Contains("Proxy authentication unsuccessful"));
    }
    {
        LogCapture log;
        FakeProxy proxy{[](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x02"s);
            ReadAuth(fd, t);
            WriteAll(fd, "\x01"s);
            shutdown(fd, SHUT_WR); // and the connection ends
        }};
        EXPECT_FALSE(RunSocks5(proxy, DEST, DEST_PORT, &creds));
        proxy.Finish();
        EXPECT_TRUE(log.Contains("Error reading proxy authentication response"));
    }
}

TEST(Socks5Test, CredentialLengthLimits)
{
    const std::string max_len(255, 'u');
    const std::string too_long(256, 'u');
    {
        const ProxyCredentials creds{max_len, max_len};
        FakeProxy proxy{[](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x02"s);
            ReadAuth(fd, t);
            WriteAll(fd, "\x01\x00"s);
            ReadRequest(fd, t);
            WriteAll(fd, Reply(0));
        }};
        EXPECT_TRUE(RunSocks5(proxy, DEST, DEST_PORT, &creds));
        const Transcript& t{proxy.Finish()};
        EXPECT_EQ(t.user, max_len);
        EXPECT_EQ(t.password, max_len);
    }
    for (const ProxyCredentials& creds : {ProxyCredentials{too_long, "p"}, ProxyCredentials{"u", too_long}}) {
        LogCapture log;
        FakeProxy proxy{[](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x02"s);
        }};
        EXPECT_FALSE(RunSocks5(proxy, DEST, DEST_PORT, &creds));
        const Transcript& t{proxy.Finish()};
        EXPECT_EQ(t.greeting, AUTH_GREETING); // refused only after the method reply
        EXPECT_TRUE(t.after.empty());
        EXPECT_TRUE(log.Contains("Proxy username or password too long"));
    }
}

TEST(Socks5Test, HostLengthLimit)
{
    const std::string max_host(255, 'h');
    {
        FakeProxy proxy{[](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x00"s);
            ReadRequest(fd, t);
            WriteAll(fd, Reply(0));
        }};
        EXPECT_TRUE(RunSocks5(proxy, max_host, 1, nullptr));
        const Transcript& t{proxy.Finish()};
        EXPECT_EQ(t.request_host, max_host);
        EXPECT_EQ(t.request_port, 1);
    }
    {
        LogCapture log;
        FakeProxy proxy{[](int fd, Transcript& t) { ReadGreeting(fd, t); }};
        EXPECT_FALSE(RunSocks5(proxy, max_host + "h", 1, nullptr));
        const Transcript& t{proxy.Finish()};
        EXPECT_TRUE(t.greeting.empty()); // nothing at all was sent
        EXPECT_TRUE(log.Contains("Hostname too long"));
    }
}

TEST(Socks5Test, MethodSelectionFailures)
{
    struct Case {
        std::string method_reply;
        std::optional<ProxyCredentials> creds;
        std::string log_text;
    };
    const std::vector<Case> cases{
        {"\x05\x02"s, std::nullopt, "Proxy requested wrong authentication method 02"},
        {"\x05\xff"s, std::nullopt, "Proxy requested wrong authentication method ff"},
        {"\x05\xff"s, ProxyCredentials{"a", "b"}, "Proxy requested wrong authentication method ff"},
        {"\x05\x01"s, std::nullopt, "Proxy requested wrong authentication method 01"},
        {"\x04\x00"s, std::nullopt, "Proxy failed to initialize"},
        {"\x05"s, std::nullopt, "Socks5() connect to dest.example:8555 failed: InterruptibleRecv() timeout or other failure"},
        {""s, std::nullopt, "Socks5() connect to dest.example:8555 failed: InterruptibleRecv() timeout or other failure"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        FakeProxy proxy{[&](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, c.method_reply);
            if (c.method_reply.size() < 2) shutdown(fd, SHUT_WR); // a truncated reply, then the end
        }};
        EXPECT_FALSE(RunSocks5(proxy, DEST, DEST_PORT, c.creds ? &*c.creds : nullptr)) << c.log_text;
        EXPECT_TRUE(proxy.Finish().after.empty()) << c.log_text;
        EXPECT_TRUE(log.Contains(c.log_text)) << c.log_text;
    }
}

TEST(Socks5Test, MalformedAndTruncatedReplies)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"\x04\x00\x00\x01\x01\x02\x03\x04\x00\x50"s, "Proxy failed to accept request"},
        {"\x05\x00\x01\x01\x01\x02\x03\x04\x00\x50"s, "Error: malformed proxy response"},
        {"\x05\x00\x00\x02\x01\x02\x03\x04\x00\x50"s, "Error: malformed proxy response"},
        {"\x05\x00\x00\x00"s, "Error: malformed proxy response"},
        {"\x05\x00"s, "Error while reading proxy response"},
        {""s, "Error while reading proxy response"},
        {"\x05\x00\x00\x01\x01\x02"s, "Error reading from proxy"},
        {"\x05\x00\x00\x04"s + std::string(15, '\0'), "Error reading from proxy"},
        {"\x05\x00\x00\x03"s, "Error reading from proxy"},
        {"\x05\x00\x00\x03\x05pro"s, "Error reading from proxy"},
        {"\x05\x00\x00\x01\x01\x02\x03\x04\x00"s, "Error reading from proxy"},
    };
    for (const auto& [reply, log_text] : cases) {
        LogCapture log;
        FakeProxy proxy{[&](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x00"s);
            ReadRequest(fd, t);
            WriteAll(fd, reply);
            shutdown(fd, SHUT_WR);
        }};
        EXPECT_FALSE(RunSocks5(proxy, DEST, DEST_PORT, nullptr)) << log_text;
        proxy.Finish();
        EXPECT_TRUE(log.Contains(log_text)) << log_text;
    }
}

TEST(Socks5Test, StalledProxyTimesOutSilentlyEvenWithFrozenClocks)
{
    // A frozen test clock must not keep the exchange waiting.
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME);
    SetMockTime(1'700'000'000);
    Socks5Timeout timeout{300ms};
    DebugCategories debug;
    LogCapture log;
    // The method is chosen before the greeting comes and is read by the client from its buffer, so
    // only the request's reply is waited for, whenever the proxy's thread gets to run.
    std::promise<void> chosen;
    FakeProxy proxy{[&](int fd, Transcript& t) {
        WriteAll(fd, "\x05\x00"s);
        chosen.set_value();
        ReadGreeting(fd, t);
        ReadRequest(fd, t); // and never a reply
    }};
    std::unique_ptr<Sock> sock{proxy.Connect()};
    ASSERT_TRUE(sock);
    ASSERT_EQ(chosen.get_future().wait_for(test::EVENT_DEADLINE), std::future_status::ready);
    const auto start{std::chrono::steady_clock::now()};
    EXPECT_FALSE(Socks5(DEST, DEST_PORT, nullptr, *sock));
    sock.reset();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(proxy.Finish().request, DEST_REQUEST);
    // Only the connecting line: a time-out of the reply is not logged.
    const std::vector<std::string> lines{log.Lines()};
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("SOCKS5 connecting"), std::string::npos);
    SetMockTime(0);
    MockableSteadyClock::ClearMockTime();
}

TEST(Socks5Test, InterruptEndsTheExchange)
{
    // The interrupt comes once the request is in, while the client waits for the reply (or is about
    // to: the interrupt stays set); the reply's wait alone would take far longer.
    Socks5Timeout timeout{2 * test::EVENT_DEADLINE};
    LogCapture log;
    FakeProxy proxy{[](int fd, Transcript& t) {
        ReadGreeting(fd, t);
        WriteAll(fd, "\x05\x00"s);
        ReadRequest(fd, t); // and never a reply
        g_socks5_interrupt.Trigger();
    }};
    std::unique_ptr<Sock> sock{proxy.Connect()};
    ASSERT_TRUE(sock);
    const auto start{std::chrono::steady_clock::now()};
    EXPECT_FALSE(Socks5(DEST, DEST_PORT, nullptr, *sock));
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::EVENT_DEADLINE);
    g_socks5_interrupt.Reset();
    sock.reset();
    proxy.Finish();
    EXPECT_TRUE(log.Contains("Error while reading proxy response"));
}

/** A socket that refuses every send. */
class BrokenPipeSock : public Sock
{
public:
    BrokenPipeSock() : Sock{INVALID_SOCKET} {}
    ssize_t SendBytes(const void*, size_t, int) const override
    {
        errno = EPIPE;
        return -1;
    }
};

TEST(Socks5Test, SendFailureIsReported)
{
    LogCapture log;
    BrokenPipeSock sock;
    EXPECT_FALSE(Socks5(DEST, DEST_PORT, nullptr, sock));
    EXPECT_TRUE(log.Contains("Error during SOCKS5 proxy handshake: send(): Broken pipe (32)"));
}

TEST(Socks5Test, ReceiveWithTimeoutStatuses)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    Sock sock{fds[0]};
    uint8_t buf[8];

    EXPECT_EQ(ReceiveWithTimeout(buf, 0, 0ms, sock), ReceiveStatus::Ok);

    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    EXPECT_EQ(ReceiveWithTimeout(buf, 3, 1000ms, sock), ReceiveStatus::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");

    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    EXPECT_EQ(ReceiveWithTimeout(buf, 3, 50ms, sock), ReceiveStatus::Timeout);

    // An interrupt is honoured even after the pass that completed the read.
    ASSERT_EQ(write(fds[1], "xy", 2), 2);
    g_socks5_interrupt.Trigger();
    EXPECT_EQ(ReceiveWithTimeout(buf, 2, 1000ms, sock), ReceiveStatus::Interrupted);
    g_socks5_interrupt.Reset();

    close(fds[1]);
    EXPECT_EQ(ReceiveWithTimeout(buf, 1, 1000ms, sock), ReceiveStatus::Disconnected);

    Sock closed{INVALID_SOCKET};
    EXPECT_EQ(ReceiveWithTimeout(buf, 1, 1000ms, closed), ReceiveStatus::NetworkError);
}

TEST(Socks5Test, ConnectViaProxy)
{
    {
        // A proxy that refuses the destination: no socket, but the proxy itself did not fail.
        FakeProxy proxy{[](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x00"s);
            ReadRequest(fd, t);
            WriteAll(fd, Reply(0x05));
        }};
        bool proxy_failed{false};
        EXPECT_FALSE(ConnectViaProxy(Proxy{proxy.Service()}, DEST, DEST_PORT, proxy_failed));
        EXPECT_FALSE(proxy_failed);
        EXPECT_EQ(proxy.Finish().request, DEST_REQUEST);
    }
    {
        FakeProxy proxy{[](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x00"s);
            ReadRequest(fd, t);
            WriteAll(fd, Reply(0) + "hello\n");
        }};
        bool proxy_failed{false};
        std::unique_ptr<Sock> sock{ConnectViaProxy(Proxy{proxy.Service()}, DEST, DEST_PORT, proxy_failed)};
        ASSERT_TRUE(sock);
        EXPECT_FALSE(proxy_failed);
        CThreadInterrupt interrupt;
        EXPECT_EQ(sock->ReceiveUntil('\n', test::EVENT_DEADLINE, interrupt, 100), "hello");
        sock.reset();
        EXPECT_EQ(proxy.Finish().greeting, NOAUTH_GREETING);
    }
}

TEST(Socks5Test, StreamIsolationCredentials)
{
    auto connect_once = [] {
        FakeProxy proxy{[](int fd, Transcript& t) {
            ReadGreeting(fd, t);
            WriteAll(fd, "\x05\x02"s);
            ReadAuth(fd, t);
            WriteAll(fd, "\x01\x00"s);
            ReadRequest(fd, t);
            WriteAll(fd, Reply(0));
        }};
        bool proxy_failed{false};
        std::unique_ptr<Sock> sock{ConnectViaProxy(Proxy{proxy.Service(), /*randomize_credentials=*/true}, DEST,
                                                   DEST_PORT, proxy_failed)};
        EXPECT_TRUE(sock);
        sock.reset();
        return proxy.Finish();
    };
    const Transcript first{connect_once()};
    const Transcript second{connect_once()};
    EXPECT_EQ(first.greeting, AUTH_GREETING);
    EXPECT_EQ(first.password, first.user);
    EXPECT_EQ(second.password, second.user);

    // The same 17-character prefix of the process (16 lower-case hex digits and '-'), then a counter.
    ASSERT_GT(first.user.size(), 17U);
    const std::string prefix{first.user.substr(0, 17)};
    EXPECT_EQ(prefix.find_first_not_of("0123456789abcdef"), 16U);
    EXPECT_EQ(prefix[16], '-');
    ASSERT_EQ(second.user.substr(0, 17), prefix);
    const uint64_t n1{std::stoull(first.user.substr(17))};
    const uint64_t n2{std::stoull(second.user.substr(17))};
    EXPECT_EQ(n2, n1 + 1);
    EXPECT_EQ(first.user, prefix + std::to_string(n1));
}

} // namespace
