// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCHEDULER_H
#define VESSARO_SCHEDULER_H

#include <sync.h>
#include <util/task_runner.h>
#include <util/time.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <thread>

/**
 * Runs tasks at given times of the steady clock on the threads that call ServiceQueue. Tasks due
 * at the same time run in the order they were queued. A task cannot be cancelled.
 *
 *     CScheduler s;
 *     s.m_service_thread = std::thread([&] { s.ServiceQueue(); });
 *     s.ScheduleAfterDelay(f, 100ms);
 *     ...
 *     s.Stop(); // joins m_service_thread; tasks still queued do not run
 */
class CScheduler
{
public:
    using Function = std::function<void()>;
    using Clock = SteadyClock;

    CScheduler();
    /** Requires that no thread services the queue any more, and an empty queue after
     *  StopWhenDrained. */
    ~CScheduler();

    CScheduler(const CScheduler&) = delete;
    CScheduler& operator=(const CScheduler&) = delete;

    /** The scheduler's own service thread, joined by Stop and StopWhenDrained. */
    std::thread m_service_thread;

    /** Queues `f` to run at `time` and wakes one service thread. */
    void ScheduleAt(Function f, Clock::time_point time) EXCLUSIVE_LOCKS_REQUIRED(!newTaskMutex);
    /** Queues `f` to run `delta` from now. */
    void ScheduleAfterDelay(Function f, std::chrono::milliseconds delta) EXCLUSIVE_LOCKS_REQUIRED(!newTaskMutex);
    /** Runs `f` `delta` from now, then again `delta` after the end of each run, until the
     *  scheduler stops. A run that throws is not repeated. */
    void scheduleEvery(Function f, std::chrono::milliseconds delta) EXCLUSIVE_LOCKS_REQUIRED(!newTaskMutex);

    /**
     * Moves every queued task `delta_seconds` earlier, as if that much time had passed, and wakes
     * the service threads. For tests that drive time; 0 < delta_seconds <= 1 hour.
     */
    void AdvanceMockTime(std::chrono::seconds delta_seconds) EXCLUSIVE_LOCKS_REQUIRED(!newTaskMutex);

    /**
     * Service loop: waits for the earliest due task or a stop request and runs due tasks one at a
     * time with the scheduler's mutex released. Any number of threads may call it. An exception
     * from a task leaves the loop and propagates.
     */
    void ServiceQueue() EXCLUSIVE_LOCKS_REQUIRED(!newTaskMutex);

    /** Makes the service threads return after their current task, without running the queued
     *  ones, and joins m_service_thread when it runs. */
    void Stop() EXCLUSIVE_LOCKS_REQUIRED(!newTaskMutex);
    /** Makes the service threads return once nothing is queued (tasks due in the future are still
     *  waited for), and joins m_service_thread when it runs. */
    void StopWhenDrained() EXCLUSIVE_LOCKS_REQUIRED(!newTaskMutex);

    /** Whether at least one thread is inside ServiceQueue. */
    bool AreThreadsServicingQueue() const EXCLUSIVE_LOCKS_REQUIRED(!newTaskMutex);

private:
    mutable Mutex newTaskMutex;
    std::condition_variable_any newTaskScheduled;
    std::multimap<Clock::time_point, Function> taskQueue GUARDED_BY(newTaskMutex);
    int nThreadsServicingQueue GUARDED_BY(newTaskMutex){0};
    bool stopRequested GUARDED_BY(newTaskMutex){false};
    bool stopWhenEmpty GUARDED_BY(newTaskMutex){false};

    bool ShouldStop() const EXCLUSIVE_LOCKS_REQUIRED(newTaskMutex) { return stopRequested || (stopWhenEmpty && taskQueue.empty()); }
    void JoinServiceThread();
};

/**
 * Runs the callbacks inserted into it one at a time, in insertion order, as tasks of a
 * CScheduler, however many threads service that scheduler.
 */
class SerialTaskRunner final : public util::TaskRunnerInterface
{
public:
    explicit SerialTaskRunner(CScheduler& scheduler);
    /** Drops the callbacks that have not started, without running them. */
    ~SerialTaskRunner() override;

    void insert(std::function<void()> func) override;
    /** Runs every pending callback on the calling thread. Only allowed while no thread services
     *  the scheduler. */
    void flush() override;
    /** The callbacks not yet started. */
    size_t size() override;

private:
    // Shared with the tasks queued on the scheduler, so that a task that runs after the runner
    // was destroyed finds it marked closed instead of freed memory.
    struct State {
        explicit State(CScheduler& scheduler) : m_scheduler{scheduler} {}
        CScheduler& m_scheduler;
        Mutex m_callbacks_mutex;
        std::list<std::function<void()>> m_callbacks_pending GUARDED_BY(m_callbacks_mutex);
        /** A callback is running: no other may start. */
        bool m_are_callbacks_running GUARDED_BY(m_callbacks_mutex){false};
        /** A processing task is queued on the scheduler and has not started. */
        bool m_process_queued GUARDED_BY(m_callbacks_mutex){false};
        bool m_closed GUARDED_BY(m_callbacks_mutex){false};
    };

    static void MaybeScheduleProcessQueue(const std::shared_ptr<State>& state) EXCLUSIVE_LOCKS_REQUIRED(!state->m_callbacks_mutex);
    static void ProcessQueue(const std::shared_ptr<State>& state) EXCLUSIVE_LOCKS_REQUIRED(!state->m_callbacks_mutex);

    CScheduler& m_scheduler;
    const std::shared_ptr<State> m_state;
};

#endif // VESSARO_SCHEDULER_H
