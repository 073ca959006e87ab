// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Authenticated calls over one keep-alive loopback connection through the whole server (HTTP,
// authentication, parsing, dispatch, reply), against a bare libevent HTTP handler on its own loop
// that answers the very same bytes. Both run in every iteration; "ratio" is the reference time over
// ours (the node's server aims for at least 0.7), "median_ratio" the same for the median calls.
// "uptime" needs no node; "getblockcount" and "getblockheader" (of the tip, verbose) run against a
// short regression-test chain.

#include "bare_http_server.h"

#include <chainparams.h>
#include <node/context.h>
#include <rpc/blockchain.h>
#include <rpc/server.h>
#include <test/lib/chain_builder.h>
#include <test/rpc/loopback_server.h>
#include <util/chaintype.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Hash computed with Python: hmac.new(b"c0ffee00c0ffee00c0ffee00c0ffee00", b"s3cret", hashlib.sha256).hexdigest()
const std::string ALICE{"alice:c0ffee00c0ffee00c0ffee00c0ffee00$008ce8975629d578aa074b51bef97e7243ab3c1dd9edf01e007f54ed443b2eaf"};

/** Times one request against our server and the bare one, alternating, and reports both rates. */
void CompareWithBareServer(benchmark::State& state, LoopbackRPCServer& server, const std::string& request)
{
    TestHTTPClient ours{server.Port()};
    const std::string auth{LoopbackRPCServer::AuthHeader("alice:s3cret")};
    const HTTPReply first{ours.Request("POST", "/", request, {auth})};
    if (first.status != 200 || first.body.find("\"error\"") != std::string::npos) {
        throw std::runtime_error{"call failed: " + first.body};
    }

    BareHTTPServer reference{first.body};
    TestHTTPClient theirs{reference.Port()};

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::duration> t_ours;
    std::vector<Clock::duration> t_theirs;
    for (auto _ : state) {
        const auto t0{Clock::now()};
        const HTTPReply a{ours.Request("POST", "/", request, {auth})};
        const auto t1{Clock::now()};
        const HTTPReply b{theirs.Request("POST", "/", request, {auth})};
        const auto t2{Clock::now()};
        if (a.status != 200 || b.status != 200) state.SkipWithError("unexpected reply");
        t_ours.push_back(t1 - t0);
        t_theirs.push_back(t2 - t1);
    }
    if (t_ours.empty()) return;
    const double calls{static_cast<double>(t_ours.size())};
    const double s_ours{std::chrono::duration<double>(std::accumulate(t_ours.begin(), t_ours.end(), Clock::duration{})).count()};
    const double s_theirs{std::chrono::duration<double>(std::accumulate(t_theirs.begin(), t_theirs.end(), Clock::duration{})).count()};
    state.counters["ours_calls_per_s"] = calls / s_ours;
    state.counters["ref_calls_per_s"] = calls / s_theirs;
    state.counters["ratio"] = s_theirs / s_ours;
    // On a shared machine a few calls that lose their processor for milliseconds decide the totals;
    // the ratio of the median calls shows the server's own cost.
    const auto median{[](std::vector<Clock::duration>& times) {
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        return std::chrono::duration<double>(times[times.size() / 2]).count();
    }};
    const double median_ours{median(t_ours)};
    const double median_theirs{median(t_theirs)};
    state.counters["ours_median_us"] = median_ours * 1e6;
    state.counters["ref_median_us"] = median_theirs * 1e6;
    state.counters["median_ratio"] = median_theirs / median_ours;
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

BENCHMARK(RpcUptimeOverHTTP)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(RpcGetBlockCountOverHTTP)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(RpcGetBlockHeaderOverHTTP)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
