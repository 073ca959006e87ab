// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Loading "mempool.dat" holding one chain of transactions, each spending the one before, with the
// chain limits raised: the file in reverse dependency order (every child before its parent, so
// that all but the first-written parent wait) against the same chain in dependency order.
// "ratio" = dependency-order time / reverse-order time; a loader whose work grows with the square
// of what waits shows a ratio falling with the chain's length (1,000 and 4,000 transactions).
//
// Loading zero-fee version-3 parents with the children that pay for them, which enter only as
// packages: every child written before its parent against every parent before its child (500 and
// 2,000 pairs). "ratio" = parent-first time / child-first time.
//
// Loading a file made to be slow: children that each wait for one zero-fee version-3 parent and
// for a coin nobody has, more than the pool may keep back, followed by many more records of that
// parent; against a file of as many records of transactions that each enter alone (20,000
// children + 1,000 parent records in a pool of 12 MB, 80,000 + 4,000 in 50 MB). "ratio" = benign
// time / crafted time; a loader that walks the waiting children for each parent record shows it
// falling with the size.

#include <test/mempool/acceptance_test_util.h>

#include <node/mempool_persist.h>
#include <streams.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "bench_compare.h"
#include "bench_node.h"

namespace {

using acceptance_test::AcceptFixture;
using Clock = std::chrono::steady_clock;

constexpr CAmount COIN_VALUE{100'000'000};
/** Above the relay floor for each link of the chain. */
constexpr CAmount FEE{1000};

kernel::MemPoolOptions ChainOptions()
{
    kernel::MemPoolOptions opts{AcceptFixture::Defaults()};
    opts.limits = kernel::MemPoolLimits::NoLimits();
    opts.consistency_check_ratio = 0;
    opts.persist_v1_file = true;
    return opts;
}

/** A version-1 pool file of the records, in the order given, without deltas. */
void WriteFile(const fs::path& path, const std::vector<CTransactionRef>& txs)
{
    AutoFile file{fsbridge::fopen(path, "wb")};
    if (file.IsNull()) std::abort();
    file << uint64_t{1} << uint64_t{txs.size()};
    for (const CTransactionRef& tx : txs) file << TX_WITH_WITNESS(*tx) << int64_t{1'700'000'000} << int64_t{0};
    file << std::map<Txid, CAmount>{} << std::set<Txid>{};
    if (file.fclose() != 0) std::abort();
}

kernel::MemPoolOptions PairOptions()
{
    kernel::MemPoolOptions opts{ChainOptions()};
    opts.limits = kernel::MemPoolLimits{};
    opts.truc_policy = TrucPolicy::ENFORCE;
    return opts;
}

/** The time of one load of the file into a fresh pool over the chain whose first `coins` coins it
 *  spends; every transaction must come back. */
Clock::duration TimedLoad(const fs::path& path, size_t expected, const kernel::MemPoolOptions& opts = ChainOptions(), size_t coins = 1)
{
    AcceptFixture f{opts};
    for (size_t i = 0; i < coins; ++i) f.Coin(COIN_VALUE);
    util::SignalInterrupt interrupt;
    const auto start{Clock::now()};
    if (!node::LoadMempool(*f.pool, path, f.chain, interrupt, node::ImportMempoolOptions{})) std::abort();
    const auto time{Clock::now() - start};
    if (f.pool->size() != expected) std::abort();
    return time;
}

void MempoolLoadReversedChain(benchmark::State& state)
{
    const size_t length{static_cast<size_t>(state.range(0))};
    std::vector<CTransactionRef> chain;
    {
        AcceptFixture f{ChainOptions()};
        COutPoint prev{f.Coin(COIN_VALUE)};
        CAmount value{COIN_VALUE};
        for (size_t i = 0; i < length; ++i) {
            value -= FEE;
            chain.push_back(acceptance_test::Tx({prev}, {value}));
            prev = COutPoint{chain.back()->GetHash(), 0};
        }
    }
    const std::filesystem::path dir{bench::BenchDir("bench_mempool_load")};
    const fs::path ordered{dir / "ordered.dat"};
    const fs::path reversed{dir / "reversed.dat"};
    WriteFile(ordered, chain);
    std::reverse(chain.begin(), chain.end());
    WriteFile(reversed, chain);

    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        ours += TimedLoad(reversed, length);
        reference += TimedLoad(ordered, length);
    }
    bench::ReportTimesAgainstReference(state, ours, reference);
    std::filesystem::remove_all(dir);
}

void MempoolLoadZeroFeePairs(benchmark::State& state)
{
    const size_t pairs{static_cast<size_t>(state.range(0))};
    std::vector<CTransactionRef> parent_first, child_first;
    {
        AcceptFixture f{PairOptions()};
        for (size_t i = 0; i < pairs; ++i) {
            const CTransactionRef parent{acceptance_test::WithAnchor(acceptance_test::Tx({f.Coin(COIN_VALUE)}, {COIN_VALUE}, 3))};
            CMutableTransaction spend{*acceptance_test::Tx({COutPoint{parent->GetHash(), 0}}, {COIN_VALUE - 5 * FEE}, 3)};
            // The anchor is spent with an empty witness.
            spend.vin.emplace_back(parent->GetHash(), 1, CScript{}, 0xfffffffe);
            const CTransactionRef child{MakeTransactionRef(std::move(spend))};
            parent_first.insert(parent_first.end(), {parent, child});
            child_first.insert(child_first.end(), {child, parent});
        }
    }
    const std::filesystem::path dir{bench::BenchDir("bench_mempool_load_pairs")};
    const fs::path ordered{dir / "parent_first.dat"};
    const fs::path reversed{dir / "child_first.dat"};
    WriteFile(ordered, parent_first);
    WriteFile(reversed, child_first);

    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        ours += TimedLoad(reversed, 2 * pairs, PairOptions(), pairs);
        reference += TimedLoad(ordered, 2 * pairs, PairOptions(), pairs);
    }
    bench::ReportTimesAgainstReference(state, ours, reference);
    std::filesystem::remove_all(dir);
}

void MempoolLoadRepeatedParentOfWaitingChildren(benchmark::State& state)
{
    const uint32_t children{static_cast<uint32_t>(state.range(0))};
    const size_t repeats{static_cast<size_t>(state.range(1))};
    kernel::MemPoolOptions crafted_opts{PairOptions()};
    crafted_opts.size_limit_bytes = state.range(2) * 1'000'000;
    kernel::MemPoolOptions benign_opts{PairOptions()};
    benign_opts.size_limit_bytes = std::numeric_limits<int64_t>::max();
    std::vector<CTransactionRef> crafted, benign;
    {
        AcceptFixture f{crafted_opts};
        const CTransactionRef parent{acceptance_test::WithAnchor(acceptance_test::Tx({f.Coin(COIN_VALUE)}, {COIN_VALUE}, 3))};
        for (uint32_t i = 0; i < children; ++i) {
            uint256 missing;
            missing.begin()[0] = 0xdd;
            std::memcpy(missing.begin() + 1, &i, sizeof(i));
            crafted.push_back(acceptance_test::Tx({COutPoint{parent->GetHash(), 0}, COutPoint{Txid::FromUint256(missing), 0}}, {1000}));
        }
        crafted.insert(crafted.end(), repeats + 1, parent);
    }
    {
        AcceptFixture f{benign_opts};
        while (benign.size() < crafted.size()) benign.push_back(acceptance_test::Tx({f.Coin(COIN_VALUE)}, {COIN_VALUE - FEE}));
    }
    const std::filesystem::path dir{bench::BenchDir("bench_mempool_load_repeated")};
    const fs::path crafted_path{dir / "crafted.dat"};
    const fs::path benign_path{dir / "benign.dat"};
    WriteFile(crafted_path, crafted);
    WriteFile(benign_path, benign);

    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        ours += TimedLoad(crafted_path, 0, crafted_opts, 1);
        reference += TimedLoad(benign_path, benign.size(), benign_opts, benign.size());
    }
    bench::ReportTimesAgainstReference(state, ours, reference);
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(MempoolLoadReversedChain)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(MempoolLoadZeroFeePairs)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(MempoolLoadRepeatedParentOfWaitingChildren)
    ->Args({20'000, 1'000, 12})
    ->Args({80'000, 4'000, 50})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
