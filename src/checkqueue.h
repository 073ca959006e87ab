// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CHECKQUEUE_H
#define VESSARO_CHECKQUEUE_H

#include <logging.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/threadnames.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

/**
 * A queue of independent checks run by a fixed set of worker threads and by one master at a time.
 *
 * A check is a movable callable returning std::optional<R>: empty for success, a failure
 * otherwise. The master adds checks in groups while the workers already run them, then joins in
 * (CCheckQueue::WorkLoop as master) until every check of the cycle has run or been skipped, and
 * gets the first failure recorded. After a failure no further batch is run; the remaining checks
 * are only taken off the queue and destroyed.
 *
 * Use through CheckQueueScope, which also keeps other masters out for its whole life.
 */
template <typename T, typename R = std::remove_cvref_t<decltype(std::declval<T>()().value())>>
class CCheckQueue
{
private:
    Mutex m_mutex;
    /** Idle workers wait here. */
    std::condition_variable_any m_work_cv;
    /** The master waits here. */
    std::condition_variable_any m_done_cv;
    /** Pending checks; batches are taken from the end. */
    std::vector<T> m_checks GUARDED_BY(m_mutex);
    /** Participants waiting on a condition variable. */
    int32_t m_idle GUARDED_BY(m_mutex){0};
    /** Participants in the work loop: every worker from its first pass, the master while completing. */
    int32_t m_participants GUARDED_BY(m_mutex){0};
    /** The first failure of the current cycle. */
    std::optional<R> m_first_error GUARDED_BY(m_mutex);
    /** Checks of this cycle not finished yet, queued or inside someone's batch. */
    uint32_t m_unfinished GUARDED_BY(m_mutex){0};
    /** The largest batch one participant takes at once. */
    const uint32_t m_batch_size;
    std::vector<std::thread> m_workers;
    bool m_stopping GUARDED_BY(m_mutex){false};

public:
    /** Held by the CheckQueueScope that uses the queue. */
    Mutex m_scope_mutex;

    CCheckQueue(uint32_t batch_size, int32_t worker_count) : m_batch_size{batch_size}
    {
        LogInfo("Script verification uses %d additional threads\n", worker_count);
        m_workers.reserve(std::max(worker_count, 0));
        for (int32_t n = 0; n < worker_count; ++n) {
            m_workers.emplace_back([this, n] {
                util::RenameThread(tinyformat::formatString("scriptch.%i", n));
                WorkLoop(/*master=*/false);
            });
        }
    }

    /** No scope may be active. Wakes the idle workers and joins them. */
    ~CCheckQueue()
    {
        WITH_LOCK(m_mutex, m_stopping = true);
        m_work_cv.notify_all();
        for (std::thread& worker : m_workers) worker.join();
    }

    CCheckQueue(const CCheckQueue&) = delete;
    CCheckQueue& operator=(const CCheckQueue&) = delete;

    /**
     * Queues checks and wakes waiting workers, no more of them than there are new checks: waking
     * all of them for every transaction's inputs sends most straight back to sleep. A worker that
     * is not waiting sees the new checks before it next waits, so none are left behind.
     *
     * Into an empty queue the checks are not moved one by one but the vectors are exchanged, so
     * that a transaction's thousands of checks reach the workers at once, under a short hold of
     * the lock; `checks` is left empty either way.
     */
    void Add(std::vector<T>&& checks) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        if (checks.empty()) return;
        const size_t added{checks.size()};
        size_t wake;
        {
            LOCK(m_mutex);
            if (m_checks.empty()) {
                m_checks.swap(checks);
            } else {
                m_checks.insert(m_checks.end(), std::make_move_iterator(checks.begin()),
                                std::make_move_iterator(checks.end()));
            }
            m_unfinished += added;
            wake = std::min(added, static_cast<size_t>(m_idle));
        }
        checks.clear();
        if (wake >= static_cast<size_t>(m_workers.size())) {
            m_work_cv.notify_all();
        } else {
            for (size_t i = 0; i < wake; ++i) m_work_cv.notify_one();
        }
    }

    bool HasWorkerThreads() const { return !m_workers.empty(); }
    size_t WorkerCount() const { return m_workers.size(); }

    /**
     * How many checks one participant takes: the pending ones shared evenly among everyone present,
     * waiting or working (plus one), at least 1 and at most the batch size. Batches shrink as the
     * queue empties, so no one is left holding a long tail.
     */
    static uint32_t BatchSize(uint32_t batch_size, uint32_t pending, int32_t idle, int32_t participants)
    {
        const uint32_t divisor = static_cast<uint32_t>(idle + participants + 1);
        return std::max<uint32_t>(1, std::min(batch_size, pending / divisor));
    }

    /**
     * Runs batches of checks until the queue stops (a worker, returning nothing) or until every
     * check of the cycle has finished (the master, returning the cycle's first failure).
     */
    std::optional<R> WorkLoop(bool master) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        std::condition_variable_any& cond = master ? m_done_cv : m_work_cv;
        std::vector<T> batch;
        batch.reserve(m_batch_size);
        uint32_t taken{0};
        std::optional<R> failure;
        while (true) {
            bool work_needed;
            {
                WAIT_LOCK(m_mutex, lock);
                if (taken == 0) {
                    ++m_participants;
                } else {
                    // Settle the last batch; a later failure never replaces an earlier one.
                    if (failure && !m_first_error) m_first_error = std::move(failure);
                    failure.reset();
                    m_unfinished -= taken;
                    if (m_unfinished == 0 && !master) m_done_cv.notify_one();
                }
                while (m_checks.empty()) {
                    if (m_stopping) return std::nullopt;
                    if (master && m_unfinished == 0) {
                        --m_participants;
                        std::optional<R> result = std::move(m_first_error);
                        m_first_error.reset();
                        return result;
                    }
                    ++m_idle;
                    cond.wait(lock);
                    --m_idle;
                }
                if (m_stopping) return std::nullopt;

                taken = BatchSize(m_batch_size, static_cast<uint32_t>(m_checks.size()), m_idle, m_participants);
                const auto first = m_checks.end() - taken;
                batch.assign(std::make_move_iterator(first), std::make_move_iterator(m_checks.end()));
                m_checks.erase(first, m_checks.end());
                work_needed = !m_first_error.has_value();
            }
            if (work_needed) {
                for (T& check : batch) {
                    failure = check();
                    if (failure) break;
                }
            }
            batch.clear();
        }
    }
};

/**
 * One master's use of a check queue, from the first Add to Complete. Without a queue the scope
 * does nothing (the caller runs its checks inline). A scope left without Complete still waits for
 * every check already added.
 */
template <typename T, typename R = std::remove_cvref_t<decltype(std::declval<T>()().value())>>
class CheckQueueScope
{
    CCheckQueue<T, R>* const m_queue;
    bool m_done{false};

public:
    CheckQueueScope() = delete;
    CheckQueueScope(const CheckQueueScope&) = delete;
    CheckQueueScope& operator=(const CheckQueueScope&) = delete;

    // The scope mutex is held across the scope's life, which the analysis cannot follow.
    explicit CheckQueueScope(CCheckQueue<T, R>* queue) NO_THREAD_SAFETY_ANALYSIS : m_queue{queue}
    {
        if (m_queue) m_queue->m_scope_mutex.lock();
    }

    void Add(std::vector<T>&& checks)
    {
        if (m_queue) m_queue->Add(std::move(checks));
    }

    /** Waits until every added check has run or been skipped; the cycle's first failure. */
    [[nodiscard]] std::optional<R> Complete()
    {
        if (!m_queue) return std::nullopt;
        std::optional<R> result = m_queue->WorkLoop(/*master=*/true);
        m_done = true;
        return result;
    }

    ~CheckQueueScope() NO_THREAD_SAFETY_ANALYSIS
    {
        if (!m_done && m_queue) static_cast<void>(Complete());
        if (m_queue) m_queue->m_scope_mutex.unlock();
    }
};

#endif // VESSARO_CHECKQUEUE_H
