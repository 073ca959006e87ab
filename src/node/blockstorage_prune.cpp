// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/blockstorage.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/check.h>

#include <system_error>

namespace node {

// The configured target is raised to the floor of one minimum per chain state and split evenly, so
// the call needs at least one chain state. During initial download a separate figure applies,
// unless its top bit is set, which counts as not given. A smaller figure replaces the target but
// still respects the floor. A larger one adds its surplus only for a chain state that is not the
// assumed-valid one. With two chain states, a target of 2000 and an initial figure of 3000, the
// assumed-valid one gets 1000 and the other 1000 + 1000, together 3000.
uint64_t BlockManager::PruneTargetFor(const StorageChainstate& chainstate, StorageChainstateManager& chainman) const
{
    const uint64_t num_chainstates{WITH_LOCK(cs_main, return chainman.GetAll().size())};
    const uint64_t floor{num_chainstates * MIN_PRUNE_TARGET_BYTES};
    uint64_t total{std::max(m_opts.prune_target_bytes, floor)};
    uint64_t extra{0};
    const uint64_t during_init{m_opts.prune_during_init_bytes};
    if (static_cast<int64_t>(during_init) >= 0 && chainman.IsInInitialBlockDownload()) {
        if (total >= during_init) {
            total = std::max(during_init, floor);
        } else if (chainstate.CurrentRole() != ChainstateRole::ASSUMEDVALID) {
            // The background (or only) chain state gets the whole surplus of a larger target.
            extra = during_init - total;
        }
    }
    return extra + total / num_chainstates;
}

bool BlockManager::DoPruneLocksForbidPruning(const CBlockFileInfo& block_file_info) const
{
    AssertLockHeld(::cs_main);
    constexpr uint64_t UNSET{std::numeric_limits<uint64_t>::max()};
    for (const auto& [name, lock] : m_prune_locks) {
        // A lock without a first height holds back no file, whatever its last height says.
        if (lock.height_first == UNSET) continue;
        // Within the margin of all ones, a last height means "no upper end".
        const bool has_upper_end = lock.height_last <= UNSET - PRUNE_LOCK_MARGIN_BLOCKS;
        // The file begins past the lock and its margin. If the margin were 10, a lock ending at
        // 200 would release a file starting at height 211 but hold one starting at 210. The check
        // above keeps this sum from wrapping around.
        if (has_upper_end && lock.height_last + PRUNE_LOCK_MARGIN_BLOCKS < block_file_info.nLowestHeight) continue;
        // The maximum keeps the subtraction from wrapping for locks near the genesis block; the
        // result is at least 1. If the margin were 10, a first height of 100 would give 89: a file
        // whose highest block is 89 may go, one reaching 90 may not.
        const uint64_t lock_height = std::max<uint64_t>(lock.height_first, PRUNE_LOCK_MARGIN_BLOCKS + 2) - PRUNE_LOCK_MARGIN_BLOCKS - 1;
        if (lock_height >= block_file_info.nHighestHeight) continue;
        LogDebug(VXLog::PRUNE, "%s limited pruning to height %d\n", name, lock_height);
        return true;
    }
    return false;
}

// Changes only the records in memory and marks them dirty for PersistBlockIndex; UnlinkPrunedFiles
// does the deleting. An index on disk that still claims data in a deleted file makes
// LoadBlockIndexDB fail at the next start, because it opens every file that such entries name.
void BlockManager::MarkFilePruned(int file_number)
{
    AssertLockHeld(::cs_main);
    LOCK(cs_LastBlockFile);

    for (auto& [hash, index] : m_block_index) {
        if (index.nFile != file_number) continue;
        index.nStatus &= ~uint32_t{BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO};
        // Zero is also a real file number, so the position means something only together with the
        // status bits cleared above. Pruning file 0 therefore matches entries pruned earlier too,
        // which merely get written again.
        index.nFile = 0;
        index.nDataPos = 0;
        index.nUndoPos = 0;
        m_dirty_index_entries.insert(&index);

        // The block's data is gone, so it can no longer wait to be linked.
        auto range = m_unlinked_blocks.equal_range(index.pprev);
        // Several blocks can wait for the same parent, so only the pair holding this entry is
        // dropped. The iterator is taken from erase because the erased one is no longer valid.
        for (auto it = range.first; it != range.second;) {
            it = it->second == &index ? m_unlinked_blocks.erase(it) : std::next(it);
        }
    }
    // Empty statistics are the mark of a pruned file: the searches below skip it, and
    // RemoveEmptyPrunedFiles finds it by its zero data bytes.
    m_blockfile_info.at(static_cast<size_t>(file_number)) = CBlockFileInfo{};
    m_dirty_file_numbers.insert(file_number);
}

// Only collects file numbers, lowest first; neither the index nor the disk is touched here. Both
// locks are held throughout, so the statistics and cursors cannot change between the usage count
// and the choice.
void BlockManager::FindFilesToPrune(std::set<int>& files_to_prune, int last_prune, const StorageChainstate& chainstate,
                                    StorageChainstateManager& chainman)
{
    LOCK2(cs_main, cs_LastBlockFile);
    const uint64_t target = PruneTargetFor(chainstate, chainman);
    const int best_header_height = chainman.BestHeaderHeight();
    const int chain_height = chainstate.ChainHeight();

    if (chain_height < 0 || target == 0) return;
    if (static_cast<uint64_t>(chain_height) <= m_opts.chainparams.PruneAfterHeight()) return;

    const auto [min_block_to_prune, last_block_can_prune] = chainman.GetPruneRange(chainstate, last_prune);

    uint64_t current_usage = GetTotalFileUsage();
    // Leaves room for the chunks about to be allocated, so that usage stays under the target.
    uint64_t buffer = PRUNE_SPACE_BUFFER_BYTES;
    int count{0};

    if (current_usage + buffer >= target) {
        // Each block between the chain tip and the best header is still to be stored, so its
        // estimated size is reserved ahead. This frees more at once and makes pruning rarer while
        // syncing.
        if (chainman.IsInInitialBlockDownload() && chain_height < best_header_height) {
            buffer += static_cast<uint64_t>(best_header_height - chain_height) * IBD_BLOCK_SIZE_ESTIMATE;
        }
        // The file numbered MaxCursorFile() is left out, as blocks may still be appended to it.
        for (int file_number = 0; file_number < MaxCursorFile() && static_cast<size_t>(file_number) < m_blockfile_info.size(); ++file_number) {
            const CBlockFileInfo& info = m_blockfile_info[static_cast<size_t>(file_number)];
            if (info.nDataBytes == 0) continue;
            // Stops as soon as enough is freed. With a target of 1000, a buffer of 20 and a usage
            // of 1050, choosing a file of 80 leaves 970, and 970 + 20 is below 1000.
            if (current_usage + buffer < target) break;
            // The whole file must lie within the range, since deleting it removes every block in
            // it. One block above or below the range keeps the file.
            if (info.nHighestHeight > static_cast<uint32_t>(last_block_can_prune) ||
                info.nLowestHeight < static_cast<uint32_t>(min_block_to_prune)) {
                continue;
            }
            if (DoPruneLocksForbidPruning(info)) continue;

            files_to_prune.insert(file_number);
            current_usage -= uint64_t{info.nDataBytes} + info.nUndoBytes;
            count++;
        }
    }

    // The difference is taken with signed numbers because usage can stay above the target when
    // locks or the height range hold files back.
    LogDebug(VXLog::PRUNE,
             "[%s] target=%dMiB actual=%dMiB diff=%dMiB min_height=%d max_prune_height=%d removed %d blk/rev pairs\n",
             tinyformat::formatString("%s", chainstate.CurrentRole()), target / 1024 / 1024, current_usage / 1024 / 1024,
             (static_cast<int64_t>(target) - static_cast<int64_t>(current_usage)) / 1024 / 1024, min_block_to_prune,
             last_block_can_prune, count);
}

// Works without a size target: every file below the last cursor that lies wholly within the range
// and is not held by a prune lock is chosen. The requested height is passed to GetPruneRange, and
// the range it returns decides.
void BlockManager::FindFilesToPruneManual(std::set<int>& files_to_prune, int manual_prune_height,
                                          const StorageChainstate& chainstate, StorageChainstateManager& chainman)
{
    Assert(IsPruneMode() && manual_prune_height > 0);

    LOCK2(cs_main, cs_LastBlockFile);
    if (chainstate.ChainHeight() < 0) return;

    const auto [min_block_to_prune, last_block_can_prune] = chainman.GetPruneRange(chainstate, manual_prune_height);

    int count{0};
    for (int file_number = 0; file_number < MaxCursorFile() && static_cast<size_t>(file_number) < m_blockfile_info.size(); ++file_number) {
        const CBlockFileInfo& info = m_blockfile_info[static_cast<size_t>(file_number)];
        if (info.nDataBytes == 0 || info.nHighestHeight > static_cast<uint32_t>(last_block_can_prune) ||
            info.nLowestHeight < static_cast<uint32_t>(min_block_to_prune)) {
            continue;
        }
        if (DoPruneLocksForbidPruning(info)) continue;
        count++;
        files_to_prune.insert(file_number);
    }
    LogInfo("[%s] Prune (Manual): prune_height=%d removed %d blk/rev pairs\n", tinyformat::formatString("%s", chainstate.CurrentRole()),
            last_block_can_prune, count);
}

void BlockManager::UnlinkPrunedFiles(const std::set<int>& files_to_prune) const
{
    for (const int file_number : files_to_prune) {
        // Comes before the removal because, on POSIX systems, a deleted file keeps its disk space
        // while a handle to it is open.
        CloseRecordFiles(file_number);
        const FlatFilePos pos{file_number, 0};
        std::error_code ec;
        // With an error code, a failed removal returns false instead of throwing, so the remaining
        // files are still tried. A file that is already gone also gives false.
        const bool removed_blockfile{fs::remove(m_block_files.FileName(pos), ec)};
        const bool removed_undofile{fs::remove(m_undo_files.FileName(pos), ec)};
        if (removed_blockfile || removed_undofile) {
            LogDebug(VXLog::BLOCKSTORAGE, "Prune: %s deleted blk/rev (%05u)\n", "UnlinkPrunedFiles", file_number);
        }
    }
}

// Finishes deletions that were cut short after the index was written: files whose statistics are
// empty are unlinked again, which does nothing for those already gone.
void BlockManager::RemoveEmptyPrunedFiles()
{
    AssertLockHeld(::cs_main);
    const int max_blockfile{WITH_LOCK(cs_LastBlockFile, return MaxCursorFile())};
    // Without earlier pruning, empty statistics may just mean that the database had no record for
    // a file, as LoadBlockIndexDB allows, and must not lead to its deletion.
    if (!m_have_pruned) return;

    std::set<int> block_files_to_prune;
    {
        // Only the numbers are gathered under this lock; the slower file removal runs after it is
        // released.
        LOCK(cs_LastBlockFile);
        for (int file_number = 0; file_number < max_blockfile && static_cast<size_t>(file_number) < m_blockfile_info.size(); file_number++) {
            if (m_blockfile_info[static_cast<size_t>(file_number)].nDataBytes == 0) block_files_to_prune.insert(file_number);
        }
    }
    UnlinkPrunedFiles(block_files_to_prune);
}

bool BlockManager::IsBlockDataPruned(const CBlockIndex& block) const
{
    AssertLockHeld(::cs_main);
    // MarkFilePruned leaves the transaction count in place. A count above zero without data thus
    // tells a pruned block from one of which only the header is known.
    return m_have_pruned && !(block.nStatus & BLOCK_HAVE_DATA) && block.nTx > 0;
}

bool BlockManager::HasPruneLock(const std::string& name) const
{
    AssertLockHeld(::cs_main);
    // Also true for a lock with no first height set, although such a lock stops no pruning.
    return m_prune_locks.contains(name);
}

} // namespace node
