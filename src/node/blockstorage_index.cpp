// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/blockstorage.h>

#include <consensus/validation.h>
#include <kernel/notifications_interface.h>
#include <logging.h>
#include <tinyformat.h>
#include <txdb.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/translation.h>

#include <algorithm>
#include <cstdint>

namespace node {

BlockManager::BlockManager(const util::SignalInterrupt& interrupt, Options opts)
    : m_prune_mode{opts.prune_target_bytes > 0},
      m_file_obfuscation{InitBlocksdirXorKey(opts)},
      m_opts{std::move(opts)},
      m_block_files{m_opts.blocks_dir, "blk", m_opts.fast_prune ? FAST_PRUNE_BLOCK_FILE_CHUNK_BYTES : BLOCK_FILE_CHUNK_BYTES},
      m_undo_files{m_opts.blocks_dir, "rev", UNDO_FILE_CHUNK_BYTES},
      m_interrupt_signal{interrupt}
{
    m_block_tree_db = std::make_unique<kernel::BlockTreeDB>(m_opts.block_tree_db_params);
    if (m_opts.block_tree_db_params.wipe_data) {
        // Database failures throw (dbwrapper_error); the result is always true.
        (void)m_block_tree_db->SetReindexFlag(true);
        m_files_indexed = false;
        if (m_prune_mode) CleanupBlockRevFiles();
    }
}

BlockManager::~BlockManager() = default;

bool BlockManager::PersistBlockIndex()
{
    AssertLockHeld(::cs_main);
    kernel::BlockFileInfoList files;
    std::vector<const CBlockIndex*> blocks;
    int last_file;
    {
        // The pointers into the statistics stay valid after the lock is released: the vector only
        // grows when a block is stored, which happens under cs_main, held here.
        LOCK(cs_LastBlockFile);
        files.reserve(m_dirty_file_numbers.size());
        for (const int file : m_dirty_file_numbers) files.emplace_back(file, &m_blockfile_info.at(static_cast<size_t>(file)));
        m_dirty_file_numbers.clear();
        last_file = MaxCursorFile();
    }
    blocks.assign(m_dirty_index_entries.begin(), m_dirty_index_entries.end());
    m_dirty_index_entries.clear();
    // The records are built here, under cs_main, which guards the entries' status and positions.
    return m_block_tree_db->CommitIndexBatch(files, last_file, kernel::BlockIndexRecords(blocks), m_prune_locks);
}

bool BlockManager::LoadBlockIndex(const std::optional<uint256>& snapshot_blockhash)
{
    AssertLockHeld(::cs_main);
    if (!m_block_tree_db->LoadBlockIndexGuts(
            m_opts.chainparams.GetConsensus(),
            [this](const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) { return this->GetOrCreateIndexEntry(hash); },
            m_interrupt_signal)) {
        return false;
    }
    if (!m_block_tree_db->LoadPruneLocks(m_prune_locks, m_interrupt_signal)) return false;

    if (snapshot_blockhash) {
        const auto& snapshots = m_opts.chainparams.Snapshots();
        const auto it = std::find_if(snapshots.begin(), snapshots.end(),
                                     [&](const SnapshotData& data) { return data.blockhash == *snapshot_blockhash; });
        if (it == snapshots.end()) {
            m_opts.notifications.fatalError(tinyformat::formatBilingual("Assumeutxo data not found for the given blockhash '%s'.",
                                                                        snapshot_blockhash->ToString()));
            return false;
        }
        CBlockIndex* base = LookupBlockIndex(*snapshot_blockhash);
        if (base == nullptr) {
            // A snapshot chain state exists only for a known base block; its absence means the
            // index on disk does not belong to the snapshot.
            LogError("%s: snapshot base block %s is not in the block index\n", "LoadBlockIndex", snapshot_blockhash->ToString());
            return false;
        }
        m_snapshot_height = it->height;
        base->m_chain_tx_count = it->chain_tx_count;
        LogInfo("[snapshot] set m_chain_tx_count=%d for %s\n", it->chain_tx_count, snapshot_blockhash->ToString());
    } else {
        m_snapshot_height.reset();
    }
    Assert(m_snapshot_height.has_value() == snapshot_blockhash.has_value());

    std::vector<CBlockIndex*> entries{ListIndexEntries()};
    std::sort(entries.begin(), entries.end(), CompareBlockIndexByHeight);

    CBlockIndex* previous{nullptr};
    for (CBlockIndex* pindex : entries) {
        if (m_interrupt_signal.IsTriggered()) return false;
        if (previous && pindex->nHeight > previous->nHeight + 1) {
            LogError("%s: block index is non-contiguous, index of height %d missing\n", "LoadBlockIndex", previous->nHeight + 1);
            return false;
        }
        // Chain work, time maxima and skip links below build on the parent having been walked
        // already, which the sort by height only ensures when heights rise by one per link; skip
        // links also need every chain to start at height 0, as an entry without parent does.
        if (pindex->pprev && static_cast<int64_t>(pindex->nHeight) != int64_t{pindex->pprev->nHeight} + 1) {
            LogError("%s: block index entry %s has height %d but its parent has height %d; the database is corrupt\n",
                     "LoadBlockIndex", pindex->GetBlockHash().ToString(), pindex->nHeight, pindex->pprev->nHeight);
            return false;
        }
        if (!pindex->pprev && pindex->nHeight != 0) {
            LogError("%s: block index entry %s has height %d but no parent; the database is corrupt\n",
                     "LoadBlockIndex", pindex->GetBlockHash().ToString(), pindex->nHeight);
            return false;
        }
        previous = pindex;
        pindex->nChainWork = (pindex->pprev ? pindex->pprev->nChainWork : arith_uint256{}) + BlockWork(*pindex);
        if (pindex->pprev == nullptr) {
            pindex->chain_time_max = pindex->nTime;
            if (pindex->nTx > 0) pindex->m_chain_tx_count = pindex->nTx;
            continue;
        }
        pindex->chain_time_max = std::max(pindex->pprev->chain_time_max, pindex->nTime);
        if (pindex->nTx > 0) {
            if (m_snapshot_height && pindex->nHeight == *m_snapshot_height && pindex->GetBlockHash() == *snapshot_blockhash) {
                Assert(pindex->m_chain_tx_count > 0);
            } else if (pindex->pprev->m_chain_tx_count > 0) {
                pindex->m_chain_tx_count = pindex->pprev->m_chain_tx_count + pindex->nTx;
            } else {
                pindex->m_chain_tx_count = 0;
                if (pindex->nStatus & BLOCK_HAVE_DATA) AddUnlinkedBlock(pindex);
            }
        }
        if (!(pindex->nStatus & BLOCK_FAILED_MASK) && (pindex->pprev->nStatus & BLOCK_FAILED_MASK)) {
            pindex->nStatus |= BLOCK_FAILED_DESCENDANT;
            m_dirty_index_entries.insert(pindex);
        }
        pindex->BuildSkipPointer();
    }
    return true;
}

bool BlockManager::FilePresent(const FlatFileSeq& seq, int file)
{
    FILE* handle = seq.Open(FlatFilePos{file, 0}, /*read_only=*/true);
    if (handle == nullptr) return false;
    AutoFile closer{handle};
    return true;
}

bool BlockManager::LoadBlockIndexDB(const std::optional<uint256>& snapshot_blockhash)
{
    AssertLockHeld(::cs_main);
    if (!LoadBlockIndex(snapshot_blockhash)) return false;

    int max_blockfile_num{0};
    // A new database has no record and the number stays 0; statistics stored past a number that
    // does not read are still picked up by the loop over later files below.
    if (!m_block_tree_db->LoadLastFileNumber(max_blockfile_num)) max_blockfile_num = 0;
    // Every block file below the last one was left because it held at least one block, and a
    // block index entry is never removed, so the number cannot plausibly exceed the number of
    // entries by more than the cursors' fresh files. A larger number is corruption, and trusting
    // it would size the statistics vector from a value read off the disk.
    const uint64_t plausible_max_file{static_cast<uint64_t>(m_block_index.size()) + MAX_EXTRA_BLOCK_FILES};
    if (max_blockfile_num < 0 || static_cast<uint64_t>(max_blockfile_num) > plausible_max_file) {
        LogError("%s: the block tree database names block file %d as the last one, which %u known blocks cannot fill; the database is corrupt\n",
                 "LoadBlockIndexDB", max_blockfile_num, m_block_index.size());
        return false;
    }
    {
        LOCK(cs_LastBlockFile);
        m_blockfile_info.resize(static_cast<size_t>(max_blockfile_num) + 1);
        LogInfo("%s: last block file = %i\n", "LoadBlockIndexDB", max_blockfile_num);
        for (int file = 0; file <= max_blockfile_num; file++) {
            // A file without a record keeps empty statistics (a new database has none for file 0).
            (void)m_block_tree_db->LoadFileInfo(file, m_blockfile_info[static_cast<size_t>(file)]);
        }
        LogInfo("%s: last block file info: %s\n", "LoadBlockIndexDB",
                m_blockfile_info[static_cast<size_t>(max_blockfile_num)].ToString());
        // Statistics beyond the recorded last file, left by an interrupted write.
        for (int file = max_blockfile_num + 1; true; file++) {
            CBlockFileInfo info;
            if (!m_block_tree_db->LoadFileInfo(file, info)) break;
            m_blockfile_info.push_back(info);
        }
    }

    LogInfo("Checking all blk files are present...\n");
    std::set<int> set_blk_data_files;
    for (const auto& [hash, index] : m_block_index) {
        if (index.nStatus & BLOCK_HAVE_DATA) set_blk_data_files.insert(index.nFile);
    }
    const size_t known_files{WITH_LOCK(cs_LastBlockFile, return m_blockfile_info.size())};
    for (const int file : set_blk_data_files) {
        // Undo data and pruning address a file through its statistics; an entry pointing past
        // them comes from a damaged database.
        if (static_cast<size_t>(file) >= known_files) {
            LogError("%s: a block index entry refers to block file %d, which has no statistics; the database is corrupt\n",
                     "LoadBlockIndexDB", file);
            return false;
        }
        if (!FilePresent(m_block_files, file)) return false;
    }

    {
        LOCK(cs_LastBlockFile);
        for (size_t i = 0; i < m_blockfile_info.size(); ++i) {
            const BlockfileType type = m_snapshot_height && m_blockfile_info[i].nHighestHeight >= static_cast<uint32_t>(*m_snapshot_height)
                                           ? BlockfileType::ASSUMED
                                           : BlockfileType::NORMAL;
            m_blockfile_cursors[static_cast<size_t>(type)] = BlockfileCursor{static_cast<int>(i), 0};
        }
    }

    // An absent flag means nothing was ever pruned; the value is left as it was.
    (void)m_block_tree_db->LoadFlag("prunedblockfiles", m_have_pruned);
    if (m_have_pruned) LogInfo("LoadBlockIndexDB(): Block files have previously been pruned\n");

    if (m_block_tree_db->HasReindexFlag()) m_files_indexed = false;
    return true;
}

bool BlockManager::UpdatePruneLock(const std::string& name, const PruneLockInfo& lock_info, bool sync)
{
    AssertLockHeld(::cs_main);
    if (sync && !m_block_tree_db->StorePruneLockRecord(name, lock_info)) {
        LogError("%s: failed to %s prune lock '%s'\n", "UpdatePruneLock", "write", name);
        return false;
    }
    PruneLockInfo& stored = m_prune_locks[name];
    if (lock_info.temporary && !stored.temporary) {
        if (!m_block_tree_db->ErasePruneLockRecord(name)) {
            LogError("%s: failed to %s prune lock '%s'\n", "UpdatePruneLock", "erase", name);
            return false;
        }
    }
    stored = lock_info;
    return true;
}

bool BlockManager::DeletePruneLock(const std::string& name)
{
    AssertLockHeld(::cs_main);
    m_prune_locks.erase(name);
    if (!m_block_tree_db->ErasePruneLockRecord(name)) {
        LogError("%s: failed to %s prune lock '%s'\n", "DeletePruneLock", "erase", name);
        return false;
    }
    return true;
}

namespace {
/** Clears the importing flag on every way out. */
class ImportingNow
{
public:
    explicit ImportingNow(std::atomic<bool>& importing) : m_importing{importing} { Assert(!m_importing.exchange(true)); }
    ~ImportingNow() { m_importing = false; }
    ImportingNow(const ImportingNow&) = delete;
    ImportingNow& operator=(const ImportingNow&) = delete;

private:
    std::atomic<bool>& m_importing;
};
} // namespace

void ImportBlocks(StorageChainstateManager& chainman, const std::vector<fs::path>& import_paths)
{
    // Activating the best chain takes cs_main itself and must not run under it.
    AssertLockNotHeld(::cs_main);
    BlockManager& blockman = chainman.Blocks();
    const util::SignalInterrupt& interrupt = blockman.GetInterrupt();
    ImportingNow importing{blockman.m_importing};

    if (!blockman.m_files_indexed) {
        std::multimap<uint256, FlatFilePos> blocks_with_unknown_parent;
        for (int file = 0; true; ++file) {
            FlatFilePos pos{file, 0};
            if (!fs::exists(blockman.BlockFilePath(pos))) break;
            AutoFile blockfile{blockman.OpenBlockFile(pos, /*read_only=*/true)};
            if (blockfile.IsNull()) break;
            LogInfo("Reindexing block file blk%05u.dat...\n", static_cast<unsigned int>(file));
            chainman.LoadExternalBlockFile(blockfile, &pos, &blocks_with_unknown_parent);
            if (interrupt.IsTriggered()) {
                LogInfo("Interrupt requested. Exit %s\n", "ImportBlocks");
                return;
            }
        }
        {
            LOCK(::cs_main);
            // Without the flag the index on disk counts as complete: what the reindex built must
            // be there first, or a crash before the next flush would forget every block.
            if (!blockman.PersistBlockIndex()) {
                blockman.GetOptions().notifications.fatalError(TranslateLiteral("Failed to write to block index database."));
                return;
            }
            // Database failures throw (dbwrapper_error); the result is always true.
            (void)blockman.m_block_tree_db->SetReindexFlag(false);
        }
        blockman.m_files_indexed = true;
        LogInfo("Reindexing finished\n");
        StorageChainstate& active{WITH_LOCK(::cs_main, return chainman.GetActiveChainstate())};
        if (!active.LoadGenesisBlock()) {
            // Nothing can be connected without the first block: as fatal as a failed activation.
            blockman.GetOptions().notifications.fatalError(TranslateLiteral("Failed to load the genesis block."));
            return;
        }
    }

    for (const fs::path& path : import_paths) {
        AutoFile file{fsbridge::fopen(path, "rb")};
        if (file.IsNull()) {
            LogWarning("Could not open blocks file %s", PathToUtf8String(path));
            continue;
        }
        LogInfo("Importing blocks file %s...\n", PathToUtf8String(path));
        chainman.LoadExternalBlockFile(file, nullptr, nullptr);
        if (interrupt.IsTriggered()) {
            LogInfo("Interrupt requested. Exit %s\n", "ImportBlocks");
            return;
        }
    }

    const std::vector<StorageChainstate*> chainstates{WITH_LOCK(::cs_main, return chainman.GetAll())};
    for (StorageChainstate* chainstate : chainstates) {
        BlockValidationState state;
        if (!chainstate->ActivateBestChain(state)) {
            blockman.GetOptions().notifications.fatalError(
                tinyformat::formatBilingual("Failed to connect best block (%s).", state.ToString()));
            return;
        }
    }
}

} // namespace node
