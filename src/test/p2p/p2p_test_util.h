// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_P2P_P2P_TEST_UTIL_H
#define VESSARO_TEST_P2P_P2P_TEST_UTIL_H

#include <netaddress.h>
#include <netbase.h>
#include <streams.h>
#include <util/check.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

/** A numeric address; a text that is none is a fault of the test. */
inline CNetAddr TestAddr(const std::string& text)
{
    return Assert(ResolveHost(text, /*allow_lookup=*/false)).value();
}

/** A numeric address with a port ("1.2.3.4:8333", "[::1]:1"). */
inline CService TestService(const std::string& text, uint16_t default_port = 9333)
{
    const auto service = ResolveService(text, default_port, /*allow_lookup=*/false);
    return Assert(service).value();
}

/** An address of any network from its version-2 form: the network id and the address bytes. */
inline CNetAddr AddrFromV2(uint8_t network_id, const std::vector<uint8_t>& bytes)
{
    Assert(bytes.size() < 253);
    std::vector<uint8_t> encoded{network_id, static_cast<uint8_t>(bytes.size())};
    encoded.insert(encoded.end(), bytes.begin(), bytes.end());
    DataStream s{};
    s.write(std::as_bytes(std::span{encoded}));
    CNetAddr addr;
    StreamWithParams ps{s, CNetAddr::V2};
    ps >> addr;
    return addr;
}

/** A TCP socket listening on a free loopback port: (descriptor, port), or (-1, 0) on failure. */
inline std::pair<int, uint16_t> ListenOnLoopback(int backlog = 16, uint16_t port = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {-1, 0};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return {-1, 0};
    }
    return {fd, ntohs(addr.sin_port)};
}

/**
 * Hands each line (ended by `end`, which is removed) read from fd to `handle`, until the peer
 * closes, `stop` is set, `hangup` (when given) is set, or `handle` returns false.
 */
inline void ServeLines(int fd, const std::string& end, const std::atomic<bool>& stop,
                       const std::function<bool(const std::string&)>& handle, std::atomic<bool>* hangup = nullptr)
{
    std::string buf;
    while (!stop) {
        if (hangup && hangup->exchange(false)) return;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 10) <= 0) continue;
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
        size_t pos;
        while ((pos = buf.find(end)) != std::string::npos) {
            const std::string line = buf.substr(0, pos);
            buf.erase(0, pos + end.size());
            if (!handle(line)) return;
        }
    }
}

#endif // VESSARO_TEST_P2P_P2P_TEST_UTIL_H
