// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_P2P_FAKE_SOCK_H
#define VESSARO_TEST_P2P_FAKE_SOCK_H

#include <util/sock.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

/**
 * A socket that holds no handle: writes are recorded (at most `accept_per_send` bytes per call,
 * "would block" once `capacity` is used up), reads come from a scripted buffer.
 */
class FakeSock : public Sock
{
public:
    struct State {
        std::mutex mutex;
        std::vector<uint8_t> written;
        size_t accept_per_send{SIZE_MAX};
        size_t capacity{SIZE_MAX};
        std::vector<uint8_t> to_read;
        bool set_option_fails{false};
    };

    explicit FakeSock(std::shared_ptr<State> state) : Sock{INVALID_SOCKET}, m_state{std::move(state)} {}

    ssize_t SendBytes(const void* data, size_t len, int) const override
    {
        std::lock_guard lock{m_state->mutex};
        const size_t room = m_state->capacity - std::min(m_state->capacity, m_state->written.size());
        const size_t n = std::min({len, m_state->accept_per_send, room});
        if (n == 0) {
            errno = EAGAIN;
            return -1;
        }
        const auto* p = static_cast<const uint8_t*>(data);
        m_state->written.insert(m_state->written.end(), p, p + n);
        return static_cast<ssize_t>(n);
    }
    ssize_t ReceiveBytes(void* buf, size_t len, int) const override
    {
        std::lock_guard lock{m_state->mutex};
        if (m_state->to_read.empty()) {
            errno = EAGAIN;
            return -1;
        }
        const size_t n = std::min(len, m_state->to_read.size());
        std::memcpy(buf, m_state->to_read.data(), n);
        m_state->to_read.erase(m_state->to_read.begin(), m_state->to_read.begin() + n);
        return static_cast<ssize_t>(n);
    }
    int SetOption(int, int, const void*, socklen_t) const override
    {
        std::lock_guard lock{m_state->mutex};
        return m_state->set_option_fails ? -1 : 0;
    }
    int GetLocalName(sockaddr*, socklen_t*) const override { return -1; }
    bool CanUseSelect() const override { return true; }
    /** Every socket is ready for whatever was asked. */
    bool WaitOnSockets(std::chrono::milliseconds, EventsPerSock& events) const override
    {
        for (auto& [sock, ev] : events) ev.occurred = ev.requested;
        return true;
    }

private:
    std::shared_ptr<State> m_state;
};

#endif // VESSARO_TEST_P2P_FAKE_SOCK_H
