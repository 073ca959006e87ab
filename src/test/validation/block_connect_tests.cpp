// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <test/lib/chain_builder.h>

#include <gtest/gtest.h>

using test::ChainBuilder;

TEST(BlockConnect, ExtendsRegtestChain)
{
    ChainBuilder chain;
    EXPECT_EQ(chain.Tip()->nHeight, 0);
    chain.ExtendBy(3);
    EXPECT_EQ(chain.Tip()->nHeight, 3);
    const COutPoint coin{chain.AddCoin(10 * COIN, test::TrueScript())};
    BlockValidationState state;
    test::BlockOptions opts;
    opts.fees = COIN;
    const CBlock block{chain.MakeBlock(*chain.Tip(), {test::Spend({coin}, {9 * COIN})}, opts)};
    ASSERT_TRUE(chain.Extend(block, state)) << state.ToString();
    LOCK(::cs_main);
    EXPECT_FALSE(chain.Active().CoinsTip().HaveCoin(coin));
    EXPECT_TRUE(chain.Active().CoinsTip().HaveCoin(COutPoint{block.vtx[1]->GetHash(), 0}));
}
