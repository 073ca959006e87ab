// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Coin selection: the four algorithms over 10,000 groups of mixed input kinds with each one's share
// of the run, and the two inner loops against bare loops doing the same arithmetic: branch and
// bound per iteration against adding and comparing the same amounts, the knapsack subset search
// against the same number of one-bit draws and additions.

#include <random.h>
#include <wallet/coinselection.h>
#include <wallet/test/coinselection_util.h>

#include <benchmark/benchmark.h>

#include <chrono>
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

void CoinSelectionBnBPerIteration(benchmark::State& state)
{
    // Even amounts and an odd target: no solution, so every call runs all 100,000 iterations.
    std::vector<OutputGroup> pool;
    std::vector<CAmount> amounts;
    for (uint32_t id = 0; id < 60; ++id) {
        pool.push_back(SingleGroup(id, 2 * (100'000 + 7 * id), 68, CFeeRate{0}, CFeeRate{0}));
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
        // The bare loop: add the next amount, compare against the bounds, take it out again when over.
        CAmount value = 0, remaining = total;
        size_t i = 0;
        for (int it = 0; it < ITERATIONS; ++it) {
            value += amounts[i];
            remaining -= amounts[i];
            if (value + remaining < target || value > target) {
                value -= amounts[i];
                remaining += amounts[i];
            }
            benchmark::DoNotOptimize(value);
            if (++i == amounts.size()) i = 0;
        }
        t_bare += Clock::now() - t1;
    }
    state.counters["ns_per_bnb_iteration"] = 1e9 * Seconds(t_bnb) / ITERATIONS / static_cast<double>(state.iterations());
    state.counters["ratio_to_bare_loop"] = Seconds(t_bnb) / Seconds(t_bare);
}
BENCHMARK(CoinSelectionBnBPerIteration)->Unit(benchmark::kMillisecond);

void CoinSelectionKnapsackSubsetSearch(benchmark::State& state)
{
    // Even amounts and an odd goal: no exact hit, so every search runs all 1,000 repetitions.
    std::vector<OutputGroup> groups;
    for (uint32_t id = 0; id < 100; ++id) groups.push_back(SingleGroup(id, 2 * (50'000 + 13 * id), 68, CFeeRate{0}, CFeeRate{0}));
    CAmount total = 0;
    for (const OutputGroup& g : groups) total += g.GetSelectionAmount();
    const CAmount goal = total / 4 + 1;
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
        // The bare loop: as many one-bit draws and additions as the first passes make.
        CAmount sum = 0;
        for (int rep = 0; rep < 1000; ++rep) {
            for (const OutputGroup& g : groups) {
                if (rng.RandomBits(1)) sum += g.GetSelectionAmount();
            }
        }
        benchmark::DoNotOptimize(sum);
        t_bare += Clock::now() - t1;
    }
    state.counters["ratio_to_bare_loop"] = Seconds(t_search) / Seconds(t_bare);
}
BENCHMARK(CoinSelectionKnapsackSubsetSearch)->Unit(benchmark::kMillisecond);

} // namespace
