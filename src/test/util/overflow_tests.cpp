/*
 * Checks integer arithmetic at the edges of its type, where plain signed operators would be
 * undefined and unsigned ones would wrap. The saturating functions must return the nearest limit,
 * the checked ones an empty optional. Cases sit on both sides of each limit, so a result that just
 * fits must come back exact.
 */
#include <util/overflow.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int64_t MIN64{std::numeric_limits<int64_t>::min()};
constexpr int64_t MAX64{std::numeric_limits<int64_t>::max()};

TEST(OverflowTest, AddSaturating)
{
    EXPECT_EQ(AddSaturating<int64_t>(1, 2), 3);
    EXPECT_EQ(AddSaturating<int64_t>(MAX64, 0), MAX64);
    EXPECT_EQ(AddSaturating<int64_t>(MAX64, 1), MAX64);
    EXPECT_EQ(AddSaturating<int64_t>(MAX64 - 5, 10), MAX64);
    EXPECT_EQ(AddSaturating<int64_t>(MAX64, MAX64), MAX64);
    EXPECT_EQ(AddSaturating<int64_t>(MIN64, -1), MIN64);
    EXPECT_EQ(AddSaturating<int64_t>(MIN64, MIN64), MIN64);
    EXPECT_EQ(AddSaturating<int64_t>(-5, MIN64 + 3), MIN64);
    // Operands of opposite sign cannot overflow, so even the two extremes add up exactly, to -1.
    EXPECT_EQ(AddSaturating<int64_t>(MIN64, MAX64), -1);
    EXPECT_EQ(AddSaturating<int64_t>(-1, 1), 0);
    EXPECT_EQ(AddSaturating<uint32_t>(4294967295u, 1u), 4294967295u);
}

TEST(OverflowTest, SubtractSaturating)
{
    EXPECT_EQ(SubtractSaturating<int64_t>(5, 7), -2);
    // MIN64 has no positive counterpart, so subtraction cannot be done by adding the negated
    // operand: 0 - MIN64 is 2^63, one above MAX64.
    EXPECT_EQ(SubtractSaturating<int64_t>(0, MIN64), MAX64);
    EXPECT_EQ(SubtractSaturating<int64_t>(-1, MIN64), MAX64);
    // The true results here are 2^63, 2^63 - 1 and 2^63 - 2: the first is clamped, the second is
    // MAX64 itself, the third is exact.
    EXPECT_EQ(SubtractSaturating<int64_t>(1000, MIN64 + 1000), MAX64);
    EXPECT_EQ(SubtractSaturating<int64_t>(999, MIN64 + 1000), MAX64);
    EXPECT_EQ(SubtractSaturating<int64_t>(998, MIN64 + 1000), MAX64 - 1);
    EXPECT_EQ(SubtractSaturating<int64_t>(MIN64, 1), MIN64);
    EXPECT_EQ(SubtractSaturating<int64_t>(MIN64 + 1, MAX64), MIN64);
    EXPECT_EQ(SubtractSaturating<int64_t>(MAX64, MAX64), 0);
    EXPECT_EQ(SubtractSaturating<uint32_t>(1u, 2u), 0u);
}

TEST(OverflowTest, CheckedAddAndMul)
{
    EXPECT_EQ(CheckedAdd<int64_t>(MAX64 - 1, 1), MAX64);
    EXPECT_EQ(CheckedAdd<int64_t>(MAX64, 1), std::nullopt);
    EXPECT_EQ(CheckedAdd<int64_t>(MIN64, -1), std::nullopt);
    EXPECT_EQ(CheckedAdd<uint64_t>(~uint64_t{0}, 1), std::nullopt);
    EXPECT_EQ(CheckedMul<uint64_t>(uint64_t{1} << 32, uint64_t{1} << 31), uint64_t{1} << 63);
    EXPECT_EQ(CheckedMul<uint64_t>(uint64_t{1} << 32, uint64_t{1} << 32), std::nullopt);
    // The product would be 2^63, one more than MAX64.
    EXPECT_EQ(CheckedMul<int64_t>(MIN64, -1), std::nullopt);
    EXPECT_EQ(CheckedMul<int64_t>(-3, 4), -12);
}

} // namespace
