// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <core_write.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SighashNamesTest, TheTwelveNamedTypes)
{
    const std::map<unsigned char, std::string> expected{
        {0x01, "ALL"},
        {0x02, "NONE"},
        {0x03, "SINGLE"},
        {0x21, "ALL|UNIFIED"},
        {0x22, "NONE|UNIFIED"},
        {0x23, "SINGLE|UNIFIED"},
        {0x81, "ALL|ANYONECANPAY"},
        {0x82, "NONE|ANYONECANPAY"},
        {0x83, "SINGLE|ANYONECANPAY"},
        {0xa1, "ALL|ANYONECANPAY|UNIFIED"},
        {0xa2, "NONE|ANYONECANPAY|UNIFIED"},
        {0xa3, "SINGLE|ANYONECANPAY|UNIFIED"},
    };
    EXPECT_EQ(SighashNameTable, expected);
}

TEST(SighashNamesTest, BytesWithoutAName)
{
    // No base type, flags alone, unknown bits, or an unknown base type.
    for (unsigned char b : {0x00, 0x04, 0x20, 0x80, 0xa0, 0x41, 0x11, 0x84, 0xff}) {
        EXPECT_EQ(SighashNameTable.count(b), 0U) << int{b};
    }
}

} // namespace
