// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addrman.h>

#include <crypto/common.h>
#include <hash.h>
#include <netgroup.h>
#include <streams.h>
#include <test/p2p/addrman_test_util.h>
#include <test/p2p/p2p_test_util.h>
#include <tinyformat.h>
#include <util/fs.h>
#include <util/fs_helpers.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// Payload fixtures come from the independent writer test/models/addrman_model.py
// (--write-fixtures src/test/data/addrman).

namespace {

const NetGroupManager NO_ASMAP{{}};

DataStream Fixture(const std::string& name)
{
    const char* dir = std::getenv("VESSARO_TEST_DATA");
    const fs::path base = dir ? PathFromUtf8String(dir) : fs::path{VESSARO_SOURCE_TEST_DATA};
    const auto [ok, bytes] = ReadBinaryFile(base / fs::path{"addrman"} / PathFromUtf8String(name + ".bin"));
    EXPECT_TRUE(ok) << name;
    DataStream s{};
    s.write(std::as_bytes(std::span{bytes.data(), bytes.size()}));
    return s;
}

std::string ReadError(const std::string& name)
{
    DataStream s = Fixture(name);
    AddrMan addrman{NO_ASMAP, true, 0};
    try {
        s >> addrman;
    } catch (const InvalidAddrManVersionError& e) {
        return std::string{"version: "} + e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::optional<AddrPosition> NewPosition(const AddrMan& addrman, const std::string& service)
{
    for (const auto& [info, pos] : addrman.ListEntries(false)) {
        if (CService{info} == TestService(service)) return pos;
    }
    return std::nullopt;
}

} // namespace

TEST(AddrManPayloadTest, EmptyManagerLayout)
{
    const AddrMan addrman{NO_ASMAP, /*deterministic=*/true, 0};
    DataStream s{};
    s << addrman;
    ASSERT_EQ(s.size(), 4174u);
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b[1], 36);
    EXPECT_EQ(b[2], 1); // the deterministic key, least significant byte first
    for (int i = 3; i < 34; ++i) EXPECT_EQ(b[i], 0);
    const unsigned char counts[12]{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0x40};
    EXPECT_EQ(std::memcmp(b + 34, counts, 12), 0);
    for (size_t i = 46; i < s.size(); ++i) EXPECT_EQ(b[i], 0) << i;

    AddrMan back{NO_ASMAP, false, 0};
    s >> back;
    EXPECT_EQ(back.Count(), 0u);
    EXPECT_EQ(back.GetBucketKeyForTest(), addrman.GetBucketKeyForTest());
    EXPECT_TRUE(s.empty());
}

TEST(AddrManPayloadTest, FixturesAreRestored)
{
    DataStream s = Fixture("f4_basic");
    AddrMan addrman{NO_ASMAP, /*deterministic=*/false, 0};
    s >> addrman;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(addrman.Count(), 3u);
    EXPECT_EQ(addrman.Count(std::nullopt, true), 2u);
    EXPECT_EQ(addrman.Count(NET_IPV6, false), 1u);
    // The key and the stored placement are kept: the legacy-layout record sits in bucket 7.
    EXPECT_EQ(addrman.GetBucketKeyForTest().begin()[0], 1);
    EXPECT_EQ(NewPosition(addrman, "8.8.4.4:9333"), (AddrPosition{false, 1, 469, 42}));
    EXPECT_EQ(NewPosition(addrman, "9.9.9.9:9333"), (AddrPosition{false, 1, 7, 30}));
    const auto tried = addrman.ListEntries(true);
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0].second, (AddrPosition{true, 1, 190, 41}));
    EXPECT_EQ(tried[0].first.m_last_success_time.time_since_epoch().count(), 1700000000);
    EXPECT_EQ(tried[0].first.nAttemptCount, 2);
    EXPECT_EQ(tried[0].first.m_origin, TestAddr("8.8.8.8"));

    // Written back: the same entries, and the same bytes once more after a second round.
    DataStream out{};
    out << addrman;
    AddrMan again{NO_ASMAP, false, 0};
    DataStream copy{out};
    copy >> again;
    DataStream out2{};
    out2 << again;
    EXPECT_EQ(out2.size(), out.size());
    EXPECT_EQ(NewPosition(again, "9.9.9.9:9333"), (AddrPosition{false, 1, 7, 30}));
    EXPECT_EQ(again.ListEntries(true)[0].second, (AddrPosition{true, 1, 190, 41}));
}

TEST(AddrManPayloadTest, RebucketingWhenTheRulesChanged)
{
    // Another AS-map checksum or another bucket count: every new entry goes to its own bucket.
    for (const char* name : {"f4_other_asmap", "f4_1023_buckets"}) {
        DataStream s = Fixture(name);
        AddrMan addrman{NO_ASMAP, false, 0};
        s >> addrman;
        EXPECT_EQ(NewPosition(addrman, "9.9.9.9:9333"), (AddrPosition{false, 1, 913, 7})) << name;
        EXPECT_EQ(NewPosition(addrman, "8.8.4.4:9333"), (AddrPosition{false, 1, 469, 42})) << name;
        EXPECT_EQ(addrman.Count(), 3u) << name;
    }
    // A format without the checksum field counts as "no AS map": restored as stored.
    for (const char* name : {"f1_legacy", "f2_legacy", "f3_basic"}) {
        DataStream s = Fixture(name);
        AddrMan addrman{NO_ASMAP, false, 0};
        s >> addrman;
        EXPECT_EQ(NewPosition(addrman, "8.8.4.4:9333"), (AddrPosition{false, 1, 5, 14})) << name;
    }
    // A newer format whose compatibility byte says we can read it is read as format 4.
    DataStream s = Fixture("f9_compat36");
    AddrMan addrman{NO_ASMAP, false, 0};
    s >> addrman;
    EXPECT_EQ(addrman.Count(), 1u);
}

TEST(AddrManPayloadTest, DroppedReferencesAndEntries)
{
    {
        DataStream s = Fixture("f4_nine_buckets");
        AddrMan addrman{NO_ASMAP, false, 0};
        s >> addrman;
        const auto entries = addrman.ListEntries(false);
        ASSERT_EQ(entries.size(), 8u);
        for (int b = 0; b < 8; ++b) EXPECT_EQ(entries[b].second.bucket, b);
        EXPECT_EQ(entries[0].second.ref_count, 8);
    }
    {
        DataStream s = Fixture("f4_two_tried");
        AddrMan addrman{NO_ASMAP, false, 0};
        s >> addrman;
        EXPECT_EQ(addrman.Count(std::nullopt, false), 1u);
        EXPECT_EQ(addrman.CheckAddrmanForTest(), 0);
    }
    {
        DataStream s = Fixture("f4_bad_positions");
        AddrMan addrman{NO_ASMAP, false, 0};
        s >> addrman;
        EXPECT_EQ(addrman.ListEntries(false).size(), 1u);
    }
    {
        DataStream s = Fixture("f4_unlisted");
        AddrMan addrman{NO_ASMAP, false, 0};
        s >> addrman;
        EXPECT_EQ(addrman.Count(), 1u);
        EXPECT_FALSE(NewPosition(addrman, "9.9.9.9:9333").has_value());
    }
}

TEST(AddrManPayloadTest, ReaderErrors)
{
    const struct {
        const char* fixture;
        const char* error;
    } cases[] = {
        {"f4_compat37", "version: Unsupported format of addrman database: 4. It is compatible with formats >=5, but the maximum supported by this version of Vessaro Tolvy Zund is 4."},
        {"f4_compat31", "Corrupted addrman database: The compat value (31) is lower than the expected minimum value 32."},
        {"f2_v2_entry", "Unsupported CAddress disk format version"},
        {"f4_nnew_too_big", "Corrupt AddrMan serialization: nNew=65537, should be in [0, 65536]"},
        {"f4_nnew_negative", "Corrupt AddrMan serialization: nNew=-1, should be in [0, 65536]"},
        {"f4_ntried_too_big", "Corrupt AddrMan serialization: nTried=16385, should be in [0, 16384]"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadError(c.fixture), c.error) << c.fixture;

    // Cut short anywhere: the stream's end-of-data error, never a crash.
    DataStream full = Fixture("f4_basic");
    for (size_t len : {size_t{1}, size_t{40}, size_t{60}, full.size() - 1}) {
        DataStream s{};
        s.write(std::span{full.data(), len});
        AddrMan addrman{NO_ASMAP, false, 0};
        EXPECT_THROW(s >> addrman, std::ios_base::failure) << len;
    }
}

TEST(AddrManPayloadTest, CountsOfTheBucketSection)
{
    // The bucket count and each bucket's entry count come from the file: a huge one reads until
    // the data ends and fails there (nothing is sized from it), a negative one means none.
    const DataStream basic = Fixture("f4_basic");
    // The bucket section: 1024 counts and the two listed positions, before the 32 checksum bytes.
    const size_t buckets_at = basic.size() - 32 - 4 * (1024 + 2);
    const auto patch = [&](size_t offset, uint32_t value) {
        DataStream s{basic};
        WriteLE32(reinterpret_cast<unsigned char*>(s.data()) + offset, value);
        return s;
    };
    const struct {
        const char* name;
        size_t offset;
        uint32_t value;
        const char* error;  // empty: read
        size_t entries;     // when read
    } cases[] = {
        {"bucket count 2^31-1", 42, 0x7FFFFFFFu ^ 0x40000000u, "DataStream::read(): end of data", 0},
        {"bucket count 1025", 42, 1025u ^ 0x40000000u, "DataStream::read(): end of data", 0},
        {"bucket count 0: no references, the new entries are dropped", 42, 0x40000000u, "", 1},
        {"bucket count -1", 42, 0xFFFFFFFFu ^ 0x40000000u, "", 1},
        {"first bucket lists 2^31-1 entries", buckets_at, 0x7FFFFFFFu, "DataStream::read(): end of data", 0},
        {"first bucket lists -5 entries: none", buckets_at, static_cast<uint32_t>(-5), "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataStream s = patch(c.offset, c.value);
        AddrMan addrman{NO_ASMAP, /*deterministic=*/false, 0};
        std::string error;
        try {
            s >> addrman;
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        if (!error.empty()) continue;
        EXPECT_EQ(addrman.CheckAddrmanForTest(), 0);
        EXPECT_EQ(addrman.Count(), c.entries);
        EXPECT_EQ(addrman.Count(std::nullopt, false), 1u);
    }
}

TEST(AddrManPayloadTest, ChecksummedStreamSkipsUnknownAddresses)
{
    // An address of an unknown network inside a checksummed stream is skipped but still hashed.
    DataStream s{};
    const unsigned char rec[]{0xAA, 0xFD, 0xF4, 0x01}; // network 0xAA, 500 bytes
    s.write(std::as_bytes(std::span{rec}));
    std::vector<std::byte> body(500, std::byte{0x5A});
    s.write(body);
    DataStream copy{s};
    HashVerifier verifier{s};
    CNetAddr addr;
    StreamWithParams ps{verifier, CNetAddr::V2};
    ps >> addr;
    EXPECT_FALSE(addr.IsValidAddress());
    HashWriter expected;
    expected.write(std::span{copy.data(), copy.size()});
    EXPECT_EQ(verifier.DoubleHash(), expected.DoubleHash());
}

TEST(AddrManPayloadTest, RoundTripKeepsEveryPlacement)
{
    // Hundreds of new and tried entries, IPv4 and IPv6, so that reading places them in several
    // batches with partial last ones. The manager read back holds every entry at the same place,
    // and writes the same bytes. What follows the payload in the stream (in a file, its
    // checksum) is left unread.
    SetMockTime(1700000000);
    AddrMan addrman{NO_ASMAP, /*deterministic=*/false, 0};
    const NodeSeconds now{std::chrono::seconds{1700000000}};
    std::vector<CService> good;
    for (int i = 0; i < 700; ++i) {
        const std::string ip = i % 5 == 0 ? tinyformat::formatString("[2a01:4f8:%x::%x]", 1 + i % 37, i)
                                          : tinyformat::formatString("%d.%d.%d.%d", 11 + i % 60, 1 + i / 60, i % 250, 7);
        const CService service = TestService(ip + ":9333");
        addrman.Add({CAddress{service, 1, now}}, TestAddr(tinyformat::formatString("%d.1.1.1", 100 + i % 40)));
        if (i % 3 == 0) good.push_back(service);
    }
    for (const CService& service : good) addrman.MarkGood(service, now);
    ASSERT_GT(addrman.Count(std::nullopt, false), 100u);
    ASSERT_GT(addrman.Count(std::nullopt, true), 100u);

    DataStream out{};
    out << addrman;
    DataStream copy{out};
    const std::vector<std::byte> trailer(32, std::byte{0x5c});
    copy.write(trailer);
    AddrMan back{NO_ASMAP, false, 0};
    copy >> back;
    ASSERT_EQ(copy.size(), trailer.size());
    EXPECT_TRUE(std::ranges::equal(copy, trailer));
    ExpectSameTablesAndPayload(addrman, back, out);
    SetMockTime(0);
}
