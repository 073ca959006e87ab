// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_P2P_ADDRMAN_TEST_UTIL_H
#define VESSARO_TEST_P2P_ADDRMAN_TEST_UTIL_H

#include <addrman.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <algorithm>

/**
 * Expects a manager read back from `written` (what `original` wrote) to be consistent, to hold
 * every entry of the original at the same place, and to write the same bytes again.
 */
inline void ExpectSameTablesAndPayload(const AddrMan& original, const AddrMan& back, const DataStream& written)
{
    EXPECT_EQ(back.CheckAddrmanForTest(), 0);
    for (const bool tried : {false, true}) {
        const auto want = original.ListEntries(tried);
        const auto got = back.ListEntries(tried);
        ASSERT_EQ(got.size(), want.size()) << tried;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(CService{got[i].first}, CService{want[i].first}) << tried << " " << i;
            EXPECT_EQ(got[i].second, want[i].second) << tried << " " << i;
        }
    }
    DataStream again{};
    again << back;
    EXPECT_TRUE(std::ranges::equal(again, written));
}

#endif // VESSARO_TEST_P2P_ADDRMAN_TEST_UTIL_H
