// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_SEMAPHORE_H
#define VESSARO_UTIL_SEMAPHORE_H

#include <condition_variable>
#include <mutex>
#include <utility>

/** A counting semaphore: a post wakes one waiter. */
class CSemaphore
{
public:
    explicit CSemaphore(int initial) noexcept : m_value{initial} {}
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    void wait() noexcept
    {
        std::unique_lock lock{m_mutex};
        m_cond.wait(lock, [&] { return m_value >= 1; });
        --m_value;
    }

    bool try_wait() noexcept
    {
        std::lock_guard lock{m_mutex};
        if (m_value < 1) return false;
        --m_value;
        return true;
    }

    void post() noexcept
    {
        {
            std::lock_guard lock{m_mutex};
            ++m_value;
        }
        m_cond.notify_one();
    }

private:
    std::condition_variable m_cond;
    std::mutex m_mutex;
    int m_value;
};

/** At most one slot of a semaphore, handed back when released, moved from or destroyed. */
class CSemaphoreGrant
{
public:
    CSemaphoreGrant() noexcept = default;
    /** Waits for a slot, or only tries for one. */
    explicit CSemaphoreGrant(CSemaphore& sema, bool try_only = false) noexcept : m_sem{&sema}
    {
        if (try_only) {
            TryAcquire();
        } else {
            Acquire();
        }
    }
    CSemaphoreGrant(const CSemaphoreGrant&) = delete;
    CSemaphoreGrant& operator=(const CSemaphoreGrant&) = delete;
    CSemaphoreGrant(CSemaphoreGrant&& other) noexcept
        : m_sem{std::exchange(other.m_sem, nullptr)}, m_have_grant{std::exchange(other.m_have_grant, false)}
    {
    }
    CSemaphoreGrant& operator=(CSemaphoreGrant&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_sem = std::exchange(other.m_sem, nullptr);
            m_have_grant = std::exchange(other.m_have_grant, false);
        }
        return *this;
    }
    ~CSemaphoreGrant() { Release(); }

    void Acquire() noexcept
    {
        if (m_have_grant || !m_sem) return;
        m_sem->wait();
        m_have_grant = true;
    }

    void Release() noexcept
    {
        if (!m_have_grant) return;
        m_sem->post();
        m_have_grant = false;
    }

    bool TryAcquire() noexcept
    {
        if (!m_have_grant && m_sem && m_sem->try_wait()) m_have_grant = true;
        return m_have_grant;
    }

    explicit operator bool() const noexcept { return m_have_grant; }

private:
    CSemaphore* m_sem{nullptr};
    bool m_have_grant{false};
};

#endif // VESSARO_UTIL_SEMAPHORE_H
