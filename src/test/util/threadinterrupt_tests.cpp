#include <util/threadinterrupt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(ThreadInterruptTests, FlagStaysUntilReset)
{
    CThreadInterrupt interrupt;
    EXPECT_FALSE(interrupt.IsTriggered());
    // Untriggered, a short sleep runs its full length.
    EXPECT_TRUE(interrupt.SleepFor(1ms));
    interrupt.Trigger();
    EXPECT_TRUE(interrupt.IsTriggered());
    // Triggered, even a very long sleep returns false at once; so does a zero or negative one.
    EXPECT_FALSE(interrupt.SleepFor(24h));
    EXPECT_FALSE(interrupt.SleepFor(std::chrono::nanoseconds::max()));
    EXPECT_FALSE(interrupt.SleepFor(0s));
    EXPECT_TRUE(interrupt.IsTriggered());
    interrupt.Reset();
    EXPECT_FALSE(interrupt.IsTriggered());
    EXPECT_TRUE(interrupt.SleepFor(0s));
    EXPECT_TRUE(interrupt.SleepFor(-5s));
}

TEST(ThreadInterruptTests, TriggerWakesEverySleeper)
{
    CThreadInterrupt interrupt;
    std::vector<std::future<bool>> sleepers;
    for (int i = 0; i < 4; ++i) {
        sleepers.push_back(std::async(std::launch::async, [&] { return interrupt.SleepFor(24h); }));
    }
    // Whether a sleeper has started waiting or not, it must come back false.
    std::this_thread::sleep_for(10ms);
    interrupt.Trigger();
    for (auto& s : sleepers) EXPECT_FALSE(s.get());
}
