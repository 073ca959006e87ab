// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/no_thread_room.h>
#include <util/parallel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

TEST(ParallelTest, PartCounts)
{
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1.
    const unsigned hw{std::max(1U, std::thread::hardware_concurrency())};
    EXPECT_EQ(util::ParallelParts(0, 100, 8), 1U);
    EXPECT_EQ(util::ParallelParts(99, 100, 8), 1U);
    // 250 items at 100 or more per part make two whole parts; the remainder adds none. A machine
    // with one hardware thread still gives 1.
    EXPECT_EQ(util::ParallelParts(250, 100, 8), std::min(2U, hw));
    EXPECT_EQ(util::ParallelParts(1'000'000, 100, 8), std::min(8U, hw));
    EXPECT_EQ(util::ParallelParts(1'000'000, 100, 0), 1U);
    // A minimum of 0 must not become a divisor; only the limit of 3 and the hardware then bound
    // the result.
    EXPECT_EQ(util::ParallelParts(5, 0, 3), std::min(3U, hw));
}

TEST(ParallelTest, EveryPartRunsOnceAndTheFirstErrorComesBack)
{
    for (const unsigned parts : {0U, 1U, 3U, 8U}) {
        // The counters are atomic because parts may run on different threads. With 0 parts the
        // vector is empty, so a stray call would index out of bounds.
        std::vector<std::atomic<int>> runs(parts);
        util::RunInParallel(parts, [&](unsigned p) { ++runs[p]; });
        for (unsigned p = 0; p < parts; ++p) EXPECT_EQ(runs[p].load(), 1) << parts << " " << p;
    }

    // Every part still runs when some throw; the error of the lowest part is the one rethrown.
    std::vector<std::atomic<int>> runs(5);
    try {
        // Part 4 may throw before part 2 does, so the expected "two" depends on part order, not on
        // timing.
        util::RunInParallel(5, [&](unsigned p) {
            ++runs[p];
            if (p == 2 || p == 4) throw std::runtime_error(p == 2 ? "two" : "four");
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "two");
    }
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
}

TEST(ParallelDeathTest, WithoutRoomForThreadsEveryPartRunsOnTheCallingThread)
{
    // This style runs the child by starting the test binary afresh, so it does not inherit a state
    // forked amid other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 only if all checks held.
    EXPECT_EXIT(
        {
            NoThreadRoom no_room;
            const std::thread::id caller{std::this_thread::get_id()};
            std::vector<int> runs(6);
            bool elsewhere{false};
            std::string error;
            try {
                // Plain ints and a plain bool suffice while all parts stay on the caller. Part 3
                // throws, yet parts 4 and 5 must still be counted.
                util::RunInParallel(6, [&](unsigned p) {
                    ++runs[p];
                    elsewhere |= std::this_thread::get_id() != caller;
                    if (p == 3) throw std::runtime_error("three");
                });
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
            const bool ok{runs == std::vector<int>(6, 1) && !elsewhere && error == "three"};
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
