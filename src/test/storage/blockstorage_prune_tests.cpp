// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/blockstorage.h>

#include <logging.h>
#include <test/lib/scratch_dir.h>
#include <test/storage/blockstorage_test_util.h>
#include <test/util/log_capture.h>
#include <txdb.h>
#include <util/signalinterrupt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <vector>

using node::BlockfileType;
using node::BlockManager;
using node::BlockManagerTestAccess;
using node::PruneLockInfo;

namespace {

// Exercises choosing, marking and deleting old block files, and the reindex and import run of
// ImportBlocks. Fake chain states and a fake chain-state manager supply heights, roles and prune
// ranges, while the BlockManager is real. Pruning goes in three steps in this order: a Find call
// fills a set of file numbers, MarkFilePruned clears the statistics and index entries, and
// UnlinkPrunedFiles removes the files from disk. Selection tests work on in-memory statistics, and
// tests that touch the disk use one-byte files, as the fake loader reads no block data.
constexpr uint64_t MiB{1 << 20};
// As a prune target this leaves automatic pruning without a goal to reach, as a during-download
// target it is ignored, and as height_last it leaves a lock open at the top.
constexpr uint64_t ALL_ONES{std::numeric_limits<uint64_t>::max()};

// Answers with preset values and counts its calls, so a test can tell whether ImportBlocks got as
// far as loading the genesis block or activating a chain. The fields are public so that heights
// and results can be changed between calls.
class FakeChainstate : public node::StorageChainstate
{
public:
    FakeChainstate(int height, ChainstateRole role) : m_height{height}, m_role{role} {}
    int ChainHeight() const override { return m_height; }
    ChainstateRole CurrentRole() const override { return m_role; }
    bool ActivateBestChain(BlockValidationState& state) override
    {
        ++activations;
        if (!activate_ok) return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-thing", "details");
        return true;
    }
    bool LoadGenesisBlock() override
    {
        ++genesis_loads;
        return genesis_ok;
    }
    int m_height;
    ChainstateRole m_role;
    bool activate_ok{true};
    bool genesis_ok{true};
    int activations{0};
    int genesis_loads{0};
};

/** The chain-state manager as block storage sees it, with the prune range rule of validation. */
class FakeChainman : public node::StorageChainstateManager
{
public:
    explicit FakeChainman(BlockManager& blockman) : m_blockman{blockman} {}
    BlockManager& Blocks() override { return m_blockman; }
    bool IsInInitialBlockDownload() const override { return ibd; }
    std::vector<node::StorageChainstate*> GetAll() override { return chainstates; }
    node::StorageChainstate& GetActiveChainstate() override { return *chainstates.back(); }
    std::pair<int, int> GetPruneRange(const node::StorageChainstate& chainstate, int last_height_can_prune) const override
    {
        // A chain state may give up blocks to 288 below its tip, or to the caller's limit if that
        // is lower: at height 2000 with a limit of 2000 the upper end is 1712, and at 1100 with
        // 212 it is 212. The lower end is 0, except for the last of two chain states, which starts
        // just above the snapshot base.
        const int height = chainstate.ChainHeight();
        if (height <= 0) return {0, 0};
        int lowest = 0;
        if (chainstates.size() == 2 && &chainstate == chainstates.back()) lowest = snapshot_base + 1;
        return {lowest, std::max(0, std::min(last_height_can_prune, height - 288))};
    }
    int BestHeaderHeight() const override { return best_header; }
    void LoadExternalBlockFile(AutoFile&, FlatFilePos* pos, std::multimap<uint256, FlatFilePos>* unknown) override
    {
        // A reindexed file comes with a position and is noted by its number; an imported one comes
        // with two null pointers and is noted as -1. Tests compare this list to check both the
        // files and their order.
        loaded.push_back(pos ? pos->nFile : -1);
        EXPECT_EQ(pos == nullptr, unknown == nullptr);
        if (on_load) on_load(pos);
        // Triggers during the load itself, so the caller meets the interrupt before it can start
        // on the next file. m_interrupt must be set first, to the same object the block manager
        // was given.
        if (interrupt_after_first) (void)m_interrupt->Trigger();
    }

    BlockManager& m_blockman;
    bool ibd{false};
    std::vector<node::StorageChainstate*> chainstates;
    int best_header{0};
    int snapshot_base{0};
    std::vector<int> loaded;
    bool interrupt_after_first{false};
    util::SignalInterrupt* m_interrupt{nullptr};
    //! Stands in for what loading a block file adds to the index.
    std::function<void(FlatFilePos*)> on_load;
};

class PruneTest : public ::testing::Test
{
protected:
    PruneTest() { std::filesystem::create_directories(dir / "blocks"); }

    // Passing wipe clears the index database, and the manager then starts with m_files_indexed
    // false, the state in which ImportBlocks does a reindex. The default for during_init means no
    // separate target for the initial download.
    std::unique_ptr<BlockManager> Make(uint64_t prune, uint64_t during_init = ALL_ONES, bool wipe = false)
    {
        return std::make_unique<BlockManager>(
            interrupt, BlockManager::Options{.chainparams = *params,
                                             .blocks_xor = false,
                                             .prune_target_bytes = prune,
                                             .prune_during_init_bytes = during_init,
                                             .blocks_dir = dir / "blocks",
                                             .notifications = notifications,
                                             .block_tree_db_params = DBParams{.path = dir / "blocks" / "index", .cache_bytes = 1 << 20, .wipe_data = wipe}});
    }

    /** Ten files of 100 MiB (90 MiB block data, 10 MiB undo data); file i holds heights
     *  100i..100i+99; the cursor is on file 9. */
    void TenFiles(BlockManager& blockman)
    {
        std::vector<CBlockFileInfo> info(10);
        for (uint32_t i = 0; i < 10; ++i) {
            info[i].nBlockCount = 100;
            info[i].nDataBytes = static_cast<uint32_t>(90 * MiB);
            info[i].nUndoBytes = static_cast<uint32_t>(10 * MiB);
            info[i].nLowestHeight = 100 * i;
            info[i].nHighestHeight = 100 * i + 99;
        }
        BlockManagerTestAccess::SetFileInfo(blockman, info);
        BlockManagerTestAccess::SetCursor(blockman, BlockfileType::NORMAL, node::BlockfileCursor{9, 0});
    }

    void Touch(const fs::path& p) { std::ofstream{p} << "x"; }

    ScratchDir dir;
    std::unique_ptr<const CChainParams> params{RegTestParams()};
    RecordingNotifications notifications;
    util::SignalInterrupt interrupt;
};

TEST_F(PruneTest, TargetPerChainstate)
{
    struct Case {
        uint64_t prune, during_init;
        bool ibd;
        int chainstates;
        ChainstateRole role;
        uint64_t expected;
    };
    // With two chain states, half of 1000 MiB would be 500 MiB, so the floor of 550 MiB each
    // applies. With 3000 MiB while downloading, the assumed-valid one stays at 550 MiB and the
    // background one gets 3000 - 550 = 2450 MiB, written as 1900 + 550. With one chain state, a
    // download target replaces the normal one even if it is smaller.
    const Case cases[]{
        {1000 * MiB, 2000 * MiB, true, 1, ChainstateRole::NORMAL, 2000 * MiB},
        {1000 * MiB, 2000 * MiB, false, 1, ChainstateRole::NORMAL, 1000 * MiB},
        {1000 * MiB, 600 * MiB, true, 1, ChainstateRole::NORMAL, 600 * MiB},
        {1000 * MiB, ALL_ONES, true, 1, ChainstateRole::NORMAL, 1000 * MiB},
        // Manual pruning only, but a during-download target applies while downloading.
        {ALL_ONES, 2000 * MiB, true, 1, ChainstateRole::NORMAL, 2000 * MiB},
        {ALL_ONES, 2000 * MiB, false, 1, ChainstateRole::NORMAL, ALL_ONES},
        // Two chain states share the floor of 2 x 550 MiB; a larger download target goes to the
        // background chain state.
        {1000 * MiB, ALL_ONES, false, 2, ChainstateRole::ASSUMEDVALID, 550 * MiB},
        {1000 * MiB, 3000 * MiB, true, 2, ChainstateRole::BACKGROUND, 1900 * MiB + 550 * MiB},
        {1000 * MiB, 3000 * MiB, true, 2, ChainstateRole::ASSUMEDVALID, 550 * MiB},
        {1000 * MiB, 600 * MiB, true, 2, ChainstateRole::BACKGROUND, 550 * MiB},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        auto blockman = Make(c.prune, c.during_init);
        FakeChainman chainman{*blockman};
        FakeChainstate background{2000, ChainstateRole::BACKGROUND}, other{2000, c.role};
        chainman.ibd = c.ibd;
        chainman.chainstates = c.chainstates == 2 ? std::vector<node::StorageChainstate*>{&background, &other}
                                                  : std::vector<node::StorageChainstate*>{&other};
        EXPECT_EQ(blockman->PruneTargetFor(other, chainman), c.expected) << c.prune << " " << c.during_init << " " << c.ibd;
    }
}

TEST_F(PruneTest, LocksProtectTheirRangeWithMargin)
{
    auto blockman = Make(550 * MiB);
    const auto file = [](uint32_t lo, uint32_t hi) {
        CBlockFileInfo info;
        info.nBlockCount = 1;
        info.nLowestHeight = lo;
        info.nHighestHeight = hi;
        return info;
    };
    LOCK(cs_main);
    EXPECT_FALSE(blockman->DoPruneLocksForbidPruning(file(0, 1000)));
    ASSERT_TRUE(blockman->UpdatePruneLock("range", PruneLockInfo{.desc = "r", .height_first = 100, .height_last = 200, .temporary = true}));
    // The margin is ten heights on both sides, so the lock covers 90..210. A file is kept if its
    // range overlaps that: 80..90 touches the lower edge and 205..300 the upper part, while 70..89
    // and 211..250 fall short by one.
    EXPECT_TRUE(blockman->DoPruneLocksForbidPruning(file(80, 90)));
    EXPECT_TRUE(blockman->DoPruneLocksForbidPruning(file(205, 300)));
    EXPECT_FALSE(blockman->DoPruneLocksForbidPruning(file(70, 89)));
    EXPECT_FALSE(blockman->DoPruneLocksForbidPruning(file(211, 250)));
    ASSERT_TRUE(blockman->DeletePruneLock("range"));

    ASSERT_TRUE(blockman->UpdatePruneLock("open", PruneLockInfo{.desc = "", .height_first = 5, .height_last = ALL_ONES, .temporary = true}));
    // Five less the margin would fall below zero, so the lower edge is held at a small positive
    // height instead: a file ending at 2 is protected, one ending at 1 is not.
    EXPECT_TRUE(blockman->DoPruneLocksForbidPruning(file(0, 2)));
    EXPECT_TRUE(blockman->DoPruneLocksForbidPruning(file(1000000, 2000000)));
    EXPECT_FALSE(blockman->DoPruneLocksForbidPruning(file(0, 1)));
    // Within ten of all ones also counts as "no upper end" (and must not wrap around).
    ASSERT_TRUE(blockman->UpdatePruneLock("open", PruneLockInfo{.desc = "", .height_first = 5, .height_last = ALL_ONES - 3, .temporary = true}));
    // Adding ten to an end of all ones less 3 would wrap round to 6, and a file starting at
    // 1000000 would then lie above the range. Updating a lock under a known name replaces the old
    // one.
    EXPECT_TRUE(blockman->DoPruneLocksForbidPruning(file(1000000, 2000000)));

    ASSERT_TRUE(blockman->UpdatePruneLock("open", PruneLockInfo{.desc = "", .height_first = ALL_ONES, .height_last = 10, .temporary = true}));
    EXPECT_FALSE(blockman->DoPruneLocksForbidPruning(file(0, 1000)));
}

TEST_F(PruneTest, AutomaticSelection)
{
    auto blockman = Make(550 * MiB);
    TenFiles(*blockman);
    FakeChainman chainman{*blockman};
    FakeChainstate chainstate{2000, ChainstateRole::NORMAL};
    chainman.chainstates = {&chainstate};
    chainman.best_header = 2000;

    // Blocks in file 0 and 3, one linked and one waiting for its parent.
    uint256 hashes[3]{uint256::FromByte(1), uint256::FromByte(2), uint256::FromByte(3)};
    CBlockIndex* entries[3];
    {
        LOCK(cs_main);
        for (int i = 0; i < 3; ++i) entries[i] = blockman->GetOrCreateIndexEntry(hashes[i]);
        entries[1]->pprev = entries[0];
        entries[0]->nFile = 0;
        entries[0]->nStatus = BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO;
        entries[0]->nDataPos = 8;
        entries[0]->nTx = 1;
        entries[1]->nFile = 0;
        entries[1]->nStatus = BLOCK_HAVE_DATA;
        entries[1]->nTx = 1;
        entries[2]->nFile = 7;
        entries[2]->nStatus = BLOCK_HAVE_DATA;
        blockman->AddUnlinkedBlock(entries[1]);
    }

    // The summary line is logged at debug level, so the category has to be on for LogCapture to
    // see it. The logger is global, which is why the category is switched off again at the end.
    GlobalLogger().EnableCategory(VXLog::PRUNE);
    GlobalLogger().SetCategoryLogLevel(VXLog::PRUNE, VXLog::Level::Debug);
    std::set<int> pruned;
    {
        LogCapture log;
        // After four files 600 MiB are left, and 600 + 17 is still over 550; after the fifth, 500
        // + 17 = 517 is under it and selection stops. The range ends at 2000 - 288 = 1712, well
        // above the files taken, so usage decides here.
        blockman->FindFilesToPrune(pruned, 2000, chainstate, chainman);
        // 1000 MiB in use: files go from the lowest number until usage plus 17 MiB is under 550 MiB.
        EXPECT_EQ(pruned, (std::set<int>{0, 1, 2, 3, 4}));
        EXPECT_TRUE(log.Contains("[normal] target=550MiB actual=500MiB diff=50MiB min_height=0 max_prune_height=1712 removed 5 blk/rev pairs"));
    }
    {
        // Choosing marks nothing: until the caller marks them, an index written now still finds
        // every block of the chosen files.
        LOCK(cs_main);
        EXPECT_EQ(blockman->GetTotalFileUsage(), 1000 * MiB);
        EXPECT_EQ(blockman->GetFileInfo(0)->nDataBytes, 90 * MiB);
        EXPECT_EQ(entries[0]->nStatus, uint32_t{BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO});
        EXPECT_EQ(entries[0]->nDataPos, 8u);
        EXPECT_FALSE(blockman->m_unlinked_blocks.empty());
        EXPECT_TRUE(BlockManagerTestAccess::DirtyEntries(*blockman).empty());
        for (const int file : pruned) blockman->MarkFilePruned(file);
    }
    EXPECT_EQ(blockman->GetTotalFileUsage(), 500 * MiB);
    EXPECT_FALSE(blockman->GetFileInfo(0)->nDataBytes);
    {
        LOCK(cs_main);
        EXPECT_EQ(entries[0]->nStatus & BLOCK_HAVE_MASK, 0u);
        EXPECT_EQ(entries[0]->nDataPos, 0u);
        EXPECT_EQ(entries[2]->nStatus, uint32_t{BLOCK_HAVE_DATA});
        EXPECT_TRUE(blockman->m_unlinked_blocks.empty());
        const auto dirty = BlockManagerTestAccess::DirtyEntries(*blockman);
        EXPECT_TRUE(dirty.contains(entries[0]) && dirty.contains(entries[1]) && !dirty.contains(entries[2]));
        // Pruned data is told apart from data never received.
        EXPECT_FALSE(blockman->IsBlockDataPruned(*entries[0]));
        // A block counts as pruned if the manager has pruned before, the data flag is gone and the
        // transaction count is not zero. The count survives pruning and shows that the data was
        // here once; with nTx at 0 it never arrived.
        blockman->m_have_pruned = true;
        EXPECT_TRUE(blockman->IsBlockDataPruned(*entries[0]));
        entries[0]->nTx = 0;
        EXPECT_FALSE(blockman->IsBlockDataPruned(*entries[0]));
    }

    // Nothing more is needed now; usage over the target gives a negative difference.
    pruned.clear();
    {
        LogCapture log;
        // 1100 is above the prune-after height, so selection still runs, and 1100 - 288 = 812
        // leaves the caller's 212 as the tighter limit. File 2 ends at 299 and has to stay, which
        // leaves 800 MiB in use and a difference of 550 - 800 = -250.
        chainstate.m_height = 1100;
        TenFiles(*blockman);
        // The caller allows heights up to 212 only: files 0 and 1.
        blockman->FindFilesToPrune(pruned, 212, chainstate, chainman);
        EXPECT_EQ(pruned, (std::set<int>{0, 1}));
        EXPECT_TRUE(log.Contains("actual=800MiB diff=-250MiB min_height=0 max_prune_height=212 removed 2"));
    }
    GlobalLogger().DisableCategory(VXLog::PRUNE);
}

TEST_F(PruneTest, AutomaticSelectionLimits)
{
    auto blockman = Make(550 * MiB);
    FakeChainman chainman{*blockman};
    FakeChainstate chainstate{1000, ChainstateRole::NORMAL};
    chainman.chainstates = {&chainstate};
    std::set<int> pruned;

    // At the prune-after height (1000 on regtest) nothing happens.
    TenFiles(*blockman);
    blockman->FindFilesToPrune(pruned, 2000, chainstate, chainman);
    EXPECT_TRUE(pruned.empty());

    // The highest cursor file is never a candidate, even when old enough; a lock keeps its files.
    chainstate.m_height = 100000;
    {
        LOCK(cs_main);
        // With the margin the lock covers 140..260, which overlaps file 1 (100..199) and file 2
        // (200..299). File 0 ends below it and file 3 starts above it.
        ASSERT_TRUE(blockman->UpdatePruneLock("idx", PruneLockInfo{.desc = "", .height_first = 150, .height_last = 250, .temporary = true}));
    }
    blockman->FindFilesToPrune(pruned, 100000, chainstate, chainman);
    // Usage 1000 MiB: files 0, 3, 4, 5, 6 go (1 and 2 are locked), leaving 500 MiB.
    EXPECT_EQ(pruned, (std::set<int>{0, 3, 4, 5, 6}));

    // During download each missing block reserves another megabyte.
    pruned.clear();
    TenFiles(*blockman);
    chainman.ibd = true;
    chainman.best_header = chainstate.m_height + 300;
    // The 300 headers ahead of the tip add about 300 MB to the reserve. Once file 8 is taken 300
    // MiB remain, still too much with that reserve, but the two locked files and the cursor file
    // may not go, so selection ends short of its target.
    blockman->FindFilesToPrune(pruned, 100000, chainstate, chainman);
    EXPECT_EQ(pruned, (std::set<int>{0, 3, 4, 5, 6, 7, 8}));
}

TEST_F(PruneTest, ManualSelectionAndDeletion)
{
    auto blockman = Make(ALL_ONES);
    TenFiles(*blockman);
    FakeChainman chainman{*blockman};
    FakeChainstate chainstate{5000, ChainstateRole::NORMAL};
    chainman.chainstates = {&chainstate};

    // Only manual pruning: the automatic selection never reaches its target.
    std::set<int> pruned;
    blockman->FindFilesToPrune(pruned, 5000, chainstate, chainman);
    EXPECT_TRUE(pruned.empty());

    for (int i = 0; i < 10; ++i) {
        Touch(blockman->BlockFilePath({i, 0}));
        Touch(dir / "blocks" / PathFromUtf8String(tinyformat::formatString("rev%05u.dat", i)));
    }
    {
        LogCapture log;
        // A file goes when its highest block is within the limit: file 3 ends at 399, while file 4
        // ends at 499 and stays for 450. Usage and target play no part, and choosing leaves the
        // statistics as they were.
        blockman->FindFilesToPruneManual(pruned, 450, chainstate, chainman);
        EXPECT_EQ(pruned, (std::set<int>{0, 1, 2, 3}));
        EXPECT_TRUE(log.Contains("[normal] Prune (Manual): prune_height=450 removed 4 blk/rev pairs"));
        EXPECT_EQ(blockman->GetFileInfo(0)->nDataBytes, 90 * MiB);
        LOCK(cs_main);
        for (const int file : pruned) blockman->MarkFilePruned(file);
    }
    {
        // Files stay on disk until they are unlinked.
        EXPECT_TRUE(fs::exists(blockman->BlockFilePath({0, 0})));
        blockman->UnlinkPrunedFiles(pruned);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(fs::exists(blockman->BlockFilePath({i, 0})), i > 3);
            EXPECT_EQ(fs::exists(dir / "blocks" / PathFromUtf8String(tinyformat::formatString("rev%05u.dat", i))), i > 3);
        }
    }

    // Start-up cleanup removes leftovers of emptied files, but only once something was pruned.
    Touch(blockman->BlockFilePath({2, 0}));
    LOCK(cs_main);
    // File 2 has had empty statistics since it was marked, so its new copy on disk is a leftover.
    // This first call leaves it alone because m_have_pruned is still false; the second one, with
    // the flag set, deletes it.
    blockman->RemoveEmptyPrunedFiles();
    EXPECT_TRUE(fs::exists(blockman->BlockFilePath({2, 0})));
    blockman->m_have_pruned = true;
    blockman->RemoveEmptyPrunedFiles();
    EXPECT_FALSE(fs::exists(blockman->BlockFilePath({2, 0})));
}

TEST_F(PruneTest, SnapshotChainstateKeepsBlocksBelowItsBase)
{
    auto blockman = Make(ALL_ONES);
    TenFiles(*blockman);
    FakeChainman chainman{*blockman};
    FakeChainstate background{300, ChainstateRole::BACKGROUND}, snapshot{5000, ChainstateRole::ASSUMEDVALID};
    chainman.chainstates = {&background, &snapshot};
    chainman.snapshot_base = 450;
    std::set<int> pruned;
    // The range for the snapshot chain state runs from 451 to 800, and a file has to lie in it as
    // a whole. File 4 starts at 400, below the range, and file 8 ends at 899, above it.
    blockman->FindFilesToPruneManual(pruned, 800, snapshot, chainman);
    // Files 5..7 lie above the base (heights 500..799); file 4 holds the base itself.
    EXPECT_EQ(pruned, (std::set<int>{5, 6, 7}));
}

TEST_F(PruneTest, ReindexInPruneModeCleansUnusableFiles)
{
    for (const char* name : {"blk00000.dat", "blk00001.dat", "blk00003.dat", "blk00004.dat", "rev00000.dat", "rev00003.dat",
                             "abc00002.dat", "blk0000x.txt"}) {
        Touch(dir / "blocks" / name);
    }
    std::filesystem::create_directory(dir / "blocks" / "blk00002.dat");
    // The cleanup runs while the manager is constructed. Block files are kept as an unbroken run
    // from 0: number 2 is a directory and not a regular file, so the run ends after 1, and 3 and 4
    // go. Undo files go even where their block file stays, as rev00000.dat shows.
    auto blockman = Make(550 * MiB, ALL_ONES, /*wipe=*/true);
    EXPECT_FALSE(blockman->m_files_indexed);
    for (const char* kept : {"blk00000.dat", "blk00001.dat", "abc00002.dat", "blk0000x.txt", "blk00002.dat"}) {
        EXPECT_TRUE(fs::exists(dir / "blocks" / kept)) << kept;
    }
    for (const char* gone : {"blk00003.dat", "blk00004.dat", "rev00000.dat", "rev00003.dat"}) {
        EXPECT_FALSE(fs::exists(dir / "blocks" / gone)) << gone;
    }
}

TEST_F(PruneTest, ImportBlocksReindexesAndActivates)
{
    auto blockman = Make(0, ALL_ONES, /*wipe=*/true);
    ASSERT_FALSE(blockman->m_files_indexed);
    // Reindexing counts up from 0 until a block file is not there, so three files give three
    // rounds and no message about number 3.
    for (int i = 0; i < 3; ++i) Touch(blockman->BlockFilePath({i, 0}));
    const fs::path extra = dir / "extra.dat";
    Touch(extra);

    FakeChainman chainman{*blockman};
    FakeChainstate chainstate{0, ChainstateRole::NORMAL};
    chainman.chainstates = {&chainstate};
    {
        LogCapture log;
        node::ImportBlocks(chainman, {dir / "missing.dat", extra});
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(log.Contains(tinyformat::formatString("Reindexing block file blk%05u.dat...", i)));
        EXPECT_FALSE(log.Contains("blk00003.dat"));
        EXPECT_TRUE(log.Contains("Reindexing finished"));
        EXPECT_TRUE(log.Contains("Could not open blocks file " + PathToUtf8String(dir / "missing.dat")));
        EXPECT_TRUE(log.Contains("Importing blocks file " + PathToUtf8String(extra)));
    }
    // The block files come before the imports. The absent file adds no element here: it is logged
    // and passed over, and the import after it still runs.
    EXPECT_EQ(chainman.loaded, (std::vector<int>{0, 1, 2, -1}));
    EXPECT_TRUE(blockman->m_files_indexed);
    EXPECT_FALSE(blockman->m_importing);
    EXPECT_EQ(chainstate.genesis_loads, 1);
    EXPECT_EQ(chainstate.activations, 1);
    EXPECT_FALSE(WITH_LOCK(cs_main, return blockman->GetBlockTreeDB()->HasReindexFlag()));

    // A failed activation is fatal.
    chainstate.activate_ok = false;
    node::ImportBlocks(chainman, {});
    ASSERT_EQ(notifications.FatalErrors().size(), 1u);
    EXPECT_EQ(notifications.FatalErrors()[0], "Failed to connect best block (bad-thing, details).");
}

TEST_F(PruneTest, FinishedReindexLeavesTheIndexItBuiltOnDisk)
{
    // The reindex flag is the only record that the index on disk is incomplete: once it is gone,
    // the entries the reindex made must be there after a crash too.
    const CBlock& genesis{params->GenesisBlock()};
    {
        auto blockman = Make(0, ALL_ONES, /*wipe=*/true);
        Touch(blockman->BlockFilePath({0, 0}));
        FakeChainman chainman{*blockman};
        FakeChainstate chainstate{0, ChainstateRole::NORMAL};
        chainman.chainstates = {&chainstate};
        // Plays the part of the loader by entering the genesis block in the index and the file
        // statistics, so that there is something to lose. It can use pos unchecked, since the
        // import list is empty and a reindex passes a position.
        chainman.on_load = [&](FlatFilePos* pos) {
            LOCK(cs_main);
            CBlockIndex* best{nullptr};
            CBlockIndex* index{blockman->AddHeaderToIndex(genesis, best)};
            index->nTx = 1;
            index->nFile = pos->nFile;
            index->nDataPos = 8;
            index->nStatus |= BLOCK_HAVE_DATA;
            blockman->RecordBlockPosition(genesis, 0, FlatFilePos{pos->nFile, 8});
        };
        node::ImportBlocks(chainman, {});
        ASSERT_TRUE(blockman->m_files_indexed);
        // The block manager goes away without a flush, as in a crash.
    }
    // Opened without wipe, this manager sees what ImportBlocks itself had written. An absent flag
    // together with an absent entry would mean a node that takes an incomplete index for a
    // finished one.
    auto blockman = Make(0);
    LOCK(cs_main);
    ASSERT_FALSE(blockman->GetBlockTreeDB()->HasReindexFlag());
    ASSERT_TRUE(blockman->LoadBlockIndexDB(std::nullopt));
    const CBlockIndex* index{blockman->LookupBlockIndex(genesis.GetHash())};
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(index->nStatus & BLOCK_HAVE_DATA);
    EXPECT_EQ(index->nDataPos, 8u);
    EXPECT_EQ(blockman->GetFileInfo(0)->nBlockCount, 1u);
}

TEST_F(PruneTest, ReindexWithoutGenesisBlockIsFatal)
{
    auto blockman = Make(0, ALL_ONES, /*wipe=*/true);
    Touch(blockman->BlockFilePath({0, 0}));
    FakeChainman chainman{*blockman};
    FakeChainstate chainstate{0, ChainstateRole::NORMAL};
    chainstate.genesis_ok = false;
    chainman.chainstates = {&chainstate};
    node::ImportBlocks(chainman, {});
    ASSERT_EQ(notifications.FatalErrors().size(), 1u);
    EXPECT_EQ(notifications.FatalErrors()[0], "Failed to load the genesis block.");
    EXPECT_EQ(chainstate.genesis_loads, 1);
    // Nothing is activated on a chain without its first block.
    EXPECT_EQ(chainstate.activations, 0);
    // The importing flag has to be cleared on the failing path as well, or the manager would still
    // report an import in progress.
    EXPECT_FALSE(blockman->m_importing);
}

TEST_F(PruneTest, InterruptedReindexStaysPending)
{
    auto blockman = Make(0, ALL_ONES, /*wipe=*/true);
    for (int i = 0; i < 3; ++i) Touch(blockman->BlockFilePath({i, 0}));
    FakeChainman chainman{*blockman};
    FakeChainstate chainstate{0, ChainstateRole::NORMAL};
    chainman.chainstates = {&chainstate};
    chainman.interrupt_after_first = true;
    chainman.m_interrupt = &interrupt;
    LogCapture log;
    node::ImportBlocks(chainman, {});
    EXPECT_TRUE(log.Contains("Interrupt requested. Exit ImportBlocks"));
    EXPECT_EQ(chainman.loaded, (std::vector<int>{0}));
    // File 0 was loaded but the index is not complete, so both the member and the stored flag
    // still call for a reindex at the next start, and activation is left out.
    EXPECT_FALSE(blockman->m_files_indexed);
    EXPECT_FALSE(blockman->m_importing);
    EXPECT_TRUE(WITH_LOCK(cs_main, return blockman->GetBlockTreeDB()->HasReindexFlag()));
    EXPECT_EQ(chainstate.activations, 0);
}

} // namespace
