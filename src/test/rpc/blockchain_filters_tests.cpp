// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_filters.h>

#include <chain.h>
#include <test/lib/index_chain.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Exercises the helpers of a block filter scan: splitting a height range into chunks, reporting
// progress in percent, and reserving the scan. ScanChunkEnd returns the inclusive last block of a
// chunk, so a caller continues at its height plus one until it gets the stop block itself. The
// reservation is shared between BlockFiltersScanReserver objects, and a second one is refused
// until the first lets go.
TEST(FilterScanChunks, ThreeChunksOverThirtyThousandHeights)
{
    test::IndexChain entries{30'000};
    IndexedChain active;
    active.SetTip(entries.At(30'000));
    const CBlockIndex& stop{entries.At(30'000)};
    std::vector<int> ends, progress;
    LOCK(cs_main);
    for (int first{0};;) {
        const CBlockIndex& end{ScanChunkEnd(active, first, stop)};
        ends.push_back(end.nHeight);
        progress.push_back(ScanProgress(30'000, end.nHeight));
        // Identity ends the loop, so the chunk helper must return the very entry it was given as
        // the stop block.
        if (&end == &stop) break;
        first = end.nHeight + 1;
    }
    // Chunks [0, 10000], [10001, 20001], [20002, 30000]; 66 is truncated, not rounded.
    EXPECT_EQ(ends, (std::vector<int>{10'000, 20'001, 30'000}));
    EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
}

TEST(FilterScanChunks, ShortenedChainEndsTheChunkAtTheStopBlock)
{
    test::IndexChain entries{30'000};
    IndexedChain active;
    active.SetTip(entries.At(15'000));
    LOCK(cs_main);
    // 10,001 + 10,000 = 20,001 lies above the active tip at 15,000, so the chunk runs straight to
    // the stop block.
    EXPECT_EQ(&ScanChunkEnd(active, 10'001, entries.At(30'000)), &entries.At(30'000));
    EXPECT_EQ(&ScanChunkEnd(active, 0, entries.At(30'000)), &entries.At(10'000));
}

TEST(FilterScanChunks, SingleBlockAndEmptyRange)
{
    test::IndexChain entries{5};
    IndexedChain active;
    active.SetTip(entries.At(5));
    LOCK(cs_main);
    EXPECT_EQ(&ScanChunkEnd(active, 3, entries.At(3)), &entries.At(3));
    // An empty range counts as finished, where a plain ratio would divide by zero.
    EXPECT_EQ(ScanProgress(0, 0), 100);
}

TEST(BlockFiltersScanReserver, ReleaseGivesTheScanBackOnceAndRefusesAnUnheldOne)
{
    BlockFiltersScanReserver holder;
    ASSERT_TRUE(holder.reserve());
    BlockFiltersScanReserver other;
    EXPECT_FALSE(other.reserve());
    holder.release();
    // Given back early, the scan is free for the next call while the holder still exists.
    EXPECT_TRUE(other.reserve());
    try {
        // The scan is in use at this point, but by the other object; the check concerns what this
        // one holds.
        holder.release();
        ADD_FAILURE() << "an unheld reservation was released";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Attempt to release unreserved BlockFiltersScanReserver");
    }
}

} // namespace
