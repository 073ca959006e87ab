// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Binding and listening through a scripted socket factory: each failure's text, the permissions
// that a listener hands to the peers accepted on it, which bound addresses are advertised, and
// the question about the standard port after a failed wildcard bind.

#include <addrman.h>
#include <chainparams.h>
#include <common/args.h>
#include <connman.h>
#include <net.h>
#include <netbase.h>
#include <netgroup.h>
#include <node/interface_ui.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/socks5_interrupt_guard.h>
#include <test/p2p/fake_sock.h>
#include <test/p2p/p2p_test_util.h>
#include <test/p2p/quiet_net_events.h>
#include <test/util/log_capture.h>
#include <util/sock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

/** What the scripted listening sockets do: the errno of each failing step (0: success). */
struct ListenScript {
    // Applies to every SetOption call alike, whichever option is being set.
    int set_option_errno{0};
    // Consulted after the two EADDRINUSE rules below, so it has effect only on a bind that those
    // let through.
    int bind_errno{0};
    //! bind fails with EADDRINUSE on every port but this one (0: no such rule)
    uint16_t only_free_port{0};
    //! bind fails with EADDRINUSE for every IPv6 address
    bool ipv6_in_use{false};
    int listen_errno{0};
    //! connections waiting to be accepted, one from each peer, taken from the front
    std::deque<CService> peers{};
    //! services bound, in order
    std::vector<CService> bound{};
};

// A listening socket whose outcomes come from a script shared by all sockets of the test. As they
// hold the same pointer, assigning a new value to the script changes sockets that are already open
// too, and the overrides, being const, can still record what happened.
class ListenSock final : public FakeSock
{
public:
    explicit ListenSock(std::shared_ptr<ListenScript> script)
        : FakeSock{std::make_shared<FakeSock::State>()}, m_script{std::move(script)}
    {
    }

    int SetOption(int, int, const void*, socklen_t) const override { return Result(m_script->set_option_errno); }
    int BindTo(const sockaddr* addr, socklen_t len) const override
    {
        // Decoded so that the rules can look at the port and address family, and so that the
        // service can be recorded in readable form.
        CService service;
        (void)service.SetFromSockAddr(addr, len);
        if (m_script->only_free_port != 0 && service.GetPortNumber() != m_script->only_free_port) return Result(EADDRINUSE);
        if (m_script->ipv6_in_use && service.IsIPv6()) return Result(EADDRINUSE);
        // Recorded on success only, so the size of bound is the number of binds that worked.
        if (m_script->bind_errno == 0) m_script->bound.push_back(service);
        return Result(m_script->bind_errno);
    }
    int StartListening(int) const override { return Result(m_script->listen_errno); }
    // Plays a non-blocking accept: with no peer waiting it fails with EAGAIN. Peers go to
    // listeners in the order in which these are serviced, which lets a test decide who arrives
    // where.
    std::unique_ptr<Sock> AcceptIncoming(sockaddr* addr, socklen_t* len) const override
    {
        if (m_script->peers.empty()) {
            errno = EAGAIN;
            return nullptr;
        }
        (void)m_script->peers.front().ToSockAddr(addr, len);
        m_script->peers.pop_front();
        // The accepted connection is a plain FakeSock with a state of its own, so the listening
        // script has no effect on it.
        return std::make_unique<FakeSock>(std::make_shared<FakeSock::State>());
    }

private:
    // Follows the socket call convention: 0 for success, otherwise errno is set and -1 returned.
    // For example, EADDRINUSE comes back as -1 with errno equal to EADDRINUSE.
    static int Result(int err)
    {
        if (err == 0) return 0;
        errno = err;
        return -1;
    }
    std::shared_ptr<ListenScript> m_script;
};

// Replaces the process-wide socket factory and collects the message boxes a bind raises. The
// destructor puts back the global state that the tests change, so the order of tests does not
// matter for it.
class BindListenTest : public ::testing::Test
{
protected:
    // Declared first, so the chain is selected before the constructor asks for
    // CurrentChainParams() and stays selected until the other members are destroyed.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    const Socks5InterruptGuard m_socks5;
    BindListenTest()
    {
        g_reachable_networks.Add(NET_IPV4);
        g_reachable_networks.Add(NET_IPV6);
        m_saved_factory = g_create_socket;
        // Captures this, so the hook must be taken out before the fixture dies. Both m_no_socket
        // and m_script are read at each call, which lets a test switch behaviour between two
        // binds.
        g_create_socket = [this](int, int, int) -> std::unique_ptr<Sock> {
            if (m_no_socket) {
                // Stands for a process that has run out of file descriptors, so the failure comes
                // before there is a socket to bind.
                errno = EMFILE;
                return nullptr;
            }
            return std::make_unique<ListenSock>(m_script);
        };
        m_saved_discover = g_discover_enabled;
        // Text and style are pushed together, so the two vectors stay parallel and tests can
        // compare them whole.
        m_boxes = m_ui.ConnectThreadSafeMessageBox([this](const bilingual_str& message, const std::string&, uint32_t style) {
            m_messages.push_back(message.original);
            m_styles.push_back(style);
            return false;
        });
        m_connman = std::make_unique<CConnman>(1, 2, m_addrman, m_netgroups, CurrentChainParams());
        CConnman::Options o;
        o.m_max_connections = 125;
        o.m_msgproc = &m_events;
        // Routes the connection manager's messages and questions to this fixture's own interface,
        // where the handlers are connected.
        o.m_ui = &m_ui;
        m_connman->ApplyOptions(o);
    }
    ~BindListenTest() override
    {
        // The connection manager is stopped and destroyed first, while the objects it was given
        // and the socket hook are all still in place.
        m_connman->StopNodes();
        m_connman.reset();
        g_create_socket = m_saved_factory;
        g_discover_enabled = m_saved_discover;
        // Advertised addresses are process-wide: those added by a successful bind would otherwise
        // still be there for a later test.
        for (const auto& [addr, info] : CopyLocalAddressTable()) RemoveLocal(CService{addr, info.port});
        // Takes back the port forced by the wildcard test, so that a later GetListeningPort() does
        // not return it.
        g_process_args.LockSettings([](common::Settings& s) { s.forced_values.erase("port"); });
    }

    std::shared_ptr<ListenScript> m_script{std::make_shared<ListenScript>()};
    bool m_no_socket{false};
    UiSignalInterface m_ui;
    std::vector<std::string> m_messages;
    std::vector<uint32_t> m_styles;
    QuietNetEvents m_events;
    NetGroupManager m_netgroups{{}};
    AddrMan m_addrman{m_netgroups, true, 0};
    // Declared after the address manager and net groups that its constructor receives, so these
    // exist before it and outlive it.
    std::unique_ptr<CConnman> m_connman;

private:
    SocketFactory m_saved_factory;
    bool m_saved_discover{true};
    // Declared after m_ui and the message vectors, so the handler is disconnected before the
    // things it writes to are destroyed.
    boost::signals2::scoped_connection m_boxes;
};

} // namespace

TEST_F(BindListenTest, EachBindFailureHasItsText)
{
    CNetAddr onion;
    ASSERT_TRUE(onion.SetFromSpecialName("aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion"));
    const CService v4{TestService("1.2.3.4:8333")};
    // Each row makes one step fail. The onion row sets no error at all: its address family is
    // refused whatever the script says.
    struct Case {
        const char* what;
        CService service;
        bool no_socket;
        int bind_errno;
        int listen_errno;
        std::string text;
    };
    const std::vector<Case> cases{
        {"onion", CService{onion, 8333}, false, 0, 0,
         "Bind address family for aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion:8333 not supported"},
        {"no socket", v4, true, 0, 0,
         "Couldn't open socket for incoming connections (socket returned error " + SocketErrorText(EMFILE) + ")"},
        {"in use", v4, false, EADDRINUSE, 0,
         "Unable to bind to 1.2.3.4:8333 on this computer. Vessaro Tolvy Zund is probably already running."},
        {"other bind error", v4, false, EADDRNOTAVAIL, 0,
         "Unable to bind to 1.2.3.4:8333 on this computer (bind returned error " + SocketErrorText(EADDRNOTAVAIL) + ")"},
        {"listen fails", v4, false, 0, EOPNOTSUPP,
         "Listening for incoming connections failed (listen returned error " + SocketErrorText(EOPNOTSUPP) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *m_script = ListenScript{.bind_errno = c.bind_errno, .listen_errno = c.listen_errno};
        m_no_socket = c.no_socket;
        // The vectors are compared whole further down, so leftovers from the previous row would
        // break the match.
        m_messages.clear();
        m_styles.clear();
        bilingual_str error;
        LogCapture log;
        // The lower call returns the text to its caller. OpenListener is then tried twice on the
        // same service, to show that the flag alone decides whether that text reaches a message
        // box.
        EXPECT_FALSE(m_connman->BindListenPort(c.service, error, NetPermissionFlags::None));
        EXPECT_EQ(error.original, c.text);
        EXPECT_TRUE(log.Contains(c.text));
        // Reported to the user only when asked for.
        EXPECT_FALSE(m_connman->OpenListener(c.service, CConnman::BF_NONE, NetPermissionFlags::None));
        EXPECT_TRUE(m_messages.empty());
        EXPECT_FALSE(m_connman->OpenListener(c.service, CConnman::BIND_REPORT_ERROR, NetPermissionFlags::None));
        // Exactly one message: the call without the flag added nothing, and the call with it
        // reported once.
        EXPECT_EQ(m_messages, std::vector<std::string>{c.text});
        EXPECT_EQ(m_styles, std::vector<uint32_t>{0x10000402});
    }
    // No failed socket was kept: nothing is accepted.
    m_script->peers = {TestService("5.6.7.8:1234")};
    // A peer is waiting, so a listener kept by mistake from one of the failed attempts would
    // accept it and raise the node count.
    m_connman->ServiceSockets();
    EXPECT_EQ(m_connman->GetNodeCount(CConnman::CONNECTIONS_ALL), 0u);
}

TEST_F(BindListenTest, SocketOptionFailuresOnlyWarn)
{
    // Every option call now fails while bind and listen still succeed.
    m_script->set_option_errno = ENOPROTOOPT;
    const std::string why{SocketErrorText(ENOPROTOOPT)};
    // An IPv4 service ends with the SO_REUSEADDR text. For the IPv6 service the text left in error
    // is the one about IPV6_V6ONLY, although every option call fails there.
    for (const auto& [service, text] : std::vector<std::pair<CService, std::string>>{
             {TestService("1.2.3.4:8333"), "Error setting SO_REUSEADDR on socket: " + why + ", continuing anyway"},
             {TestService("[2001:db8::1]:8333"), "Error setting IPV6_V6ONLY on socket: " + why + ", continuing anyway"}}) {
        LogCapture log;
        bilingual_str error;
        // The result is true although error holds text, so a caller has to judge success by the
        // return value and not by whether error is empty.
        EXPECT_TRUE(m_connman->BindListenPort(service, error, NetPermissionFlags::None));
        EXPECT_EQ(error.original, text);
        EXPECT_TRUE(log.Contains(text));
        EXPECT_TRUE(log.Contains("Bound to " + service.ToAddressPortString()));
    }
}

TEST_F(BindListenTest, PeersAcceptedOnAWhitebindListenerGetItsPermissions)
{
    const NetPermissionFlags granted{NetPermissionFlags::NoBan | NetPermissionFlags::Relay};
    CConnman::Options options;
    // The two listeners differ in address, and only this one carries permissions, so a mix-up
    // between them would show in the peer statistics.
    options.m_whitebinds = {NetWhitebindPermissions{granted, TestService("10.0.0.1:8333")}};
    options.m_binds = {TestService("10.0.0.2:8333")};
    ASSERT_TRUE(m_connman->OpenAllListeners(options));
    // Both binds must have worked, or the pairing of peers with listeners below would shift.
    ASSERT_EQ(m_script->bound.size(), 2u);
    // Each listener accepts one connection: the plain one (opened first) from the first peer.
    m_script->peers = {TestService("5.6.7.8:1234"), TestService("5.6.7.9:1234")};
    m_connman->ServiceSockets();
    std::vector<PeerConnectionStats> stats;
    m_connman->GetNodeStats(stats);
    ASSERT_EQ(stats.size(), 2u);
    for (const PeerConnectionStats& s : stats) {
        // Peers are told apart by address, so the check does not depend on the order of the
        // statistics.
        const bool via_whitebind{s.m_address.ToAddressPortString() == "5.6.7.9:1234"};
        EXPECT_EQ(s.m_permissions, via_whitebind ? granted : NetPermissionFlags::None) << s.m_address.ToAddressPortString();
    }
}

TEST_F(BindListenTest, AdvertiseRules)
{
    struct Case {
        const char* what;
        // Each row has its own address: the table of local addresses lasts through the test, so a
        // repeated one could still be listed because of an earlier row.
        std::string service;
        int flags;
        NetPermissionFlags permissions;
        bool discover;
        bool advertised;
    };
    const std::vector<Case> cases{
        {"public", "93.184.216.34:8333", CConnman::BIND_REPORT_ERROR, NetPermissionFlags::None, true, true},
        {"whitebind with noban", "93.184.216.35:8333", CConnman::BIND_REPORT_ERROR, NetPermissionFlags::NoBan, true, false},
        {"whitebind without noban", "93.184.216.36:8333", CConnman::BIND_REPORT_ERROR, NetPermissionFlags::Relay, true, true},
        {"onion bind", "93.184.216.37:8333", CConnman::BIND_REPORT_ERROR | CConnman::BIND_NO_ADVERTISE,
         NetPermissionFlags::None, true, false},
        {"not routable", "127.0.0.1:8333", CConnman::BIND_REPORT_ERROR, NetPermissionFlags::None, true, false},
        {"discovery off", "93.184.216.38:8333", CConnman::BIND_REPORT_ERROR, NetPermissionFlags::None, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A process-wide switch, set anew for each row and put back by the fixture's destructor.
        g_discover_enabled = c.discover;
        const CService service{TestService(c.service)};
        // Opening succeeds in every row. Being advertised is a separate outcome: NoBan, the
        // no-advertise flag, an unroutable address or disabled discovery each prevent it, while
        // Relay permission does not.
        ASSERT_TRUE(m_connman->OpenListener(service, c.flags, c.permissions));
        EXPECT_EQ(IsOwnLocalAddress(service), c.advertised);
    }
}

TEST_F(BindListenTest, FailedWildcardBindOffersTheStandardPort)
{
    const uint16_t standard{CurrentChainParams().GetDefaultPort()};
    // One above the standard port, so it is sure to differ from the single port that the script
    // leaves free.
    const uint16_t other{static_cast<uint16_t>(standard + 1)};
    struct Case {
        const char* what;
        uint16_t port;
        // The handler's reply. It is true in the first row as well, where no question may come up,
        // so the empty list of questions is what proves that none was put.
        bool answer;
        bool asked;
        uint16_t port_after;
    };
    const std::vector<Case> cases{
        {"standard port: nothing to ask", standard, true, false, standard},
        {"answered no", other, false, true, other},
        {"answered yes", other, true, true, standard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Forced again for each row, because a yes changes the configured port to the standard
        // one.
        g_process_args.ForceSetIntOption("-port", c.port);
        // Only the standard port is free.
        *m_script = ListenScript{.only_free_port = standard};
        std::vector<std::string> asked;
        // Scoped to one pass of the loop, since the handler refers to that pass's locals and would
        // otherwise stay connected beside the next one.
        boost::signals2::scoped_connection question{m_ui.ConnectThreadSafeQuestion(
            [&](const bilingual_str& message, const std::string& non_interactive, const std::string&, uint32_t style) {
                // Joins the question and its non-interactive variant, so that one comparison
                // covers both texts and the number of questions.
                asked.push_back(message.original + "|" + non_interactive);
                EXPECT_EQ(style, 0x10040400u);
                return c.answer;
            })};
        CConnman::Options options;
        options.m_bind_on_any = true;
        // True even after a no, when nothing is bound at all: a failed wildcard bind does not by
        // itself stop the start.
        EXPECT_TRUE(m_connman->OpenAllListeners(options));
        if (c.asked) {
            EXPECT_EQ(asked, std::vector<std::string>{tinyformat::formatString(
                                 "Do you want to use the standard network port for Vessaro Tolvy Zund (port %d) instead?|"
                                 "Listen on port %d failed.",
                                 standard, c.port)});
        } else {
            EXPECT_TRUE(asked.empty());
        }
        // With standard port P and P + 1 configured, both wildcard binds fail. A no leaves P + 1
        // configured; a yes switches to P and binds again, giving two bound services.
        EXPECT_EQ(GetListeningPort(), c.port_after);
        // Bound: both wildcards on the standard port after a yes, else nothing (or both on it).
        const size_t want_bound{c.port == standard || c.answer ? 2u : 0u};
        EXPECT_EQ(m_script->bound.size(), want_bound);
        for (const CService& s : m_script->bound) EXPECT_EQ(s.GetPortNumber(), standard);
    }
}

TEST_F(BindListenTest, FailedIpv6WildcardBindIsSilent)
{
    // The IPv4 wildcard can still be bound, as on a machine where only the IPv6 bind is refused.
    m_script->ipv6_in_use = true;
    bool asked{false};
    // Notes the call and would also answer yes, since the assignment yields true.
    boost::signals2::scoped_connection question{m_ui.ConnectThreadSafeQuestion(
        [&](const bilingual_str&, const std::string&, const std::string&, uint32_t) { return asked = true; })};
    CConnman::Options options;
    options.m_bind_on_any = true;
    EXPECT_TRUE(m_connman->OpenAllListeners(options));
    // Neither a message nor a question appears: one working wildcard is enough, and the failed
    // IPv6 attempt is not reported.
    EXPECT_TRUE(m_messages.empty());
    EXPECT_FALSE(asked);
    ASSERT_EQ(m_script->bound.size(), 1u);
    EXPECT_TRUE(m_script->bound[0].IsIPv4());
}

TEST_F(BindListenTest, OnlyAnOnionListenerNobodyAskedForMayFail)
{
    const uint16_t port{GetListeningPort()};
    // On the port after the listening port, so the script can refuse the onion bind while the
    // wildcards succeed, simply by leaving the listening port as the only free one.
    const CService onion{ResolveNumericService("127.0.0.1", static_cast<uint16_t>(port + 1))};
    const std::string in_use{tinyformat::formatString(
        "Unable to bind to %s on this computer. Vessaro Tolvy Zund is probably already running.", onion.ToAddressPortString())};
    const std::string no_service{tinyformat::formatString(
        "Unable to bind to %s for Tor connections, so no Tor onion service is created. Setup a separate "
        "-bind=<addr>[:<port>]=onion configuration, or set -listenonion=0.",
        onion.ToAddressPortString())};
    struct Case {
        const char* what;
        // Whether the onion bind was added without being asked for. This decides if its failure is
        // a warning or ends the start.
        bool automatic;
        bool onion_port_free;
        bool started;
        bool missing;
        std::vector<std::string> messages;
        std::vector<uint32_t> styles;
        // Three are the onion listener and two wildcards, and two are the wildcards alone. Zero in
        // the last row shows that the onion bind is tried first and that its failure stops the
        // wildcards from being tried.
        size_t bound;
    };
    const std::vector<Case> cases{
        {"automatic, bound", true, true, true, false, {}, {}, 3},
        {"automatic, port taken: a warning", true, false, true, true, {no_service}, {UiSignalInterface::STYLE_WARNING}, 2},
        {"asked for, port taken: the start fails", false, false, false, false, {in_use}, {UiSignalInterface::STYLE_ERROR}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *m_script = ListenScript{.only_free_port = c.onion_port_free ? uint16_t{0} : port};
        m_messages.clear();
        m_styles.clear();
        CConnman::Options options;
        options.m_onion_binds = {onion};
        options.m_onion_bind_automatic = c.automatic;
        options.m_bind_on_any = true;
        EXPECT_EQ(m_connman->OpenAllListeners(options), c.started);
        // Must describe the latest call only: the last row expects false right after a row that
        // expected true, on the same connection manager.
        EXPECT_EQ(m_connman->MissesAutomaticOnionBind(), c.missing);
        EXPECT_EQ(m_messages, c.messages);
        EXPECT_EQ(m_styles, c.styles);
        EXPECT_EQ(m_script->bound.size(), c.bound);
    }
}
