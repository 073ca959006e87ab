// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/threadinterrupt.h>

#include <algorithm>

bool CThreadInterrupt::IsTriggered() const
{
    return m_flag.load(std::memory_order_acquire);
}

void CThreadInterrupt::Reset()
{
    m_flag.store(false, std::memory_order_release);
}

void CThreadInterrupt::Trigger()
{
    {
        // Setting the flag under the mutex keeps a sleeper from missing the wake-up between its
        // test of the flag and the start of its wait.
        LOCK(m_mutex);
        m_flag.store(true, std::memory_order_release);
    }
    m_cond.notify_all();
}

bool CThreadInterrupt::SleepFor(Clock::duration rel_time)
{
    // A deadline beyond the clock's range would overflow; a century is as good as forever.
    rel_time = std::min<Clock::duration>(rel_time, std::chrono::hours{24 * 365 * 100});
    WAIT_LOCK(m_mutex, lock);
    return !m_cond.wait_for(lock, rel_time, [this] { return m_flag.load(std::memory_order_acquire); });
}
