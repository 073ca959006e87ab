// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/blockstorage.h>

#include <logging.h>
#include <pow.h>
#include <test/lib/scratch_dir.h>
#include <test/storage/blockstorage_test_util.h>
#include <test/util/log_capture.h>
#include <tinyformat.h>
#include <txdb.h>
#include <util/signalinterrupt.h>

#include <gtest/gtest.h>

#include <fstream>

#include <limits>
#include <memory>
#include <vector>

using node::BlockfileType;
using node::BlockManager;
using node::BlockManagerTestAccess;
using node::PruneLockInfo;

namespace {

// Checks that a block index written to disk comes back intact after a restart, and that damaged
// records make the load fail with a telling log line. The usual path is to fill the database
// through one BlockManager, let it go out of scope, perhaps edit records by hand, and call
// LoadBlockIndexDB on a new manager over the same directory. Block hashes, not entry pointers,
// link the two halves, since entries belong to the manager that made them. The directory,
// interrupt and notifications live in the fixture, so changes to them carry over to the next
// manager.
class BlockIndexLoadTest : public ::testing::Test
{
protected:
    BlockIndexLoadTest() { std::filesystem::create_directories(dir / "blocks"); }

    // Calling this again once the first manager is gone acts as a restart on the same paths.
    // Callers end the old manager's scope first, because both would open the database in
    // blocks/index.
    std::unique_ptr<BlockManager> Make(const CChainParams& chain)
    {
        return std::make_unique<BlockManager>(
            interrupt, BlockManager::Options{.chainparams = chain,
                                             .blocks_xor = true,
                                             .blocks_dir = dir / "blocks",
                                             .notifications = notifications,
                                             .block_tree_db_params = DBParams{.path = dir / "blocks" / "index", .cache_bytes = 1 << 20}});
    }
    std::unique_ptr<BlockManager> Make() { return Make(*params); }

    /** Stores the genesis block and `n` blocks on top of it, with their data, and persists the index. */
    std::vector<uint256> StoreChain(BlockManager& blockman, int n)
    {
        std::vector<uint256> hashes;
        LOCK(cs_main);
        CBlockIndex* best{nullptr};
        CBlock block{params->GenesisBlock()};
        for (int h = 0; h <= n; ++h) {
            if (h > 0) block = MakeTestBlock(*params, hashes.back(), 50, static_cast<uint32_t>(h));
            CBlockIndex* index = blockman.AddHeaderToIndex(block, best);
            // WriteBlock gets the block and height but not the index entry, so its result is
            // copied into the entry by hand. Without the position, the transaction count and
            // BLOCK_HAVE_DATA, the stored record would describe a bare header, with no file to
            // check and no transactions to count.
            const FlatFilePos pos = blockman.WriteBlock(block, h);
            index->nFile = pos.nFile;
            index->nDataPos = pos.nPos;
            index->nTx = static_cast<uint32_t>(block.vtx.size());
            index->nStatus |= BLOCK_HAVE_DATA;
            hashes.push_back(block.GetHash());
        }
        // Writes the entries once their fields are final. EXPECT is used because GoogleTest's
        // fatal ASSERT macros return without a value and so cannot stand in a function that
        // returns one.
        EXPECT_TRUE(blockman.PersistBlockIndex());
        return hashes;
    }

    ScratchDir dir;
    std::unique_ptr<const CChainParams> params{RegTestParams()};
    RecordingNotifications notifications;
    util::SignalInterrupt interrupt;
};

TEST_F(BlockIndexLoadTest, PersistAndReload)
{
    std::vector<uint256> hashes;
    std::vector<CBlockFileInfo> files;
    {
        auto blockman = Make();
        hashes = StoreChain(*blockman, 6);
        files = BlockManagerTestAccess::FileInfo(*blockman);
    }
    auto blockman = Make();
    LOCK(cs_main);
    LogCapture log;
    ASSERT_TRUE(blockman->LoadBlockIndexDB(std::nullopt));
    EXPECT_TRUE(log.Contains("LoadBlockIndexDB: last block file = 0"));
    EXPECT_TRUE(log.Contains("Checking all blk files are present..."));
    EXPECT_EQ(BlockManagerTestAccess::FileInfo(*blockman), files);
    EXPECT_EQ(BlockManagerTestAccess::Cursor(*blockman, BlockfileType::NORMAL)->file_num, 0);
    EXPECT_FALSE(blockman->m_have_pruned);
    EXPECT_TRUE(blockman->m_files_indexed);

    uint32_t time_max{0};
    for (size_t h = 0; h < hashes.size(); ++h) {
        const CBlockIndex* index = blockman->LookupBlockIndex(hashes[h]);
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(index->nHeight, static_cast<int>(h));
        EXPECT_EQ(index->pprev, h ? blockman->LookupBlockIndex(hashes[h - 1]) : nullptr);
        // Work adds up from the genesis block, and the blocks here have equal difficulty, so the
        // total at height h is h + 1 times the work of one block: four times at height 3. The
        // transaction total follows the same pattern with one transaction per block.
        EXPECT_EQ(index->nChainWork, BlockWork(*index) * arith_uint256{h + 1});
        EXPECT_EQ(index->m_chain_tx_count, h + 1);
        // chain_time_max is the highest time on the path from the genesis block, not the block's
        // own time, so the loop keeps a running maximum to compare with.
        time_max = std::max(time_max, index->nTime);
        EXPECT_EQ(index->chain_time_max, time_max);
        EXPECT_TRUE(index->nStatus & BLOCK_HAVE_DATA);
        if (h >= 2) {
            EXPECT_NE(index->pskip, nullptr);
        }
        CBlock read;
        // Reading the block at the loaded position and matching its hash shows that nFile and
        // nDataPos survived, and that the new manager can read files written with blocks_xor on.
        EXPECT_TRUE(blockman->ReadBlock(read, FlatFilePos{index->nFile, index->nDataPos}, hashes[h]));
    }
    EXPECT_TRUE(blockman->m_unlinked_blocks.empty());
    EXPECT_TRUE(BlockManagerTestAccess::DirtyEntries(*blockman).empty());
}

TEST_F(BlockIndexLoadTest, OwnGenesisSkipsTheWorkCheck)
{
    // Testnet3's genesis bits lie above its proof-of-work limit; its own genesis still loads.
    const auto testnet = CChainParams::MakeTestNet3();
    const CBlock& genesis = testnet->GenesisBlock();
    ASSERT_FALSE(CheckProofOfWork(genesis.GetHash(), genesis.nBits, testnet->GetConsensus()));
    {
        auto blockman = Make(*testnet);
        LOCK(cs_main);
        CBlockIndex* best{nullptr};
        blockman->AddHeaderToIndex(genesis, best);
        ASSERT_TRUE(blockman->PersistBlockIndex());
    }
    {
        auto blockman = Make(*testnet);
        LOCK(cs_main);
        ASSERT_TRUE(blockman->LoadBlockIndexDB(std::nullopt));
        EXPECT_NE(blockman->LookupBlockIndex(genesis.GetHash()), nullptr);
    }
    // Another header with the same kind of bits does not.
    {
        auto blockman = Make(*testnet);
        LOCK(cs_main);
        ASSERT_TRUE(blockman->LoadBlockIndexDB(std::nullopt));
        CBlock other{genesis};
        // The previous hash is part of the header, so the copy gets a hash of its own and counts
        // as a different block while keeping the genesis bits.
        other.hashPrevBlock = genesis.GetHash();
        CBlockIndex* best{nullptr};
        blockman->AddHeaderToIndex(other, best);
        ASSERT_TRUE(blockman->PersistBlockIndex());
    }
    auto blockman = Make(*testnet);
    LOCK(cs_main);
    LogCapture log;
    EXPECT_FALSE(blockman->LoadBlockIndexDB(std::nullopt));
    EXPECT_TRUE(log.Contains("LoadBlockIndexGuts: CheckProofOfWork failed"));
}

TEST_F(BlockIndexLoadTest, HostileFileCountIsRefused)
{
    {
        auto blockman = Make();
        StoreChain(*blockman, 2);
    }
    // The stored number is that of the last block file, so the list needs one element more than it
    // says. The largest int would overflow on that addition, 3 + 1024 + 1 is the first number over
    // the limit, and -5 cannot be a file number. Each round overwrites the record of the round
    // before.
    for (const int count : {std::numeric_limits<int>::max(), 3 + 1024 + 1, -5}) {
        {
            auto blockman = Make();
            LOCK(cs_main);
            ASSERT_TRUE(blockman->GetBlockTreeDB()->Store(uint8_t{'l'}, count));
        }
        auto blockman = Make();
        LOCK(cs_main);
        LogCapture log;
        EXPECT_FALSE(blockman->LoadBlockIndexDB(std::nullopt)) << count;
        EXPECT_TRUE(log.Contains("the database is corrupt")) << count;
        // The number has to be refused before the list is sized by it; a list that had already
        // grown would show up here.
        EXPECT_LE(BlockManagerTestAccess::FileInfo(*blockman).size(), 1u);
    }
    // The largest plausible number is accepted.
    {
        auto blockman = Make();
        LOCK(cs_main);
        ASSERT_TRUE(blockman->GetBlockTreeDB()->Store(uint8_t{'l'}, 3 + 1024));
    }
    auto blockman = Make();
    LOCK(cs_main);
    EXPECT_TRUE(blockman->LoadBlockIndexDB(std::nullopt));
    EXPECT_EQ(BlockManagerTestAccess::FileInfo(*blockman).size(), 3u + 1024 + 1);
}

// With the last-file record gone, the load has to follow the statistics records themselves upward:
// 0, 1 and 2 exist and 3 does not, which gives three elements.
TEST_F(BlockIndexLoadTest, StatisticsBeyondTheLastFileAndMissingRecord)
{
    {
        auto blockman = Make();
        StoreChain(*blockman, 1);
        LOCK(cs_main);
        CBlockFileInfo extra;
        extra.nBlockCount = 9;
        const CBlockFileInfo* p = &extra;
        // Statistics of files 1 and 2 without moving the last-file record, then drop that record.
        ASSERT_TRUE(blockman->GetBlockTreeDB()->CommitIndexBatch({{1, p}, {2, p}}, 0, {}, {}));
        ASSERT_TRUE(blockman->GetBlockTreeDB()->Remove(uint8_t{'l'}));
    }
    auto blockman = Make();
    LOCK(cs_main);
    ASSERT_TRUE(blockman->LoadBlockIndexDB(std::nullopt));
    const auto info = BlockManagerTestAccess::FileInfo(*blockman);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[2].nBlockCount, 9u);
    EXPECT_EQ(BlockManagerTestAccess::Cursor(*blockman, BlockfileType::NORMAL)->file_num, 2);
}

// Loads a four-block chain with a failed block and a block without transactions in the middle, and
// traces both effects upward. Totals run 1, then 1 + 1 = 2, then 0 at height 2 for want of a
// count, and 0 at height 3 because its parent has no total, whatever its own count says.
TEST_F(BlockIndexLoadTest, DerivedFieldsOfBrokenChains)
{
    std::vector<uint256> hashes;
    {
        auto blockman = Make();
        LOCK(cs_main);
        CBlockIndex* best{nullptr};
        std::vector<CBlockIndex*> chain;
        CBlock block{params->GenesisBlock()};
        for (int h = 0; h <= 3; ++h) {
            if (h > 0) block = MakeTestBlock(*params, hashes.back(), 0, static_cast<uint32_t>(h));
            chain.push_back(blockman->AddHeaderToIndex(block, best));
            hashes.push_back(block.GetHash());
        }
        // Height 1 failed; height 2 has no transaction count; height 3 has data and a count.
        chain[0]->nTx = 1;
        chain[1]->nTx = 1;
        chain[1]->nStatus |= BLOCK_FAILED_VALID;
        // After the loop, block still holds the one at height 3. Its data is written for real,
        // because the load looks for the file of an entry that has BLOCK_HAVE_DATA.
        const FlatFilePos pos = blockman->WriteBlock(block, 3);
        chain[3]->nTx = 1;
        chain[3]->nFile = pos.nFile;
        chain[3]->nDataPos = pos.nPos;
        chain[3]->nStatus |= BLOCK_HAVE_DATA;
        ASSERT_TRUE(blockman->PersistBlockIndex());
    }
    auto blockman = Make();
    LOCK(cs_main);
    ASSERT_TRUE(blockman->LoadBlockIndexDB(std::nullopt));
    CBlockIndex* entries[4];
    for (int h = 0; h < 4; ++h) entries[h] = blockman->LookupBlockIndex(hashes[static_cast<size_t>(h)]);
    EXPECT_EQ(entries[1]->m_chain_tx_count, 2u);
    EXPECT_EQ(entries[2]->m_chain_tx_count, 0u);
    EXPECT_EQ(entries[3]->m_chain_tx_count, 0u);
    EXPECT_EQ(blockman->m_unlinked_blocks.count(entries[2]), 1u);
    EXPECT_EQ(blockman->m_unlinked_blocks.begin()->second, entries[3]);
    EXPECT_TRUE(entries[2]->nStatus & BLOCK_FAILED_DESCENDANT);
    EXPECT_TRUE(entries[3]->nStatus & BLOCK_FAILED_DESCENDANT);
    EXPECT_FALSE(entries[1]->nStatus & BLOCK_FAILED_DESCENDANT);
    // The two descendants changed status during the load, so they wait for the next index write.
    // Height 1 was read with its failure flag already set and needs none.
    const auto dirty = BlockManagerTestAccess::DirtyEntries(*blockman);
    EXPECT_TRUE(dirty.contains(entries[2]) && dirty.contains(entries[3]));
    EXPECT_FALSE(dirty.contains(entries[1]));
}

// The parts share one directory, and their order matters. The first three put back what they
// change, but the record removed in the last one stays gone, so a part added after it would meet a
// broken index.
TEST_F(BlockIndexLoadTest, LoadFailures)
{
    std::vector<uint256> hashes;
    {
        auto blockman = Make();
        hashes = StoreChain(*blockman, 3);
    }
    {
        // Unknown snapshot base.
        auto blockman = Make();
        LOCK(cs_main);
        EXPECT_FALSE(blockman->LoadBlockIndexDB(uint256::ONE));
        ASSERT_EQ(notifications.FatalErrors().size(), 1u);
        EXPECT_EQ(notifications.FatalErrors()[0], "Assumeutxo data not found for the given blockhash '" + uint256::ONE.ToString() + "'.");
    }
    {
        // An interrupt stops the load.
        auto blockman = Make();
        // The interrupt belongs to the fixture and is handed to later managers too. Without the
        // Reset below, the loads that follow would stop for this reason and hide their own.
        ASSERT_TRUE(interrupt.Trigger());
        LOCK(cs_main);
        EXPECT_FALSE(blockman->LoadBlockIndexDB(std::nullopt));
        ASSERT_TRUE(interrupt.Reset());
    }
    {
        // A referenced block file that is gone.
        std::filesystem::rename(dir / "blocks" / "blk00000.dat", dir / "blk00000.dat");
        auto blockman = Make();
        LOCK(cs_main);
        LogCapture log;
        EXPECT_FALSE(blockman->LoadBlockIndexDB(std::nullopt));
        EXPECT_TRUE(log.Contains("Unable to open file"));
        std::filesystem::rename(dir / "blk00000.dat", dir / "blocks" / "blk00000.dat");
    }
    {
        // A gap in the heights: drop the record of height 2 and keep 0, 1 and 3.
        auto blockman = Make();
        LOCK(cs_main);
        ASSERT_TRUE(blockman->GetBlockTreeDB()->Remove(std::make_pair(uint8_t{'b'}, hashes[2])));
        // The entry of height 3 still names its parent, which comes back as an empty entry at
        // height 0: the heights then run 0, 0, 1, 3.
    }
    auto blockman = Make();
    LOCK(cs_main);
    LogCapture log;
    EXPECT_FALSE(blockman->LoadBlockIndexDB(std::nullopt));
    EXPECT_TRUE(log.Contains("LoadBlockIndex: block index is non-contiguous, index of height 2 missing"));
}

TEST_F(BlockIndexLoadTest, EntryBeyondTheFileStatistics)
{
    const std::vector<uint256> hashes = [&] {
        auto blockman = Make();
        return StoreChain(*blockman, 2);
    }();
    // An entry whose file has no statistics.
    {
        auto blockman = Make();
        LOCK(cs_main);
        ASSERT_TRUE(blockman->LoadBlockIndexDB(std::nullopt));
        CBlockIndex* index = blockman->LookupBlockIndex(hashes[1]);
        index->nFile = 3;
        // PersistBlockIndex writes the entries in this set. nFile was changed directly, so the
        // entry has to be added by hand or the change would not reach the disk.
        blockman->m_dirty_index_entries.insert(index);
        ASSERT_TRUE(blockman->PersistBlockIndex());
        // Gives block file 3 a body of one byte, so that the load does not fail on an absent file
        // instead. The temporary stream closes it at the end of the statement.
        std::ofstream{blockman->BlockFilePath({3, 0})} << "x";
    }
    auto blockman = Make();
    LOCK(cs_main);
    LogCapture log;
    EXPECT_FALSE(blockman->LoadBlockIndexDB(std::nullopt));
    EXPECT_TRUE(log.Contains("refers to block file 3, which has no statistics; the database is corrupt"));
}

TEST_F(BlockIndexLoadTest, HeightThatDoesNotFollowTheParentIsCorruption)
{
    // Records rewritten by hand with a height other than their parent's plus one, or a chain that
    // does not start at 0. None of them leaves a gap in the heights, so only the parent link shows
    // the damage.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> rewrites; // (block of the chain, stored height)
        int reported_block, reported_height, parent_height; // a parent height of -1: no parent
    };
    // In the first case the stored heights become 0, 1, 2, 3, 3, and block 4 has 3 where its
    // parent's 3 calls for 4. In the second they are 0, 1, 1, 2, 3: block 2 breaks the rule while
    // blocks 3 and 4 follow their parents correctly, so the first bad link is the one reported.
    const std::vector<Case> cases{
        {"tip at its parent's height", {{4, 3}}, 4, 3, 3},
        {"a run shifted down by one", {{2, 1}, {3, 2}, {4, 3}}, 2, 1, 1},
        {"first block at the genesis height", {{1, 0}, {2, 1}, {3, 2}, {4, 3}}, 1, 0, 0},
        // Every link sound, but the chain starts above height 0: skip links would reach below it.
        {"whole chain one higher", {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, 0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case needs a fresh chain, as the database of the case before holds altered
        // heights. The manager of that round is already destroyed here.
        std::filesystem::remove_all(dir / "blocks");
        std::filesystem::create_directories(dir / "blocks");
        std::vector<uint256> hashes;
        {
            auto blockman = Make();
            hashes = StoreChain(*blockman, 4);
            LOCK(cs_main);
            for (const auto& [block, height] : c.rewrites) {
                const auto key = std::make_pair(uint8_t{'b'}, hashes[static_cast<size_t>(block)]);
                CDiskBlockIndex record;
                ASSERT_TRUE(blockman->GetBlockTreeDB()->Read(key, record));
                // The height is not part of the block header, so the hash and its proof of work
                // still match and the load gets as far as the height check.
                record.nHeight = height;
                ASSERT_TRUE(blockman->GetBlockTreeDB()->Store(key, record));
            }
        }
        auto blockman = Make();
        LOCK(cs_main);
        LogCapture log;
        EXPECT_FALSE(blockman->LoadBlockIndexDB(std::nullopt));
        const std::string hash = hashes[static_cast<size_t>(c.reported_block)].ToString();
        EXPECT_TRUE(log.Contains(
            c.parent_height < 0
                ? tinyformat::formatString("LoadBlockIndex: block index entry %s has height %d but no parent; the database is corrupt",
                                           hash, c.reported_height)
                : tinyformat::formatString("LoadBlockIndex: block index entry %s has height %d but its parent has height %d; "
                                           "the database is corrupt",
                                           hash, c.reported_height, c.parent_height)));
    }
}

TEST_F(BlockIndexLoadTest, FlagsAndReindexMarker)
{
    {
        auto blockman = Make();
        StoreChain(*blockman, 1);
        LOCK(cs_main);
        ASSERT_TRUE(blockman->GetBlockTreeDB()->StoreFlag("prunedblockfiles", true));
        ASSERT_TRUE(blockman->GetBlockTreeDB()->SetReindexFlag(true));
    }
    auto blockman = Make();
    LOCK(cs_main);
    LogCapture log;
    // A pending reindex does not make the load fail. It shows in m_files_indexed, which is false
    // so that the block files are read again.
    ASSERT_TRUE(blockman->LoadBlockIndexDB(std::nullopt));
    EXPECT_TRUE(blockman->m_have_pruned);
    EXPECT_TRUE(log.Contains("LoadBlockIndexDB(): Block files have previously been pruned"));
    EXPECT_FALSE(blockman->m_files_indexed);
}

TEST_F(BlockIndexLoadTest, PruneLocksPersistence)
{
    {
        auto blockman = Make();
        LOCK(cs_main);
        // A temporary lock is never written, not even with sync.
        ASSERT_TRUE(blockman->UpdatePruneLock("temp", PruneLockInfo{.desc = "t", .height_first = 1, .height_last = 2, .temporary = true}, /*sync=*/true));
        // A stored lock written at once.
        ASSERT_TRUE(blockman->UpdatePruneLock("kept", PruneLockInfo{.desc = "k", .height_first = 10, .height_last = 20, .temporary = false}, true));
        // A non-temporary lock without sync reaches the disk with the next index write.
        ASSERT_TRUE(blockman->UpdatePruneLock("later", PruneLockInfo{.desc = "l", .height_first = 30, .height_last = 40, .temporary = false}));
        ASSERT_TRUE(blockman->PersistBlockIndex());
        // A stored lock turned temporary loses its record at once.
        ASSERT_TRUE(blockman->UpdatePruneLock("gone", PruneLockInfo{.desc = "", .height_first = 5, .height_last = std::numeric_limits<uint64_t>::max(), .temporary = false}, true));
        ASSERT_TRUE(blockman->UpdatePruneLock("gone", PruneLockInfo{.desc = "", .height_first = 5, .height_last = std::numeric_limits<uint64_t>::max(), .temporary = true}));
        EXPECT_TRUE(blockman->HasPruneLock("gone"));
        // Deleting a name that does not exist succeeds.
        EXPECT_TRUE(blockman->DeletePruneLock("never"));
    }
    auto blockman = Make();
    LOCK(cs_main);
    ASSERT_TRUE(blockman->LoadBlockIndexDB(std::nullopt));
    EXPECT_FALSE(blockman->HasPruneLock("temp"));
    EXPECT_FALSE(blockman->HasPruneLock("gone"));
    EXPECT_TRUE(blockman->HasPruneLock("kept"));
    EXPECT_TRUE(blockman->HasPruneLock("later"));
    // The read-back lock still protects its range (heights 10..20 plus the margin).
    CBlockFileInfo file;
    file.nBlockCount = 1;
    // Neither 10..20 nor 30..40 touches 25..28 by itself. With ten heights of margin the first
    // reaches up to 30 and the second down to 20, so either of the two restored locks would keep
    // this file.
    file.nLowestHeight = 25;
    file.nHighestHeight = 28;
    EXPECT_TRUE(blockman->DoPruneLocksForbidPruning(file));
    ASSERT_TRUE(blockman->DeletePruneLock("kept"));
    ASSERT_TRUE(blockman->DeletePruneLock("later"));
    // The old manager has to close the database before the next one opens it. Deleting a lock must
    // also remove its record, or the lock would be back after this reload.
    blockman.reset();
    auto reloaded = Make();
    ASSERT_TRUE(reloaded->LoadBlockIndexDB(std::nullopt));
    EXPECT_FALSE(reloaded->HasPruneLock("kept"));
}

} // namespace
