// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Authenticated calls over one keep-alive loopback connection through the whole server (HTTP,
// authentication, parsing, dispatch, reply), against two bare libevent HTTP servers on their own
// loops that answer the very same bytes: one in its request callback, one through a worker thread
// and back. All three run in every iteration; each ratio is the reference time over ours (the
// node's server aims for at least 0.85 of the hand-off server).
// "uptime" needs no node; "getblockcount" and "getblockheader" (of the tip, verbose) run against a
// short regression-test chain.

#include "bare_http_server.h"

#include <chainparams.h>
#include <httprpc.h>
#include <node/context.h>
#include <rpc/blockchain.h>
#include <rpc/server.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scoped_options.h>
#include <test/rpc/loopback_server.h>
#include <util/chaintype.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Hash computed with Python: hmac.new(b"c0ffee00c0ffee00c0ffee00c0ffee00", b"s3cret", hashlib.sha256).hexdigest()
const std::string ALICE{"alice:c0ffee00c0ffee00c0ffee00c0ffee00$008ce8975629d578aa074b51bef97e7243ab3c1dd9edf01e007f54ed443b2eaf"};

/** The time of the median call. */
double MedianSeconds(std::vector<std::chrono::steady_clock::duration>& times)
{
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return std::chrono::duration<double>(times[times.size() / 2]).count();
}

/**
 * Times one request against our server and the two bare ones, in turn, and reports the rates:
 * "ratio" and "median_ratio" against the server that answers in its request callback,
 * "handoff_ratio" and "handoff_median_ratio" against the one that hands every request to a
 * worker thread and back, as ours does.
 */
void CompareWithBareServer(benchmark::State& state, LoopbackRPCServer& server, const std::string& request)
{
    TestHTTPClient ours{server.Port()};
    const std::string auth{LoopbackRPCServer::AuthHeader("alice:s3cret")};
    const HTTPReply first{ours.Request("POST", "/", request, {auth})};
    if (first.status != 200 || first.body.find("\"error\"") != std::string::npos) {
        throw std::runtime_error{"call failed: " + first.body};
    }

    BareHTTPServer inline_server{first.body};
    BareHTTPServer handoff_server{first.body, BareHTTPServer::Mode::HAND_OFF};
    TestHTTPClient inline_client{inline_server.Port()};
    TestHTTPClient handoff_client{handoff_server.Port()};

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::duration> t_ours, t_inline, t_handoff;
    for (auto _ : state) {
        const auto t0{Clock::now()};
        const HTTPReply a{ours.Request("POST", "/", request, {auth})};
        const auto t1{Clock::now()};
        const HTTPReply b{inline_client.Request("POST", "/", request, {auth})};
        const auto t2{Clock::now()};
        const HTTPReply c{handoff_client.Request("POST", "/", request, {auth})};
        const auto t3{Clock::now()};
        if (a.status != 200 || b.status != 200 || c.status != 200) state.SkipWithError("unexpected reply");
        t_ours.push_back(t1 - t0);
        t_inline.push_back(t2 - t1);
        t_handoff.push_back(t3 - t2);
    }
    if (t_ours.empty()) return;
    const double calls{static_cast<double>(t_ours.size())};
    const auto total{[](const std::vector<Clock::duration>& times) {
        return std::chrono::duration<double>(std::accumulate(times.begin(), times.end(), Clock::duration{})).count();
    }};
    const double s_ours{total(t_ours)};
    const double s_inline{total(t_inline)};
    const double s_handoff{total(t_handoff)};
    state.counters["ours_calls_per_s"] = calls / s_ours;
    state.counters["ref_calls_per_s"] = calls / s_inline;
    state.counters["handoff_calls_per_s"] = calls / s_handoff;
    state.counters["ratio"] = s_inline / s_ours;
    state.counters["handoff_ratio"] = s_handoff / s_ours;
    // On a shared machine a few calls that lose their processor for milliseconds decide the totals;
    // the ratios of the median calls show the server's own cost.
    const double median_ours{MedianSeconds(t_ours)};
    const double median_inline{MedianSeconds(t_inline)};
    const double median_handoff{MedianSeconds(t_handoff)};
    state.counters["ours_median_us"] = median_ours * 1e6;
    state.counters["ref_median_us"] = median_inline * 1e6;
    state.counters["handoff_median_us"] = median_handoff * 1e6;
    state.counters["median_ratio"] = median_inline / median_ours;
    state.counters["handoff_median_ratio"] = median_handoff / median_ours;
}

void RpcUptimeOverHTTP(benchmark::State& state)
{
    SelectChainParams(ChainKind::MAIN);
    LoopbackRPCServer server{{{"-rpcauth", {ALICE}}, {"-rpcthreads", {"4"}}}};
    CompareWithBareServer(state, server, R"({"jsonrpc":"2.0","method":"uptime","id":1})");
}

/** A loopback server whose node holds a chain of a few blocks, with the blockchain commands registered. */
struct ChainRPCServer {
    ChainRPCServer()
    {
        // The table is process-wide and takes no commands while the server runs.
        static const bool registered{[] {
            RegisterBlockchainRPCs(g_rpc_command_table);
            return true;
        }()};
        (void)registered;
        chain.ExtendBy(20);
        server.Node().chainman.reset(&chain.Chainman());
    }
    ~ChainRPCServer() { (void)server.Node().chainman.release(); }
    ChainRPCServer(const ChainRPCServer&) = delete;
    ChainRPCServer& operator=(const ChainRPCServer&) = delete;

    std::string TipHash() { return WITH_LOCK(cs_main, return chain.Tip()->GetBlockHash().GetHex()); }

    //! The server reads the selected network's parameters as it starts.
    const bool params_selected{[] {
        SelectChainParams(ChainKind::REGTEST);
        return true;
    }()};
    test::ChainBuilder chain;
    LoopbackRPCServer server{{{"-rpcauth", {ALICE}}, {"-rpcthreads", {"4"}}}};
};

void RpcGetBlockCountOverHTTP(benchmark::State& state)
{
    ChainRPCServer node;
    CompareWithBareServer(state, node.server, R"({"jsonrpc":"2.0","method":"getblockcount","id":1})");
}

void RpcGetBlockHeaderOverHTTP(benchmark::State& state)
{
    ChainRPCServer node;
    CompareWithBareServer(state, node.server,
                          R"({"jsonrpc":"2.0","method":"getblockheader","params":[")" + node.TipHash() + R"("],"id":1})");
}

/**
 * The password check every call makes (one HMAC-SHA256 of the password under the credential's
 * salt, compared with its hash): its time per call against the calls above shows what a cache of
 * accepted credentials could at most save.
 */
void RpcCredentialCheck(benchmark::State& state)
{
    const ScopedOptions options{{{"-rpcauth", {ALICE}}, {"-rpccookiefile", {std::nullopt}}}};
    if (!InitRPCAuthentication()) throw std::runtime_error{"InitRPCAuthentication failed"};
    const std::string user_pass{"alice:s3cret"};
    std::string restriction;
    for (auto _ : state) {
        if (!MatchHashedCredentials(user_pass, restriction)) state.SkipWithError("refused");
    }
}

BENCHMARK(RpcUptimeOverHTTP)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(RpcGetBlockCountOverHTTP)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(RpcGetBlockHeaderOverHTTP)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(RpcCredentialCheck)->Unit(benchmark::kMicrosecond);

} // namespace
