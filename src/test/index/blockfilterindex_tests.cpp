// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <index/blockfilterindex.h>

#include <chain.h>
#include <kernel/cs_main.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <test/lib/chain_builder.h>
#include <test/index/index_test_util.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <undo.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

class BlockFilterIndexTest : public IndexChainTest
{
protected:
    /** The filter of a stored block built straight from its data and undo data. */
    BlockFilter Expected(const CBlockIndex* index)
    {
        CBlock block;
        EXPECT_TRUE(chain.Active().m_blockman.ReadBlockForIndex(block, *index));
        CBlockUndo undo;
        if (index->nHeight > 0) {
            EXPECT_TRUE(chain.Active().m_blockman.ReadBlockUndo(undo, *index));
        }
        return BlockFilter(BlockFilterType::BASIC, block, undo);
    }

    /** Blocks with a spend each, so filters hold more than the coinbase. */
    void ExtendWithSpends(int n, uint8_t tag)
    {
        for (int i = 0; i < n; ++i) {
            const CTransactionRef spend = test::Spend({chain.AddCoin(10'000 + tag * 100 + i, test::TrueScript())}, {9'000});
            test::BlockOptions opts;
            opts.coinbase_extra = {tag};
            BlockValidationState state;
            ASSERT_NE(chain.Extend(chain.MakeBlock(*chain.Tip(), {spend}, opts), state), nullptr) << state.ToString();
        }
    }

    /** Every block of the active chain has its own filter and the header chained from genesis. */
    void ExpectActiveChainFilters(BlockFilterIndex& index)
    {
        EXPECT_EQ(index.GetSyncSummary().best_block_hash, WITH_LOCK(cs_main, return chain.Tip()->GetBlockHash()));
        uint256 prev_header;
        for (int h = 0; h <= TipHeight(); ++h) {
            const BlockFilter expected = Expected(At(h));
            BlockFilter filter;
            ASSERT_TRUE(index.GetFilter(At(h), filter)) << h;
            EXPECT_EQ(filter.GetEncodedFilter(), expected.GetEncodedFilter()) << h;
            uint256 header;
            ASSERT_TRUE(index.GetFilterHeader(At(h), header)) << h;
            EXPECT_EQ(header, expected.FilterHeader(prev_header)) << h;
            prev_header = header;
        }
    }
};

} // namespace

TEST_F(BlockFilterIndexTest, FiltersAndHeadersFollowTheChain)
{
    ExtendWithSpends(6, 1);
    BlockFilterIndex index{chain.Chainman(), nullptr, dir.path(), BlockFilterType::BASIC, 1 << 20};
    EXPECT_EQ(index.GetName(), "basic block filter index");
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    ASSERT_EQ(index.GetSyncSummary().best_block_height, 6);

    uint256 prev_header;
    std::vector<uint256> expected_hashes;
    for (int h = 0; h <= 6; ++h) {
        const BlockFilter expected = Expected(At(h));
        BlockFilter filter;
        ASSERT_TRUE(index.GetFilter(At(h), filter)) << h;
        EXPECT_EQ(filter.GetEncodedFilter(), expected.GetEncodedFilter()) << h;
        EXPECT_EQ(filter.GetBlockHash(), At(h)->GetBlockHash());
        uint256 header;
        ASSERT_TRUE(index.GetFilterHeader(At(h), header));
        EXPECT_EQ(header, expected.FilterHeader(prev_header)) << h;
        prev_header = header;
        expected_hashes.push_back(expected.FilterHash());
    }
    std::vector<uint256> hashes;
    ASSERT_TRUE(index.GetFilterHashRange(0, At(6), hashes));
    EXPECT_EQ(hashes, expected_hashes);
    std::vector<BlockFilter> filters;
    ASSERT_TRUE(index.GetFilterRange(3, At(3), filters));
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].GetBlockHash(), At(3)->GetBlockHash());

    LogCapture log;
    EXPECT_FALSE(index.GetFilterHashRange(-1, At(6), hashes));
    EXPECT_TRUE(log.Contains("LookupRange: start height (-1) is negative"));
    EXPECT_FALSE(index.GetFilterRange(5, At(4), filters));
    EXPECT_TRUE(log.Contains("LookupRange: start height (5) is greater than stop height (4)"));
    EXPECT_EQ(index.DisableOptionHint().original, "remove \"basic\" from -blockfilterindex");
}

TEST_F(BlockFilterIndexTest, RolloverTruncatesAndFlushesTheOldFile)
{
    ExtendWithSpends(8, 2);
    // Small files: a few entries each.
    BlockFilterIndex index{chain.Chainman(), nullptr, dir.path(), BlockFilterType::BASIC, 1 << 20, false, false, 100};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    const FlatFilePos next = index.NextFilterPos();
    ASSERT_GT(next.nFile, 1);
    // Every closed file holds exactly its entries: no pre-allocated space is left behind.
    for (int f = 0; f < next.nFile; ++f) {
        const auto size = fs::file_size(index.FilterFileName(FlatFilePos{f, 0}));
        EXPECT_GT(size, 0u) << f;
        EXPECT_LE(size, 100u) << f;
    }
    for (int h = 0; h <= 8; ++h) {
        BlockFilter filter;
        ASSERT_TRUE(index.GetFilter(At(h), filter)) << h;
        EXPECT_EQ(filter.GetEncodedFilter(), Expected(At(h)).GetEncodedFilter());
    }
}

TEST_F(BlockFilterIndexTest, ReorganisationKeepsOldFiltersByHash)
{
    ExtendWithSpends(5, 3);
    {
        BlockFilterIndex index{chain.Chainman(), nullptr, dir.path(), BlockFilterType::BASIC, 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
    }
    CBlockIndex* old4 = At(4);
    CBlockIndex* old5 = At(5);
    const BlockFilter old4_filter = Expected(old4);
    BlockValidationState state;
    ASSERT_TRUE(chain.Active().InvalidateBlock(state, old4));
    ExtendWithSpends(3, 4);

    BlockFilterIndex index{chain.Chainman(), nullptr, dir.path(), BlockFilterType::BASIC, 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    ASSERT_EQ(index.GetSyncSummary().best_block_height, 6);

    BlockFilter filter;
    ASSERT_TRUE(index.GetFilter(old4, filter));
    EXPECT_EQ(filter.GetEncodedFilter(), old4_filter.GetEncodedFilter());
    ASSERT_TRUE(index.GetFilter(At(4), filter));
    EXPECT_EQ(filter.GetBlockHash(), At(4)->GetBlockHash());

    // A range ending on either branch follows that branch.
    std::vector<BlockFilter> filters;
    ASSERT_TRUE(index.GetFilterRange(3, old5, filters));
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[1].GetBlockHash(), old4->GetBlockHash());
    EXPECT_EQ(filters[2].GetBlockHash(), old5->GetBlockHash());
    ASSERT_TRUE(index.GetFilterRange(3, At(6), filters));
    ASSERT_EQ(filters.size(), 4u);
    EXPECT_EQ(filters[1].GetBlockHash(), At(4)->GetBlockHash());

    // Headers continue from the fork point's header.
    uint256 h3, h4;
    ASSERT_TRUE(index.GetFilterHeader(At(3), h3));
    ASSERT_TRUE(index.GetFilterHeader(At(4), h4));
    EXPECT_EQ(h4, Expected(At(4)).FilterHeader(h3));
}

TEST_F(BlockFilterIndexTest, RegistryHoldsOneIndexPerType)
{
    EXPECT_EQ(FindBlockFilterIndex(BlockFilterType::BASIC), nullptr);
    ASSERT_TRUE(CreateBlockFilterIndex(chain.Chainman(), nullptr, dir.path(), BlockFilterType::BASIC, 1 << 20, true));
    BlockFilterIndex* first = FindBlockFilterIndex(BlockFilterType::BASIC);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(CreateBlockFilterIndex(chain.Chainman(), nullptr, dir.path(), BlockFilterType::BASIC, 1 << 20, true));
    EXPECT_EQ(FindBlockFilterIndex(BlockFilterType::BASIC), first);
    int visited = 0;
    VisitBlockFilterIndexes([&](BlockFilterIndex&) { ++visited; });
    EXPECT_EQ(visited, 1);
    EXPECT_TRUE(DeleteBlockFilterIndex(BlockFilterType::BASIC));
    EXPECT_FALSE(DeleteBlockFilterIndex(BlockFilterType::BASIC));
    DeleteAllBlockFilterIndexes();
    EXPECT_THROW((BlockFilterIndex{chain.Chainman(), nullptr, dir.path(), static_cast<BlockFilterType>(7), 1 << 20}),
                 std::invalid_argument);
}

TEST_F(BlockFilterIndexTest, RestartAfterAnUnflushedReorganisationResumes)
{
    ExtendWithSpends(5, 5);
    CBlockIndex* old5 = At(5);
    const BlockFilter old5_filter = Expected(old5);
    {
        BlockFilterIndex index{chain.Chainman(), nullptr, dir.path(), BlockFilterType::BASIC, 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
        // The chain moves to a longer branch from block 3 and the index follows it through
        // notifications; the node then stops before a chain-state flush stores the new state, so
        // the stored best block is the old tip while its height now holds the new branch's record.
        BlockValidationState state;
        ASSERT_TRUE(chain.Active().InvalidateBlock(state, At(4)));
        ExtendNotifying(index, 3, 6);
        ASSERT_EQ(index.GetSyncSummary().best_block_height, 6);
    }

    BlockFilterIndex index{chain.Chainman(), nullptr, dir.path(), BlockFilterType::BASIC, 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    ExpectActiveChainFilters(index);
    BlockFilter filter;
    ASSERT_TRUE(index.GetFilter(old5, filter));
    EXPECT_EQ(filter.GetEncodedFilter(), old5_filter.GetEncodedFilter());
}

TEST_F(BlockFilterIndexTest, RestartRewindsToAForkPointWhoseHeightHoldsAnotherBranch)
{
    ExtendWithSpends(5, 7);
    CBlockIndex* a3 = At(3);
    CBlockIndex* a5 = At(5);
    const BlockFilter a5_filter = Expected(a5);
    BlockValidationState state;
    {
        BlockFilterIndex index{chain.Chainman(), nullptr, dir.path(), BlockFilterType::BASIC, 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
        // The index follows a branch from block 2 that overwrites heights 3 to 6, and stops
        // before that is stored.
        ASSERT_TRUE(chain.Active().InvalidateBlock(state, a3));
        ExtendNotifying(index, 4, 8);
    }
    // Meanwhile the node went back to the first branch and forked it at block 4.
    ASSERT_TRUE(chain.Active().InvalidateBlock(state, At(3)));
    WITH_LOCK(cs_main, chain.Active().ClearBlockFailureFlags(a3));
    ASSERT_TRUE(chain.Active().ActivateBestChain(state, nullptr)) << state.ToString();
    ASSERT_EQ(chain.Tip(), a5);
    ASSERT_TRUE(chain.Active().InvalidateBlock(state, a5));
    test::BlockOptions opts;
    opts.coinbase_extra = {9};
    chain.ExtendBy(2, opts);
    ASSERT_EQ(TipHeight(), 6);

    BlockFilterIndex index{chain.Chainman(), nullptr, dir.path(), BlockFilterType::BASIC, 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    ExpectActiveChainFilters(index);
    BlockFilter filter;
    ASSERT_TRUE(index.GetFilter(a5, filter));
    EXPECT_EQ(filter.GetEncodedFilter(), a5_filter.GetEncodedFilter());
}
