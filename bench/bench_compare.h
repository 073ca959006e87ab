// Side-by-side measurement against a reference peer (OpenSSL, libsodium): both run in every
// iteration, so the ratio comes from one run on one machine whatever else the machine is doing.
#ifndef VESSARO_BENCH_BENCH_COMPARE_H
#define VESSARO_BENCH_BENCH_COMPARE_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

constexpr size_t MIB = 1 << 20;

/** A deterministic input of n bytes; seed and step vary the pattern between benchmarks. */
inline std::vector<unsigned char> PatternInput(size_t n, unsigned step = 131, unsigned seed = 17)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * step + seed);
    return v;
}

/**
 * Runs ours and theirs alternately in every iteration and reports both throughputs and the
 * counter "ratio" = reference time / our time (above 1: ours is faster).
 */
template <class Ours, class Theirs>
void CompareWithReference(benchmark::State& state, size_t bytes_per_call, Ours ours, Theirs theirs)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration t_ours{}, t_theirs{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        theirs();
        const auto t2 = Clock::now();
        t_ours += t1 - t0;
        t_theirs += t2 - t1;
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(bytes_per_call);
    const double s_ours = std::chrono::duration<double>(t_ours).count();
    const double s_theirs = std::chrono::duration<double>(t_theirs).count();
    state.counters["ours_MBps"] = bytes / s_ours / 1e6;
    state.counters["ref_MBps"] = bytes / s_theirs / 1e6;
    state.counters["ratio"] = s_theirs / s_ours;
}

} // namespace bench

#endif // VESSARO_BENCH_BENCH_COMPARE_H
