// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet's coin commands over a wallet of 100,000 confirmed outputs, each against the wallet
// function it wraps, in the same run: listunspent against gathering the same coins with the same
// coin control and filter (the handler adds one JSON object per coin), getbalances against
// ComputeWalletBalance alone.

#ifdef USE_SQLITE

#include <univalue.h>
#include <wallet/coincontrol.h>
#include <wallet/context.h>
#include <wallet/receive.h>
#include <wallet/spend.h>
#include <wallet/test/rpc/command_call.h>

#include <benchmark/benchmark.h>

#include "bench_wallet.h"
#include "kept_fixture.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int COINS{100'000};

/** The bench wallet in a wallet context, and the command table's entries called on it. */
struct WalletRpcBench {
    bench::BenchWallet bench{COINS, {}, /*own_context=*/false};
    wallet::WalletContext context;

    WalletRpcBench()
    {
        // The context shares the wallet without owning it: the bench object outlives every call.
        wallet::AddWalletToContext(context, std::shared_ptr<wallet::CWallet>{bench.wallet.get(), [](wallet::CWallet*) {}});
    }

    UniValue Call(const std::string& name, const UniValue& params)
    {
        try {
            return wallet::CallWalletCommand(context, name, params, "/wallet/bench");
        } catch (const UniValue& error) {
            throw std::runtime_error{name + ": " + error.write()};
        }
    }
};

// Building the wallet takes longer than the measurements: both benchmarks use one.
using SharedBench = bench::KeptFixture<WalletRpcBench>;

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d, int64_t iterations)
{
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(iterations);
}

void ListUnspentVsGathering(benchmark::State& state)
{
    const SharedBench shared;
    WalletRpcBench& bench{*shared};
    wallet::CWallet& w{*bench.bench.wallet};
    const UniValue params{UniValue::VARR};
    // What the handler sets for its default arguments.
    wallet::CoinControl cc;
    cc.m_avoid_address_reuse = false;
    cc.m_min_depth = 1;
    cc.m_max_depth = 9999999;
    cc.m_include_unsafe_inputs = true;
    wallet::SpendableCoinsFilter filter;
    filter.min_value = 0;

    Clock::duration t_rpc{}, t_gather{};
    bool rpc_first{true};
    for (auto _ : state) {
        // Taking turns at going first: the second pass over the records finds them in the caches.
        for (const bool rpc : {rpc_first, !rpc_first}) {
            const auto t0{Clock::now()};
            size_t count;
            if (rpc) {
                count = bench.Call("listunspent", params).size();
            } else {
                LOCK(w.m_wallet_mutex);
                count = wallet::ListUnspentCoins(w, &cc, filter).AllOutputs().size();
            }
            (rpc ? t_rpc : t_gather) += Clock::now() - t0;
            if (count != COINS) throw std::runtime_error(rpc ? "listunspent" : "gathering");
        }
        rpc_first = !rpc_first;
    }
    const double rpc_ms{Milliseconds(t_rpc, state.iterations())};
    const double gather_ms{Milliseconds(t_gather, state.iterations())};
    state.counters["listunspent_ms"] = rpc_ms;
    state.counters["gather_ms"] = gather_ms;
    state.counters["ratio"] = gather_ms / rpc_ms;
}
BENCHMARK(ListUnspentVsGathering)->Unit(benchmark::kMillisecond)->Iterations(6);

void GetBalancesVsCompute(benchmark::State& state)
{
    const SharedBench shared;
    WalletRpcBench& bench{*shared};
    wallet::CWallet& w{*bench.bench.wallet};
    const UniValue params{UniValue::VARR};
    Clock::duration t_rpc{}, t_compute{};
    bool rpc_first{true};
    for (auto _ : state) {
        // Taking turns at going first: the second pass over the records finds them in the caches.
        for (const bool rpc : {rpc_first, !rpc_first}) {
            const auto t0{Clock::now()};
            if (rpc) {
                benchmark::DoNotOptimize(bench.Call("getbalances", params));
            } else {
                benchmark::DoNotOptimize(wallet::ComputeWalletBalance(w, /*min_depth=*/0, /*avoid_reuse=*/true));
            }
            (rpc ? t_rpc : t_compute) += Clock::now() - t0;
        }
        rpc_first = !rpc_first;
    }
    const double rpc_ms{Milliseconds(t_rpc, state.iterations())};
    const double compute_ms{Milliseconds(t_compute, state.iterations())};
    state.counters["getbalances_ms"] = rpc_ms;
    state.counters["compute_ms"] = compute_ms;
    state.counters["ratio"] = compute_ms / rpc_ms;
}
BENCHMARK(GetBalancesVsCompute)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace

#endif // USE_SQLITE
