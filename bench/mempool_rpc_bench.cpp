// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The RPC layer over the work it hands on, measured in the same run:
// - sendrawtransaction with 1,000 independent transactions (hex decoding, the burn check, acceptance,
//   the wait for the validation queue) against the same transactions given to BroadcastTransaction
//   directly ("ratio" = direct time / handler time, at least 0.5 expected);
// - getblocktemplate over a 3,000-transaction pool: a cache rebuild against the mining interface's
//   template plus TemplateToJSON called directly ("ratio", at least 0.8), and a cache hit against
//   TemplateToJSON alone ("ratio", at least 0.9).

#include <chainparams.h>
#include <common/args.h>
#include <consensus/amount.h>
#include <core_write.h>
#include <crypto/sha256.h>
#include <interfaces/mining.h>
#include <kernel/cs_main.h>
#include <kernel/mempool_options.h>
#include <node/context.h>
#include <node/mining.h>
#include <node/transaction.h>
#include <policy/coin_age_priority.h>
#include <rpc/block_template.h>
#include <rpc/mempool.h>
#include <rpc/mempool_submit.h>
#include <rpc/mining.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/lib/chain_builder.h>
#include <txmempool.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include "rpc_node.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace bench;

// Each iteration submits the same transactions twice, first as hex through the handler and then as
// built objects straight to BroadcastTransaction. NewPool comes before each round so that the
// second does not meet the first one's transactions.
void SendRawTransactionAgainstBroadcast(benchmark::State& state)
{
    constexpr int N{1'000};
    RpcNode rpc;
    rpc.chain.ExtendBy(1);
    // Transactions and their hex are made once, ahead of the loop, so neither signing nor encoding
    // counts against a side.
    const std::vector<CTransactionRef> txs{IndependentSpends(rpc.chain, N, 2'000)};
    std::vector<std::string> hexes;
    for (const CTransactionRef& tx : txs) hexes.push_back(EncodeTransactionHex(*tx));
    double handler_seconds{0};
    double direct_seconds{0};
    for (auto _ : state) {
        // Pausing affects only the time the library reports; the two counters come from the clock
        // readings taken below.
        state.PauseTiming();
        rpc.NewPool();
        state.ResumeTiming();
        const auto start{Clock::now()};
        for (const std::string& hex : hexes) {
            UniValue params{UniValue::VARR};
            params.push_back(hex);
            benchmark::DoNotOptimize(rpc.Call("sendrawtransaction", std::move(params)));
        }
        const auto middle{Clock::now()};
        state.PauseTiming();
        // A refused transaction would cut the handler's work short and flatter its time. The size
        // has to be read before the next NewPool.
        if (rpc.node.mempool->size() != static_cast<unsigned long>(N)) state.SkipWithError("not all accepted");
        rpc.NewPool();
        state.ResumeTiming();
        // A second starting point, taken after the pool swap, keeps that swap out of both
        // intervals.
        const auto restart{Clock::now()};
        for (const CTransactionRef& tx : txs) {
            std::string error;
            // With wait_callback set, the direct side also waits for the validation queue, as the
            // handler does; otherwise the ratio would charge that wait to the RPC layer.
            const TransactionError result{node::BroadcastTransaction(rpc.node, tx, error, DEFAULT_MAX_RAW_TX_FEE_RATE,
                                                                     /*relay=*/true, /*wait_callback=*/true)};
            benchmark::DoNotOptimize(result);
        }
        const auto end{Clock::now()};
        handler_seconds += std::chrono::duration<double>(middle - start).count();
        direct_seconds += std::chrono::duration<double>(end - restart).count();
    }
    // The ratio is taken over summed times, not averaged per iteration: 0.45 s direct against 0.5
    // s handled gives 0.9, and over five iterations handler_ms is 100, for all 1,000 transactions
    // together.
    state.counters["ratio"] = direct_seconds / handler_seconds;
    state.counters["handler_ms"] = handler_seconds * 1000 / static_cast<double>(state.iterations());
}

void BlockTemplateRebuildAgainstDirect(benchmark::State& state)
{
    RpcNode rpc;
    rpc.chain.ExtendBy(1);
    FillPool(rpc, 3'000);
    const std::set<std::string> rules{"segwit"};
    bool handler_first{true};
    // The mock clock starts at the real time and then moves only in steps of six seconds, so the
    // tenth iteration runs at the start plus 60 however long the work takes.
    int64_t now{std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()};
    double handler_seconds{0};
    double direct_seconds{0};
    for (auto _ : state) {
        // A pool change and six seconds: the shared template is stale at every call.
        rpc.node.mempool->BumpTransactionsUpdated(1);
        now += 6;
        SetMockTime(std::chrono::seconds{now});
        TimeBoth([&] { benchmark::DoNotOptimize(rpc.Call("getblocktemplate", TemplateParams())); },
                 [&] {
                     // Held across both steps, the lock keeps the tip from changing between
                     // building the template and reading ActiveTip for the reply.
                     LOCK(::cs_main);
                     // The template is created and destroyed inside the lambda, so its release
                     // belongs to the direct side's work too.
                     std::unique_ptr<interfaces::BlockTemplate> tmpl{rpc.node.mining->createNewBlock()};
                     UniValue reply{UniValue::VOBJ};
                     TemplateToJSON(reply, rpc.chain.Params(), rpc.chain.Chainman(), tmpl.get(),
                                    rpc.chain.Chainman().ActiveTip(), rules, rpc.node.mempool->GetTransactionsUpdated());
                     benchmark::DoNotOptimize(reply);
                 },
                 handler_first, handler_seconds, direct_seconds);
        handler_first = !handler_first;
    }
    // Mock time is process-wide; zero gives the real clock back to benchmarks that run afterwards.
    SetMockTime(std::chrono::seconds{0});
    state.counters["ratio"] = direct_seconds / handler_seconds;
    state.counters["handler_ms"] = handler_seconds * 1000 / static_cast<double>(state.iterations());
}

void BlockTemplateCacheHitAgainstToJSON(benchmark::State& state)
{
    RpcNode rpc;
    rpc.chain.ExtendBy(1);
    FillPool(rpc, 3'000);
    const std::set<std::string> rules{"segwit"};
    (void)rpc.Call("getblocktemplate", TemplateParams());
    // The call above lets the handler build its template before the loop. This separate one serves
    // the direct side, which then does nothing but the conversion to JSON. Nothing in the loop
    // changes the pool or the clock, so the handler's template can stay current.
    std::unique_ptr<interfaces::BlockTemplate> tmpl{WITH_LOCK(::cs_main, return rpc.node.mining->createNewBlock())};
    double handler_seconds{0};
    double direct_seconds{0};
    const auto handler = [&] { benchmark::DoNotOptimize(rpc.Call("getblocktemplate", TemplateParams())); };
    const auto direct = [&] {
        LOCK(::cs_main);
        UniValue reply{UniValue::VOBJ};
        TemplateToJSON(reply, rpc.chain.Params(), rpc.chain.Chainman(), tmpl.get(), rpc.chain.Chainman().ActiveTip(), rules,
                       rpc.node.mempool->GetTransactionsUpdated());
        benchmark::DoNotOptimize(reply);
    };
    bool handler_first{true};
    for (auto _ : state) {
        // Alternating the order keeps warm caches from favouring either side.
        TimeBoth(handler, direct, handler_first, handler_seconds, direct_seconds);
        handler_first = !handler_first;
    }
    state.counters["ratio"] = direct_seconds / handler_seconds;
    state.counters["handler_ms"] = handler_seconds * 1000 / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(SendRawTransactionAgainstBroadcast)->Unit(benchmark::kMillisecond)->Iterations(5);
// An even count matters here: with the order flipped each time, each side goes first in five of
// the ten iterations.
BENCHMARK(BlockTemplateRebuildAgainstDirect)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BlockTemplateCacheHitAgainstToJSON)->Unit(benchmark::kMillisecond)->Iterations(40);
