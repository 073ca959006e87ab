// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/signalinterrupt.h>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

// The pipe holds exactly one byte while the flag is set and none otherwise. A waiter takes the
// byte and puts it back, so any number of waiters wake, and Reset finds it to consume.

namespace util {
namespace {
constexpr char WAKE_BYTE{'S'};

bool ReadByte(int fd)
{
    char c;
    for (;;) {
        const ssize_t r{read(fd, &c, 1)};
        if (r == 1) return true;
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

bool WriteByte(int fd)
{
    for (;;) {
        const ssize_t r{write(fd, &WAKE_BYTE, 1)};
        if (r == 1) return true;
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}
} // namespace

SignalInterrupt::SignalInterrupt()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("Cannot create the shutdown signal pipe");
    m_read_fd = fds[0];
    m_write_fd = fds[1];
}

SignalInterrupt::~SignalInterrupt()
{
    close(m_read_fd);
    close(m_write_fd);
}

bool SignalInterrupt::IsTriggered() const
{
    return m_flag.load(std::memory_order_acquire);
}

bool SignalInterrupt::Trigger()
{
    if (m_flag.exchange(true, std::memory_order_acq_rel)) return true;
    const int saved_errno{errno};
    const bool ok{WriteByte(m_write_fd)};
    if (!ok) m_flag.store(false, std::memory_order_release);
    errno = saved_errno;
    return ok;
}

bool SignalInterrupt::Wait()
{
    return ReadByte(m_read_fd) && WriteByte(m_write_fd);
}

bool SignalInterrupt::Reset()
{
    if (!m_flag.load(std::memory_order_acquire)) return true;
    if (!ReadByte(m_read_fd)) return false;
    m_flag.store(false, std::memory_order_release);
    return true;
}

} // namespace util
