// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_THREADINTERRUPT_H
#define VESSARO_UTIL_THREADINTERRUPT_H

#include <sync.h>

#include <atomic>
#include <chrono>
#include <condition_variable>

/**
 * An interrupt flag with interruptible sleep, for threads that must stop promptly: once
 * triggered it stays set until reset, and every sleeper wakes at once.
 */
class CThreadInterrupt
{
public:
    using Clock = std::chrono::steady_clock;

    CThreadInterrupt() = default;
    CThreadInterrupt(const CThreadInterrupt&) = delete;
    CThreadInterrupt& operator=(const CThreadInterrupt&) = delete;

    /** Whether the flag is set. */
    bool IsTriggered() const;
    /** Clears the flag. */
    void Reset();
    /** Sets the flag and wakes every sleeper. */
    void Trigger() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Sleeps for `rel_time`. Returns false at once, or as soon as the flag is set; true when the
     *  whole duration passed without it. */
    [[nodiscard]] bool SleepFor(Clock::duration rel_time) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    std::condition_variable_any m_cond;
    Mutex m_mutex;
    std::atomic<bool> m_flag{false};
};

#endif // VESSARO_UTIL_THREADINTERRUPT_H
