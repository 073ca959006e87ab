// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <netgroup.h>

#include <test/p2p/p2p_test_util.h>
#include <util/asmap.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CNetAddr Addr(const std::string& text) { return TestAddr(text); }

std::vector<unsigned char> Key(std::initializer_list<unsigned int> bytes)
{
    std::vector<unsigned char> v;
    for (const unsigned int b : bytes) v.push_back(static_cast<unsigned char>(b));
    return v;
}

} // namespace

TEST(NetGroupTest, PrefixKeys)
{
    const NetGroupManager netgroup{{}};
    const struct {
        std::string addr;
        std::vector<unsigned char> key;
    } cases[] = {
        {"8.8.4.4", Key({1, 8, 8})},
        {"8.8.200.9", Key({1, 8, 8})},
        {"::ffff:8.8.4.4", Key({1, 8, 8})},
        {"127.0.0.1", Key({0})},
        {"10.1.2.3", Key({0})},
        {"::1", Key({0})},
        {"2001:470:1:2::1", Key({2, 0x20, 0x01, 0x04, 0x70, 0x0F})},
        {"2001:470:1:3::1", Key({2, 0x20, 0x01, 0x04, 0x70, 0x0F})},
        {"2a01:4f8:1::1", Key({2, 0x2A, 0x01, 0x04, 0xF8})},
        {"2a01:4f8:2::1", Key({2, 0x2A, 0x01, 0x04, 0xF8})},
        // 6to4 and Teredo embed IPv4 and group by it.
        {"2002:0808:0404::1", Key({1, 8, 8})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(netgroup.GetGroup(Addr(c.addr)), c.key) << c.addr;
    }
    EXPECT_FALSE(netgroup.UsingASMap());
    EXPECT_TRUE(netgroup.GetASMapChecksum().IsNull());
}
