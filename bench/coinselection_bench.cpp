// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Coin selection: the four algorithms over 10,000 groups of mixed input kinds with each one's share
// of the run, and the two inner loops against bare loops doing the same arithmetic: branch and
// bound per iteration against adding and comparing the same amounts (over a sound pool and over one
// whose coins sum past the money range), the knapsack subset search
// against the same wide random draws (up to 64 positions a draw) and additions of the drawn amounts.

#include <random.h>
#include <test/lib/scratch_dir.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/db.h>
#include <wallet/spend.h>
#include <wallet/test/coinselection_util.h>
#include <wallet/test/fake_chain.h>
#include <wallet/wallet.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace wallet;
using namespace wallet::test;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

/** Groups of one output each, values heavy-tailed, input kinds mixed, at 25 qnt/vB (long-term 10). */
std::vector<OutputGroup> MixedPool(size_t n, uint64_t seed)
{
    SplitMix64 gen{seed};
    std::vector<OutputGroup> pool;
    for (uint32_t id = 0; id < n; ++id) {
        const CAmount value = (gen.BelowAmount(1000) + 1) << gen.Below(20);
        pool.push_back(SingleGroup(id, 10'000 + value, INPUT_SIZES[gen.Below(4)], CFeeRate{25'000}, CFeeRate{10'000}));
    }
    return pool;
}

void CoinSelectionFourAlgorithms(benchmark::State& state)
{
    const std::vector<OutputGroup> pool = MixedPool(10'000, 46);
    CAmount total = 0;
    for (const OutputGroup& g : pool) total += g.GetSelectionAmount();
    const CAmount target = total / 3 + 12'345;
    FastRandomContext rng{true};
    Clock::duration spent[4]{};
    const auto timed = [&](int slot, auto&& select) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(select());
        spent[slot] += Clock::now() - t0;
    };
    for (auto _ : state) {
        // The algorithms that sort or shuffle their pool each get a fresh copy, outside the timing.
        std::vector<OutputGroup> copy = pool;
        timed(0, [&] { return BranchAndBoundSelect(copy, target, 3'000, 400'000); });
        copy = pool;
        timed(1, [&] { return MinimumWeightSelect(copy, target, 60'000, 400'000); });
        timed(2, [&] { return SingleRandomDrawSelect(pool, target, 1'000, rng, 400'000); });
        copy = pool;
        timed(3, [&] { return KnapsackSolver(copy, target, 60'000, rng, 400'000); });
    }
    const double all = Seconds(spent[0] + spent[1] + spent[2] + spent[3]);
    const char* names[4]{"bnb_share", "cg_share", "srd_share", "knapsack_share"};
    for (int i = 0; i < 4; ++i) state.counters[names[i]] = Seconds(spent[i]) / all;
    state.counters["ms_per_run"] = 1e3 * all / static_cast<double>(state.iterations());
}
BENCHMARK(CoinSelectionFourAlgorithms)->Unit(benchmark::kMillisecond);

/** The bare loop branch and bound is measured against: add the next amount, compare against the
 *  bounds, take it out again when over. It starts on a cache line of its own, so that where the
 *  linker puts it (which any change elsewhere in the program moves) does not move its time. */
__attribute__((noinline, aligned(64))) void BareBnBLoop(const std::vector<CAmount>& amounts, CAmount total,
                                                        CAmount target, int iterations)
{
    CAmount value = 0, remaining = total;
    size_t i = 0;
    for (int it = 0; it < iterations; ++it) {
        value += amounts[i];
        remaining -= amounts[i];
        if (value + remaining < target || value > target) {
            value -= amounts[i];
            remaining += amounts[i];
        }
        benchmark::DoNotOptimize(value);
        if (++i == amounts.size()) i = 0;
    }
}

/** Branch and bound against the bare loop over 60 amounts multiplied by 2^shift: the same search
 *  tree at every scale. */
void BnBPerIteration(benchmark::State& state, int shift)
{
    // Even amounts and an odd target: no solution, so every call runs all 100,000 iterations.
    std::vector<OutputGroup> pool;
    std::vector<CAmount> amounts;
    for (uint32_t id = 0; id < 60; ++id) {
        pool.push_back(SingleGroup(id, (2 * (100'000 + CAmount{7} * id)) << shift, 68, CFeeRate{0}, CFeeRate{0}));
        amounts.push_back(pool.back().GetSelectionAmount());
    }
    CAmount total = 0;
    for (const CAmount a : amounts) total += a;
    const CAmount target = total / 2 + 1;
    constexpr int ITERATIONS{100'000};
    Clock::duration t_bnb{}, t_bare{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(BranchAndBoundSelect(pool, target, 0, 400'000));
        auto t1 = Clock::now();
        t_bnb += t1 - t0;
        BareBnBLoop(amounts, total, target, ITERATIONS);
        t_bare += Clock::now() - t1;
    }
    state.counters["ns_per_bnb_iteration"] = 1e9 * Seconds(t_bnb) / ITERATIONS / static_cast<double>(state.iterations());
    state.counters["ratio_to_bare_loop"] = Seconds(t_bnb) / Seconds(t_bare);
}

void CoinSelectionBnBPerIteration(benchmark::State& state) { BnBPerIteration(state, 0); }
BENCHMARK(CoinSelectionBnBPerIteration)->Unit(benchmark::kMillisecond);

// The pool of a damaged wallet file, whose coins sum past the money range (the target stays inside
// it): the search tests each solution's sum against the range.
void CoinSelectionBnBPerIterationPastTheRange(benchmark::State& state)
{
    // The pool's total: past the range, with half of it (the target) inside.
    constexpr CAmount TOTAL{(2 * (60 * CAmount{100'000} + 7 * CAmount{1'770})) << 28};
    static_assert(TOTAL > MAX_MONEY && TOTAL / 2 + 1 <= MAX_MONEY);
    BnBPerIteration(state, 28);
}
BENCHMARK(CoinSelectionBnBPerIterationPastTheRange)->Unit(benchmark::kMillisecond);

void CoinSelectionKnapsackSubsetSearch(benchmark::State& state)
{
    // Even amounts and an odd goal: no exact hit, so every search runs all 1,000 repetitions.
    std::vector<OutputGroup> groups;
    for (uint32_t id = 0; id < 100; ++id) groups.push_back(SingleGroup(id, 2 * (50'000 + 13 * id), 68, CFeeRate{0}, CFeeRate{0}));
    CAmount total = 0;
    for (const OutputGroup& g : groups) total += g.GetSelectionAmount();
    const CAmount goal = total / 4 + 1;
    std::vector<CAmount> amounts;
    for (const OutputGroup& g : groups) amounts.push_back(g.GetSelectionAmount());
    FastRandomContext rng{true};
    std::vector<char> flags;
    CAmount best;
    Clock::duration t_search{}, t_bare{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        SearchBestSubset(rng, groups, total, goal, flags, best, 400'000);
        benchmark::DoNotOptimize(best);
        auto t1 = Clock::now();
        t_search += t1 - t0;
        // The bare loop: the random halves of the first passes drawn as the search draws them, one
        // draw per 64 positions, and the drawn amounts added.
        CAmount sum = 0;
        for (int rep = 0; rep < 1000; ++rep) {
            for (size_t base = 0; base < amounts.size(); base += 64) {
                const int width = static_cast<int>(std::min<size_t>(64, amounts.size() - base));
                for (uint64_t bits = rng.RandomBits(width); bits != 0; bits &= bits - 1) {
                    sum += amounts[base + static_cast<size_t>(std::countr_zero(bits))];
                }
            }
        }
        benchmark::DoNotOptimize(sum);
        t_bare += Clock::now() - t1;
    }
    state.counters["ratio_to_bare_loop"] = Seconds(t_search) / Seconds(t_bare);
}
BENCHMARK(CoinSelectionKnapsackSubsetSearch)->Unit(benchmark::kMillisecond);

/** A wallet on a scripted chain (no pool: every ancestry 0, every bump fee 0) in a scratch directory. */
struct DrivingWallet {
    ScratchDir dir;
    FakeChain chain;
    std::unique_ptr<CWallet> wallet;

    DrivingWallet()
    {
        DatabaseOptions options;
        options.unsafe_sync = true;
        DatabaseStatus status;
        bilingual_str error;
        auto db{OpenWalletDatabase(dir / "w", options, status, error)};
        if (!db) throw std::runtime_error(error.original);
        wallet = std::make_unique<CWallet>(&chain, "bench", std::move(db));
    }
};

constexpr OutputType FOUR_TYPES[4]{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32,
                                   OutputType::BECH32M};

/** 10,000 confirmed outputs of the four input kinds to distinct scripts, at 25 qnt/vB. */
SpendableCoins MixedCoins(uint64_t seed)
{
    SplitMix64 gen{seed};
    SpendableCoins coins;
    for (uint32_t id = 0; id < 10'000; ++id) {
        const CAmount value = 10'000 + ((gen.BelowAmount(1000) + 1) << gen.Below(20));
        const uint32_t kind = gen.Below(4);
        CScript script;
        for (int b = 0; b < 4; ++b) script.push_back(static_cast<unsigned char>(id >> (8 * b)));
        coins.Insert(FOUR_TYPES[kind],
                     COutput{COutPoint{Txid::FromUint256(uint256::FromByte(static_cast<uint8_t>(id))), id},
                             CTxOut{value, script}, 6 + static_cast<int>(gen.Below(100)), INPUT_SIZES[kind],
                             true, true, true, 0, false, CFeeRate{25'000}});
    }
    return coins;
}

CoinSelectionSettings DrivingSettings(FastRandomContext& rng)
{
    CoinSelectionSettings settings{.m_rng = rng};
    // Above three times the long-term rate, so that the minimum-weight search runs too.
    settings.m_effective_feerate = CFeeRate{25'000};
    settings.m_long_term_feerate = CFeeRate{5'000};
    settings.m_change_output_size = 31;
    settings.m_change_spend_size = 68;
    settings.m_change_fee = settings.m_effective_feerate.FeeForSize(31);
    settings.m_cost_of_change = settings.m_change_fee + CFeeRate{3'000}.FeeForSize(68);
    settings.m_min_viable_change = CFeeRate{3'000}.FeeForSize(68) + 1;
    settings.m_min_change_target = 60'000;
    settings.m_tx_noinputs_size = 11 + 43;
    return settings;
}

void CoinSelectionSelectCoinsForSpend(benchmark::State& state)
{
    DrivingWallet w;
    const SpendableCoins coins{MixedCoins(46)};
    // Each type alone can pay, so every type runs all four algorithms on the first rung.
    const CAmount target{coins.total_value / 16};
    FastRandomContext rng{true};
    const CoinSelectionSettings settings{DrivingSettings(rng)};
    const CoinControl coin_control;
    const PreselectedCoins none;
    const auto ladder{BuildEligibilityLadder(25, 25, true, false, true)};
    Clock::duration t_spend{}, t_grouping{}, spent[4]{};
    size_t selected{0};
    for (auto _ : state) {
        SpendableCoins copy{coins};
        auto t0 = Clock::now();
        {
            LOCK(w.wallet->m_wallet_mutex);
            const auto result{SelectCoinsForSpend(*w.wallet, copy, none, target, coin_control, settings)};
            if (!result) throw std::runtime_error("no selection");
            selected += result->InputSet().size();
        }
        t_spend += Clock::now() - t0;

        // The same stages one by one: grouping with the ladder, then each algorithm on the lists
        // the first rung hands it, per type.
        t0 = Clock::now();
        std::vector<OutputGroup> rejected;
        auto groups{GroupSpendableOutputs(*w.wallet, coins, settings, BuildEligibilityLadder(25, 25, true, false, true),
                                          rejected)};
        t_grouping += Clock::now() - t0;
        for (auto& [type, lists] : groups.at(ladder[0].filter).m_by_type) {
            const int budget{400'000 - 4 * settings.m_tx_noinputs_size};
            const auto timed = [&](int slot, auto&& select) {
                const auto start = Clock::now();
                benchmark::DoNotOptimize(select());
                spent[slot] += Clock::now() - start;
            };
            timed(0, [&] { return BranchAndBoundSelect(lists.m_positive_only, target, settings.m_cost_of_change, budget); });
            timed(1, [&] { return KnapsackSolver(lists.m_mixed, target, settings.m_min_change_target, rng, budget - 124); });
            timed(2, [&] { return MinimumWeightSelect(lists.m_positive_only, target, settings.m_min_change_target, budget - 124); });
            timed(3, [&] { return SingleRandomDrawSelect(lists.m_positive_only, target, settings.m_change_fee, rng, budget - 124); });
        }
    }
    const double all{Seconds(t_grouping + spent[0] + spent[1] + spent[2] + spent[3])};
    state.counters["grouping_share"] = Seconds(t_grouping) / all;
    const char* names[4]{"bnb_share", "knapsack_share", "cg_share", "srd_share"};
    for (int i = 0; i < 4; ++i) state.counters[names[i]] = Seconds(spent[i]) / all;
    state.counters["ms_per_spend"] = 1e3 * Seconds(t_spend) / static_cast<double>(state.iterations());
    state.counters["stages_to_spend"] = all / Seconds(t_spend);
    state.counters["inputs"] = static_cast<double>(selected) / static_cast<double>(state.iterations());
}
BENCHMARK(CoinSelectionSelectCoinsForSpend)->Unit(benchmark::kMillisecond);

void CoinSelectionGroupingAndLadder(benchmark::State& state)
{
    DrivingWallet w;
    const SpendableCoins coins{MixedCoins(47)};
    FastRandomContext rng{true};
    CoinSelectionSettings settings{DrivingSettings(rng)};
    settings.m_avoid_partial_spends = state.range(0) != 0;
    // The groups as single-output mode builds them, for the reference sort.
    std::vector<OutputGroup> groups;
    for (const COutput& coin : coins.AllOutputs()) {
        groups.emplace_back(settings);
        groups.back().AddOutput(std::make_shared<COutput>(coin), 0, 0);
    }
    Clock::duration t_grouping{}, t_sort{};
    for (auto _ : state) {
        // Both sides are timed without freeing what they built.
        std::vector<OutputGroup> rejected;
        auto t0 = Clock::now();
        const auto filtered{GroupSpendableOutputs(*w.wallet, coins, settings,
                                                  BuildEligibilityLadder(25, 25, true, false, true), rejected)};
        benchmark::DoNotOptimize(filtered);
        auto t1 = Clock::now();
        t_grouping += t1 - t0;
        std::vector<OutputGroup> copy{groups};
        auto t2 = Clock::now();
        std::sort(copy.begin(), copy.end(), [](const OutputGroup& a, const OutputGroup& b) {
            return a.GetSelectionAmount() > b.GetSelectionAmount();
        });
        benchmark::DoNotOptimize(copy.data());
        t_sort += Clock::now() - t2;
    }
    state.counters["ms_grouping"] = 1e3 * Seconds(t_grouping) / static_cast<double>(state.iterations());
    state.counters["ratio_to_sort"] = Seconds(t_grouping) / Seconds(t_sort);
}
BENCHMARK(CoinSelectionGroupingAndLadder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
