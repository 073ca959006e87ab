/*
 * Times tinyformat on a log line with mixed arguments and on a short message with one text. The
 * log line is also formatted through snprintf with the same values, and both variants end in a
 * std::string, so their times can be compared directly.
 */
#include <tinyformat.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// A typical log line: a few texts and numbers.
void FormatLogLine(benchmark::State& state)
{
    const std::string peer{"203.0.113.7:8833"};
    // tinyformat takes the type from the argument, so %d suits a 64-bit value; the snprintf
    // variant needs long long with %lld.
    int64_t height = 812345;
    double progress = 0.734512;
    for (auto _ : state) {
        std::string line = tinyformat::formatString("received block %s from peer=%d (%s) height=%d progress=%.6f\n",
                                                    "00000000000000000002a7c4c1e48d76", 42, peer, height, progress);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(FormatLogLine);

// The same line through the C library, as the reference.
void FormatLogLineSnprintf(benchmark::State& state)
{
    const std::string peer{"203.0.113.7:8833"};
    long long height = 812345;
    double progress = 0.734512;
    for (auto _ : state) {
        char buf[256];
        const int n = std::snprintf(buf, sizeof(buf), "received block %s from peer=%d (%s) height=%lld progress=%.6f\n",
                                    "00000000000000000002a7c4c1e48d76", 42, peer.c_str(), height, progress);
        // snprintf returns the full length even when it truncates, so `n` is a valid size only
        // while the line, about 110 characters here, fits in `buf`.
        std::string line(buf, static_cast<size_t>(n));
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(FormatLogLineSnprintf);

void FormatShortText(benchmark::State& state)
{
    const std::string name{"settings.json"};
    for (auto _ : state) {
        std::string line = tinyformat::formatString("Failed to open %s", name);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(FormatShortText);

} // namespace
