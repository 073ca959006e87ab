// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/transaction.h>

#include <chainparams.h>
#include <test/lib/chain_builder.h>
#include <test/lib/pool_entry.h>
#include <test/lib/scoped_chain.h>
#include <txmempool.h>

#include <gtest/gtest.h>

namespace {

class FindTransactionTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    FindTransactionTest()
    {
        bilingual_str error;
        m_pool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        COutPoint block_coin, pool_coin;
        {
            LOCK(cs_main);
            block_coin = m_builder.AddCoin(100'000, test::TrueScript());
            pool_coin = m_builder.AddCoin(100'000, test::TrueScript());
        }
        m_block_tx = test::Spend({block_coin}, {90'000});
        BlockValidationState state;
        m_block_index = m_builder.Extend(m_builder.MakeBlock(*m_builder.Tip(), {m_block_tx}), state);
        m_pool_tx = test::Spend({pool_coin}, {80'000});
        test::AddToPoolUnchecked(*m_pool, m_builder.Active(), m_pool_tx, 20'000, m_block_index->nHeight);
    }

    CTransactionRef Find(const CBlockIndex* index, const CTxMemPool* pool, const Txid& txid, uint256& block_hash)
    {
        return node::FindTransactionAnywhere(index, pool, txid, block_hash, m_builder.Chainman().m_blockman);
    }

    test::ChainBuilder m_builder;
    std::unique_ptr<CTxMemPool> m_pool;
    CTransactionRef m_block_tx;
    CTransactionRef m_pool_tx;
    CBlockIndex* m_block_index{nullptr};
};

TEST_F(FindTransactionTest, PoolOnlyWithoutBlockOrIndex)
{
    ASSERT_NE(m_block_index, nullptr);
    const uint256 marker{uint256::ONE};
    uint256 block_hash{marker};
    EXPECT_EQ(Find(nullptr, m_pool.get(), m_pool_tx->GetHash(), block_hash), m_pool_tx);
    EXPECT_EQ(block_hash, marker);
    // Confirmed, but neither a block nor a transaction index is given: not found.
    EXPECT_EQ(Find(nullptr, m_pool.get(), m_block_tx->GetHash(), block_hash), nullptr);
    EXPECT_EQ(block_hash, marker);
}

TEST_F(FindTransactionTest, GivenBlockIsReadAndSearched)
{
    ASSERT_NE(m_block_index, nullptr);
    uint256 block_hash;
    EXPECT_EQ(*Find(m_block_index, m_pool.get(), m_block_tx->GetHash(), block_hash), *m_block_tx);
    EXPECT_EQ(block_hash, m_block_index->GetBlockHash());
    // With a block given the pool is not asked, and a transaction outside the block is a miss.
    uint256 untouched{uint256::ONE};
    EXPECT_EQ(Find(m_block_index, m_pool.get(), m_pool_tx->GetHash(), untouched), nullptr);
    EXPECT_EQ(untouched, uint256::ONE);
    // Another block does not hold it.
    EXPECT_EQ(Find(m_block_index->pprev, nullptr, m_block_tx->GetHash(), untouched), nullptr);
}

} // namespace
