// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/sock.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/syserror.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Deadlines run on the platform's steady clock, never on a mockable one: a frozen test clock must not
// keep a network wait from ending, and a moved one must not cut it short.
Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout)
{
    // A century is as good as forever and keeps the sum inside the clock's range.
    constexpr std::chrono::milliseconds max_timeout{std::chrono::hours{24 * 365 * 100}};
    return Clock::now() + std::clamp(timeout, std::chrono::milliseconds{0}, max_timeout);
}

// The next wait slice: what is left until the deadline, at most MAX_WAIT_FOR_IO, rounded up so that a
// sub-millisecond remainder still sleeps instead of spinning.
std::chrono::milliseconds NextWaitSlice(Clock::time_point now, Clock::time_point deadline)
{
    return std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), MAX_WAIT_FOR_IO);
}

} // namespace

std::string SocketErrorText(int err)
{
    return SystemErrorText(err);
}

int LastSocketError()
{
    return errno;
}

bool IsTransientSocketError(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == EINPROGRESS;
}

Sock::Sock(SOCKET s) : m_socket{s} {}

Sock::Sock(Sock&& other) noexcept : m_socket{other.m_socket}
{
    other.m_socket = INVALID_SOCKET;
}

Sock& Sock::operator=(Sock&& other) noexcept
{
    if (this != &other) {
        Close();
        m_socket = other.m_socket;
        other.m_socket = INVALID_SOCKET;
    }
    return *this;
}

Sock::~Sock()
{
    Close();
}

void Sock::Close()
{
    if (m_socket == INVALID_SOCKET) return;
    // The descriptor is released even when close reports an error (EINTR included), so it must never be
    // closed a second time: it may already belong to another thread's new file.
    if (close(m_socket) != 0) {
        const int err{LastSocketError()};
        LogWarning("Error closing socket %d: %s", m_socket, SocketErrorText(err));
    }
    m_socket = INVALID_SOCKET;
}

ssize_t Sock::SendBytes(const void* data, size_t len, int flags) const
{
    return send(m_socket, data, len, flags | MSG_NOSIGNAL);
}

ssize_t Sock::ReceiveBytes(void* buf, size_t len, int flags) const
{
    return recv(m_socket, buf, len, flags);
}

int Sock::ConnectTo(const sockaddr* addr, socklen_t addr_len) const
{
    return connect(m_socket, addr, addr_len);
}

int Sock::BindTo(const sockaddr* addr, socklen_t addr_len) const
{
    return bind(m_socket, addr, addr_len);
}

int Sock::StartListening(int backlog) const
{
    return listen(m_socket, backlog);
}

std::unique_ptr<Sock> Sock::AcceptIncoming(sockaddr* addr, socklen_t* addr_len) const
{
    // Accepted sockets do not inherit non-blocking mode here; carry it over so that a socket accepted
    // from a non-blocking listener never stalls the thread that serves it.
    const int listen_flags{fcntl(m_socket, F_GETFL)};
    int accept_flags{SOCK_CLOEXEC};
    if (listen_flags != -1 && (listen_flags & O_NONBLOCK) != 0) accept_flags |= SOCK_NONBLOCK;
    const SOCKET accepted{accept4(m_socket, addr, addr_len, accept_flags)};
    if (accepted == INVALID_SOCKET) return nullptr;
    try {
        return std::make_unique<Sock>(accepted);
    } catch (const std::exception&) {
        close(accepted);
        return nullptr;
    }
}

int Sock::GetOption(int level, int opt_name, void* opt_val, socklen_t* opt_len) const
{
    return getsockopt(m_socket, level, opt_name, opt_val, opt_len);
}

int Sock::SetOption(int level, int opt_name, const void* opt_val, socklen_t opt_len) const
{
    return setsockopt(m_socket, level, opt_name, opt_val, opt_len);
}

int Sock::GetLocalName(sockaddr* name, socklen_t* name_len) const
{
    return getsockname(m_socket, name, name_len);
}

bool Sock::MakeNonBlocking() const
{
    const int flags{fcntl(m_socket, F_GETFL)};
    if (flags == -1) return false;
    if ((flags & O_NONBLOCK) != 0) return true;
    return fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) != -1;
}

bool Sock::CanUseSelect() const
{
    return true;
}

bool Sock::Wait(std::chrono::milliseconds timeout, EventBits requested, EventBits* occurred) const
{
    // The map only borrows this object: the shared pointer must not delete it.
    std::shared_ptr<const Sock> borrowed{this, [](const Sock*) {}};
    EventsPerSock events_per_sock{{borrowed, WaitEvents{requested}}};
    if (!WaitOnSockets(timeout, events_per_sock)) return false;
    if (occurred != nullptr) *occurred = events_per_sock.begin()->second.occurred;
    return true;
}

bool Sock::WaitOnSockets(std::chrono::milliseconds timeout, EventsPerSock& events_per_sock) const
{
    std::vector<pollfd> pfds;
    pfds.reserve(events_per_sock.size());
    for (const auto& [sock, events] : events_per_sock) {
        if (sock && !sock->CanUseSelect()) return false;
        pollfd pfd{};
        // A negative descriptor is ignored by poll and comes back with no events.
        pfd.fd = sock ? sock->m_socket : INVALID_SOCKET;
        // Urgent data is not watched: it would wake, and have read, a peer whose reading is paused,
        // and it stays pending until the ordinary stream passes it. Errors and hang-ups need no request.
        pfd.events = 0;
        if (events.requested & READABLE) pfd.events |= POLLIN;
        if (events.requested & WRITABLE) pfd.events |= POLLOUT;
        pfds.push_back(pfd);
    }

    // A signal must not end the wait early as a failure: wait again for what is left of the time.
    const Clock::time_point deadline{DeadlineAfter(timeout)};
    for (;;) {
        const auto left{std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now())};
        const int left_ms{static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX))};
        const int ret{poll(pfds.data(), pfds.size(), left_ms)};
        if (ret != -1) break;
        if (errno != EINTR) return false;
    }

    size_t i{0};
    for (auto& [sock, events] : events_per_sock) {
        const short revents{pfds[i++].revents};
        EventBits occurred{0};
        if ((events.requested & READABLE) && (revents & (POLLIN | POLLHUP))) occurred |= READABLE;
        if ((events.requested & WRITABLE) && (revents & POLLOUT)) occurred |= WRITABLE;
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) occurred |= HAS_ERROR;
        events.occurred = occurred;
    }
    return true;
}

void Sock::SendAll(std::span<const unsigned char> data, std::chrono::milliseconds timeout,
                   CThreadInterrupt& interrupt) const
{
    if (data.empty()) return;
    const Clock::time_point deadline{DeadlineAfter(timeout)};
    size_t sent{0};
    for (;;) {
        const ssize_t ret{SendBytes(data.data() + sent, data.size() - sent, 0)};
        if (ret > 0) {
            sent += static_cast<size_t>(ret);
            if (sent == data.size()) return;
        } else if (ret < 0) {
            const int err{LastSocketError()};
            if (!IsTransientSocketError(err)) {
                throw std::runtime_error(tinyformat::formatString("send(): %s", SocketErrorText(err)));
            }
        }
        // A send that took nothing without an error is waited for like a full buffer.

        const Clock::time_point now{Clock::now()};
        if (now >= deadline) {
            throw std::runtime_error(tinyformat::formatString(
                "Send timeout (sent only %u of %u bytes before that)", sent, data.size()));
        }
        if (interrupt.IsTriggered()) {
            throw std::runtime_error(tinyformat::formatString(
                "Send interrupted (sent only %u of %u bytes before that)", sent, data.size()));
        }
        // The outcome of the wait does not matter: the next send tells.
        (void)Wait(NextWaitSlice(now, deadline), WRITABLE);
    }
}

void Sock::SendAll(std::span<const char> data, std::chrono::milliseconds timeout, CThreadInterrupt& interrupt) const
{
    SendAll(std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(data.data()), data.size()},
            timeout, interrupt);
}

std::string Sock::ReceiveUntil(uint8_t terminator, std::chrono::milliseconds timeout, CThreadInterrupt& interrupt,
                               size_t max_data) const
{
    const Clock::time_point deadline{DeadlineAfter(timeout)};
    std::string data;
    for (;;) {
        if (data.size() >= max_data) {
            throw std::runtime_error(
                tinyformat::formatString("Received too many bytes without a terminator (%u)", data.size()));
        }

        char buf[512];
        const size_t peek_len{std::min(sizeof(buf), max_data - data.size())};
        // Peeking first lets the read stop right after the terminator; whatever follows stays in the
        // socket for the next reader. The peek never blocks, so a blocking socket keeps the deadline too.
        const ssize_t peek_ret{ReceiveBytes(buf, peek_len, MSG_PEEK | MSG_DONTWAIT)};
        if (peek_ret < 0) {
            const int err{LastSocketError()};
            if (!IsTransientSocketError(err)) {
                throw std::runtime_error(tinyformat::formatString("recv(): %s", SocketErrorText(err)));
            }
        } else if (peek_ret == 0) {
            throw std::runtime_error("Connection unexpectedly closed by peer");
        } else {
            const size_t peeked{std::min(static_cast<size_t>(peek_ret), peek_len)};
            const char* const begin{buf};
            const char* const end{begin + peeked};
            const char* const term_pos{std::find(begin, end, static_cast<char>(terminator))};
            const bool found{term_pos != end};
            const size_t try_len{found ? static_cast<size_t>(term_pos - begin) + 1 : peeked};
            const ssize_t read_ret{ReceiveBytes(buf, try_len, 0)};
            if (read_ret < 0 || static_cast<size_t>(read_ret) != try_len) {
                throw std::runtime_error(tinyformat::formatString(
                    "recv() returned %u bytes on attempt to read %u bytes but previous peek claimed %u bytes are available",
                    read_ret, try_len, peeked));
            }
            data.append(buf, found ? try_len - 1 : try_len);
            if (found) return data;
        }

        const Clock::time_point now{Clock::now()};
        if (now >= deadline) {
            throw std::runtime_error(tinyformat::formatString(
                "Receive timeout (received %u bytes without terminator before that)", data.size()));
        }
        if (interrupt.IsTriggered()) {
            throw std::runtime_error(tinyformat::formatString(
                "Receive interrupted (received %u bytes without terminator before that)", data.size()));
        }
        (void)Wait(NextWaitSlice(now, deadline), READABLE);
    }
}

bool Sock::CheckConnected(std::string& errmsg) const
{
    if (m_socket == INVALID_SOCKET) {
        errmsg = "not connected";
        return false;
    }
    char c;
    switch (ReceiveBytes(&c, sizeof(c), MSG_PEEK | MSG_DONTWAIT)) {
    case -1: {
        const int err{LastSocketError()};
        if (IsTransientSocketError(err)) return true;
        errmsg = SocketErrorText(err);
        return false;
    }
    case 0:
        errmsg = "closed";
        return false;
    default:
        return true;
    }
}
