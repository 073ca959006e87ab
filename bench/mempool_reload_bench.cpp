// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Reloading the node's own file of a large pool into a pool of 5 MB: zero-fee version-3 parents
// with the children that pay for them, dumped as the node dumps (every parent before every child,
// the children in an order unrelated to their parents'), far more pairs than the small pool holds,
// so that nearly every parent is let go before its child comes. 40,000 pairs against a quarter of
// them: "ratio" = four times the quarter's time / the whole file's time, near 1 for a load whose
// work grows with the file, falling toward a quarter for one whose work grows with its square.

#include <test/mempool/acceptance_test_util.h>
#include <test/mempool/persist_test_util.h>

#include <node/mempool_persist.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "bench_compare.h"
#include "bench_node.h"

namespace {

using acceptance_test::AcceptFixture;
using Clock = std::chrono::steady_clock;

constexpr int64_t SMALL_POOL{5'000'000};

kernel::MemPoolOptions Options(int64_t limit)
{
    kernel::MemPoolOptions opts{AcceptFixture::Defaults()};
    opts.consistency_check_ratio = 0;
    opts.truc_policy = TrucPolicy::ENFORCE;
    opts.size_limit_bytes = limit;
    return opts;
}

/** Writes the node's own file of a pool holding `pairs` zero-fee pairs, each child paying 1,000;
 *  the number of them that a 5 MB pool holds, as the large pool's memory showed while they entered. */
size_t DumpLargePool(const fs::path& path, size_t pairs)
{
    AcceptFixture f{Options(std::numeric_limits<int64_t>::max())};
    size_t fit{0};
    for (size_t i = 0; i < pairs; ++i) {
        const auto [parent, child] = persist_test::ZeroFeePair(f.Coin(), std::nullopt, 1'000);
        if (!f.AcceptPackage({parent, child}).m_state.IsValid()) std::abort();
        if (f.pool->DynamicMemoryUsage() <= static_cast<size_t>(SMALL_POOL)) fit = i + 1;
    }
    if (!node::DumpMempool(*f.pool, path, fsbridge::fopen, /*skip_file_commit=*/true)) std::abort();
    return fit;
}

/** The time of one load of the file into a fresh 5 MB pool over the coins of its `pairs` pairs,
 *  which must come back to within one pair of the `fit` that the pool holds. */
Clock::duration TimedReload(const fs::path& path, size_t pairs, size_t fit)
{
    AcceptFixture f{Options(SMALL_POOL)};
    for (size_t i = 0; i < pairs; ++i) f.Coin();
    util::SignalInterrupt interrupt;
    const auto start{Clock::now()};
    if (!node::LoadMempool(*f.pool, path, f.chain, interrupt, node::ImportMempoolOptions{})) std::abort();
    const auto time{Clock::now() - start};
    if (f.pool->size() + 2 < 2 * fit || f.pool->size() > 2 * fit || f.pool->size() % 2 != 0) std::abort();
    return time;
}

void MempoolReloadOwnDumpIntoASmallPool(benchmark::State& state)
{
    const size_t pairs{static_cast<size_t>(state.range(0))};
    const std::filesystem::path dir{bench::BenchDir("bench_mempool_reload")};
    const fs::path whole{dir / "whole.dat"};
    const fs::path quarter{dir / "quarter.dat"};
    const size_t fit{DumpLargePool(whole, pairs)};
    if (DumpLargePool(quarter, pairs / 4) != fit) std::abort();

    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        ours += TimedReload(whole, pairs, fit);
        reference += 4 * TimedReload(quarter, pairs / 4, fit);
    }
    bench::ReportTimesAgainstReference(state, ours, reference);
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(MempoolReloadOwnDumpIntoASmallPool)->Arg(40'000)->Unit(benchmark::kMillisecond)->Iterations(1);
