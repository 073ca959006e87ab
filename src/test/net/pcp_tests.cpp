// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/pcp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

TEST(PortMappingNamesTest, TablesHoldTheResultCodes)
{
    // RFC 6886 section 3.5 and RFC 6887 section 7.4.
    const std::map<uint16_t, std::string> natpmp{
        {0, "SUCCESS"}, {1, "UNSUPP_VERSION"}, {2, "NOT_AUTHORIZED"},
        {3, "NETWORK_FAILURE"}, {4, "NO_RESOURCES"}, {5, "UNSUPP_OPCODE"},
    };
    const std::map<uint8_t, std::string> pcp{
        {0, "SUCCESS"}, {1, "UNSUPP_VERSION"}, {2, "NOT_AUTHORIZED"}, {3, "MALFORMED_REQUEST"},
        {4, "UNSUPP_OPCODE"}, {5, "UNSUPP_OPTION"}, {6, "MALFORMED_OPTION"}, {7, "NETWORK_FAILURE"},
        {8, "NO_RESOURCES"}, {9, "UNSUPP_PROTOCOL"}, {10, "USER_EX_QUOTA"}, {11, "CANNOT_PROVIDE_EXTERNAL"},
        {12, "ADDRESS_MISMATCH"}, {13, "EXCESSIVE_REMOTE_PEER"},
    };
    EXPECT_EQ(NATPMP_RESULT_NAMES, natpmp);
    EXPECT_EQ(PCP_RESULT_NAMES, pcp);
}

TEST(PortMappingNamesTest, ResultTexts)
{
    EXPECT_EQ(NATPMPResultText(3), "NETWORK_FAILURE (code 3)");
    EXPECT_EQ(PCPResultText(3), "MALFORMED_REQUEST (code 3)");
    EXPECT_EQ(NATPMPResultText(6), "(unknown) (code 6)");
    EXPECT_EQ(NATPMPResultText(65535), "(unknown) (code 65535)");
    EXPECT_EQ(PCPResultText(14), "(unknown) (code 14)");
    EXPECT_EQ(PCPResultText(255), "(unknown) (code 255)");
    EXPECT_EQ(PCPResultText(0), "SUCCESS (code 0)");
}

} // namespace
