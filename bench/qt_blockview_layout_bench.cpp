// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The block view's circle packing of a template of 3,000 and of 12,000 small transactions (a full
// block of them), one layout per iteration.

#include <qt/blockviewlayout.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {
std::vector<double> TemplateRadii(int count, uint64_t& total)
{
    std::vector<double> radii;
    total = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t size{110 + static_cast<uint64_t>((i * 7919) % 900) + (i % 97 == 0 ? 20000 : 0)};
        total += size;
        radii.push_back(BlockViewDiameter(size) * 0.5);
    }
    return radii;
}

void BlockViewLayout(benchmark::State& state)
{
    uint64_t total;
    const std::vector<double> radii{TemplateRadii(static_cast<int>(state.range(0)), total)};
    const double half_width{BlockViewHalfWidth(total + 1000)};
    for (auto _ : state) benchmark::DoNotOptimize(PackBlockCircles(radii, half_width));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BlockViewLayout)->Arg(3000)->Arg(12000)->Unit(benchmark::kMillisecond);
} // namespace
