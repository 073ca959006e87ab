// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The fee estimator's work for one block that confirms 4,000 transactions it tracked since they
// entered the pool one block earlier (fee rates spread over the buckets); the time per block is
// the figure reported.

#include <policy/fees.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <validationinterface.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "bench_node.h"

namespace {

constexpr uint32_t TRACKED{4000};
constexpr int64_t VSIZE{200};

void FeeEstimatorBlockOf4000(benchmark::State& state)
{
    const std::filesystem::path dir{bench::BenchDir("bench_fee_estimator")};
    CBlockPolicyEstimator estimator{dir / "fee_estimates.dat", false};
    unsigned int height{100};
    uint32_t next_id{0};
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<RemovedMempoolTransactionInfo> confirmed;
        confirmed.reserve(TRACKED);
        for (uint32_t i = 0; i < TRACKED; ++i) {
            CMutableTransaction mtx;
            mtx.vout.emplace_back(static_cast<CAmount>(next_id), CScript{});
            mtx.nLockTime = next_id++;
            const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
            // 1 to 400 quintars per virtual byte.
            const CAmount fee{static_cast<CAmount>(VSIZE) * (1 + i % 400)};
            estimator.processTransaction(NewMempoolTransactionInfo{tx, fee, VSIZE, height, {}, false, true, true});
            confirmed.push_back(RemovedMempoolTransactionInfo{tx, fee, VSIZE, height});
        }
        ++height;
        state.ResumeTiming();
        estimator.processBlock(confirmed, height);
    }
    state.counters["tx_per_block"] = TRACKED;
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(FeeEstimatorBlockOf4000)->Unit(benchmark::kMillisecond);

namespace {

// A block that confirms nothing the estimator tracked: the per-block ageing of every horizon's
// history is all the work left, paid once for each block a node connects while it syncs. With
// history (range(0) = 1) one earlier block confirmed transactions across the buckets; without,
// the estimator has seen none, as through a node's first sync.
void FeeEstimatorEmptyBlock(benchmark::State& state)
{
    const std::filesystem::path dir{bench::BenchDir("bench_fee_estimator_empty")};
    CBlockPolicyEstimator estimator{dir / "fee_estimates.dat", false};
    unsigned int height{100};
    if (state.range(0)) {
        // Transactions are tracked only at the height of the last block processed.
        estimator.processBlock({}, height);
        std::vector<RemovedMempoolTransactionInfo> confirmed;
        for (uint32_t i = 0; i < 400; ++i) {
            CMutableTransaction mtx;
            mtx.nLockTime = i;
            const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
            const CAmount fee{static_cast<CAmount>(VSIZE) * (1 + i)};
            estimator.processTransaction(NewMempoolTransactionInfo{tx, fee, VSIZE, height, {}, false, true, true});
            confirmed.push_back(RemovedMempoolTransactionInfo{tx, fee, VSIZE, height});
        }
        estimator.processBlock(confirmed, ++height);
    }
    const std::vector<RemovedMempoolTransactionInfo> none;
    for (auto _ : state) {
        estimator.processBlock(none, ++height);
    }
    std::filesystem::remove_all(dir);
}

} // namespace

// A fixed number of blocks: thousands more would age the history into subnormal doubles, whose
// multiplications are many times slower, and time that instead.
BENCHMARK(FeeEstimatorEmptyBlock)->ArgName("history")->Arg(0)->Arg(1)->Iterations(5000)->Unit(benchmark::kMicrosecond);
