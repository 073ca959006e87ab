// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Reloading the node's own file of a large pool into a pool of 5 MB: zero-fee version-3 parents
// with the children that pay for them, dumped as the node dumps (every parent before every child,
// the children in an order unrelated to their parents'), far more pairs than the small pool holds,
// so that nearly every parent is let go before its child comes. 40,000 pairs against a quarter of
// them: "ratio" = four times the quarter's time / the whole file's time, near 1 for a load whose
// work grows with the file, falling toward a quarter for one whose work grows with its square.
//
// Loading, into a pool of 5 MB, 3,000 children of zero-fee version-3 parents, 30,000 zero-fee
// parents that nothing pays for and then the children's parents, behind 3,000,000 records that the
// pool refuses at once (each of its own txid, all remembered as gone): against the same records
// without them plus four times the load of a quarter of the refused records alone. "ratio" = that
// sum / the whole load's time, near 1 when each refused record costs the same however many came
// before and leaves the records behind it the work (and the fill) they have without it.

#include <test/mempool/acceptance_test_util.h>
#include <test/mempool/persist_test_util.h>

#include <node/mempool_persist.h>
#include <uint256.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

/** Children first, then the lone parents, then the children's parents. */
struct ChildrenBeforeLoneParents {
    static constexpr int PAIRS{3'000};
    static constexpr int LONE{30'000};
    std::vector<std::pair<CTransactionRef, int64_t>> records;
    std::unique_ptr<persist_test::InMemoryFile> file;

    ChildrenBeforeLoneParents()
    {
        AcceptFixture f{Options(std::numeric_limits<int64_t>::max())};
        std::vector<std::pair<CTransactionRef, CTransactionRef>> pairs;
        for (int i = 0; i < PAIRS; ++i) pairs.push_back(persist_test::ZeroFeePair(f.Coin(), std::nullopt, 1'000));
        const int64_t time{1'700'000'000};
        for (const auto& pair : pairs) records.emplace_back(pair.second, time);
        for (int i = 0; i < LONE; ++i) records.emplace_back(persist_test::ZeroFeePair(f.Coin()).first, time);
        for (const auto& pair : pairs) records.emplace_back(pair.first, time);
        file = std::make_unique<persist_test::InMemoryFile>(records);
    }
};

CTransactionRef RefusedAtOnce(uint32_t n)
{
    uint256 h;
    std::fill(h.begin(), h.end(), 0xf1);
    return acceptance_test::Tx({COutPoint{Txid::FromUint256(h), n}}, {-1});
}

/** The time of `refused` refused records, then (when asked) the file's records, through one loader
 *  into a fresh 5 MB pool; the pairs it holds at the end. */
std::pair<Clock::duration, size_t> TimedRecords(const ChildrenBeforeLoneParents& file, uint32_t refused, bool records)
{
    AcceptFixture f{Options(SMALL_POOL)};
    for (int i = 0; i < ChildrenBeforeLoneParents::PAIRS + ChildrenBeforeLoneParents::LONE; ++i) f.Coin();
    util::SignalInterrupt interrupt;
    const auto start{Clock::now()};
    node::PoolFileRecords loader{*f.pool, f.chain, interrupt, file.file->Reader()};
    for (uint32_t n = 0; n < refused; ++n) loader.Offer(RefusedAtOnce(n), 1'700'000'000, std::nullopt);
    if (records) {
        for (size_t n = 0; n < file.records.size(); ++n) loader.Offer(file.records[n].first, file.records[n].second, file.file->offsets[n]);
    }
    if (!loader.Finish()) std::abort();
    const auto time{Clock::now() - start};
    if (f.pool->size() % 2 != 0) std::abort();
    return {time, f.pool->size() / 2};
}

void MempoolReloadBehindRefusedRecords(benchmark::State& state)
{
    const uint32_t refused{static_cast<uint32_t>(state.range(0))};
    const ChildrenBeforeLoneParents file;
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        const auto [flooded, flooded_pairs] = TimedRecords(file, refused, true);
        const auto [alone, pairs] = TimedRecords(file, 0, true);
        // The records behind the refused ones fill the pool as they do alone (within the pair the
        // last to enter may push out).
        if (pairs == 0 || flooded_pairs + 1 < pairs || flooded_pairs > pairs + 1) std::abort();
        ours += flooded;
        reference += alone + 4 * TimedRecords(file, refused / 4, false).first;
    }
    bench::ReportTimesAgainstReference(state, ours, reference);
}

} // namespace

BENCHMARK(MempoolReloadBehindRefusedRecords)->Arg(3'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(MempoolReloadOwnDumpIntoASmallPool)->Arg(40'000)->Unit(benchmark::kMillisecond)->Iterations(1);
