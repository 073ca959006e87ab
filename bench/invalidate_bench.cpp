// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Invalidating a block 1,000 blocks below the tip of a regtest chain while a side branch keeps
// arriving: every disconnected block lets one more side block be stored, as when peers deliver
// blocks while the main lock is given up between disconnections. The block index is filled with
// headers up to the benchmark's argument, so the time per invalidation shows whether the work
// done under the main lock grows with the size of the index ("per_block_us" per disconnected
// block, "arrived" side blocks stored during the timed invalidations).

#include "bench_node.h"

#include <consensus/validation.h>
#include <kernel/chainparams.h>
#include <util/task_runner.h>
#include <validation.h>
#include <validationinterface.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using bench::BenchDir;
using bench::BenchNode;
using Clock = std::chrono::steady_clock;

constexpr int DEPTH{1'000};
constexpr int ITERATIONS{3};

/** Stores the next block of a side branch each time a block is disconnected. */
class SideBranchFeeder final : public CValidationInterface
{
public:
    explicit SideBranchFeeder(std::vector<std::shared_ptr<const CBlock>> branch) : m_branch{std::move(branch)} {}
    ChainstateManager* chainman{nullptr};
    size_t stored{0};

protected:
    void BlockDisconnected(const std::shared_ptr<const CBlock>&, const CBlockIndex*) override
    {
        if (!chainman || stored == m_branch.size()) return;
        LOCK(::cs_main);
        BlockValidationState state;
        if (chainman->AcceptBlock(m_branch[stored], state, nullptr, /*fRequested=*/true, nullptr, nullptr,
                                  /*min_pow_checked=*/true)) {
            ++stored;
        }
    }

private:
    const std::vector<std::shared_ptr<const CBlock>> m_branch;
};

void InvalidateThousandBlocksDeep(benchmark::State& state)
{
    const size_t index_entries{static_cast<size_t>(state.range(0))};
    const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    // The side branch stays below the parent of the invalidated block, so it never competes.
    const int side_length{ITERATIONS * DEPTH};
    const auto chain{bench::MineCoinbaseChain(*params, side_length + DEPTH + 2)};
    SideBranchFeeder feeder{bench::MineCoinbaseChain(*params, side_length, 601)};
    const std::filesystem::path dir{BenchDir("bench_invalidate")};
    {
        ValidationSignals signals{std::make_unique<util::ImmediateTaskRunner>()};
        BenchNode node{*params, dir, &signals};
        ChainstateManager& chainman{node.chainman};
        for (const auto& block : chain) {
            if (!chainman.ProcessNewBlock(block, true, true, nullptr)) state.SkipWithError("block refused");
        }
        Chainstate& chainstate{WITH_LOCK(::cs_main, return chainman.GetActiveChainstate())};
        CBlockIndex* target{nullptr};
        {
            LOCK(::cs_main);
            // Headers of a branch no block was ever downloaded for, up to the wanted index size.
            CBlockHeader header{static_cast<const CBlockHeader&>(params->GenesisBlock())};
            header.hashPrevBlock = params->GenesisBlock().GetHash();
            CBlockIndex* best_header{chainman.m_best_header};
            for (uint32_t i{0}; chainman.m_blockman.m_block_index.size() < index_entries; ++i) {
                header.nNonce = i;
                uint256 hash;
                for (int b{0}; b < 4; ++b) hash.begin()[b] = static_cast<unsigned char>(i >> (8 * b));
                hash.begin()[31] = 0xb1;
                chainman.m_blockman.AddHeaderToIndex(header, hash, best_header);
            }
            target = chainman.ActiveChain().At(chainman.ActiveHeight() - DEPTH + 1);
        }
        feeder.chainman = &chainman;
        signals.RegisterValidationInterface(&feeder);
        Clock::duration invalidating{};
        for (auto _ : state) {
            BlockValidationState block_state;
            const auto t0{Clock::now()};
            if (!chainstate.InvalidateBlock(block_state, target)) state.SkipWithError("invalidation failed");
            invalidating += Clock::now() - t0;
            state.PauseTiming();
            {
                LOCK(::cs_main);
                chainstate.ClearBlockFailureFlags(target);
                chainman.RecomputeBestHeader();
            }
            if (!chainstate.ActivateBestChain(block_state, nullptr)) state.SkipWithError("reconnection failed");
            if (WITH_LOCK(::cs_main, return chainman.ActiveHeight()) != static_cast<int>(chain.size())) {
                state.SkipWithError("chain not restored");
            }
            state.ResumeTiming();
        }
        signals.UnregisterValidationInterface(&feeder);
        state.counters["per_block_us"] = std::chrono::duration<double, std::micro>(invalidating).count() /
                                         static_cast<double>(state.iterations() * DEPTH);
        state.counters["arrived"] = static_cast<double>(feeder.stored);
        state.counters["index_entries"] = static_cast<double>(WITH_LOCK(::cs_main, return chainman.m_blockman.m_block_index.size()));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(InvalidateThousandBlocksDeep)
    ->Arg(50'000)
    ->Arg(200'000)
    ->Arg(800'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(ITERATIONS);

} // namespace
