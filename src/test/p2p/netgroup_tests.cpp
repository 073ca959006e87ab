// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <netgroup.h>

#include <test/p2p/p2p_test_util.h>
#include <test/lib/hex.h>
#include <test/util/log_capture.h>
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

namespace {

/** The TREE map of test/models/asmap_encoder.py: 10.0.0.0/8 -> 65000, rest of 0.0.0.0/1 ->
 *  1000, 128.0.0.0/2 -> 3, 192.0.0.0/8 -> 33521664 (two branch bits, then six matched ones),
 *  rest of 192.0.0.0/2 -> 7, and 1000 for
 *  everything outside ::ffff:0:0/96. Bits of each byte least significant first. */
std::vector<bool> TreeMap()
{
    std::vector<bool> bits;
    for (const unsigned char byte : HexBytes("073edf1f607f80fd01f607d81f607f80fd01f607d81f607f80fdfff7ff4fde0f25dff30000400700db07f8ffffff0f")) {
        for (int k = 0; k < 8; ++k) bits.push_back(((byte >> k) & 1) != 0);
    }
    return bits;
}

} // namespace

TEST(NetGroupTest, ASMapKeys)
{
    const NetGroupManager netgroup{TreeMap()};
    ASSERT_TRUE(netgroup.UsingASMap());
    const struct {
        std::string addr;
        uint32_t asn;
        std::vector<unsigned char> key;
    } cases[] = {
        {"8.8.4.4", 1000, Key({2, 0xE8, 0x03, 0x00, 0x00})},
        {"::ffff:8.8.4.4", 1000, Key({2, 0xE8, 0x03, 0x00, 0x00})},
        {"2a01:4f8:1::1", 1000, Key({2, 0xE8, 0x03, 0x00, 0x00})}, // IPv6 of the same AS: same key
        {"130.1.1.1", 3, Key({2, 0x03, 0x00, 0x00, 0x00})},
        {"192.1.1.1", 33521664, Key({2, 0x00, 0x80, 0xFF, 0x01})},
        {"193.1.1.1", 7, Key({2, 0x07, 0x00, 0x00, 0x00})},
        {"200.1.1.1", 7, Key({2, 0x07, 0x00, 0x00, 0x00})},
        // Not routable: no AS, the single class byte.
        {"127.0.0.1", 0, Key({0})},
        {"10.1.2.3", 0, Key({0})},
        {"::1", 0, Key({0})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(netgroup.GetMappedAS(Addr(c.addr)), c.asn) << c.addr;
        EXPECT_EQ(netgroup.GetGroup(Addr(c.addr)), c.key) << c.addr;
    }
    // Checksum: double SHA-256 of the bit count and one byte per bit (Python hashlib).
    EXPECT_EQ(netgroup.GetASMapChecksum().GetHex(), "1b200bd8bad7a559800d0ab59ca5dca47d650b8d5a53d68f027655bdaf1c1c3f");
    std::vector<bool> changed = TreeMap();
    changed[0] = !changed[0];
    EXPECT_NE(NetGroupManager{changed}.GetASMapChecksum(), netgroup.GetASMapChecksum());
}

TEST(NetGroupTest, OverlayPrefixes)
{
    // Onion and I2P keep their top four bits, with or without an AS map.
    CNetAddr onion1;
    // Public key bytes 0x00..0x1F; name made with Python hashlib and base64.
    ASSERT_TRUE(onion1.SetFromSpecialName("aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion"));
    std::vector<unsigned char> raw1 = onion1.GetRawBytes();
    const NetGroupManager with_map{TreeMap()};
    const NetGroupManager without{{}};
    for (const NetGroupManager* ng : {&with_map, &without}) {
        EXPECT_EQ(ng->GetGroup(onion1), Key({3, static_cast<unsigned int>(raw1[0] | 0x0F)}));
        EXPECT_EQ(ng->GetMappedAS(onion1), 0u);
    }
}

TEST(NetGroupTest, HealthCheckLine)
{
    const NetGroupManager netgroup{TreeMap()};
    LogCapture log;
    netgroup.ASMapHealthCheck({Addr("8.8.4.4"), Addr("130.1.1.1"), Addr("2a01:4f8::1"), Addr("10.0.0.1")});
    EXPECT_TRUE(log.Contains("ASMap Health Check: 4 clearnet peers are mapped to 2 ASNs with 1 peers being unmapped"));
    netgroup.ASMapHealthCheck({});
    EXPECT_TRUE(log.Contains("ASMap Health Check: 0 clearnet peers are mapped to 0 ASNs with 0 peers being unmapped"));
}
