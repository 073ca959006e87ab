// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Request bodies dense in JSON values, read by the node's reader and by the JSON library's own
// reader in the same iterations: the times, and the most heap memory each held at once while
// reading ("ours_peak_MB", "ref_peak_MB", "peak_ratio" = library peak / our peak, above 1: ours
// holds less), counted on the reading thread. "ours_left_B" is what ours still held after the
// value it gave was destroyed (0: everything was given back).

#include <rpc/json_read.h>
#include <test/lib/heap_peak.h>

#include "bench_compare.h"
#include <benchmark/benchmark.h>
#include <univalue.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

/** `open`, then `element` repeated with `separator` between until the text has about `mib` MiB, then `close`. */
std::string DenseBody(size_t mib, const std::string& open, const std::string& element, const std::string& separator,
                      const std::string& close)
{
    const size_t target{mib * bench::MIB};
    std::string text{open};
    text.reserve(target + element.size() + close.size());
    text += element;
    while (text.size() + separator.size() + element.size() + close.size() <= target) text.append(separator).append(element);
    return text + close;
}

void ReadDense(benchmark::State& state, const std::string& text)
{
    int64_t ours_peak{0}, ref_peak{0}, ours_left{0};
    bool same{true};
    bench::CompareWithReference(
        state, text.size(),
        [&] {
            test::HeapPeak heap;
            {
                UniValue value;
                same = uv::ReadJSON(text, value) && same;
                benchmark::DoNotOptimize(value);
            }
            ours_peak = std::max(ours_peak, heap.PeakBytes());
            ours_left = std::max(ours_left, heap.LiveBytes());
        },
        [&] {
            test::HeapPeak heap;
            {
                UniValue value;
                same = value.read(text) && same;
                benchmark::DoNotOptimize(value);
            }
            ref_peak = std::max(ref_peak, heap.PeakBytes());
        });
    if (!same) state.SkipWithError("a reader refused the text");
    state.counters["ours_peak_MB"] = static_cast<double>(ours_peak) / 1e6;
    state.counters["ref_peak_MB"] = static_cast<double>(ref_peak) / 1e6;
    state.counters["peak_ratio"] = static_cast<double>(ref_peak) / static_cast<double>(std::max<int64_t>(ours_peak, 1));
    state.counters["ours_left_B"] = static_cast<double>(ours_left);
}

/** [1,1,...]: the densest array, one value per two bytes. */
void JSONRead_numbers_vs_library(benchmark::State& state)
{
    ReadDense(state, DenseBody(static_cast<size_t>(state.range(0)), "[", "1", ",", "]"));
}
BENCHMARK(JSONRead_numbers_vs_library)->Arg(4)->Arg(31)->Unit(benchmark::kMillisecond);

/** [[],[],...]: a list for every value. */
void JSONRead_empty_arrays_vs_library(benchmark::State& state)
{
    ReadDense(state, DenseBody(static_cast<size_t>(state.range(0)), "[", "[]", ",", "]"));
}
BENCHMARK(JSONRead_empty_arrays_vs_library)->Arg(4)->Unit(benchmark::kMillisecond);

/** {"k":1,"k":1,...}: one object whose members all keep the same name. */
void JSONRead_object_members_vs_library(benchmark::State& state)
{
    ReadDense(state, DenseBody(static_cast<size_t>(state.range(0)), "{", R"("k":1)", ",", "}"));
}
BENCHMARK(JSONRead_object_members_vs_library)->Arg(4)->Unit(benchmark::kMillisecond);

/** Strings too long to be kept inside the value, plain and with escapes. */
void JSONRead_strings_vs_library(benchmark::State& state)
{
    const std::string element{state.range(1) ? R"("0123456789\n0123456789\u00e9")" : R"("0123456789abcdef0123")"};
    ReadDense(state, DenseBody(static_cast<size_t>(state.range(0)), "[", element, ",", "]"));
}
BENCHMARK(JSONRead_strings_vs_library)->Args({4, 0})->Args({4, 1})->Unit(benchmark::kMillisecond);

} // namespace
