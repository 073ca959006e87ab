// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <index/coinstatsindex.h>

#include <chain.h>
#include <kernel/coinstats.h>
#include <kernel/cs_main.h>
#include <primitives/block.h>
#include <script/script.h>
#include <test/lib/chain_builder.h>
#include <test/index/index_test_util.h>
#include <test/lib/scratch_dir.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

CScript Filled(size_t n)
{
    const std::vector<unsigned char> bytes(n, 0x51);
    return CScript(bytes.begin(), bytes.end());
}

class CoinStatsIndexTest : public IndexChainTest
{
protected:
    static void ExpectIdentities(const kernel::CCoinsStats& s)
    {
        EXPECT_EQ(s.total_prevout_spent_amount + s.total_subsidy,
                  s.total_new_outputs_ex_coinbase_amount + s.total_coinbase_amount + s.total_unspendable_amount)
            << s.height;
        EXPECT_EQ(s.total_unspendable_amount, s.total_unspendables_genesis_block + s.total_unspendables_bip30 +
                                                  s.total_unspendables_scripts + s.total_unspendables_unclaimed_rewards)
            << s.height;
    }

    /** The walk of the flushed coins database with MuHash at the current tip. */
    kernel::CCoinsStats Walk()
    {
        chain.Active().ForceFlushStateToDisk();
        LOCK(cs_main);
        auto stats = kernel::ComputeUTXOStats(kernel::CoinStatsHashType::MUHASH, &chain.Active().CoinsDB(),
                                              chain.Active().m_blockman);
        EXPECT_TRUE(stats.has_value());
        return *stats;
    }
};

} // namespace

TEST_F(CoinStatsIndexTest, GenesisAndCoinbaseBlocksMatchTheUtxoWalk)
{
    const CAmount subsidy = CalculateBlockSubsidy(1, chain.Params().GetConsensus());
    std::vector<test::BlockOptions> blocks(4);
    // Block 2 leaves 1 quintar unclaimed; block 3 pays to OP_RETURN and to a 10,001-byte script,
    // and to an ordinary 10,000-byte script.
    blocks[1].coinbase_value = subsidy - 1;
    blocks[2].coinbase_outputs = {CTxOut{700, CScript{} << OP_RETURN}, CTxOut{800, Filled(10'001)},
                                  CTxOut{900, Filled(10'000)}};
    blocks[2].coinbase_value = subsidy - 700 - 800 - 900;

    {
        CoinStatsIndex index{chain.Chainman(), nullptr, dir.path(), 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
        const auto genesis = index.GetStats(*At(0));
        ASSERT_TRUE(genesis.has_value());
        EXPECT_EQ(genesis->transaction_output_count, 0u);
        EXPECT_EQ(genesis->total_amount, 0);
        EXPECT_EQ(genesis->total_subsidy, 5'000'000'000);
        EXPECT_EQ(genesis->total_unspendable_amount, 5'000'000'000);
        EXPECT_EQ(genesis->total_unspendables_genesis_block, 5'000'000'000);
        EXPECT_EQ(genesis->utxo_set_hash, Walk().utxo_set_hash);
        ExpectIdentities(*genesis);
    }

    for (size_t i = 0; i < blocks.size(); ++i) {
        BlockValidationState state;
        ASSERT_NE(chain.Extend(chain.MakeBlock(*chain.Tip(), {}, blocks[i]), state), nullptr) << state.ToString();
        CoinStatsIndex follower{chain.Chainman(), nullptr, dir.path(), 1 << 20};
        ASSERT_TRUE(follower.Initialize());
        follower.Sync();
        const auto stats = follower.GetStats(*chain.Tip());
        ASSERT_TRUE(stats.has_value());
        const kernel::CCoinsStats walk = Walk();
        EXPECT_EQ(stats->utxo_set_hash, walk.utxo_set_hash) << i;
        EXPECT_EQ(stats->transaction_output_count, walk.transaction_output_count) << i;
        EXPECT_EQ(stats->bogo_size, walk.bogo_size) << i;
        EXPECT_EQ(stats->total_amount, walk.total_amount) << i;
        ExpectIdentities(*stats);
        if (i == 1) {
            EXPECT_EQ(stats->total_unspendables_unclaimed_rewards, 1);
        }
        if (i == 2) {
            EXPECT_EQ(stats->total_unspendables_scripts, 1500);
        }
    }
}

TEST_F(CoinStatsIndexTest, SpendsKeepTheIdentitiesAndRollbackRestoresTheRecords)
{
    for (int i = 0; i < 5; ++i) {
        test::BlockOptions opts;
        opts.coinbase_extra = {static_cast<unsigned char>(i)};
        const CTransactionRef spend = test::Spend({chain.AddCoin(20'000 + i, test::TrueScript())}, {15'000});
        opts.fees = 5'000 + i;
        BlockValidationState state;
        ASSERT_NE(chain.Extend(chain.MakeBlock(*chain.Tip(), {spend}, opts), state), nullptr) << state.ToString();
    }
    std::vector<kernel::CCoinsStats> before;
    {
        CoinStatsIndex index{chain.Chainman(), nullptr, dir.path(), 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
        for (int h = 0; h <= 5; ++h) {
            const auto stats = index.GetStats(*At(h));
            ASSERT_TRUE(stats.has_value()) << h;
            EXPECT_GT(stats->total_prevout_spent_amount, h > 0 ? 0 : -1);
            ExpectIdentities(*stats);
            before.push_back(*stats);
        }
    }
    CBlockIndex* old4 = At(4);
    BlockValidationState state;
    ASSERT_TRUE(chain.Active().InvalidateBlock(state, old4));
    test::BlockOptions other;
    other.coinbase_extra = {0x99};
    chain.ExtendBy(3, other);

    // The restart rolls blocks 5 and 4 back, checking each step against the stored records, then
    // appends the new branch.
    CoinStatsIndex index{chain.Chainman(), nullptr, dir.path(), 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    EXPECT_EQ(index.GetSyncSummary().best_block_height, 6);
    const auto old = index.GetStats(*old4);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->utxo_set_hash, before[4].utxo_set_hash);
    EXPECT_EQ(old->total_amount, before[4].total_amount);
    const auto at3 = index.GetStats(*At(3));
    ASSERT_TRUE(at3.has_value());
    EXPECT_EQ(at3->utxo_set_hash, before[3].utxo_set_hash);
    for (int h = 4; h <= 6; ++h) {
        const auto stats = index.GetStats(*At(h));
        ASSERT_TRUE(stats.has_value());
        ExpectIdentities(*stats);
    }
    // A block the index never processed has no statistics.
    test::BlockOptions side;
    side.coinbase_extra = {0x55};
    CBlockIndex* unprocessed = chain.Accept(chain.MakeBlock(*At(5), {}, side), state);
    ASSERT_NE(unprocessed, nullptr);
    EXPECT_FALSE(index.GetStats(*unprocessed).has_value());
    EXPECT_EQ(index.DisableOptionHint().original, "set -coinstatsindex=0");
}

TEST_F(CoinStatsIndexTest, RestartAfterAnUnflushedReorganisationResumes)
{
    for (int i = 0; i < 5; ++i) {
        test::BlockOptions opts;
        opts.coinbase_extra = {static_cast<unsigned char>(0x30 + i)};
        const CTransactionRef spend = test::Spend({chain.AddCoin(30'000 + i, test::TrueScript())}, {25'000});
        opts.fees = 5'000 + i;
        BlockValidationState state;
        ASSERT_NE(chain.Extend(chain.MakeBlock(*chain.Tip(), {spend}, opts), state), nullptr) << state.ToString();
    }
    {
        CoinStatsIndex index{chain.Chainman(), nullptr, dir.path(), 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
        // A longer branch from block 3 arrives as notifications; no chain-state flush stores it.
        BlockValidationState state;
        ASSERT_TRUE(chain.Active().InvalidateBlock(state, At(4)));
        ExtendNotifying(index, 3, 0x40);
        ASSERT_EQ(index.GetSyncSummary().best_block_height, 6);
    }

    CoinStatsIndex index{chain.Chainman(), nullptr, dir.path(), 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    EXPECT_EQ(index.GetSyncSummary().best_block_hash, WITH_LOCK(cs_main, return chain.Tip()->GetBlockHash()));
    // An index built over the final chain alone gives the same record for every block.
    CoinStatsIndex fresh{chain.Chainman(), nullptr, dir / "fresh", 1 << 20};
    ASSERT_TRUE(fresh.Initialize());
    fresh.Sync();
    for (int h = 0; h <= 6; ++h) {
        const auto stats = index.GetStats(*At(h));
        const auto expected = fresh.GetStats(*At(h));
        ASSERT_TRUE(stats.has_value()) << h;
        ASSERT_TRUE(expected.has_value()) << h;
        EXPECT_EQ(stats->utxo_set_hash, expected->utxo_set_hash) << h;
        EXPECT_EQ(stats->transaction_output_count, expected->transaction_output_count) << h;
        EXPECT_EQ(stats->bogo_size, expected->bogo_size) << h;
        EXPECT_EQ(stats->total_amount, expected->total_amount) << h;
        EXPECT_EQ(stats->total_subsidy, expected->total_subsidy) << h;
        EXPECT_EQ(stats->total_prevout_spent_amount, expected->total_prevout_spent_amount) << h;
        EXPECT_EQ(stats->total_unspendable_amount, expected->total_unspendable_amount) << h;
        ExpectIdentities(*stats);
    }
}
