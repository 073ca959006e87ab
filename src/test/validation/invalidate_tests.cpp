// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Invalidating blocks on request: what is disconnected and marked, what the pool is offered back,
// and which branch competes afterwards.

#include <test/lib/recording_mempool.h>
#include <test/validation/active_chain_fixture.h>

#include <kernel/disconnected_transactions.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using test::ActiveChainTest;
using test::GenesisBlock;

class InvalidateTest : public ActiveChainTest
{
protected:
    /** The active chain grown to `height` blocks above genesis. */
    std::vector<CBlock> Grow(int height)
    {
        std::vector<CBlock> chain{Branch(GenesisBlock(m_builder), *Genesis(), height, 0xa)};
        for (const CBlock& block : chain) EXPECT_TRUE(Process(block));
        return chain;
    }
    bool Invalidate(const CBlock& block)
    {
        BlockValidationState state;
        return Active().InvalidateBlock(state, Lookup(block));
    }
    std::vector<std::string> ReorgCalls() const
    {
        std::vector<std::string> out;
        for (const std::string& call : m_pool.calls) {
            if (call.rfind("UpdateAfterReorg", 0) == 0) out.push_back(call);
        }
        return out;
    }

    test::RecordingMempool m_pool;
};

TEST_F(InvalidateTest, TipsParentDisconnectsTwoBlocksAndOffersBothBack)
{
    const std::vector<CBlock> chain{Grow(20)};
    Active().m_mempool = &m_pool;
    m_journal.active_tips.clear();
    ASSERT_TRUE(Invalidate(chain[18])); // height 19
    EXPECT_EQ(TipHash(), chain[17].GetHash());
    EXPECT_TRUE(Status(chain[18]) & BLOCK_FAILED_VALID);
    EXPECT_TRUE(Status(chain[19]) & BLOCK_FAILED_VALID);
    const std::vector<std::string> want{"UpdateAfterReorg 1 add", "UpdateAfterReorg 1 add"};
    EXPECT_EQ(ReorgCalls(), want);
    ASSERT_EQ(m_journal.active_tips.size(), 1u);
    EXPECT_EQ(m_journal.active_tips[0], chain[17].GetHash());
    {
        LOCK(::cs_main);
        EXPECT_TRUE(Chainman().m_failed_blocks.count(Lookup(chain[18])));
        EXPECT_EQ(Chainman().m_best_invalid, Lookup(chain[18]));
    }
    // Nothing better remains: activation keeps the tip.
    BlockValidationState state;
    ASSERT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_EQ(TipHash(), chain[17].GetHash());
    Active().m_mempool = nullptr;
}

TEST_F(InvalidateTest, TwelveBlocksDeepOffersOnlyTheTenHighestBack)
{
    const std::vector<CBlock> chain{Grow(20)};
    Active().m_mempool = &m_pool;
    ASSERT_TRUE(Invalidate(chain[7])); // height 8, 12 below the tip: 13 blocks leave
    EXPECT_EQ(TipHash(), chain[6].GetHash());
    std::vector<std::string> want(10, "UpdateAfterReorg 1 add");
    want.insert(want.end(), 3, "UpdateAfterReorg 1 drop");
    EXPECT_EQ(ReorgCalls(), want);
    Active().m_mempool = nullptr;
}

TEST_F(InvalidateTest, BlockOffTheActiveChainIsMarkedWithoutTipChange)
{
    const std::vector<CBlock> chain{Grow(3)};
    const std::vector<CBlock> side{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xb)};
    for (const CBlock& block : side) Store(block);
    m_journal.active_tips.clear();
    ASSERT_TRUE(Invalidate(side[0]));
    EXPECT_EQ(TipHash(), chain[2].GetHash());
    EXPECT_TRUE(Status(side[0]) & BLOCK_FAILED_VALID);
    EXPECT_TRUE(Status(side[1]) & BLOCK_FAILED_DESCENDANT);
    EXPECT_FALSE(Status(chain[0]) & BLOCK_FAILED_MASK);
    EXPECT_TRUE(m_journal.active_tips.empty());
    LOCK(::cs_main);
    EXPECT_TRUE(Chainman().m_failed_blocks.count(Lookup(side[0])));
}

TEST_F(InvalidateTest, EqualWorkSideBranchWinsBySequenceId)
{
    // The side block arrives first, so it carries the smaller sequence id.
    const std::vector<CBlock> side{Branch(GenesisBlock(m_builder), *Genesis(), 1, 0xb)};
    ASSERT_TRUE(Process(side[0]));
    const std::vector<CBlock> chain{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xa)};
    ASSERT_TRUE(Process(chain[0]));
    ASSERT_TRUE(Process(chain[1]));
    EXPECT_EQ(TipHash(), chain[1].GetHash());

    ASSERT_TRUE(Invalidate(chain[1]));
    EXPECT_EQ(TipHash(), chain[0].GetHash());
    {
        LOCK(::cs_main);
        EXPECT_TRUE(Active().setBlockIndexCandidates.count(Lookup(side[0])));
    }
    BlockValidationState state;
    ASSERT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_EQ(TipHash(), side[0].GetHash());
}

TEST_F(InvalidateTest, SideBranchAboveTheInvalidatedBlockNeverBecomesTheTip)
{
    const std::vector<CBlock> chain{Grow(5)};
    // A side branch forking off the active chain above the block to be invalidated.
    const std::vector<CBlock> side{Branch(chain[2], *Lookup(chain[2]), 2, 0xb)};
    for (const CBlock& block : side) Store(block);
    // And one forking below it, with less work than the old tip but more than the new one.
    const std::vector<CBlock> low{Branch(chain[0], *Lookup(chain[0]), 2, 0xc)};
    for (const CBlock& block : low) Store(block);

    ASSERT_TRUE(Invalidate(chain[1])); // height 2
    EXPECT_EQ(TipHash(), chain[0].GetHash());
    EXPECT_TRUE(Status(side[0]) & BLOCK_FAILED_MASK);
    EXPECT_TRUE(Status(side[1]) & BLOCK_FAILED_MASK);
    EXPECT_FALSE(Status(low[1]) & BLOCK_FAILED_MASK);

    BlockValidationState state;
    ASSERT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_TRUE(state.IsValid());
    EXPECT_EQ(TipHash(), low[1].GetHash());
    LOCK(::cs_main);
    EXPECT_EQ(Active().setBlockIndexCandidates.count(Lookup(side[1])), 0u);
    EXPECT_EQ(Active().CoinsTip().GetBestBlock(), low[1].GetHash());
}

/** Runs a step at each disconnection, while the invalidation holds the main lock between its steps. */
class OnDisconnect final : public CValidationInterface
{
public:
    explicit OnDisconnect(std::function<void(int height)> step) : m_step{std::move(step)} {}

protected:
    void BlockDisconnected(const std::shared_ptr<const CBlock>&, const CBlockIndex* index) override
    {
        m_step(index->nHeight);
    }

private:
    std::function<void(int)> m_step;
};

TEST_F(InvalidateTest, BranchStoredWhileTheTipGoesDownCompetesOnceTheTipIsBelowIt)
{
    const std::vector<CBlock> chain{Grow(10)};
    // Heights 3 to 7 off height 2: less work than the tip when they arrive, more than height 6.
    const std::vector<CBlock> side{Branch(chain[1], *Lookup(chain[1]), 5, 0xb)};
    std::vector<int> side_tip_candidate_at;
    OnDisconnect step{[&](int height) {
        if (height == 10) return;
        if (height == 9) {
            // Stored as block acceptance stores them, but without its index check: a peer's block
            // arrives while the main lock is given up between two disconnections, not halfway
            // through one as here.
            LOCK(::cs_main);
            for (const CBlock& block : side) {
                BlockValidationState state;
                CBlockIndex* index{nullptr};
                ASSERT_TRUE(Chainman().AcceptBlockHeader(block, state, &index, /*min_pow_checked=*/true));
                Chainman().ReceivedBlockTransactions(block, index, Chainman().m_blockman.WriteBlock(block, index->nHeight));
            }
        }
        LOCK(::cs_main);
        // Here the tip left `height`; the entries as good as `height` itself compete already.
        if (Active().setBlockIndexCandidates.count(Lookup(side.back()))) side_tip_candidate_at.push_back(height);
    }};
    m_signals.RegisterValidationInterface(&step);
    ASSERT_TRUE(Invalidate(chain[3])); // height 4: heights 10 down to 4 leave
    m_signals.UnregisterValidationInterface(&step);
    EXPECT_EQ(TipHash(), chain[2].GetHash());
    const std::vector<int> want{6, 5, 4};
    EXPECT_EQ(side_tip_candidate_at, want);

    BlockValidationState state;
    ASSERT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_EQ(TipHash(), side.back().GetHash());
}

TEST_F(InvalidateTest, ReconsideringADescendantClearsBranchesThatOnlyInheritedTheFailure)
{
    const std::vector<CBlock> chain{Grow(5)};
    const std::vector<CBlock> side{Branch(chain[2], *Lookup(chain[2]), 1, 0xb)};
    Store(side[0]);
    ASSERT_TRUE(Invalidate(chain[1])); // height 2
    ASSERT_TRUE(Status(side[0]) & BLOCK_FAILED_DESCENDANT);

    // Reconsidering height 4 clears its ancestors down to height 2, so nothing left marks the
    // branch off height 3 as invalid.
    {
        LOCK(::cs_main);
        Active().ClearBlockFailureFlags(Lookup(chain[3]));
        Chainman().RecomputeBestHeader();
    }
    EXPECT_FALSE(Status(side[0]) & BLOCK_FAILED_MASK);
    for (const CBlock& block : chain) EXPECT_FALSE(Status(block) & BLOCK_FAILED_MASK);
    BlockValidationState state;
    ASSERT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_EQ(TipHash(), chain[4].GetHash());
    LOCK(::cs_main);
    EXPECT_EQ(Active().CoinsTip().GetBestBlock(), chain[4].GetHash());
}

TEST_F(InvalidateTest, ReconsideringTheTopMakesEveryClearedAncestorAboveTheTipACandidate)
{
    const std::vector<CBlock> chain{Grow(5)};
    ASSERT_TRUE(Invalidate(chain[1])); // heights 2 to 5 leave the chain, each marked failed
    ASSERT_EQ(TipHash(), chain[0].GetHash());
    {
        LOCK(::cs_main);
        // Height 5 is the entry itself; heights 2 to 4 are cleared only as its ancestors.
        Active().ClearBlockFailureFlags(Lookup(chain[4]));
        for (const CBlock& block : chain) {
            EXPECT_FALSE(Status(block) & BLOCK_FAILED_MASK);
            EXPECT_EQ(Active().setBlockIndexCandidates.count(Lookup(block)), 1u) << Lookup(block)->nHeight;
        }
    }
    Chainman().CheckBlockIndex();
    BlockValidationState state;
    {
        // Activation gives up the main lock after each block that beats the tip it started from: a
        // client's block or header arriving then checks the index with height 2 as the tip.
        LOCK(::cs_main);
        ConnectTrace trace;
        DisconnectedBlockTransactions disconnected{MAX_DISCONNECTED_TX_POOL_BYTES};
        ASSERT_TRUE(Active().ConnectTip(state, Lookup(chain[1]), nullptr, trace, disconnected));
        Active().PruneCandidateTips();
        EXPECT_EQ(Active().setBlockIndexCandidates.count(Lookup(chain[1])), 1u);
    }
    Chainman().CheckBlockIndex();
    ASSERT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_EQ(TipHash(), chain[4].GetHash());
}

TEST_F(InvalidateTest, InvalidatingHeightOneAfterDownloadLeavesGenesisAsTheTip)
{
    const std::vector<CBlock> chain{Grow(3)};
    Chainman().m_left_initial_download.store(true);
    ASSERT_TRUE(Invalidate(chain[0]));
    EXPECT_EQ(TipHash(), GenesisBlock(m_builder).GetHash());
    BlockValidationState state;
    ASSERT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_EQ(TipHash(), GenesisBlock(m_builder).GetHash());
    LOCK(::cs_main);
    EXPECT_EQ(Active().CoinsTip().GetBestBlock(), GenesisBlock(m_builder).GetHash());
    EXPECT_FALSE(Active().CoinsTip().HaveCoin(COutPoint{chain[0].vtx[0]->GetHash(), 0}));
}

TEST_F(InvalidateTest, GenesisIsRefused)
{
    Grow(1);
    BlockValidationState state;
    EXPECT_FALSE(Active().InvalidateBlock(state, Genesis()));
    EXPECT_FALSE(Genesis()->nStatus & BLOCK_FAILED_MASK);
}

} // namespace
