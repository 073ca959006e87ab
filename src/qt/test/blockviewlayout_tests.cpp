// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/blockviewlayout.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {
// Checks the circle packing of the block picture in three ways: against worked coordinates,
// against a slow reference packer, and against the geometric rules on large templates.
// BlockViewDiameter turns transaction sizes into radii, BlockViewHalfWidth turns a total size into
// the room on either side of x = 0, and PackBlockCircles places the circles in the given order.
// The bottom line is y = 0 and the picture grows towards negative y, so a circle resting on the
// line has its centre at y = -r.
constexpr double EPS{5e-7}; // the worked layouts are given to six decimals

TEST(BlockViewLayout, ThreeEqualTransactionsInTheWorkedBlocks)
{
    const double r{BlockViewDiameter(1000) * 0.5};
    EXPECT_NEAR(r, 17.841241, EPS);
    EXPECT_NEAR(BlockViewHalfWidth(3231), 42.631414, EPS);

    // The second circle keeps a distance of 2r + 4 = 39.682482 from the first. At 45 degrees its x
    // would be 28.06, and 28.06 + 17.84 = 45.90 exceeds the half width of 42.63, so the steeper
    // place at x = 15.185829 is taken.
    const CirclePacking narrow{PackBlockCircles({r, r, r}, BlockViewHalfWidth(3231))};
    ASSERT_EQ(narrow.circles.size(), 3U);
    const double expected_narrow[3][2]{{0, -17.841241}, {15.185829, -54.503074}, {-24.206668, -49.714486}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(narrow.circles[i].x, expected_narrow[i][0], EPS) << i;
        EXPECT_NEAR(narrow.circles[i].y, expected_narrow[i][1], EPS) << i;
    }
    // The bounds include the radii: -24.206668 - 17.841241 gives the left edge, and the right and
    // top edges come from the second circle in the same way.
    EXPECT_NEAR(narrow.left, -42.047910, EPS);
    EXPECT_NEAR(narrow.right, 33.027070, EPS);
    EXPECT_NEAR(narrow.top, -72.344316, EPS);

    // With more room the 45 degree place fits, so the same radii give another layout.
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

//! Radii of a template of small transactions with a large one now and then, and their total size.
std::vector<double> TemplateRadii(int count, uint64_t& total)
{
    std::vector<double> radii;
    total = 0;
    for (int i = 0; i < count; ++i) {
        // Sizes depend on i alone, so each run gets the same template: i = 0 gives 150 + 0 + 20000
        // = 20150, and i = 1 gives 150 + 1919 = 2069.
        const uint64_t size{150 + static_cast<uint64_t>((i * 7919) % 2000) + (i % 97 == 0 ? 20000 : 0)};
        total += size;
        radii.push_back(BlockViewDiameter(size) * 0.5);
    }
    return radii;
}

/** The greedy rule as written, every placed circle tested for each new place (the expected layouts). */
std::vector<PackedCircle> GreedyModel(const std::vector<double>& radii, double half_width)
{
    std::vector<PackedCircle> placed;
    for (const double r : radii) {
        double x{0}, y{-r};
        bool found{placed.empty()};
        // The newest circle is tried as anchor first, and older ones only when no angle around it
        // fits.
        for (size_t a = placed.size(); a-- > 0 && !found;) {
            const PackedCircle anchor{placed[a]};
            // The search starts in the direction from the anchor to the origin. An anchor at the
            // origin has no such direction, so it gets a fixed one.
            const double b{anchor.x == 0 && anchor.y == 0 ? std::numbers::pi / 2 : std::atan2(-anchor.y, -anchor.x)};
            // The gap to the anchor is 4 while the test below asks for only 2, so rounding can't
            // make a place collide with its own anchor.
            const double d{r + anchor.r + 4};
            for (double theta = b;;) {
                x = anchor.x + d * std::cos(theta);
                y = anchor.y + d * std::sin(theta);
                bool ok{y < -r && std::abs(x) + r <= half_width};
                for (size_t j = 0; ok && j < placed.size(); ++j) {
                    const double dx{placed[j].x - x}, dy{placed[j].y - y};
                    ok = !(placed[j].r + r + 2 > std::sqrt(dx * dx + dy * dy));
                }
                if (ok) {
                    found = true;
                    break;
                }
                // The angles alternate around b with growing steps: b, b - pi/8, b + pi/8, b -
                // 2pi/8, b + 2pi/8 and so on, until the plus side passes half a turn.
                theta = b > theta ? 2 * b - theta : 2 * b - theta - std::numbers::pi / 8;
                if (theta > b + std::numbers::pi) break;
            }
        }
        // If no anchor offers a place, x and y still hold the last one tried, so every radius
        // yields a circle.
        placed.push_back({x, y, r});
    }
    return placed;
}

TEST(BlockViewLayout, ALargeTemplateGetsTheGreedyRulesLayout)
{
    uint64_t total;
    const std::vector<double> radii{TemplateRadii(3000, total)};
    const double half_width{BlockViewHalfWidth(total + 1000)};
    const CirclePacking packing{PackBlockCircles(radii, half_width)};
    const std::vector<PackedCircle> expected{GreedyModel(radii, half_width)};
    ASSERT_EQ(packing.circles.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Equality is exact, so even a reordered floating-point operation in either packer can
        // fail here.
        ASSERT_EQ(packing.circles[i].x, expected[i].x) << i;
        ASSERT_EQ(packing.circles[i].y, expected[i].y) << i;
    }
}

TEST(BlockViewLayout, ManyCirclesNeverOverlapOrCrossTheBottomLine)
{
    // A full block of small transactions too.
    for (const int count : {400, 12000}) {
        uint64_t total;
        const std::vector<double> radii{TemplateRadii(count, total)};
        const double half_width{BlockViewHalfWidth(total + 200)};
        const CirclePacking packing{PackBlockCircles(radii, half_width)};
        ASSERT_EQ(packing.circles.size(), radii.size());
        // Violations are counted and checked once at the end, since 12000 circles make about 72
        // million pairs.
        size_t below{0}, outside{0}, overlapping{0};
        for (size_t i = 0; i < packing.circles.size(); ++i) {
            const PackedCircle& c{packing.circles[i]};
            if (c.y + c.r > 0) ++below;
            // The slack of 1e-9 absorbs rounding, as these sums are not computed the way the
            // packer computes them.
            if (std::abs(c.x) + c.r > half_width + 1e-9) ++outside;
            for (size_t j = 0; j < i; ++j) {
                const PackedCircle& d{packing.circles[j]};
                if (std::hypot(c.x - d.x, c.y - d.y) + 1e-9 < c.r + d.r + 2) ++overlapping;
            }
        }
        EXPECT_EQ(below, 0U) << count;
        EXPECT_EQ(outside, 0U) << count;
        EXPECT_EQ(overlapping, 0U) << count;
    }
}
} // namespace
