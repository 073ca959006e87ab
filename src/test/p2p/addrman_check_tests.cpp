// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The consistency check against damaged tables: each damage must give the code the check
// assigns to it, so a check that misses a kind of damage, or names the wrong one, is caught.
// Also what the tables name by position when a deleted entry's position is taken again.

#include <addrman.h>
#include <addrman_impl.h>

#include <netgroup.h>
#include <tinyformat.h>
#include <test/p2p/p2p_test_util.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {
const NetGroupManager NO_ASMAP{{}};
constexpr int64_t NOW{1700000000};
} // namespace

/** Befriended by the manager: reaches into its tables to damage them. */
class AddrManDeterministicTest : public ::testing::Test
{
protected:
    void SetUp() override { SetMockTime(NOW); }
    void TearDown() override { SetMockTime(0); }

    struct Damage {
        std::string name;
        std::function<void(AddrManImpl&)> apply;
        int code;
    };

    /** One new entry (8.8.4.4) and one tried entry (9.9.9.9), both IPv4. */
    static void Fill(AddrManImpl& impl)
    {
        const NodeSeconds now{std::chrono::seconds{NOW}};
        ASSERT_TRUE(impl.Add({CAddress{TestService("8.8.4.4:9333"), 1, now}}, TestAddr("1.2.3.4"), 0s));
        ASSERT_TRUE(impl.Add({CAddress{TestService("9.9.9.9:9333"), 1, now}}, TestAddr("5.6.7.8"), 0s));
        ASSERT_TRUE(impl.MarkGood(TestService("9.9.9.9:9333"), now));
        ASSERT_EQ(impl.CheckAddrmanForTest(), 0);
    }

    static nid_type IdOf(AddrManImpl& impl, const std::string& service) EXCLUSIVE_LOCKS_REQUIRED(impl.m_mutex)
    {
        return Indexed(impl, service);
    }
    /** The position the service index holds for a service. */
    static int32_t& Indexed(AddrManImpl& impl, const std::string& service) EXCLUSIVE_LOCKS_REQUIRED(impl.m_mutex)
    {
        int32_t* pos = impl.IndexedPosition(TestService(service));
        Assert(pos);
        return *pos;
    }
    static uint64_t ServiceHash(AddrManImpl& impl, const std::string& service) EXCLUSIVE_LOCKS_REQUIRED(impl.m_mutex)
    {
        return impl.m_service_hasher(TestService(service));
    }
    static AddrInfo& NewEntry(AddrManImpl& impl) EXCLUSIVE_LOCKS_REQUIRED(impl.m_mutex)
    {
        return impl.m_entries.at(IdOf(impl, "8.8.4.4:9333"));
    }
    static AddrInfo& TriedEntry(AddrManImpl& impl) EXCLUSIVE_LOCKS_REQUIRED(impl.m_mutex)
    {
        return impl.m_entries.at(IdOf(impl, "9.9.9.9:9333"));
    }
    static AddrPosition Where(AddrManImpl& impl, const std::string& service) EXCLUSIVE_LOCKS_REQUIRED(impl.m_mutex)
    {
        return *impl.LocateEntry_(TestService(service));
    }
    static nid_type& Slot(AddrManImpl& impl, const AddrPosition& p, int bucket_shift = 0, int slot_shift = 0)
        EXCLUSIVE_LOCKS_REQUIRED(impl.m_mutex)
    {
        if (p.in_tried) {
            return impl.vvTried[(p.bucket + bucket_shift) % ADDRMAN_TRIED_BUCKET_COUNT][(p.slot + slot_shift) % ADDRMAN_BUCKET_SIZE];
        }
        return impl.vvNew[(p.bucket + bucket_shift) % ADDRMAN_NEW_BUCKET_COUNT][(p.slot + slot_shift) % ADDRMAN_BUCKET_SIZE];
    }
    /** Moves the entry of a service from its slot to another one. */
    static void Move(AddrManImpl& impl, const std::string& service, int bucket_shift, int slot_shift)
        EXCLUSIVE_LOCKS_REQUIRED(impl.m_mutex)
    {
        const AddrPosition p = Where(impl, service);
        Slot(impl, p, bucket_shift, slot_shift) = Slot(impl, p);
        Slot(impl, p) = -1;
    }

    static std::vector<Damage> Damages()
    {
        using I = AddrManImpl;
        return {
            {"vRandom longer than both tables", [](I& m) { LOCK(m.m_mutex); m.vRandom.push_back(m.vRandom[0]); }, -7},
            {"tried entry never connected", [](I& m) { LOCK(m.m_mutex); TriedEntry(m).m_last_success_time = NodeSeconds{0s}; }, -1},
            {"tried entry with a new reference", [](I& m) { LOCK(m.m_mutex); TriedEntry(m).nRefCount = 1; }, -2},
            {"new entry with nine references", [](I& m) { LOCK(m.m_mutex); NewEntry(m).nRefCount = 9; }, -3},
            {"new entry without references", [](I& m) { LOCK(m.m_mutex); NewEntry(m).nRefCount = 0; }, -4},
            {"index names another id", [](I& m) { LOCK(m.m_mutex); Indexed(m, "8.8.4.4:9333") += 100; }, -5},
            {"entry missing from the index", [](I& m) {
                 LOCK(m.m_mutex);
                 const int32_t id = Indexed(m, "8.8.4.4:9333");
                 m.m_index.Erase(ServiceHash(m, "8.8.4.4:9333"), [id](int32_t pos) { return pos == id; });
             }, -5},
            {"index names an entry under another service",
             [](I& m) { LOCK(m.m_mutex); m.m_index.Insert(ServiceHash(m, "1.1.1.1:9333"), Indexed(m, "8.8.4.4:9333")); }, -5},
            {"two services swap their ids", [](I& m) {
                 LOCK(m.m_mutex);
                 std::swap(Indexed(m, "8.8.4.4:9333"), Indexed(m, "9.9.9.9:9333"));
             }, -5},
            {"random position out of range", [](I& m) { LOCK(m.m_mutex); NewEntry(m).nRandomIndex = static_cast<int>(m.vRandom.size()); }, -14},
            {"negative attempt time", [](I& m) { LOCK(m.m_mutex); NewEntry(m).m_last_attempt = NodeSeconds{-1s}; }, -6},
            {"negative success time", [](I& m) { LOCK(m.m_mutex); NewEntry(m).m_last_success_time = NodeSeconds{-1s}; }, -8},
            {"tried count off by one", [](I& m) { LOCK(m.m_mutex); ++m.nTried; --m.nNew; }, -9},
            {"new entry in a tried slot",
             [](I& m) { LOCK(m.m_mutex); Slot(m, Where(m, "9.9.9.9:9333"), 0, 1) = IdOf(m, "8.8.4.4:9333"); }, -11},
            {"tried entry in another bucket", [](I& m) { LOCK(m.m_mutex); Move(m, "9.9.9.9:9333", 1, 0); }, -17},
            {"tried entry in another slot", [](I& m) { LOCK(m.m_mutex); Move(m, "9.9.9.9:9333", 0, 1); }, -18},
            {"tried entry in a new slot",
             [](I& m) { LOCK(m.m_mutex); Slot(m, Where(m, "8.8.4.4:9333"), 0, 1) = IdOf(m, "9.9.9.9:9333"); }, -12},
            {"new entry in another slot", [](I& m) { LOCK(m.m_mutex); Move(m, "8.8.4.4:9333", 0, 1); }, -19},
            {"tried slot emptied", [](I& m) { LOCK(m.m_mutex); Slot(m, Where(m, "9.9.9.9:9333")) = -1; }, -13},
            {"new slot emptied", [](I& m) { LOCK(m.m_mutex); Slot(m, Where(m, "8.8.4.4:9333")) = -1; }, -15},
            {"network missing from the counts", [](I& m) { LOCK(m.m_mutex); m.m_counts_by_network.erase(NET_IPV4); }, -20},
            {"network count off by one", [](I& m) { LOCK(m.m_mutex); ++m.m_counts_by_network[NET_IPV4].new_count; }, -21},
            {"an extra network counted zero is fine", [](I& m) { LOCK(m.m_mutex); m.m_counts_by_network[NET_ONION]; }, 0},
        };
    }

    /** The position of the entry of a service, when it has one. */
    static std::optional<int32_t> PositionOf(AddrManImpl& impl, const CService& service) EXCLUSIVE_LOCKS_REQUIRED(!impl.m_mutex)
    {
        LOCK(impl.m_mutex);
        const int32_t* pos = impl.IndexedPosition(service);
        return pos ? std::optional{*pos} : std::nullopt;
    }

    static void NullKey(AddrManImpl& impl)
    {
        LOCK(impl.m_mutex);
        impl.m_bucket_key.SetNull();
    }
};

TEST_F(AddrManDeterministicTest, EveryDamageHasItsCode)
{
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(damage.name);
        AddrManImpl impl{NO_ASMAP, /*deterministic=*/true, /*consistency_check_ratio=*/0};
        Fill(impl);
        damage.apply(impl);
        EXPECT_EQ(impl.CheckAddrmanForTest(), damage.code);
    }
}

TEST_F(AddrManDeterministicTest, NullKeyOfAnEmptyManager)
{
    AddrManImpl impl{NO_ASMAP, /*deterministic=*/true, /*consistency_check_ratio=*/0};
    EXPECT_EQ(impl.CheckAddrmanForTest(), 0);
    NullKey(impl);
    EXPECT_EQ(impl.CheckAddrmanForTest(), -16);
}

TEST_F(AddrManDeterministicTest, CollisionOfADeletedEntryIsNotAppliedToTheNextAtItsPosition)
{
    // A pending tried-table collision names an entry that is later deleted, and a new entry takes
    // its freed position. Settling or testing the collision must not act on the newcomer.
    for (const bool pick_first : {false, true}) {
        SCOPED_TRACE(pick_first);
        SetMockTime(NOW);
        AddrManImpl impl{NO_ASMAP, /*deterministic=*/true, /*consistency_check_ratio=*/1};
        const NodeSeconds now{std::chrono::seconds{NOW}};
        const CNetAddr source = TestAddr("1.2.3.4");
        std::optional<CService> colliding;
        for (int i = 0; i < 5000 && !colliding; ++i) {
            const CService s = TestService(tinyformat::formatString("%d.%d.3.4:9333", 20 + i % 100, 1 + i / 100));
            if (!impl.Add({CAddress{s, 1, now}}, source, 0s)) continue;
            if (!impl.MarkGood(s, now) && !impl.LocateEntry(s)->in_tried) colliding = s;
        }
        ASSERT_TRUE(colliding.has_value());
        const auto collided_at = PositionOf(impl, *colliding);
        ASSERT_TRUE(collided_at.has_value());
        const AddrPosition where = *impl.LocateEntry(*colliding);
        ASSERT_EQ(where.ref_count, 1);

        // A month later the colliding entry is useless, and an address of its group announced by
        // the same source for the same new slot replaces it there: the entry is deleted.
        const int64_t later_s = NOW + 31 * 24 * 3600;
        SetMockTime(later_s);
        const NodeSeconds later{std::chrono::seconds{later_s}};
        const uint256 key = impl.GetBucketKeyForTest();
        const std::vector<unsigned char> host = colliding->GetRawBytes();
        std::optional<CService> replacement;
        for (int c = 0; c < 256 && !replacement; ++c) {
            for (int d = 1; d < 256 && !replacement; ++d) {
                const CService s = TestService(tinyformat::formatString("%d.%d.%d.%d:9333", host[12], host[13], c, d));
                const AddrInfo info{CAddress{s, 1}, source};
                if (impl.LocateEntry(s) || info.NewBucketOf(key, source, NO_ASMAP) != where.bucket ||
                    info.SlotOf(key, true, where.bucket) != where.slot) {
                    continue;
                }
                replacement = s;
            }
        }
        ASSERT_TRUE(replacement.has_value());
        ASSERT_TRUE(impl.Add({CAddress{*replacement, 1, later}}, source, 0s));
        ASSERT_FALSE(impl.LocateEntry(*colliding).has_value());

        // The next entry made takes the freed position.
        const CService newcomer = TestService("150.150.150.150:9333");
        ASSERT_TRUE(impl.Add({CAddress{newcomer, 1, later}}, TestAddr("5.6.7.8"), 0s));
        ASSERT_EQ(PositionOf(impl, newcomer), collided_at);

        if (pick_first) {
            EXPECT_EQ(impl.PickCollisionTest().first, CAddress{});
        }
        impl.ResolveCollisions();
        const auto newcomer_at = impl.LocateEntry(newcomer);
        ASSERT_TRUE(newcomer_at.has_value());
        EXPECT_FALSE(newcomer_at->in_tried);
        EXPECT_EQ(impl.PickCollisionTest().first, CAddress{});

        // The deleted address is unknown: a success or an attempt for it touches nothing.
        EXPECT_FALSE(impl.MarkGood(*colliding, later));
        impl.RecordAttempt(*colliding, /*fCountFailure=*/true, later);
        for (const auto& [info, pos] : impl.ListEntries(false)) {
            if (CService{info} != newcomer) continue;
            EXPECT_EQ(info.nAttemptCount, 0);
            EXPECT_EQ(info.m_last_attempt, NodeSeconds{});
            EXPECT_EQ(info.m_last_success_time, NodeSeconds{});
        }
        EXPECT_EQ(impl.CheckAddrmanForTest(), 0);
    }
}
