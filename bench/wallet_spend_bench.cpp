// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Building a signed two-output payment with CreateWalletTransaction from a wallet of 10,000
// spendable outputs, against SelectCoinsForSpend alone over the same outputs, in the same run:
// listing, grouping, the grouped second attempt and signing should not dominate selection.

#ifdef USE_SQLITE

#include "bench_wallet.h"
#include <policy/dust.h>
#include <random.h>
#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/spend.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Times four pieces of work on one wallet in each iteration: a full creation, a selection over a
// prepared coin list, a creation with the grouped attempt turned off, and a listing. The selection
// settings and the list are built once, before the loop, so selection is measured without the cost
// of gathering its input. The created transactions are not committed here, and each iteration
// starts from the same coins. Totals add up in separate clocks and become per-iteration averages
// in the counters.
constexpr int COINS{10'000};

void CreateWalletTransactionVsSelection(benchmark::State& state)
{
    bench::BenchWallet bench{COINS};
    wallet::CWallet& w{*bench.wallet};
    const std::vector<wallet::PaymentRecipient> recipients{
        {PKHash{Blob160{"0909090909090909090909090909090909090909"}}, 3'000'000, false},
        {WitnessV0KeyHash{Blob160{"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"}}, 1'500'000, false}};
    wallet::CoinControl cc;
    cc.m_fee_rate = CFeeRate{2000};

    // The selection alone, set up as creation sets it up.
    FastRandomContext rng;
    // The sizes are in virtual bytes: 34 for the output to the key hash, 31 for each witness key
    // hash output, the change included. The sum, 76, is repeated in the target below, so a change
    // of recipients must alter both.
    wallet::CoinSelectionSettings settings{.m_rng = rng,
                                           .m_change_output_size = 31,
                                           .m_change_spend_size = 68,
                                           .m_effective_feerate = CFeeRate{2000},
                                           .m_long_term_feerate = w.m_consolidatefeerate,
                                           .m_discard_feerate = wallet::GetWalletDiscardRate(w),
                                           .m_tx_noinputs_size = 11 + 34 + 31,
                                           .m_max_tx_weight = 400'000};
    // At 2,000 per 1,000 vbytes, 31 vbytes cost 62.
    settings.m_change_fee = settings.m_effective_feerate.FeeForSize(31);
    settings.m_cost_of_change = settings.m_discard_feerate.FeeForSize(68) + settings.m_change_fee;
    // 2,250,000 is the mean of the two payments: (3,000,000 + 1,500,000) / 2.
    settings.m_min_change_target = wallet::RandomChangeTarget(2'250'000, settings.m_change_fee, rng);
    // The second recipient stands in for the change output because its script has the same size;
    // the first one's is larger.
    settings.m_min_viable_change = std::max(settings.m_discard_feerate.FeeForSize(68) + 1,
                                            DustThreshold(CTxOut{0, DestinationToScript(recipients[1].destination)},
                                                          settings.m_discard_feerate));
    // Both payments plus the fee for everything but the inputs: 4,500,000 + 152 = 4,500,152.
    const CAmount target{4'500'000 + settings.m_effective_feerate.FeeForSize(76)};
    wallet::SpendableCoins listed;
    {
        LOCK(w.m_wallet_mutex);
        auto result{wallet::ListSpendableCoins(w, &cc, settings.m_effective_feerate)};
        if (!result) throw std::runtime_error("listing");
        listed = std::move(*result);
    }
    // A shorter list would make selection work on fewer coins than creation is meant to have.
    if (listed.Count() != COINS) throw std::runtime_error("listing");

    using Clock = std::chrono::steady_clock;
    Clock::duration t_create{}, t_select{}, t_list{}, t_single{};
    for (auto _ : state) {
        const auto t0{Clock::now()};
        const auto created{wallet::CreateWalletTransaction(w, recipients, std::nullopt, cc, /*sign=*/true)};
        const auto t1{Clock::now()};
        if (!created) throw std::runtime_error(util::ErrorString(created).original);
        // Copied before the clock starts, so the copy is not charged to selection.
        wallet::SpendableCoins coins{listed};
        // A fresh change target per run, as every creation draws one.
        settings.m_min_change_target = wallet::RandomChangeTarget(2'250'000, settings.m_change_fee, rng);
        const auto t2{Clock::now()};
        // Held until the end of the iteration, so it also covers the second creation and the
        // listing.
        LOCK(w.m_wallet_mutex);
        const auto selected{wallet::SelectCoinsForSpend(w, coins, {}, target, cc, settings)};
        const auto t3{Clock::now()};
        if (!selected) throw std::runtime_error("selection");
        // -1 turns the grouped attempt off for the next creation; 0 must be set again afterwards,
        // or later iterations would time the full creation without it.
        w.m_maxapsfee = -1;
        const auto t5{Clock::now()};
        benchmark::DoNotOptimize(wallet::CreateWalletTransaction(w, recipients, std::nullopt, cc, /*sign=*/true));
        t_single += Clock::now() - t5;
        w.m_maxapsfee = 0;
        const auto t4{Clock::now()};
        benchmark::DoNotOptimize(wallet::ListSpendableCoins(w, &cc, settings.m_effective_feerate));
        t_list += Clock::now() - t4;
        benchmark::DoNotOptimize(created->tx);
        t_create += t1 - t0;
        t_select += t3 - t2;
    }
    const double create_ms{std::chrono::duration<double, std::milli>(t_create).count() / state.iterations()};
    const double select_ms{std::chrono::duration<double, std::milli>(t_select).count() / state.iterations()};
    state.counters["create_ms"] = create_ms;
    state.counters["select_ms"] = select_ms;
    // Creation over selection, so a larger value means more work around the selection: 30 ms
    // against 20 ms gives 1.5.
    state.counters["ratio"] = create_ms / select_ms;
    const double single_ms{std::chrono::duration<double, std::milli>(t_single).count() / state.iterations()};
    state.counters["single_attempt_ms"] = single_ms;
    // What the grouped candidate adds to a creation: its grouping, selection and signing.
    state.counters["grouped_attempt_ms"] = create_ms - single_ms;
    state.counters["list_ms"] = std::chrono::duration<double, std::milli>(t_list).count() / state.iterations();
}
// The time the framework itself reports spans the whole loop body, both creations included; the
// counters hold the separate figures.
BENCHMARK(CreateWalletTransactionVsSelection)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace

#endif // USE_SQLITE
