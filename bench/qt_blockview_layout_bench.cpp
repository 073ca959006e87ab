// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The block view's circle packing of a 3,000-transaction template, against the same greedy packing
// written here over plain arrays. "ratio" above 0.8 is the target; the absolute time per layout is
// the benchmark's own time.

#include "bench_compare.h"
#include <qt/blockviewlayout.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {
std::vector<double> TemplateRadii(uint64_t& total)
{
    std::vector<double> radii;
    total = 0;
    for (int i = 0; i < 3000; ++i) {
        const uint64_t size{110 + static_cast<uint64_t>((i * 7919) % 900) + (i % 97 == 0 ? 20000 : 0)};
        total += size;
        radii.push_back(BlockViewDiameter(size) * 0.5);
    }
    return radii;
}

//! The reference: the packing rule on bare arrays of centres and radii.
double PlainPacking(const std::vector<double>& radii, double half_width, std::vector<double>& xs, std::vector<double>& ys)
{
    const size_t n{radii.size()};
    xs.assign(n, 0);
    ys.assign(n, 0);
    double top{0};
    for (size_t i = 0; i < n; ++i) {
        const double r{radii[i]};
        double x{0}, y{-r};
        bool found{i == 0};
        for (size_t a = i; a-- > 0 && !found;) {
            const double b{xs[a] == 0 && ys[a] == 0 ? std::numbers::pi / 2 : std::atan2(-ys[a], -xs[a])};
            const double d{r + radii[a] + 4};
            for (double theta = b;;) {
                x = xs[a] + d * std::cos(theta);
                y = ys[a] + d * std::sin(theta);
                bool ok{y < -r && std::abs(x) + r <= half_width};
                for (size_t j = 0; ok && j < i; ++j) ok = !(radii[j] + r + 2 > std::sqrt((xs[j] - x) * (xs[j] - x) + (ys[j] - y) * (ys[j] - y)));
                if (ok) {
                    found = true;
                    break;
                }
                theta = b > theta ? 2 * b - theta : 2 * b - theta - std::numbers::pi / 8;
                if (theta > b + std::numbers::pi) break;
            }
        }
        xs[i] = x;
        ys[i] = y;
        top = std::min(top, y - r);
    }
    return top;
}

void BlockViewLayout3000(benchmark::State& state)
{
    uint64_t total;
    const std::vector<double> radii{TemplateRadii(total)};
    const double half_width{BlockViewHalfWidth(total + 1000)};
    std::vector<double> xs, ys;
    bench::CompareWithReference(
        state, radii.size(),
        [&] { benchmark::DoNotOptimize(PackBlockCircles(radii, half_width)); },
        [&] { benchmark::DoNotOptimize(PlainPacking(radii, half_width, xs, ys)); });
}
BENCHMARK(BlockViewLayout3000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace
