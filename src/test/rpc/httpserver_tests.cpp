// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <httpserver.h>

#include <netbase.h>
#include <node/interface_ui.h>
#include <test/lib/wait_until.h>
#include <test/rpc/rpc_test_util.h>
#include <test/util/log_capture.h>
#include <util/signalinterrupt.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class HTTPServerTest : public ::testing::Test
{
protected:
    void Start(const std::string& threads = "4", const std::string& depth = "16")
    {
        m_port = FreeLoopbackPort();
        m_options = std::make_unique<ScopedOptions>(std::vector<std::pair<std::string, ScopedOptions::Values>>{
            {"-rpcbind", {"127.0.0.1"}},
            {"-rpcallowip", {"127.0.0.1"}},
            {"-rpcport", {std::to_string(m_port)}},
            {"-rpcthreads", {threads}},
            {"-rpcworkqueue", {depth}},
        });
        ASSERT_TRUE(InitHTTPServer(m_interrupt));
        for (const auto& [prefix, exact, handler] : m_handlers) RegisterHTTPHandler(prefix, exact, handler);
        StartHTTPServer();
        m_started = true;
    }

    void Stop()
    {
        if (!m_started) return;
        m_started = false;
        InterruptHTTPServer();
        StopHTTPServer();
    }

    void TearDown() override
    {
        Stop();
        for (const auto& [prefix, exact, handler] : m_handlers) UnregisterHTTPHandler(prefix, exact);
    }

    void AddHandler(const std::string& prefix, bool exact, HTTPRequestHandler handler)
    {
        m_handlers.emplace_back(prefix, exact, std::move(handler));
    }

    util::SignalInterrupt m_interrupt;
    uint16_t m_port{0};
    std::unique_ptr<ScopedOptions> m_options;
    std::vector<std::tuple<std::string, bool, HTTPRequestHandler>> m_handlers;
    bool m_started{false};
};

/** A handler that answers with its label and the subpath it was given. */
HTTPRequestHandler Echo(const std::string& label)
{
    return [label](HTTPRequest* req, const std::string& subpath) {
        req->WriteReply(200, label + ":" + subpath);
        return true;
    };
}

TEST_F(HTTPServerTest, DispatchesByMethodAndPath)
{
    AddHandler("/", true, Echo("root"));
    AddHandler("/wallet/", false, Echo("wallet"));
    Start();
    TestHTTPClient client{m_port};

    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string body;
    };
    const std::vector<Case> cases{
        {"POST", "/", 200, "root:"},
        {"GET", "/", 200, "root:"},
        {"PUT", "/wallet/w1", 200, "wallet:w1"},
        {"GET", "/wallet/w1/sub?x=1", 200, "wallet:w1/sub?x=1"},
        {"GET", "/wallet/", 200, "wallet:"},
        {"GET", "/x", 404, ""},
        // The exact comparison includes the query string.
        {"GET", "/?a=1", 404, ""},
        {"DELETE", "/", 405, ""},
        {"OPTIONS", "/", 405, ""},
        {"PATCH", "/x", 405, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const HTTPReply reply{client.Request(c.method, c.target)};
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST_F(HTTPServerTest, HeadAndPutAreRecognised)
{
    std::promise<HTTPRequest::MethodKind> seen;
    AddHandler("/", true, [&](HTTPRequest* req, const std::string&) {
        seen.set_value(req->GetMethodKind());
        req->WriteReply(204);
        return true;
    });
    Start();
    TestHTTPClient client{m_port};
    EXPECT_EQ(client.Request("HEAD", "/").status, 204);
    EXPECT_EQ(seen.get_future().get(), HTTPRequest::HEAD);
    EXPECT_EQ(MethodKindName(HTTPRequest::HEAD), "HEAD");
    EXPECT_EQ(MethodKindName(HTTPRequest::PUT), "PUT");
    EXPECT_EQ(MethodKindName(HTTPRequest::UNKNOWN), "unknown");
}

TEST_F(HTTPServerTest, RequestAccessors)
{
    std::mutex m;
    std::vector<std::string> seen;
    AddHandler("/", false, [&](HTTPRequest* req, const std::string&) {
        const auto [found, value] = req->FindRequestHeader("authorization");
        const auto [found_missing, missing] = req->FindRequestHeader("x-missing");
        const std::string body1{req->TakeBody()};
        const std::string body2{req->TakeBody()};
        {
            std::lock_guard lock{m};
            seen = {found ? "found" : "absent", value, found_missing ? "found" : "absent", missing, body1, body2,
                    req->RequestURI(), req->QueryParameter("a").value_or("<none>"), req->PeerService().ToAddressString()};
        }
        req->AddReplyHeader("X-Test", "yes");
        req->AddReplyHeader("X-Bad", "a\r\nInjected: 1");
        req->WriteReply(200, "ok");
        return true;
    });
    Start();
    TestHTTPClient client{m_port};
    const HTTPReply reply{client.Request("POST", "/p?a=1&a=2&b=%41", "the body", {"Authorization: Basic abc"})};
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("x-test"), "yes");
    EXPECT_FALSE(reply.Header("injected").has_value());
    std::lock_guard lock{m};
    const std::vector<std::string> expected{"found", "Basic abc", "absent", "", "the body", "", "/p?a=1&a=2&b=%41", "1",
                                            "127.0.0.1"};
    EXPECT_EQ(seen, expected);
}

TEST(HTTPQueryParameter, FirstValueOfKey)
{
    EXPECT_EQ(QueryParameterOfURI("/rest/x?a=1&a=2", "a"), "1");
    EXPECT_EQ(QueryParameterOfURI("/rest/x?b=%41", "b"), "A");
    EXPECT_EQ(QueryParameterOfURI("/rest/x?a=1", "b"), std::nullopt);
    EXPECT_EQ(QueryParameterOfURI("/rest/x", "a"), std::nullopt);
    EXPECT_EQ(QueryParameterOfURI("/rest/x?", "a"), std::nullopt);
    try {
        QueryParameterOfURI("/rest/x?a=1|2", "a");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "URI parsing failed, it likely contained RFC 3986 invalid characters");
    }
}

TEST_F(HTTPServerTest, WorkQueueOfDepthOneRefusesTheThirdRequest)
{
    std::mutex m;
    std::condition_variable cv;
    bool release{false};
    std::atomic<int> entered{0};
    AddHandler("/", false, [&](HTTPRequest* req, const std::string& subpath) {
        ++entered;
        if (subpath == "a") {
            std::unique_lock lock{m};
            cv.wait(lock, [&] { return release; });
        }
        req->WriteReply(200, subpath);
        return true;
    });
    GlobalLogger().EnableCategory(VXLog::LogFlags::HTTP);
    LogCapture log;
    // Values below 1 count as 1.
    Start(/*threads=*/"-5", /*depth=*/"0");

    TestHTTPClient a{m_port};
    a.SendRequest("GET", "/a");
    ASSERT_TRUE(test::WaitUntil([&] { return entered.load() == 1; }));
    TestHTTPClient b{m_port};
    b.SendRequest("GET", "/b");
    // The dispatcher queues b in the same event-loop step that logs its arrival.
    ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("request for /b from"); }));
    TestHTTPClient c{m_port};
    const HTTPReply refused{c.Request("GET", "/c")};
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "Work queue depth exceeded");
    EXPECT_TRUE(log.Contains("Request rejected because http work queue depth exceeded"));
    EXPECT_EQ(entered.load(), 1);

    {
        std::lock_guard lock{m};
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(a.ReadReply().body, "a");
    EXPECT_EQ(b.ReadReply().body, "b");
    GlobalLogger().DisableCategory(VXLog::LogFlags::HTTP);
}

TEST_F(HTTPServerTest, UnansweredAndThrowingHandlersGet500)
{
    AddHandler("/silent", true, [](HTTPRequest*, const std::string&) { return false; });
    AddHandler("/throws", true, [](HTTPRequest*, const std::string&) -> bool { throw std::runtime_error{"boom"}; });
    LogCapture log;
    Start();
    TestHTTPClient client{m_port};
    for (const std::string target : {"/silent", "/throws"}) {
        SCOPED_TRACE(target);
        const HTTPReply reply{client.Request("GET", target)};
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, "Unhandled request");
    }
    EXPECT_TRUE(log.Contains("Unhandled HTTP request"));
    EXPECT_TRUE(log.Contains("Uncaught exception in HTTP handler: boom"));
    // The workers survived: the server still answers.
    EXPECT_EQ(client.Request("GET", "/silent").status, 500);
}

TEST_F(HTTPServerTest, RepliesCloseTheConnectionOnceShutdownWasRequested)
{
    AddHandler("/", true, Echo("root"));
    Start();
    TestHTTPClient client{m_port};
    const HTTPReply before{client.Request("GET", "/")};
    EXPECT_FALSE(before.Header("connection").has_value());
    ASSERT_TRUE(m_interrupt.Trigger());
    const HTTPReply after{client.Request("GET", "/")};
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.Header("connection"), "close");
    EXPECT_TRUE(client.ServerClosed());
}

TEST_F(HTTPServerTest, EachRequestWakesAnIdleWorkerAndQueuedOnesRunAfterInterrupt)
{
    std::mutex m;
    std::condition_variable cv;
    bool release{false};
    std::atomic<int> entered{0};
    AddHandler("/", false, [&](HTTPRequest* req, const std::string& subpath) {
        ++entered;
        {
            std::unique_lock lock{m};
            cv.wait(lock, [&] { return release; });
        }
        req->WriteReply(200, subpath);
        return true;
    });
    GlobalLogger().EnableCategory(VXLog::LogFlags::HTTP);
    LogCapture log;
    Start(/*threads=*/"3", /*depth=*/"16");
    // Built by appending: g++ 12 warns falsely on a literal added to a temporary string.
    const auto name{[](int i, const char* before = "", const char* after = "") {
        std::string text{before};
        text += "w";
        text += std::to_string(i);
        text += after;
        return text;
    }};

    // Three requests at once: each must reach a worker of its own, or one of them would wait here.
    std::vector<std::unique_ptr<TestHTTPClient>> clients;
    for (int i{0}; i < 3; ++i) {
        clients.push_back(std::make_unique<TestHTTPClient>(m_port));
        clients.back()->SendRequest("GET", name(i, "/"));
    }
    ASSERT_TRUE(test::WaitUntil([&] { return entered.load() == 3; }));
    // Two more wait in the queue while every worker is busy; the interrupt leaves them queued.
    for (int i{3}; i < 5; ++i) {
        clients.push_back(std::make_unique<TestHTTPClient>(m_port));
        clients.back()->SendRequest("GET", name(i, "/"));
        ASSERT_TRUE(test::WaitUntil([&] { return log.Contains(name(i, "request for /", " from")); }));
    }
    InterruptHTTPServer();
    EXPECT_EQ(entered.load(), 3);

    {
        std::lock_guard lock{m};
        release = true;
    }
    cv.notify_all();
    for (int i{0}; i < 5; ++i) {
        const HTTPReply reply{clients[i]->ReadReply()};
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, name(i));
    }
    EXPECT_EQ(entered.load(), 5);
    GlobalLogger().DisableCategory(VXLog::LogFlags::HTTP);
}

TEST_F(HTTPServerTest, RequestsAfterInterruptAreRefused)
{
    std::atomic<int> calls{0};
    AddHandler("/", true, [&](HTTPRequest* req, const std::string&) {
        ++calls;
        req->WriteReply(200, "ok");
        return true;
    });
    Start();
    TestHTTPClient client{m_port};
    EXPECT_EQ(client.Request("GET", "/").status, 200);
    InterruptHTTPServer();
    EXPECT_EQ(client.Request("GET", "/").status, 503);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(HTTPServerTest, ClientGoneBeforeTheReplyLeavesTheServerWorking)
{
    std::mutex m;
    std::condition_variable cv;
    bool release{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    AddHandler("/slow", true, [&](HTTPRequest* req, const std::string&) {
        entered = true;
        {
            std::unique_lock lock{m};
            cv.wait(lock, [&] { return release; });
        }
        // Every accessor stays usable on a request whose client has gone away.
        (void)req->PeerService();
        (void)req->FindRequestHeader("host");
        (void)req->TakeBody();
        req->AddReplyHeader("X-Late", "yes");
        req->WriteReply(200, std::string(1 << 20, 'x'));
        finished = true;
        return true;
    });
    AddHandler("/fast", true, Echo("fast"));
    // As in the node, a write to the closed socket must give an error rather than a signal.
    struct sigaction ignore{};
    struct sigaction old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    Start(/*threads=*/"2");

    auto gone{std::make_unique<TestHTTPClient>(m_port)};
    gone->SendRequest("POST", "/slow", "body");
    ASSERT_TRUE(test::WaitUntil([&] { return entered.load(); }));
    gone.reset();
    // Other clients are served meanwhile.
    TestHTTPClient other{m_port};
    EXPECT_EQ(other.Request("GET", "/fast").body, "fast:");
    {
        std::lock_guard lock{m};
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(test::WaitUntil([&] { return finished.load(); }));
    EXPECT_EQ(other.Request("GET", "/fast").body, "fast:");
    // Shutdown does not wait for the connection that is gone.
    Stop();
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(HTTPServerTest, FirstOfTwoEqualPrefixesServesAndIsUnregisteredFirst)
{
    AddHandler("/", true, Echo("first"));
    AddHandler("/", true, Echo("second"));
    Start();
    TestHTTPClient client{m_port};
    EXPECT_EQ(client.Request("GET", "/").body, "first:");
    UnregisterHTTPHandler("/", true);
    EXPECT_EQ(client.Request("GET", "/").body, "second:");
    UnregisterHTTPHandler("/", true);
    EXPECT_EQ(client.Request("GET", "/").status, 404);
    m_handlers.clear();
}

TEST(HTTPServerStart, PortInUseFailsAndReleasesEverything)
{
    const uint16_t port{FreeLoopbackPort()};
    const int blocker{::socket(AF_INET, SOCK_STREAM, 0)};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);

    ScopedOptions options{{{"-rpcbind", {"127.0.0.1"}}, {"-rpcallowip", {"127.0.0.1"}}, {"-rpcport", {std::to_string(port)}}}};
    util::SignalInterrupt interrupt;
    LogCapture log;
    EXPECT_FALSE(InitHTTPServer(interrupt));
    EXPECT_TRUE(log.Contains("Binding RPC on address 127.0.0.1 port " + std::to_string(port) + " failed (Error: "));
    EXPECT_TRUE(log.Contains("Unable to bind all endpoints for RPC server"));
    EXPECT_EQ(CurrentEventBase(), nullptr);
    ::close(blocker);
}

TEST(HTTPServerStart, InvalidBindPortFails)
{
    ScopedOptions options{{{"-rpcbind", {"127.0.0.1:70000"}}, {"-rpcallowip", {"127.0.0.1"}}}};
    util::SignalInterrupt interrupt;
    LogCapture log;
    EXPECT_FALSE(InitHTTPServer(interrupt));
    EXPECT_TRUE(log.Contains("Unable to bind all endpoints for RPC server"));
}

TEST(HTTPAllowList, LoopbackAlwaysAndOnlyUsableAddresses)
{
    struct Case {
        std::string allow;
        std::string client;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"", "127.0.0.1", true},
        {"", "127.200.3.4", true},
        {"", "::1", true},
        {"", "10.0.0.1", false},
        {"10.0.0.0/8", "10.1.2.3", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"10.0.0.0/255.0.0.0", "10.9.9.9", true},
        {"0.0.0.0/0", "8.8.8.8", true},
        // The unspecified address is never a usable client, whatever the allow list says.
        {"0.0.0.0/0", "0.0.0.0", false},
        {"::/0", "::", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allow + " " + c.client);
        ScopedOptions options{{{"-rpcallowip", c.allow.empty() ? ScopedOptions::Values{} : ScopedOptions::Values{c.allow}}}};
        ASSERT_TRUE(InitHTTPAllowList());
        const std::optional<CNetAddr> addr{ResolveHost(c.client, /*allow_lookup=*/false)};
        ASSERT_TRUE(addr.has_value());
        EXPECT_EQ(IsClientAllowed(*addr), c.allowed);
    }
}

TEST(HTTPAllowList, InvalidSubnetIsAnInitError)
{
    std::string shown;
    auto connection = g_node_ui_signals.ConnectThreadSafeMessageBox(
        [&](const bilingual_str& message, const std::string&, UiSignalInterface::MessageBoxStyle style) {
            shown = message.original;
            EXPECT_EQ(style, UiSignalInterface::STYLE_ERROR);
            return false;
        });
    ScopedOptions options{{{"-rpcallowip", {"1.2.3.4/33"}}}};
    EXPECT_FALSE(InitHTTPAllowList());
    connection.disconnect();
    EXPECT_EQ(shown, "Invalid -rpcallowip subnet specification: 1.2.3.4/33. Valid values are a single IP (e.g. 1.2.3.4), a "
                     "network/netmask (e.g. 1.2.3.4/255.255.255.0), a network/CIDR (e.g. 1.2.3.4/24), all ipv4 (0.0.0.0/0), "
                     "or all ipv6 (::/0). RFC4193 is allowed only if -cjdnsreachable=0.");
}

} // namespace
