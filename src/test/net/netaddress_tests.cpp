// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected texts of IPv6 addresses follow RFC 5952; onion, I2P and internal names were computed
// with Python (hashlib.sha3_256, hashlib.sha256, base64.b32encode) as the Tor v3 address format
// and the I2P base32 form describe them.

#include <netaddress.h>

#include <hash.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <uint256.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Stores the four bytes in network order. The Assert guards the literals in the tables, since a
// typing error would otherwise test the zeroed address instead.
CNetAddr IPv4(const char* text)
{
    in_addr a{};
    Assert(inet_pton(AF_INET, text, &a) == 1);
    return CNetAddr{a};
}

// The scope is 0 unless given. Text in the mapped form ::ffff:a.b.c.d yields an IPv4 address, so
// the result is not necessarily in the IPv6 network.
CNetAddr IPv6(const char* text, uint32_t scope = 0)
{
    in6_addr a{};
    Assert(inet_pton(AF_INET6, text, &a) == 1);
    return CNetAddr{a, scope};
}

/** An address read from a version 2 record with the given id and bytes. */
CNetAddr FromAddrV2(uint8_t id, const std::vector<unsigned char>& bytes)
{
    // Lays the record out by hand: one id byte, the length as a compact size, then the raw bytes.
    // This allows ids and contents that no CNetAddr would write.
    DataStream s;
    s << id;
    PutCompactSize(s, bytes.size());
    s.write(std::as_bytes(std::span{bytes}));
    CNetAddr addr;
    s >> CNetAddr::V2(addr);
    // The reader must consume exactly this one record; leftover bytes would shift whatever follows
    // in a real stream.
    EXPECT_TRUE(s.empty());
    return addr;
}

// Goes through a version 2 record because the id is what marks the address as CJDNS.
// IPv6("fc00::1") holds the same sixteen bytes but belongs to another network, a difference
// several tests rely on.
CNetAddr CJDNS(const char* text)
{
    in6_addr a{};
    Assert(inet_pton(AF_INET6, text, &a) == 1);
    const auto* p = reinterpret_cast<const unsigned char*>(&a);
    return FromAddrV2(ADDRV2_CJDNS, {p, p + 16});
}

// Builds an address from an onion or I2P name; the name itself selects the network.
CNetAddr Special(const std::string& name)
{
    CNetAddr addr;
    Assert(addr.SetFromSpecialName(name));
    return addr;
}

// The V1 wrapper selects the legacy encoding for this one write, so the same object can also be
// passed to V2Hex.
template <typename T>
std::string V1Hex(const T& obj)
{
    DataStream s;
    s << CNetAddr::V1(obj);
    return HexOf(s);
}

template <typename T>
std::string V2Hex(const T& obj)
{
    DataStream s;
    s << CNetAddr::V2(obj);
    return HexOf(s);
}

// The key in this name is the byte sequence 00 to 1f, as OnionNames checks, which makes a
// misplaced byte easy to spot in the expected hex.
const std::string ONION_KEY_0_31{"aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion"};
const std::string ONION_KEY_FF{"777777777777777777777777777777777777777777777777777vpaqd.onion"};
const std::string I2P_NAME{"wpaqmczpcql4sohjtvq5kbzv35v3tt6h7vtrn5qlr5qvtcx7ugeq.b32.i2p"};
// The 32 bytes behind I2P_NAME, reused wherever the raw key is expected inside a longer encoding.
const std::string I2P_BYTES{"b3c1060b2f1417c938e99d61d50735df6bb9cfc7fd6716f60b8f61598affa189"};

} // namespace

// A default address counts as IPv6 with zero bytes. Failed or skipped reads fall back to this
// value, so it has to be unusable.
TEST(NetAddress, DefaultIsUnusable)
{
    const CNetAddr addr;
    EXPECT_TRUE(addr.IsIPv6());
    EXPECT_FALSE(addr.IsValidAddress());
    EXPECT_FALSE(addr.IsPubliclyRoutable());
    EXPECT_TRUE(addr.IsUnspecifiedAddress());
    EXPECT_EQ(addr.GetEffectiveNetwork(), NET_UNROUTABLE);
    EXPECT_EQ(addr.ToAddressString(), "::");
}

// The longest run of at least two zero groups becomes "::", the leftmost one on a tie. Leading
// zeros are dropped and letters are lower case. For 0:0:1:0:0:0:1:0 the runs are 2, 3 and 1 groups
// long, so the middle one goes and the text is 0:0:1::1:0.
TEST(NetAddress, IPv6TextCompression)
{
    struct Case {
        const char* in;
        // Printed after a percent sign as an unsigned decimal, up to 4294967295, and left out when
        // 0.
        uint32_t scope;
        const char* text;
    };
    const Case cases[] = {
        {"0:0:0:0:0:0:0:0", 0, "::"},
        {"0:0:0:0:0:0:0:1", 0, "::1"},
        {"1:0:0:0:0:0:0:0", 0, "1::"},
        {"2001:db8:0:0:1:0:0:1", 0, "2001:db8::1:0:0:1"}, // equal runs: the first is compressed
        {"1:0:1:0:1:0:1:0", 0, "1:0:1:0:1:0:1:0"},         // single zero groups stay
        {"fe80:0:0:0:0:0:0:1", 3, "fe80::1%3"},
        {"2001:db8:0:1:1:1:1:1", 0, "2001:db8:0:1:1:1:1:1"}, // RFC 5952 4.2.2
        {"2001:0:0:1:0:0:0:1", 0, "2001:0:0:1::1"},         // RFC 5952 4.2.3: the longer run
        {"2001:DB8:AAAA:BBBB:CCCC:DDDD:EEEE:0001", 0, "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 0, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"0:0:1:0:0:0:1:0", 4294967295u, "0:0:1::1:0%4294967295"},
        // Further cases checked against Python's ipaddress module.
        {"0:0:1:ffff:0:0:10:abc", 0, "::1:ffff:0:0:10:abc"},
        {"0:0:abc:0:abc:0:0:0", 0, "0:0:abc:0:abc::"},
        {"1:1:0:0:0:abc:1:0", 0, "1:1::abc:1:0"},
        {"10:abc:0:0:ffff:ffff:abc:0", 0, "10:abc::ffff:ffff:abc:0"},
        {"0:0:1:0:abc:0:abc:0", 0, "::1:0:abc:0:abc:0"},
        {"0:0:0:abc:ffff:0:abc:0", 0, "::abc:ffff:0:abc:0"},
        {"abc:0:1:ffff:abc:1:10:0", 0, "abc:0:1:ffff:abc:1:10:0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IPv6(c.in, c.scope).ToAddressString(), c.text) << c.in;
    }
    // Mapped IPv4 bytes are IPv4 addresses.
    EXPECT_EQ(IPv6("::ffff:1.2.3.4").ToAddressString(), "1.2.3.4");
    EXPECT_TRUE(IPv6("::ffff:1.2.3.4").IsIPv4());
}

// Valid and routable are separate answers: a loopback or private address is valid but not
// routable, while a routable one in this table is also valid. New rows should keep both columns
// explicit.
TEST(NetAddress, ClassificationTable)
{
    struct Case {
        CNetAddr addr;
        bool valid;
        bool routable;
    };
    // Neighbours on both sides pin the range edges: 172.31 is private but 172.15 and 172.32 are
    // not, and 100.127 is shared space but 100.63 and 100.128 are not. The documentation ranges
    // differ by family: the IPv4 ones are valid yet unroutable, 2001:db8::/32 is not even valid. A
    // CJDNS address has to start with fc, so fd00::1 is invalid there.
    const Case cases[] = {
        {IPv4("0.0.0.0"), false, false},
        {IPv4("255.255.255.255"), false, false},
        {IPv4("127.0.0.1"), true, false},
        {IPv4("0.1.2.3"), true, false},
        {IPv4("10.1.2.3"), true, false},
        {IPv4("172.31.0.1"), true, false},
        {IPv4("172.32.0.1"), true, true},
        {IPv4("172.15.255.255"), true, true},
        {IPv4("192.168.0.1"), true, false},
        {IPv4("198.19.0.1"), true, false},
        {IPv4("198.20.0.1"), true, true},
        {IPv4("169.254.1.1"), true, false},
        {IPv4("100.127.0.1"), true, false},
        {IPv4("100.128.0.1"), true, true},
        {IPv4("100.63.255.255"), true, true},
        {IPv4("203.0.113.5"), true, false},
        {IPv4("192.0.2.1"), true, false},
        {IPv4("198.51.100.1"), true, false},
        {IPv4("8.8.8.8"), true, true},
        {IPv6("::"), false, false},
        {IPv6("::1"), true, false},
        {IPv6("2001:db8::1"), false, false},
        {IPv6("fc00::1"), true, false},
        {IPv6("fd00::1"), true, false},
        {IPv6("fe80::1"), true, false},
        {IPv6("fe80:1::1"), true, true}, // outside fe80::/64
        {IPv6("2001:10::1"), true, false},
        {IPv6("2001:20::1"), true, false},
        {IPv6("2001:30::1"), true, true},
        {IPv6("2001:0:0:0:0:0:f5ff:fffe"), true, true},
        {IPv6("2002:102:304::1"), true, true},
        {IPv6("64:ff9b::102:304"), true, true},
        {IPv6("2001:470::1"), true, true},
        {IPv6("2606:4700::1"), true, true},
        {CJDNS("fc00::1"), true, true},
        {CJDNS("fd00::1"), false, false},
        {Special(ONION_KEY_0_31), true, true},
        {Special(I2P_NAME), true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.addr.IsValidAddress(), c.valid) << c.addr.ToAddressString();
        EXPECT_EQ(c.addr.IsPubliclyRoutable(), c.routable) << c.addr.ToAddressString();
        // The effective network is the real one for a routable address and NET_UNROUTABLE
        // otherwise; internal addresses, tested under EmbeddedIPv4, are the exception.
        EXPECT_EQ(c.addr.GetEffectiveNetwork(), c.routable ? c.addr.GetNetwork() : NET_UNROUTABLE)
            << c.addr.ToAddressString();
    }
}

TEST(NetAddress, RangeTests)
{
    EXPECT_TRUE(IPv6("2001::1").IsTeredo());
    // The Teredo prefix is 32 bits long, so the second group has to be zero.
    EXPECT_FALSE(IPv6("2001:1::1").IsTeredo());
    EXPECT_TRUE(IPv6("2002::1").Is6to4());
    EXPECT_TRUE(IPv6("64:ff9b::1").IsNat64());
    EXPECT_FALSE(IPv6("64:ff9b:1::1").IsNat64());
    // The translated form has a zero group between ffff and the IPv4 part. Without that group the
    // text would be the mapped form, which becomes plain IPv4.
    EXPECT_TRUE(IPv6("::ffff:0:1.2.3.4").IsIPv4Translated());
    EXPECT_TRUE(IPv6("2001:470:1::").IsInHeNetPrefix());
    // The two ranges are 28 bits long and adjacent: 2001:10 to 2001:1f for the first, 2001:20 to
    // 2001:2f for the second.
    EXPECT_TRUE(IPv6("2001:1f::").IsOrchid());
    EXPECT_FALSE(IPv6("2001:1f::").IsOrchidV2());
    EXPECT_TRUE(IPv6("2001:2f::").IsOrchidV2());
    // The prefix is seven bits, fc and fd in the first byte, so fe falls just outside.
    EXPECT_TRUE(IPv6("fdff::").IsUniqueLocalIPv6());
    EXPECT_FALSE(IPv6("fe00::").IsUniqueLocalIPv6());
    EXPECT_TRUE(IPv6("2001:db8:ffff::").IsDocumentationIPv6());
    EXPECT_FALSE(CJDNS("fc00::1").IsUniqueLocalIPv6()); // a CJDNS address is no IPv6 address
    EXPECT_TRUE(IPv4("100.64.0.0").IsSharedIPv4());
    EXPECT_TRUE(IPv4("198.18.0.0").IsBenchmarkIPv4());
    EXPECT_FALSE(IPv4("10.0.0.1").Is6to4());
    EXPECT_TRUE(IPv4("0.0.0.0").IsUnspecifiedAddress());
    // One nonzero byte is enough to leave the unspecified address.
    EXPECT_FALSE(IPv4("0.0.0.1").IsUnspecifiedAddress());
    EXPECT_TRUE(IPv6("::1").IsLocalAddress());
    EXPECT_FALSE(IPv6("::2").IsLocalAddress());
}

TEST(NetAddress, EmbeddedIPv4)
{
    struct Case {
        CNetAddr addr;
        uint32_t ipv4;
    };
    // Each tunnel form hides the IPv4 address in a different place. Teredo stores it inverted:
    // f5ff:fffe becomes 0a00:0001, which is 10.0.0.1. That the embedded address is private does
    // not matter here; the outer address decides about routability.
    const Case cases[] = {
        {IPv4("1.2.3.4"), 0x01020304},
        {IPv6("2001:0:0:0:0:0:f5ff:fffe"), 0x0A000001}, // Teredo: inverted bits
        {IPv6("2002:102:304::1"), 0x01020304},          // 6to4: bytes 2 to 5
        {IPv6("64:ff9b::506:708"), 0x05060708},         // NAT64
        {IPv6("::ffff:0:506:708"), 0x05060708},         // IPv4-translated
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.addr.EmbedsIPv4()) << c.addr.ToAddressString();
        EXPECT_EQ(c.addr.GetEmbeddedIPv4(), c.ipv4) << c.addr.ToAddressString();
        // A tunnel address is grouped with the IPv4 address it carries, not with native IPv6.
        EXPECT_EQ(c.addr.GetGroupingNetwork(), NET_IPV4) << c.addr.ToAddressString();
    }
    EXPECT_FALSE(IPv4("10.0.0.1").EmbedsIPv4()); // not routable
    EXPECT_FALSE(IPv6("2606:4700::1").EmbedsIPv4());
    EXPECT_EQ(IPv6("2606:4700::1").GetGroupingNetwork(), NET_IPV6);
    EXPECT_EQ(IPv4("10.0.0.1").GetGroupingNetwork(), NET_UNROUTABLE);

    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternalFromName("seed.vessaro.example"));
    // An internal address has a group of its own, although it is neither valid nor routable.
    EXPECT_EQ(internal.GetGroupingNetwork(), NET_INTERNAL);
    EXPECT_EQ(internal.GetEffectiveNetwork(), NET_INTERNAL);
}

// The scope takes no part in equality or ordering, so the two must agree: a and b are equal and
// neither is less. The scope still shows in the text.
TEST(NetAddress, ScopeAndOrdering)
{
    const CNetAddr a = IPv6("fe80::1", 1);
    const CNetAddr b = IPv6("fe80::1", 2);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_EQ(a.ToAddressString(), "fe80::1%1");

    const CNetAddr v4 = IPv4("255.255.255.254");
    const CNetAddr v6 = IPv6("::2");
    const CNetAddr onion = Special(ONION_KEY_0_31);
    EXPECT_TRUE(v4 < v6);
    EXPECT_TRUE(v6 < onion);
    EXPECT_TRUE(v4 < onion);
    EXPECT_FALSE(onion < v4);
    EXPECT_TRUE(IPv4("1.2.3.4") < IPv4("1.2.3.5"));
    // If bytes were compared as signed, 128 would be negative and sort before 127.
    EXPECT_TRUE(IPv4("1.2.3.127") < IPv4("1.2.3.128")); // unsigned byte order

    // AssignAddress keeps this address's scope.
    CNetAddr c = IPv6("fe80::2", 7);
    c.AssignAddress(IPv4("1.2.3.4"));
    EXPECT_EQ(c, IPv4("1.2.3.4"));
    CNetAddr d = IPv6("fe80::2", 7);
    d.AssignAddress(IPv6("fe80::3", 9));
    // The text has to be compared here, since equality would not reveal the scope: fe80::3 arrives
    // with scope 9 and is shown with the old 7.
    EXPECT_EQ(d.ToAddressString(), "fe80::3%7");
}

// A name consists of 56 base32 characters and the suffix. The characters stand for 35 bytes: the
// 32-byte key, a two-byte checksum and a version byte. The key alone is stored, so printing has to
// rebuild the rest.
TEST(NetAddress, OnionNames)
{
    CNetAddr addr;
    ASSERT_TRUE(addr.SetFromOnionName(ONION_KEY_0_31));
    EXPECT_TRUE(addr.IsTor());
    EXPECT_EQ(addr.ToAddressString(), ONION_KEY_0_31);
    EXPECT_EQ(HexStrOf(addr.GetRawBytes()), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    EXPECT_EQ(Special(ONION_KEY_FF).ToAddressString(), ONION_KEY_FF);
    // Pins the first checksum byte on its own, which separates a checksum error from a base32
    // error when the round trip above fails.
    EXPECT_EQ(OnionChecksum(std::span<const uint8_t, 32>{addr.GetRawBytes().data(), 32})[0], 0xb5);

    // The body in capitals decodes; the suffix must be lower case.
    const std::string upper_body = UppercaseAscii(ONION_KEY_0_31.substr(0, 56)) + ".onion";
    CNetAddr upper;
    ASSERT_TRUE(upper.SetFromSpecialName(upper_body));
    EXPECT_EQ(upper, addr);

    // Each entry breaks one condition: suffix case, version, checksum, length, trailing text or
    // alphabet. The second version entry has a checksum that matches its own version byte, so it
    // must be refused for the version itself and not by way of the checksum.
    const std::string refused[] = {
        ONION_KEY_0_31.substr(0, 56) + ".ONION",
        "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3keac.onion", // version byte 2
        "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyprozyc.onion", // version 2, its own checksum
        "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3iead.onion", // checksum changed
        "aaaqeayeaudaocaj.onion",                                         // retired 16-character form
        ".onion",
        "onion",
        "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kea.onion",  // 55 characters
        "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion.", // trailing dot
        "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3ke1d.onion", // not base32
    };
    for (const auto& name : refused) {
        // Starts from a real address to show that a refused name leaves the object as it was.
        CNetAddr unchanged = IPv4("1.2.3.4");
        EXPECT_FALSE(unchanged.SetFromSpecialName(name)) << name;
        EXPECT_EQ(unchanged, IPv4("1.2.3.4")) << name;
    }

    // A zero byte anywhere is refused before decoding.
    std::string with_nul = ONION_KEY_0_31;
    // The zero byte is appended to the std::string, because a plain C string literal would simply
    // end there and lose it.
    with_nul.push_back('\0');
    EXPECT_FALSE(CNetAddr{}.SetFromSpecialName(with_nul));
}

TEST(NetAddress, I2PNames)
{
    const CNetAddr addr = Special(I2P_NAME);
    EXPECT_TRUE(addr.IsI2P());
    EXPECT_EQ(HexStrOf(addr.GetRawBytes()), I2P_BYTES);
    EXPECT_EQ(addr.ToAddressString(), I2P_NAME);

    // The suffix is case-insensitive.
    const std::string upper_suffix = I2P_NAME.substr(0, 52) + ".B32.I2P";
    EXPECT_EQ(Special(upper_suffix), addr);

    // Shared by the refusals below and compared once at the end, so one that wrote something would
    // show there.
    CNetAddr other;
    // A full name has 60 characters, 52 of base32 and 8 of suffix, and both neighbouring lengths
    // are refused.
    EXPECT_FALSE(other.SetFromI2PName(I2P_NAME.substr(1)));        // 59 characters
    EXPECT_FALSE(other.SetFromI2PName("a" + I2P_NAME));            // 61 characters
    EXPECT_FALSE(other.SetFromI2PName(I2P_NAME.substr(0, 52) + ".b32.i2q"));
    std::string bad_char = I2P_NAME;
    // The base32 alphabet has the letters and the digits 2 to 7, so 1 cannot occur.
    bad_char[0] = '1';
    EXPECT_FALSE(other.SetFromI2PName(bad_char));
    std::string trailing_bits = I2P_NAME;
    // 52 characters carry 260 bits but the key needs 256, so the low four bits of the last
    // character must be zero. The original q is 10000 in binary; r is 10001 and sets a spare bit.
    trailing_bits[51] = 'r'; // the last character carries bits beyond the 32 bytes
    EXPECT_FALSE(other.SetFromI2PName(trailing_bits));
    EXPECT_EQ(other, CNetAddr{});
}

// The same name gives the same address, so a name can stand for a source that has no network
// address. The result is kept out of the valid and routable sets.
TEST(NetAddress, InternalNames)
{
    CNetAddr a, b;
    ASSERT_TRUE(a.SetInternalFromName("seed.vessaro.example"));
    ASSERT_TRUE(b.SetInternalFromName("seed.vessaro.example"));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.IsInternalAddress());
    EXPECT_FALSE(a.IsValidAddress());
    EXPECT_FALSE(a.IsPubliclyRoutable());
    // The text shows 16 base32 characters, that is 80 bits or ten of the sixteen bytes. The
    // remaining six are the leading prefix fd6b88c08724, by which LegacyBytes recognizes the kind.
    EXPECT_EQ(a.ToAddressString(), "72eqflcswxuqksua.internal");
    EXPECT_EQ(HexStrOf(a.GetRawBytes()), "fd6b88c08724fe8902ac52b5e9054a80");

    CNetAddr c;
    ASSERT_TRUE(c.SetInternalFromName("a"));
    EXPECT_EQ(c.ToAddressString(), "zklycewkdo64v6wc.internal");

    CNetAddr d = IPv4("1.2.3.4");
    // An empty name is refused and the earlier address stays.
    EXPECT_FALSE(d.SetInternalFromName(""));
    EXPECT_EQ(d, IPv4("1.2.3.4"));
}

// The sixteen-byte form has no field for the network, so the leading bytes decide. The last row is
// a near miss: fffe in place of ffff keeps the address in IPv6.
TEST(NetAddress, LegacyBytes)
{
    struct Case {
        const char* bytes;
        Network net;
        const char* text;
    };
    const Case cases[] = {
        {"00000000000000000000ffff01020304", NET_IPV4, "1.2.3.4"},
        {"fd87d87eeb430001020304050607080a", NET_IPV6, "::"}, // retired onion: unusable
        {"fd6b88c08724fe8902ac52b5e9054a80", NET_INTERNAL, "72eqflcswxuqksua.internal"},
        {"20010db8000000000000000000000001", NET_IPV6, "2001:db8::1"},
        {"00000000000000000000fffe01020304", NET_IPV6, "::fffe:102:304"},
    };
    for (const auto& c : cases) {
        const auto bytes = HexBytes(c.bytes);
        CNetAddr addr;
        addr.SetFromLegacyBytes(bytes);
        EXPECT_EQ(addr.GetNetwork(), c.net) << c.bytes;
        EXPECT_EQ(addr.ToAddressString(), c.text) << c.bytes;
    }
}

// Scores how well one of our addresses suits a given partner. The object is our address and the
// argument is the partner, so swapping them gives other numbers: onion from an IPv4 partner is 1,
// while IPv4 from an onion partner is 4.
TEST(NetAddress, ReachabilityTable)
{
    const CNetAddr v4 = IPv4("8.8.8.8");
    const CNetAddr v6 = IPv6("2606:4700::1");
    const CNetAddr v6_tunnel = IPv6("2002:102:304::1");
    const CNetAddr teredo = IPv6("2001:0:0:0:0:0:f5ff:fffe");
    const CNetAddr onion = Special(ONION_KEY_0_31);
    const CNetAddr i2p = Special(I2P_NAME);
    const CNetAddr cjdns = CJDNS("fc00::1");
    const CNetAddr unroutable = IPv4("10.0.0.1");

    // Rows: partner; columns: our IPv4, IPv6, Teredo, onion, I2P, CJDNS.
    const CNetAddr ours[] = {v4, v6, teredo, onion, i2p, cjdns};
    struct Row {
        CNetAddr partner;
        // One number per entry of ours; a column added there needs a new size here and in the
        // loop.
        int scores[6];
    };
    // A native IPv6 address scores 5 for an IPv6 partner but 3 for a Teredo one, and our Teredo
    // address gets 2 from both. Onion, I2P and CJDNS reach 6 from a partner on their own network.
    // An I2P or CJDNS partner gives 1 to the other networks.
    const Row rows[] = {
        {v4, {4, 1, 1, 1, 1, 1}},
        {v6, {4, 5, 2, 1, 1, 1}},
        {teredo, {4, 3, 2, 1, 1, 1}},
        {onion, {4, 1, 1, 6, 1, 1}},
        {i2p, {1, 1, 1, 1, 6, 1}},
        {cjdns, {1, 1, 1, 1, 1, 6}},
        {unroutable, {4, 3, 2, 6, 1, 1}},
    };
    for (const auto& row : rows) {
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(ours[i].ReachabilityFrom(row.partner), row.scores[i])
                << ours[i].ToAddressString() << " from " << row.partner.ToAddressString();
        }
    }
    // A 6to4 address rates lower than the native IPv6 address, 3 against 5, for the same partner.
    EXPECT_EQ(v6_tunnel.ReachabilityFrom(v6), 3);
    // An unroutable address of our own scores 0 here, whereas an unroutable partner still gets the
    // scores of the last table row.
    EXPECT_EQ(unroutable.ReachabilityFrom(v4), 0);
    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternalFromName("x"));
    EXPECT_EQ(internal.ReachabilityFrom(v4), 0);
    EXPECT_EQ(v4.ReachabilityFrom(internal), 4); // an internal partner counts as unroutable
}

TEST(NetAddress, SocketFamilyAndCopies)
{
    EXPECT_EQ(IPv4("1.2.3.4").GetSocketFamily(), AF_INET);
    EXPECT_EQ(IPv6("::1").GetSocketFamily(), AF_INET6);
    EXPECT_EQ(CJDNS("fc00::1").GetSocketFamily(), AF_INET6);
    // An onion address has no socket address form, hence AF_UNSPEC.
    EXPECT_EQ(Special(ONION_KEY_0_31).GetSocketFamily(), AF_UNSPEC);

    in_addr a4{};
    in6_addr a6{};
    EXPECT_TRUE(IPv4("1.2.3.4").CopyToInAddr(&a4));
    EXPECT_EQ(ntohl(a4.s_addr), 0x01020304u);
    // The copy functions report a network mismatch through their result, so the caller has to
    // check it before using the struct.
    EXPECT_FALSE(IPv6("::1").CopyToInAddr(&a4));
    // A CJDNS address is copied like IPv6, since it has sixteen bytes too; the network is lost in
    // the copy.
    EXPECT_TRUE(CJDNS("fc00::1").CopyToIn6Addr(&a6));
    EXPECT_EQ(a6.s6_addr[0], 0xFC);
    EXPECT_FALSE(IPv4("1.2.3.4").CopyToIn6Addr(&a6));
}

TEST(NetAddress, LegacyEncoding)
{
    // IPv4 is written in mapped form, ten zero bytes and ffff before the four address bytes, which
    // keeps the length at sixteen.
    EXPECT_EQ(V1Hex(IPv4("1.2.3.4")), "00000000000000000000ffff01020304");
    EXPECT_EQ(V1Hex(IPv6("2001:db8::1")), "20010db8000000000000000000000001");
    // Networks without a legacy form write zeros, which read back as the unusable default.
    for (const CNetAddr& addr : {Special(ONION_KEY_0_31), Special(I2P_NAME), CJDNS("fc00::1")}) {
        EXPECT_FALSE(addr.FitsLegacyEncoding());
        EXPECT_EQ(V1Hex(addr), std::string(32, '0'));
        DataStream s;
        s << CNetAddr::V1(addr);
        // Starts as a real address, so the comparison proves that reading the zeros overwrote it.
        CNetAddr back = IPv4("1.2.3.4");
        s >> CNetAddr::V1(back);
        EXPECT_EQ(back, CNetAddr{});
    }
    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternalFromName("seed.vessaro.example"));
    EXPECT_TRUE(internal.FitsLegacyEncoding());
    EXPECT_EQ(V1Hex(internal), "fd6b88c08724fe8902ac52b5e9054a80");

    // Legacy reading keeps the scope of the address read into.
    DataStream s = HexAs<DataStream>("fe800000000000000000000000000001");
    CNetAddr scoped = IPv6("fe80::5", 4);
    s >> CNetAddr::V1(scoped);
    EXPECT_EQ(scoped.ToAddressString(), "fe80::1%4");

    // Fifteen bytes, one short of the fixed length, so the read has to throw.
    DataStream short_stream = HexAs<DataStream>("00000000000000000000ffff010203");
    CNetAddr addr;
    EXPECT_THROW(short_stream >> CNetAddr::V1(addr), std::ios_base::failure);
}

// A record is the network id, the length and the bytes: 01, 04 and 01020304 for 1.2.3.4. The
// length byte 20 of the onion and I2P records is hex for 32.
TEST(NetAddress, AddrV2Writing)
{
    EXPECT_EQ(V2Hex(IPv4("1.2.3.4")), "010401020304");
    EXPECT_EQ(V2Hex(IPv6("2001:db8::1")), "021020010db8000000000000000000000001");
    EXPECT_EQ(V2Hex(Special(ONION_KEY_0_31)), "0420000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    EXPECT_EQ(V2Hex(Special(I2P_NAME)), "0520" + I2P_BYTES);
    EXPECT_EQ(V2Hex(CJDNS("fc00::1")), "0610fc000000000000000000000000000001");
    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternalFromName("seed.vessaro.example"));
    // Internal addresses have no id of their own. They are written under the IPv6 id, and the
    // reader recognizes them again by their prefix.
    EXPECT_EQ(V2Hex(internal), "0210fd6b88c08724fe8902ac52b5e9054a80");
}

TEST(NetAddress, AddrV2RoundTrips)
{
    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternalFromName("seed.vessaro.example"));
    for (const CNetAddr& addr : {IPv4("1.2.3.4"), IPv6("2606:4700::1"), Special(ONION_KEY_0_31), Special(ONION_KEY_FF),
                                 Special(I2P_NAME), CJDNS("fc00::1"), internal}) {
        DataStream s;
        s << CNetAddr::V2(addr);
        CNetAddr back;
        s >> CNetAddr::V2(back);
        EXPECT_EQ(back, addr) << addr.ToAddressString();
        // Checked on its own because an internal address travels under the IPv6 id and has to
        // return to its own network.
        EXPECT_EQ(back.GetNetwork(), addr.GetNetwork());
        EXPECT_TRUE(s.empty());
    }
    // The version 2 reader clears the scope.
    DataStream s = HexAs<DataStream>("0210fe800000000000000000000000000001");
    // Starts with scope 4, which must be gone afterwards; the legacy reader would have kept it.
    CNetAddr scoped = IPv6("fe80::5", 4);
    s >> CNetAddr::V2(scoped);
    EXPECT_EQ(scoped.ToAddressString(), "fe80::1");
}

TEST(NetAddress, AddrV2Reading)
{
    // Known ids with the right lengths.
    EXPECT_EQ(FromAddrV2(1, {1, 2, 3, 4}), IPv4("1.2.3.4"));
    EXPECT_TRUE(FromAddrV2(6, HexBytes("fc000000000000000000000000000001")).IsCJDNS());

    // IPv6 bytes that hide other kinds.
    EXPECT_EQ(FromAddrV2(2, HexBytes("00000000000000000000ffff01020304")), CNetAddr{});
    EXPECT_EQ(FromAddrV2(2, HexBytes("fd87d87eeb430001020304050607080a")), CNetAddr{});
    const CNetAddr internal = FromAddrV2(2, HexBytes("fd6b88c08724fe8902ac52b5e9054a80"));
    EXPECT_TRUE(internal.IsInternalAddress());
    EXPECT_EQ(internal.ToAddressString(), "72eqflcswxuqksua.internal");

    // Unknown ids (the retired onion id among them) are skipped; the next record is read normally.
    for (const char* hex : {"030a00010203040506070809" "010401020304",
                            "000401020304" "010401020304",
                            "07020102" "010401020304"}) {
        DataStream s = HexAs<DataStream>(hex);
        // The first address holds a value beforehand, so skipping a record must also reset its
        // target and not just move the stream on.
        CNetAddr first = IPv4("9.9.9.9"), second;
        s >> CNetAddr::V2(first) >> CNetAddr::V2(second);
        EXPECT_EQ(first, CNetAddr{}) << hex;
        EXPECT_FALSE(first.IsValidAddress());
        EXPECT_EQ(second, IPv4("1.2.3.4")) << hex;
        EXPECT_TRUE(s.empty());
    }

    // Id 200 with 512 bytes is skipped; with 513 it is refused before the id is looked at.
    {
        // The bytes fd0002 are the compact size 512: the marker fd and then 0x0200 with the low
        // byte first. 1024 hex digits supply the 512 bytes.
        DataStream s = HexAs<DataStream>("c8fd0002" + std::string(1024, '0'));
        CNetAddr addr;
        s >> CNetAddr::V2(addr);
        EXPECT_EQ(addr, CNetAddr{});
        EXPECT_TRUE(s.empty());
    }
    struct Bad {
        std::string hex;
        const char* message;
    };
    // The rows also pin the order of the checks. With 513 bytes even the known id 1 reports the
    // general limit, not its expected length of 4. 01fd0400 codes the length 4 in three bytes
    // where one would do. A short known record fails in read(), a short unknown one in ignore().
    const Bad bad[] = {
        {"c8fd0102" + std::string(1026, '0'), "Address too long: 513 > 512"},
        {"01fd0102" + std::string(1026, '0'), "Address too long: 513 > 512"},
        {"0110" + std::string(32, '0'), "BIP155 IPv4 address with length 16 (should be 4)"},
        {"0204" + std::string(8, '0'), "BIP155 IPv6 address with length 4 (should be 16)"},
        {"0410" + std::string(32, '0'), "BIP155 TORv3 address with length 16 (should be 32)"},
        {"0500", "BIP155 I2P address with length 0 (should be 32)"},
        {"0620" + std::string(64, '0'), "BIP155 CJDNS address with length 32 (should be 16)"},
        {"01fd0400", "non-canonical ReadCompactSize()"},
        {"0104010203", "DataStream::read(): end of data"},
        {"0905010203", "DataStream::ignore(): end of data"},
        {"01", "DataStream::read(): end of data"},
    };
    for (const auto& b : bad) {
        DataStream s = HexAs<DataStream>(b.hex);
        CNetAddr addr;
        try {
            s >> CNetAddr::V2(addr);
            // Without this line a record accepted by mistake would pass the loop in silence.
            ADD_FAILURE() << "no failure for " << b.hex;
        } catch (const std::ios_base::failure& e) {
            EXPECT_STREQ(e.what(), b.message) << b.hex;
        }
    }
}

TEST(NetAddress, AddrV2OnSpanReader)
{
    // A stream without ignore() skips unknown records by reading them.
    const auto bytes = HexBytes("0903aabbcc" "010401020304");
    // The reader works on a view of the bytes, so the vector has to outlive it.
    SpanReader reader{std::span<const unsigned char>{bytes}};
    CNetAddr first, second;
    reader >> CNetAddr::V2(first) >> CNetAddr::V2(second);
    EXPECT_EQ(first, CNetAddr{});
    // The three unknown bytes must be consumed exactly; one too few or too many would misread this
    // second record.
    EXPECT_EQ(second, IPv4("1.2.3.4"));
    EXPECT_TRUE(reader.empty());
}

namespace {
CService Service(const CNetAddr& addr, uint16_t port) { return CService{addr, port}; }

// Takes the mask as an address. Calling a function also keeps braces out of the macro arguments,
// where the preprocessor would split at the comma inside CSubNet{a, b}; the direct uses below are
// put in parentheses for that reason.
CSubNet Subnet(const CNetAddr& addr, const CNetAddr& mask) { return CSubNet{addr, mask}; }
} // namespace

// IPv6 and CJDNS texts contain colons and are bracketed before the port, with the scope inside the
// brackets. Onion and I2P names need no brackets.
TEST(NetService, TextAndKeyBytes)
{
    EXPECT_EQ(Service(IPv4("1.2.3.4"), 8555).ToAddressPortString(), "1.2.3.4:8555");
    // Every octet width and both port extremes.
    EXPECT_EQ(Service(IPv4("0.0.0.0"), 0).ToAddressPortString(), "0.0.0.0:0");
    EXPECT_EQ(Service(IPv4("255.255.255.255"), 65535).ToAddressPortString(), "255.255.255.255:65535");
    EXPECT_EQ(Service(IPv4("10.99.100.7"), 10).ToAddressPortString(), "10.99.100.7:10");
    EXPECT_EQ(IPv4("192.168.0.100").ToAddressString(), "192.168.0.100");
    EXPECT_EQ(Service(IPv6("::1"), 8332).ToAddressPortString(), "[::1]:8332");
    EXPECT_EQ(Service(IPv6("fe80::1", 2), 80).ToAddressPortString(), "[fe80::1%2]:80");
    EXPECT_EQ(Service(CJDNS("fc00::1"), 1).ToAddressPortString(), "[fc00::1]:1");
    EXPECT_EQ(Service(Special(ONION_KEY_0_31), 0).ToAddressPortString(), ONION_KEY_0_31 + ":0");
    EXPECT_EQ(Service(Special(I2P_NAME), 65535).ToAddressPortString(), I2P_NAME + ":65535");

    // The key is the address bytes followed by the port with its high byte first: 8555 is 0x216b.
    // IPv4 uses the sixteen-byte mapped form here too.
    EXPECT_EQ(HexStrOf(Service(IPv4("1.2.3.4"), 8555).GetKeyBytes()), "00000000000000000000ffff01020304216b");
    EXPECT_EQ(HexStrOf(Service(CJDNS("fc00::1"), 0x0102).GetKeyBytes()), "fc0000000000000000000000000000010102");
    // An I2P key has 34 bytes and an IPv6 one 18, so users of the key cannot assume a fixed
    // length.
    EXPECT_EQ(HexStrOf(Service(Special(I2P_NAME), 1).GetKeyBytes()), I2P_BYTES + "0001");
    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternalFromName("seed.vessaro.example"));
    EXPECT_EQ(HexStrOf(Service(internal, 2).GetKeyBytes()), "fd6b88c08724fe8902ac52b5e9054a800002");
}

TEST(NetService, EqualityAndOrder)
{
    EXPECT_EQ(Service(IPv6("fe80::1", 1), 5), Service(IPv6("fe80::1", 2), 5));
    EXPECT_NE(Service(IPv4("1.2.3.4"), 5), Service(IPv4("1.2.3.4"), 6));
    EXPECT_TRUE(Service(IPv4("1.2.3.4"), 9) < Service(IPv4("1.2.3.5"), 1));
    EXPECT_TRUE(Service(IPv4("1.2.3.4"), 1) < Service(IPv4("1.2.3.4"), 2));
    EXPECT_FALSE(Service(IPv4("1.2.3.4"), 2) < Service(IPv4("1.2.3.4"), 2));
}

TEST(NetService, SockAddrConversions)
{
    sockaddr_storage storage{};
    auto* sa = reinterpret_cast<sockaddr*>(&storage);

    // One byte less than a sockaddr_in needs; the call fails and leaves the length as it was.
    socklen_t len = 15;
    EXPECT_FALSE(Service(IPv4("1.2.3.4"), 8555).ToSockAddr(sa, &len));
    EXPECT_EQ(len, 15u);
    // The length works in both directions: the room available going in, the bytes used coming out.
    len = sizeof(storage);
    ASSERT_TRUE(Service(IPv4("1.2.3.4"), 8555).ToSockAddr(sa, &len));
    EXPECT_EQ(len, 16u);
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&storage);
    EXPECT_EQ(sin->sin_family, AF_INET);
    EXPECT_EQ(ntohs(sin->sin_port), 8555);
    EXPECT_EQ(ntohl(sin->sin_addr.s_addr), 0x01020304u);
    CService back;
    ASSERT_TRUE(back.SetFromSockAddr(sa, len));
    EXPECT_EQ(back, Service(IPv4("1.2.3.4"), 8555));
    // The right family with another length is refused and changes nothing.
    EXPECT_FALSE(back.SetFromSockAddr(sa, 28));
    EXPECT_EQ(back, Service(IPv4("1.2.3.4"), 8555));

    // One byte less than a sockaddr_in6.
    len = 27;
    EXPECT_FALSE(Service(IPv6("fe80::1", 3), 80).ToSockAddr(sa, &len));
    len = 28;
    ASSERT_TRUE(Service(IPv6("fe80::1", 3), 80).ToSockAddr(sa, &len));
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    EXPECT_EQ(sin6->sin6_family, AF_INET6);
    EXPECT_EQ(sin6->sin6_scope_id, 3u);
    EXPECT_EQ(sin6->sin6_flowinfo, 0u);
    ASSERT_TRUE(back.SetFromSockAddr(sa, len));
    // The scope survives the way through sin6_scope_id and back.
    EXPECT_EQ(back.ToAddressPortString(), "[fe80::1%3]:80");

    // A mapped IPv4 socket address becomes an IPv4 service.
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = htons(7);
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:5.6.7.8", &mapped.sin6_addr), 1);
    EXPECT_EQ(CService{mapped}.ToAddressPortString(), "5.6.7.8:7");

    len = sizeof(storage);
    EXPECT_FALSE(Service(Special(ONION_KEY_0_31), 1).ToSockAddr(sa, &len));
    EXPECT_FALSE(Service(Special(I2P_NAME), 1).ToSockAddr(sa, &len));
    ASSERT_TRUE(Service(CJDNS("fc00::1"), 1).ToSockAddr(sa, &len));
    // CJDNS uses the IPv6 socket family. The network is not part of the socket address, so it
    // cannot be read back from there.
    EXPECT_EQ(sa->sa_family, AF_INET6);

    // A family other than IPv4 and IPv6 is refused even with a plausible length.
    storage.ss_family = AF_UNIX;
    EXPECT_FALSE(back.SetFromSockAddr(sa, sizeof(sockaddr_in)));
}

TEST(NetSubnet, PrefixLength)
{
    // The host bits are cleared on construction, so .77 is stored as .0 and equal networks compare
    // equal however they were written.
    const CSubNet net{IPv4("192.168.1.77"), 24};
    ASSERT_TRUE(net.IsValidSubnet());
    EXPECT_EQ(net.ToSubnetString(), "192.168.1.0/24");
    EXPECT_TRUE(net.Contains(IPv4("192.168.1.200")));
    EXPECT_FALSE(net.Contains(IPv4("192.168.2.1")));
    EXPECT_FALSE(net.Contains(IPv6("2606::1")));

    EXPECT_EQ((CSubNet{IPv4("1.2.3.4"), 0}).ToSubnetString(), "0.0.0.0/0");
    // 17 bits cover two octets and the top bit of the third, so 255 there becomes 128.
    EXPECT_EQ((CSubNet{IPv4("255.255.255.255"), 17}).ToSubnetString(), "255.255.128.0/17");
    // 33 bits keep the first two groups and the top bit of the third, so ffff becomes 8000.
    EXPECT_EQ((CSubNet{IPv6("2001:db8:ffff::1"), 33}).ToSubnetString(), "2001:db8:8000::/33");
    // The scope of the address stays in the subnet text.
    EXPECT_EQ((CSubNet{IPv6("fe80::1", 5), 128}).ToSubnetString(), "fe80::1%5/128");

    // Two prefixes are longer than the address, and two networks take no prefix at all.
    for (const CSubNet& bad : {CSubNet{IPv4("1.2.3.4"), 33}, CSubNet{IPv6("::1"), 129},
                               CSubNet{Special(ONION_KEY_0_31), 8}, CSubNet{CJDNS("fc00::1"), 8}}) {
        EXPECT_FALSE(bad.IsValidSubnet());
        // The fallback text looks like a network that matches everything, yet an invalid subnet
        // contains nothing. Callers have to ask IsValidSubnet() and not go by the text.
        EXPECT_EQ(bad.ToSubnetString(), "::/0");
        EXPECT_FALSE(bad.Contains(IPv4("1.2.3.4")));
        EXPECT_FALSE(bad.Contains(IPv6("::1")));
        EXPECT_EQ(bad, CSubNet{});
    }

    // IPv6 /0 holds every valid IPv6 address, not the invalid ones, and no IPv4 address.
    const CSubNet all6{IPv6("2606::1"), 0};
    // Containment asks for a valid address of the same network, not for a routable one, so the
    // loopback address is inside.
    EXPECT_TRUE(all6.Contains(IPv6("::1")));
    EXPECT_TRUE(all6.Contains(IPv6("ffff::1")));
    EXPECT_FALSE(all6.Contains(IPv6("::")));
    EXPECT_FALSE(all6.Contains(IPv6("2001:db8::1")));
    EXPECT_FALSE(all6.Contains(IPv4("1.2.3.4")));
    EXPECT_FALSE(all6.Contains(CJDNS("fc00::1")));
}

// A mask address is turned into a prefix length, so the result equals the same network built from
// a number.
TEST(NetSubnet, Masks)
{
    EXPECT_EQ(Subnet(IPv4("10.1.2.3"), IPv4("255.255.0.0")).ToSubnetString(), "10.1.0.0/16");
    EXPECT_EQ(Subnet(IPv4("10.1.255.3"), IPv4("255.255.128.0")).ToSubnetString(), "10.1.128.0/17");
    EXPECT_EQ(Subnet(IPv4("10.1.2.3"), IPv4("0.0.0.0")).ToSubnetString(), "0.0.0.0/0");
    // fffe has 15 leading ones, and with the two full groups before it that makes 32 + 15 = 47.
    EXPECT_EQ(Subnet(IPv6("2001:db8::1"), IPv6("ffff:ffff:fffe::")).ToSubnetString(), "2001:db8::/47");
    EXPECT_EQ(Subnet(IPv4("10.1.2.3"), IPv4("255.255.0.0")), (CSubNet{IPv4("10.1.0.0"), 16}));

    for (const CSubNet& bad : {Subnet(IPv4("1.2.3.4"), IPv4("255.255.0.255")), Subnet(IPv4("1.2.3.4"), IPv4("255.0.255.0")),
                               Subnet(IPv4("1.2.3.4"), IPv4("255.254.128.0")), Subnet(IPv4("1.2.3.4"), IPv4("255.255.1.0")),
                               Subnet(IPv4("1.2.3.4"), IPv6("ffff::")), Subnet(IPv6("::1"), IPv4("255.0.0.0")),
                               Subnet(CJDNS("fc00::1"), CJDNS("fc00::"))}) {
        EXPECT_FALSE(bad.IsValidSubnet());
        EXPECT_EQ(bad.ToSubnetString(), "::/0");
    }
}

// One IPv4 or IPv6 address becomes a full-length prefix. Onion, I2P and CJDNS addresses match just
// themselves and print without a prefix length.
TEST(NetSubnet, SingleAddress)
{
    EXPECT_EQ(CSubNet{IPv4("1.2.3.4")}.ToSubnetString(), "1.2.3.4/32");
    EXPECT_EQ(CSubNet{IPv6("2606::1")}.ToSubnetString(), "2606::1/128");
    const CSubNet onion{Special(ONION_KEY_0_31)};
    ASSERT_TRUE(onion.IsValidSubnet());
    EXPECT_EQ(onion.ToSubnetString(), ONION_KEY_0_31);
    EXPECT_TRUE(onion.Contains(Special(ONION_KEY_0_31)));
    EXPECT_FALSE(onion.Contains(Special(ONION_KEY_FF)));
    EXPECT_EQ(CSubNet{Special(I2P_NAME)}.ToSubnetString(), I2P_NAME);
    const CSubNet cjdns{CJDNS("fc00::1")};
    EXPECT_EQ(cjdns.ToSubnetString(), "fc00::1");
    EXPECT_TRUE(cjdns.Contains(CJDNS("fc00::1")));
    // Same bytes, different network: the network is compared as well, in both directions.
    EXPECT_FALSE(cjdns.Contains(IPv6("fc00::1")));
    EXPECT_FALSE(CSubNet{IPv6("fc00::1")}.Contains(CJDNS("fc00::1")));

    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternalFromName("seed.vessaro.example"));
    // Internal addresses cannot form a subnet and give the invalid default.
    EXPECT_FALSE(CSubNet{internal}.IsValidSubnet());
    EXPECT_EQ(CSubNet{internal}, CSubNet{});
}

TEST(NetSubnet, Order)
{
    // Network address first, then the mask bytes.
    EXPECT_TRUE((CSubNet{IPv4("1.2.3.0"), 24}) < (CSubNet{IPv4("1.2.4.0"), 24}));
    // With equal network addresses the shorter prefix has the smaller mask bytes and sorts first.
    EXPECT_TRUE((CSubNet{IPv4("1.2.0.0"), 16}) < (CSubNet{IPv4("1.2.0.0"), 24}));
    EXPECT_FALSE((CSubNet{IPv4("1.2.0.0"), 24}) < (CSubNet{IPv4("1.2.0.0"), 16}));
    // IPv4 networks sort before IPv6 ones, whatever their bytes.
    EXPECT_TRUE((CSubNet{IPv4("255.0.0.0"), 8}) < (CSubNet{IPv6("::1"), 128}));
    EXPECT_NE((CSubNet{IPv4("1.2.0.0"), 16}), (CSubNet{IPv4("1.2.0.0"), 24}));
}

TEST(NetAddressRecord, Encodings)
{
    // The services value 0x409 lies above 252, so its compact size needs the three-byte form, and
    // the differing bytes of the time reveal its byte order.
    const CAddress addr{CService{IPv4("1.2.3.4"), 8555}, 0x409, NodeSeconds{std::chrono::seconds{0x5F5E1001}}};
    struct Case {
        const CAddress::SerParams& params;
        const char* hex;
    };
    // Time and services are written low byte first, the port high byte first. The version 1 forms
    // give the services eight bytes, the version 2 forms a compact size (fd0904 for 0x409). The
    // disk forms start with an extra four-byte format word, in which version 2 sets bit 29.
    const Case cases[] = {
        {CAddress::V1_NETWORK, "01105e5f" "0904000000000000" "00000000000000000000ffff01020304" "216b"},
        {CAddress::V2_NETWORK, "01105e5f" "fd0904" "010401020304" "216b"},
        {CAddress::V1_DISK, "605b0300" "01105e5f" "0904000000000000" "00000000000000000000ffff01020304" "216b"},
        {CAddress::V2_DISK, "605b0320" "01105e5f" "fd0904" "010401020304" "216b"},
    };
    for (const auto& c : cases) {
        DataStream s;
        s << c.params(addr);
        EXPECT_EQ(HexStrOf(std::span{reinterpret_cast<const unsigned char*>(s.data()), s.size()}), c.hex);
        CAddress back;
        // Reading has to use the same parameters as writing, since the network forms carry no mark
        // of their version.
        s >> c.params(back);
        EXPECT_EQ(back, addr);
        EXPECT_TRUE(s.empty());
    }

    // A new record's time and services.
    EXPECT_EQ(CAddress{}.nTime.time_since_epoch().count(), 100000000);
    EXPECT_EQ(CAddress{}.nServices, 0u);
}

TEST(NetAddressRecord, DiskVersions)
{
    CAddress addr;
    // The legacy form with ignored low bits set.
    DataStream legacy = HexAs<DataStream>("615b0300" "01000000" "0100000000000000" "00000000000000000000ffff01020304" "0001");
    // The reader is set up for version 2 but follows the format word of the record, so old data
    // can still be read.
    legacy >> CAddress::V2_DISK(addr);
    EXPECT_EQ(addr.ToAddressPortString(), "1.2.3.4:1");
    EXPECT_EQ(addr.nTime.time_since_epoch().count(), 1);
    EXPECT_EQ(addr.nServices, 1u);

    // Version 2 records are refused by legacy readers, and bit 30 by every reader.
    const std::pair<std::string, const CAddress::SerParams*> refused[] = {
        {"605b0320" "01000000" "01" "010401020304" "0001", &CAddress::V1_DISK},
        {"605b0340" "01000000" "0100000000000000" "00000000000000000000ffff01020304" "0001", &CAddress::V2_DISK},
        {"00008000" "01000000" "0100000000000000" "00000000000000000000ffff01020304" "0001", &CAddress::V1_DISK},
    };
    for (const auto& [hex, params] : refused) {
        DataStream s = HexAs<DataStream>(hex);
        try {
            s >> (*params)(addr);
            ADD_FAILURE() << hex;
        } catch (const std::ios_base::failure& e) {
            EXPECT_STREQ(e.what(), "Unsupported CAddress disk format version");
        }
    }

    // Service bits of the version 2 form take any 64-bit value; times keep their low 32 bits.
    const CAddress big{CService{IPv4("1.2.3.4"), 1}, ~uint64_t{0}, NodeSeconds{std::chrono::seconds{0x100000002}}};
    DataStream s;
    s << CAddress::V2_NETWORK(big);
    // Of the nine ff bytes the first is the marker for an eight-byte compact size, the rest are
    // the value.
    EXPECT_EQ(HexStrOf(std::span{reinterpret_cast<const unsigned char*>(s.data()), s.size()}),
              "02000000" "ffffffffffffffffff" "010401020304" "0001");
    CAddress back;
    s >> CAddress::V2_NETWORK(back);
    EXPECT_EQ(back.nServices, ~uint64_t{0});
    // The upper half of the time is lost without an error, so this record does not come back equal
    // to the one written.
    EXPECT_EQ(back.nTime.time_since_epoch().count(), 2);

    // Times read back unsigned.
    DataStream high = HexAs<DataStream>("ffffffff" "00" "010401020304" "0001");
    high >> CAddress::V2_NETWORK(back);
    // Read as a signed 32-bit number, the same bytes would give -1.
    EXPECT_EQ(back.nTime.time_since_epoch().count(), 0xFFFFFFFF);
}

TEST(NetAddressRecord, OnionThroughFile)
{
    // Records travel through hashing readers too.
    const CAddress addr{CService{Special(ONION_KEY_0_31), 9050}, 1, NodeSeconds{std::chrono::seconds{7}}};
    DataStream s;
    s << CAddress::V2_DISK(addr);
    // Takes its bytes from the stream it wraps, so the record has to be complete in s beforehand.
    HashVerifier<DataStream> verifier{s};
    CAddress back;
    verifier >> CAddress::V2_DISK(back);
    EXPECT_EQ(back, addr);
    EXPECT_EQ(back.ToAddressPortString(), ONION_KEY_0_31 + ":9050");
}

TEST(NetAddressRecord, FileStreams)
{
    // Written through a checksumming file writer, read back through a hashing file reader; an
    // unknown network id in between is skipped on the file.
    AutoFile file{std::tmpfile()};
    ASSERT_FALSE(file.IsNull());
    const CAddress addr{CService{Special(I2P_NAME), 0}, 0x8, NodeSeconds{std::chrono::seconds{1234}}};
    // Declared outside the block, because the digest is compared after the writer is gone.
    uint256 written;
    {
        // The block ends the writer's life before the file is rewound and read.
        ChecksumWriter<AutoFile> writer{file};
        writer << CAddress::V2_DISK(addr);
        // Id 7 with a length of 3, placed between two known records so that a wrong skip would
        // spoil the next address.
        const auto unknown = HexBytes("0703aabbcc");
        writer.write(std::as_bytes(std::span{unknown}));
        writer << CNetAddr::V2(IPv4("5.6.7.8"));
        written = writer.DoubleHash();
    }
    // Writing and reading share one file position; without the rewind the reader would start at
    // the end.
    file.seek(0, SEEK_SET);
    HashVerifier<AutoFile> reader{file};
    CAddress back;
    CNetAddr skipped = IPv4("1.1.1.1"), next;
    reader >> CAddress::V2_DISK(back) >> CNetAddr::V2(skipped) >> CNetAddr::V2(next);
    EXPECT_EQ(back, addr);
    EXPECT_EQ(skipped, CNetAddr{});
    EXPECT_EQ(next, IPv4("5.6.7.8"));
    // The digests match only if the skipped bytes were hashed too. A skip that just moved the file
    // position would still deliver the right addresses and fail here.
    EXPECT_EQ(reader.DoubleHash(), written);
    // Closing explicitly brings up a late write error, which would otherwise go unseen.
    EXPECT_EQ(file.fclose(), 0);
}
