#include <util/signalinterrupt.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <vector>

namespace {
util::SignalInterrupt* g_signal_target{nullptr};
int g_handler_errno{0};

extern "C" void TriggerFromHandler(int)
{
    errno = 4242;
    const bool ok{g_signal_target->Trigger()};
    g_handler_errno = ok ? errno : -1;
}
} // namespace

TEST(SignalInterruptTests, TriggerWaitReset)
{
    util::SignalInterrupt s;
    EXPECT_FALSE(s.IsTriggered());
    // Nothing to consume yet.
    EXPECT_TRUE(s.Reset());
    EXPECT_FALSE(s.IsTriggered());

    EXPECT_TRUE(s.Trigger());
    EXPECT_TRUE(s.IsTriggered());
    // A second request changes nothing.
    EXPECT_TRUE(s.Trigger());
    // Waiting on a triggered signal returns at once, as often as asked.
    EXPECT_TRUE(s.Wait());
    EXPECT_TRUE(s.Wait());
    EXPECT_TRUE(s.IsTriggered());

    EXPECT_TRUE(s.Reset());
    EXPECT_FALSE(s.IsTriggered());
    // After a reset the signal can be raised and awaited again: exactly one wake-up byte was
    // pending, however often it was triggered.
    EXPECT_TRUE(s.Trigger());
    EXPECT_TRUE(s.Wait());
    EXPECT_TRUE(s.Reset());
    EXPECT_FALSE(s.IsTriggered());
}

TEST(SignalInterruptTests, TriggerWakesEveryWaiter)
{
    util::SignalInterrupt s;
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] { return s.Wait(); }));
    }
    EXPECT_TRUE(s.Trigger());
    for (auto& w : waiters) EXPECT_TRUE(w.get());
    EXPECT_TRUE(s.IsTriggered());
}

TEST(SignalInterruptTests, TriggerFromSignalHandler)
{
    util::SignalInterrupt s;
    g_signal_target = &s;
    struct sigaction sa{};
    struct sigaction old{};
    sa.sa_handler = TriggerFromHandler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    ASSERT_EQ(raise(SIGUSR1), 0);
    ASSERT_EQ(sigaction(SIGUSR1, &old, nullptr), 0);
    g_signal_target = nullptr;

    EXPECT_TRUE(s.IsTriggered());
    EXPECT_TRUE(s.Wait());
    // The handler's errno survived the call.
    EXPECT_EQ(g_handler_errno, 4242);
}
