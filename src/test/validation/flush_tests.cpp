// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <test/lib/chain_builder.h>
#include <test/lib/recording_mempool.h>
#include <test/lib/stored_index.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <chrono>

using test::ChainBuilder;

namespace {
/** The smallest total space whose large threshold (nine tenths, truncated) equals `usage`. */
size_t TotalWithThreshold(size_t usage)
{
    size_t total{usage};
    while (total * 9 / 10 < usage) ++total;
    return total;
}
} // namespace

TEST(Flush, CacheSizeStateThresholds)
{
    ChainBuilder chain;
    for (int i{0}; i < 50; ++i) chain.AddCoin(COIN, test::TrueScript());
    LOCK(::cs_main);
    Chainstate& cs{chain.Active()};
    const size_t usage{cs.CoinsTip().DynamicMemoryUsage()};
    ASSERT_GT(usage, 1000u);
    const size_t at_threshold{TotalWithThreshold(usage)};
    ASSERT_EQ(at_threshold * 9 / 10, usage);
    for (const auto& [budget, mempool, expected] : std::vector<std::tuple<size_t, size_t, CoinsCacheSizeState>>{
             {usage - 1, 0, CoinsCacheSizeState::CRITICAL},
             {usage, 0, CoinsCacheSizeState::LARGE},         // equal to the total space
             {at_threshold - 1, 0, CoinsCacheSizeState::LARGE},
             {at_threshold, 0, CoinsCacheSizeState::OK},     // equal to the large threshold
             {0, usage, CoinsCacheSizeState::LARGE},         // spare pool budget is lent to the cache
             {0, at_threshold, CoinsCacheSizeState::OK},
         }) {
        EXPECT_EQ(cs.GetCoinsCacheSizeState(budget, mempool), expected) << budget << " " << mempool;
    }
}

TEST(Flush, PeriodicWriteIsScheduledOnTheNodeClock)
{
    ChainBuilder chain;
    const COutPoint coin{chain.AddCoin(COIN, test::TrueScript())};
    const int64_t now{1'800'000'000};
    SetMockTime(now);
    Chainstate& cs{chain.Active()};
    BlockValidationState state;
    ASSERT_TRUE(cs.FlushStateToDisk(state, FlushStateMode::PERIODIC));
    {
        LOCK(::cs_main);
        // Nothing written at the first call: it only schedules.
        EXPECT_FALSE(cs.CoinsDB().HaveCoin(coin));
        const auto next{cs.m_next_write.time_since_epoch()};
        EXPECT_GE(next, std::chrono::seconds{now + 50 * 60});
        EXPECT_LT(next, std::chrono::seconds{now + 70 * 60});
    }
    SetMockTime(now + 49 * 60);
    ASSERT_TRUE(cs.FlushStateToDisk(state, FlushStateMode::PERIODIC));
    {
        LOCK(::cs_main);
        EXPECT_FALSE(cs.CoinsDB().HaveCoin(coin));
    }
    SetMockTime(now + 70 * 60);
    ASSERT_TRUE(cs.FlushStateToDisk(state, FlushStateMode::PERIODIC));
    LOCK(::cs_main);
    EXPECT_TRUE(cs.CoinsDB().HaveCoin(coin));
    EXPECT_EQ(cs.CoinsDB().GetBestBlock(), chain.Tip()->GetBlockHash());
    // A periodic write keeps the entries cached.
    EXPECT_TRUE(cs.CoinsTip().IsCached(coin));
    EXPECT_GE(cs.m_next_write.time_since_epoch(), std::chrono::seconds{now + 70 * 60 + 50 * 60});
    SetMockTime(0);
}

TEST(Flush, ModesAndCacheEmptying)
{
    ChainBuilder chain;
    const COutPoint coin{chain.AddCoin(COIN, test::TrueScript())};
    Chainstate& cs{chain.Active()};
    BlockValidationState state;
    // Not pruning: mode none writes nothing.
    ASSERT_TRUE(cs.FlushStateToDisk(state, FlushStateMode::NONE));
    ASSERT_TRUE(cs.FlushStateToDisk(state, FlushStateMode::NONE));
    {
        LOCK(::cs_main);
        EXPECT_FALSE(cs.CoinsDB().HaveCoin(coin));
        // If needed, with the cache over its budget: written and emptied.
        cs.m_coinstip_cache_size_bytes = 1;
    }
    ASSERT_TRUE(cs.FlushStateToDisk(state, FlushStateMode::IF_NEEDED));
    LOCK(::cs_main);
    EXPECT_TRUE(cs.CoinsDB().HaveCoin(coin));
    EXPECT_FALSE(cs.CoinsTip().IsCached(coin));
    EXPECT_EQ(cs.CoinsTip().CachedEntryCount(), 0u);
}

TEST(Flush, ForceSyncWritesTheIndexThenTheCoinsAndKeepsThemCached)
{
    ChainBuilder chain;
    chain.ExtendBy(3);
    const COutPoint coin{chain.AddCoin(COIN, test::TrueScript())};
    Chainstate& cs{chain.Active()};
    BlockValidationState state;
    ASSERT_TRUE(cs.FlushStateToDisk(state, FlushStateMode::FORCE_SYNC));
    LOCK(::cs_main);
    const uint256 tip{chain.Tip()->GetBlockHash()};
    EXPECT_EQ(cs.CoinsDB().GetBestBlock(), tip);
    EXPECT_TRUE(cs.CoinsDB().HaveCoin(coin));
    EXPECT_TRUE(cs.CoinsTip().IsCached(coin));
    const auto stored{test::ReadStoredIndex(*chain.Chainman().m_blockman.GetBlockTreeDB(), chain.Params().GetConsensus())};
    ASSERT_TRUE(stored.contains(tip));
    EXPECT_EQ(stored.at(tip).height, 3);
    EXPECT_TRUE(stored.at(tip).status & BLOCK_HAVE_DATA);
    // A completed write schedules the next periodic one.
    EXPECT_NE(cs.m_next_write, NodeClock::time_point::max());
}

TEST(Flush, NullBestBlockWritesNoCoins)
{
    ChainBuilder chain{{}, {}, /*load_genesis=*/false};
    const COutPoint coin{chain.AddCoin(COIN, test::TrueScript())};
    Chainstate& cs{chain.Active()};
    BlockValidationState state;
    ASSERT_TRUE(cs.FlushStateToDisk(state, FlushStateMode::ALWAYS));
    LOCK(::cs_main);
    EXPECT_FALSE(cs.CoinsDB().HaveCoin(coin));
    EXPECT_TRUE(cs.CoinsTip().IsCached(coin));
    EXPECT_TRUE(cs.CoinsDB().GetBestBlock().IsNull());
}

TEST(Flush, ResizeCaches)
{
    ChainBuilder chain;
    const COutPoint coin{chain.AddCoin(COIN, test::TrueScript())};
    LOCK(::cs_main);
    Chainstate& cs{chain.Active()};
    // Same sizes: nothing happens.
    EXPECT_TRUE(cs.ResizeCoinsCaches(cs.m_coinstip_cache_size_bytes, cs.m_coinsdb_cache_size_bytes));
    EXPECT_FALSE(cs.CoinsDB().HaveCoin(coin));
    // A larger tip budget flushes only if needed.
    EXPECT_TRUE(cs.ResizeCoinsCaches(cs.m_coinstip_cache_size_bytes * 2, cs.m_coinsdb_cache_size_bytes));
    EXPECT_FALSE(cs.CoinsDB().HaveCoin(coin));
    // Only the database budget changed: flushed and emptied.
    EXPECT_TRUE(cs.ResizeCoinsCaches(cs.m_coinstip_cache_size_bytes, cs.m_coinsdb_cache_size_bytes + 1));
    EXPECT_TRUE(cs.CoinsDB().HaveCoin(coin));
    EXPECT_FALSE(cs.CoinsTip().IsCached(coin));
    // With one chain state, rebalancing gives it the whole budgets.
    chain.Chainman().m_total_coinstip_cache = 3 << 20;
    chain.Chainman().m_total_coinsdb_cache = 5 << 20;
    chain.Chainman().MaybeRebalanceCaches();
    EXPECT_EQ(cs.m_coinstip_cache_size_bytes, size_t{3 << 20});
    EXPECT_EQ(cs.m_coinsdb_cache_size_bytes, size_t{5 << 20});
}

TEST(Flush, PoolBudgetIsLentOnlyWhenSpare)
{
    ChainBuilder chain;
    for (int i{0}; i < 50; ++i) chain.AddCoin(COIN, test::TrueScript());
    test::RecordingMempool pool;
    LOCK(::cs_main);
    Chainstate& cs{chain.Active()};
    cs.m_mempool = &pool;
    const size_t usage{cs.CoinsTip().DynamicMemoryUsage()};
    cs.m_coinstip_cache_size_bytes = usage / 2;
    // The configured pool limit minus what the pool uses is lent to the cache.
    pool.limit = usage;
    pool.usage = 0;
    EXPECT_EQ(cs.GetCoinsCacheSizeState(), CoinsCacheSizeState::OK);
    pool.usage = usage / 2;
    EXPECT_EQ(cs.GetCoinsCacheSizeState(), CoinsCacheSizeState::LARGE);
    // A pool over its limit lends nothing (and takes nothing).
    pool.usage = usage * 2;
    EXPECT_EQ(cs.GetCoinsCacheSizeState(), CoinsCacheSizeState::CRITICAL);
    cs.m_mempool = nullptr;
    EXPECT_TRUE(pool.calls.empty());
}

TEST(Flush, PruneOnlyFlushKeepsCoinsCached)
{
    // Manual pruning with small block files: padded blocks fill a file every few blocks.
    ChainBuilder chain{{}, {}, true, [](node::BlockManager::Options& o) {
                           o.prune_target_bytes = node::PRUNE_TARGET_MANUAL;
                           o.fast_prune = true;
                       }};
    test::BlockOptions padded;
    const std::vector<unsigned char> filler(15'000, OP_RETURN);
    padded.coinbase_outputs.emplace_back(0, CScript(filler.begin(), filler.end()));
    chain.ExtendBy(300, padded);
    const COutPoint coin{chain.AddCoin(COIN, test::TrueScript())};
    ASSERT_TRUE(std::filesystem::exists(chain.m_dir / "blocks" / "blk00000.dat"));
    Chainstate& cs{chain.Active()};
    PruneBlockFilesManual(cs, 10);
    EXPECT_FALSE(std::filesystem::exists(chain.m_dir / "blocks" / "blk00000.dat"));
    EXPECT_TRUE(chain.Chainman().m_blockman.m_have_pruned);
    LOCK(::cs_main);
    EXPECT_TRUE(cs.CoinsDB().HaveCoin(coin));
    EXPECT_TRUE(cs.CoinsTip().IsCached(coin));
    // Blocks above the prune height stay.
    EXPECT_TRUE(cs.m_chain.Tip()->nStatus & BLOCK_HAVE_DATA);
}
