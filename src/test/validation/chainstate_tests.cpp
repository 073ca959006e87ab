// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <test/lib/chain_builder.h>
#include <test/util/log_capture.h>
#include <util/time.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

using test::ChainBuilder;

// Exercises chain state handling: roles, initial download, locators, failure marks, block
// acceptance, the coins database and the genesis write. All tests but the last, which sizes a
// cache, build their own chain with ChainBuilder and then call the manager or the active
// chainstate directly. Where a test reads or edits index entries itself, it holds cs_main. Flags
// changed on connected blocks are put back before the test ends, and the mocked clock, which is
// global to the process, is reset by the test that sets it.
TEST(Chainstate, FreshManagerAndRoles)
{
    ChainBuilder chain;
    ChainstateManager& cm{chain.Chainman()};
    LOCK(::cs_main);
    EXPECT_EQ(cm.GetAll().size(), 1u);
    EXPECT_FALSE(cm.IsSnapshotActive());
    EXPECT_EQ(cm.GetSnapshotBaseBlock(), nullptr);
    EXPECT_FALSE(cm.GetSnapshotBaseHeight());
    EXPECT_EQ(&cm.ChainstateForIndexing(), &chain.Active());
    EXPECT_EQ(chain.Active().CurrentRole(), ChainstateRole::NORMAL);
    EXPECT_EQ(chain.Active().ChainstateText(),
              "Chainstate [ibd] @ height 0 (" + cm.GetConsensus().hashGenesisBlock.ToString() + ")");
    // Completed from the chain parameters.
    EXPECT_EQ(*cm.m_options.check_block_index, 1);
    EXPECT_EQ(cm.MinimumChainWork(), arith_uint256{0});
    EXPECT_TRUE(cm.AssumedValidBlock().IsNull());
    EXPECT_TRUE(cm.ShouldCheckBlockIndex());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The manager got its chainstate when the builder was set up, so a second initialization must
    // stop on this assertion.
    EXPECT_DEATH(cm.InitializeChainstate(nullptr), "!m_ibd_chainstate");
}

TEST(Chainstate, ConsistencyCheckSampling)
{
    ChainBuilder chain{{}, [](ChainstateManager::Options& o) { o.check_block_index = 0; }};
    // With sampling, a single false could be chance, so the call is repeated. A ratio of 0 must
    // never ask for a check, while the ratio of 1 in the test above does.
    for (int i{0}; i < 50; ++i) EXPECT_FALSE(chain.Chainman().ShouldCheckBlockIndex());
}

TEST(Chainstate, PruneRange)
{
    ChainBuilder chain;
    LOCK(::cs_main);
    EXPECT_EQ(chain.Chainman().GetPruneRange(chain.Active(), 1000), (std::pair<int, int>{0, 0}));
    chain.ExtendBy(1);
    // At height 1 the chain is shorter than the stretch of recent blocks that must be kept, so the
    // end of the range stays at 0 and does not go negative.
    EXPECT_EQ(chain.Chainman().GetPruneRange(chain.Active(), 1000), (std::pair<int, int>{0, 0}));
    chain.ExtendBy(999);
    // The newest 288 blocks are held back: 1000 - 288 = 712, which is below the requested 1000. In
    // the next call the requested 500 is the lower bound of the two and wins.
    EXPECT_EQ(chain.Chainman().GetPruneRange(chain.Active(), 1000), (std::pair<int, int>{0, 712}));
    EXPECT_EQ(chain.Chainman().GetPruneRange(chain.Active(), 500), (std::pair<int, int>{0, 500}));
}

TEST(Chainstate, InitialDownloadLatch)
{
    ChainBuilder chain;
    chain.ExtendBy(3);
    ChainstateManager& cm{chain.Chainman()};
    const int64_t tip_time{chain.Tip()->nTime};
    LOCK(::cs_main);
    // Importing keeps the node in initial download even with a recent tip.
    SetMockTime(tip_time + 10);
    // The mocked time is 10 seconds after the tip, so the import flag alone keeps the status true
    // here.
    cm.m_blockman.m_importing = true;
    EXPECT_TRUE(cm.UpdateIBDStatus());
    cm.m_blockman.m_importing = false;
    // A tip exactly the maximum age old is recent enough ("below" is old).
    SetMockTime(tip_time + kernel::DEFAULT_MAX_TIP_AGE + 1);
    // The too-old case has to run before the recent one. Once the status has turned false it does
    // not go back, and this expectation could no longer hold.
    EXPECT_TRUE(cm.UpdateIBDStatus());
    EXPECT_TRUE(cm.IsInInitialBlockDownload());
    SetMockTime(tip_time + kernel::DEFAULT_MAX_TIP_AGE);
    {
        LogCapture capture;
        EXPECT_FALSE(cm.UpdateIBDStatus());
        EXPECT_TRUE(capture.Contains("Leaving InitialBlockDownload (latching to false)"));
    }
    EXPECT_FALSE(cm.IsInInitialBlockDownload());
    // Latched: no second log line, even when the tip is old again.
    SetMockTime(tip_time + 10 * kernel::DEFAULT_MAX_TIP_AGE);
    LogCapture capture;
    EXPECT_FALSE(cm.UpdateIBDStatus());
    EXPECT_FALSE(capture.Contains("Leaving InitialBlockDownload"));
    // Zero returns to the real clock. Otherwise later tests in this process would run at the
    // mocked time.
    SetMockTime(0);
}

TEST(Chainstate, LocatorFork)
{
    ChainBuilder chain;
    chain.ExtendBy(5);
    LOCK(::cs_main);
    Chainstate& cs{chain.Active()};
    // No hash in the locator is known, so the answer falls back to genesis rather than null.
    EXPECT_EQ(cs.FindLocatorFork(CBlockLocator{{uint256::ONE}}), cs.m_chain.Genesis());
    // The unknown first hash is skipped and the search goes on to the next one, which is block 3
    // of the active chain.
    EXPECT_EQ(cs.FindLocatorFork(CBlockLocator{{uint256::ONE, cs.m_chain.At(3)->GetBlockHash()}}), cs.m_chain.At(3));
    // A longer branch of the same chain: the tip.
    std::vector<CBlockHeader> ahead;
    CBlockHeader h{chain.MakeBlock(*chain.Tip())};
    BlockValidationState state;
    CBlockIndex* index{nullptr};
    // Accepting just the header gives the block an index entry at height 6 while the active chain
    // stays at height 5. The entry is known but not in the active chain, and its ancestor there is
    // the tip.
    ASSERT_TRUE(chain.Chainman().AcceptBlockHeader(h, state, &index, true));
    EXPECT_EQ(cs.FindLocatorFork(CBlockLocator{{index->GetBlockHash()}}), cs.m_chain.Tip());
}

TEST(Chainstate, VerificationProgress)
{
    ChainBuilder chain;
    chain.ExtendBy(2);
    const ChainstateManager& cm{chain.Chainman()};
    EXPECT_EQ(cm.GuessVerificationProgress(nullptr), 0.0);
    // A default entry has no chain transaction count. Progress must then be 0, the same as for a
    // null entry.
    CBlockIndex unset;
    EXPECT_EQ(cm.GuessVerificationProgress(&unset), 0.0);
    // The regression-test statistics are empty, so the block's own count and time are used.
    const double progress{cm.GuessVerificationProgress(chain.Tip())};
    EXPECT_GT(progress, 0.0);
    EXPECT_LE(progress, 1.0);
}

TEST(Chainstate, MarkDescendantsFailedAndBestHeader)
{
    ChainBuilder chain;
    chain.ExtendBy(4);
    LOCK(::cs_main);
    Chainstate& cs{chain.Active()};
    CBlockIndex* invalid{cs.m_chain.At(2)};
    cs.MarkDescendantsFailed(invalid);
    // The entry passed in is marked along with its descendants, and with the descendant flag
    // rather than the one for a block that failed itself. Of heights 0 to 4, blocks 2, 3 and 4 are
    // marked and block 1 stays clear.
    EXPECT_EQ(invalid->nStatus & BLOCK_FAILED_MASK, uint32_t{BLOCK_FAILED_DESCENDANT});
    EXPECT_EQ(cs.m_chain.At(4)->nStatus & BLOCK_FAILED_MASK, uint32_t{BLOCK_FAILED_DESCENDANT});
    EXPECT_EQ(cs.m_chain.At(1)->nStatus & BLOCK_FAILED_MASK, 0u);
    chain.Chainman().RecomputeBestHeader();
    // Block 4 carries a failure mark at this point and is still the best header. The unmarked
    // entries, heights 0 and 1, have less work.
    EXPECT_EQ(chain.Chainman().m_best_header, cs.m_chain.Tip());
    // Clears exactly the three entries marked above, so the witness checks below start from
    // unmarked blocks.
    for (int h : {2, 3, 4}) cs.m_chain.At(h)->nStatus &= ~uint32_t{BLOCK_FAILED_MASK};
    EXPECT_FALSE(cs.NeedsWitnessRedownload());
    // Block 3 lies below the tip, and the tip keeps its witness flag. The answer must therefore
    // come from looking back along the chain, not from the tip alone.
    cs.m_chain.At(3)->nStatus &= ~uint32_t{BLOCK_OPT_WITNESS};
    EXPECT_TRUE(cs.NeedsWitnessRedownload());
    cs.m_chain.At(3)->nStatus |= BLOCK_OPT_WITNESS;
}

TEST(Chainstate, CrossedForkWithVersion1Header)
{
    CChainParams::RegTestOptions opts;
    opts.activation_heights[Consensus::BURIED_BLAKE2B] = 2;
    ChainBuilder chain{opts};
    chain.ExtendBy(1);
    // The fork is active from height 2, so the chain is a version 1 header at height 1 followed by
    // version 2 headers at heights 2 and 3.
    chain.ExtendBy(2, test::BlockOptions{.v2 = true});
    LOCK(::cs_main);
    const ChainstateManager& cm{chain.Chainman()};
    EXPECT_FALSE(cm.CrossedBlake2bHeightWithV1Header(chain.Tip()));
    // Height 1 is below the activation height, where a version 1 header is allowed.
    EXPECT_FALSE(cm.CrossedBlake2bHeightWithV1Header(chain.Tip()->GetAncestor(1)));
    // The tip at height 3 remains version 2. Changing its parent shows that ancestors from the
    // activation height on count as well.
    chain.Tip()->GetAncestor(2)->is_v2 = false;
    EXPECT_TRUE(cm.CrossedBlake2bHeightWithV1Header(chain.Tip()));
    chain.Tip()->GetAncestor(2)->is_v2 = true;
}

TEST(BlockAccept, UnrequestedAndOutOfOrderBlocks)
{
    ChainBuilder chain;
    chain.ExtendBy(2);
    ChainstateManager& cm{chain.Chainman()};
    const CBlockIndex* fork{chain.Tip()->pprev};
    // A sibling of the tip has less work... equal work, later arrival: not stored unrequested.
    const CBlock side{chain.MakeBlock(*fork, {}, test::BlockOptions{.coinbase_extra = {0x01}})};
    LOCK(::cs_main);
    BlockValidationState state;
    CBlockIndex* index{nullptr};
    // Starts as true, so the false expected after the second submission has to be written by the
    // call.
    bool new_block{true};
    const auto shared_side{std::make_shared<const CBlock>(side)};
    EXPECT_TRUE(cm.AcceptBlock(shared_side, state, &index, /*fRequested=*/false, nullptr, &new_block, true));
    EXPECT_TRUE(new_block); // equal work counts as more-or-same work
    // Submitting it again stores nothing.
    EXPECT_TRUE(cm.AcceptBlock(shared_side, state, &index, false, nullptr, &new_block, true));
    EXPECT_FALSE(new_block);

    // Child first: it waits for its parent's data, then both get their counts in order.
    const CBlock parent{chain.MakeBlock(*chain.Tip())};
    // The child needs an index entry to build on, but the parent is not in the index yet. This
    // local entry stands in for it. It holds raw pointers to the hash and to the tip, so
    // parent_hash must outlive it.
    CBlockIndex parent_header{parent};
    const uint256 parent_hash{parent.GetHash()};
    parent_header.phashBlock = &parent_hash;
    parent_header.pprev = chain.Tip();
    parent_header.nHeight = chain.Tip()->nHeight + 1;
    const CBlock child{chain.MakeBlock(parent_header)};
    BlockValidationState hs;
    // The parent's header has to be in the index before the child is submitted, as a block whose
    // previous block is unknown is refused.
    ASSERT_TRUE(cm.AcceptBlockHeader(parent, hs, nullptr, true));
    CBlockIndex* child_index{nullptr};
    ASSERT_TRUE(cm.AcceptBlock(std::make_shared<const CBlock>(child), state, &child_index, true, nullptr, nullptr, true));
    // A count of 0 means that the total up to this block is not known, because the parent's
    // transactions have not arrived. The child is held in m_unlinked_blocks under its parent until
    // they do.
    EXPECT_EQ(child_index->m_chain_tx_count, 0u);
    EXPECT_EQ(cm.m_blockman.m_unlinked_blocks.count(child_index->pprev), 1u);
    CBlockIndex* parent_index{nullptr};
    ASSERT_TRUE(cm.AcceptBlock(std::make_shared<const CBlock>(parent), state, &parent_index, true, nullptr, nullptr, true));
    // Parent and child hold one coinbase each. The parent's arrival sets its own total to the
    // tip's plus 1, then releases the child, whose total becomes plus 2.
    EXPECT_EQ(parent_index->m_chain_tx_count, chain.Tip()->m_chain_tx_count + 1);
    EXPECT_EQ(child_index->m_chain_tx_count, chain.Tip()->m_chain_tx_count + 2);
    // Sequence ids follow the order in which blocks became linked, not the order of arrival: the
    // child came first but gets the higher id.
    EXPECT_LT(parent_index->nSequenceId, child_index->nSequenceId);
    EXPECT_TRUE(cm.m_blockman.m_unlinked_blocks.empty());
    EXPECT_EQ(chain.Active().setBlockIndexCandidates.count(child_index), 1u);

    // A requested block without the height commitment is marked failed; a mutated one is not.
    CBlock no_height{chain.MakeBlock(*child_index)};
    CMutableTransaction cb{*no_height.vtx[0]};
    // The block would be at height 5, which this script does not encode. Two opcodes are used
    // because a coinbase script under 2 bytes breaks a different rule, and the reject reason would
    // not be the one expected.
    cb.vin[0].scriptSig = CScript{} << OP_0 << OP_0;
    no_height.vtx[0] = MakeTransactionRef(std::move(cb));
    // The new coinbase changes the merkle root that the header commits to, so the block must be
    // finished again after the edit.
    chain.Finish(no_height);
    CBlockIndex* bad{nullptr};
    BlockValidationState bad_state;
    EXPECT_FALSE(cm.AcceptBlock(std::make_shared<const CBlock>(no_height), bad_state, &bad, true, nullptr, nullptr, true));
    EXPECT_EQ(bad_state.GetRejectReason(), "bad-cb-height");
    // The header is valid by itself and is accepted before the contents are checked, so there is
    // an entry to carry the failure mark.
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->nStatus & BLOCK_FAILED_VALID);

    CBlock mutated{chain.MakeBlock(*child_index, {}, test::BlockOptions{.coinbase_extra = {0x02}})};
    const CTransactionRef extra{test::Spend({COutPoint{Txid::FromUint256(uint256::ONE), 0}}, {1})};
    mutated.vtx.push_back(extra);
    chain.Finish(mutated);
    mutated.vtx.push_back(extra); // same merkle root, one transaction repeated
    CBlockIndex* mut{nullptr};
    BlockValidationState mut_state;
    EXPECT_FALSE(cm.AcceptBlock(std::make_shared<const CBlock>(mutated), mut_state, &mut, true, nullptr, nullptr, true));
    EXPECT_EQ(mut_state.GetResult(), BlockValidationResult::BLOCK_MUTATED);
    ASSERT_TRUE(mut);
    // A mutated result concerns the transactions received, not the header. The proper block with
    // the same hash may still arrive, and a failure mark on the entry would shut it out.
    EXPECT_FALSE(mut->nStatus & BLOCK_FAILED_MASK);
}

TEST(BlockAccept, TooFarAheadUnrequested)
{
    ChainBuilder chain;
    // Headers only, 289 blocks ahead of the tip at height 0.
    std::vector<CBlock> blocks;
    CBlockIndex* prev{chain.Tip()};
    // Building a block takes an index entry for its parent, so entries are made by hand before the
    // headers are submitted. They point to one another and to their hashes by raw pointer. Holding
    // both through unique_ptr keeps those addresses fixed while the vectors grow.
    std::vector<std::unique_ptr<CBlockIndex>> temp;
    std::vector<std::unique_ptr<uint256>> hashes;
    for (int h{1}; h <= 289; ++h) {
        blocks.push_back(chain.MakeBlock(*prev));
        hashes.push_back(std::make_unique<uint256>(blocks.back().GetHash()));
        temp.push_back(std::make_unique<CBlockIndex>(blocks.back()));
        temp.back()->pprev = prev;
        temp.back()->nHeight = h;
        temp.back()->phashBlock = hashes.back().get();
        prev = temp.back().get();
    }
    std::vector<CBlockHeader> headers(blocks.begin(), blocks.end());
    BlockValidationState state;
    ASSERT_TRUE(chain.Chainman().ProcessNewBlockHeaders(headers, true, state));
    LOCK(::cs_main);
    bool stored{true};
    // blocks[0] has height 1, so blocks[288] has height 289, one more than 288 above the tip at
    // height 0. An unrequested block that far ahead is dropped without an error: the call succeeds
    // and stores nothing.
    EXPECT_TRUE(chain.Chainman().AcceptBlock(std::make_shared<const CBlock>(blocks[288]), state, nullptr, false, nullptr,
                                             &stored, true));
    EXPECT_FALSE(stored);
    // Height 288 is exactly on the limit and is stored, although the data of the blocks before it
    // is absent.
    EXPECT_TRUE(chain.Chainman().AcceptBlock(std::make_shared<const CBlock>(blocks[287]), state, nullptr, false, nullptr,
                                             &stored, true));
    EXPECT_TRUE(stored);
}

TEST(Chainstate, FinalAtNextBlock)
{
    ChainBuilder chain;
    chain.ExtendBy(3);
    CMutableTransaction tx;
    // The input's sequence is 0. If every input had the maximum sequence, the lock time would be
    // ignored and the transaction would be final in all cases below.
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0}, CScript{}, 0);
    LOCK(::cs_main);
    // Height lock: final at the next block (height 4) exactly when the lock time is below 4.
    tx.nLockTime = 3;
    EXPECT_TRUE(IsFinalAtNextBlock(chain.Tip(), CTransaction{tx}));
    tx.nLockTime = 4;
    EXPECT_FALSE(IsFinalAtNextBlock(chain.Tip(), CTransaction{tx}));
    // Time lock: against the tip's median time past.
    tx.nLockTime = static_cast<uint32_t>(chain.Tip()->MedianTimePast());
    // The comparison is strict: a lock time equal to the median time is not final yet, and one
    // second less is.
    EXPECT_FALSE(IsFinalAtNextBlock(chain.Tip(), CTransaction{tx}));
    tx.nLockTime -= 1;
    EXPECT_TRUE(IsFinalAtNextBlock(chain.Tip(), CTransaction{tx}));
}

TEST(Chainstate, CoinsDatabaseOnDiskReopens)
{
    ChainBuilder chain{{}, {}, /*load_genesis=*/false};
    Chainstate& cs{chain.Active()};
    {
        LOCK(::cs_main);
        // The order matters: the database comes first, then the cache on top of it, then genesis
        // is stored and connected, which needs both.
        cs.InitCoinsDB(1 << 20, /*in_memory=*/false, /*should_wipe=*/false);
        cs.InitCoinsCache(1 << 20);
        ASSERT_TRUE(cs.LoadGenesisBlock());
        BlockValidationState state;
        CBlockIndex* genesis{chain.Chainman().m_blockman.LookupBlockIndex(chain.Params().GetConsensus().hashGenesisBlock)};
        ASSERT_TRUE(chain.ConnectTip(chain.Params().GenesisBlock(), genesis, state));
    }
    chain.ExtendBy(5);
    const COutPoint coin{chain.AddCoin(7 * COIN, test::TrueScript())};
    // The added coin and the new best block may still be in the cache. The flush writes them to
    // disk, where the second database object can find them.
    cs.ForceFlushStateToDisk();
    const uint256 tip{chain.Tip()->GetBlockHash()};
    LOCK(::cs_main);
    EXPECT_TRUE(std::filesystem::exists(chain.m_dir / "chainstate"));
    // Closes the database. LevelDB locks its directory while open, so opening it again below would
    // fail without this.
    cs.m_coins_views.reset();
    CCoinsViewDB reopened{DBParams{.path = chain.m_dir / "chainstate", .cache_bytes = 1 << 20, .obfuscate = true}, {}};
    EXPECT_EQ(reopened.GetBestBlock(), tip);
    // Head block hashes are present while a flush is under way. An empty list together with the
    // right best block shows that the flush was completed.
    EXPECT_TRUE(reopened.GetHeadBlockHashes().empty());
    const std::optional<Coin> back{reopened.GetCoin(coin)};
    ASSERT_TRUE(back);
    EXPECT_EQ(back->out.nValue, 7 * COIN);
    EXPECT_FALSE(reopened.HasUnsupportedFormat());
}

TEST(Chainstate, GenesisBlockThatCannotBeWrittenFailsTheLoad)
{
    // blk00000.dat as a directory cannot be opened; as a pipe it opens, but an obfuscated write
    // cannot tell its place in it and throws.
    const struct {
        std::string what;
        std::function<void(const std::filesystem::path&)> make;
        std::string logged;
    } cases[]{
        {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "LoadGenesisBlock: writing genesis block to disk failed"},
        {"pipe", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "LoadGenesisBlock: failed to write genesis block: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChainBuilder chain{{}, {}, /*load_genesis=*/false,
                           [](node::BlockManager::Options& o) { o.blocks_xor = true; }};
        // Must come after the builder, which sets up the blocks directory, and before the load,
        // which would otherwise create a regular file at this path.
        c.make(chain.m_dir / "blocks" / "blk00000.dat");
        LogCapture log;
        EXPECT_FALSE(chain.Active().LoadGenesisBlock());
        EXPECT_TRUE(log.Contains(c.logged));
        LOCK(::cs_main);
        // Both ways of failing, a reported error and an exception, must leave the index without a
        // genesis entry, as no block data backs it.
        EXPECT_EQ(chain.Chainman().m_blockman.LookupBlockIndex(chain.Params().GetConsensus().hashGenesisBlock), nullptr);
    }
}

TEST(Chainstate, ValidationCacheSizing)
{
    LogCapture capture;
    const ValidationCache empty{0, 0};
    // Even a request of 0 bytes gives a table of 2 entries, the smallest size.
    EXPECT_EQ(empty.m_script_execution_cache.Size(), 2u);
    EXPECT_TRUE(capture.Contains("Using 0 MiB out of 0 MiB requested for script execution cache, able to store 2 elements"));
    // 16 MiB of 32-byte entries.
    const ValidationCache full{16 << 20, 0};
    // 16 << 20 is 16,777,216 bytes, and divided by 32 that is 524,288 entries.
    EXPECT_EQ(full.m_script_execution_cache.Size(), 524'288u);
    EXPECT_TRUE(capture.Contains("Using 16 MiB out of 16 MiB requested for script execution cache, able to store 524288 elements"));
}
