// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_TASK_RUNNER_H
#define VESSARO_UTIL_TASK_RUNNER_H

#include <cstddef>
#include <functional>

namespace util {

/** Runs callbacks handed to it, on a thread and schedule of its own choosing. */
class TaskRunnerInterface
{
public:
    virtual ~TaskRunnerInterface() = default;
    /** Queues a callback. */
    virtual void insert(std::function<void()> func) = 0;
    /** Runs every queued callback before returning. */
    virtual void flush() = 0;
    /** The number of callbacks waiting to run. */
    virtual size_t size() = 0;
};

/** Runs each callback at once on the inserting thread; for tests and single-threaded tools. */
class ImmediateTaskRunner final : public TaskRunnerInterface
{
public:
    void insert(std::function<void()> func) override { func(); }
    void flush() override {}
    size_t size() override { return 0; }
};

} // namespace util

#endif // VESSARO_UTIL_TASK_RUNNER_H
