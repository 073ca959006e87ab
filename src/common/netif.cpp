// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/netif.h>

#include <logging.h>
#include <util/sock.h>
#include <util/strencodings.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

/** The whitespace-separated fields of one line. */
std::vector<std::string_view> Fields(std::string_view line)
{
    // The returned views point into the memory behind line, so they stay valid only as long as
    // that text does.
    std::vector<std::string_view> fields;
    size_t pos{0};
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
        // After skipping separators, start marks the first character of a field. At the end of the
        // line start equals pos, and the check below keeps trailing blanks from adding an empty
        // field: "a  b " gives two fields, not three.
        const size_t start{pos};
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r') ++pos;
        if (pos > start) fields.push_back(line.substr(start, pos - start));
    }
    return fields;
}

/** Calls f on every line of the text. */
template <typename F>
void ForEachLine(std::string_view text, F&& f)
{
    while (!text.empty()) {
        const size_t nl{text.find('\n')};
        // When no newline is left, nl is npos and substr takes the whole rest, so a last line
        // without a terminator is still visited.
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

/** Exactly 1 to 8 hexadecimal digits as a number. */
std::optional<uint32_t> Hex32(std::string_view text)
{
    // Eight digits are 32 bits, so nothing that passes this check can overflow the value.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t value{0};
    const auto [ptr, ec]{std::from_chars(text.data(), text.data() + text.size(), value, 16)};
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end pointer is compared too. "1G" stops after the 1 and is refused.
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

/** Exactly 32 hexadecimal digits as the 16 bytes of an IPv6 address. */
std::optional<in6_addr> Hex128(std::string_view text)
{
    // The digits carry no colons and no shortening; two per byte give the 32.
    if (text.size() != 32 || !IsHexString(text)) return std::nullopt;
    const std::vector<unsigned char> bytes{HexToBytes(text)};
    if (bytes.size() != sizeof(in6_addr)) return std::nullopt;
    in6_addr addr;
    // The text lists the bytes in network order, the order in6_addr keeps them in, so a plain copy
    // is right on machines of either endianness.
    std::memcpy(&addr, bytes.data(), sizeof(addr));
    return addr;
}

/** Whether a route with these flags carries traffic. */
bool RouteUsable(uint32_t flags)
{
    return (flags & RTF_UP) != 0 && (flags & RTF_REJECT) == 0;
}

// Keeps the candidate only when its metric is strictly lower, so among equal metrics the route
// listed first stays. With metrics 600, 100, 100 the second one wins.
void KeepBest(std::optional<DefaultRoute>& best, DefaultRoute candidate)
{
    if (!best || candidate.metric < best->metric) best = std::move(candidate);
}

/** The whole content of a small kernel file; nothing (errno set) when it cannot be read. */
std::optional<std::string> ReadKernelFile(const char* path)
{
    // The deleter closes the file on every path out of the function.
    std::unique_ptr<FILE, int (*)(FILE*)> file{std::fopen(path, "re"), &std::fclose};
    if (!file) return std::nullopt;
    std::string content;
    std::array<char, 4096> buffer;
    while (true) {
        const size_t got{std::fread(buffer.data(), 1, buffer.size(), file.get())};
        content.append(buffer.data(), got);
        // A short read means end of file or an error; ferror below tells the two apart, so a
        // partly read table is not returned as a whole one.
        if (got < buffer.size()) break;
    }
    if (std::ferror(file.get())) return std::nullopt;
    return content;
}

} // namespace

// Scans the table once and passes each usable default route to KeepBest. Lines that do not parse
// are skipped instead of ending the search.
std::optional<DefaultRoute> FindIPv4DefaultRoute(std::string_view proc_net_route)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT; addresses are the
    // 32-bit values in memory order, so they go into s_addr unchanged.
    std::optional<DefaultRoute> best;
    ForEachLine(proc_net_route, [&](std::string_view line) {
        const std::vector<std::string_view> f{Fields(line)};
        // Mask, at index 7, is the last column needed, so eight fields are enough and later
        // columns may be absent.
        if (f.size() < 8) return;
        const auto dest{Hex32(f[1])}, gateway{Hex32(f[2])}, flags{Hex32(f[3])}, mask{Hex32(f[7])};
        uint32_t metric{0};
        // The metric is decimal here, unlike the hexadecimal address and flag columns.
        const auto [ptr, ec]{std::from_chars(f[6].data(), f[6].data() + f[6].size(), metric)};
        if (!dest || !gateway || !flags || !mask || ec != std::errc{} || ptr != f[6].data() + f[6].size()) {
            return; // the header line, or something this parser does not know
        }
        // Destination and mask must both be zero: a zero destination with a nonzero mask covers
        // only part of the address space.
        if (*dest != 0 || *mask != 0 || !RouteUsable(*flags)) return;
        in_addr next_hop{};
        // For example, gateway "0101A8C0" becomes 0x0101A8C0, which a little-endian machine stores
        // as the bytes C0 A8 01 01, the network order s_addr needs. Without RTF_GATEWAY the next
        // hop stays zero, which marks an on-link route.
        next_hop.s_addr = (*flags & RTF_GATEWAY) ? *gateway : 0;
        // The interface name is copied into a string because the fields only view the table's
        // text.
        KeepBest(best, DefaultRoute{CNetAddr{next_hop}, std::string{f[0]}, metric});
    });
    return best;
}

// Works like the IPv4 search, but the prefix lengths are columns of their own and the metric is
// hexadecimal: "00000400" is 1024.
std::optional<DefaultRoute> FindIPv6DefaultRoute(std::string_view proc_net_ipv6_route)
{
    // dest dest_len src src_len next_hop metric refcnt use flags interface, all hexadecimal.
    std::optional<DefaultRoute> best;
    ForEachLine(proc_net_ipv6_route, [&](std::string_view line) {
        const std::vector<std::string_view> f{Fields(line)};
        if (f.size() < 10) return;
        const auto dest{Hex128(f[0])}, next_hop{Hex128(f[4])};
        const auto dest_len{Hex32(f[1])}, src_len{Hex32(f[3])}, metric{Hex32(f[5])}, flags{Hex32(f[8])};
        if (!dest || !next_hop || !dest_len || !src_len || !metric || !flags) return;
        // A nonzero source length would make the route valid for some source addresses only, so it
        // does not count as a general default route.
        if (!IN6_IS_ADDR_UNSPECIFIED(&*dest) || *dest_len != 0 || *src_len != 0 || !RouteUsable(*flags)) return;
        in6_addr hop{*next_hop};
        if ((*flags & RTF_GATEWAY) == 0) hop = in6addr_any;
        KeepBest(best, DefaultRoute{CNetAddr{hop}, std::string{f[9]}, *metric});
    });
    return best;
}

// Reads the kernel's table for the family, picks the best default route and turns its next hop
// into an address.
std::optional<CNetAddr> QueryDefaultGatewayImpl(int family)
{
    if (family != AF_INET && family != AF_INET6) return std::nullopt;
    const char* path{family == AF_INET ? "/proc/net/route" : "/proc/net/ipv6_route"};
    const std::optional<std::string> table{ReadKernelFile(path)};
    if (!table) {
        LogPrintLevel(VXLog::NET, VXLog::Level::Error, "Could not get best interface for default route: %s\n",
                      SocketErrorText(errno));
        return std::nullopt;
    }
    const std::optional<DefaultRoute> route{family == AF_INET ? FindIPv4DefaultRoute(*table) : FindIPv6DefaultRoute(*table)};
    if (!route) {
        // Without a default route no interface leads towards the unspecified address.
        LogPrintLevel(VXLog::NET, VXLog::Level::Error, "Could not get best interface for default route: %s\n",
                      SocketErrorText(ENETUNREACH));
        return std::nullopt;
    }
    // The best route alone decides: a routed default with a higher metric is not tried when the
    // best one is on-link.
    if (route->next_hop.IsUnspecifiedAddress()) return std::nullopt; // on-link: no router
    if (family == AF_INET) return route->next_hop;

    // IPv6 routers are commonly given by link-local addresses, which mean something only together
    // with an interface, so the name is turned into the index used as scope id. Zero is never a
    // valid index.
    const unsigned int if_index{if_nametoindex(route->interface.c_str())};
    if (if_index == 0) {
        LogPrintLevel(VXLog::NET, VXLog::Level::Error,
                      "Could not get best route for default route for interface index %d: %s\n", 0,
                      SocketErrorText(errno));
        return std::nullopt;
    }
    in6_addr hop;
    route->next_hop.CopyToIn6Addr(&hop);
    return CNetAddr{hop, if_index};
}

// Maps the network type to the address family; networks without an IP family have no gateway.
std::optional<CNetAddr> QueryDefaultGateway(Network network)
{
    switch (network) {
    case NET_IPV4: return QueryDefaultGatewayImpl(AF_INET);
    case NET_IPV6: return QueryDefaultGatewayImpl(AF_INET6);
    default: return std::nullopt;
    }
}

// Gives an empty list both when the interfaces cannot be read and when none qualifies; callers
// cannot tell these cases apart.
std::vector<CNetAddr> LookupOwnAddresses()
{
    std::vector<CNetAddr> addresses;
    ifaddrs* list{nullptr};
    if (getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* ifa{list}; ifa != nullptr; ifa = ifa->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer is checked before
        // the family is read.
        if (ifa->ifa_addr == nullptr) continue;
        if ((ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_LOOPBACK) != 0) continue;
        if (ifa->ifa_addr->sa_family == AF_INET) {
            sockaddr_in sin;
            // Copied into a properly typed structure instead of reading through a cast pointer.
            std::memcpy(&sin, ifa->ifa_addr, sizeof(sin));
            addresses.emplace_back(sin.sin_addr);
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 sin6;
            std::memcpy(&sin6, ifa->ifa_addr, sizeof(sin6));
            // The scope id keeps link-local addresses of different interfaces apart.
            addresses.emplace_back(sin6.sin6_addr, sin6.sin6_scope_id);
        }
    }
    // The list belongs to this function; the addresses were copied out before it is released.
    freeifaddrs(list);
    return addresses;
}
