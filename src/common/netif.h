// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMMON_NETIF_H
#define VESSARO_COMMON_NETIF_H

#include <netaddress.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/**
 * The default gateway of NET_IPV4 or NET_IPV6: the next hop of the best default route. Nothing
 * for other networks, when there is no default route (logged), or when the best default route is
 * on-link (no router to talk to). An IPv6 gateway carries its route's interface as scope id.
 */
std::optional<CNetAddr> QueryDefaultGateway(Network network);

/** The same for an address family (AF_INET or AF_INET6). */
std::optional<CNetAddr> QueryDefaultGatewayImpl(int family);

/** This machine's own IPv4 and IPv6 addresses: those of its interfaces that are up, loopback excepted. */
std::vector<CNetAddr> LookupOwnAddresses();

/** A default route as the kernel's route table lists it. */
struct DefaultRoute {
    /** The router; the unspecified address for an on-link route. */
    CNetAddr next_hop;
    /** The name of the outgoing interface. */
    std::string interface;
    uint32_t metric{0};
};

/** The usable default route of lowest metric in the text of /proc/net/route, if any. */
std::optional<DefaultRoute> FindIPv4DefaultRoute(std::string_view proc_net_route);

/** The usable default route of lowest metric in the text of /proc/net/ipv6_route, if any. */
std::optional<DefaultRoute> FindIPv6DefaultRoute(std::string_view proc_net_ipv6_route);

#endif // VESSARO_COMMON_NETIF_H
