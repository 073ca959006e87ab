// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NETGROUP_H
#define VESSARO_NETGROUP_H

#include <netaddress.h>
#include <uint256.h>

#include <cstdint>
#include <vector>

/**
 * Decides which addresses belong to the same network group, so that outbound connections,
 * address-manager buckets and eviction protection spread over many operators. With an AS map,
 * addresses of one autonomous system share a group; otherwise groups are address prefixes.
 * Immutable after construction: any thread may use it without locking.
 */
class NetGroupManager
{
public:
    explicit NetGroupManager(std::vector<bool> asmap) : m_asmap{std::move(asmap)} {}

    /** The group key: a network class byte followed by the AS number or an address prefix. */
    std::vector<unsigned char> GetGroup(const CNetAddr& address) const;

    /** The AS number the map assigns to an IPv4 or IPv6 address; 0 for none or without a map. */
    uint32_t GetMappedAS(const CNetAddr& address) const;

    bool UsingASMap() const { return !m_asmap.empty(); }

    /** Double SHA-256 of the map as a bit count and one byte per bit; zero without a map. */
    uint256 GetASMapChecksum() const;

    /** Logs how many of the given addresses the map covers and by how many AS numbers. */
    void ASMapHealthCheck(const std::vector<CNetAddr>& clearnet_addrs) const;

private:
    const std::vector<bool> m_asmap;
};

#endif // VESSARO_NETGROUP_H
