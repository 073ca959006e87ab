// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The RPC funding commands against the wallet's funding routine with the same 1,000 recipients, and
// sendall of 1,000 coins against signing the same 1,000 inputs alone, in the same run: the option
// handling, hex and PSBT work around them should stay small. And sendtoaddress from wallets of
// 1,000 to 50,000 coins, each at an address of its own, against the coin selection it runs over the
// same coins: listing the coins should add little to a send in a big wallet, also the first send
// after the wallet was loaded from its file.

#ifdef USE_SQLITE

#include <addresstype.h>
#include <core_write.h>
#include <key_io.h>
#include <univalue.h>
#include <policy/dust.h>
#include <random.h>
#include <wallet/coincontrol.h>
#include <wallet/context.h>
#include <wallet/fees.h>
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

    explicit CommandBenchWallet(int coins, int addresses = 100) : bench{coins, {}, true, addresses}
    {
        wallet::AddWalletToContext(context, shared);
    }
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

/** Sends of 0.03 from the wallet, each timed against the listing and selection over the same coins. */
void TimeSends(benchmark::State& state, wallet::CWallet& w, wallet::WalletContext& context)
{
    const OutputDestination target{WitnessV0KeyHash{Blob160{"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"}}};
    constexpr CAmount AMOUNT{3'000'000};
    UniValue params{UniValue::VARR};
    params.push_back(DestinationToAddress(target));
    params.push_back(UniValue{UniValue::VNUM, "0.03"});
    for (int i = 0; i < 7; ++i) params.push_back(UniValue{});
    params.push_back(2); // fee_rate, qnt/vB

    // The selection as the send sets it up: one bech32 payment, bech32 change, 2 qnt/vB.
    const CFeeRate feerate{2000};
    const CTxOut payment{AMOUNT, DestinationToScript(target)};
    FastRandomContext rng;
    wallet::CoinSelectionSettings settings{.m_rng = rng,
                                           .m_change_output_size = 31,
                                           .m_change_spend_size = 68,
                                           .m_effective_feerate = feerate,
                                           .m_long_term_feerate = w.m_consolidatefeerate,
                                           .m_discard_feerate = wallet::GetWalletDiscardRate(w),
                                           .m_tx_noinputs_size = 10 + 31 + 31,
                                           .m_max_tx_weight = 400'000};
    settings.m_change_fee = feerate.FeeForSize(31);
    settings.m_cost_of_change = settings.m_discard_feerate.FeeForSize(68) + settings.m_change_fee;
    settings.m_min_viable_change = std::max(settings.m_discard_feerate.FeeForSize(68) + 1,
                                            DustThreshold(payment, settings.m_discard_feerate));
    const CAmount selection_target{AMOUNT + feerate.FeeForSize(72)};

    Clock::duration t_send{}, t_list{}, t_select{}, t_first{};
    bool first{true};
    for (auto _ : state) {
        const auto t0{Clock::now()};
        benchmark::DoNotOptimize(CallCommand(context, "sendtoaddress", params));
        const auto t1{Clock::now()};
        // The wallet's first send works out what it keeps about each coin, as after a load.
        if (first) t_first = t1 - t0;
        first = false;
        LOCK(w.m_wallet_mutex);
        wallet::CoinControl cc;
        cc.m_fee_rate = feerate;
        // The listing is the send's own work, timed apart ("list_ms"); the pair's reference is
        // what selection does with it.
        auto listed{wallet::ListSpendableCoins(w, &cc, feerate)};
        if (!listed) throw std::runtime_error("listing");
        const auto t2{Clock::now()};
        settings.m_min_change_target = wallet::RandomChangeTarget(AMOUNT, settings.m_change_fee, rng);
        const auto t3{Clock::now()};
        const auto selected{wallet::SelectCoinsForSpend(w, *listed, {}, selection_target, cc, settings)};
        const auto t4{Clock::now()};
        if (!selected) throw std::runtime_error("selection");
        t_send += t1 - t0;
        t_list += t2 - t1;
        t_select += t4 - t3;
    }
    state.counters["send_ms"] = Ms(t_send, state);
    state.counters["first_send_ms"] = std::chrono::duration<double, std::milli>(t_first).count();
    if (state.iterations() > 1) {
        state.counters["later_send_ms"] = std::chrono::duration<double, std::milli>(t_send - t_first).count() /
                                          static_cast<double>(state.iterations() - 1);
    }
    state.counters["list_ms"] = Ms(t_list, state);
    state.counters["select_ms"] = Ms(t_select, state);
    state.counters["ratio"] = Ms(t_select, state) / Ms(t_send, state);
}

void SendToAddressVsSelection(benchmark::State& state)
{
    const int coins{static_cast<int>(state.range(0))};
    CommandBenchWallet setup{coins, /*addresses=*/coins};
    TimeSends(state, *setup.bench.wallet, setup.context);
}
BENCHMARK(SendToAddressVsSelection)
    ->Arg(1'000)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(25'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

/** The bench's chain, also telling a load where the coins' block lies and that it is active. */
struct LoadingChain : wallet::SpendChain {
    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override
    {
        if (!SpendChain::findBlock(hash, block)) return false;
        if (block.m_height) *block.m_height = bench::WALLET_TIP - 10;
        if (block.m_in_active_chain) *block.m_in_active_chain = true;
        return true;
    }
};

/** The same wallet written to its file, closed, and loaded from the file as a start-up loads it. */
struct ReloadedCommandWallet {
    bench::BenchWallet bench;
    LoadingChain chain;
    wallet::WalletContext context;
    std::shared_ptr<wallet::CWallet> loaded;

    explicit ReloadedCommandWallet(int coins) : bench{coins, {}, true, /*addresses=*/coins}
    {
        bench.wallet.reset();
        chain.block_times = bench.chain.block_times;
        loaded = std::make_shared<wallet::CWallet>(&chain, "bench",
                                                   wallet::PlainWalletStorage::OpenSQLite(bench.dir / "wallet"));
        if (loaded->LoadWallet() != wallet::WalletLoadResult::RESULT_OK) throw std::runtime_error("reload");
        // What attaching to the chain would tell the wallet.
        WITH_LOCK(loaded->m_wallet_mutex, loaded->SetLastBlockProcessed(bench::WALLET_TIP, bench::WALLET_TIP_HASH));
        wallet::AddWalletToContext(context, loaded);
    }
    ~ReloadedCommandWallet()
    {
        std::vector<bilingual_str> warnings;
        wallet::RemoveWalletFromContext(context, loaded, std::nullopt, warnings);
    }
};

// The first send after a load from the file: what the load keeps about each record is what the
// send finds.
void SendToAddressAfterLoad(benchmark::State& state)
{
    ReloadedCommandWallet setup{static_cast<int>(state.range(0))};
    TimeSends(state, *setup.loaded, setup.context);
}
BENCHMARK(SendToAddressAfterLoad)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

#endif // USE_SQLITE
