// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A regtest node in a test following the most-work chain: block processing, reorganisations,
// invalid blocks, the precious-block preference and the pool hooks' view of it all.

#include <test/validation/active_chain_fixture.h>
#include <test/lib/chain_builder.h>
#include <test/lib/recording_mempool.h>
#include <test/util/log_capture.h>

#include <util/task_runner.h>
#include <validation.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using test::ActiveChainTest;
using test::GenesisBlock;


TEST_F(ActiveChainTest, MostWorkChainWinsAndEqualWorkKeepsFirstArrival)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xa)};
    const std::vector<CBlock> b{Branch(GenesisBlock(m_builder), *Genesis(), 3, 0xb)};
    for (const CBlock& block : a) ASSERT_TRUE(Process(block));
    EXPECT_EQ(TipHash(), a[1].GetHash());

    // Less work, then equal work: the tip stays with the branch that arrived first.
    ASSERT_TRUE(Process(b[0]));
    ASSERT_TRUE(Process(b[1]));
    EXPECT_EQ(TipHash(), a[1].GetHash());

    // More work: one iteration disconnects back to genesis and connects the whole branch.
    m_journal.events.clear();
    ASSERT_TRUE(Process(b[2]));
    EXPECT_EQ(TipHash(), b[2].GetHash());
    const std::vector<std::string> want{"disconnect 2", "disconnect 1", "connect 1", "connect 2", "connect 3",
                                        "tip 3 fork 0"};
    EXPECT_EQ(m_journal.events, want);
    EXPECT_EQ(m_journal.fork_hashes.back(), GenesisBlock(m_builder).GetHash());
}

TEST_F(ActiveChainTest, SameBlockTwiceStoresOnceAndUnrequestedLowWorkIsNotStored)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xa)};
    bool new_block{false};
    ASSERT_TRUE(Process(a[0], true, &new_block));
    EXPECT_TRUE(new_block);
    ASSERT_TRUE(Process(a[0], true, &new_block));
    EXPECT_FALSE(new_block);
    ASSERT_TRUE(Process(a[1], true, &new_block));

    const std::vector<CBlock> b{Branch(GenesisBlock(m_builder), *Genesis(), 1, 0xb)};
    ASSERT_TRUE(Process(b[0], /*force=*/false, &new_block));
    EXPECT_FALSE(new_block);
    EXPECT_FALSE(Status(b[0]) & BLOCK_HAVE_DATA);
    ASSERT_TRUE(Process(b[0], /*force=*/true, &new_block));
    EXPECT_TRUE(new_block);
    EXPECT_TRUE(Status(b[0]) & BLOCK_HAVE_DATA);
    EXPECT_EQ(TipHash(), a[1].GetHash());
}

TEST_F(ActiveChainTest, PreciousBlockSwitchesBetweenEqualWorkTipsBackAndForth)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 1, 0xa)};
    const std::vector<CBlock> b{Branch(GenesisBlock(m_builder), *Genesis(), 1, 0xb)};
    ASSERT_TRUE(Process(a[0]));
    ASSERT_TRUE(Process(b[0]));
    EXPECT_EQ(TipHash(), a[0].GetHash());

    BlockValidationState state;
    ASSERT_TRUE(Active().MarkBlockPrecious(state, Lookup(b[0])));
    EXPECT_EQ(TipHash(), b[0].GetHash());
    ASSERT_TRUE(Active().MarkBlockPrecious(state, Lookup(a[0])));
    EXPECT_EQ(TipHash(), a[0].GetHash());
    ASSERT_TRUE(Active().MarkBlockPrecious(state, Lookup(b[0])));
    EXPECT_EQ(TipHash(), b[0].GetHash());

    // Less work than the tip: nothing changes.
    const std::vector<CBlock> c{Branch(b[0], *Lookup(b[0]), 1, 0xc)};
    ASSERT_TRUE(Process(c[0]));
    const int32_t seq_before{Lookup(a[0])->nSequenceId};
    ASSERT_TRUE(Active().MarkBlockPrecious(state, Lookup(a[0])));
    EXPECT_EQ(TipHash(), c[0].GetHash());
    EXPECT_EQ(Lookup(a[0])->nSequenceId, seq_before);
}

TEST_F(ActiveChainTest, HundredBlockExtensionConnectsInHundredStepsInChainOrder)
{
    const std::vector<CBlock> blocks{Branch(GenesisBlock(m_builder), *Genesis(), 100, 0xa)};
    {
        LOCK(::cs_main);
        for (const CBlock& block : blocks) {
            BlockValidationState state;
            ASSERT_TRUE(Chainman().AcceptBlock(std::make_shared<const CBlock>(block), state, nullptr, true, nullptr,
                                               nullptr, true))
                << state.ToString();
        }
    }
    m_journal.events.clear();
    BlockValidationState state;
    ASSERT_TRUE(Active().ActivateBestChain(state, nullptr));
    ASSERT_EQ(m_journal.connected.size(), 100u);
    ASSERT_EQ(m_journal.tip_hashes.size(), 100u);
    for (size_t i{0}; i < blocks.size(); ++i) {
        EXPECT_EQ(m_journal.connected[i], blocks[i].GetHash());
        EXPECT_EQ(m_journal.tip_hashes[i], blocks[i].GetHash());
        // Each step's connection is followed by its own tip notification.
        EXPECT_EQ(m_journal.events[2 * i], "connect " + std::to_string(i + 1));
    }
    EXPECT_EQ(TipHash(), blocks.back().GetHash());

    // Already at the best candidate: nothing more is sent.
    m_journal.events.clear();
    ASSERT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_TRUE(m_journal.events.empty());
}

TEST_F(ActiveChainTest, InvalidBlockInsideBatchIsRecordedOnTheBatchsHighestEntry)
{
    const std::vector<CBlock> chain{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xa)};
    {
        LOCK(::cs_main);
        for (const CBlock& block : chain) {
            BlockValidationState state;
            ASSERT_TRUE(Chainman().AcceptBlock(std::make_shared<const CBlock>(block), state, nullptr, true, nullptr,
                                               nullptr, true));
        }
    }
    // Block 3 claims one unit more than its subsidy: only connecting it finds that out.
    CBlockIndex* parent{Lookup(chain[1])};
    test::BlockOptions greedy;
    greedy.coinbase_value = CalculateBlockSubsidy(3, m_builder.Params().GetConsensus()) + 1;
    const CBlock bad{m_builder.MakeBlock(*parent, {}, greedy)};
    {
        LOCK(::cs_main);
        BlockValidationState state;
        ASSERT_TRUE(Chainman().AcceptBlock(std::make_shared<const CBlock>(bad), state, nullptr, true, nullptr, nullptr,
                                           true));
    }
    const std::vector<CBlock> above{Branch(bad, *Lookup(bad), 2, 0xa)};
    {
        LOCK(::cs_main);
        for (const CBlock& block : above) {
            BlockValidationState state;
            ASSERT_TRUE(Chainman().AcceptBlock(std::make_shared<const CBlock>(block), state, nullptr, true, nullptr,
                                               nullptr, true));
        }
    }

    BlockValidationState state;
    EXPECT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_TRUE(state.IsValid());
    EXPECT_EQ(TipHash(), chain[1].GetHash());
    EXPECT_TRUE(Status(bad) & BLOCK_FAILED_VALID);
    EXPECT_TRUE(Status(above[0]) & BLOCK_FAILED_DESCENDANT);
    EXPECT_TRUE(Status(above[1]) & BLOCK_FAILED_DESCENDANT);
    LOCK(::cs_main);
    EXPECT_EQ(Chainman().m_best_invalid, Chainman().m_blockman.LookupBlockIndex(above[1].GetHash()));
    EXPECT_TRUE(Chainman().m_failed_blocks.count(Chainman().m_blockman.LookupBlockIndex(bad.GetHash())));
}

TEST_F(ActiveChainTest, MutatedBlockIsRefusedWithoutMarkingItsHeader)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 1, 0xa)};
    {
        BlockValidationState state;
        const std::vector<CBlockHeader> headers{static_cast<const CBlockHeader&>(a[0])};
        ASSERT_TRUE(Chainman().ProcessNewBlockHeaders(headers, true, state));
    }
    CBlock mutated{a[0]};
    mutated.vtx.push_back(mutated.vtx[0]);
    EXPECT_FALSE(Process(mutated));
    EXPECT_FALSE(Status(a[0]) & BLOCK_FAILED_MASK);
    ASSERT_FALSE(m_journal.checked.empty());
    ASSERT_TRUE(Process(a[0]));
    EXPECT_EQ(TipHash(), a[0].GetHash());
}

TEST_F(ActiveChainTest, ChildBeforeParentWaitsAndFollowsWhenTheParentArrives)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xa)};
    {
        BlockValidationState state;
        const std::vector<CBlockHeader> headers{static_cast<const CBlockHeader&>(a[0]), static_cast<const CBlockHeader&>(a[1])};
        ASSERT_TRUE(Chainman().ProcessNewBlockHeaders(headers, true, state));
    }
    ASSERT_TRUE(Process(a[1]));
    EXPECT_EQ(TipHash(), GenesisBlock(m_builder).GetHash());
    {
        LOCK(::cs_main);
        EXPECT_EQ(Chainman().m_blockman.m_unlinked_blocks.count(Chainman().m_blockman.LookupBlockIndex(a[0].GetHash())),
                  1u);
    }
    ASSERT_TRUE(Process(a[0]));
    EXPECT_EQ(TipHash(), a[1].GetHash());
    EXPECT_LT(Lookup(a[0])->nSequenceId, Lookup(a[1])->nSequenceId);
}

TEST_F(ActiveChainTest, CandidateWithAncestorMissingDataIsParkedUntilTheDataArrives)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 1, 0xa)};
    const std::vector<CBlock> b{Branch(GenesisBlock(m_builder), *Genesis(), 3, 0xb)};
    ASSERT_TRUE(Process(a[0]));
    for (const CBlock& block : b) {
        LOCK(::cs_main);
        BlockValidationState state;
        ASSERT_TRUE(Chainman().AcceptBlock(std::make_shared<const CBlock>(block), state, nullptr, true, nullptr,
                                           nullptr, true));
    }
    {
        LOCK(::cs_main);
        // As after pruning: the branch's first block has lost its data.
        CBlockIndex* first{Chainman().m_blockman.LookupBlockIndex(b[0].GetHash())};
        first->nStatus &= ~uint32_t{BLOCK_HAVE_DATA};
        CBlockIndex* best{Active().FindBestCandidate()};
        EXPECT_EQ(best, Chainman().m_blockman.LookupBlockIndex(a[0].GetHash()));
        EXPECT_EQ(Active().setBlockIndexCandidates.count(Chainman().m_blockman.LookupBlockIndex(b[2].GetHash())), 0u);
        EXPECT_EQ(Chainman().m_blockman.m_unlinked_blocks.count(Chainman().m_blockman.LookupBlockIndex(b[1].GetHash())),
                  1u);
        first->nStatus |= BLOCK_HAVE_DATA;
        // The data arriving again re-links the parked blocks.
        Chainman().ReceivedBlockTransactions(b[0], first, FlatFilePos{first->nFile, first->nDataPos});
    }
    BlockValidationState state;
    ASSERT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_EQ(TipHash(), b[2].GetHash());
}

TEST_F(ActiveChainTest, DisabledChainstateIsRefused)
{
    {
        LOCK(::cs_main);
        Active().m_disabled = true;
    }
    BlockValidationState state;
    EXPECT_FALSE(Active().ActivateBestChain(state, nullptr));
    LOCK(::cs_main);
    Active().m_disabled = false;
}

TEST_F(ActiveChainTest, PoolHooksSeeDisconnectsBeforeConnectsAndOneReaddAfterTheReorg)
{
    test::RecordingMempool pool;
    Active().m_mempool = &pool;
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 1, 0xa)};
    const std::vector<CBlock> b{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xb)};
    ASSERT_TRUE(Process(a[0]));
    pool.calls.clear();
    ASSERT_TRUE(Process(b[0]));
    EXPECT_TRUE(pool.calls.empty());
    ASSERT_TRUE(Process(b[1]));
    const std::vector<std::string> want{
        "UpdateCoinAgeForBlock 1 disconnected", "BumpTransactionsUpdated 1", "RecordStatsSample",
        "RemoveForConnectedBlock 1 1",          "BumpTransactionsUpdated 1", "RecordStatsSample",
        "RemoveForConnectedBlock 1 2",          "BumpTransactionsUpdated 1", "RecordStatsSample",
        "UpdateAfterReorg 1 add",               "Check 3",
    };
    EXPECT_EQ(pool.calls, want);

    // Without a pool of disconnected transactions the pool's contents are left alone.
    pool.calls.clear();
    {
        LOCK(::cs_main);
        BlockValidationState state;
        ASSERT_TRUE(Active().DisconnectTip(state, nullptr));
    }
    const std::vector<std::string> bare{"BumpTransactionsUpdated 1", "RecordStatsSample"};
    EXPECT_EQ(pool.calls, bare);
    Active().m_mempool = nullptr;
}

TEST_F(ActiveChainTest, PruneLockMovesBackWithTheTipAndStopsAtZero)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 3, 0xa)};
    for (const CBlock& block : a) ASSERT_TRUE(Process(block));
    LOCK(::cs_main);
    auto& locks{Chainman().m_blockman.m_prune_locks};
    locks["at-parent"].height_first = 2;
    locks["below"].height_first = 1;
    locks["zero"].height_first = 0;
    BlockValidationState state;
    ASSERT_TRUE(Active().DisconnectTip(state, nullptr)); // height 3
    EXPECT_EQ(locks["at-parent"].height_first, 1u);
    EXPECT_EQ(locks["below"].height_first, 1u);
    ASSERT_TRUE(Active().DisconnectTip(state, nullptr)); // height 2
    ASSERT_TRUE(Active().DisconnectTip(state, nullptr)); // height 1: every lock is at or above 0
    EXPECT_EQ(locks["at-parent"].height_first, 0u);
    EXPECT_EQ(locks["below"].height_first, 0u);
    EXPECT_EQ(locks["zero"].height_first, 0u);
}

/** A coins view whose writes fail while `fail` is set. */
TEST_F(ActiveChainTest, ReorgOntoBranchWithInvalidBlockReturnsToTheOldTipWithItsCoins)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 3, 0xa)};
    for (const CBlock& block : a) ASSERT_TRUE(Process(block));
    ASSERT_EQ(TipHash(), a[2].GetHash());

    // A longer branch from genesis whose second block claims more than its subsidy.
    const std::vector<CBlock> b{Branch(GenesisBlock(m_builder), *Genesis(), 1, 0xb)};
    Store(b[0]);
    test::BlockOptions greedy;
    greedy.coinbase_value = CalculateBlockSubsidy(2, m_builder.Params().GetConsensus()) + 1;
    const CBlock bad{m_builder.MakeBlock(*Lookup(b[0]), {}, greedy)};
    Store(bad);
    const std::vector<CBlock> above{Branch(bad, *Lookup(bad), 3, 0xb)};
    for (const CBlock& block : above) Store(block);

    BlockValidationState state;
    EXPECT_TRUE(Active().ActivateBestChain(state, nullptr));
    EXPECT_TRUE(state.IsValid());
    EXPECT_EQ(TipHash(), a[2].GetHash());
    EXPECT_TRUE(Status(bad) & BLOCK_FAILED_VALID);
    EXPECT_TRUE(Status(above[2]) & BLOCK_FAILED_DESCENDANT);

    LOCK(::cs_main);
    CCoinsViewCache& coins{Active().CoinsTip()};
    EXPECT_EQ(coins.GetBestBlock(), a[2].GetHash());
    for (const CBlock& block : a) EXPECT_TRUE(coins.HaveCoin(COutPoint{block.vtx[0]->GetHash(), 0}));
    EXPECT_FALSE(coins.HaveCoin(COutPoint{b[0].vtx[0]->GetHash(), 0}));
    EXPECT_FALSE(coins.HaveCoin(COutPoint{bad.vtx[0]->GetHash(), 0}));
    // The failed branch is no longer a candidate; the old tip is.
    EXPECT_EQ(Active().setBlockIndexCandidates.count(Chainman().m_blockman.LookupBlockIndex(above[2].GetHash())), 0u);
    EXPECT_EQ(*Active().setBlockIndexCandidates.rbegin(), Active().m_chain.Tip());
}

class FailingWrites : public CCoinsViewBacked
{
public:
    using CCoinsViewBacked::CCoinsViewBacked;
    bool BatchWrite(CoinsViewCacheCursor& cursor, const uint256& hash_block) override
    {
        if (fail) return false;
        return CCoinsViewBacked::BatchWrite(cursor, hash_block);
    }
    bool fail{false};
};

TEST_F(ActiveChainTest, FailedFlushAfterConnectingLeavesTipAndCoinsInAgreement)
{
    Active().ForceFlushStateToDisk();
    std::unique_ptr<FailingWrites> failing_owner;
    {
        LOCK(::cs_main);
        failing_owner = std::make_unique<FailingWrites>(&Active().CoinsErrorCatcher());
    }
    FailingWrites& failing{*failing_owner};
    {
        LOCK(::cs_main);
        Active().m_coins_views->m_cacheview = std::make_unique<CCoinsViewCache>(&failing);
        // Every "if needed" flush now writes.
        Active().m_coinstip_cache_size_bytes = 0;
    }
    failing.fail = true;
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 3, 0xa)};
    EXPECT_FALSE(Process(a[0]));
    ASSERT_FALSE(m_builder.m_notifications.FatalErrors().empty());
    EXPECT_EQ(m_builder.m_notifications.FatalErrors().back(), "Failed to write to coin database.");
    {
        LOCK(::cs_main);
        EXPECT_EQ(Active().m_chain.Tip()->GetBlockHash(), a[0].GetHash());
        EXPECT_EQ(Active().CoinsTip().GetBestBlock(), a[0].GetHash());
    }
    // The next block is refused cleanly while writes fail, and connects once they work again.
    EXPECT_FALSE(Process(a[1]));
    failing.fail = false;
    EXPECT_TRUE(Process(a[2]));
    EXPECT_EQ(TipHash(), a[2].GetHash());
    LOCK(::cs_main);
    EXPECT_EQ(Active().CoinsTip().GetBestBlock(), a[2].GetHash());
}

/** Flips the bits of one byte of a file of the blocks directory. */
void FlipByte(const ChainstateManager& chainman, const std::string& prefix, int file_number, unsigned int offset)
{
    const std::filesystem::path path{std::filesystem::path{chainman.m_blockman.GetOptions().blocks_dir} /
                                     tinyformat::formatString("%s%05u.dat", prefix, file_number)};
    std::fstream file{path, std::ios::in | std::ios::out | std::ios::binary};
    ASSERT_TRUE(file.good()) << path;
    char byte{0};
    file.seekg(offset);
    file.read(&byte, 1);
    byte = static_cast<char>(byte ^ 0xff);
    file.seekp(offset);
    file.write(&byte, 1);
    ASSERT_TRUE(file.good()) << path;
}

TEST_F(ActiveChainTest, StoredBlockWhoseDataCannotBeReadIsAFatalErrorWhenConnecting)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xa)};
    ASSERT_TRUE(Process(a[0]));
    Store(a[1]);
    Active().ForceFlushStateToDisk();
    const CBlockIndex* stored{Lookup(a[1])};
    // The nonce, the last field of the header: the block read back has another hash.
    FlipByte(Chainman(), "blk", stored->nFile, stored->nDataPos + 76);

    BlockValidationState state;
    EXPECT_FALSE(Active().ActivateBestChain(state, nullptr));
    ASSERT_FALSE(m_builder.m_notifications.FatalErrors().empty());
    EXPECT_EQ(m_builder.m_notifications.FatalErrors().back(), "Failed to read block.");
    EXPECT_EQ(TipHash(), a[0].GetHash());
    EXPECT_FALSE(Status(a[1]) & BLOCK_FAILED_MASK);
    LOCK(::cs_main);
    EXPECT_EQ(Active().CoinsTip().GetBestBlock(), a[0].GetHash());
}

TEST_F(ActiveChainTest, TipWhoseBlockOrUndoDataCannotBeReadStaysTheTip)
{
    unsigned char tag{0x10};
    for (const std::string prefix : {"blk", "rev"}) {
        SCOPED_TRACE(prefix);
        const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *m_builder.Tip(), 2, tag++)};
        for (const CBlock& block : a) ASSERT_TRUE(Process(block));
        ASSERT_EQ(TipHash(), a[1].GetHash());
        Active().ForceFlushStateToDisk();
        const CBlockIndex* tip{Lookup(a[1])};
        ASSERT_TRUE(tip->nStatus & BLOCK_HAVE_UNDO);
        // In the block: its nonce; in the undo data: the first byte of the record.
        const bool block_file{prefix == "blk"};
        const unsigned int offset{block_file ? tip->nDataPos + 76 : tip->nUndoPos};
        FlipByte(Chainman(), prefix, tip->nFile, offset);

        LogCapture log;
        LOCK(::cs_main);
        BlockValidationState state;
        EXPECT_FALSE(Active().DisconnectTip(state, nullptr));
        EXPECT_TRUE(log.Contains(block_file ? std::string{"[error] DisconnectTip(): Failed to read block\n"} :
                                              "[error] DisconnectTip(): DisconnectBlock " + tip->GetBlockHash().ToString() +
                                                  " failed\n"));
        EXPECT_EQ(Active().m_chain.Tip(), tip);
        EXPECT_EQ(Active().CoinsTip().GetBestBlock(), tip->GetBlockHash());
        for (const CBlock& block : a) EXPECT_TRUE(Active().CoinsTip().HaveCoin(COutPoint{block.vtx[0]->GetHash(), 0}));
        // Put the byte back, so that the next case's blocks go on the same chain.
        FlipByte(Chainman(), prefix, tip->nFile, offset);
    }
}

} // namespace
