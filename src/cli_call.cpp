// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <cli_call.h>

#include <chainparamsbase.h>
#include <common/args.h>
#include <rpc/client.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/time.h>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

//! The JSON-RPC error code of a server that is still starting.
constexpr int RPC_IN_WARMUP{-28};

/** Filled by the libevent callbacks of one request. */
struct HttpClientReply {
    // Stays 0 until a response arrives; CallRpcServerOnce reads 0 after the event loop as a
    // connection failure.
    int status{0};
    // The unset mark is -1 because libevent's own codes start at 0, which is the time-out.
    int error{-1};
    std::string body;
};

/**
 * The first error libevent logged during the running call. libevent is C: an exception must not
 * unwind through its frames, so the hook records the message and the caller throws it as soon as
 * the libevent call has returned.
 */
std::optional<std::string>& PendingLibeventError()
{
    static std::optional<std::string> pending;
    return pending;
}

// Called straight after a libevent call and ahead of the check of its result, so that the logged
// text wins over the caller's generic message. The exchange empties the slot before the throw, so
// one message is raised once.
void ThrowPendingLibeventError()
{
    if (std::optional<std::string> message{std::exchange(PendingLibeventError(), std::nullopt)}) {
        throw std::runtime_error(tinyformat::formatString("libevent error: %s", *message));
    }
}

std::string HttpErrorText(int code)
{
    switch (code) {
    case EVREQ_HTTP_TIMEOUT: return "timeout reached";
    case EVREQ_HTTP_EOF: return "EOF reached";
    case EVREQ_HTTP_INVALID_HEADER: return "error while reading header, or invalid header";
    case EVREQ_HTTP_BUFFER_ERROR: return "error encountered while reading or writing";
    case EVREQ_HTTP_REQUEST_CANCEL: return "request was canceled";
    case EVREQ_HTTP_DATA_TOO_LONG: return "response body is larger than allowed";
    default: return "unknown";
    }
}

// Runs inside event_base_dispatch and copies what the caller needs into the reply, because
// libevent frees the request after this callback returns.
void HttpRequestDone(evhttp_request* req, void* ctx)
{
    auto* reply{static_cast<HttpClientReply*>(ctx)};
    if (req == nullptr) {
        // A connection error: its code arrives through the error callback.
        reply->status = 0;
        return;
    }
    reply->status = evhttp_request_get_response_code(req);
    if (evbuffer* buf{evhttp_request_get_input_buffer(req)}) {
        const size_t size{evbuffer_get_length(buf)};
        // The body may lie in several chunks; the pull-up makes them one block. It is not
        // zero-terminated, so its length is passed on. For an empty body the pull-up gives null
        // and the string stays empty, which the caller reports as a missing response.
        if (const unsigned char* data{evbuffer_pullup(buf, static_cast<ev_ssize_t>(size))}) {
            reply->body.assign(reinterpret_cast<const char*>(data), size);
        }
        evbuffer_drain(buf, size);
    }
}

// libevent passes the argument given to evhttp_request_new here as well, so both callbacks fill
// the same reply.
void HttpErrorCallback(evhttp_request_error code, void* ctx)
{
    static_cast<HttpClientReply*>(ctx)->error = static_cast<int>(code);
}

// The owners that use these deleters are declared in the order base, connection, request and are
// destroyed in reverse, so the connection goes while its event base still exists.
struct EventBaseDeleter {
    void operator()(event_base* base) const { event_base_free(base); }
};
struct ConnectionDeleter {
    void operator()(evhttp_connection* conn) const { evhttp_connection_free(conn); }
};
struct RequestDeleter {
    void operator()(evhttp_request* req) const { evhttp_request_free(req); }
};

/** One attempt of CallRpcServer. */
UniValue CallRpcServerOnce(BaseRequestHandler& handler, const std::string& method, const std::vector<std::string>& args,
                           const std::optional<std::string>& wallet)
{
    const ArgsManager& opts{g_process_args};
    std::string host;
    const uint16_t port{ResolveRpcPort(opts, host)};

    // Declared first so that it outlives the connection, whose release may still report to it.
    HttpClientReply reply;
    // A message left by an earlier attempt would otherwise be thrown at the first check below.
    PendingLibeventError().reset();
    std::unique_ptr<event_base, EventBaseDeleter> base{event_base_new()};
    ThrowPendingLibeventError();
    if (!base) throw std::runtime_error("cannot create event_base");
    std::unique_ptr<evhttp_connection, ConnectionDeleter> conn{
        evhttp_connection_base_new(base.get(), nullptr, host.c_str(), port)};
    ThrowPendingLibeventError();
    if (!conn) throw std::runtime_error("create connection failed");

    const int64_t timeout{opts.GetIntOption("-rpcclienttimeout", DEFAULT_HTTP_CLIENT_TIMEOUT)};
    // A value above 0 is capped before the cast to int; 0 and negative values select the long
    // limit. So 900 stays 900, while 0, -5 and 1000000000000 all become 157784760.
    evhttp_connection_set_timeout(conn.get(), timeout > 0 ? static_cast<int>(std::min<int64_t>(timeout, HTTP_CLIENT_NO_TIMEOUT))
                                                          : HTTP_CLIENT_NO_TIMEOUT);

    std::unique_ptr<evhttp_request, RequestDeleter> req{evhttp_request_new(HttpRequestDone, &reply)};
    if (!req) throw std::runtime_error("create http request failed");
    evhttp_request_set_error_cb(req.get(), HttpErrorCallback);

    // The cookie is only tried when no password is configured.
    std::string credentials;
    bool cookie_failed{false};
    // A missing cookie does not stop the call here: the request still goes out, and only a 401
    // turns the flag into the message on missing credentials. An unreachable server is thus
    // reported as such. Without a password, -rpcuser is not read.
    if (opts.GetStringOption("-rpcpassword", "").empty()) {
        cookie_failed = !ReadAuthCookie(&credentials);
    } else {
        credentials = opts.GetStringOption("-rpcuser", "") + ":" + opts.GetStringOption("-rpcpassword", "");
    }

    evkeyvalq* headers{evhttp_request_get_output_headers(req.get())};
    evbuffer* output{evhttp_request_get_output_buffer(req.get())};
    if (headers == nullptr || output == nullptr) throw std::logic_error("http request without headers or body");
    evhttp_add_header(headers, "Host", host.c_str());
    evhttp_add_header(headers, "Connection", "close");
    evhttp_add_header(headers, "Content-Type", "application/json");
    evhttp_add_header(headers, "Authorization", ("Basic " + Base64Encode(credentials)).c_str());

    // BuildRequest may throw on bad arguments. The request has not been handed over yet, so its
    // unique_ptr still frees it.
    const std::string body{handler.BuildRequest(method, args).write() + "\n"};
    evbuffer_add(output, body.data(), body.size());

    std::string endpoint{"/"};
    // An empty wallet name is still a name: it gives "/wallet/", while no value gives "/".
    // Encoding turns "my wallet" into "/wallet/my%20wallet".
    if (wallet) {
        char* encoded{evhttp_uriencode(wallet->data(), static_cast<ev_ssize_t>(wallet->size()), /*space_as_plus=*/0)};
        if (encoded == nullptr) throw CConnectionFailed("uri-encode failed");
        endpoint = "/wallet/" + std::string{encoded};
        std::free(encoded);
    }

    // The connection owns the request from here on, whatever the outcome.
    const int sent{evhttp_make_request(conn.get(), req.release(), EVHTTP_REQ_POST, endpoint.c_str())};
    ThrowPendingLibeventError();
    if (sent != 0) throw CConnectionFailed("send http request failed");

    // Blocks until no events are left. Both callbacks run in here, so the reply is complete once
    // it returns.
    event_base_dispatch(base.get());
    ThrowPendingLibeventError();

    if (reply.status == 0) {
        // With code 0 the suffix reads (error code 0 - "timeout reached"); it is left out if no
        // error callback ran.
        const std::string suffix{reply.error == -1 ? std::string{}
                                                   : tinyformat::formatString(" (error code %d - \"%s\")", reply.error,
                                                                              HttpErrorText(reply.error))};
        throw CConnectionFailed(tinyformat::formatString(
            "Could not connect to the server %s:%d%s\n\nMake sure the vessarod server is running and that you are "
            "connecting to the correct RPC port.\nUse \"vessaro-cli -help\" for more info.",
            host, port, suffix));
    }
    if (reply.status == 401) {
        if (cookie_failed) {
            throw std::runtime_error(tinyformat::formatString(
                "Could not locate RPC credentials. No authentication cookie could be found, and RPC password is not "
                "set.  See -rpcpassword and -stdinrpcpass.  Configuration file: (%s)",
                PathToUtf8String(opts.GetConfigFilePath())));
        }
        throw std::runtime_error("Authorization failed: Incorrect rpcuser or rpcpassword");
    }
    if (reply.status == 503) throw std::runtime_error(tinyformat::formatString("Server response: %s", reply.body));
    // 400, 404 and 500 go on to the parser because a server can send a JSON-RPC error object with
    // them; a 403, for example, ends here.
    if (reply.status > 400 && reply.status != 404 && reply.status != 500) {
        throw std::runtime_error(tinyformat::formatString("server returned HTTP error %d", reply.status));
    }
    if (reply.body.empty()) throw std::runtime_error("no response from server");

    UniValue value;
    if (!value.read(reply.body)) throw std::runtime_error("couldn't parse reply from server");
    UniValue result{handler.HandleReply(value)};
    if (result.empty()) throw std::runtime_error("expected reply to have result, error and id properties");

    // A warm-up error becomes a connection failure only under -rpcwait, so that CallRpcServer
    // tries again. Otherwise it is returned like other RPC errors. The isNum test keeps the
    // integer read away from codes that are not numbers.
    if (opts.GetBoolOption("-rpcwait", false)) {
        const UniValue& error{find_value(result, "error")};
        if (!error.isNull() && find_value(error, "code").isNum() && uv::GetInt64(find_value(error, "code")) == RPC_IN_WARMUP) {
            throw CConnectionFailed("server in warmup");
        }
    }
    return result;
}

} // namespace

UniValue DefaultRequestHandler::BuildRequest(const std::string& method, const std::vector<std::string>& args)
{
    const UniValue params{g_process_args.GetBoolOption("-named", DEFAULT_NAMED) ? ConvertNamedRpcArgs(method, args)
                                                                                  : ConvertRpcArgs(method, args)};
    return MakeJSONRPCRequest(method, params, UniValue{1});
}

UniValue DefaultRequestHandler::HandleReply(const UniValue& reply)
{
    uv::CheckType(reply, UniValue::VOBJ);
    return reply;
}

// Keeps the first message only; later errors of the same call are dropped. A null text is stored
// as an empty one, which still counts as pending.
void LibeventLogCallback(int severity, const char* msg)
{
    // Above libevent's warning level: an error that ends the running call.
    if (severity > EVENT_LOG_WARN && !PendingLibeventError()) PendingLibeventError() = std::string{msg ? msg : ""};
}

std::optional<std::string> RpcWalletName(const ArgsManager& args)
{
    if (args.IsOptionNegated("-rpcwallet")) return std::nullopt;
    return args.GetOptionalString("-rpcwallet");
}

// The later source wins: chain default, then the port in -rpcconnect, then -rpcport. With
// host:9000 and -rpcport=9001 the result is 9001 plus the warning.
uint16_t ResolveRpcPort(const ArgsManager& args, std::string& host)
{
    uint16_t port{CurrentBaseChainParams().rpcPort};
    const std::string connect{args.GetStringOption("-rpcconnect", DEFAULT_RPCCONNECT)};
    uint16_t connect_port{0};
    if (!SplitHostAndPort(connect, connect_port, host)) {
        throw std::runtime_error(tinyformat::formatString("Invalid port provided in -rpcconnect: %s", connect));
    }
    if (connect_port != 0) port = connect_port;
    if (const std::optional<std::string> text{args.GetOptionalString("-rpcport")}) {
        uint32_t value{0};
        // Refuses signs, spaces and an empty value before parsing. The range is tested on 32 bits,
        // since 70000 cut to 16 bits would pass as 4464.
        const bool digits{!text->empty() && text->find_first_not_of("0123456789") == std::string::npos};
        if (!digits || !ParseUnsignedInt32(*text, &value) || value < 1 || value > 65535) {
            throw std::runtime_error(tinyformat::formatString("Invalid port provided in -rpcport: %s", *text));
        }
        port = static_cast<uint16_t>(value);
        if (connect_port != 0) {
            tinyformat::formatToStream(std::cerr,
                                       "Warning: Port specified in both -rpcconnect and -rpcport. Using -rpcport %u\n", port);
        }
    }
    return port;
}

// Each round runs the whole attempt again, with a new connection, a rebuilt request and the cookie
// read afresh, so one written by a server that has just started is picked up. Only
// CConnectionFailed is caught; a refused login or an unusable reply leaves at once.
UniValue CallRpcServer(BaseRequestHandler& handler, const std::string& method, const std::vector<std::string>& args,
                       const std::optional<std::string>& wallet)
{
    const ArgsManager& opts{g_process_args};
    const bool wait{opts.GetBoolOption("-rpcwait", false)};
    const int64_t wait_timeout{opts.GetIntOption("-rpcwaittimeout", DEFAULT_WAIT_CLIENT_TIMEOUT)};
    // The steady clock keeps the limit independent of changes to the system time. For a limit of 0
    // or less the deadline is not consulted at all.
    const auto deadline{std::chrono::steady_clock::now() + std::chrono::seconds{std::max<int64_t>(wait_timeout, 0)}};
    while (true) {
        try {
            return CallRpcServerOnce(handler, method, args, wallet);
        } catch (const CConnectionFailed& e) {
            // The limit is checked between attempts only, so a running attempt is not cut short.
            // With a limit of 5, a failure after 4 seconds sleeps and tries again; one after 5
            // seconds ends the loop.
            if (wait && (wait_timeout <= 0 || std::chrono::steady_clock::now() < deadline)) {
                SleepUninterruptible(std::chrono::seconds{1});
                continue;
            }
            throw CConnectionFailed(tinyformat::formatString("timeout on transient error: %s", e.what()));
        }
    }
}
