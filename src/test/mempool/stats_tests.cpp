// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <stats/stats.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <vector>

namespace {
// Checks how the mempool statistics recorder spaces, selects and trims its samples under a mocked
// clock. MockTime sets the global clock and puts it back to 0 on destruction, so a test leaves no
// mocked time behind. Each test moves the clock by hand, adds samples and reads them through
// GetSamples, whose two arguments are both the wanted range and the range returned.
struct MockTime {
    explicit MockTime(int64_t t) { SetMockTime(t); }
    ~MockTime() { SetMockTime(0); }
};

// The deltas count seconds from the recorder's first sample, not from the sample before.
std::vector<uint32_t> Deltas(const std::vector<MempoolSample>& samples)
{
    std::vector<uint32_t> result;
    for (const MempoolSample& s : samples) result.push_back(s.time_delta);
    return result;
}
} // namespace

TEST(MempoolStatsTest, OffRecordsNothing)
{
    // No memory target is set, so recording stays off and GetSamples leaves the range arguments as
    // they were.
    MempoolStatsRecorder recorder;
    recorder.AddSample(1, 2, 3);
    uint64_t from{7}, to{9};
    EXPECT_TRUE(recorder.GetSamples(from, to).empty());
    EXPECT_EQ(from, 7u);
    EXPECT_EQ(to, 9u);
}

TEST(MempoolStatsTest, SpacingAndRanges)
{
    MockTime time{100};
    MempoolStatsRecorder recorder;
    recorder.SetMaxMemory(DEFAULT_STATS_MAX_MEMORY_TARGET);
    int signals{0};
    recorder.MempoolStatsChanged.connect([&] { ++signals; });
    recorder.AddSample(1, 10, 1000);
    SetMockTime(102);
    recorder.AddSample(2, 20, 1000); // 2 s later: ignored
    SetMockTime(110);
    recorder.AddSample(3, 30, 1000);
    SetMockTime(120);
    recorder.AddSample(4, 40, 2000);
    // Four calls but three signals: the ignored sample does not notify.
    EXPECT_EQ(signals, 3);

    struct Case {
        uint64_t from, to;
        std::vector<uint32_t> deltas;
        uint64_t from_after, to_after;
    };
    // Samples lie at 100, 110 and 120, and both range ends are inclusive. 111-115 holds none and
    // yields the next sample, 120. A range of zeros or one past the last sample yields everything.
    for (const Case& c : std::vector<Case>{{105, 115, {10}, 110, 110},
                                           {0, 0, {0, 10, 20}, 100, 120},
                                           {130, 140, {0, 10, 20}, 100, 120},
                                           {111, 115, {20}, 120, 120},
                                           {100, 120, {0, 10, 20}, 100, 120}}) {
        uint64_t from{c.from}, to{c.to};
        const auto samples = recorder.GetSamples(from, to);
        EXPECT_EQ(Deltas(samples), c.deltas) << c.from << "-" << c.to;
        EXPECT_EQ(from, c.from_after);
        EXPECT_EQ(to, c.to_after);
    }
    uint64_t from{0}, to{0};
    const auto all = recorder.GetSamples(from, to);
    EXPECT_EQ(all[2].tx_count, 4);
    EXPECT_EQ(all[2].dynamic_usage, 40);
    EXPECT_EQ(all[2].min_fee_per_k, 2000);
}

TEST(MempoolStatsTest, CleanUpEveryHundredSamples)
{
    // s = 32 bytes. After compaction 100 samples take (3200 + 31) / 16 * 16 = 3216 bytes.
    struct Case {
        uint64_t target;
        size_t kept;
    };
    // With 3183 bytes, 99 samples would need (3168 + 31) / 16 * 16 = 3184, one too many, while 98
    // need 3152. A target of 1 still keeps the newest sample.
    for (const Case& c : std::vector<Case>{{3216, 100}, {3216 - 33, 98}, {1, 1}}) {
        MockTime time{1000};
        MempoolStatsRecorder recorder;
        recorder.SetMaxMemory(c.target);
        for (int i = 0; i < 100; ++i) {
            SetMockTime(1000 + 3 * i);
            recorder.AddSample(i, 0, 0);
        }
        uint64_t from{0}, to{0};
        const auto samples = recorder.GetSamples(from, to);
        EXPECT_EQ(samples.size(), c.kept) << c.target;
        EXPECT_EQ(samples.back().tx_count, 99);
        // Trimming never rebases the deltas.
        EXPECT_EQ(samples.front().time_delta, 3 * (100 - c.kept));
    }
}
