// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// JSON-RPC request bodies from untrusted bytes through the real HTTP server and JSON-RPC handler,
// each input on a kept-alive loopback connection of its own. Each input is posted twice as the
// body of a request to "/": once by a user with a method whitelist and once by a user without one,
// and the connection is closed at the input's end and waited for. The commands within
// reach are the control commands and an "echo" registered here, over a node context that holds
// nothing but a shutdown request that does nothing: no chain, no wallet.
//
// Every request gets exactly one reply, with a status the handler uses and, but for 204 and 403,
// a JSON body whose error code matches the status. A body the JSON library refuses is answered
// with -32700; a batch with an array of one reply for each element but the notifications, in
// order; every reply object carries its request's id and dialect, "echo"'s its positional
// parameters as given; the whitelisted user is refused (403) exactly the calls of methods off her
// list, the other user never; and no reply reports an internal bug.

#include <test/fuzz/per_input_http_client.h>
#include <test/rpc/loopback_server.h>

#include <chainparamsbase.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <util/chaintype.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Passwords "fuzz-alice" and "fuzz-bob"; hashes computed with Python:
// hmac.new(b"a11ce5a1a11ce5a1", b"fuzz-alice", hashlib.sha256).hexdigest(), and so for bob.
const std::string ALICE_RPCAUTH{"alice:a11ce5a1a11ce5a1$6416a55fb9db850725702d1ba0250f923cb0b0c053a0ee2c74edf374d5343fad"};
const std::string BOB_RPCAUTH{"bob:b0bb5a17b0bb5a17$a6ec06ebf9b690b046a9f9fc6982cb09ce30343b982f0d05b05c96688d1f628b"};
// "stop" and "getrpcinfo" stay outside alice's list, so that her calls of them are refused.
const std::string ALICE_WHITELIST{"alice:echo,help,uptime,getrpcwhitelist"};
const std::set<std::string> ALICE_METHODS{"echo", "help", "uptime", "getrpcwhitelist"};

const std::string BUG_TEXT{"Internal bug"};

/** "echo": its parameters, as they reach the command, are its result. */
const CRPCCommand g_echo_command{"test", "echo",
                                 [](const JSONRPCRequest& request, UniValue& result, bool) {
                                     if (request.mode == JSONRPCRequest::DESCRIBE_HELP) {
                                         throw std::runtime_error{"echo ( arg0 arg1 options )\n\nReturns its arguments."};
                                     }
                                     if (request.mode == JSONRPCRequest::DESCRIBE_ARGS) {
                                         result = UniValue{UniValue::VARR};
                                         return true;
                                     }
                                     result = request.params;
                                     return true;
                                 },
                                 {{"arg0", false}, {"arg1|alias", false}, {"p", true}, {"q|qq", true}, {"options", false}},
                                 /*unique_id=*/0x6563686f};

/** The server and the connection to it, made on the first input and stopped at exit. */
struct Harness {
    LoopbackRPCServer server{{{"-rpcauth", {ALICE_RPCAUTH, BOB_RPCAUTH}},
                              {"-rpcwhitelist", {ALICE_WHITELIST}},
                              // Without it a user with no whitelist could call nothing.
                              {"-rpcwhitelistdefault", {"0"}}}};
    //! Each input has a connection of its own, closed at its end and waited for.
    PerInputHTTPClient client{server.Port()};

    Harness()
    {
        // "stop" asks the node to shut down; here the request is taken and nothing happens.
        server.Node().shutdown_request = [] { return true; };
    }

    void BeginInput() { client.BeginInput(); }
    void EndInput() { client.EndInput(); }

    HTTPReply Post(const std::string& body, const std::string& auth)
    {
        // A reply the previous request did not ask for would be read as this request's.
        if (client.Connection().HasUnreadBytes()) {
            std::fprintf(stderr, "bytes past the last reply\n");
            std::abort();
        }
        return client.Request("POST", "/", body, {auth});
    }
};

Harness* g_harness{nullptr};

Harness& StartedHarness()
{
    static Harness* const harness{[] {
        // The server reads its default port from the chain's base parameters (the port is given).
        SelectBaseChainParams(ChainKind::REGTEST);
        // The table takes no commands once the server runs.
        g_rpc_command_table.appendCommand(g_echo_command.name, &g_echo_command);
        g_harness = new Harness;
        // The server's threads must end before the process does.
        std::atexit([] {
            delete g_harness;
            g_rpc_command_table.EraseCommand(g_echo_command.name, &g_echo_command);
        });
        return g_harness;
    }()};
    return *harness;
}

/** Whether a text of the value (a string, a number or a member name) holds the text. */
bool Holds(const UniValue& value, std::string_view text)
{
    if (value.getValStr().find(text) != std::string::npos) return true;
    if (value.isObject()) {
        for (const std::string& key : value.getKeys()) {
            if (key.find(text) != std::string::npos) return true;
        }
    }
    if (!value.isObject() && !value.isArray()) return false;
    for (const UniValue& member : value.getValues()) {
        if (Holds(member, text)) return true;
    }
    return false;
}

/** The body as the JSON library reads it. */
struct Body {
    bool read{false};
    UniValue value;
    //! Some text of the body holds BUG_TEXT: a reply may quote it back (help names the command asked for).
    bool quotes_bug{false};
};

/** Stops on a failed check, saying which one and what the server answered. */
void Check(bool condition, const HTTPReply& reply, const std::source_location where = std::source_location::current())
{
    if (condition) return;
    std::fprintf(stderr, "check at line %u failed; status %d, body: %s\n", static_cast<unsigned>(where.line()), reply.status,
                 reply.body.c_str());
    std::abort();
}

/**
 * The reply to one request object or batch element, as far as it follows from the request: the
 * id and the dialect are read before anything can fail, and a version 2.0 request without an id is
 * a notification, which a batch does not answer.
 */
struct Expected {
    bool answered{true};
    std::string id{"null"};
    bool v2{false};

    explicit Expected(const UniValue& request)
    {
        if (!request.isObject()) return;
        const UniValue& version{request["jsonrpc"]};
        v2 = version.isStr() && version.get_str() == "2.0";
        if (request.exists("id")) {
            id = request["id"].write();
        } else {
            answered = !v2;
        }
    }
};

/** One reply object: the request's id, its dialect's form and, for "echo", its positional parameters as sent. */
void CheckAnswer(const UniValue& request, const UniValue& answer, const HTTPReply& reply)
{
    const Expected expected{request};
    Check(answer.isObject() && answer["id"].write() == expected.id, reply);
    if (expected.v2) {
        Check(answer["jsonrpc"].write() == R"("2.0")" && answer.exists("result") != answer.exists("error"), reply);
    } else {
        Check(!answer.exists("jsonrpc") && answer.exists("result") && answer.exists("error"), reply);
    }
    const UniValue& params{request["params"]};
    if (request["method"].isStr() && request["method"].get_str() == "echo" && params.isArray() && answer.exists("result") &&
        answer["error"].isNull()) {
        Check(answer["result"].write() == params.write(), reply);
    }
}

/**
 * Whether the whitelist refuses the body for alice. A request object is refused once it reads as a
 * request (a method that is a string, parameters that are an array, an object or absent) and its
 * method is not on her list; a batch when, looking at its elements in order before any runs, one
 * names a method off her list before any element that is no object or whose method is no string
 * (either of which refuses the batch as a bad request first).
 */
bool RefusedForAlice(const Body& body)
{
    const auto off_list{[](const UniValue& method) { return ALICE_METHODS.count(method.get_str()) == 0; }};
    if (!body.read) return false;
    const UniValue& request{body.value};
    if (request.isObject()) {
        const UniValue& params{request["params"]};
        if (!request["method"].isStr() || !(params.isArray() || params.isObject() || params.isNull())) return false;
        return off_list(request["method"]);
    }
    if (!request.isArray()) return false;
    for (const UniValue& element : request.getValues()) {
        if (!element.isObject() || !element["method"].isStr()) return false;
        if (off_list(element["method"])) return true;
    }
    return false;
}

void CheckReply(const Body& body, const HTTPReply& reply, bool whitelisted)
{
    const int status{reply.status};
    Check(status == 200 || status == 204 || status == 400 || status == 403 || status == 404 || status == 500, reply);
    // A user without a whitelist may call every command; one with a whitelist exactly those on it.
    Check((status == 403) == (whitelisted && RefusedForAlice(body)), reply);
    if (!body.quotes_bug) Check(reply.body.find(BUG_TEXT) == std::string::npos, reply);
    const UniValue& request{body.value};
    size_t answered{0};
    if (request.isArray()) {
        for (const UniValue& element : request.getValues()) answered += Expected{element}.answered;
    }

    if (status == 204 || status == 403) {
        // The handler adds no content type (the HTTP library may add its default).
        Check(reply.body.empty() && reply.Header("content-type") != "application/json", reply);
        // A notification, or a non-empty batch of them only, is answered with no body.
        if (status == 204) {
            Check((request.isObject() && !Expected{request}.answered) || (request.isArray() && !request.empty() && answered == 0),
                  reply);
        }
        return;
    }
    Check(reply.Header("content-type") == "application/json", reply);
    Check(!reply.body.empty() && reply.body.back() == '\n', reply);
    UniValue answer;
    Check(answer.read(reply.body), reply);

    if (!body.read) {
        Check(status == 500, reply);
        Check(answer.write() == R"({"result":null,"error":{"code":-32700,"message":"Parse error"},"id":null})", reply);
        return;
    }
    if (!request.isObject() && !request.isArray()) {
        Check(status == 500, reply);
        Check(answer.write() == R"({"result":null,"error":{"code":-32700,"message":"Top-level object parse error"},"id":null})",
              reply);
        return;
    }
    if (status != 200) {
        // An error reply: its code decides the status.
        const UniValue& error{answer["error"]};
        Check(answer.isObject() && error.isObject() && error["code"].isNum() && error["message"].isStr(), reply);
        const int code{error["code"].get_int()};
        Check(status == (code == INVALID_REQUEST ? 400 : code == METHOD_NOT_FOUND ? 404 : 500), reply);
    }
    if (request.isObject()) return CheckAnswer(request, answer, reply);

    if (status != 200) {
        // Elements are checked as a whole only for a user with a whitelist: a bad element, or a
        // method that is no string, refuses the batch before any of it runs.
        const int code{answer["error"]["code"].get_int()};
        Check(whitelisted && ((status == 400 && code == INVALID_REQUEST) || (status == 500 && code == PARSE_ERROR)), reply);
        return;
    }
    // One reply for each element but the notifications, in order; an empty batch gets an empty array.
    Check(answer.isArray() && answer.size() == answered && (answered > 0 || request.empty()), reply);
    size_t next{0};
    for (const UniValue& element : request.getValues()) {
        if (Expected{element}.answered) CheckAnswer(element, answer[next++], reply);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness& harness{StartedHarness()};
    const std::string text{reinterpret_cast<const char*>(data), size};
    Body body;
    body.read = body.value.read(text);
    body.quotes_bug = body.read && Holds(body.value, BUG_TEXT);

    harness.BeginInput();
    CheckReply(body, harness.Post(text, LoopbackRPCServer::AuthHeader("alice:fuzz-alice")), /*whitelisted=*/true);
    CheckReply(body, harness.Post(text, LoopbackRPCServer::AuthHeader("bob:fuzz-bob")), /*whitelisted=*/false);
    harness.EndInput();
    return 0;
}
