// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/bloom.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

struct SizingCase {
    uint32_t elements;
    double rate;
    size_t bytes;
    uint32_t hash_funcs;
};

// Expected sizes computed independently with Python's float arithmetic (IEEE doubles, the
// same two multiplications and truncations): test/models/bloom_sizing.py.
constexpr SizingCase SIZING_CASES[]{
    {0, 0.0, 0, 0},                 // no elements: nothing, whatever the rate
    {0, 1.0, 0, 0},
    {0, 0.01, 0, 0},
    {1, 1.0, 0, 0},                 // rate 1 asks for no bits
    {1000, 1.0, 0, 0},
    {1, 0.0, 36000, 50},            // rate 0: infinite ideal size, capped
    {1, 0.5, 0, 0},                 // 1.44 bits: under one byte
    {1, 0.01, 1, 5},                // 9.59 bits -> 1 byte, q = 8
    {9, 0.45, 1, 0},                // q = 8 / 9 = 0
    {10, 0.01, 11, 5},              // q = 88 / 10 = 8, not 8.8
    {1, 1e-30, 17, 50},             // 94 hash functions capped
    {3, 0.1, 1, 1},
    {1000, 0.001, 1797, 9},
    {20000, 0.0001, 36000, 9},      // capped bits, q = 14
    {50000, 0.000001, 36000, 3},
    {100000, 0.01, 36000, 1},       // q = 2
    {144000, 0.001, 36000, 1},      // q = 2
    {144001, 0.001, 36000, 0},      // q = 1
    {1000000, 0.000001, 36000, 0},
    {144000, 0.3825461314703953, 36000, 1}, // ideal exactly 288000 bits
    {144000, 0.3825461314703955, 35999, 0}, // ideal just below: 287999 bits
    {std::numeric_limits<uint32_t>::max(), 0.5, 36000, 0},
};

TEST(BloomSizingTest, SizesFollowTheRule)
{
    for (const SizingCase& c : SIZING_CASES) {
        SCOPED_TRACE(testing::Message() << c.elements << " elements at rate " << c.rate);
        const ConnectionBloomFilter filter{c.elements, c.rate, 0, 0};
        EXPECT_EQ(filter.GetData().size(), c.bytes);
        EXPECT_EQ(filter.GetHashFuncs(), c.hash_funcs);
        EXPECT_TRUE(std::all_of(filter.GetData().begin(), filter.GetData().end(), [](unsigned char b) { return b == 0; }));
        EXPECT_EQ(filter.GetData().capacity(), filter.GetData().size());
        EXPECT_TRUE(filter.IsWithinSizeLimits());
    }
}

TEST(BloomSizingTest, RatesWithoutASizeGiveAnEmptyFilter)
{
    const double rates[]{1.5, 2.0, -0.5, -1.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const double rate : rates) {
        for (const uint32_t elements : {1u, 1000u, std::numeric_limits<uint32_t>::max()}) {
            SCOPED_TRACE(testing::Message() << elements << " elements at rate " << rate);
            const ConnectionBloomFilter filter{elements, rate, 7, 1};
            EXPECT_TRUE(filter.GetData().empty());
            EXPECT_EQ(filter.GetHashFuncs(), 0u);
            EXPECT_TRUE(filter.IsWithinSizeLimits());
        }
    }
}

TEST(BloomSizingTest, TweakAndFlagsAreKept)
{
    const ConnectionBloomFilter filter{10, 0.01, 0xDEADBEEF, 0xFF};
    EXPECT_EQ(filter.GetTweak(), 0xDEADBEEFu);
    EXPECT_EQ(filter.GetFlags(), 0xFF);
    const ConnectionBloomFilter empty{0, 0.5, 0x12345678, 3};
    EXPECT_EQ(empty.GetTweak(), 0x12345678u);
    EXPECT_EQ(empty.GetFlags(), 3);
}

TEST(BloomSizingTest, DefaultFilterIsEmptyAndWithinLimits)
{
    const ConnectionBloomFilter filter;
    EXPECT_TRUE(filter.GetData().empty());
    EXPECT_EQ(filter.GetHashFuncs(), 0u);
    EXPECT_TRUE(filter.IsWithinSizeLimits());
}

} // namespace
