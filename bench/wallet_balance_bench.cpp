// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The balance totals the GUI polls, through the wallet interface, on a wallet of 100,000
// transactions: the first call after every amount cache was reset against a second call right
// after it, in the same run. The warm call should take at most a fifth of the cold one.

#include <config/vessaro-config.h> // IWYU pragma: keep (ENABLE_WALLET)

// The interface is built with the node's wallet.
#if defined(USE_SQLITE) && defined(ENABLE_WALLET)

#include "bench_wallet.h"
#include <interfaces/wallet.h>
#include <wallet/context.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

constexpr int TRANSACTIONS{100'000};

void GetBalanceTotalsColdVsWarm(benchmark::State& state)
{
    // One in ten payments still waits in the memory pool, so that both totals are summed.
    bench::BenchWallet bench{TRANSACTIONS, [](int i) {
                                 return i % 10 == 0 ? wallet::WalletTxState{wallet::WalletTxInMempool{}}
                                                    : wallet::WalletTxState{wallet::WalletTxConfirmed{
                                                          bench::WALLET_TIP_HASH, bench::WALLET_TIP - 10, i}};
                             }};
    wallet::WalletContext context;
    const std::unique_ptr<interfaces::Wallet> iface{wallet::MakeWalletInterface(context, bench.wallet)};
    const interfaces::WalletBalances expected{iface->getBalanceTotals()};
    if (expected.trusted_balance <= 0 || expected.pending_balance <= 0) throw std::runtime_error("balances");

    using Clock = std::chrono::steady_clock;
    Clock::duration t_cold{}, t_warm{};
    for (auto _ : state) {
        bench.wallet->ClearCachedAmounts();
        const auto t0{Clock::now()};
        const interfaces::WalletBalances cold{iface->getBalanceTotals()};
        const auto t1{Clock::now()};
        const interfaces::WalletBalances warm{iface->getBalanceTotals()};
        const auto t2{Clock::now()};
        if (cold.trusted_balance != expected.trusted_balance || warm.pending_balance != expected.pending_balance) {
            throw std::runtime_error("balances changed");
        }
        t_cold += t1 - t0;
        t_warm += t2 - t1;
    }
    const double cold_ms{std::chrono::duration<double, std::milli>(t_cold).count() / state.iterations()};
    const double warm_ms{std::chrono::duration<double, std::milli>(t_warm).count() / state.iterations()};
    state.counters["cold_ms"] = cold_ms;
    state.counters["warm_ms"] = warm_ms;
    state.counters["ratio"] = warm_ms / cold_ms;
}
BENCHMARK(GetBalanceTotalsColdVsWarm)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

#endif // USE_SQLITE && ENABLE_WALLET
