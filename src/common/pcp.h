// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMMON_PCP_H
#define VESSARO_COMMON_PCP_H

#include <cstdint>
#include <map>
#include <string>

/** Names of the NAT-PMP result codes (RFC 6886), for log text. */
extern const std::map<uint16_t, std::string> NATPMP_RESULT_NAMES;
/** Names of the PCP result codes (RFC 6887), for log text. */
extern const std::map<uint8_t, std::string> PCP_RESULT_NAMES;

/** "<name> (code <n>)", or "(unknown) (code <n>)" for a code the table does not name. */
std::string NATPMPResultText(uint16_t result_code);
std::string PCPResultText(uint8_t result_code);

#endif // VESSARO_COMMON_PCP_H
