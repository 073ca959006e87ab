// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_BENCH_KEPT_FIXTURE_H
#define VESSARO_BENCH_KEPT_FIXTURE_H

#include <key.h>

#include <functional>
#include <memory>
#include <vector>

namespace bench {

/** The release of every kept fixture, newest first. */
inline std::vector<std::function<void()>>& KeptFixtureReleases()
{
    static std::vector<std::function<void()>> releases;
    return releases;
}

/** Destroys the kept fixtures; the benchmark program calls it after the last benchmark, while the
 *  scratch directories and the process's other state are still there. */
inline void ReleaseKeptFixtures()
{
    const EllipticCurveContext context;
    auto& releases{KeptFixtureReleases()};
    while (!releases.empty()) {
        const std::function<void()> release{std::move(releases.back())};
        releases.pop_back();
        release();
    }
}

/**
 * A fixture built on first use and kept until the last benchmark has run, for benchmarks whose
 * set-up takes longer than their measurements. The process allows one curve context at a time and
 * the benchmarks after these make their own, so the fixture must keep none: each use holds one while
 * its benchmark runs, and the first use builds the fixture under it.
 */
template <typename Fixture>
class KeptFixture
{
public:
    KeptFixture() : m_fixture{Instance()} {}
    KeptFixture(const KeptFixture&) = delete;
    KeptFixture& operator=(const KeptFixture&) = delete;

    Fixture& operator*() const { return m_fixture; }
    Fixture* operator->() const { return &m_fixture; }

private:
    static Fixture& Instance()
    {
        static std::unique_ptr<Fixture> fixture;
        if (!fixture) {
            fixture = std::make_unique<Fixture>();
            KeptFixtureReleases().push_back([] { fixture.reset(); });
        }
        return *fixture;
    }

    const EllipticCurveContext m_context;
    Fixture& m_fixture;
};

} // namespace bench

#endif // VESSARO_BENCH_KEPT_FIXTURE_H
