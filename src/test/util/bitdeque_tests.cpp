// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/bitdeque.h>

#include <random.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>

namespace {

// The sizes below are written in B rather than as fixed numbers, but some expectations also need B
// to be even and above 10.
constexpr size_t B = BitDeque::BLOCK_BITS;

// ASSERT_EQ in a void helper leaves only the helper, so a calling test goes on after a mismatch.
void ExpectSame(const BitDeque& bits, const std::deque<bool>& model)
{
    ASSERT_EQ(bits.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(bits[i], model[i]) << "bit " << i;
    // Memory follows the bits held: never more blocks than the bits and both gaps need.
    EXPECT_EQ(bits.BlockCount() * B, bits.size() + bits.FrontGap() + bits.BackGap());
    EXPECT_LT(bits.FrontGap(), B);
    EXPECT_LT(bits.BackGap(), B);
}

TEST(BitDeque, GrowingByOneBlockThenOneBit)
{
    BitDeque bits;
    for (size_t i = 0; i < B; ++i) bits.push_back(i % 3 == 0);
    EXPECT_EQ(bits.BlockCount(), 1u);
    EXPECT_EQ(bits.FrontGap(), 0u);
    EXPECT_EQ(bits.BackGap(), 0u);
    bits.push_back(true);
    EXPECT_EQ(bits.BlockCount(), 2u);
    EXPECT_EQ(bits.BackGap(), B - 1);
    EXPECT_TRUE(bits.back());
    EXPECT_EQ(bits.size(), B + 1);
}

TEST(BitDeque, ErasingTheWholeFirstBlockReleasesIt)
{
    BitDeque bits;
    for (size_t i = 0; i < B + 10; ++i) bits.push_back(i % 2 == 1);
    bits.erase_front(3);
    EXPECT_EQ(bits.FrontGap(), 3u);
    // 3 + (B - 3) = B erased bits use up the first block, so it goes and the gap starts again at
    // 0.
    bits.erase_front(B - 3);
    EXPECT_EQ(bits.BlockCount(), 1u);
    EXPECT_EQ(bits.FrontGap(), 0u);
    EXPECT_EQ(bits.size(), 10u);
    EXPECT_FALSE(bits.front()); // bit B was pushed as B % 2 == 1, i.e. false
    bits.erase_front(10);
    EXPECT_TRUE(bits.empty());
    // Emptied within its last block: the next bit reuses that block.
    bits.push_back(true);
    EXPECT_EQ(bits.BlockCount(), 1u);
    EXPECT_TRUE(bits.front());
}

TEST(BitDeque, ErasingAcrossSeveralBlocks)
{
    BitDeque bits;
    std::deque<bool> model;
    for (size_t i = 0; i < 3 * B + 5; ++i) {
        bits.push_back((i * 7) % 5 < 2);
        model.push_back((i * 7) % 5 < 2);
    }
    bits.erase_front(7);
    model.erase(model.begin(), model.begin() + 7);
    // The 7 bits already gone make this erase start inside a block. 7 + 2B + 1 = 2B + 8 drops two
    // blocks and 8 bits of the third; the B - 3 bits left still reach into the fourth, hence two
    // blocks.
    bits.erase_front(2 * B + 1);
    model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(2 * B + 1));
    ExpectSame(bits, model);
    EXPECT_EQ(bits.BlockCount(), 2u);
    bits.erase_front(model.size());
    EXPECT_TRUE(bits.empty());
}

TEST(BitDeque, RandomOperationsMatchADequeOfBool)
{
    FastRandomContext rng{/*deterministic=*/true};
    for (int round = 0; round < 6; ++round) {
        BitDeque bits;
        std::deque<bool> model;
        for (int op = 0; op < 400; ++op) {
            if (rng.RandomBelow(3) != 0) {
                // Runs of pushes, sometimes long enough to span blocks.
                const size_t n = rng.RandomBelow(4) == 0 ? rng.RandomBelow(3 * B) : rng.RandomBelow(64);
                for (size_t i = 0; i < n; ++i) {
                    const bool bit = rng.RandomBits(1) != 0;
                    bits.push_back(bit);
                    model.push_back(bit);
                }
            } else {
                // The + 1 lets n equal the size, so a round can empty the deque midway.
                const size_t n = model.empty() ? 0 : rng.RandomBelow(model.size() + 1);
                bits.erase_front(n);
                model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
            }
            // Comparing every bit costs time linear in the size, so it is done at every fiftieth
            // step; the size and both ends are checked at each.
            if (op % 50 == 0) ExpectSame(bits, model);
            ASSERT_EQ(bits.size(), model.size());
            if (!model.empty()) {
                ASSERT_EQ(bits.front(), model.front());
                ASSERT_EQ(bits.back(), model.back());
            }
        }
        // The last full comparison in the loop is at op 350, so this one covers the steps up to
        // 399.
        ExpectSame(bits, model);
    }
}

} // namespace
