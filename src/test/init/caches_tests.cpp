// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/caches.h>

#include <init.h>
#include <test/common/args_test_util.h>
#include <test/util/log_capture.h>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using node::GiB;
using node::MiB;

// Runs the words through a fresh argument manager holding the node's options and returns the
// resulting budget in bytes. The parse check is an EXPECT because gtest's ASSERT macros need a
// function returning void.
uint64_t Budget(const std::vector<std::string>& words)
{
    TestArgsManager args;
    AddNodeOptions(args, false);
    EXPECT_TRUE(args.Parse(words));
    return node::DbCacheBytesFromArgs(args);
}

TEST(CacheSizes, ExplicitBudget)
{
    // Zero, negative and small values are raised to a floor of 4 MiB.
    EXPECT_EQ(Budget({"-dbcache=0"}), 4 * MiB);
    EXPECT_EQ(Budget({"-dbcache=-1"}), 4 * MiB);
    EXPECT_EQ(Budget({"-dbcache=3"}), 4 * MiB);
    EXPECT_EQ(Budget({"-dbcache=4"}), 4 * MiB);
    EXPECT_EQ(Budget({"-dbcache=450"}), uint64_t{471859200});
    // 2^44 - 1 is the largest MiB count whose bytes fit in 64 bits. One more makes 2^64, which
    // would wrap to 0, so the budget saturates instead.
    EXPECT_EQ(Budget({"-dbcache=17592186044415"}), uint64_t{17592186044415} * MiB);
    EXPECT_EQ(Budget({"-dbcache=17592186044416"}), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Budget({}), node::AutoDbCacheBytes());
}

TEST(CacheSizes, AutomaticBudget)
{
    // The expected values are a quarter of the memory above 2 GiB, held between 100 and 2048 MiB:
    // (4 - 2) GiB / 4 = 512 MiB.
    EXPECT_EQ(node::AutoDbCacheBytes(4 * GiB), 512 * MiB);
    EXPECT_EQ(node::AutoDbCacheBytes(8 * GiB), 1536 * MiB);
    // A quarter of the extra 256 MiB is only 64 MiB, so the floor applies.
    EXPECT_EQ(node::AutoDbCacheBytes(2 * GiB + GiB / 4), 100 * MiB);
    EXPECT_EQ(node::AutoDbCacheBytes(2 * GiB), 100 * MiB);
    // Below 2 GiB an unsigned subtraction would wrap to a huge budget; the floor must hold here
    // too.
    EXPECT_EQ(node::AutoDbCacheBytes(1 * GiB), 100 * MiB);
    EXPECT_EQ(node::AutoDbCacheBytes(10 * GiB), 2048 * MiB);
    EXPECT_EQ(node::AutoDbCacheBytes(64 * GiB), 2048 * MiB);
}

TEST(CacheSizes, Split)
{
    {
        TestArgsManager args;
        AddNodeOptions(args, false);
        ASSERT_TRUE(args.Parse({"-dbcache=4"}));
        const node::NodeCacheSizes sizes{node::SplitCacheBudget(args, 0)};
        EXPECT_EQ(sizes.tx_index_bytes, 0u);
        EXPECT_EQ(sizes.filter_index_bytes, 0u);
        // An eighth of 4194304 goes to the block tree; the remaining 3670016 is halved between
        // coins database and coins cache.
        EXPECT_EQ(sizes.kernel.block_tree_db_bytes, 524288u);
        EXPECT_EQ(sizes.kernel.coins_db_bytes, 1835008u);
        EXPECT_EQ(sizes.kernel.coins_cache_bytes, 1835008u);
    }
    {
        TestArgsManager args;
        AddNodeOptions(args, false);
        ASSERT_TRUE(args.Parse({"-dbcache=450", "-txindex"}));
        const node::NodeCacheSizes sizes{node::SplitCacheBudget(args, 1)};
        // Each share comes out of what the previous one left: 471859200 / 8 = 58982400, then
        // 412876800 / 8 = 51609600.
        EXPECT_EQ(sizes.tx_index_bytes, 58982400u);
        EXPECT_EQ(sizes.filter_index_bytes, 51609600u);
        // An eighth of the remaining 361267200 would exceed 2 MiB, so this share is capped; taking
        // off 2 MiB and 8 MiB leaves 350781440 for the coins cache.
        EXPECT_EQ(sizes.kernel.block_tree_db_bytes, 2 * MiB);
        EXPECT_EQ(sizes.kernel.coins_db_bytes, 8 * MiB);
        EXPECT_EQ(sizes.kernel.coins_cache_bytes, 350781440u);
    }
    {
        // Two filter kinds share the filter allowance.
        TestArgsManager args;
        AddNodeOptions(args, false);
        ASSERT_TRUE(args.Parse({"-dbcache=450"}));
        const node::NodeCacheSizes sizes{node::SplitCacheBudget(args, 2)};
        EXPECT_EQ(sizes.tx_index_bytes, 0u);
        EXPECT_EQ(sizes.filter_index_bytes, 471859200u / 8 / 2);
    }
}

TEST(CacheSizes, OversizeBoundary)
{
    // The limit is three quarters of the memory above 2 GiB, (8 - 2) GiB * 3/4 = 4608 MiB, but at
    // least 100 MiB. A budget equal to the limit still passes.
    EXPECT_FALSE(node::IsDbCacheOversized(4608 * MiB, 8 * GiB));
    EXPECT_TRUE(node::IsDbCacheOversized(4608 * MiB + 1, 8 * GiB));
    EXPECT_FALSE(node::IsDbCacheOversized(100 * MiB, 2 * GiB));
    EXPECT_TRUE(node::IsDbCacheOversized(100 * MiB + 1, 2 * GiB));
    EXPECT_TRUE(node::IsDbCacheOversized(100 * MiB + 1, 1 * GiB));
}

TEST(CacheSizes, StartUpLog)
{
    TestArgsManager args;
    AddNodeOptions(args, false);
    ASSERT_TRUE(args.Parse({"-dbcache=450", "-txindex"}));
    LogCapture log;
    const node::NodeCacheSizes sizes{node::ConfigureCacheSizes(args, {BlockFilterType::BASIC})};
    EXPECT_EQ(sizes.kernel.coins_cache_bytes, 350781440u);
    // The same split as above, in MiB: 58982400 bytes are 56.25, printed as 56.2.
    for (const std::string line : {"Cache configuration:\n", "* Using 2.0 MiB for block index database\n",
                                   "* Using 56.2 MiB for transaction index database\n",
                                   "* Using 49.2 MiB for basic block filter index database\n",
                                   "* Using 8.0 MiB for chain state database\n"}) {
        EXPECT_TRUE(log.Contains(line)) << line;
    }
    EXPECT_FALSE(log.Contains("Automatically selected -dbcache"));
}

TEST(CacheSizes, AutomaticChoiceIsLogged)
{
    TestArgsManager args;
    AddNodeOptions(args, false);
    ASSERT_TRUE(args.Parse({}));
    LogCapture log;
    (void)node::ConfigureCacheSizes(args, {});
    // Only the prefix is matched, so the amount chosen is not pinned.
    EXPECT_TRUE(log.Contains("Automatically selected -dbcache="));
    EXPECT_FALSE(log.Contains("transaction index database"));
}

} // namespace
