// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <index/base.h>
#include <index/txindex.h>

#include <chain.h>
#include <interfaces/chain.h>
#include <kernel/cs_main.h>
#include <node/warnings.h>
#include <primitives/block.h>
#include <test/lib/borrowed_node.h>
#include <test/lib/chain_builder.h>
#include <test/lib/failed_check.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/index/index_test_util.h>
#include <test/util/log_capture.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

/** An index that records what the framework hands it; it can interrupt itself at a height. */
class RecordingIndex final : public BaseIndex
{
public:
    // The database lives on disk at `path`, so a later RecordingIndex on the same path starts from
    // the best block the earlier one stored.
    RecordingIndex(std::unique_ptr<interfaces::Chain> chain, const fs::path& path)
        : BaseIndex{std::move(chain), "recording index"}, m_db{std::make_unique<IndexDB>(path, 1 << 20)}
    {
    }
    ~RecordingIndex() override
    {
        // Both calls belong in this destructor rather than the base's: a running sync calls the
        // Custom overrides and writes through `m_db`, and both are gone once the base destructor
        // runs. Interrupting first keeps StopSync from waiting for the whole chain to be
        // processed.
        InterruptSync();
        StopSync();
    }

    // Heights in the order CustomAppend accepted them. A block refused through `fail_at` is not
    // among them.
    std::vector<int> appended;
    // Pairs of heights, the tip being left first and the block gone back to second.
    std::vector<std::pair<int, int>> rewinds;
    // The best block known at start; it stays empty when the database holds none.
    std::optional<interfaces::BlockRef> init_block;
    // The -1 here and in `fail_at` matches no block height, so both triggers are off until a test
    // sets them before Sync.
    int interrupt_at{-1};
    int fail_at{-1};

    bool AllowPrune() const override { return true; }
    bilingual_str DisableOptionHint() const override { return Untranslated("stop recording"); }

protected:
    bool CustomInit(const std::optional<interfaces::BlockRef>& block) override
    {
        init_block = block;
        return true;
    }
    bool CustomAppend(const interfaces::BlockInfo& block) override
    {
        EXPECT_NE(block.data, nullptr);
        // Refusing before the height is recorded keeps `appended` to accepted blocks: with
        // `fail_at` 2 it ends as 0, 1.
        if (block.height == fail_at) return false;
        appended.push_back(block.height);
        // The block is recorded and true is returned even when interrupting, so it counts as
        // processed. With `interrupt_at` 3, block 3 is in this run and the next run starts at 4.
        if (block.height == interrupt_at) InterruptSync();
        return true;
    }
    bool CustomRewind(const interfaces::BlockRef& current_tip, const interfaces::BlockRef& new_tip) override
    {
        rewinds.emplace_back(current_tip.height, new_tip.height);
        return true;
    }
    // The base class reaches the store through this override, so it may be used only while `m_db`
    // is alive.
    IndexDB& GetDatabase() const override { return *m_db; }

private:
    std::unique_ptr<IndexDB> m_db;
};

using IndexTest = IndexChainTest;

// Both ends are included: Range(0, 5) has six heights. It is empty when `from` is greater than
// `to`.
std::vector<int> Range(int from, int to)
{
    std::vector<int> out;
    for (int h = from; h <= to; ++h) out.push_back(h);
    return out;
}

} // namespace

TEST_F(IndexTest, NewIndexStartsFromGenesisAndRestartResumes)
{
    chain.ExtendBy(5);
    {
        // Each index that is followed by another on the same directory sits in its own scope, so
        // its database is closed before the next one opens it.
        RecordingIndex index{NewChain(), dir / "rec"};
        ASSERT_TRUE(index.Initialize());
        EXPECT_FALSE(index.init_block.has_value());
        EXPECT_FALSE(index.GetSyncSummary().synced);
        // With nothing stored the summary already names genesis as best block although it has not
        // been appended yet. Height 0 alone therefore does not show that genesis was indexed.
        EXPECT_EQ(index.GetSyncSummary().best_block_height, 0);
        EXPECT_EQ(index.GetSyncSummary().best_block_hash, chain.Params().GenesisBlock().GetHash());
        EXPECT_FALSE(index.BlockUntilSyncedToCurrentChain());
        index.Sync();
        EXPECT_EQ(index.appended, Range(0, 5));
        EXPECT_TRUE(index.GetSyncSummary().synced);
        EXPECT_EQ(index.GetSyncSummary().best_block_height, 5);
        EXPECT_TRUE(index.BlockUntilSyncedToCurrentChain());
    }
    {
        // Stored best block equals the tip: synced at once, nothing appended.
        RecordingIndex index{NewChain(), dir / "rec"};
        ASSERT_TRUE(index.Initialize());
        ASSERT_TRUE(index.init_block.has_value());
        EXPECT_EQ(index.init_block->height, 5);
        EXPECT_TRUE(index.GetSyncSummary().synced);
        // Capturing starts after Initialize, so the line looked for below must come from Sync
        // itself.
        LogCapture log;
        index.Sync();
        EXPECT_TRUE(index.appended.empty());
        EXPECT_TRUE(log.Contains("recording index is enabled at height 5"));
    }
    chain.ExtendBy(2);
    RecordingIndex index{NewChain(), dir / "rec"};
    ASSERT_TRUE(index.Initialize());
    EXPECT_FALSE(index.GetSyncSummary().synced);
    index.Sync();
    // Blocks 0 to 5 were indexed by the first run and must not be handed out again.
    EXPECT_EQ(index.appended, Range(6, 7));
}

TEST_F(IndexTest, InterruptStoresTheLastProcessedBlock)
{
    chain.ExtendBy(8);
    {
        RecordingIndex index{NewChain(), dir / "rec"};
        index.interrupt_at = 3;
        ASSERT_TRUE(index.Initialize());
        LogCapture log;
        index.Sync();
        EXPECT_TRUE(log.Contains("recording index: m_interrupt set; exiting ThreadSync"));
        EXPECT_EQ(index.appended, Range(0, 3));
        EXPECT_FALSE(index.GetSyncSummary().synced);
    }
    RecordingIndex index{NewChain(), dir / "rec"};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    // Starting at 4 shows that the interrupted run stored block 3 as its best block: an older one
    // would repeat blocks, a later one would skip some.
    EXPECT_EQ(index.appended, Range(4, 8));
}

TEST_F(IndexTest, CheckpointsOnlyEveryThirtySeconds)
{
    chain.ExtendBy(4);
    RecordingIndex index{NewChain(), dir / "rec"};
    ASSERT_TRUE(index.Initialize());
    LogCapture log;
    index.Sync();
    // With the clock frozen only the first block of the run is a checkpoint.
    EXPECT_TRUE(log.Contains("Syncing recording index with block chain from height 0"));
    // The search is for a substring, so this would also match heights 10 to 19; the chain ends at
    // 4, so only height 1 can match.
    EXPECT_FALSE(log.Contains("Syncing recording index with block chain from height 1"));
}

TEST_F(IndexTest, StaleStoredBestBlockRewindsToTheForkFirst)
{
    chain.ExtendBy(5);
    {
        RecordingIndex index{NewChain(), dir / "rec"};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
    }
    // Replace blocks 4 and 5 by a longer branch from block 3.
    CBlockIndex* block4 = WITH_LOCK(cs_main, return chain.Active().m_chain.At(4));
    BlockValidationState state;
    // Invalidating block 4 takes its descendant 5 off the active chain too, which leaves the tip
    // at 3.
    ASSERT_TRUE(chain.Active().InvalidateBlock(state, block4));
    ASSERT_EQ(TipHeight(), 3);
    test::BlockOptions opts;
    // The extra coinbase byte makes the new blocks 4 and 5 differ from the invalidated ones.
    opts.coinbase_extra = {0x42};
    chain.ExtendBy(3, opts);
    ASSERT_EQ(TipHeight(), 6);

    RecordingIndex index{NewChain(), dir / "rec"};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    // One call covers the whole way from the stale tip 5 to the fork at 3, not one call per block.
    ASSERT_EQ(index.rewinds.size(), 1u);
    EXPECT_EQ(index.rewinds[0], std::make_pair(5, 3));
    EXPECT_EQ(index.appended, Range(4, 6));
    // The hash is compared because a height cannot tell one branch from another.
    EXPECT_EQ(index.GetSyncSummary().best_block_hash, WITH_LOCK(cs_main, return chain.Tip()->GetBlockHash()));
}

TEST_F(IndexTest, NotificationsThatDoNotConnectAreSkipped)
{
    chain.ExtendBy(3);
    RecordingIndex index{NewChain(), dir / "rec"};
    ASSERT_TRUE(index.Initialize());
    // Not synced yet: ignored.
    auto block = std::make_shared<CBlock>(chain.MakeBlock(*chain.Tip()));
    BlockValidationState state;
    CBlockIndex* next = chain.Extend(*block, state);
    ASSERT_NE(next, nullptr);
    // Ignoring the notification loses nothing: the block is already in the chain, so the Sync
    // below picks it up as height 4.
    index.BlockConnected(ChainstateRole::NORMAL, block, next);
    EXPECT_TRUE(index.appended.empty());
    index.Sync();
    ASSERT_EQ(index.appended, Range(0, 4));

    // A block whose parent is not on the index's chain.
    test::BlockOptions side_opts;
    side_opts.coinbase_extra = {0x51};
    // The side branch leaves the active chain at height 2: `orphan` has height 3 and `child`
    // height 4. The index's best block is the active block 4, so the child's parent is not among
    // its ancestors.
    CBlock orphan = chain.MakeBlock(*WITH_LOCK(cs_main, return chain.Active().m_chain.At(2)), {}, side_opts);
    CBlockIndex* side = chain.Accept(orphan, state);
    ASSERT_NE(side, nullptr);
    CBlock child = chain.MakeBlock(*side);
    CBlockIndex* side_child = chain.Accept(child, state);
    ASSERT_NE(side_child, nullptr);
    LogCapture log;
    index.BlockConnected(ChainstateRole::NORMAL, std::make_shared<CBlock>(child), side_child);
    EXPECT_TRUE(log.Contains("does not connect to an ancestor of known best chain"));
    // The five entries are still heights 0 to 4 from the sync.
    EXPECT_EQ(index.appended.size(), 5u);
    // The assumed-valid chain state's blocks are never indexed.
    auto next_block = std::make_shared<CBlock>(chain.MakeBlock(*chain.Tip()));
    CBlockIndex* next5 = chain.Extend(*next_block, state);
    ASSERT_NE(next5, nullptr);
    // The same block is announced twice, first with this role and then as NORMAL, so only the role
    // can explain why the first is skipped and the second appended.
    index.BlockConnected(ChainstateRole::ASSUMEDVALID, next_block, next5);
    EXPECT_EQ(index.appended.size(), 5u);
    index.BlockConnected(ChainstateRole::NORMAL, next_block, next5);
    EXPECT_EQ(index.appended.back(), 5);
}

TEST_F(IndexTest, UnknownStoredBestBlockFailsInitialisation)
{
    {
        // The scope closes this handle before the index opens the same directory.
        IndexDB db{dir / "rec", 1 << 20};
        CDBBatch batch{db};
        CBlockLocator locator;
        uint256 unknown;
        unknown.begin()[0] = 0x77;
        // The unknown hash is the locator's only entry, so it offers no other block to start from.
        locator.vHave.push_back(unknown);
        db.WriteLocator(batch, locator);
        ASSERT_TRUE(db.WriteBatch(batch));
    }
    RecordingIndex index{NewChain(), dir / "rec"};
    EXPECT_FALSE(index.Initialize());
    // A caller has to heed the result of Initialize: starting the sync after it failed throws
    // instead of returning false.
    EXPECT_THROW(index.StartBackgroundSync(), std::logic_error);
}

TEST_F(IndexTest, FatalErrorsTakeTheNodesFatalErrorPath)
{
    int shutdown_requests{0};
    // The replacement only counts the requests, and it returns true from the first call on, so the
    // request is reported as accepted.
    node.Context().shutdown_request = [&] { return ++shutdown_requests > 0; };
    // A fresh warnings object means the list read below holds only what this run added.
    node.Context().warnings = std::make_unique<node::Warnings>();
    chain.ExtendBy(3);
    RecordingIndex index{NewChain(), dir / "rec"};
    // Blocks 0 and 1 pass and block 2 is refused, which Sync must treat as fatal: no further
    // block, not synced, one shutdown request and one warning naming that block.
    index.fail_at = 2;
    ASSERT_TRUE(index.Initialize());
    index.Sync();

    EXPECT_EQ(index.appended, Range(0, 1));
    EXPECT_FALSE(index.GetSyncSummary().synced);
    EXPECT_EQ(node.Context().exit_status.load(), EXIT_FAILURE);
    EXPECT_EQ(shutdown_requests, 1);
    const std::vector<bilingual_str> warnings{node.Context().warnings->GetMessages()};
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].original,
              "Sync: Failed to write block " + At(2)->GetBlockHash().ToString() + " to index database");
}

TEST_F(IndexTest, LocatorOfBlockFollowsTheBlocksOwnBranch)
{
    chain.ExtendBy(100);
    // A block on a side branch from height 9.
    BlockValidationState state;
    // Its parent is at height 9, so this block shares height 10 with a block of the active chain.
    const CBlockIndex* side{
        chain.Accept(chain.MakeBlock(*At(9), {}, test::BlockOptions{.coinbase_extra = {0x61}}), state)};
    ASSERT_NE(side, nullptr) << state.ToString();
    const std::unique_ptr<interfaces::Chain> interface{NewChain()};

    // Eleven consecutive heights from the block down, then doubling gaps, always ending with the
    // genesis block; the heights after the first are those of the block's own branch.
    const struct {
        const CBlockIndex* block;
        // In the first case the gaps after 89 are 2, 4, 8, 16 and 32, giving 87, 83, 75, 59 and
        // 27. A gap of 64 from 27 would fall below zero, so the last entry is 0.
        std::vector<int> heights;
    } cases[]{
        {At(100), {100, 99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 87, 83, 75, 59, 27, 0}},
        {At(11), {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {At(0), {0}},
        {side, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        // The first hash comes from the block itself, since At(10) would give the active block
        // instead of `side`. From height 9 down the side branch and the active chain are the same,
        // so At serves for the rest.
        std::vector<uint256> expected{c.block->GetBlockHash()};
        for (size_t i = 1; i < c.heights.size(); ++i) expected.push_back(At(c.heights[i])->GetBlockHash());
        EXPECT_EQ(LocatorOfBlock(*interface, c.block->GetBlockHash()).vHave, expected) << c.block->nHeight;
    }

    // A hash the chain does not know is an internal error, never an empty locator.
    ChecksThrow checks_throw;
    uint256 unknown;
    unknown.begin()[0] = 0x77;
    EXPECT_EQ(FailedCheckOf([&] { (void)LocatorOfBlock(*interface, unknown); }), (FailedCheck{"found", "LocatorOfBlock"}));
}

TEST(TxIndexTest, FindsTransactionsInLargeAndVersionTwoBlocks)
{
    // Version-2 headers from height 4 on.
    CChainParams::RegTestOptions fork;
    // ExtendBy(2) below fills heights 1 and 2, so the large block lands on 3, the last height
    // before the change, and the block built with `v2` on 4.
    fork.activation_heights[Consensus::BURIED_BLAKE2B] = 4;
    fork.blake2b_headline = std::vector<unsigned char>{};
    test::ChainBuilder chain{fork};
    test::BorrowedNode node{chain.Chainman()};
    ScratchDir dir;
    // TxIndex is given no path of its own, so the data directory must be set before the index is
    // constructed.
    const ScopedDataDir data_dir{dir.path()};
    chain.ExtendBy(2);
    // 252 spends and the coinbase: 253 transactions, so offsets start after a 3-byte count.
    std::vector<CTransactionRef> spends;
    for (int i = 0; i < 252; ++i) spends.push_back(test::Spend({chain.AddCoin(10'000 + i, test::TrueScript())}, {9'000}));
    BlockValidationState state;
    const CBlock big = chain.MakeBlock(*chain.Tip(), spends);
    // A compact size count fits in one byte up to 252, so one transaction fewer would leave the
    // longer count untested.
    ASSERT_EQ(big.vtx.size(), 253u);
    ASSERT_NE(chain.Extend(big, state), nullptr) << state.ToString();
    test::BlockOptions v2;
    v2.v2 = true;
    const CTransactionRef v2_spend = test::Spend({chain.AddCoin(50'000, test::TrueScript())}, {40'000});
    const CBlock v2_block = chain.MakeBlock(*chain.Tip(), {v2_spend}, v2);
    ASSERT_NE(chain.Extend(v2_block, state), nullptr) << state.ToString();

    TxIndex index{node.MakeChain(), 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    EXPECT_EQ(index.GetSyncSummary().best_block_height, 4);

    uint256 block_hash;
    CTransactionRef tx;
    // The coinbase comes right after the count, and the last transaction's offset adds up the
    // sizes of all before it, so an error anywhere along the way shows there.
    for (size_t i : {size_t{0}, size_t{1}, size_t{252}}) {
        ASSERT_TRUE(index.FindTx(big.vtx[i]->GetHash(), block_hash, tx)) << i;
        EXPECT_EQ(tx->GetHash(), big.vtx[i]->GetHash());
        EXPECT_EQ(block_hash, big.GetHash());
    }
    ASSERT_TRUE(index.FindTx(v2_spend->GetHash(), block_hash, tx));
    EXPECT_EQ(block_hash, v2_block.GetHash());
    // The txid leaves out witness data; comparing the witness id shows that the transaction was
    // read back whole.
    EXPECT_EQ(tx->GetWitnessTxid(), v2_spend->GetWitnessTxid());

    // The genesis block's coinbase and unknown ids are not found, without a log line.
    LogCapture log;
    EXPECT_FALSE(index.FindTx(chain.Params().GenesisBlock().vtx[0]->GetHash(), block_hash, tx));
    EXPECT_FALSE(index.FindTx(Txid::FromUint256(uint256::ONE), block_hash, tx));
    // An id without a record is an ordinary answer and stays silent, unlike the broken records of
    // the next test.
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(index.DisableOptionHint().original, "set -txindex=0");
}

TEST(TxIndexTest, LookupFailuresAreLoggedAndAnswerFalse)
{
    test::ChainBuilder chain;
    test::BorrowedNode node{chain.Chainman()};
    ScratchDir dir;
    const ScopedDataDir data_dir{dir.path()};
    chain.ExtendBy(1);
    const CTransactionRef spend = test::Spend({chain.AddCoin(10'000, test::TrueScript())}, {9'000});
    const CBlock block = chain.MakeBlock(*chain.Tip(), {spend});
    BlockValidationState state;
    const CBlockIndex* stored{chain.Extend(block, state)};
    ASSERT_NE(stored, nullptr) << state.ToString();
    // The position is copied out under `cs_main`, which guards these fields of the block index
    // entry.
    const FlatFilePos block_pos{WITH_LOCK(cs_main, return FlatFilePos(stored->nFile, stored->nDataPos))};
    // Taking the size from the file on disk puts the second case's position, ten bytes further,
    // beyond the end whatever space the file takes up.
    const uint64_t file_size{std::filesystem::file_size(chain.m_dir / "blocks" / "blk00000.dat")};
    // After the one-byte transaction count: the coinbase.
    constexpr uint32_t coinbase_offset{1};

    // Records that the index never wrote: ids no transaction has, pointing at places that fail.
    const struct {
        std::string what;
        CDiskTxPos pos;
        std::string logged;
    } cases[]{
        {"block file that does not exist", {FlatFilePos{block_pos.nFile + 7, block_pos.nPos}, coinbase_offset},
         "FindTx: OpenBlockFile failed"},
        {"place past the end of the file", {FlatFilePos{block_pos.nFile, static_cast<uint32_t>(file_size + 10)}, coinbase_offset},
         "FindTx: Deserialize or I/O error - "},
        {"another transaction's place", {block_pos, coinbase_offset}, "FindTx: txid mismatch"},
    };
    // Each case gets its own id, filled from bytes 0xa0, 0xa1 and 0xa2. Writing and lookup both go
    // through this function, so they agree on the ids.
    const auto made_up_id{[](size_t i) { return Txid::FromUint256(uint256::FromByte(static_cast<uint8_t>(0xa0 + i))); }};
    {
        // The records go to disk without a wipe, and the scope closes the database so that TxIndex
        // can open the same one and find them.
        TxIndexDB db{1 << 20, /*f_memory=*/false, /*f_wipe=*/false};
        std::vector<std::pair<Txid, CDiskTxPos>> records;
        for (size_t i = 0; i < std::size(cases); ++i) records.emplace_back(made_up_id(i), cases[i].pos);
        ASSERT_TRUE(db.WriteTxPositions(records));
    }
    TxIndex index{node.MakeChain(), 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    uint256 block_hash;
    CTransactionRef tx;
    // A real transaction is found first, so the failures below come from the planted records and
    // not from an index that cannot look anything up.
    ASSERT_TRUE(index.FindTx(spend->GetHash(), block_hash, tx));
    EXPECT_EQ(block_hash, block.GetHash());

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        LogCapture log;
        // The successful lookup above left a hash here. Clearing it lets the null check show that
        // a failed lookup leaves the output alone, even in the last case, where a transaction is
        // read but has another id.
        block_hash.SetNull();
        EXPECT_FALSE(index.FindTx(made_up_id(i), block_hash, tx));
        EXPECT_TRUE(block_hash.IsNull());
        EXPECT_TRUE(log.Contains(cases[i].logged));
    }
}
