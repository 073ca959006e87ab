// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <net_types.h>

#include <netaddress.h>
#include <test/util/log_capture.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <univalue.h>

#include <stdexcept>
#include <string>

namespace {

// inet_pton returns 1 for well-formed text and stores the bytes in network order. A mistyped
// literal marks the test as failed and continues with the zeroed struct.
CNetAddr IPv4(const char* text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
    return CNetAddr{a};
}

// Reports malformed JSON here, so that a syntax slip in a test literal is not mistaken for a
// rejection by BanMapFromJson.
UniValue Json(const std::string& text)
{
    UniValue v;
    EXPECT_TRUE(v.read(text)) << text;
    return v;
}

} // namespace

TEST(BanMapJson, Writing)
{
    EXPECT_EQ(BanMapToJsonValue({}).write(), "[]");

    banmap_t bans;
    bans.emplace(CSubNet{IPv4("1.2.3.4")}, BanRecord{1700000000, 1700086400});
    // A negative time and the largest signed 64-bit value have to appear digit for digit, which a
    // detour through double would not allow.
    bans.emplace(CSubNet{IPv4("1.2.3.0"), 24}, BanRecord{-1, 9223372036854775807});
    EXPECT_EQ(BanMapToJsonValue(bans).write(),
              R"([{"version":1,"ban_created":-1,"banned_until":9223372036854775807,"address":"1.2.3.0/24"},)"
              R"({"version":1,"ban_created":1700000000,"banned_until":1700086400,"address":"1.2.3.4/32"}])");
    // A record alone has no address; the map writer appends that key after the three shown here.
    EXPECT_EQ(BanRecord{}.ToJson().write(), R"({"version":1,"ban_created":0,"banned_until":0})");
}

TEST(BanMapJson, RoundTrip)
{
    banmap_t bans;
    bans.emplace(CSubNet{IPv4("1.2.3.4")}, BanRecord{10, 20});
    bans.emplace(CSubNet{IPv4("10.0.0.0"), 8}, BanRecord{30, 40});
    banmap_t back;
    // Goes through text and back, so number parsing is covered as well as the object structure.
    BanMapFromJson(Json(BanMapToJsonValue(bans).write()), back);
    EXPECT_EQ(back, bans);

    // Reading adds to the map it is given and does not clear it, so an empty array changes
    // nothing.
    banmap_t unchanged = bans;
    BanMapFromJson(Json("[]"), unchanged);
    EXPECT_EQ(unchanged, bans);
}

TEST(BanMapJson, Reading)
{
    // Has to exist before BanMapFromJson runs, because the messages checked at the end are logged
    // during that call.
    LogCapture log;
    banmap_t bans;
    // An entry present beforehand, which must survive the merge.
    bans.emplace(CSubNet{IPv4("9.9.9.9")}, BanRecord{1, 2});
    BanMapFromJson(Json(R"([
        {"version":2,"ban_created":1,"banned_until":2,"address":"1.1.1.1"},
        {"version":1,"ban_created":1,"banned_until":2,"address":"1.2.3.4/33"},
        {"version":1,"ban_created":1,"banned_until":2,"address":"1.2.3.4/255.0.255.0"},
        {"version":1,"ban_created":1,"banned_until":2,"address":"10.0.0.0/8"},
        {"version":1,"ban_created":3,"banned_until":4,"address":"10.0.0.0/8"},
        {"version":1,"ban_created":5,"banned_until":6,"address":"2.2.2.2"}
    ])"),
                   bans);
    banmap_t expected;
    expected.emplace(CSubNet{IPv4("9.9.9.9")}, BanRecord{1, 2});
    expected.emplace(CSubNet{IPv4("10.0.0.0"), 8}, BanRecord{3, 4}); // the later element wins
    expected.emplace(CSubNet{IPv4("2.2.2.2")}, BanRecord{5, 6});
    EXPECT_EQ(bans, expected);
    EXPECT_TRUE(log.Contains("Dropping entry with unknown version (2) from ban list"));
    EXPECT_TRUE(log.Contains("Dropping entry with unparseable address or subnet (1.2.3.4/33) from ban list"));
    EXPECT_TRUE(log.Contains("Dropping entry with unparseable address or subnet (1.2.3.4/255.0.255.0) from ban list"));
}

// Wrong types and out-of-range numbers throw, in contrast to the unknown versions and bad subnets
// above, which are logged and skipped.
TEST(BanMapJson, TypeErrors)
{
    struct Case {
        const char* json;
        const char* what;
    };
    // 4294967297 is 2^32 + 1 and would turn into a valid version 1 if it were cut to 32 bits; it
    // has to be refused by range. The element 7 is no object, and it gives the same message as an
    // object without a version.
    const Case cases[] = {
        {R"([{"ban_created":1,"banned_until":2,"address":"1.1.1.1"}])", "JSON value is not an integer as expected"},
        {R"([{"version":"1","ban_created":1,"banned_until":2,"address":"1.1.1.1"}])", "JSON value is not an integer as expected"},
        {R"([{"version":1,"ban_created":1,"banned_until":2,"address":5}])", "JSON value is not a string as expected"},
        {R"([{"version":1,"banned_until":2,"address":"1.1.1.1"}])", "JSON value is not an integer as expected"},
        {R"([{"version":1,"ban_created":1,"banned_until":1e30,"address":"1.1.1.1"}])", "JSON integer out of range"},
        {R"([{"version":4294967297,"ban_created":1,"banned_until":2,"address":"1.1.1.1"}])", "JSON integer out of range"},
        {R"([7])", "JSON value is not an integer as expected"},
        {R"({"version":1,"ban_created":1,"banned_until":2,"address":"1.1.1.1"})", "JSON value is not an array as expected"},
    };
    for (const auto& c : cases) {
        banmap_t bans;
        try {
            BanMapFromJson(Json(c.json), bans);
            // Reached when nothing was thrown; without it such a row would pass unnoticed.
            ADD_FAILURE() << c.json;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.what) << c.json;
        }
        EXPECT_TRUE(bans.empty());
    }

    // Elements before the faulty one stay in the map.
    banmap_t bans;
    // The second element is an empty object and throws on its missing version, after the first was
    // already inserted. A caller that catches the exception therefore holds a partly filled map.
    EXPECT_THROW(BanMapFromJson(Json(R"([{"version":1,"ban_created":1,"banned_until":2,"address":"1.1.1.1"},{}])"), bans),
                 std::runtime_error);
    EXPECT_EQ(bans.size(), 1u);
}
