// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Start-up recovery: replay of an interrupted coins flush, loading the chain tip, the block index
// candidates, and the verification of the most recent blocks.

#include <test/util/log_capture.h>
#include <test/validation/active_chain_fixture.h>

#include <dbwrapper.h>
#include <serialize.h>
#include <undo.h>
#include <util/signalinterrupt.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using test::ActiveChainTest;
using test::GenesisBlock;

/** The builder's node with its coins database on disk, so that a crash can be staged in it. */
class StartupTest : public ActiveChainTest
{
protected:
    // Wiping leaves a coins database with no best block, so genesis is set as the best block and
    // flushed at once. Connecting block 1 needs the coins view to stand at that block's parent.
    StartupTest()
    {
        LOCK(::cs_main);
        Active().InitCoinsDB(1 << 20, /*in_memory=*/false, /*should_wipe=*/true);
        Active().InitCoinsCache(1 << 22);
        Active().CoinsTip().SetBestBlock(GenesisBlock(m_builder).GetHash());
        EXPECT_TRUE(Active().CoinsTip().Flush());
    }

    /** Leaves the coins database as a flush cut off after its first batch would: the best-block
     *  record gone and the head-blocks record set. */
    void StageInterruptedFlush(const std::vector<uint256>& heads)
    {
        // The order matters. The cache is written out while the views still exist, the path is
        // copied out of the database object that is about to go, and destroying the views closes
        // the database so that it can be opened a second time.
        Active().ForceFlushStateToDisk();
        LOCK(::cs_main);
        const fs::path path{Active().CoinsDB().GetParams().path};
        Active().m_coins_views.reset();
        {
            // The inner scope closes this handle before InitCoinsDB opens the same directory
            // again. LevelDB lets only one handle hold a database at a time.
            CDBWrapper db{DBParams{.path = path, .cache_bytes = 1 << 20, .obfuscate = true}};
            CDBBatch batch{db};
            batch.Delete(uint8_t{'B'});
            // The order of the hashes carries meaning: first the tip the flush was moving to, then
            // the tip it started from. {b[2], a[1]} reads as "from a[1] to b[2]".
            batch.Put(uint8_t{'H'}, heads);
            ASSERT_TRUE(db.WriteBatch(batch, true));
        }
        // Opened without wiping, so the staged records and the coins already flushed survive. The
        // new cache starts empty and reads through to them.
        Active().InitCoinsDB(1 << 20, /*in_memory=*/false, /*should_wipe=*/false);
        Active().InitCoinsCache(1 << 22);
    }

    // Stands in for "is this block applied to the coins": output 0 of a block's coinbase is there
    // once the block has been rolled forward and gone once it has been rolled back. This holds
    // only while nothing spends that output.
    bool HasCoinbaseCoin(const CBlock& block)
    {
        LOCK(::cs_main);
        return Active().CoinsTip().HaveCoin(COutPoint{block.vtx[0]->GetHash(), 0});
    }
};

TEST_F(StartupTest, ReplayWithoutRecordDoesNothing)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xa)};
    for (const CBlock& block : a) ASSERT_TRUE(Process(block));
    // A completed flush leaves a best-block record and no head-blocks record, so ReplayBlocks has
    // nothing to do and succeeds without logging a replay.
    Active().ForceFlushStateToDisk();
    LogCapture log;
    EXPECT_TRUE(Active().ReplayBlocks());
    EXPECT_FALSE(log.Contains("Replaying blocks"));
}

TEST_F(StartupTest, HeadRecordsOfOneOrThreeHashesAreRefused)
{
    // An interrupted flush records exactly two heads. Genesis is a known block, so the number of
    // hashes is the only thing left for ReplayBlocks to refuse.
    for (const size_t count : {size_t{1}, size_t{3}}) {
        StageInterruptedFlush(std::vector<uint256>(count, GenesisBlock(m_builder).GetHash()));
        LogCapture log;
        EXPECT_FALSE(Active().ReplayBlocks()) << count;
        EXPECT_TRUE(log.Contains("ReplayBlocks(): unknown inconsistent state")) << count;
    }
}

TEST_F(StartupTest, ReplayAcrossAForkRollsBackThenForward)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xa)};
    const std::vector<CBlock> b{Branch(GenesisBlock(m_builder), *Genesis(), 3, 0xb)};
    for (const CBlock& block : a) ASSERT_TRUE(Process(block));
    for (const CBlock& block : b) Store(block);
    // The flush is staged as going from a[1] at height 2 to b[2] at height 3. The branches meet at
    // genesis, so replay undoes heights 2 and 1 of branch a, then applies heights 1, 2 and 3 of
    // branch b.
    StageInterruptedFlush({b[2].GetHash(), a[1].GetHash()});

    LogCapture log;
    ASSERT_TRUE(Active().ReplayBlocks());
    EXPECT_TRUE(log.Contains("Rolling back " + a[1].GetHash().ToString() + " (2)"));
    EXPECT_TRUE(log.Contains("Rolling back " + a[0].GetHash().ToString() + " (1)"));
    EXPECT_TRUE(log.Contains("Rolling forward " + b[2].GetHash().ToString() + " (3)"));
    // The fork block belongs to both branches, so it must stay applied.
    EXPECT_FALSE(log.Contains("Rolling back " + GenesisBlock(m_builder).GetHash().ToString()));
    for (const CBlock& block : a) EXPECT_FALSE(HasCoinbaseCoin(block));
    for (const CBlock& block : b) EXPECT_TRUE(HasCoinbaseCoin(block));
    LOCK(::cs_main);
    // The database is asked directly, not through the cache: a finished replay has to leave the
    // new best block on disk and remove the head-blocks record, or the next start would replay
    // again.
    EXPECT_EQ(Active().CoinsDB().GetBestBlock(), b[2].GetHash());
    EXPECT_TRUE(Active().CoinsDB().GetHeadBlockHashes().empty());
    // Replay changes only the coins. The active chain still ends at a[1] until LoadChainTip moves
    // it to the block the coins now stand at.
    ASSERT_TRUE(Active().LoadChainTip());
    EXPECT_EQ(Active().m_chain.Tip()->GetBlockHash(), b[2].GetHash());
}

TEST_F(StartupTest, ReplayFromANullOldTipRollsForwardFromHeightOne)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xa)};
    for (const CBlock& block : a) Store(block);
    // A null second hash means the flush started from no tip at all, as with a first flush into an
    // empty database. There is nothing to undo, and rolling forward starts just above genesis,
    // with a[0] at height 1.
    StageInterruptedFlush({a[1].GetHash(), uint256{}});
    LogCapture log;
    ASSERT_TRUE(Active().ReplayBlocks());
    EXPECT_FALSE(log.Contains("Rolling back"));
    EXPECT_TRUE(log.Contains("Rolling forward " + a[0].GetHash().ToString() + " (1)"));
    for (const CBlock& block : a) EXPECT_TRUE(HasCoinbaseCoin(block));
}

TEST_F(StartupTest, ReplayToAnUnknownBlockIsRefused)
{
    // The old tip is genesis, which is known, so the failure can come only from the target hash,
    // which no index entry has.
    StageInterruptedFlush({uint256::ONE, GenesisBlock(m_builder).GetHash()});
    LogCapture log;
    EXPECT_FALSE(Active().ReplayBlocks());
    EXPECT_TRUE(log.Contains("ReplayBlocks(): reorganization to unknown block requested"));
}

TEST_F(StartupTest, LoadChainTipFindsTheCoinsBestBlockOrRefusesAnUnknownOne)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 2, 0xa)};
    for (const CBlock& block : a) ASSERT_TRUE(Process(block));
    LOCK(::cs_main);
    {
        // The active tip already equals the coins' best block here, so LoadChainTip returns early
        // and logs nothing.
        LogCapture log;
        EXPECT_TRUE(Active().LoadChainTip());
        EXPECT_TRUE(log.Lines().empty());
    }
    // Only the active chain goes back to genesis; the coins still stand at a[1]. The mismatch
    // forces LoadChainTip to do its full work.
    Active().m_chain.SetTip(*Genesis());
    ASSERT_TRUE(Active().LoadChainTip());
    EXPECT_EQ(Active().m_chain.Tip()->GetBlockHash(), a[1].GetHash());
    // Among blocks of equal work the lower sequence id wins, so this value keeps the loaded tip
    // ahead of rivals with the same work.
    EXPECT_EQ(Active().m_chain.Tip()->nSequenceId, SEQ_ID_BEST_CHAIN_FROM_DISK);

    Active().CoinsTip().SetBestBlock(uint256::ONE);
    EXPECT_FALSE(Active().LoadChainTip());
    // Puts back a best block that the index knows, so the cache does not name an unknown block
    // when the fixture is torn down.
    Active().CoinsTip().SetBestBlock(a[1].GetHash());
}

TEST_F(StartupTest, LoadedInvalidTipIsKeptWithAWarningNamingItsLastValidAncestor)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 3, 0xa)};
    for (const CBlock& block : a) ASSERT_TRUE(Process(block));
    LOCK(::cs_main);
    CBlockIndex* tip{Active().m_chain.Tip()};
    // Either failure flag makes a block invalid. Going down from the tip, height 3 and height 2
    // are passed over and a[0] at height 1 is the first block without a flag, which is the one the
    // warning must name.
    tip->nStatus |= BLOCK_FAILED_VALID;
    tip->pprev->nStatus |= BLOCK_FAILED_DESCENDANT;
    // Without this reset the tip would already match the coins' best block, and LoadChainTip would
    // return before it looked at the flags.
    Active().m_chain.SetTip(*Genesis());
    // Genesis has less work than a[0], so it gives the pruning of candidates something to remove.
    Active().setBlockIndexCandidates.insert(Genesis());
    LogCapture log;
    ASSERT_TRUE(Active().LoadChainTip());
    // The invalid tip stays because the coins still stand at height 3. Rewinding needs blocks to
    // be disconnected, which loading does not do.
    EXPECT_EQ(Active().m_chain.Tip(), tip);
    EXPECT_TRUE(log.Contains("Loaded chain tip " + a[2].GetHash().ToString() +
                             " (height 3) is marked invalid; the chain will be rewound to " +
                             a[0].GetHash().ToString() + " (height 1)"));
    // Candidates worse than the last valid block are gone.
    EXPECT_EQ(Active().setBlockIndexCandidates.count(Genesis()), 0u);
    EXPECT_TRUE(log.Contains("Loaded best chain: hashBestChain=" + a[2].GetHash().ToString() + " height=3"));
}

TEST_F(StartupTest, BlockIndexCandidatesBestInvalidAndBestHeaderAreRebuilt)
{
    const std::vector<CBlock> a{Branch(GenesisBlock(m_builder), *Genesis(), 3, 0xa)};
    const std::vector<CBlock> b{Branch(GenesisBlock(m_builder), *Genesis(), 4, 0xb)};
    for (const CBlock& block : a) ASSERT_TRUE(Process(block));
    for (const CBlock& block : b) Store(block);
    BlockValidationState state;
    // Invalidating b[1] at height 2 also rules out its descendants b[2] and b[3]. Branch a is
    // untouched and stays active.
    ASSERT_TRUE(Active().InvalidateBlock(state, Lookup(b[1])));
    LOCK(::cs_main);
    ASSERT_EQ(Active().m_chain.Tip()->GetBlockHash(), a[2].GetHash());
    // All three results are cleared first, so whatever is found below was rebuilt by the load and
    // not left over.
    Active().setBlockIndexCandidates.clear();
    Chainman().m_best_invalid = nullptr;
    Chainman().m_best_header = nullptr;
    ASSERT_TRUE(Chainman().LoadBlockIndexAndCandidates());
    EXPECT_TRUE(Active().setBlockIndexCandidates.count(Lookup(a[2])));
    EXPECT_EQ(Active().setBlockIndexCandidates.count(Lookup(b[3])), 0u);
    // The best invalid block is the failed one with the most work, so it is b[3] at height 4 and
    // not b[1], where the failure began.
    EXPECT_EQ(Chainman().m_best_invalid, Lookup(b[3]));
    // b[3] has more work than a[2], 4 blocks against 3, but a failed block cannot be the best
    // header.
    EXPECT_EQ(Chainman().m_best_header, Lookup(a[2]));
}

class VerifyTest : public StartupTest
{
protected:
    // Builds six coinbase-only blocks, m_chain[i] at height i + 1. The flush is needed because
    // Verify hands VerifyDB the coins database itself, which must stand at the active tip before
    // blocks can be disconnected from it.
    VerifyTest()
    {
        m_chain = Branch(GenesisBlock(m_builder), *Genesis(), 6, 0xa);
        for (const CBlock& block : m_chain) EXPECT_TRUE(Process(block));
        Active().ForceFlushStateToDisk();
    }
    // Levels build on each other: 0 reads the blocks, 1 checks them, 2 reads the undo data, 3
    // disconnects blocks in memory and 4 connects them again. Tests use this to show that damage
    // is found at one level and not at the level below.
    VerifyDBResult Verify(int level, int depth)
    {
        LOCK(::cs_main);
        CVerifyDB verifier{m_builder.m_notifications};
        return verifier.VerifyDB(Active(), m_builder.Params().GetConsensus(), Active().CoinsDB(), level, depth);
    }
    /** The file of the block manager's blocks directory that holds the entry's block or undo data. */
    std::filesystem::path BlocksFile(const char* prefix, int file)
    {
        // The number is padded to five digits, so prefix "blk" and file 0 give blk00000.dat.
        return std::filesystem::path{Chainman().m_blockman.GetOptions().blocks_dir} /
               tinyformat::formatString("%s%05u.dat", prefix, file);
    }
    /** Flips the bits of one byte of the block's stored data, `offset` bytes into the block. */
    void FlipBlockByte(const CBlock& block, uint32_t offset)
    {
        const CBlockIndex* index{Lookup(block)};
        std::fstream file{BlocksFile("blk", index->nFile), std::ios::in | std::ios::out | std::ios::binary};
        ASSERT_TRUE(file.good());
        char byte{0};
        // nDataPos is where the block itself starts, so offset 0 is the first byte of its version
        // and offset 4 the first byte of the previous-block hash.
        file.seekg(index->nDataPos + offset);
        file.read(&byte, 1);
        byte = static_cast<char>(byte ^ 0xff);
        // Reading moved the position on by one, so it is set back to overwrite the same byte. A
        // file stream also needs a seek between a read and a write.
        file.seekp(index->nDataPos + offset);
        file.write(&byte, 1);
    }
    /** Gives the block other undo data, well formed and with a matching checksum. */
    void RewriteUndo(const CBlock& block, const CBlockUndo& undo)
    {
        LOCK(::cs_main);
        CBlockIndex* index{Lookup(block)};
        // WriteBlockUndo writes only for an entry that has no undo data yet. With the flag cleared
        // it stores a new record and points the entry at it; otherwise the old data would stay in
        // use.
        index->nStatus &= ~BLOCK_HAVE_UNDO;
        BlockValidationState state;
        ASSERT_TRUE(Chainman().m_blockman.WriteBlockUndo(undo, state, *index)) << state.ToString();
    }
    std::vector<CBlock> m_chain;
};

TEST_F(VerifyTest, EveryLevelPassesOnASoundChain)
{
    struct Case {
        int level;
        int depth;
        std::string line;
    };
    // Out-of-range arguments are clamped: level 7 becomes 4 and -1 becomes 0, while depth 0 or 100
    // on this chain of height 6 means all 6 blocks.
    const std::vector<Case> cases{
        {0, 3, "Verifying last 3 blocks at level 0"},   {1, 3, "Verifying last 3 blocks at level 1"},
        {2, 6, "Verifying last 6 blocks at level 2"},   {3, 0, "Verifying last 6 blocks at level 3"},
        {4, 100, "Verifying last 6 blocks at level 4"}, {7, 2, "Verifying last 2 blocks at level 4"},
        {-1, 2, "Verifying last 2 blocks at level 0"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(Verify(c.level, c.depth), VerifyDBResult::SUCCESS) << c.level;
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        EXPECT_TRUE(log.Contains("Verification: No coin database inconsistencies in last")) << c.level;
    }
}

TEST_F(VerifyTest, CacheTooSmallSkipsLevelThree)
{
    {
        LOCK(::cs_main);
        // Disconnected state is kept in memory within this budget. At zero no block can be
        // disconnected, so level 4 has nothing to reconnect either, and the result is a separate
        // code instead of SUCCESS.
        Active().m_coinstip_cache_size_bytes = 0;
    }
    LogCapture log;
    EXPECT_EQ(Verify(4, 6), VerifyDBResult::SKIPPED_L3_CHECKS);
    EXPECT_TRUE(log.Contains("Skipped verification of level >=3 (insufficient database cache size). Consider "
                             "increasing -dbcache."));
}

TEST_F(VerifyTest, CorruptUndoDataIsReported)
{
    const CBlockIndex* index{Lookup(m_chain[4])};
    ASSERT_TRUE(index->nStatus & BLOCK_HAVE_UNDO);
    const std::string name{tinyformat::formatString("rev%05u.dat", index->nFile)};
    const std::filesystem::path rev{std::filesystem::path{Chainman().m_blockman.GetOptions().blocks_dir} / name};
    {
        // The scope closes the file, so the changed byte is written out before Verify reads it.
        std::fstream file{rev, std::ios::in | std::ios::out | std::ios::binary};
        ASSERT_TRUE(file.good());
        file.seekg(index->nUndoPos);
        char byte{0};
        file.read(&byte, 1);
        file.seekp(index->nUndoPos);
        // XOR with a nonzero value is sure to change the byte, so the undo data either no longer
        // parses or no longer matches its checksum.
        byte = static_cast<char>(byte ^ 0x5a);
        file.write(&byte, 1);
    }
    LogCapture log;
    EXPECT_EQ(Verify(2, 6), VerifyDBResult::CORRUPTED_BLOCK_DB);
    EXPECT_TRUE(log.Contains("Verification error: found bad undo data at 5, hash=" + m_chain[4].GetHash().ToString()));
    // Level 1 does not read undo data, so the same damage goes unnoticed.
    EXPECT_EQ(Verify(1, 6), VerifyDBResult::SUCCESS);
}

TEST_F(VerifyTest, UnreadableBlockIsReported)
{
    // A changed previous-block hash: the header no longer hashes to the entry's hash.
    FlipBlockByte(m_chain[3], 4);
    LogCapture log;
    // The walk goes down from the tip, passing heights 6 and 5 before it fails at 4. A depth of 2
    // covers just those first two, which is why the shorter run succeeds.
    EXPECT_EQ(Verify(0, 6), VerifyDBResult::CORRUPTED_BLOCK_DB);
    EXPECT_TRUE(log.Contains("Verification error: ReadBlock failed at 4, hash=" + m_chain[3].GetHash().ToString()));
    // The walk stops at the first block it cannot read.
    EXPECT_EQ(Verify(0, 2), VerifyDBResult::SUCCESS);
}

TEST_F(VerifyTest, BlockFailingItsChecksIsReported)
{
    // The last byte of a coinbase-only block is its lock time's: the block still reads, but its
    // transactions no longer match the header's merkle root.
    FlipBlockByte(m_chain[4], static_cast<uint32_t>(GetSerializeSize(TX_WITH_WITNESS(m_chain[4])) - 1));
    LogCapture log;
    EXPECT_EQ(Verify(1, 6), VerifyDBResult::CORRUPTED_BLOCK_DB);
    EXPECT_TRUE(log.Contains("Verification error: found bad block at 5, hash=" + m_chain[4].GetHash().ToString() +
                             " (bad-txnmrklroot, hashMerkleRoot mismatch)"));
    // Level 0 only reads the block, and the header is intact, so the changed transaction is not
    // noticed.
    EXPECT_EQ(Verify(0, 6), VerifyDBResult::SUCCESS);
}

TEST_F(VerifyTest, UndoDataOfAnotherShapeIsAnIrrecoverableInconsistency)
{
    // One transaction's undo for a block of a coinbase alone.
    CBlockUndo undo;
    // Undo data holds one entry for each transaction except the coinbase. This block needs none,
    // so one entry cannot be matched to it and the disconnect fails outright.
    undo.vtxundo.resize(1);
    RewriteUndo(m_chain[5], undo);
    LogCapture log;
    EXPECT_EQ(Verify(3, 6), VerifyDBResult::CORRUPTED_BLOCK_DB);
    EXPECT_TRUE(log.Contains("Verification error: irrecoverable inconsistency in block data at 6, hash=" +
                             m_chain[5].GetHash().ToString()));
    // Level 2 stops at reading the record and its checksum, both of which are in order. The count
    // is compared with the block only when disconnecting.
    EXPECT_EQ(Verify(2, 6), VerifyDBResult::SUCCESS);
}

TEST_F(VerifyTest, MissingCoinIsAnInconsistencyCountedFromTheTip)
{
    {
        LOCK(::cs_main);
        // Removes the output the tip created, so disconnecting the tip finds nothing to take away.
        // The flush that follows carries the removal to the database, which is what Verify reads.
        ASSERT_TRUE(Active().CoinsTip().SpendCoin(COutPoint{m_chain[5].vtx[0]->GetHash(), 0}));
    }
    Active().ForceFlushStateToDisk();
    LogCapture log;
    // An unclean disconnect does not stop the walk, unlike a failed one. It goes on to height 1
    // and the result is reported at the end.
    EXPECT_EQ(Verify(3, 6), VerifyDBResult::CORRUPTED_BLOCK_DB);
    // The tip's disconnect is unclean; the five blocks below it disconnect cleanly, one transaction each.
    EXPECT_TRUE(log.Contains(
        "Verification error: coin database inconsistencies found (last 1 blocks, 5 good transactions before that)"));
    EXPECT_FALSE(log.Contains("Verification: No coin database inconsistencies"));
}

TEST_F(VerifyTest, BlockThatCannotBeReconnectedIsReported)
{
    const COutPoint coin{m_builder.AddCoin(50'000'000, test::TrueScript())};
    const CTransactionRef spend{test::Spend({coin}, {49'000'000})};
    test::BlockOptions options;
    // The fee must match what the spend leaves over: 50,000,000 - 49,000,000 = 1,000,000.
    options.fees = 1'000'000;
    CBlock block;
    {
        LOCK(::cs_main);
        block = m_builder.MakeBlock(*m_builder.Tip(), {spend}, options);
    }
    ASSERT_TRUE(Process(block));
    Active().ForceFlushStateToDisk();
    ASSERT_EQ(TipHash(), block.GetHash());
    // The undo data gives the spent coin back worth less than the spend pays out: the disconnect is
    // clean, the reconnect is not.
    CBlockUndo undo;
    undo.vtxundo.resize(1);
    // The false entry is worth 10,000,000, shown as 0.10 in the message, against the 49,000,000,
    // or 0.49, that the spend pays out.
    undo.vtxundo[0].vprevout.emplace_back(CTxOut{10'000'000, test::TrueScript()}, 1, false);
    RewriteUndo(block, undo);
    {
        LogCapture log;
        // Disconnecting restores the coin as the undo data describes it, without weighing its
        // value against the outputs, so level 3 finds nothing.
        EXPECT_EQ(Verify(3, 7), VerifyDBResult::SUCCESS);
    }
    LogCapture log;
    // Level 4 connects the blocks again on top of the restored coins, and there the spend at
    // height 7 pays out more than it takes in.
    EXPECT_EQ(Verify(4, 7), VerifyDBResult::CORRUPTED_BLOCK_DB);
    EXPECT_TRUE(log.Contains("Verification error: found unconnectable block at 7, hash=" + block.GetHash().ToString() +
                             " (bad-txns-in-belowout, value in (0.10) < value out (0.49) in transaction " +
                             spend->GetHash().ToString() + ")"));
}

TEST_F(VerifyTest, InterruptStopsTheWalk)
{
    // The chainstate manager exposes the interrupt as const, so the cast is needed to trigger it
    // from here.
    auto& interrupt{const_cast<util::SignalInterrupt&>(Chainman().m_interrupt)};
    ASSERT_TRUE(interrupt.Trigger());
    LogCapture log;
    EXPECT_EQ(Verify(4, 6), VerifyDBResult::INTERRUPTED);
    EXPECT_FALSE(log.Contains("Verification: No coin database inconsistencies"));
    // Cleared again so that the fixture is not torn down with an interrupt pending.
    ASSERT_TRUE(interrupt.Reset());
}

TEST_F(VerifyTest, GenesisOnlyChainSucceedsSilently)
{
    LOCK(::cs_main);
    // Only the active chain is shortened; the coins still stand at height 6. That does no harm, as
    // VerifyDB returns before touching the coins when the tip has no parent.
    Active().m_chain.SetTip(*Genesis());
    LogCapture log;
    CVerifyDB verifier{m_builder.m_notifications};
    EXPECT_EQ(verifier.VerifyDB(Active(), m_builder.Params().GetConsensus(), Active().CoinsDB(), 4, 6),
              VerifyDBResult::SUCCESS);
    EXPECT_TRUE(log.Lines().empty());
    // Brings the active chain back in line with the coins before the fixture is torn down.
    Active().m_chain.SetTip(*Lookup(m_chain.back()));
}

} // namespace
