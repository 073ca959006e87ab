// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/pcp.h>

#include <tinyformat.h>

namespace {

template <typename Code>
std::string ResultText(const std::map<Code, std::string>& names, Code result_code)
{
    const auto it{names.find(result_code)};
    const std::string& name{it == names.end() ? std::string{"(unknown)"} : it->second};
    return tinyformat::formatString("%s (code %d)", name, int{result_code});
}

} // namespace

const std::map<uint16_t, std::string> NATPMP_RESULT_NAMES{
    {0, "SUCCESS"},
    {1, "UNSUPP_VERSION"},
    {2, "NOT_AUTHORIZED"},
    {3, "NETWORK_FAILURE"},
    {4, "NO_RESOURCES"},
    {5, "UNSUPP_OPCODE"},
};

const std::map<uint8_t, std::string> PCP_RESULT_NAMES{
    {0, "SUCCESS"},
    {1, "UNSUPP_VERSION"},
    {2, "NOT_AUTHORIZED"},
    {3, "MALFORMED_REQUEST"},
    {4, "UNSUPP_OPCODE"},
    {5, "UNSUPP_OPTION"},
    {6, "MALFORMED_OPTION"},
    {7, "NETWORK_FAILURE"},
    {8, "NO_RESOURCES"},
    {9, "UNSUPP_PROTOCOL"},
    {10, "USER_EX_QUOTA"},
    {11, "CANNOT_PROVIDE_EXTERNAL"},
    {12, "ADDRESS_MISMATCH"},
    {13, "EXCESSIVE_REMOTE_PEER"},
};

std::string NATPMPResultText(uint16_t result_code)
{
    return ResultText(NATPMP_RESULT_NAMES, result_code);
}

std::string PCPResultText(uint8_t result_code)
{
    return ResultText(PCP_RESULT_NAMES, result_code);
}
