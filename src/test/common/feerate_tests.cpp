// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/feerate.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Expected fees come from test/models/feerate.py: ceil(rate * size / 1000) in exact integers, a zero
// result for a non-zero size becoming the rate's sign, saturated at +-MAX_MONEY.
TEST(FeeRateTest, FeeForSize)
{
    struct Case {
        CAmount per_kvb;
        uint32_t size;
        CAmount fee;
    };
    const Case cases[]{
        {1000, 250, 250},
        {1, 1, 1},
        {1500, 1, 2},
        {-1500, 1, -1},
        {333, 3, 1},
        {1, 1000, 1},
        {1, 1001, 2},
        {0, 5, 0},
        {5, 0, 0},
        {-1, 1001, -1},
        {999, 1, 1},
        {std::numeric_limits<CAmount>::max(), std::numeric_limits<uint32_t>::max(), MAX_MONEY},
        {std::numeric_limits<CAmount>::min(), std::numeric_limits<uint32_t>::max(), -MAX_MONEY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFeeRate{c.per_kvb}.FeeForSize(c.size), c.fee) << c.per_kvb << " per kvB, " << c.size << " vB";
    }
}

TEST(FeeRateTest, FromFeeAndSize)
{
    EXPECT_EQ(CFeeRate(1, 3).GetFeePerK(), 333);
    EXPECT_EQ(CFeeRate(-1, 3).GetFeePerK(), -333);
    EXPECT_EQ(CFeeRate(12345, 0).GetFeePerK(), 0);
    EXPECT_EQ(CFeeRate(0, 0).FeeForSize(0), 0);
    // A fee beyond what 64 bits hold after scaling saturates instead of wrapping.
    EXPECT_EQ(CFeeRate(std::numeric_limits<CAmount>::max(), 1).GetFeePerK(), std::numeric_limits<CAmount>::max());
    EXPECT_EQ(CFeeRate(std::numeric_limits<CAmount>::min(), 1).GetFeePerK(), std::numeric_limits<CAmount>::min());
}

TEST(FeeRateTest, TextForms)
{
    EXPECT_EQ(CFeeRate{1000}.ToString(FeeEstimateMode::QNT_VB), "1.000 qnt/vB");
    EXPECT_EQ(CFeeRate{3000}.ToString(FeeEstimateMode::QNT_VB), "3.000 qnt/vB");
    EXPECT_EQ(CFeeRate{1234}.ToString(FeeEstimateMode::QNT_VB), "1.234 qnt/vB");
    EXPECT_EQ(CFeeRate{1000}.ToString(FeeEstimateMode::VSR_KVB), "0.00001000 VSR/kvB");
    EXPECT_EQ(CFeeRate{1000}.ToString(FeeEstimateMode::ECONOMICAL), "0.00001000 VSR/kvB");
    EXPECT_EQ(CFeeRate{1000}.ToString(), "0.00001000 VSR/kvB");
    EXPECT_EQ(CFeeRate{150'000'000}.ToString(), "1.50000000 VSR/kvB");
    EXPECT_EQ(CFeeRate{2500}.FormatPerVbyte(), "2.500");
}

TEST(FeeRateTest, Ordering)
{
    EXPECT_LT(CFeeRate{1}, CFeeRate{2});
    EXPECT_EQ(CFeeRate{7}, CFeeRate(7, 1000));
    EXPECT_GT(CFeeRate{0}, CFeeRate{-1});
}

} // namespace
