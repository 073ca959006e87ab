// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Correction of blocks inherited from a client that did not enforce the BLAKE2b hard fork, and
// the clearing of failure marks.

#include <test/util/log_capture.h>
#include <test/validation/active_chain_fixture.h>

#include <validation.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using test::ActiveChainTest;
using test::GenesisBlock;

/** A chain of version-1 headers mined while the hard fork was far away, then reopened with the
 *  fork height at 10. */
class RdtsCorrectionTest : public ActiveChainTest
{
protected:
    // The order matters: the blocks are accepted and written to disk under the old fork height,
    // and only then is the height lowered. Lowered first, it would subject the version-1 headers
    // from height 10 on to the fork's rules.
    RdtsCorrectionTest()
    {
        m_chain = Branch(GenesisBlock(m_builder), *Genesis(), 20, 0xa);
        for (const CBlock& block : m_chain) EXPECT_TRUE(Process(block));
        Active().ForceFlushStateToDisk();
        // The parameters are changed in place because the chainstate reads the same object; the
        // pointer is kept so the destructor can put the old value back.
        m_fork_height = &const_cast<Consensus::Params&>(m_builder.Params().GetConsensus()).nBlake2bHeight;
        m_saved_height = *m_fork_height;
        *m_fork_height = 10;
    }
    // Runs before the base fixture is torn down, so the builder and its parameters still exist.
    ~RdtsCorrectionTest() override { *m_fork_height = m_saved_height; }

    // The message is filled in when the correction fails, as the test with pruned data shows.
    bool Correct(bilingual_str& error) { return Active().CorrectRdtsInvalidBlocks(error); }
    int Height()
    {
        LOCK(::cs_main);
        return Active().m_chain.Height();
    }

    // m_chain[i] is the block at height i + 1, so m_chain[8] is the last block below the fork and
    // m_chain[9] the first one at it.
    std::vector<CBlock> m_chain;
    int32_t* m_fork_height{nullptr};
    int32_t m_saved_height{0};
};

TEST_F(RdtsCorrectionTest, RewindsBelowTheForkHeightAndMarksTheInheritedBlocks)
{
    LogCapture log;
    bilingual_str error;
    ASSERT_TRUE(Correct(error));
    EXPECT_EQ(Height(), 9);
    EXPECT_TRUE(Status(m_chain[9]) & BLOCK_FAILED_VALID); // height 10
    // The blocks above height 10 may carry either failure bit, so the mask is tested; the lowest
    // one must carry BLOCK_FAILED_VALID itself.
    for (size_t i{10}; i < m_chain.size(); ++i) EXPECT_TRUE(Status(m_chain[i]) & BLOCK_FAILED_MASK) << i;
    EXPECT_FALSE(Status(m_chain[8]) & BLOCK_FAILED_MASK);
    // Heights 10 to 20 are 11 blocks, which is also the distance from the old tip at 20 to the new
    // one at 9.
    EXPECT_TRUE(log.Contains("RDTS: 11 block(s) inherited from a client that was not enforcing the BLAKE2b hardfork "
                             "are invalid under it; correcting"));
    EXPECT_TRUE(log.Contains("RDTS: block " + m_chain[9].GetHash().ToString() +
                             " at height 10 is invalid under the BLAKE2b hardfork and was inherited from a "
                             "non-enforcing client; marking it invalid and rewinding the active chain by 11 block(s)"));
    // Only the lowest block of the branch is invalidated explicitly.
    EXPECT_FALSE(log.Contains("at height 11 is invalid"));
    {
        LOCK(::cs_main);
        // This reads the coins database and not the cache above it. The test does not flush after
        // correcting, so the correction has to write the rewound state itself.
        EXPECT_EQ(Active().CoinsDB().GetBestBlock(), m_chain[8].GetHash());
        // A chain that kept version-1 headers past the fork is never the best invalid chain.
        EXPECT_EQ(Chainman().m_best_invalid, nullptr);
    }

    // The next start finds nothing to do.
    LogCapture again;
    // The inherited blocks are off the active chain by now, so a second call must succeed without
    // logging a line.
    ASSERT_TRUE(Correct(error));
    EXPECT_TRUE(again.Lines().empty());
    EXPECT_EQ(Height(), 9);
}

TEST_F(RdtsCorrectionTest, CorrectionStoppedBeforeItsFlushCompletesAtTheNextStart)
{
    {
        // As left by a stop after the invalidation but before the coins were written: the
        // loaded tip carries the failure marks.
        LOCK(::cs_main);
        // Marks heights 10 to 20 by hand while the active chain and the coins stay at 20. The
        // marked entries also leave the candidate set, where a failed block must not stand.
        for (size_t i{9}; i < m_chain.size(); ++i) {
            CBlockIndex* index{Lookup(m_chain[i])};
            index->nStatus |= (i == 9 ? BLOCK_FAILED_VALID : BLOCK_FAILED_DESCENDANT);
            Active().setBlockIndexCandidates.erase(index);
        }
        // Height 9 becomes the candidate that the rewind can settle on.
        Active().setBlockIndexCandidates.insert(Lookup(m_chain[8]));
    }
    LogCapture log;
    bilingual_str error;
    ASSERT_TRUE(Correct(error));
    EXPECT_TRUE(log.Contains("RDTS: the active chain tip is marked invalid (a previous correction was interrupted "
                             "before the coins database was written); rewinding to the last valid block"));
    // The marked tip is handled as an unfinished rewind, so the blocks are not counted and
    // reported a second time.
    EXPECT_FALSE(log.Contains("inherited from a client that was not enforcing the BLAKE2b hardfork are invalid"));
    EXPECT_EQ(Height(), 9);
}

TEST_F(RdtsCorrectionTest, PrunedDataOnTheRewoundPartMakesTheCorrectionFail)
{
    {
        LOCK(::cs_main);
        // Imitates pruning of height 15 alone. It lies inside the part to be rewound, so
        // disconnecting from 20 would get through heights 20 to 16 and then lack the data for the
        // next block.
        Chainman().m_blockman.m_have_pruned = true;
        Lookup(m_chain[14])->nStatus &= ~uint32_t{BLOCK_HAVE_DATA};
    }
    LogCapture log;
    bilingual_str error;
    EXPECT_FALSE(Correct(error));
    EXPECT_EQ(error.original, "A block inherited from a client that was not enforcing the BLAKE2b hardfork is invalid "
                              "under it, and correcting it needs block data that has been pruned");
    EXPECT_TRUE(log.Contains("RDTS: cannot correct inherited invalid block " + m_chain[9].GetHash().ToString() +
                             " at height 10: required block data has been pruned"));
    // The refusal leaves the chain as it was: the tip is still at 20, not partway down, and height
    // 10 has no failure mark.
    EXPECT_EQ(Height(), 20);
    EXPECT_FALSE(Status(m_chain[9]) & BLOCK_FAILED_MASK);
    LOCK(::cs_main);
    // Puts back the data bit and the pruning flag, so the fixture is torn down with an index that
    // matches its files.
    Lookup(m_chain[14])->nStatus |= BLOCK_HAVE_DATA;
    Chainman().m_blockman.m_have_pruned = false;
}

TEST_F(ActiveChainTest, WithoutAForkHeightThereIsNothingToCorrect)
{
    Process(Branch(GenesisBlock(m_builder), *Genesis(), 1, 0xa)[0]);
    auto& fork_height{const_cast<Consensus::Params&>(m_builder.Params().GetConsensus()).nBlake2bHeight};
    const int32_t saved{fork_height};
    // The largest height stands for a fork that is never reached.
    fork_height = std::numeric_limits<int32_t>::max();
    LogCapture log;
    bilingual_str error;
    // EXPECT rather than ASSERT: a failure must not return before the fork height is restored
    // below, since this fixture has no destructor that does it.
    EXPECT_TRUE(Active().CorrectRdtsInvalidBlocks(error));
    EXPECT_TRUE(log.Lines().empty());
    fork_height = saved;
}

TEST_F(ActiveChainTest, ExpiryPassedBelowTheForkHeightIsWarnedAbout)
{
    for (const CBlock& block : Branch(GenesisBlock(m_builder), *Genesis(), 3, 0xa)) ASSERT_TRUE(Process(block));
    auto& params{const_cast<Consensus::Params&>(m_builder.Params().GetConsensus())};
    const Consensus::Params saved{params};
    const int64_t mtp{m_builder.Tip()->MedianTimePast()};
    params.nBlake2bHeight = 100;
    // The boundary case: an expiry equal to the median time past already counts as passed. The tip
    // is at height 3, well below the fork at 100.
    params.nRdtsExpiryTime = mtp;
    LogCapture log;
    bilingual_str error;
    EXPECT_TRUE(Active().CorrectRdtsInvalidBlocks(error));
    EXPECT_TRUE(log.Contains(tinyformat::formatString(
        "RDTS: the BLAKE2b hardfork height 100 has not been reached but the chain's median-time-past (%d) already "
        "exceeds the RDTS expiry (%d); the RDTS rules will never be enforced on this chain",
        mtp, mtp)));
    // Only the two changed fields are written back from the copy.
    params.nBlake2bHeight = saved.nBlake2bHeight;
    params.nRdtsExpiryTime = saved.nRdtsExpiryTime;
}

TEST_F(ActiveChainTest, ClearingFailureFlagsReachesDescendantsAndAncestorsOnly)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 3, 0xa)};
    const std::vector<CBlock> b{Branch(GenesisBlock(m_builder), *Genesis(), 1, 0xb)};
    for (const CBlock& block : a) ASSERT_TRUE(Process(block));
    // This rival at height 1 has less work than the three active blocks, so it stays off the chain
    // and invalidating it moves no tip.
    Store(b[0]);
    BlockValidationState state;
    ASSERT_TRUE(Active().InvalidateBlock(state, Lookup(b[0])));
    // Disconnects heights 3 and 2, which leaves height 1 as the tip.
    ASSERT_TRUE(Active().InvalidateBlock(state, Lookup(a[1])));
    ASSERT_EQ(TipHash(), a[0].GetHash());
    {
        LOCK(::cs_main);
        // Clearing from the top block reaches its failed ancestor at height 2 too.
        Active().ClearBlockFailureFlags(Lookup(a[2]));
        EXPECT_FALSE(Lookup(a[1])->nStatus & BLOCK_FAILED_MASK);
        EXPECT_FALSE(Lookup(a[2])->nStatus & BLOCK_FAILED_MASK);
        // The rival is neither an ancestor nor a descendant of the cleared block, so its own mark
        // stays.
        EXPECT_TRUE(Lookup(b[0])->nStatus & BLOCK_FAILED_VALID);
        // Clearing has to remove the entry from the manager's set of failed blocks as well as
        // reset its status bits.
        EXPECT_EQ(Chainman().m_failed_blocks.count(Lookup(a[1])), 0u);
    }
    // Clearing the marks does not move the tip; activation reconnects heights 2 and 3.
    ASSERT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_EQ(TipHash(), a[2].GetHash());
}

} // namespace
