// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_SCOPED_LOCAL_ADDRESSES_H
#define VESSARO_TEST_LIB_SCOPED_LOCAL_ADDRESSES_H

#include <net.h>
#include <netaddress.h>

/** The node's own addresses and the discovery and listening switches brought back at the end of a
 *  scope to what it found: addresses added in the scope go, and those it removed come back. */
class ScopedLocalAddresses
{
public:
    ScopedLocalAddresses() = default;
    ~ScopedLocalAddresses()
    {
        for (const auto& [addr, info] : CopyLocalAddressTable()) {
            const auto found{m_addresses.find(addr)};
            if (found == m_addresses.end() || found->second != info) RemoveLocal(CService{addr, info.port});
        }
        g_discover_enabled = m_discover;
        g_listen_enabled = m_listen;
        for (const auto& [addr, info] : m_addresses) {
            if (LocalScoreOf(CService{addr, info.port}) != info.score) AddLocal(CService{addr, info.port}, info.score);
        }
    }
    ScopedLocalAddresses(const ScopedLocalAddresses&) = delete;
    ScopedLocalAddresses& operator=(const ScopedLocalAddresses&) = delete;

private:
    const LocalAddressTable m_addresses{CopyLocalAddressTable()};
    const bool m_discover{g_discover_enabled};
    const bool m_listen{g_listen_enabled};
};

#endif // VESSARO_TEST_LIB_SCOPED_LOCAL_ADDRESSES_H
