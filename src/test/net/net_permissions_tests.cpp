// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <net_permissions.h>

#include <netaddress.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives a flag set as its plain number, so a combination that has no name of its own can be
// checked against a literal, such as 0x58 for NoBan (0x50) together with Relay (0x8).
constexpr uint32_t Bits(NetPermissionFlags flags) { return static_cast<uint32_t>(flags); }

// Serves both as a whole whitelist subnet and, with a port appended, as a whitebind address. The
// expected texts are built from this same constant, so the name has to come back unchanged.
const std::string ONION{"aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion"};

} // namespace

// Pins the numbers behind the names, because the tables further down compare raw values. Some
// flags contain others: ForceRelay 0xC holds Relay 0x8, NoBan 0x50 holds Download 0x40, and
// ForceInbound 0x450 holds the whole of NoBan.
TEST(NetPermissions, FlagValues)
{
    EXPECT_EQ(Bits(NetPermissionFlags::BloomFilter), 0x2u);
    EXPECT_EQ(Bits(NetPermissionFlags::Relay), 0x8u);
    EXPECT_EQ(Bits(NetPermissionFlags::ForceRelay), 0xCu);
    EXPECT_EQ(Bits(NetPermissionFlags::Mempool), 0x20u);
    EXPECT_EQ(Bits(NetPermissionFlags::Download), 0x40u);
    EXPECT_EQ(Bits(NetPermissionFlags::NoBan), 0x50u);
    EXPECT_EQ(Bits(NetPermissionFlags::Addr), 0x80u);
    EXPECT_EQ(Bits(NetPermissionFlags::BlockFilters), 0x100u);
    EXPECT_EQ(Bits(NetPermissionFlags::BlockFiltersExplicit), 0x300u);
    EXPECT_EQ(Bits(NetPermissionFlags::ForceInbound), 0x450u);
    // The union 0x2 | 0xC | 0x20 | 0x50 | 0x80 | 0x100 | 0x450 gives 0x5FE. Bit 0x200 of
    // BlockFiltersExplicit and the Implicit bit stay outside.
    EXPECT_EQ(Bits(NetPermissionFlags::All), 0x5FEu);
    EXPECT_EQ(Bits(NetPermissionFlags::Implicit), 0x80000000u);

    // A composite flag is held only with all of its bits.
    EXPECT_FALSE(HasFlag(static_cast<NetPermissionFlags>(0x10), NetPermissionFlags::NoBan));
    EXPECT_TRUE(HasFlag(static_cast<NetPermissionFlags>(0x50), NetPermissionFlags::NoBan));
    EXPECT_TRUE(HasFlag(NetPermissionFlags::ForceInbound, NetPermissionFlags::Download));
    // 0x5FE & 0x300 leaves 0x100, half of the composite, so the flag does not count as held.
    EXPECT_FALSE(HasFlag(NetPermissionFlags::All, NetPermissionFlags::BlockFiltersExplicit));
    NetPermissionFlags flags = NetPermissionFlags::Implicit | NetPermissionFlags::Relay;
    // ClearFlag changes its first argument in place: 0x80000008 becomes 0x8.
    ClearFlag(flags, NetPermissionFlags::Implicit);
    EXPECT_EQ(flags, NetPermissionFlags::Relay);
}

// A name is listed when its full mask is held, so an implied permission appears beside the one
// that implies it, as relay does after forcerelay. The order is fixed and does not follow the bit
// values: blockfilters (0x100) comes before bloomfilter (0x2).
TEST(NetPermissions, Names)
{
    EXPECT_EQ(NetPermissionNames(NetPermissionFlags::All),
              (std::vector<std::string>{"blockfilters", "bloomfilter", "noban", "forcerelay", "relay", "mempool", "download", "addr"}));
    // 0x10 is the part of NoBan that remains without Download's 0x40, and a part alone yields no
    // name.
    EXPECT_TRUE(NetPermissionNames(static_cast<NetPermissionFlags>(0x10)).empty());
    EXPECT_TRUE(NetPermissionNames(NetPermissionFlags::Implicit).empty());
    // Bit 0x400 adds no text; the two names come from the 0x50 inside 0x450.
    EXPECT_EQ(NetPermissionNames(NetPermissionFlags::ForceInbound), (std::vector<std::string>{"noban", "download"}));
    EXPECT_EQ(NetPermissionNames(NetPermissionFlags::BlockFiltersExplicit), (std::vector<std::string>{"blockfilters"}));
    EXPECT_EQ(NetPermissionNames(static_cast<NetPermissionFlags>(0x4)), std::vector<std::string>{}); // half of forcerelay
}

TEST(NetPermissions, Docs)
{
    // This has to be an ASSERT, since front() and back() on an empty container are undefined.
    ASSERT_EQ(NetPermissionDocs.size(), 9u);
    EXPECT_EQ(NetPermissionDocs.front(), "bloomfilter (allow requesting BIP37 filtered blocks and transactions)");
    EXPECT_EQ(NetPermissionDocs.back(),
              "forceinbound (when connections are full, attempt to evict a random unprotected inbound peer to open a slot; implies noban)");
}

// What stands before the at sign is a comma-separated list of permissions and directions; what
// follows is the subnet. A new row needs the combined raw flags, the resulting direction and the
// subnet in its normalized form.
TEST(NetPermissions, WhitelistAccepted)
{
    struct Case {
        std::string value;
        uint32_t flags;
        ConnectionDirection direction;
        std::string subnet;
    };
    // Without an at sign the result is Implicit, while an empty list before the at sign gives 0.
    // Empty items between commas are skipped, and a missing direction means In. As an example of
    // combining, forceinbound 0x450, mempool 0x20, addr 0x80, download 0x40 and forcerelay 0xC
    // make 0x4FC.
    const Case cases[] = {
        {"1.2.3.4", 0x80000000u, ConnectionDirection::In, "1.2.3.4/32"},
        {"noban,relay@10.0.0.0/8", 0x58u, ConnectionDirection::In, "10.0.0.0/8"},
        {"in,out,bloomfilter@127.0.0.0/8", 0x2u, ConnectionDirection::Both, "127.0.0.0/8"},
        {"out,noban@1.2.3.4", 0x50u, ConnectionDirection::Out, "1.2.3.4/32"},
        {"@1.2.3.4", 0x0u, ConnectionDirection::In, "1.2.3.4/32"},
        {"noban,,relay@1.2.3.4", 0x58u, ConnectionDirection::In, "1.2.3.4/32"},
        {"noban,@1.2.3.4", 0x50u, ConnectionDirection::In, "1.2.3.4/32"},
        {",noban@1.2.3.4", 0x50u, ConnectionDirection::In, "1.2.3.4/32"},
        {"bloom@1.2.3.4", 0x2u, ConnectionDirection::In, "1.2.3.4/32"},
        {"cfilters@1.2.3.4", 0x300u, ConnectionDirection::In, "1.2.3.4/32"},
        {"compactfilters@1.2.3.4", 0x300u, ConnectionDirection::In, "1.2.3.4/32"},
        {"blockfilters@1.2.3.4", 0x300u, ConnectionDirection::In, "1.2.3.4/32"},
        {"all@1.2.3.4", 0x5FEu, ConnectionDirection::In, "1.2.3.4/32"},
        {"forceinbound,mempool,addr,download,forcerelay@::1", 0x4FCu, ConnectionDirection::In, "::1/128"},
        {"relay@1.2.3.4/255.255.0.0", 0x8u, ConnectionDirection::In, "1.2.0.0/16"},
        {"relay@" + ONION, 0x8u, ConnectionDirection::In, ONION},
    };
    for (const auto& c : cases) {
        WhitelistEntry entry;
        // Starts at None, a value no row expects, so even the default In has to be written by the
        // parser.
        ConnectionDirection direction = ConnectionDirection::None;
        // The leftover text shows that a successful parse also clears the error.
        bilingual_str error = Untranslated("stale");
        ASSERT_TRUE(ParseWhitelistOption(c.value, entry, direction, error)) << c.value << ": " << error.original;
        EXPECT_TRUE(error.empty()) << c.value;
        EXPECT_EQ(Bits(entry.flags), c.flags) << c.value;
        EXPECT_EQ(direction, c.direction) << c.value;
        EXPECT_EQ(entry.subnet.ToSubnetString(), c.subnet) << c.value;
    }
}

TEST(NetPermissions, WhitelistRefused)
{
    struct Case {
        std::string value;
        std::string error;
    };
    // Names are matched exactly: capitals or a trailing space make them unknown. The direction
    // message quotes the whole option, the others quote just the faulty part. An empty option has
    // no permission list, so it fails at the subnet.
    const Case cases[] = {
        {"in@1.2.3.4", "Only direction was set, no permissions: 'in@1.2.3.4'"},
        {"in,out@1.2.3.4", "Only direction was set, no permissions: 'in,out@1.2.3.4'"},
        {"NoBan@1.2.3.4", "Invalid P2P permission: 'NoBan'"},
        {"noban,foo@1.2.3.4", "Invalid P2P permission: 'foo'"},
        {"noban @1.2.3.4", "Invalid P2P permission: 'noban '"},
        {"noban@1.2.3.4/33", "Invalid netmask specified in -whitelist: '1.2.3.4/33'"},
        {"noban@1.2.3.4/255.0.255.0", "Invalid netmask specified in -whitelist: '1.2.3.4/255.0.255.0'"},
        {"noban@", "Invalid netmask specified in -whitelist: ''"},
        {"", "Invalid netmask specified in -whitelist: ''"},
        {"noban@not-an-address", "Invalid netmask specified in -whitelist: 'not-an-address'"},
    };
    for (const auto& c : cases) {
        // The outputs start with values that differ from the defaults, so a write made before the
        // failure was noticed would show in the checks below.
        WhitelistEntry entry{NetPermissionFlags::Relay, CSubNet{}};
        ConnectionDirection direction = ConnectionDirection::Both;
        bilingual_str error;
        EXPECT_FALSE(ParseWhitelistOption(c.value, entry, direction, error)) << c.value;
        EXPECT_EQ(error.original, c.error) << c.value;
        EXPECT_EQ(error.translated, c.error) << c.value; // no translation installed
        // The output is left as it was.
        EXPECT_EQ(entry.flags, NetPermissionFlags::Relay);
        EXPECT_EQ(direction, ConnectionDirection::Both);
    }
}

TEST(NetPermissions, Whitebind)
{
    // One entry serves the three accepted values, so each parse has to replace the flags and not
    // add to them: Implicit, then 0x58, then 0x20.
    WhitebindEntry entry;
    bilingual_str error;
    ASSERT_TRUE(ParseWhitebindOption("[::1]:8555", entry, error)) << error.original;
    EXPECT_EQ(entry.flags, NetPermissionFlags::Implicit);
    EXPECT_EQ(entry.service.ToAddressPortString(), "[::1]:8555");

    ASSERT_TRUE(ParseWhitebindOption("relay,noban@127.0.0.1:8555", entry, error)) << error.original;
    EXPECT_EQ(Bits(entry.flags), 0x58u);
    EXPECT_EQ(entry.service.ToAddressPortString(), "127.0.0.1:8555");

    ASSERT_TRUE(ParseWhitebindOption("in,mempool@" + ONION + ":9050", entry, error)) << error.original;
    // The word "in" is accepted here and leaves no bit behind; 0x20 is mempool alone.
    EXPECT_EQ(Bits(entry.flags), 0x20u);
    EXPECT_EQ(entry.service.ToAddressPortString(), ONION + ":9050");

    struct Case {
        std::string value;
        std::string error;
    };
    // Port 0 is treated like a missing port, and a host name such as localhost is refused instead
    // of being looked up. A list holding nothing but a direction fails although the address after
    // it is well formed.
    const Case refused[] = {
        {"out,relay@127.0.0.1:8555", "whitebind may only be used for incoming connections (\"out\" was passed)"},
        {"relay@127.0.0.1", "Need to specify a port with -whitebind: '127.0.0.1'"},
        {"relay@127.0.0.1:0", "Need to specify a port with -whitebind: '127.0.0.1:0'"},
        {"relay@localhost:8555", "Cannot resolve -whitebind address: 'localhost:8555'"},
        {"relay@", "Cannot resolve -whitebind address: ''"},
        {"in@127.0.0.1:8555", "Only direction was set, no permissions: 'in@127.0.0.1:8555'"},
        {"relay,bogus@127.0.0.1:8555", "Invalid P2P permission: 'bogus'"},
    };
    for (const auto& c : refused) {
        WhitebindEntry untouched{NetPermissionFlags::Addr, CService{}};
        EXPECT_FALSE(ParseWhitebindOption(c.value, untouched, error)) << c.value;
        // The error object is shared by the whole loop and still holds the text of the previous
        // row, so each failure has to set its own message.
        EXPECT_EQ(error.original, c.error) << c.value;
        EXPECT_EQ(untouched.flags, NetPermissionFlags::Addr);
        EXPECT_EQ(untouched.service, CService{});
    }
}

TEST(NetPermissions, PrefixOffsets)
{
    NetPermissionFlags flags = NetPermissionFlags::None;
    ConnectionDirection direction = ConnectionDirection::None;
    // A start value that neither expected offset (6 or 0) equals, so the parser must really store
    // one.
    size_t offset = 99;
    bilingual_str error;
    ASSERT_TRUE(ParsePermissionFlags("noban@a@b", flags, &direction, offset, error));
    // The offset is where the address text starts: "noban@" takes six characters, leaving "a@b"
    // for the caller.
    EXPECT_EQ(offset, 6u); // the first at sign ends the list
    EXPECT_EQ(flags, NetPermissionFlags::NoBan);
    ASSERT_TRUE(ParsePermissionFlags("1.2.3.4", flags, nullptr, offset, error));
    // With no at sign the whole text is the address, so the offset returns to 0. The null
    // direction pointer is accepted.
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(flags, NetPermissionFlags::Implicit);
    // "in" is accepted where no direction is asked for.
    ASSERT_TRUE(ParsePermissionFlags("in,relay@x", flags, nullptr, offset, error));
    // The flags are replaced, not merged: the Implicit bit from the previous call is gone.
    EXPECT_EQ(flags, NetPermissionFlags::Relay);
}
