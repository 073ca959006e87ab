// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/blockviewlayout.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
constexpr double EPS{5e-7}; // the worked layouts are given to six decimals

TEST(BlockViewLayout, ThreeEqualTransactionsInTheWorkedBlocks)
{
    const double r{BlockViewDiameter(1000) * 0.5};
    EXPECT_NEAR(r, 17.841241, EPS);
    EXPECT_NEAR(BlockViewHalfWidth(3231), 42.631414, EPS);

    const CirclePacking narrow{PackBlockCircles({r, r, r}, BlockViewHalfWidth(3231))};
    ASSERT_EQ(narrow.circles.size(), 3U);
    const double expected_narrow[3][2]{{0, -17.841241}, {15.185829, -54.503074}, {-24.206668, -49.714486}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(narrow.circles[i].x, expected_narrow[i][0], EPS) << i;
        EXPECT_NEAR(narrow.circles[i].y, expected_narrow[i][1], EPS) << i;
    }
    EXPECT_NEAR(narrow.left, -42.047910, EPS);
    EXPECT_NEAR(narrow.right, 33.027070, EPS);
    EXPECT_NEAR(narrow.top, -72.344316, EPS);

    const CirclePacking wide{PackBlockCircles({r, r, r}, BlockViewHalfWidth(5000))};
    const double expected_wide[3][2]{{0, -17.841241}, {28.059752, -45.900994}, {-5.797587, -66.598336}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(wide.circles[i].x, expected_wide[i][0], EPS) << i;
        EXPECT_NEAR(wide.circles[i].y, expected_wide[i][1], EPS) << i;
    }
}

TEST(BlockViewLayout, EmptyAndOversizedBlocks)
{
    const CirclePacking none{PackBlockCircles({}, BlockViewHalfWidth(200))};
    EXPECT_TRUE(none.circles.empty());
    EXPECT_EQ(none.left, 0);
    EXPECT_EQ(none.right, 0);
    EXPECT_EQ(none.top, 0);

    // A circle wider than the picture still gets a place, and a finite one.
    const CirclePacking big{PackBlockCircles({5, 50}, 10)};
    ASSERT_EQ(big.circles.size(), 2U);
    EXPECT_TRUE(std::isfinite(big.circles[1].x) && std::isfinite(big.circles[1].y));
}

TEST(BlockViewLayout, ManyCirclesNeverOverlapOrCrossTheBottomLine)
{
    std::vector<double> radii;
    uint64_t total{0};
    for (int i = 0; i < 400; ++i) {
        const uint64_t size{150 + static_cast<uint64_t>((i * 7919) % 2000)};
        total += size;
        radii.push_back(BlockViewDiameter(size) * 0.5);
    }
    const double half_width{BlockViewHalfWidth(total + 200)};
    const CirclePacking packing{PackBlockCircles(radii, half_width)};
    for (size_t i = 0; i < packing.circles.size(); ++i) {
        const PackedCircle& c{packing.circles[i]};
        EXPECT_LE(c.y + c.r, 0) << i;
        EXPECT_LE(std::abs(c.x) + c.r, half_width + 1e-9) << i;
        for (size_t j = 0; j < i; ++j) {
            const PackedCircle& d{packing.circles[j]};
            EXPECT_GE(std::hypot(c.x - d.x, c.y - d.y) + 1e-9, c.r + d.r + 2) << i << " " << j;
        }
    }
}
} // namespace
