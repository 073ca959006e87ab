// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_INDEX_INDEX_TEST_UTIL_H
#define VESSARO_TEST_INDEX_INDEX_TEST_UTIL_H

#include <chain.h>
#include <index/base.h>
#include <primitives/block.h>
#include <kernel/cs_main.h>
#include <interfaces/chain.h>
#include <test/lib/borrowed_node.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scratch_dir.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <memory>

/** A regression-test chain, a node context over it for the indexes' chain interfaces and a
 *  scratch data directory for index databases, with the steady clock frozen so that only the first
 *  block of a sync run is a checkpoint. */
class IndexChainTest : public ::testing::Test
{
protected:
    test::ChainBuilder chain;
    test::BorrowedNode node{chain.Chainman()};
    ScratchDir dir;
    ScopedDataDir data_dir{dir.path()};

    /** A chain interface of its own for each index, over the builder's manager. */
    std::unique_ptr<interfaces::Chain> NewChain() { return node.MakeChain(); }

    void SetUp() override { MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME); }
    void TearDown() override { MockableSteadyClock::ClearMockTime(); }

    CBlockIndex* At(int height) { return WITH_LOCK(cs_main, return chain.Active().m_chain.At(height)); }
    int TipHeight() { return WITH_LOCK(cs_main, return chain.Tip()->nHeight); }

    /** Extends the tip by n coinbase-only blocks tagged by `tag` and the block's number, handing
     *  each to the index as the notification of a connected block. */
    void ExtendNotifying(BaseIndex& index, int n, unsigned char tag)
    {
        for (int i = 0; i < n; ++i) {
            test::BlockOptions opts;
            opts.coinbase_extra = {tag, static_cast<unsigned char>(i)};
            auto block = std::make_shared<CBlock>(chain.MakeBlock(*chain.Tip(), {}, opts));
            BlockValidationState state;
            CBlockIndex* connected = chain.Extend(*block, state);
            ASSERT_NE(connected, nullptr) << state.ToString();
            index.BlockConnected(ChainstateRole::NORMAL, block, connected);
        }
    }
};

#endif // VESSARO_TEST_INDEX_INDEX_TEST_UTIL_H
