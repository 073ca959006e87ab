// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_DBWRAPPER_TASKS_H
#define VESSARO_DBWRAPPER_TASKS_H

// Only ThreadSanitizer builds need the hand-offs below made visible; every other build opens its
// stores on LevelDB's own env and pays nothing.
#if defined(__SANITIZE_THREAD__)
#define VESSARO_ORDER_LEVELDB_TASKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESSARO_ORDER_LEVELDB_TASKS 1
#endif
#endif

#ifdef VESSARO_ORDER_LEVELDB_TASKS

#include <sync.h>

#include <leveldb/env.h>

#include <condition_variable>
#include <cstdint>
#include <set>

/**
 * An env that orders a store's background work with the threads that hand it over and wait for it,
 * in a way ThreadSanitizer can follow.
 *
 * LevelDB is not built with ThreadSanitizer and its own calls are left out of the detector, so its
 * mutexes and condition variables go unseen. Yet they order what the program's threads and LevelDB's
 * background thread touch: a flush uses the bookkeeping the thread that scheduled it wrote, a
 * compaction of a range writes to the stack of the thread that asked for it, and closing a store
 * frees what the background thread used. Whatever a thread wrote before it scheduled a task is seen
 * by the task here. A thread that waited for LevelDB's background work calls AwaitScheduled to see
 * all that the work wrote: LevelDB's own wait returns as soon as the work has signalled, before it
 * has returned. A store is closed only when AwaitIdle has returned, as closing frees, inside
 * LevelDB, what the work used after its signal, and no wait of the program's can come between.
 */
class TaskOrderEnv final : public leveldb::EnvWrapper
{
public:
    explicit TaskOrderEnv(leveldb::Env* base) : leveldb::EnvWrapper{base} {}
    ~TaskOrderEnv() override;

    TaskOrderEnv(const TaskOrderEnv&) = delete;
    TaskOrderEnv& operator=(const TaskOrderEnv&) = delete;

    void Schedule(void (*function)(void* arg), void* arg) override EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void StartThread(void (*function)(void* arg), void* arg) override;

    /** Returns once every task scheduled before the call has returned. */
    void AwaitScheduled() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /** Returns once no task is scheduled or running; tasks that the running ones schedule are
     *  waited for too. */
    void AwaitIdle() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    struct Task;
    static void RunTask(void* task);
    static void FinishTask(void* task);
    static void RunThread(void* task);

    Mutex m_mutex;
    std::condition_variable_any m_task_done;
    uint64_t m_next_task GUARDED_BY(m_mutex){0};
    //! The numbers of the tasks scheduled and not yet returned.
    std::set<uint64_t> m_unfinished GUARDED_BY(m_mutex);
};

#endif // VESSARO_ORDER_LEVELDB_TASKS

#endif // VESSARO_DBWRAPPER_TASKS_H
