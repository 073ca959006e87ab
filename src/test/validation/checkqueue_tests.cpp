// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <checkqueue.h>

#include <random.h>
#include <test/util/log_capture.h>
#include <util/threadnames.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

/** Shared record of a cycle: how many checks ran, and how many were destroyed without running. */
struct Tally {
    std::atomic<uint32_t> ran{0};
    std::atomic<uint32_t> dropped{0};
};

/** A check that fails with its id when told to; it tallies whether it ran before it died. */
class TestCheck
{
    Tally* m_tally{nullptr};
    int m_id{0};
    bool m_fail{false};
    bool m_ran{false};

public:
    TestCheck(Tally& tally, int id, bool fail) : m_tally{&tally}, m_id{id}, m_fail{fail} {}
    TestCheck(TestCheck&& other) noexcept
        : m_tally{std::exchange(other.m_tally, nullptr)}, m_id{other.m_id}, m_fail{other.m_fail}, m_ran{other.m_ran}
    {
    }
    TestCheck& operator=(TestCheck&& other) noexcept
    {
        Finish();
        m_tally = std::exchange(other.m_tally, nullptr);
        m_id = other.m_id;
        m_fail = other.m_fail;
        m_ran = other.m_ran;
        return *this;
    }
    ~TestCheck() { Finish(); }

    std::optional<int> operator()()
    {
        m_ran = true;
        m_tally->ran.fetch_add(1, std::memory_order_relaxed);
        if (m_fail) return m_id;
        return std::nullopt;
    }

private:
    void Finish()
    {
        if (m_tally && !m_ran) m_tally->dropped.fetch_add(1, std::memory_order_relaxed);
        m_tally = nullptr;
    }
};

using TestQueue = CCheckQueue<TestCheck>;
using TestScope = CheckQueueScope<TestCheck>;

} // namespace

TEST(CheckQueueTests, BatchSizes)
{
    struct Case {
        uint32_t pending;
        int32_t idle;
        int32_t participants;
        uint32_t expected;
    };
    // Batch size 128; the divisor counts the waiting and the working participants plus one.
    for (const Case& c : std::vector<Case>{
             {1000, 2, 3, 128}, // 1000 / 6 = 166, capped at 128
             {10, 0, 1, 5},     // 10 / 2
             {2, 3, 4, 1},      // 2 / 8 = 0, raised to 1
             {1, 0, 0, 1},
             {768, 2, 3, 128},
             {767, 2, 3, 127},
         }) {
        EXPECT_EQ(TestQueue::BatchSize(128, c.pending, c.idle, c.participants), c.expected)
            << c.pending << " " << c.idle << " " << c.participants;
    }
}

TEST(CheckQueueTests, ScopeWithoutQueueRunsNothing)
{
    Tally tally;
    {
        TestScope scope{nullptr};
        std::vector<TestCheck> checks;
        checks.emplace_back(tally, 1, true);
        scope.Add(std::move(checks));
        EXPECT_EQ(scope.Complete(), std::nullopt);
    }
    EXPECT_EQ(tally.ran, 0u);
}

class CheckQueueWorkers : public ::testing::TestWithParam<int>
{
};

TEST_P(CheckQueueWorkers, RandomCycles)
{
    TestQueue queue{/*batch_size=*/16, /*worker_count=*/GetParam()};
    EXPECT_EQ(queue.HasWorkerThreads(), GetParam() > 0);
    FastRandomContext rng{/*deterministic=*/true};

    {
        TestScope empty{&queue};
        EXPECT_EQ(empty.Complete(), std::nullopt);
    }

    for (int cycle = 0; cycle < 200; ++cycle) {
        Tally tally;
        std::set<int> failing;
        uint32_t added = 0;
        // About a third of the cycles carry failures, a few of them several.
        const int fail_odds = cycle % 3 == 0 ? 50 : 0;
        const bool leave_early = cycle % 7 == 3;
        std::optional<std::optional<int>> result;
        {
            TestScope scope{&queue};
            const int groups = static_cast<int>(rng.RandomBelow(20));
            for (int g = 0; g < groups; ++g) {
                std::vector<TestCheck> checks;
                const int count = static_cast<int>(rng.RandomBelow(100));
                for (int i = 0; i < count; ++i) {
                    const int id = static_cast<int>(added++);
                    const bool fail = fail_odds > 0 && rng.RandomBelow(fail_odds) == 0;
                    if (fail) failing.insert(id);
                    checks.emplace_back(tally, id, fail);
                }
                scope.Add(std::move(checks));
            }
            if (!leave_early) result = scope.Complete();
        }
        // Whether completed or left early, every added check has run or been dropped by now.
        EXPECT_EQ(tally.ran + tally.dropped, added);
        if (failing.empty()) {
            EXPECT_EQ(tally.ran, added);
        }
        if (!result) continue;
        if (failing.empty()) {
            EXPECT_EQ(*result, std::nullopt) << "cycle " << cycle;
        } else {
            ASSERT_TRUE(result->has_value()) << "cycle " << cycle;
            EXPECT_TRUE(failing.contains(**result)) << "cycle " << cycle;
        }
    }

    // A failed cycle leaves nothing behind for the next one.
    Tally tally;
    TestScope scope{&queue};
    std::vector<TestCheck> checks;
    for (int i = 0; i < 50; ++i) checks.emplace_back(tally, i, false);
    scope.Add(std::move(checks));
    EXPECT_EQ(scope.Complete(), std::nullopt);
    EXPECT_EQ(tally.ran, 50u);
}

TEST_P(CheckQueueWorkers, OneFailureAmongManyIsReported)
{
    TestQueue queue{/*batch_size=*/128, /*worker_count=*/GetParam()};
    for (const int failing_id : {0, 777, 4999}) {
        Tally tally;
        TestScope scope{&queue};
        for (int group = 0; group < 50; ++group) {
            std::vector<TestCheck> checks;
            for (int i = 0; i < 100; ++i) {
                const int id = group * 100 + i;
                checks.emplace_back(tally, id, id == failing_id);
            }
            scope.Add(std::move(checks));
        }
        EXPECT_EQ(scope.Complete(), failing_id);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, CheckQueueWorkers, ::testing::Values(0, 1, 3, 15));

namespace {
/** Records the name of the thread it ran on. */
struct NamingCheck {
    std::mutex* mutex;
    std::set<std::string>* names;
    std::optional<int> operator()() const
    {
        std::lock_guard lock{*mutex};
        names->insert(util::GetInternalThreadName());
        return std::nullopt;
    }
};
} // namespace

TEST(CheckQueueTests, WorkersAreNamed)
{
    std::mutex mutex;
    std::set<std::string> names;
    util::SetInternalThreadName("master");
    {
        LogCapture capture;
        CCheckQueue<NamingCheck> queue{/*batch_size=*/1, /*worker_count=*/3};
        EXPECT_TRUE(capture.Contains("Script verification uses 3 additional threads"));
        for (int round = 0; round < 20; ++round) {
            CheckQueueScope<NamingCheck> scope{&queue};
            scope.Add(std::vector<NamingCheck>(200, NamingCheck{&mutex, &names}));
            EXPECT_EQ(scope.Complete(), std::nullopt);
        }
    }
    for (const std::string& name : names) {
        EXPECT_TRUE(name == "master" || name == "scriptch.0" || name == "scriptch.1" || name == "scriptch.2") << name;
    }
    util::SetInternalThreadName("");
}

TEST(CheckQueueTests, OneScopeAtATime)
{
    TestQueue queue{/*batch_size=*/4, /*worker_count=*/2};
    Tally tally;
    {
        TestScope scope{&queue};
        // Another block connection would wait here until this scope is gone.
        EXPECT_FALSE(queue.m_scope_mutex.try_lock());
        std::vector<TestCheck> checks;
        for (int i = 0; i < 10; ++i) checks.emplace_back(tally, i, false);
        scope.Add(std::move(checks));
    }
    EXPECT_EQ(tally.ran, 10u);
    // Free again: the next scope gets the queue at once.
    TestScope next{&queue};
    EXPECT_EQ(next.Complete(), std::nullopt);
}
