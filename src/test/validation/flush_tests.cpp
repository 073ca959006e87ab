// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <test/lib/chain_builder.h>
#include <test/lib/files.h>
#include <test/lib/recording_mempool.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/stored_index.h>
#include <test/util/log_capture.h>
#include <dbwrapper.h>
#include <logging.h>
#include <txdb.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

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

namespace {
/** What the file system library says when it cannot make this directory: the text passed on. */
std::string CreateDirectoriesErrorText(const std::filesystem::path& dir)
{
    try {
        std::filesystem::create_directories(dir);
    } catch (const std::filesystem::filesystem_error& e) {
        return e.what();
    }
    throw std::logic_error{"the directory was expected to be refused"};
}
} // namespace

TEST(Flush, ResizeThatCannotReopenTheCoinsDatabaseStopsTheNode)
{
    ChainBuilder chain;
    LOCK(::cs_main);
    Chainstate& cs{chain.Active()};
    cs.InitCoinsDB(1 << 20, /*in_memory=*/false, /*should_wipe=*/true);
    cs.InitCoinsCache(1 << 22);
    // The database's directory goes and a plain file takes its place: the reopen cannot make it.
    const std::filesystem::path dir{chain.Chainman().m_options.datadir / "chainstate"};
    std::filesystem::rename(dir, chain.Chainman().m_options.datadir / "chainstate_moved");
    WriteFileBytes(dir, {0x41});
    EXPECT_FALSE(cs.ResizeCoinsCaches(cs.m_coinstip_cache_size_bytes, cs.m_coinsdb_cache_size_bytes + 1));
    ASSERT_EQ(chain.m_notifications.FatalErrors().size(), 1u);
    EXPECT_EQ(chain.m_notifications.FatalErrors()[0], "Failed to reopen coin database: " + CreateDirectoriesErrorText(dir));

    // What runs until the node has stopped fails as a database error, never on a closed store.
    EXPECT_THROW(cs.CoinsDB().GetBestBlock(), dbwrapper_error);
    EXPECT_THROW(cs.CoinsDB().Cursor(), dbwrapper_error);
    cs.CoinsTip().SetBestBlock(chain.Params().GenesisBlock().GetHash());
    BlockValidationState state;
    EXPECT_FALSE(cs.FlushStateToDisk(state, FlushStateMode::ALWAYS));
    ASSERT_EQ(chain.m_notifications.FatalErrors().size(), 2u);
    EXPECT_EQ(chain.m_notifications.FatalErrors()[1],
              "System error while flushing: The coins database is closed: its reopen failed");
}

TEST(Flush, ResizeAfterAFailedReopenOpensTheDatabaseAgain)
{
    ChainBuilder chain;
    LOCK(::cs_main);
    Chainstate& cs{chain.Active()};
    cs.InitCoinsDB(1 << 20, /*in_memory=*/false, /*should_wipe=*/true);
    cs.InitCoinsCache(1 << 22);
    cs.CoinsTip().SetBestBlock(chain.Params().GenesisBlock().GetHash());
    BlockValidationState state;
    ASSERT_TRUE(cs.FlushStateToDisk(state, FlushStateMode::ALWAYS));
    const size_t tip{cs.m_coinstip_cache_size_bytes};
    const size_t db{cs.m_coinsdb_cache_size_bytes};
    const std::filesystem::path dir{chain.Chainman().m_options.datadir / "chainstate"};
    const std::filesystem::path moved{chain.Chainman().m_options.datadir / "chainstate_moved"};
    struct Case {
        const char* name;
        size_t tip;
        size_t db;
    };
    // The sizes that failed, and the ones the database had before the failure.
    for (const Case& c : {Case{"the same sizes again", tip, db + 1}, Case{"the old sizes", tip, db}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::rename(dir, moved);
        WriteFileBytes(dir, {0x41});
        EXPECT_FALSE(cs.ResizeCoinsCaches(tip, db + 1));
        // A database that did not reopen keeps the budgets it was last opened with.
        EXPECT_EQ(cs.m_coinstip_cache_size_bytes, tip);
        EXPECT_EQ(cs.m_coinsdb_cache_size_bytes, db);
        EXPECT_THROW(cs.CoinsDB().GetBestBlock(), dbwrapper_error);

        std::filesystem::remove(dir);
        std::filesystem::rename(moved, dir);
        EXPECT_TRUE(cs.ResizeCoinsCaches(c.tip, c.db));
        EXPECT_EQ(cs.m_coinstip_cache_size_bytes, c.tip);
        EXPECT_EQ(cs.m_coinsdb_cache_size_bytes, c.db);
        EXPECT_EQ(cs.CoinsDB().GetBestBlock(), chain.Params().GenesisBlock().GetHash());
        // Back where the next case starts.
        EXPECT_TRUE(cs.ResizeCoinsCaches(tip, db));
    }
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

namespace {
/** Options of a node that prunes only when told to, with block files of a few padded blocks each. */
void ManualFastPrune(node::BlockManager::Options& o)
{
    o.prune_target_bytes = node::PRUNE_TARGET_MANUAL;
    o.fast_prune = true;
}

/** Extends the chain by n blocks whose coinbases carry 15 kB of padding. */
void ExtendPadded(ChainBuilder& chain, int n)
{
    test::BlockOptions padded;
    const std::vector<unsigned char> filler(15'000, OP_RETURN);
    padded.coinbase_outputs.emplace_back(0, CScript(filler.begin(), filler.end()));
    chain.ExtendBy(n, padded);
}

CBlockIndex* AtHeight(ChainBuilder& chain, int height)
{
    LOCK(::cs_main);
    return chain.Active().m_chain.At(height);
}
} // namespace

TEST(Flush, PruneOnlyFlushKeepsCoinsCached)
{
    ChainBuilder chain{{}, {}, true, ManualFastPrune};
    ExtendPadded(chain, 300);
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

TEST(Flush, PruneFlushCutOffBeforeTheCoinsKeepsEveryBlockTheyNeed)
{
    // The coins' volume has no room (it cannot even be measured): the flush stops at the coins, after
    // the block index is on disk. The coins on disk have never been written.
    ScratchDir elsewhere{"vessaro_coins_volume_"};
    const fs::path missing{elsewhere.path() / "missing"};
    ChainBuilder chain{{}, [&](ChainstateManager::Options& o) { o.datadir = missing; }, true, ManualFastPrune};
    ExtendPadded(chain, 300);
    const uint256 first{AtHeight(chain, 1)->GetBlockHash()};
    Chainstate& cs{chain.Active()};
    PruneBlockFilesManual(cs, 10);
    EXPECT_EQ(chain.m_notifications.FatalErrors(), std::vector<std::string>{"Disk space is too low!"});

    // What a restart finds: every block from genesis up still stored, in the files and in the index.
    EXPECT_TRUE(std::filesystem::exists(chain.m_dir / "blocks" / "blk00000.dat"));
    EXPECT_TRUE(std::filesystem::exists(chain.m_dir / "blocks" / "rev00000.dat"));
    LOCK(::cs_main);
    EXPECT_TRUE(cs.CoinsDB().GetBestBlock().IsNull());
    const auto stored{test::ReadStoredIndex(*chain.Chainman().m_blockman.GetBlockTreeDB(), chain.Params().GetConsensus())};
    ASSERT_TRUE(stored.contains(first));
    EXPECT_EQ(stored.at(first).status & BLOCK_HAVE_MASK, uint32_t{BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO});
    ASSERT_TRUE(stored.contains(chain.Params().GetConsensus().hashGenesisBlock));
    EXPECT_TRUE(stored.at(chain.Params().GetConsensus().hashGenesisBlock).status & BLOCK_HAVE_DATA);
    EXPECT_FALSE(cs.NeedsPrunedBlocks());
}

TEST(Flush, PruneFlushStoresThePrunedMarksWithTheCoins)
{
    ChainBuilder chain{{}, {}, true, ManualFastPrune};
    ExtendPadded(chain, 300);
    const uint256 first{AtHeight(chain, 1)->GetBlockHash()};
    Chainstate& cs{chain.Active()};
    PruneBlockFilesManual(cs, 10);
    EXPECT_TRUE(chain.m_notifications.FatalErrors().empty());
    EXPECT_FALSE(std::filesystem::exists(chain.m_dir / "blocks" / "blk00000.dat"));
    LOCK(::cs_main);
    EXPECT_EQ(cs.CoinsDB().GetBestBlock(), cs.m_chain.Tip()->GetBlockHash());
    const auto stored{test::ReadStoredIndex(*chain.Chainman().m_blockman.GetBlockTreeDB(), chain.Params().GetConsensus())};
    ASSERT_TRUE(stored.contains(first));
    EXPECT_EQ(stored.at(first).status & BLOCK_HAVE_MASK, 0u);
    EXPECT_FALSE(cs.NeedsPrunedBlocks());
}

TEST(Flush, PrunedBlocksTheCoinsNeedAreFound)
{
    ChainBuilder chain{{}, {}, true, ManualFastPrune};
    ExtendPadded(chain, 300);
    Chainstate& cs{chain.Active()};
    // A branch of two blocks beside the chain from height 150 on.
    test::BlockOptions other;
    other.coinbase_extra = {0x42};
    BlockValidationState state;
    CBlockIndex* const branch_first{chain.Accept(chain.MakeBlock(*AtHeight(chain, 149), {}, other), state)};
    ASSERT_NE(branch_first, nullptr);
    CBlockIndex* const branch_second{chain.Accept(chain.MakeBlock(*branch_first, {}, other), state)};
    ASSERT_NE(branch_second, nullptr);
    ASSERT_NE(branch_first, AtHeight(chain, 150));
    PruneBlockFilesManual(cs, 10);
    LOCK(::cs_main);
    node::BlockManager& blockman{chain.Chainman().m_blockman};
    ASSERT_TRUE(blockman.IsBlockDataPruned(*cs.m_chain.At(1)));
    ASSERT_FALSE(cs.NeedsPrunedBlocks());

    // Coins at a block above every pruned one lose nothing; coins at a pruned block lose it.
    std::vector<CBlockIndex*> main_chain;
    for (int height{0}; height <= 300; ++height) main_chain.push_back(cs.m_chain.At(height));
    const auto needs_at{[&](int height) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
        cs.m_chain.SetTip(*main_chain[height]);
        return cs.NeedsPrunedBlocks();
    }};
    CBlockIndex* const above{main_chain[200]};
    EXPECT_FALSE(needs_at(150));
    EXPECT_TRUE(needs_at(5));

    // Coins below a block whose data is gone need it; below a block never stored or on the other
    // branch, they do not.
    const uint32_t status{above->nStatus};
    above->nStatus &= ~uint32_t{BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO};
    EXPECT_TRUE(needs_at(150));
    EXPECT_TRUE(needs_at(199));
    EXPECT_TRUE(needs_at(200));
    EXPECT_FALSE(needs_at(201));
    const unsigned int tx_count{above->nTx};
    above->nTx = 0;
    EXPECT_FALSE(needs_at(150));
    above->nTx = tx_count;
    above->nStatus = status;
    branch_second->nStatus &= ~uint32_t{BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO};
    EXPECT_FALSE(needs_at(150));
    EXPECT_TRUE(needs_at(149));
    cs.m_chain.SetTip(*main_chain[300]);
}

// A full flush after the initial download starts a compaction of the coins on a thread of its own,
// once in 320 at random; a chainstate told not to starts none, however many flushes it makes.
TEST(Flush, BackgroundCompactionOnlyWhereAllowed)
{
    GlobalLogger().EnableCategory(VXLog::LogFlags::COINDB);
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        LogCapture log;
        {
            ChainBuilder chain{{}, [&](ChainstateManager::Options& opts) { opts.coins_view.background_compaction = allowed; }};
            chain.Chainman().m_left_initial_download.store(true);
            // Never started once in that many: (319/320)^5000 is below 2 in 10^7.
            for (int i = 0; i < 5'000; ++i) chain.Active().ForceFlushStateToDisk();
            // Destroying the coins waits for a running compaction, which has logged by then.
        }
        EXPECT_EQ(log.Contains("Starting chainstate compaction of "), allowed);
    }
    GlobalLogger().DisableCategory(VXLog::LogFlags::COINDB);
}
