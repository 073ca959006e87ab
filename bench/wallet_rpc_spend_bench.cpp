// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The RPC funding commands against the wallet's funding routine with the same 1,000 recipients, and
// sendall of 1,000 coins against signing the same 1,000 inputs alone, in the same run: the option
// handling, hex and PSBT work around them should stay small.

#ifdef USE_SQLITE

#include <addresstype.h>
#include <core_write.h>
#include <key_io.h>
#include <univalue.h>
#include <wallet/coincontrol.h>
#include <wallet/context.h>
#include <wallet/rpc/wallet.h>
#include <wallet/spend.h>
#include <wallet/test/rpc/command_call.h>

#include "bench_wallet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr int OUTPUTS{1'000};

UniValue CallCommand(wallet::WalletContext& context, const std::string& name, const UniValue& params)
{
    try {
        return wallet::CallWalletCommand(context, name, params, "/wallet/bench");
    } catch (const UniValue& error) {
        throw std::runtime_error(name + ": " + error.write());
    }
}

/** A wallet in a context for the commands, with its coins. */
struct CommandBenchWallet {
    bench::BenchWallet bench;
    wallet::WalletContext context;
    // The context shares the bench's wallet without owning it.
    const std::shared_ptr<wallet::CWallet> shared{bench.wallet.get(), [](wallet::CWallet*) {}};

    explicit CommandBenchWallet(int coins) : bench{coins} { wallet::AddWalletToContext(context, shared); }
    ~CommandBenchWallet()
    {
        std::vector<bilingual_str> warnings;
        wallet::RemoveWalletFromContext(context, shared, std::nullopt, warnings);
    }
};

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d, benchmark::State& state)
{
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
}

void FundingCommandsVsFundWalletTransaction(benchmark::State& state)
{
    CommandBenchWallet setup{4'000};
    wallet::CWallet& w{*setup.bench.wallet};
    std::vector<wallet::PaymentRecipient> recipients;
    CMutableTransaction raw;
    UniValue outputs{UniValue::VARR};
    for (int i = 0; i < OUTPUTS; ++i) {
        std::array<unsigned char, 20> program{};
        program[0] = static_cast<unsigned char>(i);
        program[1] = static_cast<unsigned char>(i >> 8);
        const OutputDestination dest{WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{program}}}};
        recipients.emplace_back();
        recipients.back().destination = dest;
        recipients.back().amount = 20'000;
        raw.vout.emplace_back(20'000, DestinationToScript(dest));
        UniValue output{UniValue::VOBJ};
        output.pushKV(DestinationToAddress(dest), UniValue{UniValue::VNUM, "0.0002"});
        outputs.push_back(std::move(output));
    }
    UniValue options{UniValue::VOBJ};
    options.pushKV("fee_rate", 2);
    UniValue fund_params{UniValue::VARR};
    fund_params.push_back(EncodeTransactionHex(CTransaction{raw}));
    fund_params.push_back(options);
    UniValue psbt_params{UniValue::VARR};
    psbt_params.push_back(UniValue{UniValue::VARR});
    psbt_params.push_back(outputs);
    psbt_params.push_back(0);
    psbt_params.push_back(options);

    Clock::duration t_direct{}, t_fund{}, t_psbt{};
    for (auto _ : state) {
        wallet::CoinControl cc;
        cc.m_fee_rate = CFeeRate{2000};
        cc.m_override_fee_rate = true;
        const auto t0{Clock::now()};
        const auto funded{wallet::FundWalletTransaction(w, CMutableTransaction{}, recipients, std::nullopt, false, cc)};
        const auto t1{Clock::now()};
        if (!funded) throw std::runtime_error(util::ErrorString(funded).original);
        benchmark::DoNotOptimize(CallCommand(setup.context, "fundrawtransaction", fund_params));
        const auto t2{Clock::now()};
        benchmark::DoNotOptimize(CallCommand(setup.context, "walletcreatefundedpsbt", psbt_params));
        const auto t3{Clock::now()};
        t_direct += t1 - t0;
        t_fund += t2 - t1;
        t_psbt += t3 - t2;
    }
    state.counters["direct_ms"] = Ms(t_direct, state);
    state.counters["fundraw_ms"] = Ms(t_fund, state);
    state.counters["psbt_ms"] = Ms(t_psbt, state);
    state.counters["fundraw_ratio"] = Ms(t_direct, state) / Ms(t_fund, state);
    state.counters["psbt_ratio"] = Ms(t_direct, state) / Ms(t_psbt, state);
}
BENCHMARK(FundingCommandsVsFundWalletTransaction)->Unit(benchmark::kMillisecond)->Iterations(10);

void SendAllVsSigning(benchmark::State& state)
{
    CommandBenchWallet setup{OUTPUTS};
    wallet::CWallet& w{*setup.bench.wallet};
    const std::string target{DestinationToAddress(WitnessV0KeyHash{Blob160{"0909090909090909090909090909090909090909"}})};
    UniValue params{UniValue::VARR};
    UniValue recipients{UniValue::VARR};
    recipients.push_back(target);
    params.push_back(recipients);
    params.push_back(UniValue{});
    params.push_back("unset");
    params.push_back(2);
    UniValue options{UniValue::VOBJ};
    options.pushKV("add_to_wallet", false);
    params.push_back(options);

    CMutableTransaction spend;
    CAmount total{0};
    {
        LOCK(w.m_wallet_mutex);
        for (const auto& [txid, wtx] : w.mapWallet) {
            spend.vin.emplace_back(COutPoint{wtx.tx->GetHash(), 0}, CScript{}, 0xfffffffd);
            total += wtx.tx->vout[0].nValue;
        }
    }
    spend.vout.emplace_back(total - 200'000, DestinationToScript(DecodeAddress(target)));

    Clock::duration t_sendall{}, t_sign{};
    for (auto _ : state) {
        const auto t0{Clock::now()};
        const UniValue result{CallCommand(setup.context, "sendall", params)};
        const auto t1{Clock::now()};
        if (!result["complete"].get_bool()) throw std::runtime_error("sendall incomplete");
        CMutableTransaction mtx{spend};
        const auto t2{Clock::now()};
        {
            LOCK(w.m_wallet_mutex);
            if (!w.SignWithWalletCoins(mtx)) throw std::runtime_error("signing");
        }
        const auto t3{Clock::now()};
        t_sendall += t1 - t0;
        t_sign += t3 - t2;
    }
    state.counters["sendall_ms"] = Ms(t_sendall, state);
    state.counters["sign_ms"] = Ms(t_sign, state);
    state.counters["ratio"] = Ms(t_sign, state) / Ms(t_sendall, state);
}
BENCHMARK(SendAllVsSigning)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

#endif // USE_SQLITE
