// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMMON_PCP_H
#define VESSARO_COMMON_PCP_H

#include <netaddress.h>
#include <util/threadinterrupt.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

/**
 * Port mapping with PCP (RFC 6887, IPv4 and IPv6) and NAT-PMP (RFC 6886, IPv4 only): each request
 * asks the gateway at UDP port 5351 for an inbound TCP mapping, in one blocking call with a number
 * of tries, a time-out per try and an interrupt.
 */

/** The UDP port PCP and NAT-PMP servers listen on. */
inline constexpr uint16_t PCP_SERVER_PORT{5351};

/** 12 bytes that name one PCP mapping across its renewals; every answer must echo them. */
using PCPMappingNonce = std::array<uint8_t, 12>;

/** Why a request failed. */
enum class MappingError {
    NETWORK_ERROR = 0,  //!< no usable address or socket, or no answer
    PROTOCOL_ERROR = 1, //!< the gateway answered with a failure
    UNSUPP_VERSION = 2, //!< the gateway speaks only NAT-PMP (PCP requests only)
    NO_RESOURCES = 3,   //!< the gateway has no room for the mapping, usually because the port is taken
};

/** A mapping the gateway granted. */
struct MappingResult {
    MappingResult(uint8_t version_in, const CService& internal_in, const CService& external_in, uint32_t lifetime_in)
        : version{version_in}, internal{internal_in}, external{external_in}, lifetime{lifetime_in} {}

    /** 0 for NAT-PMP, 2 for PCP. */
    uint8_t version;
    /** This machine's address as the gateway sees it, with the mapped port. */
    CService internal;
    /** The public address and port the gateway assigned. */
    CService external;
    /** Seconds the mapping lasts. */
    uint32_t lifetime;

    /** "<protocol>:<external> -> <internal> (for <lifetime>s)". */
    std::string Describe() const;
};

/**
 * Whether the user asked for port mapping explicitly. A gateway that keeps refusing is then
 * reported as a warning every time instead of once. Set by start-up and the node interface.
 */
extern std::atomic<bool> g_port_mapping_requested;

/**
 * Asks an IPv4 gateway for a NAT-PMP mapping of TCP `port` (as internal and suggested external
 * port) for `lifetime` seconds.
 */
std::variant<MappingResult, MappingError> NATPMPRequestPortMap(const CNetAddr& gateway, uint16_t port, uint32_t lifetime,
                                                               CThreadInterrupt& interrupt, int num_tries,
                                                               std::chrono::milliseconds timeout_per_try);

/**
 * Asks a gateway for a PCP mapping of TCP `port` for `lifetime` seconds, sending from the local
 * address `bind` (also sent as the suggested external address). UNSUPP_VERSION means the gateway
 * answered as a NAT-PMP-only gateway, so the caller may fall back to NATPMPRequestPortMap.
 */
std::variant<MappingResult, MappingError> PCPRequestPortMap(const PCPMappingNonce& nonce, const CNetAddr& gateway,
                                                            const CNetAddr& bind, uint16_t port, uint32_t lifetime,
                                                            CThreadInterrupt& interrupt, int num_tries,
                                                            std::chrono::milliseconds timeout_per_try);

/** Names of the NAT-PMP result codes (RFC 6886), for log text. */
extern const std::map<uint16_t, std::string> NATPMP_RESULT_NAMES;
/** Names of the PCP result codes (RFC 6887), for log text. */
extern const std::map<uint8_t, std::string> PCP_RESULT_NAMES;

/** "<name> (code <n>)", or "(unknown) (code <n>)" for a code the table does not name. */
std::string NATPMPResultText(uint16_t result_code);
std::string PCPResultText(uint8_t result_code);

#endif // VESSARO_COMMON_PCP_H
