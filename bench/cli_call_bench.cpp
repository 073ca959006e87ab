// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// One vessaro-cli round trip through CallRpcServer (request building, credentials, libevent
// client, reply parsing) against one raw libevent client request carrying the same bytes, both to
// a bare libevent server that answers fixed bytes. Both run in every iteration; "ratio" is the
// reference time over ours (the client aims for at least 0.8).

#include "bare_http_server.h"

#include <chainparams.h>
#include <cli_call.h>
#include <common/args.h>
#include <common/settings.h>
#include <util/chaintype.h>
#include <util/strencodings.h>

#include <benchmark/benchmark.h>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

const std::string REPLY{R"({"result":1,"error":null,"id":1})"};

void DoneCallback(evhttp_request* req, void* ctx)
{
    auto* status{static_cast<int*>(ctx)};
    *status = req ? evhttp_request_get_response_code(req) : 0;
    if (req) {
        evbuffer* in{evhttp_request_get_input_buffer(req)};
        evbuffer_drain(in, evbuffer_get_length(in));
    }
}

/** The same exchange written directly against libevent. */
int RawRequest(uint16_t port, const std::string& auth, const std::string& body)
{
    event_base* base{event_base_new()};
    evhttp_connection* conn{evhttp_connection_base_new(base, nullptr, "127.0.0.1", port)};
    int status{0};
    evhttp_request* req{evhttp_request_new(DoneCallback, &status)};
    evkeyvalq* headers{evhttp_request_get_output_headers(req)};
    evhttp_add_header(headers, "Host", "127.0.0.1");
    evhttp_add_header(headers, "Connection", "close");
    evhttp_add_header(headers, "Content-Type", "application/json");
    evhttp_add_header(headers, "Authorization", auth.c_str());
    evbuffer_add(evhttp_request_get_output_buffer(req), body.data(), body.size());
    evhttp_make_request(conn, req, EVHTTP_REQ_POST, "/");
    event_base_dispatch(base);
    evhttp_connection_free(conn);
    event_base_free(base);
    return status;
}

void CliCallRpcServer(benchmark::State& state)
{
    SelectChainParams(ChainKind::MAIN);
    BareHTTPServer server{REPLY};
    g_process_args.ForceSetOption("-rpcport", std::to_string(server.Port()));
    g_process_args.ForceSetOption("-rpcpassword", "s3cret");
    const std::string auth{"Basic " + Base64Encode(std::string{":s3cret"})};
    const std::string body{R"({"method":"getblockcount","params":[],"id":1,"jsonrpc":"2.0"})" "\n"};

    DefaultRequestHandler handler;
    using Clock = std::chrono::steady_clock;
    Clock::duration t_ours{};
    Clock::duration t_theirs{};
    for (auto _ : state) {
        const auto t0{Clock::now()};
        const UniValue reply{CallRpcServer(handler, "getblockcount", {}, std::nullopt)};
        const auto t1{Clock::now()};
        const int status{RawRequest(server.Port(), auth, body)};
        const auto t2{Clock::now()};
        if (find_value(reply, "result").getValStr() != "1" || status != 200) state.SkipWithError("unexpected reply");
        t_ours += t1 - t0;
        t_theirs += t2 - t1;
    }
    const double calls{static_cast<double>(state.iterations())};
    state.counters["ours_calls_per_s"] = calls / std::chrono::duration<double>(t_ours).count();
    state.counters["ref_calls_per_s"] = calls / std::chrono::duration<double>(t_theirs).count();
    state.counters["ratio"] = std::chrono::duration<double>(t_theirs).count() / std::chrono::duration<double>(t_ours).count();
    // Leave the process options as the other benchmarks expect them.
    g_process_args.LockSettings([](common::Settings& s) {
        s.forced_values.erase("rpcport");
        s.forced_values.erase("rpcpassword");
    });
}

BENCHMARK(CliCallRpcServer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
