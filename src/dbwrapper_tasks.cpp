// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <dbwrapper_tasks.h>

#ifdef VESSARO_ORDER_LEVELDB_TASKS

#include <sanitizer/tsan_interface.h>

#include <memory>

// Only a tail call keeps a frame of the program's from being the one that the unlock ending a task's
// work returns into. Where the call cannot be made one, the detector reports that unlock as this
// env's unlock of a mutex it never saw locked.
#if defined(__clang__)
#define VESSARO_TAIL_CALL [[clang::musttail]]
#else
#define VESSARO_TAIL_CALL
#endif

struct TaskOrderEnv::Task {
    TaskOrderEnv& env;
    void (*function)(void*);
    void* arg;
    uint64_t number{0};
};

TaskOrderEnv::~TaskOrderEnv()
{
    // A closed store schedules nothing, and an open one waited already; this covers a store whose
    // opening failed after it had scheduled work, as the last task touches the env.
    AwaitIdle();
}

void TaskOrderEnv::Schedule(void (*function)(void*), void* arg)
{
    auto task{std::make_unique<Task>(Task{*this, function, arg})};
    {
        LOCK(m_mutex);
        task->number = m_next_task++;
        m_unfinished.insert(task->number);
    }
    // What this thread wrote so far is ordered before all that the task does.
    __tsan_release(task.get());
    // LevelDB's env runs its background work one item at a time, in the order scheduled, so the
    // second item runs once the first has returned.
    target()->Schedule(&TaskOrderEnv::RunTask, task.get());
    target()->Schedule(&TaskOrderEnv::FinishTask, task.release());
}

void TaskOrderEnv::RunTask(void* arg)
{
    __tsan_acquire(arg);
    const Task& task{*static_cast<const Task*>(arg)};
    void (*const function)(void*){task.function};
    void* const function_arg{task.arg};
    // The work ends in a tail call of its database mutex's unlock; with this frame gone, that
    // unlock returns into LevelDB's own code, which the detector leaves out.
    VESSARO_TAIL_CALL return function(function_arg);
}

void TaskOrderEnv::FinishTask(void* arg)
{
    std::unique_ptr<Task> task{static_cast<Task*>(arg)};
    TaskOrderEnv& env{task->env};
    const uint64_t number{task->number};
    task.reset();
    LOCK(env.m_mutex);
    env.m_unfinished.erase(number);
    // Signalled with the mutex held: once the waiter sees the task gone it may destroy the env,
    // which this thread must not touch after unlocking.
    env.m_task_done.notify_all();
}

void TaskOrderEnv::StartThread(void (*function)(void*), void* arg)
{
    // A thread may outlive the store, so it is ordered through its own task rather than the env.
    auto task{std::make_unique<Task>(Task{*this, function, arg})};
    __tsan_release(task.get());
    target()->StartThread(&TaskOrderEnv::RunThread, task.release());
}

void TaskOrderEnv::RunThread(void* arg)
{
    __tsan_acquire(arg);
    std::unique_ptr<Task> task{static_cast<Task*>(arg)};
    void (*const function)(void*){task->function};
    void* const function_arg{task->arg};
    task.reset();
    function(function_arg);
}

void TaskOrderEnv::AwaitScheduled()
{
    WAIT_LOCK(m_mutex, lock);
    const uint64_t scheduled{m_next_task};
    m_task_done.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) {
        return m_unfinished.empty() || *m_unfinished.begin() >= scheduled;
    });
}

void TaskOrderEnv::AwaitIdle()
{
    WAIT_LOCK(m_mutex, lock);
    m_task_done.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_unfinished.empty(); });
}

#endif // VESSARO_ORDER_LEVELDB_TASKS
