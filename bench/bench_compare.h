// Side-by-side measurement against a reference peer (OpenSSL, libsodium): both run in every
// iteration, so the ratio comes from one run on one machine whatever else the machine is doing.
#ifndef VESSARO_BENCH_BENCH_COMPARE_H
#define VESSARO_BENCH_BENCH_COMPARE_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>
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
 * Runs ours and each reference alternately in every iteration and reports the throughputs and,
 * per reference, the counter "ratio" = reference time / our time (above 1: ours is faster). A
 * second reference reports "ref2_MBps" and "ratio2", and so on.
 */
template <class Ours, class... Theirs>
void CompareWithReference(benchmark::State& state, size_t bytes_per_call, Ours ours, Theirs... theirs)
{
    using Clock = std::chrono::steady_clock;
    constexpr size_t REFS = sizeof...(Theirs);
    static_assert(REFS >= 1);
    Clock::duration t_ours{};
    Clock::duration t_theirs[REFS]{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        size_t i = 0;
        auto t_prev = t1;
        const auto run_reference = [&](auto& reference) {
            reference();
            const auto t = Clock::now();
            t_theirs[i++] += t - t_prev;
            t_prev = t;
        };
        (run_reference(theirs), ...);
        t_ours += t1 - t0;
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(bytes_per_call);
    const double s_ours = std::chrono::duration<double>(t_ours).count();
    state.counters["ours_MBps"] = bytes / s_ours / 1e6;
    for (size_t i = 0; i < REFS; ++i) {
        const std::string suffix = i == 0 ? "" : std::to_string(i + 1);
        const double s_theirs = std::chrono::duration<double>(t_theirs[i]).count();
        state.counters["ref" + suffix + "_MBps"] = bytes / s_theirs / 1e6;
        state.counters["ratio" + suffix] = s_theirs / s_ours;
    }
}

/**
 * Reports the mean times per iteration of ours and of a reference timed by the caller ("ours_ms",
 * "ref_ms") and "ratio" = reference time / our time, for benchmarks whose two sides cannot run as
 * separate calls (set-up between them, or parts of one loop timed apart).
 */
inline void ReportTimesAgainstReference(benchmark::State& state, std::chrono::steady_clock::duration ours,
                                        std::chrono::steady_clock::duration reference)
{
    const double s_ours{std::chrono::duration<double>(ours).count()};
    const double s_reference{std::chrono::duration<double>(reference).count()};
    const double iterations{static_cast<double>(state.iterations())};
    state.counters["ours_ms"] = s_ours * 1e3 / iterations;
    state.counters["ref_ms"] = s_reference * 1e3 / iterations;
    state.counters["ratio"] = s_reference / s_ours;
}

} // namespace bench

#endif // VESSARO_BENCH_BENCH_COMPARE_H
