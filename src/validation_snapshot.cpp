// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// UTXO snapshots: activation and bulk loading, the proof by the background chain state, and the
// directories of the two chain states.

#include <validation.h>

#include <clientversion.h>
#include <config/vessaro-config.h>
#include <dbwrapper.h>
#include <kernel/coinstats.h>
#include <logging.h>
#include <logging/timer.h>
#include <node/utxo_snapshot.h>
#include <random.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/string.h>
#include <util/translation.h>

#include <algorithm>

namespace {
//! Coins per transaction group, and output indexes, a snapshot may announce.
constexpr uint64_t MAX_SNAPSHOT_GROUP_COINS{33'554'432};
// Both intervals count coins over the whole load, not within a transaction group.
constexpr uint64_t LOG_EVERY_COINS{1'000'000};
// The interrupt and the cache size are looked at this often, so up to 120,000 coins may be added
// between two looks.
constexpr uint64_t CHECK_EVERY_COINS{120'000};

// Null means the chain parameters do not list the hash, and ActivateSnapshot then refuses the
// load.
const SnapshotData* SnapshotForBlockhash(const CChainParams& params, const uint256& hash)
{
    for (const SnapshotData& data : params.Snapshots()) {
        if (data.blockhash == hash) return &data;
    }
    return nullptr;
}

// Lookup by height for the callers that need the expected UTXO hash; they hold a block index entry
// or a base height by then. Null is a refusal here as well.
const SnapshotData* SnapshotForHeight(const CChainParams& params, int height)
{
    for (const SnapshotData& data : params.Snapshots()) {
        if (data.height == height) return &data;
    }
    return nullptr;
}

// The returned function is called from within the statistics computation and leaves it by
// throwing, so callers must catch StopHashingException. It keeps a reference, so `interrupt` must
// outlive it.
std::function<void()> HashingInterruption(const util::SignalInterrupt& interrupt)
{
    return [&interrupt] {
        if (interrupt.IsTriggered()) throw StopHashingException();
    };
}

/** Runs its clean-up when it goes out of scope, unless dismissed first; a failure of the clean-up
 *  itself is logged, since it may run while an exception unwinds. */
template <typename F>
class ScopeCleanup
{
public:
    explicit ScopeCleanup(F cleanup) : m_cleanup{std::move(cleanup)} {}
    // An exception that escaped from here during unwinding would terminate the program, so a
    // failure ends in the log.
    ~ScopeCleanup()
    {
        if (!m_armed) return;
        try {
            m_cleanup();
        } catch (const std::exception& e) {
            LogError("[snapshot] clean-up after a failed load: %s", e.what());
        }
    }
    ScopeCleanup(const ScopeCleanup&) = delete;
    ScopeCleanup& operator=(const ScopeCleanup&) = delete;
    void Dismiss() { m_armed = false; }

private:
    F m_cleanup;
    bool m_armed{true};
};
} // namespace

// `snapshot_loaded` selects the wording of the log entry only; the flush is the same for a partial
// load and a complete one.
void FlushSnapshotToDisk(CCoinsViewCache& coins_cache, bool snapshot_loaded)
{
    VXLog::Timer<std::chrono::milliseconds> timer{
        "FlushSnapshotToDisk",
        tinyformat::formatString("%s (%.2f MB)", snapshot_loaded ? "saving snapshot chainstate" : "flushing coins cache",
                                 static_cast<double>(coins_cache.DynamicMemoryUsage() / 1'000'000)),
        VXLog::LogFlags::ALL, /*msg_on_completion=*/false};
    (void)coins_cache.Flush();
}

// Returns true only if the directory is gone afterwards. The database must be closed before the
// call, because LevelDB will not destroy one that is locked by an open handle.
bool DeleteCoinsDBFromDisk(const fs::path& db_path, bool is_snapshot)
{
    if (is_snapshot) {
        const fs::path base_hash{db_path / node::SNAPSHOT_BLOCKHASH_FILENAME.data()};
        try {
            // LevelDB removes its own files and leaves a directory that still holds others, so the
            // base hash file has to go first. A missing file or a failed removal is logged here,
            // and the existence check at the end decides the result.
            if (!fs::remove(base_hash)) {
                LogWarning("[snapshot] snapshot chainstate dir being removed lacks %s file",
                           node::SNAPSHOT_BLOCKHASH_FILENAME);
            }
        } catch (const fs::filesystem_error& e) {
            LogWarning("[snapshot] failed to remove file %s: %s\n", PathToUtf8String(base_hash), e.what());
        }
    }
    const std::string path_text{PathToUtf8String(db_path)};
    LogInfo("Removing leveldb dir at %s\n", path_text);
    if (!DestroyDatabase(path_text)) {
        LogError("leveldb DestroyDB call failed on %s", path_text);
        return false;
    }
    return !fs::exists(db_path);
}

// Looks at the active chain state alone. A snapshot chain state that was disabled in favour of the
// validated one gives no hash here, which is why ActivateSnapshot tests the owning pointer as
// well.
std::optional<uint256> ChainstateManager::SnapshotBlockhash() const
{
    LOCK(::cs_main);
    if (m_active_chainstate && m_active_chainstate->m_from_snapshot_blockhash) {
        return m_active_chainstate->m_from_snapshot_blockhash;
    }
    return std::nullopt;
}

// Checks that the base block is known and lies on the best header chain, lends most of the cache
// budget to a new chain state, fills and verifies it, and only then makes it the active one. A
// refusal or exception before the switch runs the clean-up objects, which return the budget and
// delete the load's directory. On success the result is the index entry of the base block.
util::Result<CBlockIndex*> ChainstateManager::ActivateSnapshot(AutoFile& coins_file,
                                                                const node::SnapshotMetadata& metadata, bool in_memory)
{
    // A second load would share the first one's directory and the budget the first one lent: it is
    // refused before it changes anything, and the slot is given up only after this load's clean-up.
    if (m_snapshot_load_running.exchange(true)) {
        return util::Error{Untranslated("Another snapshot load is in progress")};
    }
    // Locals are destroyed in reverse order of declaration, so standing ahead of `discard` makes
    // this one run after it. Moving it below would let a second load start while the directory is
    // still being deleted.
    const ScopeCleanup release_slot{[this] { m_snapshot_load_running = false; }};

    const uint256& base_blockhash{metadata.m_base_blockhash};
    // A snapshot chain state disabled as invalid is no longer active, but still owns its place.
    if (SnapshotBlockhash() || WITH_LOCK(::cs_main, return m_snapshot_chainstate != nullptr)) {
        return util::Error{Untranslated("Can't activate a snapshot-based chainstate more than once")};
    }

    CBlockIndex* snapshot_start_block{nullptr};
    {
        LOCK(::cs_main);
        if (!SnapshotForBlockhash(GetParams(), base_blockhash)) {
            std::vector<std::string> heights;
            std::vector<int32_t> sorted{GetParams().SnapshotHeights()};
            std::sort(sorted.begin(), sorted.end());
            for (const int32_t h : sorted) heights.push_back(tinyformat::formatString("%d", h));
            return util::Error{Untranslated(tinyformat::formatString(
                "assumeutxo block hash in snapshot metadata not recognized (hash: %s). The following snapshot heights "
                "are available: %s",
                base_blockhash.ToString(), Join(heights, ", ")))};
        }
        snapshot_start_block = m_blockman.LookupBlockIndex(base_blockhash);
        if (!snapshot_start_block) {
            return util::Error{Untranslated(tinyformat::formatString(
                "The base block header (%s) must appear in the headers chain. Make sure all headers are syncing, and "
                "call loadtxoutset again",
                base_blockhash.ToString()))};
        }
        if (snapshot_start_block->nStatus & BLOCK_FAILED_MASK) {
            return util::Error{Untranslated(tinyformat::formatString(
                "The base block header (%s) is part of an invalid chain", base_blockhash.ToString()))};
        }
        // The best header must build on the base block. With a base at height 100, its ancestor at
        // 100 has to be that same entry; a best header below 100 has no such ancestor and is
        // refused too.
        if (!m_best_header || m_best_header->GetAncestor(snapshot_start_block->nHeight) != snapshot_start_block) {
            return util::Error{Untranslated("A forked headers-chain with more work than the chain with the snapshot "
                                            "base block header exists. Please proceed to sync without AssumeUtxo.")};
        }
        // The pool is handed to the snapshot chain state after the load, and its entries would
        // have been checked against a different set of coins.
        if (GetActiveChainstate().m_mempool && GetActiveChainstate().m_mempool->Size() > 0) {
            return util::Error{Untranslated("Can't activate a snapshot when mempool not empty")};
        }
    }

    std::unique_ptr<Chainstate> snapshot_chainstate;
    // What this load changed, and so what its clean-up gives back: the active chain state's
    // budgets once the shrink was tried, and the snapshot directory once its database was opened
    // there or the open made it.
    bool caches_lent{false};
    bool directory_made{false};
    const fs::path snapshot_dir{node::SnapshotChainstateDir(m_options.datadir)};
    // Declared after `snapshot_chainstate`, so it runs while that object still exists and can
    // close its database in the right order. It captures by reference and acts on the flags as
    // they stand at the time of the exit.
    ScopeCleanup discard{[&] {
        LOCK(::cs_main);
        if (caches_lent) MaybeRebalanceCaches();
        // Only a directory is the load's: a file of another kind where it would go stays.
        if (directory_made && fs::is_directory(snapshot_dir)) {
            // This closes the database; the files must not be deleted under an open one.
            snapshot_chainstate.reset();
            if (!DeleteCoinsDBFromDisk(snapshot_dir, /*is_snapshot=*/true)) {
                GetNotifications().fatalError(tinyformat::formatBilingual(
                    "Failed to remove snapshot chainstate dir (%s). Manually remove it before restarting.\n",
                    PathToUtf8String(snapshot_dir)));
            }
        }
    }};
    {
        LOCK(::cs_main);
        Chainstate& active{GetActiveChainstate()};
        // Both sizes are read before the shrink, since the new chain state's share is worked out
        // from the original figures. An active coins cache of 400 MB drops to 4 MB and the
        // snapshot gets 396 MB.
        const size_t current_coinsdb_cache_size{active.m_coinsdb_cache_size_bytes};
        const size_t current_coinstip_cache_size{active.m_coinstip_cache_size_bytes};
        caches_lent = true;
        if (BlockValidationState state;
            !active.ResizeCoinsCaches(static_cast<size_t>(static_cast<double>(current_coinstip_cache_size) * 0.01),
                                      static_cast<size_t>(static_cast<double>(current_coinsdb_cache_size) * 0.01),
                                      state)) {
            return util::Error{Untranslated(state.ToString())};
        }
        snapshot_chainstate = std::make_unique<Chainstate>(nullptr, m_blockman, *this, base_blockhash);
        // No snapshot chain state exists and no other load runs, so whatever lies in its directory
        // was left by a load that never finished: its coins must not mix with this snapshot's, and
        // the directory becomes this load's once its database is opened there.
        const bool existed{!in_memory && fs::exists(snapshot_dir)};
        try {
            snapshot_chainstate->InitCoinsDB(
                static_cast<size_t>(static_cast<double>(current_coinsdb_cache_size) * 0.99), in_memory,
                /*should_wipe=*/true);
        } catch (...) {
            // If opening fails, the directory counts as this load's only when it was not there
            // before; one that already existed is left in place.
            directory_made = !in_memory && !existed && fs::exists(snapshot_dir);
            throw;
        }
        // An in-memory load has no directory, so the clean-up has nothing to delete for it.
        directory_made = !in_memory;
        snapshot_chainstate->InitCoinsCache(
            static_cast<size_t>(static_cast<double>(current_coinstip_cache_size) * 0.99));
    }

    // Runs without the main lock held across it, since reading and hashing the coins takes long;
    // the callee takes the lock where it needs it.
    if (auto result{PopulateAndValidateSnapshot(*snapshot_chainstate, coins_file, metadata)}; !result) {
        return util::Error{
            Untranslated(tinyformat::formatString("Population failed: %s", util::ErrorString(result).original))};
    }

    LOCK(::cs_main);
    // The work was compared before the load too, but the active chain could grow while the lock
    // was free.
    if (!node::CompareBlockIndexByWork(GetActiveChainstate().m_chain.Tip(), snapshot_chainstate->m_chain.Tip())) {
        return util::Error{Untranslated("work does not exceed active chainstate")};
    }
    // DetectSnapshotChainstate activates a directory only if this file can be read. Writing it
    // after the coins are verified means a load cut short is not taken up at the next start.
    if (!in_memory && !node::WriteSnapshotBaseBlockhash(*snapshot_chainstate)) {
        return util::Error{Untranslated("could not write base blockhash")};
    }
    // The last step that can refuse the load is behind; from here the directory and the budget
    // belong to the new chain state and must not be undone.
    discard.Dismiss();
    assert(!m_snapshot_chainstate);
    // The swap leaves the local pointer null and passes ownership to the manager.
    m_snapshot_chainstate.swap(snapshot_chainstate);
    const bool chaintip_loaded{m_snapshot_chainstate->LoadChainTip()};
    assert(chaintip_loaded);

    // `m_active_chainstate` has not been switched yet, so this is still the chain state that was
    // active during the load. The pool pointer moves from it to the snapshot one, so that just one
    // of the two uses the pool.
    Chainstate& previous{GetActiveChainstate()};
    assert(!previous.m_mempool || previous.m_mempool->Size() == 0);
    assert(!m_snapshot_chainstate->m_mempool);
    m_snapshot_chainstate->m_mempool = previous.m_mempool;
    previous.m_mempool = nullptr;
    m_active_chainstate = m_snapshot_chainstate.get();
    m_blockman.m_snapshot_height = snapshot_start_block->nHeight;

    LogInfo("[snapshot] successfully activated snapshot %s\n", base_blockhash.ToString());
    LogInfo("[snapshot] (%.2f MB)\n",
            static_cast<double>(m_snapshot_chainstate->CoinsTip().DynamicMemoryUsage() / 1'000'000));
    // Replaces the temporary 1 and 99 percent split, now that both chain states are in their
    // places.
    MaybeRebalanceCaches();
    return snapshot_start_block;
}

// Reads the coins into the cache, flushes them to the database, hashes that database and compares
// the result with the value in the chain parameters. Only after a match does it set the tip and
// update the block index. On an error the coins written so far are left for the caller's clean-up.
// The new chain state is not yet reachable through the manager, so the cache can be filled without
// holding the main lock.
util::Result<void> ChainstateManager::PopulateAndValidateSnapshot(Chainstate& snapshot_chainstate,
                                                                  AutoFile& coins_file,
                                                                  const node::SnapshotMetadata& metadata)
{
    CCoinsViewCache& coins_cache{WITH_LOCK(::cs_main, return snapshot_chainstate.CoinsTip())};
    const uint256& base_blockhash{metadata.m_base_blockhash};
    CBlockIndex* snapshot_start_block{WITH_LOCK(::cs_main, return m_blockman.LookupBlockIndex(base_blockhash))};
    if (!snapshot_start_block) {
        return util::Error{Untranslated(
            tinyformat::formatString("Did not find snapshot start blockheader %s", base_blockhash.ToString()))};
    }
    const int base_height{snapshot_start_block->nHeight};
    const SnapshotData* au_data{SnapshotForHeight(GetParams(), base_height)};
    if (!au_data) {
        return util::Error{Untranslated(tinyformat::formatString(
            "Assumeutxo height in snapshot metadata not recognized (%d) - refusing to load snapshot", base_height))};
    }
    // A cheap refusal before a long read. The base must rank above the active tip; an equal one is
    // not enough.
    if (WITH_LOCK(::cs_main, return !node::CompareBlockIndexByWork(ActiveTip(), snapshot_start_block))) {
        return util::Error{Untranslated("Work does not exceed active chainstate")};
    }

    const uint64_t coins_count{metadata.m_coins_count};
    // `coins_left` falls as `coins_processed` rises, and their sum stays at `coins_count`.
    uint64_t coins_left{coins_count};
    uint64_t coins_processed{0};
    LogInfo("[snapshot] loading %d coins from snapshot %s\n", coins_count, base_blockhash.ToString());

    try {
        while (coins_left > 0) {
            Txid txid;
            coins_file >> txid;
            // The data is a run of groups: a transaction id, a number of coins, then an output
            // index and a coin for each. For an announced total of 5, groups of 3 and 2 fit; a
            // second group of 3 is refused before its coins are read, because only 2 are left.
            const uint64_t group_size{ReadCompactSize(coins_file, /*range_check=*/false)};
            // Thrown and not returned, so that it ends in the handler below with the same message
            // as a truncated file.
            if (group_size > MAX_SNAPSHOT_GROUP_COINS) throw std::ios_base::failure("group size out of range");
            if (group_size > coins_left) {
                return util::Error{Untranslated("Mismatch in coins count in snapshot metadata and actual snapshot data")};
            }
            for (uint64_t i{0}; i < group_size; ++i) {
                const uint64_t n{ReadCompactSize(coins_file, /*range_check=*/false)};
                // The bound also makes the cast to 32 bits below lossless, as 33,554,432 is far
                // under 2^32.
                if (n > MAX_SNAPSHOT_GROUP_COINS) throw std::ios_base::failure("output index out of range");
                Coin coin;
                coins_file >> coin;
                // A coin created above the base block cannot be part of the set at the base block.
                if (coin.nHeight > static_cast<uint32_t>(base_height)) {
                    return util::Error{Untranslated(tinyformat::formatString(
                        "Bad snapshot data after deserializing %d coins", coins_count - coins_left))};
                }
                if (!MoneyRange(coin.out.nValue)) {
                    return util::Error{Untranslated(tinyformat::formatString(
                        "Bad snapshot data after deserializing %d coins - bad tx out value",
                        coins_count - coins_left))};
                }
                // At this point the coin has passed range checks only. Whether it belongs in the
                // set is settled by the content hash, once the whole set is in the database.
                coins_cache.EmplaceCoinUnchecked(COutPoint{txid, static_cast<uint32_t>(n)}, std::move(coin));
                --coins_left;
                ++coins_processed;
                if (coins_processed % LOG_EVERY_COINS == 0) {
                    LogInfo("[snapshot] %d coins loaded (%.2f%%, %.2f MB)\n", coins_processed,
                            static_cast<float>(coins_processed) * 100 / static_cast<float>(coins_count),
                            static_cast<double>(coins_cache.DynamicMemoryUsage() / 1'000'000));
                }
                if (coins_processed % CHECK_EVERY_COINS == 0) {
                    if (m_interrupt.IsTriggered()) {
                        return util::Error{Untranslated("Aborting after an interrupt was requested")};
                    }
                    // A large snapshot may not fit into the cache, so the coins so far are written
                    // out when it is critically full and loading goes on.
                    if (WITH_LOCK(::cs_main, return snapshot_chainstate.GetCoinsCacheSizeState()) ==
                        CoinsCacheSizeState::CRITICAL) {
                        // The real base hash is set once every coin is in.
                        uint256 placeholder;
                        // A random hash names no real block, so a partly written database cannot
                        // be mistaken for one complete at the base block.
                        GetRandomBytes(std::span<unsigned char>{placeholder.begin(), placeholder.size()});
                        coins_cache.SetBestBlock(placeholder);
                        FlushSnapshotToDisk(coins_cache, /*snapshot_loaded=*/false);
                    }
                }
            }
        }
    } catch (const std::ios_base::failure&) {
        return util::Error{Untranslated(tinyformat::formatString(
            "Bad snapshot format or truncated snapshot after deserializing %d coins", coins_processed))};
    }

    // Set before the final flush so that the hash reaches the database along with the last coins;
    // the assertion after the flush checks it.
    coins_cache.SetBestBlock(base_blockhash);
    bool out_of_coins{false};
    try {
        // Here the failed read is the good outcome: after the announced number of coins the file
        // must be at its end. One more byte means the count in the metadata does not match the
        // data.
        uint8_t left_over;
        coins_file >> left_over;
    } catch (const std::ios_base::failure&) {
        out_of_coins = true;
    }
    if (!out_of_coins) {
        return util::Error{Untranslated(
            tinyformat::formatString("Bad snapshot - coins left over after deserializing %d coins", coins_count))};
    }

    LogInfo("[snapshot] loaded %d (%.2f MB) coins from snapshot %s\n", coins_count,
            static_cast<double>(coins_cache.DynamicMemoryUsage() / 1'000'000), base_blockhash.ToString());
    // The statistics below are computed from the database and not from the cache, so a coin still
    // held in memory would be missing from the hash.
    FlushSnapshotToDisk(coins_cache, /*snapshot_loaded=*/true);
    assert(coins_cache.GetBestBlock() == base_blockhash);

    std::optional<kernel::CCoinsStats> maybe_stats;
    try {
        CCoinsViewDB& db{WITH_LOCK(::cs_main, return snapshot_chainstate.CoinsDB())};
        maybe_stats = kernel::ComputeUTXOStats(kernel::CoinStatsHashType::SERIALIZED_HASH, &db, m_blockman,
                                               HashingInterruption(m_interrupt));
    } catch (const StopHashingException&) {
        return util::Error{Untranslated("Aborting after an interrupt was requested")};
    }
    if (!maybe_stats) return util::Error{Untranslated("Failed to generate coins stats")};
    // This comparison ties the file to the chain parameters. The checks during the read catch
    // malformed data, while a plausible but altered coin shows up only here.
    if (maybe_stats->utxo_set_hash != au_data->utxo_hash) {
        return util::Error{Untranslated(tinyformat::formatString("Bad snapshot content hash: expected %s, got %s",
                                                                 au_data->utxo_hash.ToString(),
                                                                 maybe_stats->utxo_set_hash.ToString()))};
    }

    LOCK(::cs_main);
    // Fills the chain from the base block back to genesis, which the loop below walks by height.
    snapshot_chainstate.m_chain.SetTip(*snapshot_start_block);
    const int segwit_height{GetConsensus().nSegwitHeight};
    CBlockIndex* index{nullptr};
    // Genesis at height 0 is left out. With a segwit height of 3 and a base at 5, blocks 1 and 2
    // are only queued for writing, while 3, 4 and 5 also get the witness bit although their blocks
    // were not read here.
    for (int i{1}; i <= snapshot_chainstate.m_chain.Height(); ++i) {
        index = snapshot_chainstate.m_chain.At(i);
        if (i >= segwit_height) index->nStatus |= BLOCK_OPT_WITNESS;
        m_blockman.m_dirty_index_entries.insert(index);
    }
    assert(index == snapshot_start_block);
    // The count cannot be summed from blocks that have not been downloaded, so it comes from the
    // parameters. Candidate tips need a nonzero count.
    snapshot_start_block->m_chain_tx_count = au_data->chain_tx_count;
    snapshot_chainstate.setBlockIndexCandidates.insert(snapshot_start_block);
    // The coins above become the ones a restart loads as soon as the base hash file is written: the
    // index must hold the snapshot chain as marked here first, or a crash in between leaves a chain
    // that seems to lack its witness data. (The base header itself was stored by the flush that
    // shrank the active cache before the load.)
    if (BlockValidationState state; !GetActiveChainstate().FlushBlockFilesAndIndex(state)) {
        return util::Error{Untranslated(state.ToString())};
    }
    LogInfo("[snapshot] validated snapshot (%.2f MB)\n",
            static_cast<double>(coins_cache.DynamicMemoryUsage() / 1'000'000));
    return {};
}

// Reverts to the validated chain state after a failed proof and stops the node. The active pointer
// is switched before the snapshot state is disabled and its database closed, so it does not point
// at a chain state without coins. The parameters name the two roles, and the heights serve the
// message alone.
void ChainstateManager::InvalidSnapshotFound(Chainstate& validated, Chainstate& unvalidated, int snapshot_tip_height,
                                             int base_height)
{
    AssertLockHeld(::cs_main);
    bilingual_str message{tinyformat::formatBilingual(
        "%s failed to validate the -assumeutxo snapshot state. This indicates a hardware problem, or a bug in the "
        "software, or a bad software modification that allowed an invalid snapshot to be loaded. As a result of this, "
        "the node will shut down and stop using any state that was built on the snapshot, resetting the chain height "
        "from %d to %d. On the next restart, the node will resume syncing from %d without using any snapshot data. "
        "Please report this incident to %s, including how you obtained the snapshot. The invalid snapshot chainstate "
        "will be left on disk in case it is helpful in diagnosing the issue that caused this error.",
        CLIENT_NAME, snapshot_tip_height, base_height, base_height, CLIENT_BUGREPORT)};
    LogError("[snapshot] !!! %s\n", message.original);
    LogError("[snapshot] deleting snapshot, reverting to validated chain, and stopping node\n");
    m_active_chainstate = &validated;
    unvalidated.m_disabled = true;
    assert(IsUsable(&validated));
    // A failed rename does not stop the shutdown; its text is added to the message before the
    // fatal error is raised, so that the user sees both.
    if (auto rename_result{unvalidated.InvalidateCoinsDBOnDisk()}; !rename_result) {
        message += Untranslated("\n") + util::ErrorString(rename_result);
    }
    GetNotifications().fatalError(message);
}

// Compares the UTXO set built by the background chain state with the expected hash once its tip
// reaches the snapshot's base. It can be called at any time under the main lock: while there is no
// snapshot to prove or the background chain is too low, it returns SKIPPED and changes nothing.
// The hashing happens with the lock held, so the call can block others for a while.
SnapshotCompletionResult ChainstateManager::MaybeCompleteSnapshotValidation()
{
    AssertLockHeld(::cs_main);
    if (!m_ibd_chainstate || !m_snapshot_chainstate || m_active_chainstate == m_ibd_chainstate.get() ||
        !IsUsable(m_snapshot_chainstate.get()) || !IsUsable(m_ibd_chainstate.get()) || !m_ibd_chainstate->m_chain.Tip()) {
        return SnapshotCompletionResult::SKIPPED;
    }
    Chainstate& validated{*m_ibd_chainstate};
    Chainstate& unvalidated{*m_snapshot_chainstate};
    const int snapshot_tip_height{unvalidated.m_chain.Height()};
    const int base_height{*Assert(GetSnapshotBaseHeight())};
    const CBlockIndex* validated_tip{validated.m_chain.Tip()};
    // With a base at 100, a background tip at 99 is too early; at 100 the comparison goes ahead.
    if (validated_tip->nHeight < base_height) return SnapshotCompletionResult::SKIPPED;

    const uint256 base_blockhash{*Assert(unvalidated.m_from_snapshot_blockhash)};
    // The background chain reached the base height on another block, so its coins could not prove
    // this snapshot.
    if (validated_tip->GetBlockHash() != base_blockhash) {
        LogWarning("[snapshot] supposed base block %s does not match the snapshot base block %s (height %d). Snapshot "
                   "is not valid.",
                   validated_tip->ToString(), base_blockhash.ToString(), base_height);
        InvalidSnapshotFound(validated, unvalidated, snapshot_tip_height, base_height);
        return SnapshotCompletionResult::BASE_BLOCKHASH_MISMATCH;
    }
    assert(validated_tip->nHeight == base_height);
    assert(validated.m_chain.Height() == base_height);
    assert(IsUsable(&unvalidated));
    assert(GetAll().size() == 2);

    // The hash is taken from the database, which must therefore hold the changes still sitting in
    // the cache.
    validated.ForceFlushStateToDisk();
    const SnapshotData* au_data{SnapshotForHeight(GetParams(), base_height)};
    if (!au_data) {
        LogWarning("[snapshot] assumeutxo data not found for height (%d) - refusing to validate snapshot", base_height);
        InvalidSnapshotFound(validated, unvalidated, snapshot_tip_height, base_height);
        return SnapshotCompletionResult::MISSING_CHAINPARAMS;
    }

    LogInfo("[snapshot] computing UTXO stats for background chainstate to validate snapshot - this could take a few "
            "minutes\n");
    std::optional<kernel::CCoinsStats> maybe_stats;
    try {
        maybe_stats = kernel::ComputeUTXOStats(kernel::CoinStatsHashType::SERIALIZED_HASH, &validated.CoinsDB(),
                                               m_blockman, HashingInterruption(m_interrupt));
    } catch (const StopHashingException&) {
        // An interrupt says nothing about the snapshot, so it is not declared invalid. The failure
        // to produce statistics below returns the same result but does invalidate it.
        return SnapshotCompletionResult::STATS_FAILED;
    }
    if (!maybe_stats) {
        LogWarning("[snapshot] failed to generate stats for validation coins db");
        InvalidSnapshotFound(validated, unvalidated, snapshot_tip_height, base_height);
        return SnapshotCompletionResult::STATS_FAILED;
    }
    if (maybe_stats->utxo_set_hash != au_data->utxo_hash) {
        LogWarning("[snapshot] hash mismatch: actual=%s, expected=%s", maybe_stats->utxo_set_hash.ToString(),
                   au_data->utxo_hash.ToString());
        InvalidSnapshotFound(validated, unvalidated, snapshot_tip_height, base_height);
        return SnapshotCompletionResult::HASH_MISMATCH;
    }

    LogInfo("[snapshot] snapshot beginning at %s has been fully validated\n", base_blockhash.ToString());
    // The background chain state has done its work. ValidatedSnapshotCleanup looks for this flag
    // before it replaces the old directory with the snapshot's.
    validated.m_disabled = true;
    MaybeRebalanceCaches();
    return SnapshotCompletionResult::SUCCESS;
}

// --- directories ---

bool ChainstateManager::DetectSnapshotChainstate()
{
    AssertLockHeld(::cs_main);
    assert(!m_snapshot_chainstate);
    const std::optional<fs::path> path{node::FindSnapshotChainstateDir(m_options.datadir)};
    if (!path) return false;
    const std::optional<uint256> base_blockhash{node::ReadSnapshotBaseBlockhash(*path)};
    // Without a readable base hash the directory does not count as a finished snapshot, and the
    // active chain state stays as it is.
    if (!base_blockhash) return false;
    LogInfo("[snapshot] detected active snapshot chainstate (%s) - loading\n", PathToUtf8String(*path));
    ActivateExistingSnapshot(*base_blockhash);
    return true;
}

// Creates the chain state object for a snapshot already on disk and makes it active. Its coins
// database is not opened here. The pool moves over as in ActivateSnapshot and must be empty; the
// returned reference is to an object the manager owns.
Chainstate& ChainstateManager::ActivateExistingSnapshot(uint256 base_blockhash)
{
    AssertLockHeld(::cs_main);
    assert(!m_snapshot_chainstate);
    m_snapshot_chainstate = std::make_unique<Chainstate>(nullptr, m_blockman, *this, base_blockhash);
    LogInfo("[snapshot] switching active chainstate to %s\n", m_snapshot_chainstate->ChainstateText());
    Chainstate& previous{*Assert(m_active_chainstate)};
    assert(!previous.m_mempool || previous.m_mempool->Size() == 0);
    assert(!m_snapshot_chainstate->m_mempool);
    m_snapshot_chainstate->m_mempool = previous.m_mempool;
    previous.m_mempool = nullptr;
    m_active_chainstate = m_snapshot_chainstate.get();
    return *m_snapshot_chainstate;
}

// Closes the snapshot's database and renames its directory, keeping the files for diagnosis. The
// chain state has no coins views afterwards, so it must already be out of use;
// InvalidSnapshotFound disables it first.
util::Result<void> Chainstate::InvalidateCoinsDBOnDisk()
{
    AssertLockHeld(::cs_main);
    assert(m_from_snapshot_blockhash);
    assert(m_coins_views && !CoinsDB().GetParams().memory_only);
    // The path is copied out now because the parameters go away with the views on the next
    // statement.
    const fs::path snapshot_datadir{CoinsDB().GetParams().path};
    m_coins_views.reset();
    // The suffix is added to the last path component: a directory `foo` becomes `foo_INVALID`
    // beside it.
    const fs::path invalid_path{std::filesystem::path{snapshot_datadir.native() + "_INVALID"}};
    const std::string dir_text{PathToUtf8String(snapshot_datadir)};
    const std::string target_text{PathToUtf8String(invalid_path)};
    LogInfo("[snapshot] renaming snapshot datadir %s to %s\n", dir_text, target_text);
    try {
        fs::rename(snapshot_datadir, invalid_path);
    } catch (const fs::filesystem_error& e) {
        LogError("While invalidating the coins db: Error renaming file '%s' -> '%s': %s", dir_text, target_text,
                 e.what());
        return util::Error{tinyformat::formatBilingual(
            "Rename of '%s' -> '%s' failed. You should resolve this by manually moving or deleting the invalid "
            "snapshot directory %s, otherwise you will encounter the same error again on the next startup.",
            dir_text, target_text, dir_text)};
    }
    return {};
}

// Only logs and raises the fatal error; stopping the clean-up is left to the caller, which
// rethrows.
void ChainstateManager::SnapshotCleanupRenameFailed(const fs::path& p_old, const fs::path& p_new,
                                                    const fs::filesystem_error& err)
{
    LogError("[snapshot] Error renaming path (%s) -> (%s): %s\n", PathToUtf8String(p_old), PathToUtf8String(p_new),
             err.what());
    GetNotifications().fatalError(tinyformat::formatBilingual(
        "Rename of '%s' -> '%s' failed. Cannot clean up the background chainstate leveldb directory.",
        PathToUtf8String(p_old), PathToUtf8String(p_new)));
}

// Puts a proven snapshot's directory in the place of the background one. True means the
// directories were swapped and both chain states destroyed, so the caller has to set up chain
// states again. False means nothing was touched.
bool ChainstateManager::ValidatedSnapshotCleanup()
{
    AssertLockHeld(::cs_main);
    // Yields no path for a chain state that is absent, has no coins views or lives in memory. The
    // paths are copied here, because resetting the chain states destroys the objects that know
    // them.
    const auto db_dir{[](const std::unique_ptr<Chainstate>& cs) -> std::optional<fs::path> {
        if (!cs || !cs->m_coins_views || cs->m_coins_views->m_dbview.GetParams().memory_only) return std::nullopt;
        return cs->m_coins_views->m_dbview.GetParams().path;
    }};
    const std::optional<fs::path> ibd_dir{db_dir(m_ibd_chainstate)};
    const std::optional<fs::path> snapshot_dir{db_dir(m_snapshot_chainstate)};
    if (!m_ibd_chainstate || !m_snapshot_chainstate || !m_ibd_chainstate->m_disabled) return false;
    if (!ibd_dir || !snapshot_dir) {
        LogError("[snapshot] snapshot chainstate cleanup cannot happen with in-memory chainstates. You are testing, "
                 "right?");
        return false;
    }
    // Both databases must be closed before their directories are renamed.
    ResetChainstates();
    assert(GetAll().empty());

    LogInfo("[snapshot] deleting background chainstate directory (now unnecessary) (%s)\n", PathToUtf8String(*ibd_dir));
    const fs::path tmp_old{std::filesystem::path{ibd_dir->native() + "_todelete"}};
    const auto rename_or_fail{[&](const fs::path& from, const fs::path& to) {
        try {
            fs::rename(from, to);
        } catch (const fs::filesystem_error& e) {
            SnapshotCleanupRenameFailed(from, to, e);
            throw;
        }
    }};
    // The old directory moves aside first, since its name has to be free for the snapshot's. With
    // `a` as the background directory and `b` as the snapshot's, `a` becomes `a_todelete`, then
    // `b` becomes `a`.
    rename_or_fail(*ibd_dir, tmp_old);
    LogInfo("[snapshot] moving snapshot chainstate (%s) to default chainstate directory (%s)\n",
            PathToUtf8String(*snapshot_dir), PathToUtf8String(*ibd_dir));
    rename_or_fail(*snapshot_dir, *ibd_dir);

    // The snapshot is in its final place by now, so a failed deletion wastes disk space but does
    // not undo the result.
    if (!DeleteCoinsDBFromDisk(tmp_old, /*is_snapshot=*/false)) {
        LogWarning("Deletion of %s failed. Please remove it manually, as the directory is now unnecessary.",
                   PathToUtf8String(tmp_old));
    } else {
        LogInfo("[snapshot] deleted background chainstate directory (%s)\n", PathToUtf8String(tmp_old));
    }
    return true;
}

// Drops the snapshot chain state and its files and makes the other chain state active again. Both
// must exist, and the snapshot's directory must be on disk, or an assertion fails.
bool ChainstateManager::DeleteSnapshotChainstate()
{
    AssertLockHeld(::cs_main);
    assert(m_ibd_chainstate && m_snapshot_chainstate);
    const std::optional<fs::path> snapshot_datadir{node::FindSnapshotChainstateDir(m_options.datadir)};
    assert(snapshot_datadir);
    // The database must be closed before its files go.
    ChainstateMempool* mempool{m_snapshot_chainstate->m_mempool};
    m_snapshot_chainstate->m_coins_views.reset();
    if (!DeleteCoinsDBFromDisk(*snapshot_datadir, /*is_snapshot=*/true)) {
        LogError("Deletion of %s failed. Please remove it manually to continue reindexing.",
                 PathToUtf8String(*snapshot_datadir));
        return false;
    }
    // The active pointer and the pool are moved before the reset, which destroys the object they
    // were taken from.
    m_active_chainstate = m_ibd_chainstate.get();
    m_ibd_chainstate->m_mempool = mempool;
    m_snapshot_chainstate.reset();
    return true;
}
