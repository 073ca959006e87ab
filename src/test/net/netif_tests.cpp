// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/netif.h>

#include <netaddress.h>
#include <tinyformat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

/** An IPv4 address as /proc/net/route prints it: the in-memory 32-bit value in hexadecimal. */
std::string ProcIPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const std::array<uint8_t, 4> bytes{a, b, c, d};
    uint32_t value;
    std::memcpy(&value, bytes.data(), sizeof(value));
    return tinyformat::formatString("%08X", value);
}

/** One line of /proc/net/route. */
std::string RouteLine(const std::string& iface, const std::string& dest, const std::string& gateway, const char* flags,
                      int metric, const std::string& mask)
{
    return tinyformat::formatString("%s\t%s\t%s\t%s\t0\t0\t%d\t%s\t0\t0\t0\n", iface, dest, gateway, flags, metric, mask);
}

const std::string ROUTE_HEADER{"Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"};

TEST(NetifTest, IPv4DefaultRoute)
{
    const std::string zero{ProcIPv4(0, 0, 0, 0)};
    const std::string table{ROUTE_HEADER +
                            RouteLine("eth0", zero, ProcIPv4(192, 0, 2, 1), "0003", 0, zero) +
                            RouteLine("eth0", ProcIPv4(192, 0, 2, 0), zero, "0001", 0, ProcIPv4(255, 255, 255, 0))};
    const auto route{FindIPv4DefaultRoute(table)};
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->next_hop.ToAddressString(), "192.0.2.1");
    EXPECT_TRUE(route->next_hop.IsIPv4());
    EXPECT_EQ(route->interface, "eth0");
}

TEST(NetifTest, IPv4LowestMetricWins)
{
    const std::string zero{ProcIPv4(0, 0, 0, 0)};
    const std::string table{ROUTE_HEADER +
                            RouteLine("wlan0", zero, ProcIPv4(10, 0, 0, 1), "0003", 600, zero) +
                            RouteLine("eth0", zero, ProcIPv4(10, 1, 0, 1), "0003", 100, zero) +
                            RouteLine("eth1", zero, ProcIPv4(10, 2, 0, 1), "0003", 300, zero) +
                            // Down, rejecting, or not a default route: never chosen.
                            RouteLine("eth2", zero, ProcIPv4(10, 3, 0, 1), "0002", 1, zero) +
                            RouteLine("eth3", zero, ProcIPv4(10, 4, 0, 1), "0203", 1, zero) +
                            RouteLine("eth4", ProcIPv4(10, 5, 0, 0), ProcIPv4(10, 5, 0, 1), "0003", 1, ProcIPv4(255, 255, 0, 0))};
    const auto route{FindIPv4DefaultRoute(table)};
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->next_hop.ToAddressString(), "10.1.0.1");
    EXPECT_EQ(route->interface, "eth0");
    EXPECT_EQ(route->metric, 100u);
}

TEST(NetifTest, IPv4OnLinkAndMissingRoutes)
{
    const std::string zero{ProcIPv4(0, 0, 0, 0)};
    // A default route without the gateway flag has no router.
    const auto on_link{FindIPv4DefaultRoute(ROUTE_HEADER + RouteLine("ppp0", zero, zero, "0001", 0, zero))};
    ASSERT_TRUE(on_link.has_value());
    EXPECT_TRUE(on_link->next_hop.IsUnspecifiedAddress());

    EXPECT_FALSE(FindIPv4DefaultRoute(ROUTE_HEADER).has_value());
    EXPECT_FALSE(FindIPv4DefaultRoute("").has_value());
    EXPECT_FALSE(FindIPv4DefaultRoute("eth0 zz 00000000 0003 0 0 0 00000000\n\n\t\n").has_value());
    EXPECT_FALSE(FindIPv4DefaultRoute("eth0 00000000 010200C0 0003 0 0 x 00000000 0 0 0\n").has_value());
}

// Lines in the layout of /proc/net/ipv6_route: destination, prefix length, source, prefix length,
// next hop, metric, reference count, use count, flags, interface.
const std::string IPV6_TABLE{
    "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n"
    "00000000000000000000000000000001 80 00000000000000000000000000000000 00 00000000000000000000000000000000 00000000 00000002 00000000 80200001       lo\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n"};

TEST(NetifTest, IPv6DefaultRoute)
{
    const auto route{FindIPv6DefaultRoute(IPV6_TABLE)};
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->next_hop.ToAddressString(), "fd00::1");
    EXPECT_EQ(route->interface, "eth0");
    EXPECT_EQ(route->metric, 0x400u);
}

TEST(NetifTest, IPv6ChoicesAndRejects)
{
    const std::string better{
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000009 00000064 00000002 00000000 00000003    wlan0\n"};
    const std::string source_specific{
        "00000000000000000000000000000000 00 20010db8000000000000000000000000 40 fe800000000000000000000000000007 00000001 00000002 00000000 00000003     eth1\n"};
    const auto route{FindIPv6DefaultRoute(IPV6_TABLE + better + source_specific)};
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->next_hop.ToAddressString(), "fe80::9");
    EXPECT_EQ(route->interface, "wlan0");

    // Only the unreachable route on lo: no default route at all.
    EXPECT_FALSE(FindIPv6DefaultRoute(IPV6_TABLE.substr(IPV6_TABLE.find("00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 ffffffff"))).has_value());
    // Without the gateway flag the route is on-link.
    const auto on_link{FindIPv6DefaultRoute(
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 00000400 00000002 00000000 00000001     eth0\n")};
    ASSERT_TRUE(on_link.has_value());
    EXPECT_TRUE(on_link->next_hop.IsUnspecifiedAddress());
    EXPECT_FALSE(FindIPv6DefaultRoute("0000 00 0000 00 0000 00000400 0 0 3 eth0\n").has_value());
}

TEST(NetifTest, GatewayOnlyForIpNetworks)
{
    for (const Network net : {NET_ONION, NET_I2P, NET_CJDNS, NET_INTERNAL, NET_UNROUTABLE}) {
        EXPECT_FALSE(QueryDefaultGateway(net).has_value()) << static_cast<int>(net);
    }
    // Whatever this machine's routes are, an answer has the family asked for and is a router.
    if (const auto gw{QueryDefaultGateway(NET_IPV4)}) {
        EXPECT_TRUE(gw->IsIPv4());
        EXPECT_FALSE(gw->IsUnspecifiedAddress());
    }
    if (const auto gw{QueryDefaultGateway(NET_IPV6)}) {
        EXPECT_TRUE(gw->IsIPv6());
        EXPECT_FALSE(gw->IsUnspecifiedAddress());
    }
}

TEST(NetifTest, OwnAddressesLeaveOutLoopback)
{
    for (const CNetAddr& addr : LookupOwnAddresses()) {
        EXPECT_TRUE(addr.IsIPv4() || addr.IsIPv6()) << addr.ToAddressString();
        EXPECT_NE(addr.ToAddressString(), "127.0.0.1");
        EXPECT_NE(addr.ToAddressString(), "::1");
    }
}

} // namespace
