// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chain.h>

#include <arith_uint256.h>
#include <consensus/params.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

/** A block tree whose records are linked the way block storage links them. */
class Tree
{
public:
    /** Adds a block under `parent` (null for a first block). */
    CBlockIndex* Add(CBlockIndex* parent, uint32_t time = 0, uint32_t bits = 0x207fffff)
    {
        CBlockIndex& b = m_blocks.emplace_back();
        // The hash is the running number of the block, starting at 1. It is unique within one
        // tree, but two trees give out the same hashes.
        m_hashes.push_back(ToUint256(arith_uint256{m_blocks.size()}));
        b.phashBlock = &m_hashes.back();
        b.nTime = time;
        b.nBits = bits;
        b.pprev = parent;
        b.nHeight = parent ? parent->nHeight + 1 : 0;
        // Needs pprev and nHeight to be set, because the skip target is derived from both.
        b.BuildSkipPointer();
        // BlockWork reads nBits, so that must be assigned first. The default bits are worth 2, so
        // on a chain built with them the block at height h has a total of 2 * (h + 1).
        b.nChainWork = (parent ? parent->nChainWork : arith_uint256{}) + BlockWork(b);
        // A running maximum, which never falls from parent to child: a block of time 150 on top of
        // one of time 200 keeps 200.
        b.chain_time_max = parent ? std::max(parent->chain_time_max, time) : time;
        return &b;
    }

    /** Adds `count` blocks on top of `parent`; returns them in height order. */
    std::vector<CBlockIndex*> Extend(CBlockIndex* parent, int count)
    {
        std::vector<CBlockIndex*> added;
        for (int i = 0; i < count; ++i) {
            // The block just added becomes the parent of the next one. A count of 0 returns an
            // empty vector.
            parent = Add(parent);
            added.push_back(parent);
        }
        return added;
    }

private:
    // The records point into both containers through pprev, pskip and phashBlock. A deque keeps
    // its elements in place when it grows at the end, while a vector could move them and leave
    // those pointers dangling. The tree must outlive the pointers it hands out.
    std::deque<CBlockIndex> m_blocks;
    std::deque<uint256> m_hashes;
};

TEST(ChainTest, SkipHeight)
{
    // Even heights clear their lowest set bit: 1000 is 1111101000 in binary and becomes
    // 1111100000, which is 992. Odd heights from 3 up clear the two lowest set bits of height - 1
    // and add 1: 15 goes through 14, 12 and 8 to 9.
    const std::pair<int, int> cases[]{{0, 0},    {1, 0},     {2, 0},    {3, 1},     {6, 4},    {10, 8},
                                      {14, 12},  {15, 9},    {18, 16},  {1000, 992}, {1001, 961}, {1024, 0},
                                      {1025, 1}};
    for (const auto& [height, skip] : cases) EXPECT_EQ(SkipHeight(height), skip) << height;
    // Always strictly below the height it belongs to.
    for (int h = 1; h < 5000; ++h) ASSERT_LT(SkipHeight(h), h);
}

TEST(ChainTest, AncestorsMatchTheParentWalk)
{
    Tree tree;
    const std::vector<CBlockIndex*> chain = tree.Extend(nullptr, 5000);
    // The first block has nothing below it, so its pointer stays null although SkipHeight(0) is 0.
    EXPECT_EQ(chain[0]->pskip, nullptr);
    EXPECT_EQ(chain[1]->pskip, chain[0]);
    EXPECT_EQ(chain[1025]->pskip, chain[1]);
    for (const CBlockIndex* b : chain) {
        if (b->nHeight > 0) {
            // The chain starts from a null parent, so the index in the vector equals the height.
            ASSERT_EQ(b->pskip, chain[size_t(SkipHeight(b->nHeight))]) << b->nHeight;
        }
    }
    for (const int from : {0, 1, 2, 17, 1024, 1025, 2047, 4096, 4999}) {
        const CBlockIndex* b = chain[size_t(from)];
        EXPECT_EQ(b->GetAncestor(from), b);
        // Heights below 0 and above the block's own have no ancestor and give null.
        EXPECT_EQ(b->GetAncestor(-1), nullptr);
        EXPECT_EQ(b->GetAncestor(from + 1), nullptr);
        // The stride grows with the height: 0 to 7 are all tested, then 9, 11 and so on. Low
        // heights are covered closely without testing each of up to 5000.
        for (int h = 0; h <= from; h += 1 + h / 7) ASSERT_EQ(b->GetAncestor(h), chain[size_t(h)]) << from << " " << h;
    }
    // The non-const form returns the same record.
    EXPECT_EQ(chain[4999]->GetAncestor(1234), chain[1234]);
}

TEST(ChainTest, AncestorsOnForks)
{
    Tree tree;
    std::vector<CBlockIndex*> main = tree.Extend(nullptr, 300);
    std::vector<CBlockIndex*> side = tree.Extend(main[150], 200); // heights 151..350
    // side[0] has height 151, so the last of the 200 blocks has 151 + 199 = 350.
    const CBlockIndex* side_tip = side.back();
    EXPECT_EQ(side_tip->nHeight, 350);
    EXPECT_EQ(side_tip->GetAncestor(150), main[150]);
    EXPECT_EQ(side_tip->GetAncestor(151), side[0]);
    // Below the fork a block of the side branch has its ancestors on the main branch.
    EXPECT_EQ(side_tip->GetAncestor(3), main[3]);
    // The two blocks differ in height, 350 and 299, and the order of the arguments must not
    // matter.
    EXPECT_EQ(CommonAncestor(side_tip, main[299]), main[150]);
    EXPECT_EQ(CommonAncestor(main[299], side_tip), main[150]);
    // If one block is an ancestor of the other, it is itself the answer.
    EXPECT_EQ(CommonAncestor(main[299], main[42]), main[42]);
    EXPECT_EQ(CommonAncestor(main[7], main[7]), main[7]);
}

// Turns the hashes of a locator back into heights, in locator order, by comparing each with every
// block of the chain. A hash that matches no block adds nothing, so the expected list then comes
// up short and the comparison fails.
std::vector<int> LocatorHeights(const std::vector<CBlockIndex*>& chain, const CBlockIndex* from)
{
    std::vector<int> heights;
    for (const uint256& h : LocatorHashes(from)) {
        for (const CBlockIndex* b : chain) {
            if (b->GetBlockHash() == h) heights.push_back(b->nHeight);
        }
    }
    return heights;
}

TEST(ChainTest, Locators)
{
    Tree tree;
    const std::vector<CBlockIndex*> chain = tree.Extend(nullptr, 101);
    EXPECT_TRUE(LocatorHashes(nullptr).empty());
    EXPECT_TRUE(BuildLocator(nullptr).IsNull());
    EXPECT_EQ(LocatorHeights(chain, chain[0]), std::vector<int>{0});
    EXPECT_EQ(LocatorHeights(chain, chain[10]), (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(LocatorHeights(chain, chain[11]), (std::vector<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    // The first 12 entries go down one by one from 100 to 89. After that the step doubles: 2, 4,
    // 8, 16 and 32 give 87, 83, 75, 59 and 27. The next step of 64 would go below zero, so the
    // list ends with the first block.
    EXPECT_EQ(LocatorHeights(chain, chain[100]),
              (std::vector<int>{100, 99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 87, 83, 75, 59, 27, 0}));
    EXPECT_EQ(BuildLocator(chain[100]).vHave, LocatorHashes(chain[100]));
}

TEST(ChainTest, LocatorSerialization)
{
    CBlockLocator locator{std::vector<uint256>{uint256::ONE, uint256{}}};
    DataStream ss{};
    ss << locator;
    // Version 70016 little-endian, count 2, then the two hashes.
    ASSERT_EQ(ss.size(), 4U + 1U + 64U);
    // The length is given because the text contains a zero byte. Its last character is the first
    // byte of uint256::ONE, which is stored low byte first.
    const std::string expected_start{"\x80\x11\x01\x00\x02\x01", 6};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ss.data()), 6), expected_start);

    // The version read is ignored.
    DataStream in{};
    in << int32_t{12345} << locator.vHave;
    CBlockLocator read;
    in >> read;
    EXPECT_EQ(read.vHave, locator.vHave);
}

TEST(ChainTest, MedianTimePast)
{
    Tree tree;
    CBlockIndex* g = tree.Add(nullptr, 77);
    EXPECT_EQ(g->MedianTimePast(), 77);
    CBlockIndex* p = g;
    // Only the block time changes, and chain_time_max keeps the old 77. The result of 3 below
    // shows that the median is taken from the block times.
    g->nTime = 1;
    for (const uint32_t t : {2U, 3U, 4U}) p = tree.Add(p, t);
    EXPECT_EQ(p->MedianTimePast(), 3); // upper middle of 1, 2, 3, 4

    // Only the last 11 count, in sorted order.
    Tree t2;
    CBlockIndex* q = t2.Add(nullptr, 1000000);
    // These 11 blocks push the first one, with its huge time, out of the window. Sorted they are
    // 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, and the sixth is 50.
    for (const uint32_t t : {50U, 10U, 90U, 20U, 80U, 30U, 70U, 40U, 60U, 100U, 5U}) q = t2.Add(q, t);
    EXPECT_EQ(q->MedianTimePast(), 50);
}

TEST(ChainTest, SetTipCutsAndRewritesAboveTheFork)
{
    Tree tree;
    std::vector<CBlockIndex*> main = tree.Extend(nullptr, 50);
    std::vector<CBlockIndex*> side = tree.Extend(main[30], 40); // heights 31..70

    IndexedChain chain;
    EXPECT_EQ(chain.Tip(), nullptr);
    EXPECT_EQ(chain.Genesis(), nullptr);
    // An empty chain has height -1, so that the number of blocks is always the height plus 1.
    EXPECT_EQ(chain.Height(), -1);
    EXPECT_EQ(chain.At(0), nullptr);
    EXPECT_TRUE(chain.TipLocator().IsNull());

    chain.SetTip(*main[49]);
    EXPECT_EQ(chain.Height(), 49);
    EXPECT_EQ(chain.Tip(), main[49]);
    EXPECT_EQ(chain.Genesis(), main[0]);
    EXPECT_EQ(chain.At(50), nullptr);
    EXPECT_EQ(chain.At(-1), nullptr);
    EXPECT_EQ(chain.TipLocator().vHave, LocatorHashes(main[49]));

    // The new tip is already in the chain, so the blocks above height 20 only have to be cut off.
    chain.SetTip(*main[20]);
    EXPECT_EQ(chain.Height(), 20);
    EXPECT_FALSE(chain.Contains(main[21]));
    EXPECT_TRUE(chain.Contains(main[20]));

    chain.SetTip(*main[49]);
    // The branches part at height 30: entries 0 to 30 stay, 31 to 49 are replaced and 50 to 70 are
    // added.
    chain.SetTip(*side.back());
    EXPECT_EQ(chain.Height(), 70);
    for (int h = 0; h <= 30; ++h) EXPECT_EQ(chain.At(h), main[size_t(h)]);
    for (int h = 31; h <= 70; ++h) EXPECT_EQ(chain.At(h), side[size_t(h - 31)]);
    // Height 31 is still occupied, but by side[0]. Contains must therefore compare the block
    // itself and not just its height.
    EXPECT_FALSE(chain.Contains(main[31]));
    EXPECT_FALSE(chain.Contains(nullptr));
}

TEST(ChainTest, ForkPoint)
{
    Tree tree;
    std::vector<CBlockIndex*> main = tree.Extend(nullptr, 50);
    std::vector<CBlockIndex*> side = tree.Extend(main[30], 40);
    IndexedChain chain;
    EXPECT_EQ(chain.ForkPoint(main[10]), nullptr); // empty chain
    chain.SetTip(*main[49]);
    EXPECT_EQ(chain.ForkPoint(nullptr), nullptr);
    EXPECT_EQ(chain.ForkPoint(side.back()), main[30]); // higher than the chain
    // side[3] has height 34, where the chain holds a different block, so the search has to go down
    // to 30.
    EXPECT_EQ(chain.ForkPoint(side[3]), main[30]);
    EXPECT_EQ(chain.ForkPoint(main[12]), main[12]);
    chain.SetTip(*main[20]);
    // main[20] is an ancestor of the side branch through main[30], so with the chain cut to height
    // 20 the fork point is the tip.
    EXPECT_EQ(chain.ForkPoint(side.back()), main[20]);
}

TEST(ChainTest, FirstBlockAtOrAfter)
{
    Tree tree;
    // Times go back and forth; chain_time_max keeps the search monotone.
    CBlockIndex* p = nullptr;
    // The running maxima are 100, 200, 200, 300, 300, 400 for heights 0 to 5. The searches below
    // go by these and not by the times of the single blocks.
    for (const uint32_t t : {100U, 200U, 150U, 300U, 250U, 400U}) p = tree.Add(p, t);
    IndexedChain chain;
    chain.SetTip(*p);
    EXPECT_EQ(chain.FirstBlockAtOrAfter(0, 0), chain.At(0));
    EXPECT_EQ(chain.FirstBlockAtOrAfter(401, 0), nullptr);
    // Height 1 already has a maximum of 200. The block at height 2, whose own time is exactly 150,
    // comes later.
    EXPECT_EQ(chain.FirstBlockAtOrAfter(150, 0), chain.At(1));
    EXPECT_EQ(chain.FirstBlockAtOrAfter(201, 0), chain.At(3));
    EXPECT_EQ(chain.FirstBlockAtOrAfter(250, 0), chain.At(3));
    EXPECT_EQ(chain.FirstBlockAtOrAfter(0, 4), chain.At(4));
    // The second argument is the lowest height allowed. Height 4 qualifies by height, but its
    // maximum is 300, so the answer is 5.
    EXPECT_EQ(chain.FirstBlockAtOrAfter(400, 4), chain.At(5));
    EXPECT_EQ(chain.FirstBlockAtOrAfter(0, 6), nullptr);
    EXPECT_EQ(IndexedChain{}.FirstBlockAtOrAfter(0, 0), nullptr);
}

TEST(ChainTest, BlockWork)
{
    // Expected values: floor(2^256 / (target + 1)), computed with Python integers
    // (test/models/arith_uint256.py).
    const struct {
        uint32_t bits;
        // Zero is expected for bits without a usable target: 0x04923456 has the sign bit set,
        // 0xff123456 overflows 256 bits, and 0x01003456 shifts down to a target of 0.
        uint64_t work;
    } cases[]{{0x207fffff, 2}, {0x1d00ffff, 4295032833}, {0x1e0ffff0, 1048592}, {0x1f00ffff, 65537},
              {0x00000000, 0}, {0x04923456, 0}, {0xff123456, 0}, {0x01003456, 0}};
    // Forward, then backward with each entry asked twice: an answer kept from an earlier call
    // must never stand in for other bits.
    const auto check{[](const auto& tc) {
        CBlockIndex b;
        b.nBits = tc.bits;
        EXPECT_EQ(BlockWork(b), arith_uint256{tc.work}) << std::hex << tc.bits;
        // The direct calculation must agree with BlockWork for the same bits.
        EXPECT_EQ(WorkOfBits(tc.bits), arith_uint256{tc.work}) << std::hex << tc.bits;
    }};
    for (const auto& tc : cases) check(tc);
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
        check(*it);
        check(*it);
    }
    CBlockIndex one;
    // Tested apart from the table because the result, 2^255, does not fit its 64-bit work field.
    one.nBits = 0x01010000; // target 1: 2^256 / 2
    EXPECT_EQ(BlockWork(one).GetHex(), "8000000000000000000000000000000000000000000000000000000000000000");
}

TEST(ChainTest, WorkEquivalentTime)
{
    Consensus::Params params;
    params.nTargetSpacing = 600;
    Tree tree;
    const std::vector<CBlockIndex*> chain = tree.Extend(nullptr, 11); // work 2 per block
    const CBlockIndex& tip = *chain.back();
    // Ten blocks of work 2 lie between the two, so 20 units at the tip's 2 per block are worth 10
    // spacings of 600 seconds.
    EXPECT_EQ(WorkEquivalentTime(*chain[10], *chain[0], tip, params), 6000);
    // The sign tells which block has more work: negative when the first argument has less.
    EXPECT_EQ(WorkEquivalentTime(*chain[0], *chain[10], tip, params), -6000);
    EXPECT_EQ(WorkEquivalentTime(*chain[4], *chain[4], tip, params), 0);

    CBlockIndex big;
    // At 2 units per block this is far more time than 64 bits can hold, so the result is clamped.
    // Both directions clamp to the same magnitude, and the negative one is therefore not the
    // smallest int64_t.
    big.nChainWork = arith_uint256{1} << 200;
    CBlockIndex zero;
    EXPECT_EQ(WorkEquivalentTime(big, zero, tip, params), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(WorkEquivalentTime(zero, big, tip, params), -std::numeric_limits<int64_t>::max());
}

TEST(ChainTest, DebugTexts)
{
    Tree tree;
    CBlockIndex* g = tree.Add(nullptr);
    CBlockIndex* b = tree.Add(g);
    b->hashMerkleRoot = uint256{"00000000000000000000000000000000000000000000000000000000000000ab"};
    std::ostringstream ptr;
    // The text of a pointer depends on the platform and the run, so the expected string is built
    // with the same stream formatting.
    ptr << static_cast<const void*>(g);
    EXPECT_EQ(b->ToString(), "CBlockIndex(pprev=" + ptr.str() +
                                 ", nHeight=1, merkle=00000000000000000000000000000000000000000000000000000000000000ab, "
                                 "hashBlock=0000000000000000000000000000000000000000000000000000000000000002)");

    CBlockFileInfo info;
    info.nBlockCount = 5;
    info.nDataBytes = 1000;
    info.nLowestHeight = 1;
    info.nHighestHeight = 5;
    info.nEarliestTime = 1790871200; // 2026-10-01 16:13:20 UTC
    info.nLatestTime = 1790871200 + 86400;
    EXPECT_EQ(info.ToString(), "CBlockFileInfo(blocks=5, size=1000, heights=1...5, time=2026-10-01...2026-10-02)");
}

TEST(ChainTest, HeaderFieldsAreCopied)
{
    CBlockHeader header;
    header.is_v2 = true;
    // The fields get values that differ from one another, so a field copied from the wrong source
    // is noticed. In each array one element is set, because an array left at zero could not be
    // told from one that was never copied.
    header.nVersion = 0x20000000;
    header.nTime = 123;
    header.nBits = 0x1d00ffff;
    header.nNonce = 7;
    header.nonce2 = 8;
    header.nonce3 = 9;
    header.header_flags = 0x05;
    header.time_offset = 11;
    header.xor_key_mask_clear_bits = 12;
    header.xor_key[0] = 13;
    header.mm_rhs[31] = 14;
    header.extranonce[15] = 15;
    header.txcount = 16;
    const CBlockIndex index{header};
    EXPECT_TRUE(index.is_v2);
    EXPECT_EQ(index.nVersion, 0x20000000);
    EXPECT_EQ(index.nTime, 123U);
    EXPECT_EQ(index.nBits, 0x1d00ffffU);
    EXPECT_EQ(index.nNonce, 7U);
    EXPECT_EQ(index.nonce2, 8U);
    EXPECT_EQ(index.nonce3, 9U);
    EXPECT_EQ(index.header_flags, 0x05);
    EXPECT_EQ(index.time_offset, 11U);
    EXPECT_EQ(index.xor_key_mask_clear_bits, 12);
    EXPECT_EQ(index.xor_key, header.xor_key);
    EXPECT_EQ(index.mm_rhs, header.mm_rhs);
    EXPECT_EQ(index.extranonce, header.extranonce);
    EXPECT_EQ(index.txcount, 16);
    EXPECT_EQ(index.pprev, nullptr);
    // A header knows neither its parent nor where its hash is stored. Whoever creates the record
    // sets both links afterwards, as Tree::Add does.
    EXPECT_EQ(index.phashBlock, nullptr);
}

} // namespace

namespace {

TEST(ChainDeathTest, BrokenInvariantsStopTheProcess)
{
    // Must be set before the first EXPECT_DEATH. In this style the test program is started anew
    // for each death check instead of continuing in a forked copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CBlockIndex unhashed;
    EXPECT_DEATH(unhashed.GetBlockHash(), "phashBlock != nullptr");
    // The text includes the block hash, so it stops at the same check.
    EXPECT_DEATH((void)unhashed.ToString(), "phashBlock != nullptr");
    // Both trees number their hashes from 1, so their blocks have equal hashes at equal heights.
    // They are still separate records and must not be taken for a shared ancestor.
    Tree a;
    Tree b;
    CBlockIndex* ta = a.Extend(nullptr, 3).back();
    const CBlockIndex* tb = b.Extend(nullptr, 3).back();
    // Same height: both walks end at null together, which must not pass for a common ancestor.
    EXPECT_DEATH(CommonAncestor(ta, tb), "pa != nullptr");
    // Height 4 against 2: the unequal start must end at the same check.
    const CBlockIndex* higher = a.Extend(ta, 2).back();
    EXPECT_DEATH(CommonAncestor(higher, tb), "pa != nullptr");
}

} // namespace
