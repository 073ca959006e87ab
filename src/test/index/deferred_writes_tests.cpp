// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <dbwrapper.h>
#include <index/base.h>
#include <index/deferred_batch_writer.h>
#include <index/txindex.h>
#include <kernel/cs_main.h>
#include <primitives/block.h>
#include <random.h>
#include <test/index/index_test_util.h>
#include <test/lib/no_thread_room.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace {

DBParams MemoryStore()
{
    return DBParams{.path = "deferred", .cache_bytes = 1 << 20, .memory_only = true};
}

std::unique_ptr<CDBBatch> BatchOf(const CDBWrapper& db, std::initializer_list<std::pair<uint32_t, uint32_t>> records)
{
    auto batch{std::make_unique<CDBBatch>(db)};
    for (const auto& [key, value] : records) batch->Put(std::make_pair(uint8_t{'k'}, key), value);
    return batch;
}

std::optional<uint32_t> ValueOf(const CDBWrapper& db, uint32_t key)
{
    uint32_t value;
    if (!db.Read(std::make_pair(uint8_t{'k'}, key), value)) return std::nullopt;
    return value;
}

TEST(DeferredBatchWriterTest, WritesInQueueOrderAndFlushWaitsForAll)
{
    CDBWrapper db{MemoryStore()};
    std::atomic<int> written{0};
    DeferredBatchWriter writer{[&](CDBBatch& batch) { (void)db.WriteBatch(batch); ++written; }, "test.write"};
    constexpr uint32_t N{3 * DeferredBatchWriter::MAX_QUEUED + 5};
    for (uint32_t i = 0; i < N; ++i) writer.Queue(BatchOf(db, {{0, i}, {i + 1, i}}));
    writer.Flush();
    EXPECT_EQ(written.load(), static_cast<int>(N));
    // The same key in every batch: the last one queued is the one stored.
    EXPECT_EQ(ValueOf(db, 0), N - 1);
    for (uint32_t i = 0; i < N; ++i) EXPECT_EQ(ValueOf(db, i + 1), i);

    // A written batch comes back empty: reusing it writes only what is put into it anew.
    std::unique_ptr<CDBBatch> spare{writer.TakeSpare()};
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->EstimatedSize(), CDBBatch{db}.EstimatedSize());
    spare->Put(std::make_pair(uint8_t{'k'}, uint32_t{1000}), uint32_t{7});
    writer.Queue(std::move(spare));
    writer.Flush();
    EXPECT_EQ(written.load(), static_cast<int>(N) + 1);
    EXPECT_EQ(ValueOf(db, 0), N - 1);
    EXPECT_EQ(ValueOf(db, 1000), 7u);
}

TEST(DeferredBatchWriterTest, EndingWritesWhatIsStillQueued)
{
    CDBWrapper db{MemoryStore()};
    {
        DeferredBatchWriter writer{[&](CDBBatch& batch) { (void)db.WriteBatch(batch); }, "test.write"};
        for (uint32_t i = 0; i < DeferredBatchWriter::MAX_QUEUED; ++i) writer.Queue(BatchOf(db, {{i, i + 100}}));
    }
    for (uint32_t i = 0; i < DeferredBatchWriter::MAX_QUEUED; ++i) EXPECT_EQ(ValueOf(db, i), i + 100);
}

TEST(DeferredBatchWriterTest, AFailureReachesTheCallerAndStopsLaterWrites)
{
    CDBWrapper db{MemoryStore()};
    std::atomic<int> calls{0};
    DeferredBatchWriter writer{[&](CDBBatch& batch) {
                                   if (++calls == 3) throw dbwrapper_error{"Fatal LevelDB error: injected"};
                                   (void)db.WriteBatch(batch);
                               },
                               "test.write"};
    bool thrown{false};
    uint32_t queued{0};
    // The failure comes back from a later Queue or, at the latest, from Flush.
    for (; queued < 20 && !thrown; ++queued) {
        try {
            writer.Queue(BatchOf(db, {{queued, queued}}));
        } catch (const dbwrapper_error&) {
            thrown = true;
        }
    }
    if (!thrown) {
        EXPECT_THROW(writer.Flush(), dbwrapper_error);
    }
    EXPECT_THROW(writer.Flush(), dbwrapper_error);
    EXPECT_THROW(writer.Queue(BatchOf(db, {{99, 99}})), dbwrapper_error);
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(ValueOf(db, 0), 0u);
    EXPECT_EQ(ValueOf(db, 1), 1u);
    for (uint32_t i = 2; i <= 99; ++i) EXPECT_EQ(ValueOf(db, i), std::nullopt) << i;
}

TEST(IndexDBDeferredWritesTest, RandomSequencesMatchWritingAtOnce)
{
    // Whatever mix of deferred and direct writes, flushes and stops, the store ends up holding
    // what writing every batch at once would have left, at every point where it must be current.
    FastRandomContext rng{/*deterministic=*/true};
    for (int round = 0; round < 20; ++round) {
        IndexDB db{"deferred", 1 << 20, /*f_memory=*/true};
        std::map<uint32_t, uint32_t> model;
        bool deferring{false};
        const auto check = [&] {
            for (uint32_t key = 0; key < 64; ++key) {
                const auto it = model.find(key);
                ASSERT_EQ(ValueOf(db, key), it == model.end() ? std::nullopt : std::optional{it->second}) << key;
            }
        };
        for (int op = 0; op < 200; ++op) {
            switch (rng.RandomBelow(8)) {
            case 0:
                db.StartDeferredWrites("test.write");
                deferring = true;
                break;
            case 1:
                db.StopDeferredWrites();
                deferring = false;
                check();
                break;
            case 2:
                db.FlushDeferredWrites();
                check();
                break;
            default: {
                auto batch{db.NewAppendBatch()};
                const int records{1 + static_cast<int>(rng.RandomBelow(6))};
                for (int r = 0; r < records; ++r) {
                    const auto key{static_cast<uint32_t>(rng.RandomBelow(64))};
                    const auto value{static_cast<uint32_t>(rng.RandomU64())};
                    batch->Put(std::make_pair(uint8_t{'k'}, key), value);
                    model[key] = value;
                }
                ASSERT_TRUE(db.WriteAppended(std::move(batch)));
                // Written at once while nothing is deferred.
                if (!deferring) check();
            }
            }
        }
        db.StopDeferredWrites();
        check();
    }
}

class TxIndexDeferredTest : public IndexChainTest
{
protected:
    /** Extends the chain by blocks of five spends each; their transactions. */
    std::vector<CTransactionRef> AddBlocksOfSpends(int blocks)
    {
        std::vector<CTransactionRef> txs;
        for (int b = 0; b < blocks; ++b) {
            std::vector<CTransactionRef> block_txs;
            for (int t = 0; t < 5; ++t) block_txs.push_back(test::Spend({chain.AddCoin(10'000 + t, test::TrueScript())}, {9'000}));
            txs.insert(txs.end(), block_txs.begin(), block_txs.end());
            BlockValidationState state;
            EXPECT_NE(chain.Extend(chain.MakeBlock(*chain.Tip(), block_txs), state), nullptr) << state.ToString();
        }
        return txs;
    }
};

TEST_F(TxIndexDeferredTest, AfterCatchingUpNotifiedBlocksAreStoredAtOnce)
{
    const std::vector<CTransactionRef> txs{AddBlocksOfSpends(6)};
    ASSERT_FALSE(HasFailure());
    TxIndex index{NewChain(), 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    ASSERT_TRUE(index.GetSyncSummary().synced);
    uint256 block_hash;
    CTransactionRef found;
    // Everything the catch-up wrote is there once it reports synced.
    for (const auto& tx : txs) EXPECT_TRUE(index.FindTx(tx->GetHash(), block_hash, found)) << tx->GetHash().ToString();

    // From now on a notified block is in the store when the notification returns.
    for (int b = 0; b < 20; ++b) {
        const CTransactionRef spend{test::Spend({chain.AddCoin(20'000 + b, test::TrueScript())}, {9'000})};
        auto block{std::make_shared<CBlock>(chain.MakeBlock(*chain.Tip(), {spend}))};
        BlockValidationState state;
        CBlockIndex* pindex{chain.Extend(*block, state)};
        ASSERT_NE(pindex, nullptr) << state.ToString();
        index.BlockConnected(ChainstateRole::NORMAL, block, pindex);
        ASSERT_TRUE(index.FindTx(spend->GetHash(), block_hash, found)) << b;
        EXPECT_EQ(block_hash, block->GetHash());
    }
}

TEST_F(TxIndexDeferredTest, BackgroundCatchUpAndNotificationsTogetherIndexEveryBlock)
{
    // The catch-up thread runs while new blocks arrive as notifications, as at a node's start;
    // whichever of them indexes a block, every transaction is found in the end.
    std::vector<CTransactionRef> txs;
    const auto extend = [&](int spends) {
        std::vector<CTransactionRef> block_txs;
        for (int t = 0; t < spends; ++t) {
            block_txs.push_back(test::Spend({chain.AddCoin(10'000 + t, test::TrueScript())}, {9'000}));
        }
        txs.insert(txs.end(), block_txs.begin(), block_txs.end());
        auto block{std::make_shared<CBlock>(chain.MakeBlock(*chain.Tip(), block_txs))};
        BlockValidationState state;
        CBlockIndex* pindex{chain.Extend(*block, state)};
        EXPECT_NE(pindex, nullptr) << state.ToString();
        return std::make_pair(block, pindex);
    };
    for (int b = 0; b < 30; ++b) extend(20);
    TxIndex index{NewChain(), 1 << 20};
    ASSERT_TRUE(index.Initialize());
    ASSERT_TRUE(index.StartBackgroundSync());
    for (int b = 0; b < 30; ++b) {
        const auto [block, pindex] = extend(3);
        ASSERT_NE(pindex, nullptr);
        index.BlockConnected(ChainstateRole::NORMAL, block, pindex);
    }
    // The thread ends once it has caught up.
    index.StopSync();
    ASSERT_TRUE(index.GetSyncSummary().synced);
    EXPECT_EQ(index.GetSyncSummary().best_block_height, TipHeight());
    uint256 block_hash;
    CTransactionRef found;
    for (const auto& tx : txs) EXPECT_TRUE(index.FindTx(tx->GetHash(), block_hash, found)) << tx->GetHash().ToString();
}

using TxIndexDeferredDeathTest = TxIndexDeferredTest;

TEST_F(TxIndexDeferredDeathTest, WithoutRoomForThreadsStartIsRefusedAndCatchUpWritesAtOnce)
{
    const std::vector<CTransactionRef> txs{AddBlocksOfSpends(4)};
    ASSERT_FALSE(HasFailure());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit codes: 0 all as expected, 2 the start threw, 3 it claimed a thread, 4 the catch-up did
    // not finish, 5 a transaction is missing.
    const auto without_room = [&] {
        TxIndex index{NewChain(), 1 << 20};
        if (!index.Initialize()) std::_Exit(1);
        NoThreadRoom no_room;
        bool started{false};
        try {
            started = index.StartBackgroundSync();
        } catch (const std::exception&) {
            std::_Exit(2);
        }
        if (started) std::_Exit(3);
        // Run on this thread, the catch-up cannot start its writer either and writes at once.
        index.Sync();
        if (!index.GetSyncSummary().synced || index.GetSyncSummary().best_block_height != TipHeight()) std::_Exit(4);
        uint256 block_hash;
        CTransactionRef found;
        for (const auto& tx : txs) {
            if (!index.FindTx(tx->GetHash(), block_hash, found)) std::_Exit(5);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(without_room(), ::testing::ExitedWithCode(0), "");
}

} // namespace
