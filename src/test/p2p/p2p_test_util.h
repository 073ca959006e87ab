// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_P2P_P2P_TEST_UTIL_H
#define VESSARO_TEST_P2P_P2P_TEST_UTIL_H

#include <netaddress.h>
#include <netbase.h>
#include <util/check.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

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

/** A TCP socket listening on a free loopback port: (descriptor, port), or (-1, 0) on failure. */
inline std::pair<int, uint16_t> ListenOnLoopback(int backlog = 16)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {-1, 0};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return {-1, 0};
    }
    return {fd, ntohs(addr.sin_port)};
}

#endif // VESSARO_TEST_P2P_P2P_TEST_UTIL_H
