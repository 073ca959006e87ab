// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <index/blockfilterindex.h>

#include <chain.h>
#include <index/height_records.h>
#include <kernel/cs_main.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <test/lib/chain_builder.h>
#include <test/lib/files.h>
#include <test/index/index_test_util.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <undo.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <deque>
#include <vector>

/** The index's database and header cache, which no lookup shows directly. */
class BlockFilterIndexTestAccess
{
public:
    static IndexDB& Db(BlockFilterIndex& index) { return *index.m_db; }
    static size_t CachedHeaders(BlockFilterIndex& index)
    {
        LOCK(index.m_cs_headers_cache);
        return index.m_headers_cache.size();
    }
};

namespace {

using HashKey = index_records::HashKey;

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
    BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20};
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
    BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20, false, false, 100};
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
        BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
    }
    CBlockIndex* old4 = At(4);
    CBlockIndex* old5 = At(5);
    const BlockFilter old4_filter = Expected(old4);
    BlockValidationState state;
    ASSERT_TRUE(chain.Active().InvalidateBlock(state, old4));
    ExtendWithSpends(3, 4);

    BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20};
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
    ASSERT_TRUE(CreateBlockFilterIndex([this] { return NewChain(); }, BlockFilterType::BASIC, 1 << 20, true));
    BlockFilterIndex* first = FindBlockFilterIndex(BlockFilterType::BASIC);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(CreateBlockFilterIndex([this] { return NewChain(); }, BlockFilterType::BASIC, 1 << 20, true));
    EXPECT_EQ(FindBlockFilterIndex(BlockFilterType::BASIC), first);
    int visited = 0;
    VisitBlockFilterIndexes([&](BlockFilterIndex&) { ++visited; });
    EXPECT_EQ(visited, 1);
    EXPECT_TRUE(DeleteBlockFilterIndex(BlockFilterType::BASIC));
    EXPECT_FALSE(DeleteBlockFilterIndex(BlockFilterType::BASIC));
    DeleteAllBlockFilterIndexes();
    EXPECT_THROW((BlockFilterIndex{NewChain(), static_cast<BlockFilterType>(7), 1 << 20}),
                 std::invalid_argument);
}

TEST_F(BlockFilterIndexTest, RestartAfterAnUnflushedReorganisationResumes)
{
    ExtendWithSpends(5, 5);
    CBlockIndex* old5 = At(5);
    const BlockFilter old5_filter = Expected(old5);
    {
        BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20};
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

    BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20};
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
        BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20};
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

    BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    ExpectActiveChainFilters(index);
    BlockFilter filter;
    ASSERT_TRUE(index.GetFilter(a5, filter));
    EXPECT_EQ(filter.GetEncodedFilter(), a5_filter.GetEncodedFilter());
}

TEST_F(BlockFilterIndexTest, FilterWhoseBytesNoLongerMatchTheirHashIsNotReturned)
{
    ExtendWithSpends(3, 8);
    BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    // The genesis block's entry opens the first file: its hash, a one-byte length, then the
    // encoded filter, whose first byte changes here.
    const fs::path file{index.FilterFileName(FlatFilePos{0, 0})};
    std::string bytes{ReadTextFile(file)};
    ASSERT_GT(bytes.size(), 33u);
    bytes[33] = static_cast<char>(bytes[33] ^ 0x01);
    WriteTextFile(file, bytes);

    LogCapture log;
    BlockFilter filter;
    EXPECT_FALSE(index.GetFilter(At(0), filter));
    EXPECT_TRUE(log.Contains("[error] Checksum mismatch in filter decode.\n"));
    std::vector<BlockFilter> filters;
    EXPECT_FALSE(index.GetFilterRange(0, At(2), filters));
    // The other filters stay readable, and the header comes from the database alone.
    ASSERT_TRUE(index.GetFilter(At(1), filter));
    EXPECT_EQ(filter.GetEncodedFilter(), Expected(At(1)).GetEncodedFilter());
    uint256 header;
    EXPECT_TRUE(index.GetFilterHeader(At(0), header));
    EXPECT_EQ(header, Expected(At(0)).FilterHeader(uint256{}));
}

TEST_F(BlockFilterIndexTest, UnreadableNextPositionRecordStopsTheStart)
{
    ExtendWithSpends(2, 9);
    {
        BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
    }
    {
        CDBWrapper db{
            DBParams{.path = data_dir.NetDir() / "indexes" / "blockfilter" / "basic" / "db", .cache_bytes = 1 << 20}};
        // One byte cannot hold the two numbers of a file position.
        ASSERT_TRUE(db.Store(uint8_t{'P'}, uint8_t{0x80}));
    }
    BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20};
    LogCapture log;
    EXPECT_FALSE(index.Initialize());
    EXPECT_TRUE(log.Contains("[error] CustomInit: Cannot read current basic block filter index state; index may be corrupted\n"));
}

TEST_F(BlockFilterIndexTest, HeaderCacheHoldsTwoThousandCheckpointHeaders)
{
    chain.ExtendBy(1);
    BlockFilterIndex index{NewChain(), BlockFilterType::BASIC, 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    uint256 header;
    // Only checkpoint heights (multiples of 1000) are cached: genesis is, block 1 is not.
    ASSERT_TRUE(index.GetFilterHeader(At(1), header));
    EXPECT_EQ(BlockFilterIndexTestAccess::CachedHeaders(index), 0u);
    ASSERT_TRUE(index.GetFilterHeader(At(0), header));
    EXPECT_EQ(BlockFilterIndexTestAccess::CachedHeaders(index), 1u);

    // More blocks at height 0, known by hash only, as blocks a reorganisation disconnected are.
    IndexDB& db{BlockFilterIndexTestAccess::Db(index)};
    constexpr uint32_t FAKES{2000};
    std::deque<uint256> hashes;
    std::deque<CBlockIndex> entries;
    const auto header_of{[](uint32_t i, uint8_t generation) {
        uint256 h;
        h.data()[0] = generation;
        h.data()[1] = static_cast<uint8_t>(i);
        h.data()[2] = static_cast<uint8_t>(i >> 8);
        return h;
    }};
    const auto store{[&](uint32_t i, uint8_t generation) {
        ASSERT_TRUE(db.Store(HashKey{hashes[i]}, BlockFilterIndex::DBVal{uint256::ONE, header_of(i, generation), FlatFilePos{0, 0}}));
    }};
    for (uint32_t i = 0; i < FAKES; ++i) {
        uint256 hash;
        hash.data()[31] = 0xee;
        hash.data()[0] = static_cast<uint8_t>(i);
        hash.data()[1] = static_cast<uint8_t>(i >> 8);
        hashes.push_back(hash);
        CBlockIndex& entry{entries.emplace_back()};
        entry.phashBlock = &hashes.back();
        entry.nHeight = 0;
        store(i, 1);
    }
    for (uint32_t i = 0; i < FAKES; ++i) {
        ASSERT_TRUE(index.GetFilterHeader(&entries[i], header)) << i;
        EXPECT_EQ(header, header_of(i, 1)) << i;
    }
    // Genesis and the first 1999 of them; the last found the cache full.
    EXPECT_EQ(BlockFilterIndexTestAccess::CachedHeaders(index), 2000u);

    // Cached headers are answered from the cache; the one that found it full is read again.
    store(0, 2);
    store(FAKES - 2, 2);
    store(FAKES - 1, 2);
    ASSERT_TRUE(index.GetFilterHeader(&entries[0], header));
    EXPECT_EQ(header, header_of(0, 1));
    ASSERT_TRUE(index.GetFilterHeader(&entries[FAKES - 2], header));
    EXPECT_EQ(header, header_of(FAKES - 2, 1));
    ASSERT_TRUE(index.GetFilterHeader(&entries[FAKES - 1], header));
    EXPECT_EQ(header, header_of(FAKES - 1, 2));
    EXPECT_EQ(BlockFilterIndexTestAccess::CachedHeaders(index), 2000u);
}
