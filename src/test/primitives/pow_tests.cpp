// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected compact targets come from test/models/anchored_difficulty.py, a model of the
// anchored exponential rule in exact Python integers.

#include <pow.h>

#include <arith_uint256.h>
#include <chain.h>
#include <consensus/params.h>
#include <kernel/chainparams.h>
#include <primitives/block.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <string>

namespace {

// The three numeric settings are the same in all tests here. 172800 s is 288 intervals of 600 s.
// Tests that need special rules or another spacing change the returned copy.
Consensus::Params TestParams(const uint256& limit)
{
    Consensus::Params params;
    params.nPowLimit = limit;
    params.nTargetSpacing = 600;
    params.nRetargetHalfLife = 172800;
    params.nTargetTimespan = 1209600;
    return params;
}

// Compact form keeps only the top digits and needs a clear sign bit, so this limit encodes as
// 0x1f00ffff, LIMIT_224 as 0x1d00ffff and LIMIT_255 as 0x207fffff. Those are the values that
// capped results take.
const uint256 LIMIT_240{"0000ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}; // 2^240 - 1
const uint256 LIMIT_224{"00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
const uint256 LIMIT_255{"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};

/** A straight chain whose blocks are linked like block storage links them. */
class Chain
{
public:
    // Appends a block on top of the last one. The caller may change the returned block later: its
    // hash is just the running block count, so it does not depend on the time or bits.
    CBlockIndex& Add(uint32_t time, uint32_t bits)
    {
        CBlockIndex& b = m_blocks.emplace_back();
        m_hashes.push_back(ToUint256(arith_uint256{m_blocks.size()}));
        b.phashBlock = &m_hashes.back();
        b.nTime = time;
        b.nBits = bits;
        // The new block is already stored at size - 1, so its parent sits at size - 2: for the
        // second block, index 0. The first block keeps no parent.
        if (m_blocks.size() > 1) {
            b.pprev = &m_blocks[m_blocks.size() - 2];
            b.nHeight = b.pprev->nHeight + 1;
        }
        // Called last, once the parent link and height are in place.
        b.BuildSkipPointer();
        return b;
    }
    CBlockIndex& operator[](size_t i) { return m_blocks[i]; }

private:
    // Blocks point at each other and into m_hashes. Appending to a deque leaves existing elements
    // where they are; a vector could reallocate and leave those pointers dangling.
    std::deque<CBlockIndex> m_blocks;
    std::deque<uint256> m_hashes;
};

struct AnchoredCase {
    const char* name;
    uint32_t anchor_bits;
    // Parent's time minus the anchor's, in seconds; negative if the parent is older.
    int64_t time_diff;
    // Parent's height minus the anchor's. The block being targeted is one higher, so the schedule
    // counts height_diff + 1 intervals.
    int height_diff;
    const uint256* limit;
    uint32_t expected;
};

// The target doubles for each half-life that time_diff exceeds 600 * (height_diff + 1). On
// schedule at height 100 is thus 600 * 101 = 60600. "small anchor size 1" is 519000 - 600 = 518400
// s late, three half-lives: 0x12 * 8 = 0x90, encoded as 0x02009000. "high height early" is 15
// half-lives early. The two 1 s rows expect an unchanged target, since under one step of the
// exponent is dropped in both directions.
const AnchoredCase ANCHORED_CASES[]{
    {"parent is the anchor", 0x1e0ffff0, 0, 0, &LIMIT_240, 0x1e0ff628},
    {"on schedule", 0x1e0ffff0, 60600, 100, &LIMIT_240, 0x1e0ffff0},
    {"one half-life late", 0x1e0ffff0, 233400, 100, &LIMIT_240, 0x1e1fffe0},
    {"one half-life early", 0x1e0ffff0, -112200, 100, &LIMIT_240, 0x1e07fff8},
    {"600 s late", 0x1e0ffff0, 61200, 100, &LIMIT_240, 0x1e1009cf},
    {"600 s early", 0x1e0ffff0, 60000, 100, &LIMIT_240, 0x1e0ff628},
    {"far late", 0x1e0ffff0, 1000000000, 100, &LIMIT_240, 0x1f00ffff},
    {"far early", 0x1e0ffff0, -999939400, 100, &LIMIT_240, 0x01010000},
    {"two half-lives late", 0x1e0ffff0, 406200, 100, &LIMIT_240, 0x1e3fffc0},
    {"half a half-life late", 0x1e0ffff0, 147000, 100, &LIMIT_240, 0x1e16a009},
    {"1 s late", 0x1e0ffff0, 60601, 100, &LIMIT_240, 0x1e0ffff0},
    {"1 s early", 0x1e0ffff0, 60599, 100, &LIMIT_240, 0x1e0ffff0},
    {"parent older than the anchor", 0x1e0ffff0, -3600, 5, &LIMIT_240, 0x1e0f8b98},
    {"small anchor size 2", 0x02008000, 600, 0, &LIMIT_240, 0x02008000},
    {"small anchor size 1", 0x01120000, 519000, 0, &LIMIT_240, 0x02009000},
    {"anchor at the limit, late", 0x1f00ffff, 179400, 10, &LIMIT_240, 0x1f00ffff},
    {"anchor with sign bit", 0x1e8ffff0, 60600, 100, &LIMIT_240, 0x1e0ffff0},
    {"high height early", 0x1d00ffff, 597408000, 999999, &LIMIT_224, 0x1b01fffe},
    {"regtest-like limit", 0x207fffff, 1200, 1, &LIMIT_255, 0x207fffff},
    {"regtest-like limit, early", 0x207fffff, 0, 1, &LIMIT_255, 0x207f633f},
};

TEST(PowTest, AnchoredNextWorkTable)
{
    // The anchor's time is far from zero so that negative time differences fit in 32-bit times.
    constexpr uint32_t ANCHOR_TIME{2000000000};
    for (const AnchoredCase& tc : ANCHORED_CASES) {
        SCOPED_TRACE(tc.name);
        const Consensus::Params params = TestParams(*tc.limit);
        CBlockIndex anchor;
        anchor.nTime = ANCHOR_TIME;
        anchor.nBits = tc.anchor_bits;
        CBlockIndex last;
        last.nHeight = tc.height_diff;
        // The sum is formed in 64 bits because time_diff may be negative. The table's extremes
        // give 1000060600 and 3000000000, both within 32 bits.
        last.nTime = static_cast<uint32_t>(int64_t{ANCHOR_TIME} + tc.time_diff);
        EXPECT_EQ(AnchoredNextWork(&last, params, &anchor), tc.expected);
    }
}

TEST(PowTest, LongestSignetSpacingNeverWraps)
{
    // At the longest signet block time the scaled exponent fits in 64 bits for every 32-bit time
    // and height. One second longer, a parent 2^32 - 1 seconds before the anchor at the last
    // height would wrap the exponent around to the easiest target.
    Consensus::Params params = TestParams(uint256{"00000377ae000000000000000000000000000000000000000000000000000000"});
    params.nTargetSpacing = MAX_SIGNET_BLOCK_TIME;
    CBlockIndex anchor;
    anchor.nBits = 0x1e0377ae;
    anchor.nTime = 0xffffffff;
    CBlockIndex last;
    last.nTime = 0;
    // The schedule then counts 2^31 intervals, one more than an int can hold.
    last.nHeight = std::numeric_limits<int>::max();
    // Far ahead of schedule the target bottoms out at 1, never at zero. A wrapped exponent would
    // show up here as the limit instead.
    EXPECT_EQ(AnchoredNextWork(&last, params, &anchor), 0x01010000U);
    anchor.nTime = 0;
    last.nTime = 0xffffffff;
    EXPECT_EQ(AnchoredNextWork(&last, params, &anchor), 0x01010000U);
    // With a single interval due and 2^32 - 1 seconds elapsed, the chain is far behind, so the cap
    // applies.
    last.nHeight = 0;
    EXPECT_EQ(AnchoredNextWork(&last, params, &anchor), 0x1e0377aeU); // capped at the limit
}

TEST(PowTest, NextWorkRequiredMeasuresFromTheFirstBlock)
{
    const Consensus::Params params = TestParams(LIMIT_240);
    Chain chain;
    constexpr uint32_t T0{1790871200};
    chain.Add(T0, 0x1e0ffff0);
    // Blocks at other targets in between must not matter: only the anchor's target is read.
    for (int h = 1; h <= 100; ++h) chain.Add(T0 + 600 * static_cast<uint32_t>(h), 0x1d00ffff);
    CBlockHeader header;
    header.nTime = T0 + 600 * 101;

    // The loop left this block at T0 + 60000. Its time is rewritten for each case below.
    CBlockIndex& last = chain[100];
    last.nTime = T0 + 60600; // on schedule
    EXPECT_EQ(NextWorkRequired(&last, header, params), 0x1e0ffff0U);
    last.nTime = T0 + 60600 + 172800; // one half-life late
    EXPECT_EQ(NextWorkRequired(&last, header, params), 0x1e1fffe0U);
    last.nTime = T0 + 60600 - 600;
    EXPECT_EQ(NextWorkRequired(&last, header, params), 0x1e0ff628U);
    // With the anchor as its own parent, no time has passed but one interval is due. That is also
    // 600 s early, hence the same target as the case above.
    EXPECT_EQ(NextWorkRequired(&chain[0], header, params), 0x1e0ff628U);
}

TEST(PowTest, NoRetargetingKeepsTheParentsTarget)
{
    Consensus::Params params = TestParams(LIMIT_255);
    params.fNoRetargeting = true;
    params.fAllowMinDifficultyBlocks = true;
    Chain chain;
    chain.Add(1000, 0x207fffff);
    chain.Add(1000000, 0x1d00ffff);
    CBlockHeader header;
    header.nTime = 2000000000;
    // The header comes far more than two spacings after its parent, so the minimum-difficulty rule
    // alone would give 0x207fffff. Getting the parent's bits shows that fNoRetargeting takes
    // precedence.
    EXPECT_EQ(NextWorkRequired(&chain[1], header, params), 0x1d00ffffU);
}

TEST(PowTest, MinDifficultyNeedsMoreThanTwoSpacings)
{
    Consensus::Params params = TestParams(LIMIT_240);
    params.fAllowMinDifficultyBlocks = true;
    Chain chain;
    constexpr uint32_t T0{1758009600};
    chain.Add(T0, 0x1e0ffff0);
    CBlockHeader header;
    header.nTime = T0 + 1201;
    // 1201 s is one more than 2 * 600, so the limit's compact form is returned. Exactly 1200 s,
    // tested next, does not qualify.
    EXPECT_EQ(NextWorkRequired(&chain[0], header, params), 0x1f00ffffU);
    header.nTime = T0 + 1200;
    EXPECT_EQ(NextWorkRequired(&chain[0], header, params), 0x1e0ff628U); // the exponential result
    // A header before its parent never qualifies.
    header.nTime = T0 - 5000;
    // The difference is -5000 s. Taken in unsigned 32-bit arithmetic it would wrap to a huge
    // positive gap and wrongly earn the easy target.
    EXPECT_EQ(NextWorkRequired(&chain[0], header, params), 0x1e0ff628U);

    params.fAllowMinDifficultyBlocks = false;
    header.nTime = T0 + 100000;
    // With the flag off, even a very late header has no influence on the result.
    EXPECT_EQ(NextWorkRequired(&chain[0], header, params), 0x1e0ff628U);
}

TEST(PowTest, DeriveTarget)
{
    const uint256 limit = LIMIT_240;
    // In order: zero; sign bit set; too large for 256 bits; 2^240, just one above the limit;
    // 2^247; and a size of 1 that shifts 0x003456 right by 16 bits, leaving zero.
    for (const uint32_t bad : {0x00000000U, 0x04923456U, 0xff123456U, 0x1f010000U, 0x20008000U, 0x01003456U}) {
        EXPECT_EQ(DeriveTarget(bad, limit), std::nullopt) << std::hex << bad;
    }
    const auto at_limit = DeriveTarget(0x1f00ffff, limit);
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->GetHex(), "0000ffff00000000000000000000000000000000000000000000000000000000");
    // Size 1 shifts 0x010000 right by 16 bits, which leaves 1, the smallest usable target.
    const auto small = DeriveTarget(0x01010000, limit);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(*small, arith_uint256{1});
}

TEST(PowTest, CheckProofOfWorkBoundary)
{
    const Consensus::Params params = TestParams(LIMIT_240);
    constexpr uint32_t BITS{0x1e0ffff0};
    // BITS expands to 0x0ffff0 shifted left by 8 * (0x1e - 3) = 216 bits, exactly this number. A
    // hash equal to the target passes; one more fails.
    const uint256 equal{"00000ffff0000000000000000000000000000000000000000000000000000000"};
    const uint256 one_more{"00000ffff0000000000000000000000000000000000000000000000000000001"};
    EXPECT_TRUE(CheckProofOfWork(equal, BITS, params));
    EXPECT_FALSE(CheckProofOfWork(one_more, BITS, params));
    // The zero hash meets any valid target, so the failures below can come only from the compact
    // value.
    EXPECT_TRUE(CheckProofOfWork(uint256{}, BITS, params));
    // Unusable compact values never pass, whatever the hash.
    EXPECT_FALSE(CheckProofOfWork(uint256{}, 0, params));
    EXPECT_FALSE(CheckProofOfWork(uint256{}, 0x04923456, params));
    EXPECT_FALSE(CheckProofOfWork(uint256{}, 0x1f010000, params));
}

TEST(PowTest, EveryTransitionIsAllowed)
{
    const Consensus::Params params = TestParams(LIMIT_240);
    // The first step makes the target 16 times larger, the second drops it from the limit to 1.
    // Neither is refused, whatever the height.
    EXPECT_TRUE(DifficultyTransitionAllowed(params, 2016, 0x1e0ffff0, 0x1f00ffff));
    EXPECT_TRUE(DifficultyTransitionAllowed(params, 1, 0x1f00ffff, 0x01010000));
}

} // namespace
