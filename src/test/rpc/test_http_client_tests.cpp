// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The loopback client of the HTTP tests and fuzz harnesses when a signal interrupts its connect:
// long fuzz runs get timer signals at any moment.

#include <test/rpc/rpc_test_util.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace {

/** Whether the next connect of this executable is interrupted; off by default. */
std::atomic<bool> g_interrupt_next_connect{false};

} // namespace

// Every connect of this executable passes here. An interrupted one goes as the system has it: the
// connection is started and goes on being made while the call fails with EINTR.
extern "C" int connect(int fd, const sockaddr* addr, socklen_t len)
{
    using ConnectFunction = int (*)(int, const sockaddr*, socklen_t);
    static const ConnectFunction real_connect{reinterpret_cast<ConnectFunction>(::dlsym(RTLD_NEXT, "connect"))};
    if (!g_interrupt_next_connect.exchange(false)) return real_connect(fd, addr, len);
    const int flags{::fcntl(fd, F_GETFL)};
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int result{real_connect(fd, addr, len)};
    const int error{errno};
    ::fcntl(fd, F_SETFL, flags);
    if (result != 0 && error != EINPROGRESS) {
        errno = error;
        return result;
    }
    errno = EINTR;
    return -1;
}

namespace {

/** A loopback socket that listens at a free port. */
class Listener
{
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len{sizeof(addr)};
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error{"listen"};
        }
        port = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    /** The bytes the next connection sends until it closes. */
    std::string AcceptAndRead() const
    {
        const int fd{::accept(m_fd, nullptr, nullptr)};
        if (fd < 0) return "(no connection)";
        std::string bytes;
        char buf[64];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) bytes.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return bytes;
    }

    uint16_t port{0};

private:
    int m_fd{-1};
};

TEST(TestHTTPClient, InterruptedConnectGoesOn)
{
    const Listener listener;
    g_interrupt_next_connect = true;
    {
        TestHTTPClient client{listener.port};
        EXPECT_FALSE(g_interrupt_next_connect);
        client.Send("ping");
    }
    EXPECT_EQ(listener.AcceptAndRead(), "ping");
}

TEST(TestHTTPClient, InterruptedConnectThatIsRefusedFails)
{
    // Nothing listens at a port that was free a moment ago.
    const uint16_t port{FreeLoopbackPort()};
    g_interrupt_next_connect = true;
    EXPECT_THROW(TestHTTPClient{port}, std::runtime_error);
    EXPECT_FALSE(g_interrupt_next_connect);
}

} // namespace
