// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CLI_NETINFO_H
#define VESSARO_CLI_NETINFO_H

#include <cli_call.h>

#include <univalue.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint8_t NETINFO_MAX_LEVEL{4};
//! The networks as the node's replies name them, and as the report prints them.
inline constexpr std::array<std::string_view, 7> NETINFO_NETWORKS{"not_publicly_routable", "ipv4", "ipv6", "onion",
                                                                  "i2p", "cjdns", "internal"};
inline constexpr std::array<std::string_view, 7> NETINFO_NETWORK_SHORT_NAMES{"npr", "ipv4", "ipv6", "onion",
                                                                             "i2p", "cjdns", "int"};
//! Networks that the node's "networks" list never holds: counted in columns only while they have peers.
inline constexpr std::array<size_t, 2> NETINFO_EXTRA_COUNT_NETWORKS{0, 6};

/** One peer of the -netinfo peer table. */
struct NetinfoPeer {
    std::string addr;
    std::string subver;
    std::string connection_type;
    std::string net;
    std::string age;
    std::string serv;
    std::string transport_protocol_type;
    double minping{-1};
    double pingtime{-1};
    int64_t addr_processed{0};
    int64_t addr_rate_limited{0};
    int64_t last_block{0};
    int64_t lastrecv{0};
    int64_t lastsend{0};
    int64_t last_transaction{0};
    int id{0};
    int cpu_load{-1};
    int mapped_as{0};
    int version{0};
    bool addr_relay_enabled{false};
    bool bip152_hb_from{false};
    bool bip152_hb_to{false};
    bool outbound{false};
    bool relaytxes{true};
};

/** -netinfo: a dashboard of the server's peers from getpeerinfo and getnetworkinfo. */
class NetinfoRequestHandler : public BaseRequestHandler
{
public:
    NetinfoRequestHandler();
    UniValue BuildRequest(const std::string& method, const std::vector<std::string>& args) override;
    UniValue HandleReply(const UniValue& batch) override;

    uint8_t m_level{0};
    bool m_outbound_only{false};
    const std::string m_help_text;

private:
    void TakePeer(const UniValue& peer, int64_t now);
    std::string PeerTable(int64_t now);

    std::array<std::array<uint16_t, NETINFO_NETWORKS.size() + 1>, 3> m_peer_counts{};
    uint8_t m_block_relay_count{0};
    uint8_t m_manual_count{0};
    bool m_asmap_seen{false};
    size_t m_width_address{0};
    size_t m_width_addrp{5};
    size_t m_width_addrl{6};
    size_t m_width_age{5};
    size_t m_width_id{2};
    size_t m_width_serv{6};
    std::vector<NetinfoPeer> m_listed_peers;
};

/** The letters of the service names: the first letter in lower case, or the letter of a named exception. */
std::string FormatServiceLetters(const UniValue& names);
/** The service names joined by ", " in lower case, "_" as a space. */
std::string FormatLocalServiceNames(const UniValue& names);
/** A ping in seconds as whole milliseconds; "" when missing (negative), "-" above 999999. */
std::string NetinfoPingText(double seconds);
/** "cpu_load" rounded half away from zero; -1 when missing. */
int NetinfoCpuLoad(const UniValue& value);
/** The -netinfo help document. */
std::string NetinfoHelpText();

#endif // VESSARO_CLI_NETINFO_H
