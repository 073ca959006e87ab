// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Writing a chain state to disk and sizing its coins cache.

#include <validation.h>

#include <logging.h>
#include <logging/timer.h>
#include <random.h>
#include <txdb.h>
#include <util/fs_helpers.h>
#include <util/signalinterrupt.h>
#include <common/system.h>
#include <util/translation.h>

#include <set>

namespace {
//! Coins cache slack below which the cache counts as large: 10 MiB or a tenth of the space.
constexpr int64_t MAX_BLOCK_COINSDB_USAGE_BYTES{10 << 20};
//! Bytes of free disk space per cached coin that a coins write must find.
constexpr uint64_t COIN_WRITE_DISK_BYTES{48 * 4};
//! Periodic writes happen between these delays after the previous write.
constexpr auto DATABASE_WRITE_INTERVAL_MIN{std::chrono::minutes{50}};
// This is a width added to the minimum, not an upper bound: a delay lies from 50 minutes up to,
// but not including, 70.
constexpr auto DATABASE_WRITE_INTERVAL_RANGE{std::chrono::minutes{20}};
} // namespace

// Judges the cache against the configured coins budget; without a mempool the mempool limit counts
// as 0.
CoinsCacheSizeState Chainstate::GetCoinsCacheSizeState()
{
    AssertLockHeld(::cs_main);
    return GetCoinsCacheSizeState(m_coinstip_cache_size_bytes, m_mempool ? m_mempool->SizeLimitBytes() : 0);
}

// Sorts the coins cache usage into OK, LARGE or CRITICAL for the budgets passed in, which need not
// be the configured ones. It only measures; FlushStateToDisk decides what to do with the answer.
CoinsCacheSizeState Chainstate::GetCoinsCacheSizeState(size_t max_coins_cache_size_bytes, size_t max_mempool_size_bytes)
{
    AssertLockHeld(::cs_main);
    // The usages are made signed because the subtraction below can go negative; in size_t it would
    // wrap to a huge allowance.
    const int64_t mempool_usage{m_mempool ? static_cast<int64_t>(m_mempool->DynamicMemoryUsage()) : 0};
    const int64_t cache_usage{static_cast<int64_t>(CoinsTip().DynamicMemoryUsage())};
    // The coins cache may borrow whatever the mempool leaves unused. With a 450 MiB coins budget,
    // a 300 MiB mempool limit and 100 MiB in use, the space is 450 + 200 = 650 MiB. A mempool
    // above its limit lends nothing, but does not shrink the coins budget either.
    const int64_t total_space{static_cast<int64_t>(max_coins_cache_size_bytes) +
                              std::max<int64_t>(static_cast<int64_t>(max_mempool_size_bytes) - mempool_usage, 0)};
    if (cache_usage > total_space) {
        LogInfo("Cache size (%s) exceeds total space (%s)\n", cache_usage, total_space);
        return CoinsCacheSizeState::CRITICAL;
    }
    // The higher threshold wins, so the slack is the smaller of the two. For 650 MiB of space the
    // limits are 585 and 640 MiB, and LARGE starts above 640. For 50 MiB they are 45 and 40, and
    // it starts above 45. The two meet at 100 MiB. Usage exactly equal to a nonzero space is
    // LARGE, not CRITICAL.
    if (cache_usage > std::max(total_space * 9 / 10, total_space - MAX_BLOCK_COINSDB_USAGE_BYTES)) {
        return CoinsCacheSizeState::LARGE;
    }
    return CoinsCacheSizeState::OK;
}

// Picks files to prune, decides from the mode whether to write, then writes block files, block
// index and coins in that order, and last removes pruned files. Returns true as well when nothing
// had to be written; on failure the details are in state. A positive nManualPruneHeight asks for a
// manual prune up to that height.
bool Chainstate::FlushStateToDisk(BlockValidationState& state, FlushStateMode mode, int nManualPruneHeight)
{
    // ResizeCoinsCaches calls in with cs_main already held, so this lock has to be one that the
    // same thread can take again.
    LOCK(::cs_main);
    assert(CanFlushToDisk());
    std::set<int> files_to_prune;
    // Declared outside the try block because the notification and the compaction after it depend
    // on it. It turns true only once the coins have been written.
    bool full_flush_completed{false};
    const size_t coins_count{CoinsTip().CachedEntryCount()};
    const size_t coins_mem_usage{CoinsTip().DynamicMemoryUsage()};
    try {
        const CoinsCacheSizeState cache_state{GetCoinsCacheSizeState()};
        bool flush_for_prune{false};
        // An automatic request made before m_files_indexed is set is not lost: m_prune_pending is
        // cleared only in the branch below, so a later call picks it up.
        if (m_blockman.IsPruneMode() && (m_blockman.m_prune_pending || nManualPruneHeight > 0) &&
            m_blockman.m_files_indexed) {
            const int last_prune{m_chain.Height()};
            if (nManualPruneHeight > 0) {
                VXLog::Timer<std::chrono::milliseconds> t{"FlushStateToDisk", "find files to prune (manual)",
                                                          VXLog::LogFlags::BENCH, true};
                // The height is capped at the tip: asking for 900 on a chain of height 800 prunes
                // up to 800 at most. A manual prune leaves m_prune_pending as it is.
                m_blockman.FindFilesToPruneManual(files_to_prune, std::min(last_prune, nManualPruneHeight), *this,
                                                  m_chainman.Storage());
            } else {
                VXLog::Timer<std::chrono::milliseconds> t{"FlushStateToDisk", "find files to prune",
                                                          VXLog::LogFlags::BENCH, true};
                m_blockman.FindFilesToPrune(files_to_prune, last_prune, *this, m_chainman.Storage());
                m_blockman.m_prune_pending = false;
            }
            if (!files_to_prune.empty()) {
                flush_for_prune = true;
                // The flag is stored once, before any file is marked or deleted, so the database
                // never lacks it when files are gone. The member is set only after the store
                // succeeds, so a failed store is tried again by the next prune.
                if (!m_blockman.m_have_pruned) {
                    if (!m_blockman.GetBlockTreeDB()->StoreFlag("prunedblockfiles", true)) {
                        return ReportFatalValidationError(m_chainman.GetNotifications(), state,
                                                          TranslateLiteral("Failed to write to block index database."));
                    }
                    m_blockman.m_have_pruned = true;
                }
            }
        }
        const auto now{NodeClock::now()};
        // These comparisons rely on the enumerators being ordered OK, LARGE, CRITICAL. A critical
        // cache therefore counts as large too, and the PERIODIC case needs to test only
        // cache_large.
        const bool cache_large{cache_state >= CoinsCacheSizeState::LARGE};
        const bool cache_critical{cache_state >= CoinsCacheSizeState::CRITICAL};
        bool should_write{false};
        bool empty_cache{false};
        switch (mode) {
        // Cache size and elapsed time are ignored here; only files found for pruning cause a
        // write, and the cache is kept.
        case FlushStateMode::NONE:
            should_write = flush_for_prune;
            break;
        case FlushStateMode::IF_NEEDED: {
            // The system is asked about memory only when the cache is not critical already, since
            // the outcome would be the same.
            const bool low_memory{!cache_critical && SystemNeedsMemoryReleased()};
            empty_cache = cache_critical || low_memory;
            should_write = empty_cache || flush_for_prune;
            break;
        }
        case FlushStateMode::PERIODIC:
            // A write that is due only by time or for pruning keeps the cached coins; a large
            // cache is written early and emptied.
            empty_cache = cache_large;
            should_write = now >= m_next_write || cache_large || flush_for_prune;
            break;
        case FlushStateMode::ALWAYS:
            should_write = true;
            empty_cache = true;
            break;
        // Writes everything like ALWAYS, but keeps the coins cached.
        case FlushStateMode::FORCE_SYNC:
            should_write = true;
            break;
        }

        // A next write time of max() means that none is scheduled. Such a call goes on even with
        // nothing to write, skips the block below and sets the first time; otherwise PERIODIC
        // would never come due by time.
        if (!should_write && m_next_write != NodeClock::time_point::max()) return true;

        if (should_write) {
            if (!HasFreeDiskSpace(m_blockman.GetOptions().blocks_dir)) {
                return ReportFatalValidationError(m_chainman.GetNotifications(), state,
                                                  TranslateLiteral("Disk space is too low!"));
            }
            // The chosen files are not marked pruned yet: the index written here still finds their
            // blocks, which the coins on disk may need until the write below has finished.
            if (!FlushBlockFilesAndIndex(state)) return false;
            // With no best block there is no coins state to write, so full_flush_completed stays
            // false and neither pruning nor notification follows.
            if (!CoinsTip().GetBestBlock().IsNull()) {
                // The bound is 2^30 - 1, so the warning starts at exactly 1 GiB and the shift
                // never prints 0. It rounds down: 1.9 GiB is shown as 1.
                if (coins_mem_usage > 1073741823) {
                    LogWarning("Flushing large (%d GiB) UTXO set to disk, it may take several minutes",
                               coins_mem_usage >> 30);
                }
                VXLog::Timer<std::chrono::milliseconds> t{
                    "FlushStateToDisk",
                    tinyformat::formatString("write coins cache to disk (%d coins, %.2fKiB)", coins_count,
                                             static_cast<double>(coins_mem_usage >> 10)),
                    VXLog::LogFlags::BENCH, true};
                // At 192 bytes a coin, a million cached coins require 192,000,000 free bytes. The
                // check is made on the data directory, apart from the one on the blocks directory
                // above.
                if (!HasFreeDiskSpace(m_chainman.m_options.datadir, COIN_WRITE_DISK_BYTES * coins_count)) {
                    return ReportFatalValidationError(m_chainman.GetNotifications(), state,
                                                      TranslateLiteral("Disk space is too low!"));
                }
                const bool ok{empty_cache ? CoinsTip().Flush() : CoinsTip().SyncToBase()};
                if (!ok) {
                    return ReportFatalValidationError(m_chainman.GetNotifications(), state,
                                                      TranslateLiteral("Failed to write to coin database."));
                }
                full_flush_completed = true;
            }
            // Only coins at the tip let the files go (a chain state without a tip writes none). The
            // marks reach the index before any file is deleted, so a restart never finds an entry
            // that points into a missing file; files whose deletion is cut off go at the next start.
            if (flush_for_prune && full_flush_completed) {
                for (const int file_number : files_to_prune) m_blockman.MarkFilePruned(file_number);
                // This is the second index write of a pruning flush; the first one, above, still
                // listed these files as present.
                if (!WriteBlockIndex(state)) return false;
                VXLog::Timer<std::chrono::milliseconds> t{"FlushStateToDisk", "unlink pruned files",
                                                          VXLog::LogFlags::BENCH, true};
                m_blockman.UnlinkPrunedFiles(files_to_prune);
            }
        }
        FastRandomContext rng;
        const auto delay{std::chrono::nanoseconds{rng.RandomBelow(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(DATABASE_WRITE_INTERVAL_RANGE).count()))}};
        // The clock is read again, so time spent writing does not shorten the interval. Any
        // completed write moves the schedule, not just a periodic one, while a failed one returns
        // earlier and leaves it unchanged.
        m_next_write = NodeClock::now() + DATABASE_WRITE_INTERVAL_MIN + delay;
    } catch (const std::runtime_error& e) {
        return ReportFatalValidationError(m_chainman.GetNotifications(), state,
                                          tinyformat::formatBilingual("System error while flushing: %s", e.what()));
    }
    if (full_flush_completed) {
        m_chainman.NotifyChainStateFlushed(CurrentRole(), m_chain.TipLocator());
        if (!m_chainman.m_interrupt.IsTriggered() && m_chainman.m_left_initial_download.load() &&
            CoinsDB().GetWriteOptions().background_compaction) {
            FastRandomContext rng;
            // On average one in 320 eligible flushes compacts the database. A failure here is only
            // logged, because the coins are already written and the flush still counts as
            // successful.
            if (rng.RandomBelow(320) == 0) {
                try {
                    CoinsDB().CompactFull();
                } catch (const std::exception& e) {
                    LogWarning("Failed to start chainstate compaction (%s)", e.what());
                }
            }
        }
    }
    return true;
}

// Block and undo data go first, so that the index is not written ahead of the data it refers to. A
// failed block file flush is only logged and the index is still written; the result depends on the
// index alone.
bool Chainstate::FlushBlockFilesAndIndex(BlockValidationState& state)
{
    AssertLockHeld(::cs_main);
    {
        VXLog::Timer<std::chrono::milliseconds> t{"FlushStateToDisk", "write block and undo data to disk",
                                                  VXLog::LogFlags::BENCH, true};
        if (!m_blockman.FlushCurrentBlockFile(m_chain.Height())) {
            LogPrintLevel(VXLog::LogFlags::VALIDATION, VXLog::Level::Warning, "%s: Failed to flush block file.\n",
                          "FlushStateToDisk");
        }
    }
    return WriteBlockIndex(state);
}

// Called twice by a flush that prunes: once before the coins and once after the files are marked.
bool Chainstate::WriteBlockIndex(BlockValidationState& state)
{
    AssertLockHeld(::cs_main);
    VXLog::Timer<std::chrono::milliseconds> t{"FlushStateToDisk", "write block index to disk", VXLog::LogFlags::BENCH,
                                              true};
    try {
        if (!m_blockman.PersistBlockIndex()) {
            return ReportFatalValidationError(m_chainman.GetNotifications(), state,
                                              TranslateLiteral("Failed to write to block index database."));
        }
    } catch (const std::runtime_error& e) {
        // Database failures throw; a caller outside the full flush gets them reported the same way.
        return ReportFatalValidationError(m_chainman.GetNotifications(), state,
                                          tinyformat::formatBilingual("System error while flushing: %s", e.what()));
    }
    return true;
}

void Chainstate::ForceFlushStateToDisk()
{
    BlockValidationState state;
    if (!FlushStateToDisk(state, FlushStateMode::ALWAYS)) {
        LogWarning("Failed to force flush state (%s)", state.ToString());
    }
}

// Raises the pending flag and lets a NONE flush act on it, so nothing is written for pruning
// unless files are found.
void Chainstate::PruneAndFlush()
{
    BlockValidationState state;
    m_blockman.m_prune_pending = true;
    if (!FlushStateToDisk(state, FlushStateMode::NONE)) {
        LogWarning("Failed to flush state (%s)", state.ToString());
    }
}

// The height must be positive to count as a manual request; with 0 or less, only a pending
// automatic prune can select files.
void PruneBlockFilesManual(Chainstate& active_chainstate, int nManualPruneHeight)
{
    BlockValidationState state;
    if (!active_chainstate.FlushStateToDisk(state, FlushStateMode::NONE, nManualPruneHeight)) {
        LogWarning("Failed to flush state after manual prune (%s)", state.ToString());
    }
}

bool Chainstate::ResizeCoinsCaches(size_t coinstip_size, size_t coinsdb_size)
{
    BlockValidationState state;
    return ResizeCoinsCaches(coinstip_size, coinsdb_size, state);
}

// Reopens the coins database with its new cache size, then stores both budgets and flushes. The
// caller must hold cs_main.
bool Chainstate::ResizeCoinsCaches(size_t coinstip_size, size_t coinsdb_size, BlockValidationState& state)
{
    AssertLockHeld(::cs_main);
    // A database left closed by a failed reopen is opened again, whatever sizes are asked for.
    if (coinstip_size == m_coinstip_cache_size_bytes && coinsdb_size == m_coinsdb_cache_size_bytes &&
        (!m_coins_views || CoinsDB().IsOpen())) {
        return true;
    }
    try {
        CoinsDB().ResizeCache(coinsdb_size);
    } catch (const std::exception& e) {
        // The view is left closed: no coin can be read or written any more, so the node stops.
        // The budgets stay as they were, so that the next resize to these sizes tries again.
        return ReportFatalValidationError(m_chainman.GetNotifications(), state,
                                          tinyformat::formatBilingual("Failed to reopen coin database: %s", e.what()));
    }
    const size_t old_coinstip_size{m_coinstip_cache_size_bytes};
    // The new budget must be in place before the flush below, which measures the cache against it.
    m_coinstip_cache_size_bytes = coinstip_size;
    m_coinsdb_cache_size_bytes = coinsdb_size;
    LogInfo("[%s] resized coinsdb cache to %.1f MiB\n", ChainstateText(), static_cast<double>(coinsdb_size) / 1048576.0);
    LogInfo("[%s] resized coinstip cache to %.1f MiB\n", ChainstateText(), static_cast<double>(coinstip_size) / 1048576.0);
    // A grown cache is written only if it is critical or the system is short of memory. An equal
    // or smaller budget writes and empties it at once, even if only the database cache size
    // changed.
    return FlushStateToDisk(state, coinstip_size > old_coinstip_size ? FlushStateMode::IF_NEEDED : FlushStateMode::ALWAYS);
}
