// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// sendmany paying 1,000 addresses through the wallet's command table, against
// CreateWalletTransaction called directly with the same recipients, in the same run: reading the
// amounts object, decoding the addresses, shuffling and committing should cost little beside the
// creation itself.

#ifdef USE_SQLITE

#include <crypto/common.h>
#include <key_io.h>
#include <rpc/rawtransaction_util.h>
#include <univalue.h>
#include <wallet/coincontrol.h>
#include <wallet/context.h>
#include <wallet/rpc/spend.h>
#include <wallet/spend.h>
#include <wallet/test/rpc/command_call.h>

#include <benchmark/benchmark.h>

#include "bench_wallet.h"

#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int COINS{4000};
constexpr int OUTPUTS{1000};
constexpr int ITERATIONS{30};

/** The benchmark wallet, shared with a wallet context so that the command table reaches it. */
struct SendManyBenchWallet {
    bench::BenchWallet bench{COINS};
    wallet::WalletContext wallet_context;
    std::shared_ptr<wallet::CWallet> wallet{std::move(bench.wallet)};

    SendManyBenchWallet() { wallet::AddWalletToContext(wallet_context, wallet); }
    ~SendManyBenchWallet() { wallet::RemoveWalletFromContext(wallet_context, wallet, std::nullopt); }
};

void SendManyVsCreation(benchmark::State& state)
{
    SendManyBenchWallet bench;
    // 1,000 distinct addresses of 10,000 quintars each.
    UniValue amounts{UniValue::VOBJ};
    for (int i = 0; i < OUTPUTS; ++i) {
        std::array<unsigned char, 20> program{};
        WriteLE32(program.data(), static_cast<uint32_t>(i + 1));
        amounts.pushKV(DestinationToAddress(WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{program}}}),
                       "0.0001");
    }
    UniValue params{UniValue::VARR};
    params.push_back("");
    params.push_back(amounts);
    for (int i = 0; i < 6; ++i) params.push_back(UniValue{});
    params.push_back(2); // fee_rate, qnt/vB
    const std::vector<wallet::PaymentRecipient> recipients{
        wallet::BuildPaymentRecipients(ParseRawOutputs(amounts), {})};
    wallet::CoinControl cc;
    cc.m_fee_rate = CFeeRate{2000};
    cc.m_signal_rbf = true;

    using Clock = std::chrono::steady_clock;
    Clock::duration t_sendmany{}, t_create{};
    for (auto _ : state) {
        const auto t0{Clock::now()};
        const UniValue txid{wallet::CallWalletCommand(bench.wallet_context, "sendmany", params)};
        const auto t1{Clock::now()};
        const auto created{wallet::CreateWalletTransaction(*bench.wallet, recipients, std::nullopt, cc, /*sign=*/true)};
        const auto t2{Clock::now()};
        if (!txid.isStr() || !created || created->tx->vout.size() < OUTPUTS) throw std::runtime_error("payment");
        benchmark::DoNotOptimize(created->tx);
        t_sendmany += t1 - t0;
        t_create += t2 - t1;
    }
    const double sendmany_ms{std::chrono::duration<double, std::milli>(t_sendmany).count() / state.iterations()};
    const double create_ms{std::chrono::duration<double, std::milli>(t_create).count() / state.iterations()};
    state.counters["sendmany_ms"] = sendmany_ms;
    state.counters["create_ms"] = create_ms;
    // The goal: at least 0.8.
    state.counters["ratio"] = create_ms / sendmany_ms;
}
BENCHMARK(SendManyVsCreation)->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS);

} // namespace

#endif // USE_SQLITE
