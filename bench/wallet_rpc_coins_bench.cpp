// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet's coin commands over a wallet of 100,000 confirmed outputs to 100 addresses, each
// against the wallet function it wraps, in the same run: listunspent against gathering the same
// coins with the same coin control and filter (the handler adds one JSON object per coin),
// getbalances against ComputeWalletBalance alone; and listunspent against gathering over 50,000
// outputs each paying an address of its own, where nothing is shared between the entries.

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

/** The bench wallet in a wallet context, and the command table's entries called on it. */
template <int COINS, int ADDRESSES>
struct WalletRpcBench {
    static constexpr int coins{COINS};
    bench::BenchWallet bench{COINS, {}, /*own_context=*/false, ADDRESSES};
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

// Building the wallet takes longer than the measurements: the benchmarks of one size share one.
using SharedBench = bench::KeptFixture<WalletRpcBench<100'000, 100>>;
using DistinctAddressBench = bench::KeptFixture<WalletRpcBench<50'000, 50'000>>;

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d, int64_t iterations)
{
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(iterations);
}

/** With `first_call_apart` the first listunspent call, which finds no key manager's data at hand, is
 *  timed on its own ("first_call_ms") and left out of the pair. */
template <typename Shared>
void CompareListUnspentWithGathering(benchmark::State& state, bool first_call_apart)
{
    const Shared shared;
    auto& bench{*shared};
    if (first_call_apart) {
        const auto t0{Clock::now()};
        benchmark::DoNotOptimize(bench.Call("listunspent", UniValue{UniValue::VARR}));
        state.counters["first_call_ms"] = Milliseconds(Clock::now() - t0, 1);
    }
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
            if (count != static_cast<size_t>(bench.coins)) throw std::runtime_error(rpc ? "listunspent" : "gathering");
        }
        rpc_first = !rpc_first;
    }
    const double rpc_ms{Milliseconds(t_rpc, state.iterations())};
    const double gather_ms{Milliseconds(t_gather, state.iterations())};
    state.counters["listunspent_ms"] = rpc_ms;
    state.counters["gather_ms"] = gather_ms;
    state.counters["ratio"] = gather_ms / rpc_ms;
}

void ListUnspentVsGathering(benchmark::State& state) { CompareListUnspentWithGathering<SharedBench>(state, false); }
BENCHMARK(ListUnspentVsGathering)->Unit(benchmark::kMillisecond)->Iterations(6);

void ListUnspentDistinctAddressesVsGathering(benchmark::State& state)
{
    CompareListUnspentWithGathering<DistinctAddressBench>(state, true);
}
BENCHMARK(ListUnspentDistinctAddressesVsGathering)->Unit(benchmark::kMillisecond)->Iterations(6);

void GetBalancesVsCompute(benchmark::State& state)
{
    const SharedBench shared;
    auto& bench{*shared};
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
