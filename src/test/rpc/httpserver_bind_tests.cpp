// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The listening addresses of the HTTP server: the loopback default and its warnings, the warning
// for addresses open to every network, and what happens when an interface is not available.

#include <httpserver.h>

#include <node/interface_ui.h>
#include <test/rpc/rpc_test_util.h>
#include <test/util/log_capture.h>
#include <util/signalinterrupt.h>
#include <util/sock.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

/** Address families whose binds fail as on a host without that interface; none by default. */
std::atomic<bool> g_ipv4_unavailable{false};
std::atomic<bool> g_ipv6_unavailable{false};

} // namespace

// Every bind of this executable passes here, so that a test can take an interface away: the
// loopback interfaces the server binds by default cannot be switched off from a test otherwise.
extern "C" int bind(int fd, const sockaddr* addr, socklen_t len) noexcept
{
    using BindFunction = int (*)(int, const sockaddr*, socklen_t);
    static const BindFunction real_bind{reinterpret_cast<BindFunction>(::dlsym(RTLD_NEXT, "bind"))};
    if ((addr->sa_family == AF_INET && g_ipv4_unavailable) || (addr->sa_family == AF_INET6 && g_ipv6_unavailable)) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    return real_bind(fd, addr, len);
}

namespace {

/** Takes the families' interfaces away while it lives. */
struct UnavailableInterfaces {
    UnavailableInterfaces(bool ipv4, bool ipv6)
    {
        g_ipv4_unavailable = ipv4;
        g_ipv6_unavailable = ipv6;
    }
    ~UnavailableInterfaces()
    {
        g_ipv4_unavailable = false;
        g_ipv6_unavailable = false;
    }
};

/** Whether something listens on the loopback address of the family at the port. */
bool Listens(int family, uint16_t port)
{
    const int fd{::socket(family, SOCK_STREAM, 0)};
    if (fd < 0) return false;
    int result;
    if (family == AF_INET) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } else {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(port);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    ::close(fd);
    return result == 0;
}

/** The messages shown to the user while it lives, with their styles. */
class ShownMessages
{
public:
    ShownMessages()
        : m_connection{g_node_ui_signals.ConnectThreadSafeMessageBox(
              [this](const bilingual_str& message, const std::string&, UiSignalInterface::MessageBoxStyle style) {
                  shown.emplace_back(message.original, style);
                  return false;
              })}
    {
    }
    ~ShownMessages() { m_connection.disconnect(); }

    std::vector<std::pair<std::string, unsigned int>> shown;

private:
    boost::signals2::connection m_connection;
};

class HTTPBindTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_initialised) StopHTTPServer();
    }

    /** InitHTTPServer with these options and -rpcport at a free port. */
    bool Init(std::vector<std::pair<std::string, ScopedOptions::Values>> options)
    {
        options.emplace_back("-rpcport", ScopedOptions::Values{std::to_string(m_port)});
        m_options = std::make_unique<ScopedOptions>(std::move(options));
        m_initialised = InitHTTPServer(m_interrupt);
        return m_initialised;
    }
    std::string Port() const { return std::to_string(m_port); }

    const uint16_t m_port{FreeLoopbackPort()};
    util::SignalInterrupt m_interrupt;
    std::unique_ptr<ScopedOptions> m_options;
    bool m_initialised{false};
    LogCapture m_log;
};

constexpr const char* ALLOWIP_WITHOUT_BIND{
    "[warning] Option -rpcallowip was specified without -rpcbind; this doesn't usually make sense\n"};
constexpr const char* BIND_WITHOUT_ALLOWIP{
    "Option -rpcbind was ignored because -rpcallowip was not specified, refusing to allow everyone to connect\n"};
constexpr const char* NOT_SAFE{
    "[warning] The RPC server is not safe to expose to untrusted networks such as the public internet\n"};

// The server listens on loopback unless both options have values; a negated option has none.
TEST(HTTPBindAddresses, LoopbackUnlessBothOptionsHaveValues)
{
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, ScopedOptions::Values>> options; //!< nullopt: the option negated
        std::vector<std::string> hosts;                                      //!< bound, in order
        bool allowip_warned;
        bool bind_ignored;
    };
    const std::vector<std::string> loopback{"::1", "127.0.0.1"};
    const std::vector<Case> cases{
        {"neither", {}, loopback, false, false},
        {"allow list alone", {{"-rpcallowip", {"10.0.0.0/8"}}}, loopback, true, false},
        {"bind address alone", {{"-rpcbind", {"0.0.0.0"}}}, loopback, false, true},
        {"-norpcallowip", {{"-rpcallowip", {std::nullopt}}, {"-rpcbind", {"0.0.0.0"}}}, loopback, false, true},
        {"-norpcbind", {{"-rpcbind", {std::nullopt}}, {"-rpcallowip", {"127.0.0.1"}}}, loopback, true, false},
        {"both negated", {{"-rpcbind", {std::nullopt}}, {"-rpcallowip", {std::nullopt}}}, loopback, false, false},
        // A value given after the negation counts.
        {"value after -norpcbind", {{"-rpcbind", {std::nullopt, "127.0.0.1"}}, {"-rpcallowip", {"10.0.0.0/8"}}},
         {"127.0.0.1"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port{FreeLoopbackPort()};
        auto options{c.options};
        options.emplace_back("-rpcport", ScopedOptions::Values{std::to_string(port)});
        const ScopedOptions scoped{std::move(options)};
        util::SignalInterrupt interrupt;
        ShownMessages messages;
        LogCapture log;
        if (!InitHTTPServer(interrupt)) {
            ADD_FAILURE() << "the server did not start";
            continue;
        }
        std::vector<std::string> hosts;
        for (const std::string& line : log.Lines()) {
            const std::string prefix{"Binding RPC on address "};
            const size_t at{line.find(prefix)};
            if (at == std::string::npos || line.find("failed") != std::string::npos) continue;
            const std::string rest{line.substr(at + prefix.size())};
            EXPECT_EQ(rest.substr(rest.find(' ')), " port " + std::to_string(port) + "\n");
            hosts.push_back(rest.substr(0, rest.find(' ')));
        }
        EXPECT_EQ(hosts, c.hosts);
        EXPECT_EQ(log.Contains(ALLOWIP_WITHOUT_BIND), c.allowip_warned);
        EXPECT_FALSE(log.Contains(NOT_SAFE));
        using Shown = std::vector<std::pair<std::string, unsigned int>>;
        const Shown ignored{{BIND_WITHOUT_ALLOWIP, UiSignalInterface::STYLE_WARNING}};
        EXPECT_EQ(messages.shown, c.bind_ignored ? ignored : Shown{});
        EXPECT_TRUE(Listens(AF_INET, port));
        StopHTTPServer();
    }
}

TEST(HTTPBindAddresses, EveryAddressAndNoAddressAreNotSafeToExpose)
{
    struct Case {
        std::string bind; //!< the port is appended
        bool warned;
        int family; //!< whose loopback address then reaches the server; the wildcard's family is the resolver's choice
    };
    const std::vector<Case> cases{
        {"0.0.0.0:", true, AF_INET}, {"[::]:", true, AF_INET6}, {":", true, AF_UNSPEC}, {"127.0.0.1:", false, AF_INET}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind);
        const uint16_t port{FreeLoopbackPort()};
        ScopedOptions options{{{"-rpcbind", {c.bind + std::to_string(port)}}, {"-rpcallowip", {"10.0.0.0/8"}}}};
        util::SignalInterrupt interrupt;
        LogCapture log;
        ASSERT_TRUE(InitHTTPServer(interrupt));
        EXPECT_EQ(log.Contains(NOT_SAFE), c.warned);
        EXPECT_FALSE(log.Contains(ALLOWIP_WITHOUT_BIND));
        if (c.family != AF_UNSPEC) {
            EXPECT_TRUE(Listens(c.family, port));
        }
        StopHTTPServer();
    }
}

TEST_F(HTTPBindTest, UnavailableLoopbackOfTheDefaultIsSkipped)
{
    const UnavailableInterfaces no_ipv6{false, true};
    ASSERT_TRUE(Init({}));
    EXPECT_TRUE(m_log.Contains("Binding RPC on address ::1 port " + Port() +
                               " failed, error ignored because interface was unavailable.\n"));
    EXPECT_FALSE(m_log.Contains("failed (Error: "));
    EXPECT_TRUE(Listens(AF_INET, m_port));
}

TEST_F(HTTPBindTest, UnavailableAddressThatWasAskedForFailsTheStart)
{
    const UnavailableInterfaces no_ipv6{false, true};
    EXPECT_FALSE(Init({{"-rpcbind", {"127.0.0.1", "[::1]"}}, {"-rpcallowip", {"10.0.0.0/8"}}}));
    EXPECT_TRUE(m_log.Contains("[warning] Binding RPC on address ::1 port " + Port() + " failed (Error: " +
                               SocketErrorText(EADDRNOTAVAIL) + ").\n"));
    EXPECT_TRUE(m_log.Contains("[error] Unable to bind all endpoints for RPC server\n"));
    // The endpoint bound before is released again.
    EXPECT_FALSE(Listens(AF_INET, m_port));
    EXPECT_EQ(CurrentEventBase(), nullptr);
}

TEST_F(HTTPBindTest, DefaultWithNoInterfaceAvailableFailsTheStart)
{
    const UnavailableInterfaces none{true, true};
    EXPECT_FALSE(Init({}));
    EXPECT_TRUE(m_log.Contains("Binding RPC on address 127.0.0.1 port " + Port() +
                               " failed, error ignored because interface was unavailable.\n"));
    EXPECT_TRUE(m_log.Contains("[error] No RPC endpoint could be bound: every address was unavailable\n"));
    EXPECT_TRUE(m_log.Contains("[error] Unable to bind all endpoints for RPC server\n"));
    EXPECT_EQ(CurrentEventBase(), nullptr);
}

} // namespace
