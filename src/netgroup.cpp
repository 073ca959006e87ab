// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <netgroup.h>

#include <hash.h>
#include <logging.h>
#include <util/asmap.h>

#include <set>

// Builds the byte key under which addresses count as one group, and works with the AS map behind
// it. GetGroup first asks GetMappedAS and falls back to an address prefix when that returns 0, so
// a map that covers only part of the address space still gives each address a key. Checksum and
// health check read the same map and change nothing.
std::vector<unsigned char> NetGroupManager::GetGroup(const CNetAddr& address) const
{
    std::vector<unsigned char> vchRet;
    if (const uint32_t asn = GetMappedAS(address); asn != 0) {
        // All addresses of one AS form one group, whichever IP version they use.
        vchRet.push_back(NET_IPV6);
        // The number goes out lowest byte first: 13335 is 0x3417 and gives 0x17, 0x34, 0, 0.
        for (int i = 0; i < 4; ++i) vchRet.push_back(static_cast<unsigned char>((asn >> (8 * i)) & 0xFF));
        return vchRet;
    }

    vchRet.push_back(static_cast<unsigned char>(address.GetGroupingNetwork()));
    size_t start = 0;
    int bits = 0;
    const std::vector<unsigned char> raw = address.GetRawBytes();

    if (address.IsLocalAddress()) {
        bits = 0;
    } else if (address.IsInternalAddress()) {
        start = INTERNAL_IN_IPV6_PREFIX.size();
        bits = ADDR_INTERNAL_SIZE * 8;
    } else if (!address.IsPubliclyRoutable()) {
        bits = 0;
    } else if (address.EmbedsIPv4()) {
        const uint32_t ipv4 = address.GetEmbeddedIPv4();
        vchRet.push_back(static_cast<unsigned char>((ipv4 >> 24) & 0xFF));
        vchRet.push_back(static_cast<unsigned char>((ipv4 >> 16) & 0xFF));
        return vchRet;
    } else if (address.IsTor() || address.IsI2P()) {
        bits = 4;
    } else if (address.IsCJDNS()) {
        bits = 12;
    } else if (address.IsInHeNetPrefix()) {
        // Hurricane Electric hands out /48s from one /32: split it further.
        bits = 36;
    } else {
        bits = 32;
    }

    // Whole bytes are copied first. A remainder fills one more byte whose unused low bits are set
    // to 1: with 4 bits left, 0xA5 becomes 0xA5 | 0x0F = 0xAF, as do all bytes from 0xA0 to 0xAF.
    // With 0 bits the key is the class byte alone.
    for (; bits >= 8 && start < raw.size(); bits -= 8, ++start) vchRet.push_back(raw[start]);
    if (bits > 0 && start < raw.size()) {
        vchRet.push_back(raw[start] | static_cast<unsigned char>((1 << (8 - bits)) - 1));
    }
    return vchRet;
}

uint32_t NetGroupManager::GetMappedAS(const CNetAddr& address) const
{
    const Network net = address.GetGroupingNetwork();
    if (m_asmap.empty() || (net != NET_IPV4 && net != NET_IPV6)) return 0;
    // The map is walked from the top bit of a 128-bit address, so IPv4 fills bits 96 to 127 behind
    // its 12-byte prefix.
    std::vector<bool> ip_bits(128);
    if (address.EmbedsIPv4()) {
        for (int i = 0; i < 12; ++i) {
            for (int bit = 0; bit < 8; ++bit) ip_bits[i * 8 + bit] = (IPV4_IN_IPV6_PREFIX[i] >> (7 - bit)) & 1;
        }
        const uint32_t ipv4 = address.GetEmbeddedIPv4();
        for (int i = 0; i < 32; ++i) ip_bits[96 + i] = (ipv4 >> (31 - i)) & 1;
    } else {
        const std::vector<unsigned char> raw = address.GetRawBytes();
        for (int i = 0; i < 16; ++i) {
            for (int bit = 0; bit < 8; ++bit) ip_bits[i * 8 + bit] = (raw[i] >> (7 - bit)) & 1;
        }
    }
    return InterpretASMap(m_asmap, ip_bits);
}

uint256 NetGroupManager::GetASMapChecksum() const
{
    if (m_asmap.empty()) return uint256{};
    HashWriter hasher;
    PutCompactSize(hasher, m_asmap.size());
    for (const bool bit : m_asmap) {
        const std::byte b{static_cast<unsigned char>(bit ? 1 : 0)};
        hasher.write(std::span{&b, 1});
    }
    return hasher.DoubleHash();
}

void NetGroupManager::ASMapHealthCheck(const std::vector<CNetAddr>& clearnet_addrs) const
{
    // A set, so two peers in AS 5 and one unmapped peer are logged as 3 peers, 1 ASN and 1
    // unmapped.
    std::set<uint32_t> clearnet_asns;
    int unmapped_count{0};
    for (const auto& addr : clearnet_addrs) {
        const uint32_t asn = GetMappedAS(addr);
        if (asn == 0) {
            ++unmapped_count;
            continue;
        }
        clearnet_asns.insert(asn);
    }
    LogInfo("ASMap Health Check: %i clearnet peers are mapped to %i ASNs with %i peers being unmapped\n",
            clearnet_addrs.size(), clearnet_asns.size(), unmapped_count);
}
