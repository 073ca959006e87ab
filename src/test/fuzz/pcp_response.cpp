// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The PCP and NAT-PMP clients against a gateway whose every datagram comes from the fuzzer.
//
// Input layout: a flags byte (bit 0 PCP instead of NAT-PMP, bit 1 IPv6 for PCP, bit 2 mapping
// asked for explicitly, bit 3 the send fails), then datagrams, each a length byte and that many
// bytes. When the datagrams run out every further wait times out.

#include <common/pcp.h>
#include <netbase.h>
#include <util/sock.h>
#include <util/threadinterrupt.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using Datagrams = std::deque<std::vector<uint8_t>>;

constexpr uint16_t PORT{8555};
// A constant nonce keeps runs repeatable and lets an input carry a reply that echoes these twelve
// bytes.
const PCPMappingNonce NONCE{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

/** A connected UDP socket whose answers come from the input; nothing touches the network. */
class FuzzedGatewaySock : public Sock
{
public:
    // The base class gets no real descriptor. The queue is held by reference, so it must outlive
    // the socket, and several sockets made for one input go on reading from the same queue.
    FuzzedGatewaySock(int family, Datagrams& datagrams, bool send_fails)
        : Sock{INVALID_SOCKET}, m_family{family}, m_datagrams{datagrams}, m_send_fails{send_fails} {}

    ssize_t SendBytes(const void*, size_t len, int) const override
    {
        if (m_send_fails) {
            // Failure is reported as the system call does it, with -1 and errno, so errno must be
            // set before returning.
            errno = ENETUNREACH;
            return -1;
        }
        return static_cast<ssize_t>(len);
    }
    ssize_t ReceiveBytes(void* buf, size_t len, int) const override
    {
        if (m_datagrams.empty()) {
            // An empty queue looks like a non-blocking read with nothing waiting, not like an
            // empty datagram, which returns 0.
            errno = EAGAIN;
            return -1;
        }
        const std::vector<uint8_t> d{std::move(m_datagrams.front())};
        m_datagrams.pop_front();
        // As with UDP, one read takes one datagram and loses what does not fit: with len 2, a
        // datagram of 5 bytes gives 2 and the other 3 are gone.
        const size_t n{std::min(len, d.size())};
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // zero bytes.
        if (n > 0) std::memcpy(buf, d.data(), n);
        return static_cast<ssize_t>(n);
    }
    int ConnectTo(const sockaddr*, socklen_t) const override { return 0; }
    int BindTo(const sockaddr*, socklen_t) const override { return 0; }
    int GetLocalName(sockaddr* name, socklen_t* name_len) const override
    {
        sockaddr_storage local{};
        socklen_t len;
        // Any family other than AF_INET is answered as IPv6. Both local addresses equal what
        // Address gives for a last byte of 10.
        if (m_family == AF_INET) {
            auto& sin{reinterpret_cast<sockaddr_in&>(local)};
            sin.sin_family = AF_INET;
            sin.sin_addr.s_addr = htonl(0xC0A8010A); // 192.168.1.10
            sin.sin_port = htons(40000);
            len = sizeof(sin);
        } else {
            auto& sin6{reinterpret_cast<sockaddr_in6&>(local)};
            sin6.sin6_family = AF_INET6;
            sin6.sin6_addr.s6_addr[0] = 0x20;
            sin6.sin6_addr.s6_addr[1] = 0x01;
            sin6.sin6_addr.s6_addr[15] = 0x0A;
            sin6.sin6_port = htons(40000);
            len = sizeof(sin6);
        }
        if (*name_len < len) return -1;
        std::memcpy(name, &local, len);
        *name_len = len;
        return 0;
    }
    bool Wait(std::chrono::milliseconds, EventBits requested, EventBits* occurred) const override
    {
        // No time passes here. Zero events together with a true result mean a timeout, and only
        // READABLE is ever reported, and only when it was requested.
        if (occurred != nullptr) *occurred = m_datagrams.empty() ? 0 : (requested & READABLE);
        return true;
    }

private:
    int m_family;
    Datagrams& m_datagrams;
    bool m_send_fails;
};

CNetAddr Address(bool ipv6, uint8_t last)
{
    if (ipv6) {
        in6_addr a{};
        a.s6_addr[0] = 0x20;
        a.s6_addr[1] = 0x01;
        a.s6_addr[15] = last;
        return CNetAddr{a};
    }
    in_addr a;
    a.s_addr = htonl(0xC0A80100u | last);
    return CNetAddr{a};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t flags{data[0]};
    const bool pcp{(flags & 1) != 0};
    // NAT-PMP knows only IPv4, so the IPv6 bit has no effect without the PCP bit.
    const bool ipv6{pcp && (flags & 2) != 0};
    Datagrams datagrams;
    for (size_t pos{1}; pos < size;) {
        // The length is cut to what is left: after the flags, the bytes 05 AA BB give one datagram
        // of 2 bytes. A zero length gives an empty datagram, and pos still moves on by one.
        const size_t len{std::min<size_t>(data[pos], size - pos - 1)};
        datagrams.emplace_back(data + pos + 1, data + pos + 1 + len);
        pos += 1 + len;
    }

    // This is a global, so it is set for every input and no value carries over from the previous
    // one.
    g_port_mapping_requested = (flags & 4) != 0;
    const bool send_fails{(flags & 8) != 0};
    // The lambda refers to locals of this call, so the global must not keep it after the function
    // returns.
    g_create_socket = [&](int domain, int type, int) -> std::unique_ptr<Sock> {
        assert(type == SOCK_DGRAM);
        return std::make_unique<FuzzedGatewaySock>(domain, datagrams, send_fails);
    };

    CThreadInterrupt interrupt;
    const auto res{pcp ? PCPRequestPortMap(NONCE, Address(ipv6, 1), Address(ipv6, 10), PORT, 3600, interrupt, 2,
                                           std::chrono::milliseconds{1000})
                       : NATPMPRequestPortMap(Address(false, 1), PORT, 3600, interrupt, 2, std::chrono::milliseconds{1000})};
    if (const auto* mapping{std::get_if<MappingResult>(&res)}) {
        // The version numbers are those of the protocols on the wire, 2 for PCP and 0 for NAT-PMP.
        assert(mapping->version == (pcp ? 2 : 0));
        assert(mapping->internal.GetPortNumber() == PORT);
        if (!pcp) assert(mapping->external.IsIPv4());
        (void)mapping->Describe();
    } else {
        const MappingError error{std::get<MappingError>(res)};
        if (!pcp) assert(error != MappingError::UNSUPP_VERSION);
    }
    // Puts the system's socket factory back before datagrams and send_fails go out of scope.
    g_create_socket = CreateSockOS;
    return 0;
}
