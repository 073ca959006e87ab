// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <httprpc.h>

#include <test/rpc/loopback_server.h>
#include <test/util/log_capture.h>

#include <gtest/gtest.h>
#include <univalue.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Hash computed with Python: hmac.new(b"c0ffee00c0ffee00c0ffee00c0ffee00", b"s3cret", hashlib.sha256).hexdigest()
const std::string ALICE{"alice:c0ffee00c0ffee00c0ffee00c0ffee00$008ce8975629d578aa074b51bef97e7243ab3c1dd9edf01e007f54ed443b2eaf"};
// This is a whole header line, name included, so it can stand beside the hand-written
// "Authorization: ..." lines in the tests. Post sends it unless another one is given.
const std::string ALICE_AUTH{LoopbackRPCServer::AuthHeader("alice:s3cret")};

// The calls run on a thread of the server while the test reads the count on its own, hence the
// atomic. The count is not reset between tests, so a test that needs an exact number notes the
// value first and checks the difference.
std::atomic<int> g_counted_calls{0};

/** "testcount": counts its calls and answers the count. */
const CRPCCommand g_count_command{"test", "testcount",
                                  [](const JSONRPCRequest&, UniValue& result, bool) {
                                      result = ++g_counted_calls;
                                      return true;
                                  },
                                  {}, 4711};

// The command table is shared by the whole process, so the constructor and destructor add and
// remove the same entry around each test. A test calls Start with its options before Post, because
// the client does not exist until then.
class HTTPRPCTest : public ::testing::Test
{
protected:
    HTTPRPCTest() { g_rpc_command_table.appendCommand("testcount", &g_count_command); }
    ~HTTPRPCTest() override { g_rpc_command_table.EraseCommand("testcount", &g_count_command); }

    void Start(std::vector<std::pair<std::string, ScopedOptions::Values>> extra = {})
    {
        // Post logs in as alice by default, so she has to exist whichever users a test configures.
        // An -rpcauth entry that is already there gets her line appended instead of being joined
        // by a second entry with the same key: a test that passes bob ends up with bob and alice.
        const auto it = std::find_if(extra.begin(), extra.end(), [](const auto& o) { return o.first == "-rpcauth"; });
        if (it == extra.end()) {
            extra.emplace_back("-rpcauth", ScopedOptions::Values{ALICE});
        } else {
            it->second.emplace_back(ALICE);
        }
        // The server comes first, because the client needs the port it listens on.
        m_server = std::make_unique<LoopbackRPCServer>(std::move(extra));
        m_client = std::make_unique<TestHTTPClient>(m_server->Port());
    }

    HTTPReply Post(const std::string& body, const std::string& auth = ALICE_AUTH, const std::string& target = "/")
    {
        return m_client->Request("POST", target, body, {auth});
    }

    // Members are destroyed in reverse order, so the client goes before the server it talks to.
    std::unique_ptr<LoopbackRPCServer> m_server;
    std::unique_ptr<TestHTTPClient> m_client;
};

TEST_F(HTTPRPCTest, AuthenticationAndMethod)
{
    Start();
    // The credentials are valid, so the refusal is due to the request method alone.
    const HTTPReply get{m_client->Request("GET", "/", "", {ALICE_AUTH})};
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.body, "JSONRPC server handles only POST requests");
    // The bare replies name no content type, not even the HTTP library's HTML default.
    EXPECT_EQ(get.Header("content-type"), std::nullopt);

    const HTTPReply no_auth{m_client->Request("POST", "/", "{}")};
    EXPECT_EQ(no_auth.status, 401);
    EXPECT_EQ(no_auth.Header("www-authenticate"), "Basic realm=\"jsonrpc\"");
    EXPECT_EQ(no_auth.body, "");
    EXPECT_EQ(no_auth.Header("content-type"), std::nullopt);

    // Surrounding white space of the encoded part is accepted.
    const HTTPReply spaced{Post(R"({"method":"testcount","id":1})", "Authorization: Basic   " + Base64Encode("alice:s3cret") + " \t")};
    EXPECT_EQ(spaced.status, 200);

    LogCapture log;
    // These are a wrong password, a scheme name in lower case and a payload that is not Base64.
    // They get the same status and challenge as a request without the header.
    for (const std::string& bad : {LoopbackRPCServer::AuthHeader("alice:wrong"), "Authorization: basic " + Base64Encode("alice:s3cret"),
                                   std::string{"Authorization: Basic !!!"}}) {
        SCOPED_TRACE(bad);
        const HTTPReply refused{Post(R"({"method":"testcount","id":1})", bad)};
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.Header("www-authenticate"), "Basic realm=\"jsonrpc\"");
        EXPECT_EQ(refused.Header("content-type"), std::nullopt);
    }
    // The expected text ends at the colon, because the port of the client that follows it changes
    // from run to run.
    EXPECT_TRUE(log.Contains("ThreadRPCServer incorrect password attempt from 127.0.0.1:"));
    // The request with surrounding white space was served, so at least one call was counted. Only
    // a lower bound is possible, since other tests in the same process may have added to the
    // count.
    EXPECT_EQ(g_counted_calls.load() >= 1, true);
}

TEST_F(HTTPRPCTest, SingleRequestStatusTable)
{
    Start();
    struct Case {
        std::string body;
        int status;
        std::string reply; // without the final line feed; "" for none
    };
    // For requests without "jsonrpc":"2.0" the error decides the HTTP status: -32601 gives 404,
    // -32600 gives 400 and the other errors here give 500. With version 2.0 an unknown method is
    // answered with 200, while a malformed request still gets 400. The older form carries both
    // result and error, one of them null; 2.0 carries just one. A 2.0 request without an id is a
    // notification and gets 204, but an explicit null id is answered.
    const std::vector<Case> cases{
        {"not json", 500, R"({"result":null,"error":{"code":-32700,"message":"Parse error"},"id":null})"},
        {"1", 500, R"({"result":null,"error":{"code":-32700,"message":"Top-level object parse error"},"id":null})"},
        {R"("x")", 500, R"({"result":null,"error":{"code":-32700,"message":"Top-level object parse error"},"id":null})"},
        {R"({"method":"nosuch","id":1})", 404, R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":1})"},
        {R"({"jsonrpc":"2.0","method":"nosuch","id":1})", 200,
         R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":1})"},
        {R"({"method":5,"id":2})", 400, R"({"result":null,"error":{"code":-32600,"message":"Method must be a string"},"id":2})"},
        {R"({"jsonrpc":"2.0","method":"x","params":3,"id":2})", 400,
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Params must be an array or object"},"id":2})"},
        {R"({"method":"help","params":[1],"id":"h"})", 500,
         R"({"result":null,"error":{"code":-3,"message":"Wrong type passed:\n{\n    \"Position 1 (command)\": \"JSON value of type number is not of expected type string\"\n}"},"id":"h"})"},
        {R"({"method":"help","params":["nosuch"],"id":3})", 200, R"({"result":"help: unknown command: nosuch","error":null,"id":3})"},
        {R"({"jsonrpc":"2.0","method":"help","params":{"command":"nosuch"},"id":null})", 200,
         R"({"jsonrpc":"2.0","result":"help: unknown command: nosuch","id":null})"},
        {R"({"jsonrpc":"2.0","method":"testcount"})", 204, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const HTTPReply reply{Post(c.body)};
        EXPECT_EQ(reply.status, c.status);
        if (c.reply.empty()) {
            EXPECT_EQ(reply.body, "");
            EXPECT_EQ(reply.Header("content-type"), std::nullopt);
        } else {
            EXPECT_EQ(reply.body, c.reply + "\n");
            EXPECT_EQ(reply.Header("content-type"), "application/json");
        }
    }
}

TEST_F(HTTPRPCTest, NotificationsAreExecuted)
{
    Start();
    // One single notification and a batch of two make three calls. Their 204 replies carry no
    // result, so the counter is the proof that they ran.
    const int before{g_counted_calls.load()};
    EXPECT_EQ(Post(R"({"jsonrpc":"2.0","method":"testcount"})").status, 204);
    EXPECT_EQ(Post(R"([{"jsonrpc":"2.0","method":"testcount"},{"jsonrpc":"2.0","method":"testcount"}])").status, 204);
    EXPECT_EQ(g_counted_calls.load(), before + 3);
}

TEST_F(HTTPRPCTest, Batches)
{
    Start();
    struct Case {
        std::string body;
        int status;
        std::string reply;
    };
    // Each batch here is answered with 200 even when elements fail, because the errors sit inside
    // the array. Notifications leave no entry, so the first mixed batch of two requests returns
    // one reply. Versions may be mixed, and each reply follows the form of its own request.
    const std::vector<Case> cases{
        {"[]", 200, "[]"},
        {R"([{"jsonrpc":"2.0","method":"help","params":["nosuch"]},{"jsonrpc":"2.0","method":"help","params":["x"],"id":1}])", 200,
         R"([{"jsonrpc":"2.0","result":"help: unknown command: x","id":1}])"},
        {R"([1,{"method":"help","params":["y"],"id":"b"}])", 200,
         R"([{"result":null,"error":{"code":-32600,"message":"Invalid Request object"},"id":null},{"result":"help: unknown command: y","error":null,"id":"b"}])"},
        {R"([{"method":"nosuch","id":1},{"jsonrpc":"2.0","method":"nosuch","id":2}])", 200,
         R"([{"result":null,"error":{"code":-32601,"message":"Method not found"},"id":1},{"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":2}])"},
        // A bad element answers with its own null id: neither the id of the call before it nor
        // silence after a notification.
        {R"([{"method":"help","params":["z"],"id":5},2,{"jsonrpc":"2.0","method":"help","params":["w"]},3])", 200,
         R"([{"result":"help: unknown command: z","error":null,"id":5},{"result":null,"error":{"code":-32600,"message":"Invalid Request object"},"id":null},{"result":null,"error":{"code":-32600,"message":"Invalid Request object"},"id":null}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const HTTPReply reply{Post(c.body)};
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply + "\n");
    }
}

TEST_F(HTTPRPCTest, ControlCommandsOverHTTP)
{
    Start();
    const HTTPReply uptime{Post(R"({"method":"uptime","id":1})")};
    EXPECT_EQ(uptime.status, 200);
    UniValue reply;
    ASSERT_TRUE(reply.read(uptime.body));
    EXPECT_TRUE(reply["result"].isNum());

    const HTTPReply info{Post(R"({"jsonrpc":"2.0","method":"getrpcinfo","id":2})")};
    ASSERT_TRUE(reply.read(info.body));
    // The request is itself still running while its answer is put together, so it appears as the
    // first active command.
    EXPECT_EQ(reply["result"]["active_commands"][0]["method"].getValStr(), "getrpcinfo");

    const HTTPReply whitelist{Post(R"({"method":"getrpcwhitelist","id":3})")};
    ASSERT_TRUE(reply.read(whitelist.body));
    EXPECT_TRUE(reply["result"]["methods"].exists("uptime"));
    EXPECT_EQ(reply["result"]["wallets"].write(), "{}");

    int shutdown_requests{0};
    // The hook counts the request instead of ending the node, so the server stays up to send its
    // reply. It has to be in place before "stop" is posted.
    m_server->Node().shutdown_request = [&] {
        ++shutdown_requests;
        return true;
    };
    const HTTPReply stop{Post(R"({"method":"stop","id":4})")};
    EXPECT_EQ(stop.body, "{\"result\":\"Vessaro Tolvy Zund stopping\",\"error\":null,\"id\":4}\n");
    EXPECT_EQ(shutdown_requests, 1);
}

TEST_F(HTTPRPCTest, WhitelistedUsers)
{
    // Alice may call just these two methods. The test command is one of them so that the counter
    // can show whether a refused batch ran in part.
    Start({{"-rpcwhitelist", {"alice:help,testcount"}}});
    const int before{g_counted_calls.load()};
    EXPECT_EQ(Post(R"({"method":"help","params":["x"],"id":1})").status, 200);
    LogCapture log;
    const HTTPReply single{Post(R"({"method":"uptime","id":1})")};
    EXPECT_EQ(single.status, 403);
    EXPECT_EQ(single.body, "");
    EXPECT_EQ(single.Header("content-type"), std::nullopt);
    EXPECT_TRUE(log.Contains("RPC User alice not allowed to call method uptime"));

    // No element runs before every element passed.
    const HTTPReply batch{Post(R"([{"method":"testcount","id":1},{"method":"uptime","id":2}])")};
    EXPECT_EQ(batch.status, 403);
    EXPECT_EQ(g_counted_calls.load(), before);

    // With a whitelist the elements are checked before the batch starts, so a bad one turns the
    // whole reply into a single error with status 400. Without a whitelist the same kind of
    // element gets its own entry inside a 200 reply, as in the Batches test.
    const HTTPReply not_object{Post(R"([{"method":"testcount","id":1},7])")};
    EXPECT_EQ(not_object.status, 400);
    EXPECT_EQ(not_object.body, R"({"result":null,"error":{"code":-32600,"message":"Invalid Request object"},"id":null})"
                               "\n");
    const HTTPReply bad_method{Post(R"([{"method":1,"id":1}])")};
    EXPECT_EQ(bad_method.status, 500);
    EXPECT_EQ(bad_method.body, R"({"result":null,"error":{"code":-32700,"message":"JSON value of type number is not of expected type string"},"id":null})"
                               "\n");
    // Both refused batches leave the count untouched, although the first one began with a
    // permitted call.
    EXPECT_EQ(g_counted_calls.load(), before);

    EXPECT_EQ(Post(R"([{"method":"testcount","id":1}])").status, 200);
    EXPECT_EQ(g_counted_calls.load(), before + 1);
}

TEST_F(HTTPRPCTest, GetrpcwhitelistShowsTheCallersOwnList)
{
    // Hash computed with Python: hmac.new(b"abcd", b"pa:ss", hashlib.sha256).hexdigest()
    Start({{"-rpcwhitelist", {"alice:getrpcwhitelist,uptime", "alice:uptime getrpcwhitelist help"}},
           {"-rpcwhitelistdefault", {"0"}},
           {"-rpcauth", {"bob:abcd$fb42e839fda1bc5b3e9d5d36882669db8eece44a7aa3823a1d091f8af9758b13"}}});
    // Two lists for one user are intersected, and both comma and blank separate names. The first
    // allows getrpcwhitelist and uptime and the second adds help, so help is missing from the
    // answer.
    const HTTPReply alice{Post(R"({"method":"getrpcwhitelist","id":1})")};
    EXPECT_EQ(alice.status, 200);
    EXPECT_EQ(alice.body, R"({"result":{"methods":{"getrpcwhitelist":null,"uptime":null},"wallets":{}},"error":null,"id":1})"
                          "\n");
    // Each element of a batch answers for the same caller.
    const HTTPReply batch{Post(R"([{"method":"getrpcwhitelist","id":1},{"method":"getrpcwhitelist","id":2}])")};
    EXPECT_EQ(batch.status, 200);
    UniValue replies;
    ASSERT_TRUE(replies.read(batch.body)) << batch.body;
    ASSERT_EQ(replies.size(), 2u);
    for (const UniValue& reply : replies.getValues()) {
        EXPECT_EQ(reply["result"]["methods"].write(), R"({"getrpcwhitelist":null,"uptime":null})");
    }

    // A user without a list, when lists do not restrict by default, sees every method.
    const HTTPReply bob{Post(R"({"method":"getrpcwhitelist","id":1})", LoopbackRPCServer::AuthHeader("bob:pa:ss"))};
    // Bob's password contains a colon. The login succeeds because the user name ends at the first
    // colon and the rest belongs to the password.
    EXPECT_EQ(bob.status, 200);
    // The expected names come from the live table, so the fixture's own testcount is included and
    // a newly added command needs no change here.
    for (const std::string& name : g_rpc_command_table.ListCommandNames()) {
        EXPECT_NE(bob.body.find("\"" + name + "\":null"), std::string::npos) << name;
    }
}

TEST_F(HTTPRPCTest, RefusedMethodNamesCannotWriteLogLines)
{
    Start({{"-rpcwhitelist", {"alice:help"}}});
    // Only letters, digits, blank and . , ; - _ / : ? @ ( ) of the name reach the log.
    const std::string forged{R"(uptime\n2026-12-18T00:00:00Z [warning] forged\r)"};
    // The \n and \r in the raw string are JSON escapes, which become real control characters once
    // the body is parsed. Those and the square brackets are dropped, so "uptime" runs straight
    // into the date and "[warning]" becomes "warning".
    const std::string shown{"RPC User alice not allowed to call method uptime2026-12-18T00:00:00Z warning forged"};
    // A single request and a batch are checked separately, so both have to be tried.
    for (const std::string& body : {R"({"method":")" + forged + R"(","id":1})", R"([{"method":")" + forged + R"(","id":1}])"}) {
        SCOPED_TRACE(body);
        LogCapture log;
        EXPECT_EQ(Post(body).status, 403);
        EXPECT_TRUE(log.Contains(shown));
        for (const std::string& line : log.Lines()) {
            // The last character is cut off because a captured line ends with its own line feed. A
            // line break left in the remaining text could only have come from the method name.
            const std::string text{line.substr(0, line.size() - 1)};
            EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << line;
        }
    }
}

TEST_F(HTTPRPCTest, UsersWithoutWhitelistUnderTheDefaultRule)
{
    // Hash computed with Python: hmac.new(b"abcd", b"pa:ss", hashlib.sha256).hexdigest()
    Start({{"-rpcwhitelist", {"bob"}},
           {"-rpcauth", {"bob:abcd$fb42e839fda1bc5b3e9d5d36882669db8eece44a7aa3823a1d091f8af9758b13"}}});
    // Only bob has a whitelist entry, and -rpcwhitelistdefault is not set. Once lists exist, a
    // user without one is refused everything, with a message of its own that names no method.
    LogCapture log;
    EXPECT_EQ(Post(R"({"method":"help","id":1})").status, 403);
    EXPECT_TRUE(log.Contains("RPC User alice not allowed to call any methods"));
    // bob's empty list refuses every method.
    EXPECT_EQ(Post(R"({"method":"help","id":1})", LoopbackRPCServer::AuthHeader("bob:pa:ss")).status, 403);
    EXPECT_TRUE(log.Contains("RPC User bob not allowed to call method help"));
}

TEST_F(HTTPRPCTest, WalletPathIsNotServedWithoutWallets)
{
    Start();
    // The credentials and the body would be accepted at "/", so the 404 comes from the path alone.
    EXPECT_EQ(Post(R"({"method":"help","id":1})", ALICE_AUTH, "/wallet/w1").status, 404);
}

/** Whether every byte of the text is zero (its size kept). */
bool AllZero(const std::string& text)
{
    // Empty text counts as zero too, because all_of is true for an empty range. The caller
    // therefore also compares the size.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\0'; });
}

TEST_F(HTTPRPCTest, CheckedHeaderTextIsWipedWhateverTheOutcome)
{
    Start();
    struct Case {
        std::string header;
        bool match;
        std::string user;
    };
    // The user name is set as soon as the decoded text splits at a colon, so a wrong password
    // still reports alice. Without a colon, with invalid Base64 or with another scheme name it
    // stays empty. The scheme is matched with its capital letter.
    const std::vector<Case> cases{
        {"Basic " + Base64Encode("alice:s3cret"), true, "alice"},
        {"Basic  " + Base64Encode("alice:s3cret") + " ", true, "alice"},
        {"Basic " + Base64Encode("alice:wrong"), false, "alice"},
        {"Basic " + Base64Encode("alice"), false, ""},
        {"Basic !!!", false, ""},
        {"basic " + Base64Encode("alice:s3cret"), false, ""},
        {"Bearer s3cret", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // The check overwrites the text it is given, so it gets a copy and the case keeps the
        // original for the size comparison.
        std::string header{c.header};
        JSONRPCRequest jreq;
        EXPECT_EQ(CheckBasicAuthorization(header, jreq), c.match);
        EXPECT_EQ(jreq.auth_user, c.user);
        EXPECT_EQ(header.size(), c.header.size());
        EXPECT_TRUE(AllZero(header));
    }
}

/** The request the probe handler below is serving on this thread. */
thread_local HTTPRequest* t_probed_request{nullptr};

/** "testheader": what the server's copy of the request's Authorization header reads while the call runs. */
const CRPCCommand g_header_command{"test", "testheader",
                                   [](const JSONRPCRequest&, UniValue& result, bool) {
                                       // The pointer is set only while the probe handler runs on
                                       // this thread, so this command works through "/probe" and
                                       // must not be called through "/".
                                       const auto [found, value] = t_probed_request->FindRequestHeader("authorization");
                                       result = UniValue{UniValue::VARR};
                                       result.push_back(found);
                                       result.push_back(value);
                                       return true;
                                   },
                                   {}, 4712};

/** Once checked, the credentials are gone from the server's copy of the header too. */
TEST_F(HTTPRPCTest, ServersCopyOfTheCredentialsIsWipedAfterTheCheck)
{
    Start();
    g_rpc_command_table.appendCommand("testheader", &g_header_command);
    // The request object is valid only until its reply is sent: it is looked at from the call.
    RegisterHTTPHandler("/probe", true, [&](HTTPRequest* req, const std::string&) {
        // The call is executed inside HTTPReq_JSONRPC on this same thread, so the pointer has to
        // be set before it. It is cleared right after, since the request may be gone once the
        // reply has been sent.
        t_probed_request = req;
        const bool served{HTTPReq_JSONRPC(std::any{&m_server->Node()}, req)};
        t_probed_request = nullptr;
        return served;
    });
    const HTTPReply reply{Post(R"({"method":"testheader","id":1})", ALICE_AUTH, "/probe")};
    UnregisterHTTPHandler("/probe", true);
    g_rpc_command_table.EraseCommand("testheader", &g_header_command);
    EXPECT_EQ(reply.status, 200);
    // The header is still found, hence true, but its value reads as empty text by the time the
    // method runs, which is after the login check.
    EXPECT_EQ(reply.body, "{\"result\":[true,\"\"],\"error\":null,\"id\":1}\n");
}

[[noreturn]] void TimersFireOnTheEventLoop()
{
    // The inner block ends before the result is used, so the server is stopped and its timers are
    // cancelled while ok can still be changed by them.
    bool ok{true};
    {
        LoopbackRPCServer server{{}};
        std::promise<std::thread::id> fired;
        RPCRunLater("t", [&] { fired.set_value(std::this_thread::get_id()); }, 0);
        // get() waits until the timer has fired, then the thread that ran it is compared with this
        // one. They must differ, because the callback belongs to the event loop.
        ok = fired.get_future().get() != std::this_thread::get_id();
        // A pending timer is cancelled when it is replaced, and when the server stops.
        RPCRunLater("u", [&] { ok = false; }, 600);
        // The same name replaces the first "u" timer. With a delay of 600 seconds neither callback
        // should run before the server stops, and either one would set ok to false.
        RPCRunLater("u", [&] { ok = false; }, 600);
    }
    // The exit code is the only way for this process to hand its result to the parent test, which
    // expects 0.
    std::exit(ok ? 0 : 1);
}

// Timers are cleared once per process, when the server stops: a fresh process.
TEST(HTTPRPCTimerDeathTest, TimersFireOnTheEventLoop)
{
    // In this style the test program is started again for the child instead of continuing from a
    // fork, so threads and timers of earlier tests are not carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TimersFireOnTheEventLoop(), ::testing::ExitedWithCode(0), "");
}

} // namespace
