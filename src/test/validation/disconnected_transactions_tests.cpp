// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/disconnected_transactions.h>

#include <core_memusage.h>
#include <memusage.h>

#include <gtest/gtest.h>

#include <list>
#include <vector>

namespace {

/** A distinct transaction: its lock time tells it apart; `witness` varies only the wtxid. */
CTransactionRef Tx(uint32_t tag, bool witness = false)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(1)), tag});
    if (witness) mtx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(71, 1), std::vector<unsigned char>(33, 2)};
    mtx.vout.emplace_back(1000, CScript{});
    mtx.nLockTime = tag;
    return MakeTransactionRef(std::move(mtx));
}

std::vector<CTransactionRef> Block(uint32_t first, uint32_t count)
{
    std::vector<CTransactionRef> txs;
    for (uint32_t i = 0; i < count; ++i) txs.push_back(Tx(first + i));
    return txs;
}

std::vector<uint32_t> Tags(const std::list<CTransactionRef>& txs)
{
    std::vector<uint32_t> tags;
    for (const auto& tx : txs) tags.push_back(tx->nLockTime);
    return tags;
}

constexpr uint64_t ENTRY_OVERHEAD{64 + 48}; // one map node and one list node

} // namespace

TEST(DisconnectedTransactionsTests, HeapUsageOfATransaction)
{
    // 192 for the shared object, the two arrays, the witness stack and its items; scripts of up to
    // 36 bytes are stored inline.
    const CTransactionRef plain = Tx(1);
    EXPECT_EQ(TransactionHeapUsage(plain), 192 + HeapBlockUsage(sizeof(CTxIn)) + HeapBlockUsage(sizeof(CTxOut)));
    const CTransactionRef witness = Tx(1, /*witness=*/true);
    EXPECT_EQ(TransactionHeapUsage(witness), TransactionHeapUsage(plain) +
                                                 HeapBlockUsage(2 * sizeof(std::vector<unsigned char>)) +
                                                 HeapBlockUsage(71) + HeapBlockUsage(33));
    EXPECT_EQ(HeapBlockUsage(71), 96u);
    EXPECT_EQ(HeapBlockUsage(33), 64u);
}

TEST(DisconnectedTransactionsTests, QueueOrderOverTwoBlocks)
{
    DisconnectedBlockTransactions pool{MAX_DISCONNECTED_TX_POOL_BYTES};
    EXPECT_TRUE(pool.AddBlockTransactions(Block(20, 3)).empty()); // tip block B2 first
    EXPECT_TRUE(pool.AddBlockTransactions(Block(10, 3)).empty()); // then its parent B1
    EXPECT_EQ(pool.size(), 6u);

    // Removal by txid; a block sharing nothing with the queue changes nothing.
    const uint64_t before = pool.MemoryUsage();
    pool.RemoveConfirmed(Block(40, 2));
    EXPECT_EQ(pool.MemoryUsage(), before);
    // Same txid, other witness: still the queued transaction.
    pool.RemoveConfirmed({Tx(21, /*witness=*/true)});
    EXPECT_EQ(pool.MemoryUsage(), before - TransactionHeapUsage(Tx(21)) - ENTRY_OVERHEAD);

    EXPECT_EQ(Tags(pool.TakeAll()), (std::vector<uint32_t>{22, 20, 12, 11, 10}));
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_TRUE(pool.TakeAll().empty());
}

TEST(DisconnectedTransactionsTests, EvictsTheEarliestQueued)
{
    // Learn the usage of eight queued transactions, then give a second queue a bit less.
    uint64_t full_usage;
    {
        DisconnectedBlockTransactions probe{MAX_DISCONNECTED_TX_POOL_BYTES};
        static_cast<void>(probe.AddBlockTransactions(Block(0, 8)));
        full_usage = probe.MemoryUsage();
        probe.Clear();
    }
    DisconnectedBlockTransactions pool{full_usage - 1};
    const std::vector<CTransactionRef> evicted = pool.AddBlockTransactions(Block(0, 8));
    // The queue holds 7, 6, ..., 0: transaction 7 went in first and leaves first.
    ASSERT_EQ(evicted.size(), 1u);
    EXPECT_EQ(evicted[0]->nLockTime, 7u);
    EXPECT_LE(pool.MemoryUsage(), full_usage - 1);
    EXPECT_EQ(pool.MemoryUsage() + TransactionHeapUsage(evicted[0]) + ENTRY_OVERHEAD, full_usage);

    // A budget below the empty containers' own size empties the queue and stops there.
    DisconnectedBlockTransactions tiny{0};
    const std::vector<CTransactionRef> all = tiny.AddBlockTransactions(Block(0, 3));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->nLockTime, 2u);
    EXPECT_EQ(all[2]->nLockTime, 0u);
    EXPECT_EQ(tiny.size(), 0u);
    EXPECT_GT(tiny.MemoryUsage(), 0u); // the bucket array remains
    pool.Clear();
}

TEST(DisconnectedTransactionsDeathTest, DestroyedWhileHoldingTransactions)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            DisconnectedBlockTransactions pool{MAX_DISCONNECTED_TX_POOL_BYTES};
            static_cast<void>(pool.AddBlockTransactions(Block(0, 1)));
        },
        "queuedTx.empty\\(\\)");
}
