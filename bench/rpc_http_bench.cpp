// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// An authenticated "uptime" call over one keep-alive loopback connection through the whole
// server (HTTP, authentication, parsing, dispatch, reply), against a bare libevent HTTP handler on
// its own loop that answers the very same bytes. Both run in every iteration; "ratio" is the
// reference time over ours (the node's server aims for at least 0.5).

#include "bare_http_server.h"

#include <chainparams.h>
#include <test/rpc/loopback_server.h>
#include <util/chaintype.h>

#include <benchmark/benchmark.h>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/thread.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Hash computed with Python: hmac.new(b"c0ffee00c0ffee00c0ffee00c0ffee00", b"s3cret", hashlib.sha256).hexdigest()
const std::string ALICE{"alice:c0ffee00c0ffee00c0ffee00c0ffee00$008ce8975629d578aa074b51bef97e7243ab3c1dd9edf01e007f54ed443b2eaf"};
const std::string REQUEST{R"({"jsonrpc":"2.0","method":"uptime","id":1})"};

void RpcUptimeOverHTTP(benchmark::State& state)
{
    SelectChainParams(ChainKind::MAIN);
    LoopbackRPCServer server{{{"-rpcauth", {ALICE}}, {"-rpcthreads", {"4"}}}};
    TestHTTPClient ours{server.Port()};
    const std::string auth{LoopbackRPCServer::AuthHeader("alice:s3cret")};
    const HTTPReply first{ours.Request("POST", "/", REQUEST, {auth})};
    if (first.status != 200) throw std::runtime_error{"uptime failed: " + first.body};

    BareHTTPServer reference{first.body};
    TestHTTPClient theirs{reference.Port()};

    using Clock = std::chrono::steady_clock;
    Clock::duration t_ours{};
    Clock::duration t_theirs{};
    for (auto _ : state) {
        const auto t0{Clock::now()};
        const HTTPReply a{ours.Request("POST", "/", REQUEST, {auth})};
        const auto t1{Clock::now()};
        const HTTPReply b{theirs.Request("POST", "/", REQUEST, {auth})};
        const auto t2{Clock::now()};
        if (a.status != 200 || b.status != 200) state.SkipWithError("unexpected reply");
        t_ours += t1 - t0;
        t_theirs += t2 - t1;
    }
    const double calls{static_cast<double>(state.iterations())};
    const double s_ours{std::chrono::duration<double>(t_ours).count()};
    const double s_theirs{std::chrono::duration<double>(t_theirs).count()};
    state.counters["ours_calls_per_s"] = calls / s_ours;
    state.counters["ref_calls_per_s"] = calls / s_theirs;
    state.counters["ratio"] = s_theirs / s_ours;
}

BENCHMARK(RpcUptimeOverHTTP)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
