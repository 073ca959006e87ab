/*
 * Runs CScheduler and the task runners built for it against real threads and the real clock. Tests
 * queue tasks, let threads run them through ServiceQueue, and collect what ran in a Recorder or in
 * atomics. They wait for a number of events or for the scheduler to stop before comparing, because
 * a service thread may still be at work until then. StopWhenDrained lets queued tasks run first,
 * while Stop drops those that have not begun. Hour-long delays are crossed with AdvanceMockTime
 * instead of sleeping.
 */
#include <scheduler.h>

#include <sync.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = CScheduler::Clock;

// Generous bound on waits for work another thread must do; reaching it means a hang, not slowness.
constexpr auto LIVENESS_TIMEOUT{60s};

// Thread-safe record of events, in the order they happened.
class Recorder
{
public:
    void Add(std::string event) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        {
            LOCK(m_mutex);
            m_events.push_back(std::move(event));
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        m_cv.notify_all();
    }
    // True once at least n events are recorded, false after the timeout. The condition is checked
    // under the lock before sleeping, so events added before the call count too.
    [[nodiscard]] bool WaitForCount(size_t n) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        WAIT_LOCK(m_mutex, lock);
        return m_cv.wait_for(lock, LIVENESS_TIMEOUT, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_events.size() >= n; });
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> Events() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex) { return WITH_LOCK(m_mutex, return m_events); }

private:
    Mutex m_mutex;
    std::condition_variable_any m_cv;
    std::vector<std::string> m_events GUARDED_BY(m_mutex);
};

// The thread is kept in the scheduler, where Stop can join it. The scheduler must outlive the
// thread, and a previous thread must have been joined first, because assigning over a joinable
// std::thread terminates the process.
void StartServiceThread(CScheduler& s)
{
    s.m_service_thread = std::thread([&s] { s.ServiceQueue(); });
}

} // namespace

TEST(SchedulerTests, RunsByTimeThenInQueuedOrder)
{
    CScheduler s;
    Recorder rec;
    const Clock::time_point now{Clock::now()};
    // All due already, queued out of time order; equal times must keep their queued order.
    struct Item {
        std::string name;
        Clock::duration offset;
        int queued;
    };
    std::vector<Item> items;
    for (int i = 0; i < 60; ++i) {
        // For i from 0 to 4 the offsets are 0, -2, -4, -1 and -3 seconds, and then they repeat.
        // Each of the five times is shared by 12 tasks, and t2 is the first to run.
        items.push_back({std::string{"t"}.append(std::to_string(i)), -std::chrono::seconds{(i * 7) % 5}, i});
    }
    for (const auto& item : items) {
        s.ScheduleAt([&rec, name = item.name] { rec.Add(name); }, now + item.offset);
    }
    // The expected order: by time, ties in queued order.
    std::vector<Item> expected{items};
    // std::sort does not keep the order of equal elements, so the queue number has to be part of
    // the key.
    std::sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) {
        return std::tie(a.offset, a.queued) < std::tie(b.offset, b.queued);
    });

    // Started only after everything is queued; a thread already running could take a task before
    // an earlier one was added.
    StartServiceThread(s);
    s.StopWhenDrained();
    const auto events{rec.Events()};
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(events[i], expected[i].name) << i;
}

TEST(SchedulerTests, FutureTaskDoesNotRunEarly)
{
    CScheduler s;
    // Starts as true so that a task that did not run at all fails the test too.
    std::atomic<bool> early{true};
    const Clock::time_point due{Clock::now() + 50ms};
    s.ScheduleAt([&] { early = Clock::now() < due; }, due);
    StartServiceThread(s);
    s.StopWhenDrained();
    EXPECT_FALSE(early);
}

TEST(SchedulerTests, StopWhenDrainedWaitsForFutureTasks)
{
    CScheduler s;
    Recorder rec;
    StartServiceThread(s);
    s.ScheduleAfterDelay([&] { rec.Add("late"); }, 40ms);
    s.ScheduleAfterDelay([&] { rec.Add("early"); }, 20ms);
    s.StopWhenDrained();
    // The task due later was queued first, so this order can only come from the due times.
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"early", "late"}));
    EXPECT_FALSE(s.AreThreadsServicingQueue());
}

TEST(SchedulerTests, EarlierTaskWakesWaitingThreadAndStopDropsQueue)
{
    CScheduler s;
    Recorder rec;
    StartServiceThread(s);
    // The service thread goes to sleep until this one is due...
    s.ScheduleAfterDelay([&] { rec.Add("in an hour"); }, 1h);
    // ...and must wake for a task queued later but due now.
    s.ScheduleAt([&] { rec.Add("now"); }, Clock::now());
    ASSERT_TRUE(rec.WaitForCount(1));
    EXPECT_TRUE(s.AreThreadsServicingQueue());
    // The task due in an hour is still queued here; Stop returns without waiting for it.
    s.Stop();
    EXPECT_FALSE(s.m_service_thread.joinable());
    EXPECT_EQ(rec.Events(), std::vector<std::string>{"now"});
}

TEST(SchedulerTests, StopSkipsTasksQueuedBehindTheRunningOne)
{
    CScheduler s;
    Recorder rec;
    const Clock::time_point now{Clock::now()};
    // The first task stops the scheduler from its own service thread (which cannot join
    // itself); the second is due as well but must not run.
    s.ScheduleAt([&] { s.Stop(); rec.Add("first"); }, now - 1s);
    // Same time as the first task but queued after it, so it is next in line when the first one
    // calls Stop.
    s.ScheduleAt([&] { rec.Add("second"); }, now - 1s);
    StartServiceThread(s);
    ASSERT_TRUE(rec.WaitForCount(1));
    // The call from inside the task could not join its own thread; this one, from outside, does.
    s.Stop();
    EXPECT_FALSE(s.m_service_thread.joinable());
    EXPECT_EQ(rec.Events(), std::vector<std::string>{"first"});
}

TEST(SchedulerTests, ManyServiceThreadsRunEveryTaskOnce)
{
    CScheduler s;
    constexpr int TASKS{4000};
    constexpr int THREADS{8};
    // Sized once, because atomics cannot be moved when a vector grows. The elements start at zero.
    std::vector<std::atomic<int>> runs(TASKS);
    std::atomic<int> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back([&] { s.ServiceQueue(); });
    const Clock::time_point now{Clock::now()};
    for (int i = 0; i < TASKS; ++i) {
        // i is captured by value since the loop changes it, while the counters are shared by
        // reference. The 4000 tasks fall on 100 different times, 40 on each, so threads compete
        // for tasks due together.
        s.ScheduleAt([&, i] { ++runs[i]; ++total; }, now + std::chrono::microseconds{i % 100});
    }
    s.StopWhenDrained();
    // These threads belong to the test and not to m_service_thread, so they are joined here,
    // before the counters are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, TASKS);
    for (int i = 0; i < TASKS; ++i) EXPECT_EQ(runs[i], 1) << i;
    EXPECT_FALSE(s.AreThreadsServicingQueue());
}

TEST(SchedulerTests, AdvanceMockTimeMovesEveryTaskEarlier)
{
    CScheduler s;
    Recorder rec;
    const Clock::time_point now{Clock::now()};
    s.ScheduleAt([&] { rec.Add("A"); }, now + 1h);
    s.ScheduleAt([&] { rec.Add("B"); }, now + 1h);
    s.ScheduleAt([&] { rec.Add("C"); }, now + 30min);
    s.ScheduleAt([&] { rec.Add("D"); }, now + 2h);
    // Moves A and B to now, C to half an hour ago and D to an hour ahead, which puts C first
    // although it was queued third.
    s.AdvanceMockTime(1h);
    // Queued after the advance and due at once, but later than the moved A and B.
    s.ScheduleAt([&] { rec.Add("E"); }, Clock::now());

    std::thread service([&] { s.ServiceQueue(); });
    ASSERT_TRUE(rec.WaitForCount(4));
    s.Stop();
    service.join();
    // D is still an hour away and was dropped by Stop.
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"C", "A", "B", "E"}));
}

TEST(SchedulerTests, AdvanceMockTimeWakesServiceThread)
{
    CScheduler s;
    Recorder rec;
    StartServiceThread(s);
    s.ScheduleAfterDelay([&] { rec.Add("due"); }, 1h);
    s.AdvanceMockTime(1h);
    // The service thread may already be asleep for the full hour. If the advance did not wake it,
    // this wait would run into its timeout.
    EXPECT_TRUE(rec.WaitForCount(1));
    s.Stop();
}

TEST(SchedulerDeathTest, AdvanceMockTimeBounds)
{
    // This style runs the statement in a freshly started copy of the test program, which avoids
    // forking while other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CScheduler s;
    // Zero and negative steps are refused and so is anything above one hour, here 3601 seconds;
    // exactly one hour is allowed, as other tests use it. The text matched is the failed condition
    // itself.
    EXPECT_DEATH(s.AdvanceMockTime(0s), "delta_seconds > 0s && delta_seconds <= 1h");
    EXPECT_DEATH(s.AdvanceMockTime(-1s), "delta_seconds > 0s && delta_seconds <= 1h");
    EXPECT_DEATH(s.AdvanceMockTime(1h + 1s), "delta_seconds > 0s && delta_seconds <= 1h");
}

TEST(SchedulerTests, ScheduleEveryRepeats)
{
    CScheduler s;
    Recorder rec;
    StartServiceThread(s);
    s.scheduleEvery([&] { rec.Add("tick"); }, 1ms);
    // Five events from a single call show that the task is queued again after each run.
    EXPECT_TRUE(rec.WaitForCount(5));
    s.Stop();
}

TEST(SchedulerTests, ScheduleEveryWaitsOnePeriodEachTime)
{
    CScheduler s;
    std::atomic<int> runs{0};
    s.scheduleEvery([&] { ++runs; }, 1h);
    StartServiceThread(s);
    // The first run comes one period after scheduling, not at once.
    EXPECT_EQ(runs, 0);
    // Each advance makes the next run due; a run queues the following one an hour after it ends,
    // so advancing before that happened moves nothing and is simply repeated.
    for (int target = 1; target <= 3; ++target) {
        const auto deadline{Clock::now() + LIVENESS_TIMEOUT};
        while (runs < target && Clock::now() < deadline) {
            s.AdvanceMockTime(1h);
            // Gives the service thread time to run the task and queue the next one before time is
            // moved again.
            std::this_thread::sleep_for(5ms);
        }
        // At least, not exactly: a repeated advance can reach the next repetition before the loop
        // sees the count, so runs may pass the target.
        ASSERT_GE(runs, target);
    }
    s.Stop();
}

TEST(SchedulerTests, ExceptionLeavesServiceLoop)
{
    CScheduler s;
    Recorder rec;
    const Clock::time_point now{Clock::now()};
    s.ScheduleAt([] { throw std::runtime_error("task failed"); }, now - 2s);
    s.ScheduleAt([&] { rec.Add("after"); }, now - 1s);
    // ServiceQueue is called on this thread so that the exception can be caught; leaving a
    // std::thread's function it would terminate the process.
    EXPECT_THROW(s.ServiceQueue(), std::runtime_error);
    // Leaving the loop through an exception must also take the thread out of the servicing count.
    EXPECT_FALSE(s.AreThreadsServicingQueue());
    // The loop can be entered again and the remaining task still runs.
    StartServiceThread(s);
    s.StopWhenDrained();
    EXPECT_EQ(rec.Events(), std::vector<std::string>{"after"});
}

TEST(SerialTaskRunnerTests, OneAtATimeInOrderAcrossServiceThreads)
{
    CScheduler s;
    constexpr int THREADS{6};
    constexpr int CALLBACKS{3000};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back([&] { s.ServiceQueue(); });

    Recorder rec;
    std::atomic<int> running{0};
    std::atomic<int> max_running{0};
    {
        SerialTaskRunner runner{s};
        for (int i = 0; i < CALLBACKS; ++i) {
            runner.insert([&, i] {
                const int now_running{++running};
                int seen{max_running};
                // A failed exchange reloads seen, so the loop ends once the stored maximum is at
                // least now_running. A lone callback stores 1; two overlapping ones would store 2
                // and fail the check below.
                while (now_running > seen && !max_running.compare_exchange_weak(seen, now_running)) {}
                rec.Add(std::to_string(i));
                --running;
            });
            // Let the service threads interleave with the inserts now and then.
            if (i % 500 == 0) std::this_thread::yield();
        }
        // All callbacks must have run before the runner goes out of scope, because its destructor
        // drops those still waiting.
        ASSERT_TRUE(rec.WaitForCount(CALLBACKS));
        s.StopWhenDrained();
        for (auto& t : threads) t.join();
        EXPECT_EQ(runner.size(), 0U);
    }
    EXPECT_EQ(max_running, 1);
    const auto events{rec.Events()};
    ASSERT_EQ(events.size(), size_t{CALLBACKS});
    // Position and text agree for each entry, so no callback was lost, repeated or overtaken.
    for (int i = 0; i < CALLBACKS; ++i) EXPECT_EQ(events[i], std::to_string(i));
}

TEST(SerialTaskRunnerTests, SizeCountsOnlyWaitingCallbacks)
{
    CScheduler s;
    StartServiceThread(s);
    SerialTaskRunner runner{s};
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> release_future{release.get_future()};
    Recorder rec;
    // Holds the service thread inside the first callback until release is set, which keeps the
    // other two waiting.
    runner.insert([&] {
        started.set_value();
        release_future.wait();
        rec.Add("first");
    });
    runner.insert([&] { rec.Add("second"); });
    runner.insert([&] { rec.Add("third"); });
    // Without this wait the first callback might not have begun, and the size could still be 3.
    started.get_future().wait();
    // The running callback no longer counts.
    EXPECT_EQ(runner.size(), 2U);
    release.set_value();
    ASSERT_TRUE(rec.WaitForCount(3));
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"first", "second", "third"}));
    s.StopWhenDrained();
    EXPECT_EQ(runner.size(), 0U);
}

TEST(SerialTaskRunnerTests, FlushRunsPendingOnCallingThread)
{
    CScheduler s;
    SerialTaskRunner runner{s};
    // Needs no lock, since the callbacks run on this thread, inside flush.
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 5; ++i) {
        runner.insert([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    // No thread services the scheduler yet, so inserting alone runs nothing.
    EXPECT_EQ(runner.size(), 5U);
    runner.flush();
    EXPECT_EQ(runner.size(), 0U);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    // The processing task queued on the scheduler finds nothing left to do.
    StartServiceThread(s);
    s.StopWhenDrained();
    EXPECT_EQ(order.size(), 5U);
}

TEST(SerialTaskRunnerTests, DestructionDropsPendingCallbacks)
{
    CScheduler s;
    std::atomic<int> ran{0};
    auto destroyed{std::make_shared<int>(0)};
    {
        SerialTaskRunner runner{s};
        for (int i = 0; i < 3; ++i) runner.insert([&ran, destroyed] { ++ran; });
        // One reference is held by the test and one by each of the three waiting callbacks.
        EXPECT_EQ(destroyed.use_count(), 4);
    }
    // The callbacks were released with the runner...
    EXPECT_EQ(destroyed.use_count(), 1);
    // ...and the processing task still queued on the scheduler runs harmlessly.
    StartServiceThread(s);
    s.StopWhenDrained();
    EXPECT_EQ(ran, 0);
}

TEST(SerialTaskRunnerDeathTest, FlushWhileSchedulerIsServiced)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // flush requires that no thread is servicing the scheduler. The loop waits until the service
    // thread has entered, as flush could otherwise come first and succeed. The parentheses in the
    // pattern are escaped because it is a regular expression.
    EXPECT_DEATH(
        {
            CScheduler s;
            StartServiceThread(s);
            while (!s.AreThreadsServicingQueue()) std::this_thread::yield();
            SerialTaskRunner runner{s};
            runner.flush();
        },
        "!m_scheduler.AreThreadsServicingQueue\\(\\)");
}

TEST(ImmediateTaskRunnerTests, RunsAtOnce)
{
    util::ImmediateTaskRunner runner;
    int ran{0};
    runner.insert([&] { ++ran; });
    // insert has run the callback before it returns, so a plain int is enough, nothing is left
    // waiting, and flush must not run it a second time.
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(runner.size(), 0U);
    runner.flush();
    EXPECT_EQ(ran, 1);
}
