// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/feerate.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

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
    // A rate of 1 per kvB costs 1 for every size up to 1000 vB.
    for (uint32_t size = 1; size <= 1000; ++size) ASSERT_EQ(CFeeRate{1}.FeeForSize(size), 1) << size;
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

// A negative rate (a negative fee over a size) carries one minus sign in front of its magnitude;
// signed division would put it into the fraction instead ("0.-0001000").
TEST(FeeRateTest, NegativeTextForms)
{
    struct Case {
        CAmount per_kvb;
        const char* kvb;
        const char* vb;
        const char* per_vbyte;
    };
    const Case cases[]{
        {-1000, "-0.00001000 VSR/kvB", "-1.000 qnt/vB", "-1.000"},
        {-1500, "-0.00001500 VSR/kvB", "-1.500 qnt/vB", "-1.500"},
        {-1, "-0.00000001 VSR/kvB", "-0.001 qnt/vB", "-0.001"},
        {-150'000'000, "-1.50000000 VSR/kvB", "-150000.000 qnt/vB", "-150000.000"},
        {std::numeric_limits<CAmount>::min(), "-92233720368.54775808 VSR/kvB", "-9223372036854775.808 qnt/vB",
         "-9223372036854775.808"},
        {std::numeric_limits<CAmount>::max(), "92233720368.54775807 VSR/kvB", "9223372036854775.807 qnt/vB",
         "9223372036854775.807"},
        {0, "0.00000000 VSR/kvB", "0.000 qnt/vB", "0.000"},
    };
    for (const auto& c : cases) {
        const CFeeRate rate{c.per_kvb};
        EXPECT_EQ(rate.ToString(FeeEstimateMode::VSR_KVB), c.kvb);
        EXPECT_EQ(rate.ToString(FeeEstimateMode::QNT_VB), c.vb);
        EXPECT_EQ(rate.FormatPerVbyte(), c.per_vbyte);
    }
}

// Random rates and sizes against the exact rule written out here in 128-bit integers: ceiling of
// rate * size / 1000, a zero for a non-zero size becoming the sign of the rate, then the
// saturation at the money range.
TEST(FeeRateTest, FeeForSizeMatchesExactArithmetic)
{
    std::mt19937_64 rng{20261217};
    const auto expected = [](CAmount rate, uint32_t size) -> CAmount {
        if (size == 0) return 0;
        const __int128 product = static_cast<__int128>(rate) * size;
        __int128 q = product / 1000;
        if (q * 1000 < product) ++q;
        if (q == 0) return rate > 0 ? 1 : rate < 0 ? -1 : 0;
        if (q > MAX_MONEY) return MAX_MONEY;
        if (q < -MAX_MONEY) return -MAX_MONEY;
        return static_cast<CAmount>(q);
    };
    for (int i = 0; i < 20000; ++i) {
        // Mix small and full-width values so that both the rounding and the saturation are hit.
        const uint64_t bits = rng();
        const CAmount rate = (i % 3 == 0) ? static_cast<CAmount>(bits) : static_cast<CAmount>(bits % 200001) - 100000;
        const uint32_t size = (i % 5 == 0) ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 3000);
        ASSERT_EQ(CFeeRate{rate}.FeeForSize(size), expected(rate, size)) << rate << " per kvB, " << size << " vB";
    }
}

// The largest fee filter a peer may send, applied to a pool entry whose extra weight makes it
// 600,000,000 vB: the product needs more than 64 bits.
TEST(FeeRateTest, FeeFilterTimesHugeSizeSaturates)
{
    const CFeeRate filter{2'100'000'000'000'000};
    EXPECT_EQ(filter.FeeForSize(600'000'000), MAX_MONEY);
    EXPECT_EQ(CFeeRate{-2'100'000'000'000'000}.FeeForSize(600'000'000), -MAX_MONEY);
    // Below the money range the exact value comes back: 2.1e15 * 1000 / 1000.
    EXPECT_EQ(filter.FeeForSize(1000), 2'100'000'000'000'000);
    EXPECT_EQ(filter.FeeForSize(1001), MAX_MONEY);
}

TEST(FeeRateTest, AdditionSaturates)
{
    constexpr CAmount MAX{std::numeric_limits<CAmount>::max()}, MIN{std::numeric_limits<CAmount>::min()};
    CFeeRate rate{MAX - 1};
    rate += CFeeRate{1000};
    EXPECT_EQ(rate, CFeeRate{MAX});
    rate = CFeeRate{MIN + 1};
    rate += CFeeRate{-1000};
    EXPECT_EQ(rate, CFeeRate{MIN});
    rate = CFeeRate{2000};
    rate += CFeeRate{-500};
    EXPECT_EQ(rate, CFeeRate{1500});
}

TEST(FeeRateTest, Ordering)
{
    EXPECT_LT(CFeeRate{1}, CFeeRate{2});
    EXPECT_EQ(CFeeRate{7}, CFeeRate(7, 1000));
    EXPECT_GT(CFeeRate{0}, CFeeRate{-1});
}

} // namespace
