// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The process-wide state of the network library that every test must leave as it found it: the
// connection settings, proxies, reachable networks and the replaceable resolver and socket factory.
// Linked into each test program that links that library.

#include <common/pcp.h>
#include <netaddress.h>
#include <netbase.h>
#include <test/lib/state_guard.h>

#include <sstream>
#include <cstdint>
#include <string>

namespace {
template <typename F>
std::string TargetType(const std::function<F>& f)
{
    return f ? f.target_type().name() : "none";
}

const ProcessStateProbe g_connect{"connection settings", [] {
    std::ostringstream out;
    out << "timeout " << g_connect_timeout.load() << " name lookup " << g_name_lookup.load() << " socks5 receive "
        << g_socks5_receive_timeout.load().count() << " socks5 interrupted " << g_socks5_interrupt.IsTriggered()
        << " port mapping requested " << g_port_mapping_requested.load();
    return out.str();
}};
const ProcessStateProbe g_networks{"reachable networks and proxies", [] {
    std::ostringstream out;
    for (uint32_t n{0}; n < NET_MAX; ++n) {
        const Network net{static_cast<Network>(n)};
        out << n << (g_reachable_networks.Contains(net) ? " reachable" : " unreachable");
        if (Proxy proxy; GetNetworkProxy(net, proxy)) out << " via " << proxy.ToString();
        out << "; ";
    }
    if (Proxy proxy; GetNameProxySetting(proxy)) out << "names via " << proxy.ToString();
    return out.str();
}};
const ProcessStateProbe g_replaceable{"resolver and socket factory", [] {
    return TargetType(g_resolver) + " " + TargetType(g_create_socket);
}};
} // namespace
