// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_NET_PCP_TEST_UTIL_H
#define VESSARO_TEST_NET_PCP_TEST_UTIL_H

// Hand-made PCP and NAT-PMP packets and a fake gateway on loopback, shared by the tests of the
// requests and of the port mapper.

#include <common/pcp.h>
#include <netaddress.h>
#include <util/sock.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Packets below are laid out by hand from RFC 6886 (NAT-PMP) and RFC 6887 (PCP); all multi-byte
// fields are big-endian.

inline void PutBE16(Bytes& b, size_t ofs, uint16_t v)
{
    b[ofs] = static_cast<uint8_t>(v >> 8);
    b[ofs + 1] = static_cast<uint8_t>(v);
}

inline void PutBE32(Bytes& b, size_t ofs, uint32_t v)
{
    for (int i{0}; i < 4; ++i) b[ofs + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/** The 16-byte address field: IPv4 in its IPv4-mapped IPv6 form. */
inline Bytes AddrField(const std::string& text)
{
    Bytes field(16, 0);
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        field[10] = field[11] = 0xFF;
        std::memcpy(field.data() + 12, &v4, 4);
    } else {
        in6_addr v6;
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6), 1) << text;
        std::memcpy(field.data(), &v6, 16);
    }
    return field;
}

const PCPMappingNonce NONCE{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC};
constexpr uint16_t PORT{8555};

/** NAT-PMP answer to the external-address request (opcode 128). */
inline Bytes NatpmpExternalAnswer(uint16_t result, const std::string& ipv4)
{
    Bytes b(12, 0);
    b[1] = 128;
    PutBE16(b, 2, result);
    PutBE32(b, 4, 12345); // seconds since the gateway's epoch
    const Bytes field{AddrField(ipv4)};
    std::copy(field.begin() + 12, field.end(), b.begin() + 8);
    return b;
}

/** NAT-PMP answer to a TCP mapping request (opcode 130). */
inline Bytes NatpmpMapAnswer(uint16_t result, uint16_t internal_port, uint16_t external_port, uint32_t lifetime)
{
    Bytes b(16, 0);
    b[1] = 130;
    PutBE16(b, 2, result);
    PutBE32(b, 4, 12345);
    PutBE16(b, 8, internal_port);
    PutBE16(b, 10, external_port);
    PutBE32(b, 12, lifetime);
    return b;
}

/** PCP MAP answer: version 2, opcode 1 with the R bit. */
inline Bytes PcpMapAnswer(uint8_t result, uint32_t lifetime, const PCPMappingNonce& nonce, uint16_t internal_port,
                   uint16_t external_port, const std::string& external, uint8_t protocol = 6)
{
    Bytes b(60, 0);
    b[0] = 2;
    b[1] = 0x81;
    b[3] = result;
    PutBE32(b, 4, lifetime);
    PutBE32(b, 8, 777); // epoch time
    std::copy(nonce.begin(), nonce.end(), b.begin() + 24);
    b[36] = protocol;
    PutBE16(b, 40, internal_port);
    PutBE16(b, 42, external_port);
    const Bytes field{AddrField(external)};
    std::copy(field.begin(), field.end(), b.begin() + 44);
    return b;
}

/** What a NAT-PMP-only gateway answers to a request of a version it does not know. */
const Bytes NATPMP_UNSUPP_VERSION{0, 129, 0, 1, 0, 0, 0x30, 0x39};

/**
 * A gateway on a loopback UDP port. It hands every datagram it receives to a script, which
 * returns the datagrams to send back.
 */
class FakeGateway
{
public:
    using Script = std::function<std::vector<Bytes>(const Bytes& request, size_t index)>;

    FakeGateway(int family, Script script) : m_script{std::move(script)}, m_family{family}
    {
        m_fd = socket(family, SOCK_DGRAM, IPPROTO_UDP);
        if (m_fd < 0) return;
        sockaddr_storage addr{};
        socklen_t len{Loopback(family, 0, addr)};
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        m_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(addr).sin_port
                                         : reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
        m_thread = std::thread{[this] { Run(); }};
    }

    ~FakeGateway()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }

    bool Ok() const { return m_fd >= 0; }
    uint16_t Port() const { return m_port; }

    std::vector<Bytes> Requests()
    {
        std::lock_guard lock{m_mutex};
        return m_requests;
    }

    /** Sends a datagram to the gateway from a socket of its own. On loopback it is queued behind
     *  everything sent to the gateway before, so it marks where those end. */
    void Deliver(const Bytes& datagram) const
    {
        const int fd{socket(m_family, SOCK_DGRAM, IPPROTO_UDP)};
        ASSERT_GE(fd, 0);
        sockaddr_storage to{};
        const socklen_t len{Loopback(m_family, m_port, to)};
        const ssize_t sent{sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), len)};
        close(fd);
        ASSERT_EQ(sent, static_cast<ssize_t>(datagram.size()));
    }

private:
    /** Fills in the loopback address of the family with the port; returns its length. */
    static socklen_t Loopback(int family, uint16_t port, sockaddr_storage& addr)
    {
        if (family == AF_INET) {
            auto& sin{reinterpret_cast<sockaddr_in&>(addr)};
            sin.sin_family = AF_INET;
            sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sin.sin_port = htons(port);
            return sizeof(sin);
        }
        auto& sin6{reinterpret_cast<sockaddr_in6&>(addr)};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_addr = in6addr_loopback;
        sin6.sin6_port = htons(port);
        return sizeof(sin6);
    }

    void Run()
    {
        while (!m_stop) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, 10) <= 0) continue;
            std::array<uint8_t, 2048> buf;
            sockaddr_storage from{};
            socklen_t from_len{sizeof(from)};
            const ssize_t n{recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len)};
            if (n < 0) continue;
            const Bytes request(buf.begin(), buf.begin() + n);
            size_t index;
            {
                std::lock_guard lock{m_mutex};
                index = m_requests.size();
                m_requests.push_back(request);
            }
            for (const Bytes& answer : m_script(request, index)) {
                (void)sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
            }
        }
    }

    Script m_script;
    int m_family;
    int m_fd{-1};
    uint16_t m_port{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Bytes> m_requests;
};

/** A real socket whose connects go to the fake gateway's port instead of the gateway port asked for. */
class RedirectSock : public Sock
{
public:
    RedirectSock(Sock&& sock, uint16_t port, std::atomic<int>& asked_port)
        : Sock{std::move(sock)}, m_port{port}, m_asked_port{asked_port} {}

    int ConnectTo(const sockaddr* addr, socklen_t len) const override
    {
        sockaddr_storage copy{};
        std::memcpy(&copy, addr, std::min<size_t>(len, sizeof(copy)));
        if (copy.ss_family == AF_INET) {
            auto& sin{reinterpret_cast<sockaddr_in&>(copy)};
            m_asked_port = ntohs(sin.sin_port);
            sin.sin_port = htons(m_port);
        } else if (copy.ss_family == AF_INET6) {
            auto& sin6{reinterpret_cast<sockaddr_in6&>(copy)};
            m_asked_port = ntohs(sin6.sin6_port);
            sin6.sin6_port = htons(m_port);
        }
        return Sock::ConnectTo(reinterpret_cast<const sockaddr*>(&copy), len);
    }

private:
    uint16_t m_port;
    std::atomic<int>& m_asked_port;
};

} // namespace

#endif // VESSARO_TEST_NET_PCP_TEST_UTIL_H
