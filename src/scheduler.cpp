// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <scheduler.h>

#include <util/check.h>

#include <utility>

using namespace std::chrono_literals;

namespace {
// The scheduler whose queue the calling thread is servicing, if any.
thread_local const CScheduler* t_servicing{nullptr};
} // namespace

CScheduler::CScheduler() = default;

CScheduler::~CScheduler()
{
    LOCK(newTaskMutex);
    Assert(nThreadsServicingQueue == 0);
    if (stopWhenEmpty) Assert(taskQueue.empty());
}

void CScheduler::ServiceQueue()
{
    struct ServicingMark {
        const CScheduler* const previous{t_servicing};
        explicit ServicingMark(const CScheduler* s) { t_servicing = s; }
        ~ServicingMark() { t_servicing = previous; }
    } mark{this};

    WAIT_LOCK(newTaskMutex, lock);
    ++nThreadsServicingQueue;

    // The mutex is held throughout, except while waiting and while a task runs.
    while (!ShouldStop()) {
        try {
            while (!ShouldStop() && taskQueue.empty()) {
                newTaskScheduled.wait(lock);
            }
            // Wait for the earliest task to fall due; a newly queued task may be earlier still,
            // so look at the front again after every wake-up.
            // A task that is already due runs without a timed wait: the kernel rounds an expired
            // deadline up by the timer slack, which cost every queued notification tens of microseconds.
            while (!ShouldStop() && !taskQueue.empty()) {
                const Clock::time_point due{taskQueue.begin()->first};
                if (due <= Clock::now()) break;
                if (newTaskScheduled.wait_until(lock, due) == std::cv_status::timeout) break;
            }
            if (ShouldStop() || taskQueue.empty()) continue;

            Function f{std::move(taskQueue.begin()->second)};
            taskQueue.erase(taskQueue.begin());
            {
                REVERSE_LOCK(lock, newTaskMutex);
                f();
            }
        } catch (...) {
            --nThreadsServicingQueue;
            throw;
        }
    }
    --nThreadsServicingQueue;
    // Another thread may wait for the queue to drain; hand the wake-up on.
    newTaskScheduled.notify_one();
}

void CScheduler::ScheduleAt(Function f, Clock::time_point time)
{
    {
        LOCK(newTaskMutex);
        taskQueue.emplace(time, std::move(f));
    }
    newTaskScheduled.notify_one();
}

void CScheduler::ScheduleAfterDelay(Function f, std::chrono::milliseconds delta)
{
    ScheduleAt(std::move(f), Clock::now() + delta);
}

namespace {
void Repeat(CScheduler& s, CScheduler::Function f, std::chrono::milliseconds delta)
{
    f();
    s.ScheduleAfterDelay([&s, f = std::move(f), delta]() mutable { Repeat(s, std::move(f), delta); }, delta);
}
} // namespace

void CScheduler::scheduleEvery(Function f, std::chrono::milliseconds delta)
{
    ScheduleAfterDelay([this, f = std::move(f), delta]() mutable { Repeat(*this, std::move(f), delta); }, delta);
}

void CScheduler::AdvanceMockTime(std::chrono::seconds delta_seconds)
{
    Assert(delta_seconds > 0s && delta_seconds <= 1h);
    {
        LOCK(newTaskMutex);
        // Rebuild the queue: keys are const. Inserting at the end in iteration order keeps tasks
        // of equal time in their queued order.
        std::multimap<Clock::time_point, Function> moved;
        for (auto& [time, f] : taskQueue) {
            moved.emplace_hint(moved.end(), time - delta_seconds, std::move(f));
        }
        taskQueue = std::move(moved);
    }
    newTaskScheduled.notify_all();
}

void CScheduler::JoinServiceThread()
{
    // A task may stop its own scheduler; a service thread cannot join itself (nor wait for
    // itself) and leaves the loop on its own once the task returns.
    if (t_servicing == this) return;
    if (m_service_thread.joinable()) m_service_thread.join();
}

void CScheduler::Stop()
{
    WITH_LOCK(newTaskMutex, stopRequested = true);
    newTaskScheduled.notify_all();
    JoinServiceThread();
}

void CScheduler::StopWhenDrained()
{
    WITH_LOCK(newTaskMutex, stopWhenEmpty = true);
    newTaskScheduled.notify_all();
    JoinServiceThread();
}

bool CScheduler::AreThreadsServicingQueue() const
{
    LOCK(newTaskMutex);
    return nThreadsServicingQueue > 0;
}

SerialTaskRunner::SerialTaskRunner(CScheduler& scheduler)
    : m_scheduler{scheduler}, m_state{std::make_shared<State>(scheduler)}
{
}

SerialTaskRunner::~SerialTaskRunner()
{
    std::list<std::function<void()>> dropped;
    {
        LOCK(m_state->m_callbacks_mutex);
        m_state->m_closed = true;
        dropped.swap(m_state->m_callbacks_pending);
    }
    // The callbacks are destroyed here, outside the mutex: their captures may take locks.
}

void SerialTaskRunner::MaybeScheduleProcessQueue(const std::shared_ptr<State>& state)
{
    {
        LOCK(state->m_callbacks_mutex);
        if (state->m_closed || state->m_are_callbacks_running || state->m_process_queued) return;
        if (state->m_callbacks_pending.empty()) return;
        state->m_process_queued = true;
    }
    state->m_scheduler.ScheduleAt(
        [state] {
            WITH_LOCK(state->m_callbacks_mutex, state->m_process_queued = false);
            ProcessQueue(state);
        },
        CScheduler::Clock::now());
}

void SerialTaskRunner::ProcessQueue(const std::shared_ptr<State>& state)
{
    std::function<void()> callback;
    {
        LOCK(state->m_callbacks_mutex);
        if (state->m_closed || state->m_are_callbacks_running) return;
        if (state->m_callbacks_pending.empty()) return;
        state->m_are_callbacks_running = true;
        callback = std::move(state->m_callbacks_pending.front());
        state->m_callbacks_pending.pop_front();
    }

    // Whether the callback returns or throws, let the next one start.
    struct Finish {
        const std::shared_ptr<State>& state;
        ~Finish()
        {
            WITH_LOCK(state->m_callbacks_mutex, state->m_are_callbacks_running = false);
            MaybeScheduleProcessQueue(state);
        }
    } finish{state};
    callback();
}

void SerialTaskRunner::insert(std::function<void()> func)
{
    {
        LOCK(m_state->m_callbacks_mutex);
        m_state->m_callbacks_pending.emplace_back(std::move(func));
    }
    MaybeScheduleProcessQueue(m_state);
}

void SerialTaskRunner::flush()
{
    Assert(!m_scheduler.AreThreadsServicingQueue());
    while (size() > 0) ProcessQueue(m_state);
}

size_t SerialTaskRunner::size()
{
    LOCK(m_state->m_callbacks_mutex);
    return m_state->m_callbacks_pending.size();
}
