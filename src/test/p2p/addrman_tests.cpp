// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addrman.h>

#include <hash.h>
#include <netgroup.h>
#include <random.h>
#include <streams.h>
#include <test/p2p/addrman_test_util.h>
#include <test/p2p/p2p_test_util.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

const NetGroupManager NO_ASMAP{{}};

/** A fixed "now" far from the epoch, so that every time offset below stays positive. */
constexpr int64_t NOW{1700000000};

class AddrManTest : public ::testing::Test
{
protected:
    void SetUp() override { SetMockTime(NOW); }
    void TearDown() override { SetMockTime(0); }

    static CAddress Announced(const std::string& service, int64_t time = NOW, uint64_t services = 1)
    {
        return CAddress{TestService(service), services, NodeSeconds{std::chrono::seconds{time}}};
    }
};

AddrInfo Info(const std::string& service, const std::string& source)
{
    return AddrInfo{CAddress{TestService(service), 0}, TestAddr(source)};
}

} // namespace

// Placement hashes against the independent model (test/models/addrman_model.py) under the
// deterministic key.
TEST_F(AddrManTest, PlacementMatchesModel)
{
    const AddrMan addrman{NO_ASMAP, /*deterministic=*/true, 0};
    const uint256 key = addrman.GetBucketKeyForTest();
    // The model's key: the number 1, least significant byte first.
    EXPECT_EQ(key.begin()[0], 1);
    for (size_t i = 1; i < 32; ++i) EXPECT_EQ(key.begin()[i], 0);

    const struct {
        const char* addr;
        uint16_t port;
        const char* source;
        int tried_bucket, tried_slot, new_bucket, new_slot;
    } cases[] = {
        {"250.1.1.1", 8333, "250.1.1.1", 228, 30, 53, 5},
        {"250.1.1.1", 9999, "250.2.2.2", 31, 52, 30, 57},
        {"8.8.4.4", 9333, "1.2.3.4", 155, 62, 469, 42},
        {"2a01:4f8:1::1", 9333, "8.8.8.8", 190, 41, 275, 25},
        {"2001:470:1:2::1", 1, "2001:470:1:3::1", 124, 34, 121, 40},
    };
    for (const auto& c : cases) {
        const AddrInfo info{CAddress{CService{TestAddr(c.addr), c.port}, 0}, TestAddr(c.source)};
        EXPECT_EQ(info.TriedBucketOf(key, NO_ASMAP), c.tried_bucket) << c.addr;
        EXPECT_EQ(info.SlotOf(key, false, c.tried_bucket), c.tried_slot) << c.addr;
        EXPECT_EQ(info.NewBucketOf(key, info.m_origin, NO_ASMAP), c.new_bucket) << c.addr;
        EXPECT_EQ(info.SlotOf(key, true, c.new_bucket), c.new_slot) << c.addr;
    }
}

TEST_F(AddrManTest, UselessAndWeight)
{
    const NodeSeconds now{std::chrono::seconds{NOW}};
    struct Case {
        int64_t last_attempt_ago;
        int64_t time_ago; // negative: in the future
        int64_t last_success_ago; // -1: never
        int attempts;
        bool useless;
    };
    const Case cases[] = {
        {60, -100000, -1, 100, false},     // tried within a minute protects anything
        {61, -600, -1, 0, false},          // exactly 10 minutes ahead is tolerated
        {61, -601, -1, 0, true},           // one second more is not
        {NOW, 2592000, -1, 0, false},      // 30 days old is kept
        {NOW, 2592001, -1, 0, true},       // older is not
        {NOW, 0, -1, 2, false},
        {NOW, 0, -1, 3, true},             // three failures, never a success
        {NOW, 0, 604800, 10, false},       // 10 failures, success exactly a week ago
        {NOW, 0, 604801, 10, true},
        {NOW, 0, 604801, 9, false},
    };
    for (const Case& c : cases) {
        AddrInfo info = Info("8.8.4.4:9333", "1.2.3.4");
        info.m_last_attempt = now - std::chrono::seconds{c.last_attempt_ago};
        info.nTime = now - std::chrono::seconds{c.time_ago};
        info.m_last_success_time = c.last_success_ago < 0 ? NodeSeconds{} : now - std::chrono::seconds{c.last_success_ago};
        info.nAttemptCount = c.attempts;
        EXPECT_EQ(info.IsUseless(now), c.useless) << c.last_attempt_ago << " " << c.time_ago << " " << c.attempts;
    }

    AddrInfo info = Info("8.8.4.4:9333", "1.2.3.4");
    info.m_last_attempt = now - 5min;
    info.nAttemptCount = 10;
    EXPECT_DOUBLE_EQ(info.SelectionWeight(now), 0.01 * std::pow(0.66, 8));
    info.m_last_attempt = now - 10min;
    info.nAttemptCount = 1;
    EXPECT_DOUBLE_EQ(info.SelectionWeight(now), 0.66);
}

TEST_F(AddrManTest, AddRules)
{
    AddrMan addrman{NO_ASMAP, /*deterministic=*/true, /*consistency_check_ratio=*/1};
    const CNetAddr source = TestAddr("1.2.3.4");

    // Not publicly routable: nothing is created.
    for (const char* unroutable : {"10.0.0.1:9333", "127.0.0.1:9333", "192.168.1.1:9333", "[fd00::1]:9333"}) {
        EXPECT_FALSE(addrman.Add({Announced(unroutable)}, source)) << unroutable;
    }
    EXPECT_EQ(addrman.Count(), 0u);

    // Another source's announcement is penalised; a self-announcement is not.
    EXPECT_TRUE(addrman.Add({Announced("8.8.4.4:9333", NOW - 100)}, source, 3600s));
    EXPECT_TRUE(addrman.Add({Announced("9.9.9.9:9333", NOW - 100)}, TestAddr("9.9.9.9"), 3600s));
    // The penalty never takes the time below 0.
    EXPECT_TRUE(addrman.Add({Announced("8.8.8.8:9333", 50)}, source, 3600s));
    const auto find = [&](const std::string& s) {
        for (const auto& [info, pos] : addrman.ListEntries(false)) {
            if (CService{info} == TestService(s)) return info;
        }
        ADD_FAILURE() << s << " not listed";
        return AddrInfo{};
    };
    EXPECT_EQ(find("8.8.4.4:9333").nTime.time_since_epoch().count(), NOW - 100 - 3600);
    EXPECT_EQ(find("9.9.9.9:9333").nTime.time_since_epoch().count(), NOW - 100);
    EXPECT_EQ(find("8.8.8.8:9333").nTime.time_since_epoch().count(), 0);

    // An older or equal re-announcement only adds service bits.
    EXPECT_FALSE(addrman.Add({Announced("9.9.9.9:9333", NOW - 100, 8)}, TestAddr("9.9.9.9")));
    EXPECT_EQ(find("9.9.9.9:9333").nServices, 9u);
    EXPECT_EQ(find("9.9.9.9:9333").nTime.time_since_epoch().count(), NOW - 100);
    EXPECT_EQ(addrman.Count(), 3u);
    EXPECT_EQ(addrman.Count(NET_IPV4), 3u);
    EXPECT_EQ(addrman.Count(NET_IPV6), 0u);
    EXPECT_EQ(addrman.Count(std::nullopt, true), 3u);
    EXPECT_EQ(addrman.Count(std::nullopt, false), 0u);
}

TEST_F(AddrManTest, ReferencesAreBoundedAndHalving)
{
    // An address announced by many source groups gains references ever more rarely, never a ninth.
    AddrMan addrman{NO_ASMAP, /*deterministic=*/true, /*consistency_check_ratio=*/1};
    int64_t t = NOW - 100000;
    for (int i = 0; i < 400; ++i) {
        const CNetAddr source = TestAddr(tinyformat::formatString("%d.%d.1.1", 1 + i % 200, 1 + i / 200));
        addrman.Add({Announced("8.8.4.4:9333", ++t)}, source);
    }
    const auto pos = addrman.LocateEntry(TestService("8.8.4.4:9333"));
    ASSERT_TRUE(pos.has_value());
    EXPECT_GE(pos->ref_count, 2);
    EXPECT_LE(pos->ref_count, 8);
    // Listed once per reference, each with the full count.
    const auto entries = addrman.ListEntries(false);
    EXPECT_EQ(entries.size(), static_cast<size_t>(pos->ref_count));
    for (const auto& [info, p] : entries) EXPECT_EQ(p.ref_count, pos->ref_count);
}

TEST_F(AddrManTest, GoodAttemptsAndTried)
{
    AddrMan addrman{NO_ASMAP, /*deterministic=*/true, /*consistency_check_ratio=*/1};
    const CService addr = TestService("8.8.4.4:9333");
    const NodeSeconds now{std::chrono::seconds{NOW}};

    EXPECT_FALSE(addrman.MarkGood(addr, now)); // unknown
    ASSERT_TRUE(addrman.Add({Announced("8.8.4.4:9333")}, TestAddr("1.2.3.4")));

    // Two failures without a success anywhere in between count once.
    addrman.RecordAttempt(addr, true, now);
    addrman.RecordAttempt(addr, true, now + 10s);
    auto entries = addrman.ListEntries(false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first.nAttemptCount, 1);
    EXPECT_EQ(entries[0].first.m_last_attempt, now + 10s);

    EXPECT_TRUE(addrman.MarkGood(addr, now + 20s));
    EXPECT_EQ(addrman.Count(std::nullopt, false), 1u);
    EXPECT_EQ(addrman.Count(NET_IPV4, false), 1u);
    EXPECT_EQ(addrman.Count(NET_IPV4, true), 0u);
    entries = addrman.ListEntries(true);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first.nAttemptCount, 0);
    EXPECT_EQ(entries[0].first.m_last_success_time, now + 20s);
    EXPECT_EQ(entries[0].second, (AddrPosition{true, 1, 155, 62}));
    EXPECT_EQ(addrman.LocateEntry(addr), (AddrPosition{true, 1, 155, 62}));
    // Already tried: the success time moves, the result is false.
    EXPECT_FALSE(addrman.MarkGood(addr, now + 30s));
    EXPECT_EQ(addrman.ListEntries(true)[0].first.m_last_success_time, now + 30s);

    // Connected refreshes the address time only when it is more than 20 minutes old.
    addrman.RecordConnected(addr, NodeSeconds{std::chrono::seconds{NOW + 1200}});
    EXPECT_EQ(addrman.ListEntries(true)[0].first.nTime.time_since_epoch().count(), NOW);
    addrman.RecordConnected(addr, NodeSeconds{std::chrono::seconds{NOW + 1201}});
    EXPECT_EQ(addrman.ListEntries(true)[0].first.nTime.time_since_epoch().count(), NOW + 1201);
    addrman.UpdateServices(addr, 0x400);
    EXPECT_EQ(addrman.ListEntries(true)[0].first.nServices, 0x400u);
}

TEST_F(AddrManTest, SelectAndEmptyResults)
{
    AddrMan addrman{NO_ASMAP, /*deterministic=*/true, /*consistency_check_ratio=*/1};
    const auto empty = addrman.Select();
    EXPECT_EQ(empty.first, CAddress{});
    EXPECT_EQ(empty.first.nTime.time_since_epoch().count(), 100000000);
    EXPECT_EQ(empty.second, NodeSeconds{});

    ASSERT_TRUE(addrman.Add({Announced("8.8.4.4:9333")}, TestAddr("1.2.3.4")));
    ASSERT_TRUE(addrman.MarkGood(TestService("8.8.4.4:9333")));
    // Only tried entries: new-only finds nothing, otherwise the tried one comes back.
    EXPECT_EQ(addrman.Select(/*new_only=*/true).first, CAddress{});
    EXPECT_EQ(CService{addrman.Select().first}, TestService("8.8.4.4:9333"));
    EXPECT_EQ(addrman.Select(false, {NET_IPV6}).first, CAddress{});
    EXPECT_EQ(CService{addrman.Select(false, {NET_IPV4, NET_ONION}).first}, TestService("8.8.4.4:9333"));

    ASSERT_TRUE(addrman.Add({Announced("[2a01:4f8:1::1]:9333")}, TestAddr("1.2.3.4")));
    EXPECT_EQ(CService{addrman.Select(true).first}, TestService("[2a01:4f8:1::1]:9333"));
    EXPECT_EQ(CService{addrman.Select(false, {NET_IPV6}).first}, TestService("[2a01:4f8:1::1]:9333"));
}

TEST_F(AddrManTest, GetAddrLimitsAndCountUsable)
{
    AddrMan addrman{NO_ASMAP, /*deterministic=*/true, 0};
    int added = 0;
    for (int i = 0; added < 1000; ++i) {
        const std::string s = tinyformat::formatString("%d.%d.%d.1:9333", 1 + i % 200, 1 + (i / 200) % 200, 1 + i / 40000);
        if (addrman.Add({Announced(s, NOW, i % 5 == 0 ? 9 : 1)}, TestAddr(tinyformat::formatString("%d.1.1.1", 1 + i % 50)))) ++added;
    }
    ASSERT_EQ(addrman.Count(), 1000u);
    EXPECT_LE(addrman.GetAddr(0, 23, std::nullopt).size(), 230u);
    EXPECT_EQ(addrman.GetAddr(0, 23, std::nullopt).size(), 230u);
    EXPECT_EQ(addrman.GetAddr(0, 250, std::nullopt).size(), 1000u); // above 100 counts as 100
    EXPECT_EQ(addrman.GetAddr(0, 0, std::nullopt).size(), 1000u);   // no limit
    EXPECT_EQ(addrman.GetAddr(17, 0, std::nullopt).size(), 17u);
    EXPECT_EQ(addrman.GetAddr(0, 0, NET_IPV6).size(), 0u);
    EXPECT_EQ(addrman.CountUsable(0, 0), 0u);
    EXPECT_EQ(addrman.CountUsable(0, 300), 300u);
    EXPECT_EQ(addrman.CountUsable(0, 5000), 1000u);
    EXPECT_EQ(addrman.CountUsable(8, 5000), 200u);

    // Filtering skips useless entries: all of them are once they are 31 days old.
    SetMockTime(NOW + 31 * 24 * 3600);
    EXPECT_EQ(addrman.GetAddr(0, 0, std::nullopt, /*filtered=*/true).size(), 0u);
    EXPECT_EQ(addrman.GetAddr(0, 0, std::nullopt, /*filtered=*/false).size(), 1000u);
    EXPECT_EQ(addrman.CheckAddrmanForTest(), 0);
}

TEST_F(AddrManTest, CollisionsAreTestedBeforeEviction)
{
    AddrMan addrman{NO_ASMAP, /*deterministic=*/true, /*consistency_check_ratio=*/1};
    // Fill the tried table until two addresses want the same tried slot.
    std::vector<CService> tried;
    std::optional<CService> colliding;
    for (int i = 0; i < 5000 && !colliding; ++i) {
        const CService s = TestService(tinyformat::formatString("%d.%d.%d.%d:9333", 20 + i % 100, 1 + i / 100, 3, 4));
        if (!addrman.Add({CAddress{s, 1, NodeSeconds{std::chrono::seconds{NOW}}}}, TestAddr("1.2.3.4"))) continue;
        if (addrman.MarkGood(s)) {
            tried.push_back(s);
        } else if (addrman.LocateEntry(s) && !addrman.LocateEntry(s)->in_tried) {
            colliding = s;
        }
    }
    ASSERT_TRUE(colliding.has_value());
    // The occupant is offered for a test connection.
    const auto [occupant, last_attempt] = addrman.PickCollisionTest();
    EXPECT_NE(occupant, CAddress{});
    const auto occupant_pos = addrman.LocateEntry(occupant);
    ASSERT_TRUE(occupant_pos.has_value());
    EXPECT_TRUE(occupant_pos->in_tried);

    // The occupant had its success just now: it stays, and the collision is dropped.
    addrman.ResolveCollisions();
    EXPECT_FALSE(addrman.LocateEntry(*colliding)->in_tried);
    EXPECT_EQ(addrman.PickCollisionTest().first, CAddress{});

    // Again, with the occupant 5 hours old and never tested: after 40 minutes the newcomer wins.
    SetMockTime(NOW + 5 * 3600);
    EXPECT_FALSE(addrman.MarkGood(*colliding));
    addrman.ResolveCollisions();
    EXPECT_FALSE(addrman.LocateEntry(*colliding)->in_tried); // just had its success: not yet
    SetMockTime(NOW + 5 * 3600 + 2401);
    addrman.ResolveCollisions();
    EXPECT_TRUE(addrman.LocateEntry(*colliding)->in_tried);
    // The occupant went back to the new table with one reference.
    const auto back = addrman.LocateEntry(occupant);
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->in_tried);
    EXPECT_EQ(back->ref_count, 1);
}

TEST_F(AddrManTest, RandomOperationsKeepConsistency)
{
    // Every call runs the full consistency check (ratio 1), which stops the process on a fault.
    AddrMan addrman{NO_ASMAP, /*deterministic=*/true, /*consistency_check_ratio=*/1};
    FastRandomContext rng{/*deterministic=*/true};
    std::vector<CService> known;
    for (int step = 0; step < 1000; ++step) {
        const auto pick_service = [&]() {
            if (!known.empty() && rng.RandomBits(1)) return known[rng.RandomBelow(known.size())];
            const CService s{TestAddr(tinyformat::formatString("%d.%d.%d.%d", 1 + rng.RandomBelow(3), 1 + rng.RandomBelow(40),
                                                                 rng.RandomBelow(4), rng.RandomBelow(3))),
                             static_cast<uint16_t>(9333 + rng.RandomBelow(2))};
            known.push_back(s);
            return s;
        };
        const NodeSeconds now{std::chrono::seconds{NOW + step * 60}};
        SetMockTime(NOW + step * 60);
        switch (rng.RandomBelow(8)) {
        case 0:
        case 1: {
            const CService s = pick_service();
            const CNetAddr src = TestAddr(tinyformat::formatString("%d.%d.1.1", 1 + rng.RandomBelow(30), 1 + rng.RandomBelow(3)));
            addrman.Add({CAddress{s, rng.RandomBits(4), now - std::chrono::seconds{rng.RandomBelow(200000)}}}, src,
                        std::chrono::seconds{rng.RandomBelow(7200)});
            break;
        }
        case 2: addrman.MarkGood(pick_service(), now); break;
        case 3: addrman.RecordAttempt(pick_service(), rng.RandomBits(1), now); break;
        case 4: addrman.ResolveCollisions(); break;
        case 5: addrman.Select(rng.RandomBits(1)); break;
        case 6: addrman.GetAddr(rng.RandomBelow(50), rng.RandomBelow(120), std::nullopt, rng.RandomBits(1)); break;
        case 7: addrman.RecordConnected(pick_service(), now); break;
        }
    }
    EXPECT_GT(addrman.Count(std::nullopt, false), 0u);
    EXPECT_GT(addrman.Count(std::nullopt, true), 0u);

    // A written manager reads back into an equal one.
    DataStream ss{};
    ss << addrman;
    AddrMan copy{NO_ASMAP, true, 1};
    ss >> copy;
    EXPECT_EQ(copy.Count(), addrman.Count());
    EXPECT_EQ(copy.ListEntries(true).size(), addrman.ListEntries(true).size());
    EXPECT_EQ(copy.ListEntries(false).size(), addrman.ListEntries(false).size());
}

TEST_F(AddrManTest, RandomOperationsOverSeveralNetworks)
{
    // Entries of five networks, so that the per-network counts are kept apart through every
    // path that moves or deletes an entry (an eviction from tried into new, an occupant replaced
    // in a new slot, a collision settled), and addresses with 16- and 32-byte key bytes meet in
    // the hashes of one load. Every call runs the full consistency check (ratio 1).
    AddrMan addrman{NO_ASMAP, /*deterministic=*/true, /*consistency_check_ratio=*/1};
    FastRandomContext rng{/*deterministic=*/true};
    const std::vector<Network> networks{NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS};
    std::vector<CService> known;
    // Few address groups and few source groups, so that slots are contended: occupants are
    // replaced (and deleted), tried slots collide, and freed positions are taken again.
    const auto fresh_service = [&]() {
        // Mostly one address group per network.
        const auto group = static_cast<uint8_t>(rng.RandomBelow(8) == 0 ? 2 : 1);
        const auto h1 = static_cast<uint8_t>(rng.RandomBelow(16));
        const auto h2 = static_cast<uint8_t>(1 + rng.RandomBelow(16));
        const auto port = static_cast<uint16_t>(9333 + rng.RandomBelow(2));
        switch (networks[rng.RandomBelow(networks.size())]) {
        case NET_IPV4: return CService{AddrFromV2(1, {group, 1, h1, h2}), port};
        case NET_IPV6: return CService{AddrFromV2(2, {0x2a, 0x01, 0x04, group, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, h1, h2}), port};
        case NET_ONION:
        case NET_I2P: {
            std::vector<uint8_t> key(32, 0x5a);
            key[0] = static_cast<uint8_t>(group << 4);
            key[1] = h1;
            key[2] = h2;
            return CService{AddrFromV2(rng.RandomBits(1) ? 4 : 5, key), port};
        }
        default: return CService{AddrFromV2(6, {0xfc, group, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, h1, h2}), port};
        }
    };
    const auto pick_service = [&]() {
        if (!known.empty() && rng.RandomBelow(3) != 0) return known[rng.RandomBelow(known.size())];
        known.push_back(fresh_service());
        return known.back();
    };
    const auto pick_networks = [&]() {
        std::unordered_set<Network> chosen;
        for (const Network net : networks) {
            if (rng.RandomBelow(3) == 0) chosen.insert(net);
        }
        return chosen;
    };
    int64_t now_s = NOW;
    for (int step = 0; step < 1000; ++step) {
        // Now and then a long pause, so that entries age into uselessness and collisions time out.
        now_s += rng.RandomBelow(20) == 0 ? static_cast<int64_t>(rng.RandomBelow(40 * 24 * 3600)) : 60;
        SetMockTime(now_s);
        const NodeSeconds now{std::chrono::seconds{now_s}};
        switch (rng.RandomBelow(13)) {
        case 0:
        case 1:
        case 2: {
            std::vector<CAddress> batch;
            for (uint64_t n = 1 + rng.RandomBelow(3); n > 0; --n) {
                batch.emplace_back(pick_service(), rng.RandomBits(4), now - std::chrono::seconds{rng.RandomBelow(40 * 24 * 3600)});
            }
            const CNetAddr src = rng.RandomBelow(4) == 0 ? CNetAddr{fresh_service()}
                                                         : TestAddr(tinyformat::formatString("%d.1.1.1", 1 + rng.RandomBelow(3)));
            addrman.Add(batch, src, std::chrono::seconds{rng.RandomBelow(7200)});
            break;
        }
        case 3:
        case 4:
        case 5: {
            // Mostly an address selected from the new table, as a node connects to one.
            const CAddress selected = addrman.Select(/*new_only=*/true).first;
            addrman.MarkGood(selected != CAddress{} && rng.RandomBelow(4) != 0 ? CService{selected} : pick_service(), now);
            break;
        }
        case 6: addrman.RecordAttempt(pick_service(), rng.RandomBits(1), now); break;
        case 7: addrman.ResolveCollisions(); break;
        case 8: addrman.PickCollisionTest(); break;
        case 9: {
            const auto chosen = pick_networks();
            const auto [addr, last_try] = addrman.Select(rng.RandomBits(1), chosen);
            if (addr != CAddress{} && !chosen.empty()) {
                EXPECT_TRUE(chosen.contains(addr.GetNetwork())) << step;
            }
            break;
        }
        case 10: addrman.GetAddr(rng.RandomBelow(50), rng.RandomBelow(120), networks[rng.RandomBelow(networks.size())], rng.RandomBits(1)); break;
        case 11: addrman.RecordConnected(pick_service(), now); break;
        case 12: addrman.UpdateServices(pick_service(), rng.RandomBits(8)); break;
        }
    }

    // The per-network counts against a tally of the listed entries (a new entry is listed once
    // per reference), and a selection restricted to one network gives an address of it.
    for (const Network net : networks) {
        std::vector<CService> tried_listed;
        std::vector<CService> new_listed;
        for (const bool tried : {false, true}) {
            for (const auto& [info, pos] : addrman.ListEntries(tried)) {
                auto& listed = tried ? tried_listed : new_listed;
                if (info.GetNetwork() == net && std::ranges::find(listed, CService{info}) == listed.end()) listed.push_back(info);
            }
        }
        EXPECT_EQ(addrman.Count(net, true), new_listed.size()) << NetworkName(net);
        EXPECT_EQ(addrman.Count(net, false), tried_listed.size()) << NetworkName(net);
        if (addrman.Count(net) > 0) {
            EXPECT_EQ(addrman.Select(false, {net}).first.GetNetwork(), net) << NetworkName(net);
        }
    }
    for (const Network net : networks) {
        EXPECT_GT(addrman.Count(net), 0u) << NetworkName(net);
    }
    EXPECT_GT(addrman.Count(std::nullopt, false), 0u);
    EXPECT_GT(addrman.Count(std::nullopt, true), 0u);

    // Read back, every entry sits where it sat, and a second write gives the same bytes.
    DataStream out{};
    out << addrman;
    DataStream copy{out};
    AddrMan back{NO_ASMAP, /*deterministic=*/false, 0};
    copy >> back;
    EXPECT_TRUE(copy.empty());
    ExpectSameTablesAndPayload(addrman, back, out);
}
