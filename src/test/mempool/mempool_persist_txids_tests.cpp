// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The chances of error pinned below come from test/models/gone_txids_model.py, a model of the
// filter's layers in closed form.

#include <node/mempool_persist_txids.h>

#include <uint256.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

/** A txid of its own for each tag and number. */
Txid Numbered(uint8_t tag, uint64_t n)
{
    uint256 h;
    h.begin()[0] = tag;
    std::memcpy(h.begin() + 1, &n, sizeof(n));
    return Txid::FromUint256(h);
}

constexpr uint8_t NOTED{0x01};
constexpr uint8_t NEVER_NOTED{0x02};

/** Txids the filter holds whatever was noted before them: the capacity of its last layer (three
 *  bytes a txid), which at both budgets below takes more than a quarter of the bound (itself a
 *  quarter of the budget). */
uint64_t LatestHeld(size_t budget) { return budget / 4 / 4 / 3; }

} // namespace

TEST(GoneTxidsTest, ChanceOfErrorStaysThatOfItsDesignPastIt)
{
    // budget, multiple of the design, txids noted, chance that a txid never noted is taken for one
    const struct {
        size_t budget;
        int multiple;
        uint64_t noted;
        double rate;
    } cases[]{
        {5000000, 1, 349179, 1.3738e-04},
        {5000000, 2, 698358, 2.7289e-05},
        {5000000, 4, 1396716, 2.6802e-05},
        {5000000, 8, 2793432, 2.5873e-05},
        {20000000, 1, 1397754, 1.6491e-04},
        {20000000, 2, 2795508, 2.7476e-05},
        {20000000, 4, 5591016, 2.7351e-05},
        {20000000, 8, 11182032, 2.7104e-05},
    };
    constexpr uint64_t LOOKUPS{1'000'000};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.budget << " bytes, " << c.multiple << " times the design");
        node::GoneTxids filter{c.budget};
        for (uint64_t n = 0; n < c.noted; ++n) filter.Note(Numbered(NOTED, n));
        EXPECT_LE(filter.Bytes(), filter.MostBytes());
        EXPECT_EQ(filter.MostBytes(), c.budget / 4);

        // Never a txid noted lately is missed.
        uint64_t missed{0};
        for (uint64_t n = c.noted - LatestHeld(c.budget); n < c.noted; ++n) missed += !filter.contains(Numbered(NOTED, n));
        EXPECT_EQ(missed, 0u);

        // The salts are drawn per filter: the count of errors is binomial around its mean, which
        // it passes by more than eight standard deviations (plus a few) about never.
        uint64_t errors{0};
        for (uint64_t n = 0; n < LOOKUPS; ++n) errors += filter.contains(Numbered(NEVER_NOTED, n));
        const double mean{c.rate * LOOKUPS};
        EXPECT_LE(static_cast<double>(errors), mean + 8 * std::sqrt(mean) + 4) << errors << " errors, " << mean << " expected";
        // Far below it the filter would not hold what it was given.
        EXPECT_GE(static_cast<double>(errors), mean - 8 * std::sqrt(mean) - 4) << errors << " errors, " << mean << " expected";
    }
}

TEST(GoneTxidsTest, RepeatedTxidPushesOutNothing)
{
    constexpr size_t BUDGET{5'000'000};
    node::GoneTxids filter{BUDGET};
    constexpr uint64_t EARLY{1'000};
    for (uint64_t n = 0; n < EARLY; ++n) filter.Note(Numbered(NOTED, n));
    // Far more records of one txid than the filter is made for.
    const Txid again{Numbered(NOTED, EARLY)};
    for (int n = 0; n < 3'000'000; ++n) filter.Note(again);
    uint64_t missed{0};
    for (uint64_t n = 0; n <= EARLY; ++n) missed += !filter.contains(Numbered(NOTED, n));
    EXPECT_EQ(missed, 0u);
    EXPECT_FALSE(filter.contains(Numbered(NEVER_NOTED, 0)));
}

TEST(GoneTxidsTest, ClearedFilterHoldsNothing)
{
    node::GoneTxids filter{0};
    EXPECT_EQ(filter.MostBytes(), node::GoneTxids::MIN_BYTES);
    for (uint64_t n = 0; n < 100'000; ++n) filter.Note(Numbered(NOTED, n));
    EXPECT_LE(filter.Bytes(), filter.MostBytes());
    EXPECT_TRUE(filter.contains(Numbered(NOTED, 99'999)));
    filter.clear();
    EXPECT_EQ(filter.Bytes(), 0u);
    EXPECT_FALSE(filter.contains(Numbered(NOTED, 99'999)));
}
