// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_SCOPED_NETWORK_SETTINGS_H
#define VESSARO_TEST_LIB_SCOPED_NETWORK_SETTINGS_H

#include <netaddress.h>
#include <netbase.h>

#include <unordered_set>

/** The process's connection settings (proxies, reachable networks, name lookups and the connect
 *  time-out), which start-up sets once from the options, brought back at the end of a scope to what
 *  it found: for tests of the code that sets them. */
class ScopedNetworkSettings
{
public:
    ScopedNetworkSettings() = default;
    ~ScopedNetworkSettings()
    {
        RestoreProxySettings(m_proxies);
        g_reachable_networks.RemoveAll();
        for (const Network net : m_reachable) g_reachable_networks.Add(net);
        g_name_lookup = m_name_lookup;
        g_connect_timeout = m_connect_timeout;
    }
    ScopedNetworkSettings(const ScopedNetworkSettings&) = delete;
    ScopedNetworkSettings& operator=(const ScopedNetworkSettings&) = delete;

private:
    const ProxySettings m_proxies{CopyProxySettings()};
    const std::unordered_set<Network> m_reachable{g_reachable_networks.All()};
    const bool m_name_lookup{g_name_lookup};
    const int m_connect_timeout{g_connect_timeout};
};

#endif // VESSARO_TEST_LIB_SCOPED_NETWORK_SETTINGS_H
