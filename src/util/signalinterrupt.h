// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_SIGNALINTERRUPT_H
#define VESSARO_UTIL_SIGNALINTERRUPT_H

#include <atomic>

namespace util {

/**
 * The process's shutdown request. Triggering it only sets an atomic flag and writes one byte to
 * a pipe, so it may be done from a signal handler. Waiters block on the pipe.
 */
class SignalInterrupt
{
public:
    /** Throws std::runtime_error when the pipe cannot be created. */
    SignalInterrupt();
    ~SignalInterrupt();
    SignalInterrupt(const SignalInterrupt&) = delete;
    SignalInterrupt& operator=(const SignalInterrupt&) = delete;

    /** Whether shutdown has been requested. */
    bool IsTriggered() const;
    /**
     * Sets the flag and wakes every waiter; triggering again changes nothing. Async-signal-safe,
     * errno is preserved. False when the wake-up byte cannot be written (the flag then stays clear).
     */
    [[nodiscard]] bool Trigger();
    /** Blocks until triggered. False when reading the pipe fails. */
    [[nodiscard]] bool Wait();
    /** When triggered, consumes the wake-up byte and clears the flag. False when consuming fails. */
    [[nodiscard]] bool Reset();

private:
    static_assert(std::atomic<bool>::is_always_lock_free, "the flag must be usable from a signal handler");
    std::atomic<bool> m_flag{false};
    int m_read_fd{-1};
    int m_write_fd{-1};
};

} // namespace util

#endif // VESSARO_UTIL_SIGNALINTERRUPT_H
