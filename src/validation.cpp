// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <clientversion.h>
#include <config/vessaro-config.h>
#include <consensus/merkle.h>
#include <hash.h>
#include <logging.h>
#include <random.h>
#include <signet.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/translation.h>
#include <validationinterface.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

// --- validation caches ---

ValidationCache::ValidationCache(size_t script_execution_cache_bytes, size_t signature_cache_bytes)
    : m_signature_cache{signature_cache_bytes}
{
    // The nonce is drawn anew for each ValidationCache, so keys derived from one object's hasher
    // do not match those of another.
    std::array<unsigned char, 32> nonce;
    GetRandomBytes(nonce);
    // Written twice: the hasher's first 64-byte block is consumed here once, so each key costs
    // only the compressions of its own bytes.
    m_script_execution_cache_hasher.Write(nonce.data(), nonce.size()).Write(nonce.data(), nonce.size());
    const uint32_t slots{m_script_execution_cache.SetupBytes(script_execution_cache_bytes)};
    // A slot takes 32 bytes, so the first figure is what the table really occupies: 1048576 slots
    // are shown as 32 MiB, whatever was requested.
    LogInfo("Using %zu MiB out of %zu MiB requested for script execution cache, able to store %zu elements\n",
            (size_t{slots} * 32) >> 20, script_execution_cache_bytes >> 20, size_t{slots});
}

// --- coins views ---

ChainstateCoinsViews::ChainstateCoinsViews(DBParams db_params, CoinsDBWriteOptions options)
    : m_dbview{std::move(db_params), options}, m_catcherview{&m_dbview}
{
}

// Puts the memory cache on top of the error catcher, which itself sits on the database view. Until
// this has run, CoinsTip() fails its assertion. A second call destroys the earlier cache object
// together with whatever it still holds.
void ChainstateCoinsViews::InitCache()
{
    m_cacheview = std::make_unique<CCoinsViewCache>(&m_catcherview);
}

// --- chain states ---

Chainstate::Chainstate(ChainstateMempool* mempool, node::BlockManager& blockman, ChainstateManager& chainman,
                       std::optional<uint256> from_snapshot_blockhash)
    : m_mempool{mempool}, m_blockman{blockman}, m_chainman{chainman},
      m_from_snapshot_blockhash{std::move(from_snapshot_blockhash)}
{
}

Chainstate::~Chainstate() = default;

void Chainstate::InitCoinsDB(size_t cache_size_bytes, bool in_memory, bool should_wipe, fs::path leveldb_name)
{
    // The suffix gives the snapshot chain state a directory of its own, so both databases can
    // exist side by side under the same data directory.
    if (m_from_snapshot_blockhash) leveldb_name += "_snapshot";
    DBParams params{
        .path = m_chainman.m_options.datadir / leveldb_name,
        .cache_bytes = cache_size_bytes,
        .memory_only = in_memory,
        .wipe_data = should_wipe,
        .obfuscate = true,
        .options = m_chainman.m_options.coins_db,
    };
    auto views{std::make_unique<ChainstateCoinsViews>(std::move(params), m_chainman.m_options.coins_view)};
    // The new views replace the old ones before those are destroyed.
    std::swap(m_coins_views, views);
    views.reset();
    m_coinsdb_cache_size_bytes = cache_size_bytes;
}

void Chainstate::InitCoinsCache(size_t cache_size_bytes)
{
    AssertLockHeld(::cs_main);
    // InitCoinsDB must have run first, because the cache is built on the views it creates.
    assert(m_coins_views != nullptr);
    m_coinstip_cache_size_bytes = cache_size_bytes;
    m_coins_views->InitCache();
}

CCoinsViewCache& Chainstate::CoinsTip()
{
    AssertLockHeld(::cs_main);
    Assert(m_coins_views);
    return *Assert(m_coins_views->m_cacheview);
}

CCoinsViewDB& Chainstate::CoinsDB()
{
    AssertLockHeld(::cs_main);
    return Assert(m_coins_views)->m_dbview;
}

CCoinsViewErrorCatcher& Chainstate::CoinsErrorCatcher()
{
    AssertLockHeld(::cs_main);
    return Assert(m_coins_views)->m_catcherview;
}

int Chainstate::ChainHeight() const
{
    LOCK(::cs_main);
    return m_chain.Height();
}

ChainstateRole Chainstate::CurrentRole() const
{
    LOCK(::cs_main);
    // With a single usable chain state the role is NORMAL, even if that one came from a snapshot.
    // Only when two are in use does the active one count as ASSUMEDVALID and the other as
    // BACKGROUND.
    if (m_chainman.GetAll().size() <= 1) return ChainstateRole::NORMAL;
    return (this == &m_chainman.GetActiveChainstate()) ? ChainstateRole::ASSUMEDVALID : ChainstateRole::BACKGROUND;
}

bool Chainstate::ActivateBestChain(BlockValidationState& state) { return ActivateBestChain(state, nullptr); }

bool Chainstate::LoadGenesisBlock()
{
    LOCK(::cs_main);
    const CBlock& genesis{m_chainman.GetParams().GenesisBlock()};
    // Makes the call repeatable: once the genesis block is in the index, nothing is written again.
    if (m_blockman.LookupBlockIndex(genesis.GetHash())) return true;
    try {
        // The block goes to disk before its index entry is made, so a failed write leaves no entry
        // behind, and the position is known when ReceivedBlockTransactions records it.
        const FlatFilePos pos{m_blockman.WriteBlock(genesis, 0)};
        if (pos.IsNull()) {
            LogError("%s: writing genesis block to disk failed\n", __func__);
            return false;
        }
        CBlockIndex* index{m_blockman.AddHeaderToIndex(genesis, m_chainman.m_best_header)};
        m_chainman.ReceivedBlockTransactions(genesis, index, pos);
    } catch (const std::runtime_error& e) {
        LogError("%s: failed to write genesis block: %s\n", __func__, e.what());
        return false;
    }
    return true;
}

// Returns the first locator hash that leads to a block of this chain, so the order of the hashes
// in the locator decides the answer. Hashes missing from the index are passed over, and without a
// match the answer is the genesis block, which is null on an empty chain.
CBlockIndex* Chainstate::FindLocatorFork(const CBlockLocator& locator) const
{
    AssertLockHeld(::cs_main);
    for (const uint256& hash : locator.vHave) {
        CBlockIndex* index{m_blockman.LookupBlockIndex(hash)};
        if (!index) continue;
        if (m_chain.Contains(index)) return index;
        // The known block lies on a branch that extends our tip, so everything we have is shared
        // and the tip itself is the fork point.
        if (index->GetAncestor(m_chain.Height()) == m_chain.Tip()) return m_chain.Tip();
    }
    return m_chain.Genesis();
}

bool Chainstate::NeedsWitnessRedownload() const
{
    AssertLockHeld(::cs_main);
    const int segwit_height{m_chainman.GetConsensus().nSegwitHeight};
    // Walks back from the tip to the segwit height and stops at the first block stored without the
    // witness flag. An empty chain, or one below that height, needs nothing.
    for (const CBlockIndex* block{m_chain.Tip()}; block && block->nHeight >= segwit_height; block = block->pprev) {
        if (!(block->nStatus & BLOCK_OPT_WITNESS)) return true;
    }
    return false;
}

bool Chainstate::NeedsPrunedBlocks() const
{
    AssertLockHeld(::cs_main);
    if (!m_blockman.m_have_pruned) return false;
    const CBlockIndex* tip{m_chain.Tip()};
    if (tip && m_blockman.IsBlockDataPruned(*tip)) return true;
    // The background chain state ends at the snapshot's base; what lies above belongs to the other.
    const CBlockIndex* last{CurrentRole() == ChainstateRole::BACKGROUND ? m_chainman.GetSnapshotBaseBlock() : nullptr};
    // Blocks that were never stored can still come from peers; only a pruned one is lost for good.
    for (const auto& [hash, index] : m_blockman.m_block_index) {
        if (!m_blockman.IsBlockDataPruned(index) || (last && index.nHeight > last->nHeight)) continue;
        // A pruned block matters only if this chain state still has to connect it, meaning it lies
        // above the tip on a branch through the tip. With no tip at all, every pruned block in
        // range is still needed.
        if (!tip || (index.nHeight > tip->nHeight && index.GetAncestor(tip->nHeight) == tip)) return true;
    }
    return false;
}

// Scans the whole index, as entries link only to their parents. An entry descends from
// invalid_block when its ancestor at that height is invalid_block; the block itself also matches,
// and is left alone only if it already carries a failure flag. Changed entries are put in the
// dirty set, so that the new status is not kept in memory alone.
void Chainstate::MarkDescendantsFailed(CBlockIndex* invalid_block)
{
    AssertLockHeld(::cs_main);
    for (auto& [hash, index] : m_blockman.m_block_index) {
        if (index.GetAncestor(invalid_block->nHeight) == invalid_block && !(index.nStatus & BLOCK_FAILED_MASK)) {
            index.nStatus |= BLOCK_FAILED_DESCENDANT;
            m_blockman.m_dirty_index_entries.insert(&index);
        }
    }
}

std::string Chainstate::ChainstateText() const
{
    LOCK(::cs_main);
    const CBlockIndex* tip{m_chain.Tip()};
    return tinyformat::formatString("Chainstate [%s] @ height %d (%s)", m_from_snapshot_blockhash ? "snapshot" : "ibd",
                                    m_chain.Height(), tip ? tip->GetBlockHash().ToString() : "null");
}

const CBlockIndex* Chainstate::SnapshotBase() const
{
    AssertLockHeld(::cs_main);
    if (!m_from_snapshot_blockhash) return nullptr;
    // The lookup is made once and the pointer kept. The base must already be in the block index at
    // the first call, otherwise the assertion fails.
    if (!m_cached_snapshot_base) {
        m_cached_snapshot_base = Assert(m_chainman.m_blockman.LookupBlockIndex(*m_from_snapshot_blockhash));
    }
    return m_cached_snapshot_base;
}

void Chainstate::TryAddBlockIndexCandidate(CBlockIndex* pindex)
{
    AssertLockHeld(::cs_main);
    // While this list is set, it records each block offered, even one that the tests below then
    // reject.
    if (m_ready_during_invalidation) m_ready_during_invalidation->push_back(pindex);
    // A block that sorts below the current tip cannot improve the chain. With an empty chain there
    // is no such limit.
    if (m_chain.Tip() && node::CompareBlockIndexByWork(pindex, m_chain.Tip())) return;
    if (this == &m_chainman.GetActiveChainstate()) {
        setBlockIndexCandidates.insert(pindex);
        return;
    }
    // A disabled chain state takes no new candidates; the active one has already returned above.
    if (m_disabled) return;
    // The background chain state only works towards the snapshot base.
    const CBlockIndex* base{Assert(m_chainman.GetSnapshotBaseBlock())};
    // Only ancestors of the base, and the base itself, are accepted. A block above the base's
    // height has no match there and is dropped, as is one on another branch.
    if (base->GetAncestor(pindex->nHeight) == pindex) setBlockIndexCandidates.insert(pindex);
}

// --- the manager as block storage sees it ---

class ChainstateManager::StorageView final : public node::StorageChainstateManager
{
public:
    explicit StorageView(ChainstateManager& chainman) : m_chainman{chainman} {}

    node::BlockManager& Blocks() override { return m_chainman.m_blockman; }
    bool IsInInitialBlockDownload() const override { return m_chainman.IsInInitialBlockDownload(); }
    std::vector<node::StorageChainstate*> GetAll() override
    {
        // A vector of Chainstate pointers does not convert to a vector of base-class pointers, so
        // the elements are converted one by one through the iterators.
        const std::vector<Chainstate*> all{m_chainman.GetAll()};
        return {all.begin(), all.end()};
    }
    node::StorageChainstate& GetActiveChainstate() override { return m_chainman.GetActiveChainstate(); }
    std::pair<int, int> GetPruneRange(const node::StorageChainstate& chainstate, int last_height_can_prune) const override
    {
        LOCK(::cs_main);
        // The cast to a reference throws std::bad_cast if the storage side passes an object that
        // is not a Chainstate.
        return m_chainman.GetPruneRange(dynamic_cast<const Chainstate&>(chainstate), last_height_can_prune);
    }
    int BestHeaderHeight() const override
    {
        LOCK(::cs_main);
        return m_chainman.m_best_header ? m_chainman.m_best_header->nHeight : -1;
    }
    void LoadExternalBlockFile(AutoFile& file, FlatFilePos* pos,
                               std::multimap<uint256, FlatFilePos>* blocks_with_unknown_parent) override
    {
        m_chainman.LoadExternalBlockFile(file, pos, blocks_with_unknown_parent);
    }

private:
    ChainstateManager& m_chainman;
};

// --- the manager ---

namespace {
ChainstateManager::Options CompleteOptions(ChainstateManager::Options options)
{
    const CChainParams& params{options.chainparams};
    // Fills in only what the caller left unset, so an explicit 0 stays 0 and keeps the checks off.
    // Since each ChainstateManager takes its options through here, ShouldCheckBlockIndex can rely
    // on a value being present.
    if (!options.check_block_index) options.check_block_index = params.DefaultConsistencyChecks() ? 1 : 0;
    if (!options.minimum_chain_work) options.minimum_chain_work = ToArith256(params.GetConsensus().nMinimumChainWork);
    if (!options.assumed_valid_block) options.assumed_valid_block = params.GetConsensus().hashAssumeValid;
    return options;
}
} // namespace

ChainstateManager::ChainstateManager(const util::SignalInterrupt& interrupt, Options options,
                                     node::BlockManager::Options blockman_options)
    : m_interrupt{interrupt},
      m_options{CompleteOptions(std::move(options))},
      m_blockman{interrupt, std::move(blockman_options)},
      m_validation_cache{m_options.script_execution_cache_bytes, m_options.signature_cache_bytes},
      m_script_check_queue{std::make_unique<CCheckQueue<CScriptCheck>>(
          /*batch_size=*/128, std::clamp(m_options.worker_threads_num, 0, MAX_SCRIPTCHECK_THREADS))},
      m_storage{std::make_unique<StorageView>(*this)}
{
    // The callback keeps a reference to the consensus parameters, so these must live for as long
    // as block storage may call it.
    if (GetConsensus().fSignetBlocks) {
        // Block storage checks the solution of every block it reads back on a signet.
        m_blockman.SetSignetSolutionCheck(
            [&consensus = GetConsensus()](const CBlock& block) { return CheckSignetBlockSolution(block, consensus); });
    }
}

ChainstateManager::~ChainstateManager()
{
    LOCK(::cs_main);
    m_versionbits_cache.Clear();
    // The chain states were built with references to this manager and to m_blockman, so they are
    // destroyed here in the body, before the members are.
    m_snapshot_chainstate.reset();
    m_ibd_chainstate.reset();
    m_active_chainstate = nullptr;
}

node::StorageChainstateManager& ChainstateManager::Storage() { return *m_storage; }

bool ChainstateManager::ShouldCheckBlockIndex() const
{
    const int32_t n{*Assert(m_options.check_block_index)};
    if (n == 0) return false;
    FastRandomContext rng;
    // A setting of n runs the check on about one call in n: 1 means each time, 100 about once in a
    // hundred calls.
    return rng.RandomBelow(static_cast<uint64_t>(n)) == 0;
}

Chainstate& ChainstateManager::InitializeChainstate(ChainstateMempool* mempool)
{
    AssertLockHeld(::cs_main);
    // May run only once until ResetChainstates clears both pointers. The manager owns the new
    // object, and m_active_chainstate merely points to it.
    assert(!m_ibd_chainstate);
    assert(!m_active_chainstate);
    m_ibd_chainstate = std::make_unique<Chainstate>(mempool, m_blockman, *this);
    m_active_chainstate = m_ibd_chainstate.get();
    return *m_active_chainstate;
}

void ChainstateManager::ResetChainstates()
{
    AssertLockHeld(::cs_main);
    m_ibd_chainstate.reset();
    m_snapshot_chainstate.reset();
    // Must follow the resets, or the plain pointer would keep the address of a destroyed object.
    m_active_chainstate = nullptr;
}

std::vector<Chainstate*> ChainstateManager::GetAll()
{
    // Callers such as GetPruneRange already hold cs_main when they get here, so the mutex has to
    // be recursive.
    LOCK(::cs_main);
    std::vector<Chainstate*> out;
    for (Chainstate* cs : {m_ibd_chainstate.get(), m_snapshot_chainstate.get()}) {
        // Skips chain states that are absent or no longer usable. The order is fixed, with the one
        // in m_ibd_chainstate first and the snapshot one after it.
        if (IsUsable(cs)) out.push_back(cs);
    }
    return out;
}

Chainstate& ChainstateManager::GetActiveChainstate() const
{
    LOCK(::cs_main);
    return *Assert(m_active_chainstate);
}

bool ChainstateManager::IsSnapshotActive() const
{
    LOCK(::cs_main);
    return m_snapshot_chainstate && m_active_chainstate == m_snapshot_chainstate.get();
}

bool ChainstateManager::IsSnapshotValidated() const
{
    LOCK(::cs_main);
    // The older chain state is disabled but still present in this condition; the snapshot one must
    // be usable as well.
    return IsUsable(m_snapshot_chainstate.get()) && m_ibd_chainstate && m_ibd_chainstate->m_disabled;
}

Chainstate& ChainstateManager::ChainstateForIndexing()
{
    AssertLockHeld(::cs_main);
    // While two chain states are in use, indexes follow the one that connects blocks from the
    // start, as the snapshot one has no connected history below its base.
    return (GetAll().size() > 1) ? *m_ibd_chainstate : GetActiveChainstate();
}

const CBlockIndex* ChainstateManager::GetSnapshotBaseBlock() const
{
    AssertLockHeld(::cs_main);
    return m_active_chainstate ? m_active_chainstate->SnapshotBase() : nullptr;
}

std::optional<int> ChainstateManager::GetSnapshotBaseHeight() const
{
    AssertLockHeld(::cs_main);
    const CBlockIndex* base{GetSnapshotBaseBlock()};
    return base ? std::make_optional(base->nHeight) : std::nullopt;
}

// Returns true while the initial download goes on. Once all conditions below are met, the flag is
// set and each later call returns false at once, even if the tip grows old again.
bool ChainstateManager::UpdateIBDStatus()
{
    AssertLockHeld(::cs_main);
    if (m_left_initial_download.load(std::memory_order_relaxed)) return false;
    // During an import or a reindex the tip says nothing about how far the node is behind its
    // peers.
    if (m_blockman.m_importing || !m_blockman.m_files_indexed) return true;
    const CBlockIndex* tip{ActiveTip()};
    if (!tip) return true;
    if (tip->nChainWork < MinimumChainWork()) return true;
    // With a max_tip_age of 86400 seconds, a tip stamped 90000 seconds ago keeps the node in
    // initial download, and one stamped 80000 seconds ago does not. The time comes from NodeClock,
    // so mock time applies.
    if (int64_t{tip->nTime} < TicksSinceEpoch<std::chrono::seconds>(NodeClock::now()) - m_options.max_tip_age.count()) {
        return true;
    }
    LogInfo("Leaving InitialBlockDownload (latching to false)\n");
    m_left_initial_download.store(true, std::memory_order_relaxed);
    return false;
}

double ChainstateManager::GuessVerificationProgress(const CBlockIndex* pindex) const
{
    if (!pindex) return 0.0;
    // Zero means that the transactions of some block on the way here are not known yet, so no
    // ratio can be formed.
    if (pindex->m_chain_tx_count == 0) {
        LogDebug(VXLog::LogFlags::VALIDATION,
                 "Block %d has unset m_chain_tx_count. Unable to estimate verification progress.\n", pindex->nHeight);
        return 0.0;
    }
    const ChainTxStats& data{GetParams().TxStats()};
    const double now{static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count())};
    const double chain_tx{static_cast<double>(pindex->m_chain_tx_count)};
    double expected_total;
    if (pindex->m_chain_tx_count <= data.tx_count) {
        // Up to the known transaction count, the estimate starts from the recorded statistics:
        // 1000 transactions 100 seconds ago at 10 per second make 2000 expected, so a block with
        // 500 is at 0.25. Beyond that count, the block's own figures are the better starting
        // point.
        expected_total = static_cast<double>(data.tx_count) + (now - static_cast<double>(data.time)) * data.tx_rate;
    } else {
        expected_total = chain_tx + (now - static_cast<double>(pindex->nTime)) * data.tx_rate;
    }
    // A block time ahead of the clock would make the expected total smaller than what is already
    // there, hence the cap at 1.
    return std::min<double>(1.0, chain_tx / expected_total);
}

std::pair<int, int> ChainstateManager::GetPruneRange(const Chainstate& chainstate, int last_height_can_prune)
{
    AssertLockHeld(::cs_main);
    const int height{chainstate.m_chain.Height()};
    if (height <= 0) return {0, 0};
    int prune_start{0};
    if (GetAll().size() > 1 && m_snapshot_chainstate.get() == &chainstate) {
        // Blocks the background chain state still needs stay until it is done.
        prune_start = *Assert(GetSnapshotBaseHeight()) + 1;
    }
    // Keeps the newest MIN_BLOCKS_TO_KEEP blocks out of the range whatever the caller asks for,
    // and gives 0 on a chain shorter than that. The end can lie below the start, in which case the
    // range is empty.
    const int max_prune{std::max(0, height - MIN_BLOCKS_TO_KEEP)};
    return {prune_start, std::min(last_height_can_prune, max_prune)};
}

bool ChainstateManager::CrossedBlake2bHeightWithV1Header(const CBlockIndex* pindex) const
{
    const int fork_height{GetConsensus().nBlake2bHeight};
    if (!pindex || pindex->nHeight < fork_height) return false;
    // Looks at the block of this branch at exactly the fork height, not at pindex. A branch that
    // has not reached that height yields false above.
    const CBlockIndex* at_fork{pindex->GetAncestor(fork_height)};
    return at_fork && !at_fork->is_v2;
}

void ChainstateManager::RecomputeBestHeader()
{
    AssertLockHeld(::cs_main);
    // Starts from the active tip and moves only to an entry with strictly more work, so on a tie
    // the tip stays. Entries with a failure flag are passed over, which makes this the way to drop
    // a best header that turned out invalid.
    m_best_header = ActiveChain().Tip();
    for (auto& [hash, index] : m_blockman.m_block_index) {
        if (!(index.nStatus & BLOCK_FAILED_MASK) && (!m_best_header || m_best_header->nChainWork < index.nChainWork)) {
            m_best_header = &index;
        }
    }
}

// --- header acceptance ---

namespace {
/** Per-mille progress of a header at a height and time, as (whole per cent, tenths). */
std::pair<int64_t, int64_t> HeaderProgress(int64_t height, int64_t timestamp, const Consensus::Params& params)
{
    if (height <= 0) return {0, 0};
    const auto now{NodeClock::now()};
    const auto elapsed{now - NodeClock::time_point{std::chrono::seconds{timestamp}}};
    const int64_t spacing_ns{params.nTargetSpacing * 1'000'000'000};
    // Estimates how many blocks are still to come from the age of the header and the target
    // spacing. A header stamped in the future gives a negative count, which the next line raises
    // to 0.
    int64_t blocks_left{std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / spacing_ns};
    blocks_left = std::max<int64_t>(0, blocks_left);
    // At height 900 with 100 blocks left this is 900000 / 1000 = 900, returned as 90 and 0 and
    // printed as 90.0%.
    const int64_t per_mille{height * 1000 / (height + blocks_left)};
    return {per_mille / 10, per_mille % 10};
}
} // namespace

SynchronizationState SyncStateOf(bool left_ibd, const node::BlockManager& blockman)
{
    if (left_ibd) return SynchronizationState::POST_INIT;
    return blockman.m_files_indexed ? SynchronizationState::INIT_DOWNLOAD : SynchronizationState::INIT_REINDEX;
}

bool ChainstateManager::AcceptBlockHeader(const CBlockHeader& block, BlockValidationState& state, CBlockIndex** ppindex,
                                          bool min_pow_checked)
{
    return AcceptBlockHeader(block, block.GetHash(), state, ppindex, min_pow_checked);
}

// Looks for a known header first, then checks the header alone, then its parent, then the rules
// that depend on the parent, and only adds the entry once all of that has passed. A rejected
// header therefore leaves no entry of its own, so the same header is checked afresh when it comes
// again.
bool ChainstateManager::AcceptBlockHeader(const CBlockHeader& block, const uint256& hash, BlockValidationState& state,
                                          CBlockIndex** ppindex, bool min_pow_checked)
{
    AssertLockHeld(::cs_main);
    CBlockIndex* index{m_blockman.LookupBlockIndex(hash)};
    // The genesis block has no parent to look up, so the checks that need one are skipped for it.
    if (hash != GetConsensus().hashGenesisBlock) {
        if (index) {
            // Set before the failure test, so the caller gets the entry even when the known header
            // is rejected as invalid.
            if (ppindex) *ppindex = index;
            if (index->nStatus & BLOCK_FAILED_MASK) {
                LogDebug(VXLog::LogFlags::VALIDATION, "%s: block %s is marked invalid\n", "AcceptBlockHeader", hash.ToString());
                return state.Invalid(BlockValidationResult::BLOCK_CACHED_INVALID, "duplicate-invalid");
            }
            // A known header is accepted without asking for min_pow_checked, as it takes up no new
            // memory.
            return true;
        }
        if (!CheckBlockHeader(block, hash, state, GetConsensus())) {
            LogDebug(VXLog::LogFlags::VALIDATION, "%s: Consensus::CheckBlockHeader: %s, %s\n", "AcceptBlockHeader",
                     hash.ToString(), state.ToString());
            return false;
        }
        CBlockIndex* prev{m_blockman.LookupBlockIndex(block.hashPrevBlock)};
        if (!prev) {
            LogDebug(VXLog::LogFlags::VALIDATION, "header %s has prev block not found: %s\n", hash.ToString(),
                     block.hashPrevBlock.ToString());
            return state.Invalid(BlockValidationResult::BLOCK_MISSING_PREV, "prev-blk-not-found");
        }
        if (prev->nStatus & BLOCK_FAILED_MASK) {
            LogDebug(VXLog::LogFlags::VALIDATION, "header %s has prev block invalid: %s\n", hash.ToString(),
                     block.hashPrevBlock.ToString());
            return state.Invalid(BlockValidationResult::BLOCK_INVALID_PREV, "bad-prevblk");
        }
        if (!ContextualCheckBlockHeader(block, hash, state, m_blockman, *this, prev)) {
            LogDebug(VXLog::LogFlags::VALIDATION, "%s: Consensus::ContextualCheckBlockHeader: %s, %s\n",
                     "AcceptBlockHeader", hash.ToString(), state.ToString());
            return false;
        }
        const bool prev_fully_valid{!(prev->nStatus & BLOCK_FAILED_MASK) &&
                                    (prev->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_SCRIPTS};
        // A parent without a failure flag may still descend from a failed block whose mark has not
        // reached it. If its scripts have been verified this cannot be the case, and the search is
        // spared.
        if (!prev_fully_valid) {
            for (CBlockIndex* failed : m_failed_blocks) {
                if (prev->GetAncestor(failed->nHeight) != failed) continue;
                Assert(failed->nStatus & BLOCK_FAILED_VALID, "failedit->nStatus & BLOCK_FAILED_VALID");
                // Marks each block from the parent down to, but not including, the failed one.
                // Later headers on this branch then stop at the cheap flag test above instead of
                // searching again.
                for (CBlockIndex* walk{prev}; walk != failed; walk = walk->pprev) {
                    walk->nStatus |= BLOCK_FAILED_DESCENDANT;
                    m_blockman.m_dirty_index_entries.insert(walk);
                }
                LogDebug(VXLog::LogFlags::VALIDATION, "header %s has prev block invalid: %s\n", hash.ToString(),
                         block.hashPrevBlock.ToString());
                return state.Invalid(BlockValidationResult::BLOCK_INVALID_PREV, "bad-prevblk");
            }
        }
    }
    // Comes last, so a header that is invalid for another reason is reported with that reason.
    // Only one that would otherwise be stored is turned away for lack of proven work.
    if (!min_pow_checked) {
        LogDebug(VXLog::LogFlags::VALIDATION, "%s: not adding new block header %s, missing anti-dos proof-of-work validation\n",
                 "AcceptBlockHeader", hash.ToString());
        return state.Invalid(BlockValidationResult::BLOCK_HEADER_LOW_WORK, "too-little-chainwork");
    }
    CBlockIndex* added{m_blockman.AddHeaderToIndex(block, hash, m_best_header)};
    if (ppindex) *ppindex = added;
    // Formatted only where it is logged: during the initial download every header passes here
    // and the line is a debug line that is usually off.
    if (m_left_initial_download.load(std::memory_order_relaxed)) {
        LogInfo("Saw new header hash=%s height=%d\n", hash.ToString(), added->nHeight);
    } else {
        LogDebug(VXLog::LogFlags::VALIDATION, "Saw new header hash=%s height=%d\n", hash.ToString(), added->nHeight);
    }
    return true;
}

bool ChainstateManager::ProcessNewBlockHeaders(std::span<const CBlockHeader> headers, bool min_pow_checked,
                                               BlockValidationState& state, const CBlockIndex** ppindex)
{
    std::vector<uint256> hashes;
    hashes.reserve(headers.size());
    // Hashed before the other overload takes cs_main, so this work does not hold up other threads.
    for (const CBlockHeader& header : headers) hashes.push_back(header.GetHash());
    return ProcessNewBlockHeaders(headers, hashes, min_pow_checked, state, ppindex);
}

bool ChainstateManager::ProcessNewBlockHeaders(std::span<const CBlockHeader> headers, std::span<const uint256> hashes,
                                               bool min_pow_checked, BlockValidationState& state,
                                               const CBlockIndex** ppindex)
{
    AssertLockNotHeld(::cs_main);
    assert(hashes.size() == headers.size());
    {
        LOCK(::cs_main);
        for (size_t i{0}; i < headers.size(); ++i) {
            CBlockIndex* index{nullptr};
            const bool accepted{AcceptBlockHeader(headers[i], hashes[i], state, &index, min_pow_checked)};
            CheckBlockIndex();
            // Stops at the first bad header. Those before it stay in the index, and *ppindex keeps
            // pointing at the last one accepted.
            if (!accepted) return false;
            if (ppindex) *ppindex = index;
        }
    }
    // Runs after the lock is released, because ReportHeaderTip demands that cs_main is not held.
    // The progress line appears only if the best header has changed since the last report and the
    // initial download is still running.
    if (ReportHeaderTip(*this) && ppindex && *ppindex && !m_left_initial_download.load(std::memory_order_relaxed)) {
        const CBlockIndex& last{**ppindex};
        const auto [whole, tenths]{HeaderProgress(last.nHeight, last.nTime, GetConsensus())};
        LogInfo("Synchronizing blockheaders, height: %d (~%d.%d%%)\n", last.nHeight, whole, tenths);
    }
    return true;
}

void ChainstateManager::ReportHeadersPresync(const arith_uint256& /*work*/, int64_t height, int64_t timestamp)
{
    AssertLockNotHeld(::cs_main);
    {
        LOCK(::cs_main);
        // Once the best header has the minimum work, normal header reports take over and presync
        // progress is no longer of interest.
        if (m_best_header && m_best_header->nChainWork >= ToArith256(GetConsensus().nMinimumChainWork)) return;
        const auto now{MockableSteadyClock::now()};
        const SteadyClock::time_point now_tp{std::chrono::duration_cast<SteadyClock::duration>(now.time_since_epoch())};
        // Lets at most one report through every 250 ms. The time is stored under the same lock, so
        // two threads cannot both pass for one interval.
        if (now_tp < m_last_presync_update + std::chrono::milliseconds{250}) return;
        m_last_presync_update = now_tp;
    }
    if (!m_left_initial_download.load(std::memory_order_relaxed)) {
        GetNotifications().headerTip(SyncStateOf(false, m_blockman), height, timestamp, /*presync=*/true);
        const auto [whole, tenths]{HeaderProgress(height, timestamp, GetConsensus())};
        LogInfo("Pre-synchronizing blockheaders, height: %d (~%d.%d%%)\n", height, whole, tenths);
    } else {
        GetNotifications().headerTip(SynchronizationState::POST_INIT, height, timestamp, /*presync=*/true);
    }
}

bool ReportHeaderTip(ChainstateManager& chainman)
{
    AssertLockNotHeld(::cs_main);
    int64_t height;
    int64_t time;
    bool left_ibd;
    {
        LOCK(::cs_main);
        CBlockIndex* best{chainman.m_best_header};
        // Returning false here keeps callers from notifying twice about the same header. The new
        // one is recorded under the lock, so of two threads racing for it only one reports.
        if (best == chainman.m_last_notified_header) return false;
        chainman.m_last_notified_header = best;
        left_ibd = chainman.m_left_initial_download.load(std::memory_order_relaxed);
        height = best ? best->nHeight : -1;
        time = best ? best->nTime : 0;
    }
    // Uses the values copied under the lock, so the receiver runs without cs_main and sees a
    // height and time that belong together.
    chainman.GetNotifications().headerTip(SyncStateOf(left_ibd, chainman.m_blockman), height, time, /*presync=*/false);
    return true;
}

// --- block acceptance ---

bool ChainstateManager::AcceptBlock(const std::shared_ptr<const CBlock>& pblock, BlockValidationState& state,
                                    CBlockIndex** ppindex, bool fRequested, const FlatFilePos* dbp, bool* fNewBlock,
                                    bool min_pow_checked)
{
    return AcceptBlock(pblock, pblock->GetHash(), state, ppindex, fRequested, dbp, fNewBlock, min_pow_checked);
}

// Takes a block through its header, the tests of whether it is wanted, the block checks and the
// write to disk, and then links it into the index. A true result does not mean that the block was
// stored: duplicates and unwanted blocks also return true, and only *fNewBlock tells them apart.
bool ChainstateManager::AcceptBlock(const std::shared_ptr<const CBlock>& pblock, const uint256& hash,
                                    BlockValidationState& state, CBlockIndex** ppindex, bool fRequested,
                                    const FlatFilePos* dbp, bool* fNewBlock, bool min_pow_checked)
{
    AssertLockHeld(::cs_main);
    const CBlock& block{*pblock};
    if (fNewBlock) *fNewBlock = false;
    CBlockIndex* local_index{nullptr};
    // Lets the rest of the method use one name, whether or not the caller wants the entry back.
    CBlockIndex*& pindex{ppindex ? *ppindex : local_index};

    const bool accepted_header{AcceptBlockHeader(block, hash, state, &pindex, min_pow_checked)};
    CheckBlockIndex();
    if (!accepted_header) return false;

    const CBlockIndex* tip{ActiveTip()};
    const bool already_have{(pindex->nStatus & BLOCK_HAVE_DATA) != 0};
    const bool more_or_same_work{!tip || pindex->nChainWork >= tip->nChainWork};
    const bool too_far_ahead{pindex->nHeight > ActiveHeight() + MIN_BLOCKS_TO_KEEP};

    if (already_have) return true;
    // A block nobody asked for must earn its disk space: it is ignored if it was processed before,
    // has less work than the tip, lies more than MIN_BLOCKS_TO_KEEP above the active height, or
    // has too little total work. A requested block skips all four tests.
    if (!fRequested) {
        if (pindex->nTx != 0) return true;
        if (!more_or_same_work) return true;
        if (too_far_ahead) return true;
        if (pindex->nChainWork < MinimumChainWork()) return true;
    }

    if (!CheckBlock(block, hash, state, GetConsensus()) || !ContextualCheckBlock(block, state, *this, pindex->pprev)) {
        // A mutated block says nothing about the header, since the genuine block with the same
        // hash may still arrive. Marking the entry as failed would then reject that one too.
        if (state.IsInvalid() && state.GetResult() != BlockValidationResult::BLOCK_MUTATED) {
            pindex->nStatus |= BLOCK_FAILED_VALID;
            m_blockman.m_dirty_index_entries.insert(pindex);
        }
        LogError("%s: %s\n", "AcceptBlock", state.ToString());
        return false;
    }

    // Announces the block before it is stored or connected, and only when it builds directly on
    // the active tip after the initial download.
    if (m_left_initial_download.load(std::memory_order_relaxed) && ActiveTip() == pindex->pprev && m_options.signals) {
        m_options.signals->NewPoWValidBlock(pindex, pblock);
    }

    if (fNewBlock) *fNewBlock = true;
    try {
        FlatFilePos block_pos;
        // The block already lies in a block file, so only its position is recorded and no second
        // copy is written.
        if (dbp) {
            block_pos = *dbp;
            m_blockman.RecordBlockPosition(block, static_cast<uint32_t>(pindex->nHeight), block_pos);
        } else {
            block_pos = m_blockman.WriteBlock(block, pindex->nHeight);
            if (block_pos.IsNull()) {
                state.Error(tinyformat::formatString("%s: Failed to find position to write new block to disk", "AcceptBlock"));
                return false;
            }
        }
        ReceivedBlockTransactions(block, pindex, block_pos);
    } catch (const std::runtime_error& e) {
        return ReportFatalValidationError(
            GetNotifications(), state,
            tinyformat::formatBilingual("System error while saving block to disk: %s", e.what()));
    }

    // The flush gets a state of its own, so its outcome does not change the verdict on the block,
    // which is stored by now.
    BlockValidationState flush_state;
    GetActiveChainstate().FlushStateToDisk(flush_state, FlushStateMode::NONE);
    CheckBlockIndex();
    return true;
}

// Records where the block lies and how many transactions it has, then links it. m_chain_tx_count
// becomes nonzero only when the transactions of all ancestors are known too, so one arriving block
// can complete a whole run of descendants that came earlier.
void ChainstateManager::ReceivedBlockTransactions(const CBlock& block, CBlockIndex* pindexNew, const FlatFilePos& pos)
{
    AssertLockHeld(::cs_main);
    pindexNew->nTx = static_cast<uint32_t>(block.vtx.size());
    const auto expected{[](const CBlockIndex& e) -> uint64_t {
        return e.nTx + (e.pprev ? e.pprev->m_chain_tx_count : 0);
    }};
    const auto warn{[](const CBlockIndex& e, uint64_t want) {
        LogWarning("Internal bug detected: block %d has unexpected m_chain_tx_count %i that should be %i (%s %s). "
                   "Please report this issue here: %s\n",
                   e.nHeight, e.m_chain_tx_count, want, CLIENT_NAME, FullVersionString(), CLIENT_BUGREPORT);
    }};
    // The snapshot's base is exempt, as it can carry a total although its ancestors have not been
    // downloaded yet. Any other mismatch is reported and the total cleared, to be worked out again
    // below.
    if (pindexNew->m_chain_tx_count != 0 && pindexNew->m_chain_tx_count != expected(*pindexNew) &&
        pindexNew != GetSnapshotBaseBlock()) {
        warn(*pindexNew, expected(*pindexNew));
        pindexNew->m_chain_tx_count = 0;
    }
    pindexNew->nFile = pos.nFile;
    pindexNew->nDataPos = pos.nPos;
    // No undo data belongs to a block that has only just been stored.
    pindexNew->nUndoPos = 0;
    pindexNew->nStatus |= BLOCK_HAVE_DATA;
    if (pindexNew->nHeight >= GetConsensus().nSegwitHeight) pindexNew->nStatus |= BLOCK_OPT_WITNESS;
    // Raises the validity level and never lowers it; an entry with a failure flag keeps the level
    // it has.
    if (!(pindexNew->nStatus & BLOCK_FAILED_MASK) && (pindexNew->nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_TRANSACTIONS) {
        pindexNew->nStatus = (pindexNew->nStatus & ~uint32_t{BLOCK_VALID_MASK}) | BLOCK_VALID_TRANSACTIONS;
    }
    m_blockman.m_dirty_index_entries.insert(pindexNew);

    if (pindexNew->pprev == nullptr || pindexNew->pprev->m_chain_tx_count != 0) {
        // Goes through the waiting descendants breadth first, so a parent's total is set before
        // its children add to it. If totals are 100 up to the parent and this block has 5
        // transactions, it gets 105, and a waiting child with 3 gets 108.
        std::deque<CBlockIndex*> queue{pindexNew};
        while (!queue.empty()) {
            CBlockIndex* index{queue.front()};
            queue.pop_front();
            const uint64_t want{expected(*index)};
            if (index->m_chain_tx_count != 0 && index->m_chain_tx_count != want) warn(*index, want);
            index->m_chain_tx_count = want;
            // Numbers are given out as blocks become linked, not as they arrive, so a parent has a
            // lower number than the children that waited for it.
            index->nSequenceId = m_block_sequence_id++;
            for (Chainstate* cs : GetAll()) cs->TryAddBlockIndexCandidate(index);
            auto range{m_blockman.m_unlinked_blocks.equal_range(index)};
            // Each child leaves the waiting map as it enters the queue, so it is handled only
            // once. Using the iterator that erase returns keeps the loop valid.
            for (auto it{range.first}; it != range.second;) {
                queue.push_back(it->second);
                it = m_blockman.m_unlinked_blocks.erase(it);
            }
        }
    } else if (pindexNew->pprev && !(pindexNew->pprev->nStatus & BLOCK_FAILED_MASK) &&
               (pindexNew->pprev->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_TREE) {
        // The parent's transactions are still missing, so the block waits under its parent as key.
        // The loop above picks it up once the parent is linked.
        m_blockman.m_unlinked_blocks.emplace(pindexNew->pprev, pindexNew);
    }
}

// --- witness commitment of new blocks ---

namespace {
const std::vector<unsigned char>& WitnessReservedValue()
{
    static const std::vector<unsigned char> value(32, 0x00);
    return value;
}
} // namespace

void ChainstateManager::FillWitnessReservedValue(CBlock& block, const CBlockIndex* pindexPrev) const
{
    const std::optional<size_t> commitpos{GetWitnessCommitmentIndex(block)};
    const int height{pindexPrev ? pindexPrev->nHeight + 1 : 0};
    // Leaves the block alone if it has no commitment, if segwit does not yet apply at its height,
    // or if the coinbase already carries a witness. Without a previous block the height counts as
    // 0.
    if (!commitpos || height < GetConsensus().nSegwitHeight || block.vtx[0]->HasWitnessData()) return;
    // Transactions in a block are shared and immutable, so the coinbase is copied, changed and put
    // back as a new object. The block must have a coinbase with an input.
    CMutableTransaction tx{*block.vtx[0]};
    tx.vin[0].scriptWitness.stack.resize(1);
    tx.vin[0].scriptWitness.stack[0] = WitnessReservedValue();
    block.vtx[0] = MakeTransactionRef(std::move(tx));
}

std::vector<unsigned char> ChainstateManager::AddWitnessCommitment(CBlock& block, const CBlockIndex* pindexPrev) const
{
    std::vector<unsigned char> commitment;
    // If the block already has a commitment it is kept, and the returned vector is empty. The
    // reserved value is still filled in afterwards where it is missing.
    if (!GetWitnessCommitmentIndex(block)) {
        const uint256 root{BlockWtxidMerkleRoot(block)};
        const std::vector<unsigned char>& reserved{WitnessReservedValue()};
        uint256 hash;
        HashWriter hasher{};
        hasher.write(std::as_bytes(std::span{root}));
        // This must be the same value that FillWitnessReservedValue puts into the coinbase
        // witness, since the commitment is a hash over the witness root followed by it.
        hasher.write(std::as_bytes(std::span{reserved}));
        hash = hasher.DoubleHash();
        commitment.assign(WITNESS_COMMITMENT_HEADER.begin(), WITNESS_COMMITMENT_HEADER.end());
        commitment.insert(commitment.end(), hash.begin(), hash.end());
        CMutableTransaction tx{*block.vtx[0]};
        // The commitment goes into an extra output with value 0, so the amounts paid by the
        // coinbase stay the same. Any merkle root computed for the block earlier no longer matches
        // after this.
        tx.vout.emplace_back(0, CScript(commitment.begin(), commitment.end()));
        block.vtx[0] = MakeTransactionRef(std::move(tx));
    }
    // Must come after the output is added, because it does nothing for a block without a
    // commitment.
    FillWitnessReservedValue(block, pindexPrev);
    return commitment;
}

// --- cache rebalancing ---

void ChainstateManager::MaybeRebalanceCaches()
{
    AssertLockHeld(::cs_main);
    const bool ibd_usable{IsUsable(m_ibd_chainstate.get())};
    const bool snapshot_usable{IsUsable(m_snapshot_chainstate.get())};
    assert(ibd_usable || snapshot_usable);
    if (ibd_usable && !snapshot_usable) {
        m_ibd_chainstate->ResizeCoinsCaches(m_total_coinstip_cache, m_total_coinsdb_cache);
    } else if (snapshot_usable && !ibd_usable) {
        LogInfo("[snapshot] allocating all cache to the snapshot chainstate\n");
        m_snapshot_chainstate->ResizeCoinsCaches(m_total_coinstip_cache, m_total_coinsdb_cache);
    } else {
        // Rounds down, so the two shares never exceed the total: 450 bytes split into 22 and 427.
        const auto share{[](size_t total, double f) { return static_cast<size_t>(static_cast<double>(total) * f); }};
        // The chain state that shrinks gives its memory back first.
        Chainstate* const small{m_left_initial_download.load() ? m_snapshot_chainstate.get() : m_ibd_chainstate.get()};
        // During the initial download the snapshot chain state gets the larger share, as it is the
        // one catching up with the network. Afterwards the other gets it, to speed up its work in
        // the background.
        Chainstate* const large{m_left_initial_download.load() ? m_ibd_chainstate.get() : m_snapshot_chainstate.get()};
        small->ResizeCoinsCaches(share(m_total_coinstip_cache, 0.05), share(m_total_coinsdb_cache, 0.05));
        large->ResizeCoinsCaches(share(m_total_coinstip_cache, 0.95), share(m_total_coinsdb_cache, 0.95));
    }
}

bool ReportFatalValidationError(kernel::Notifications& notifications, BlockValidationState& state,
                                const bilingual_str& message)
{
    return node::ReportFatalError(notifications, state, message);
}

void ChainstateManager::NotifyChainStateFlushed(ChainstateRole role, const CBlockLocator& locator) const
{
    if (m_options.signals) m_options.signals->ChainStateFlushed(role, locator);
}

// The first five entries can be indexed by their level, 0 to 4; the sixth is a closing remark and
// not a level.
const std::vector<std::string> CheckLevelDescriptions{
    "level 0 reads the blocks from disk",
    "level 1 verifies block validity",
    "level 2 verifies undo data",
    "level 3 checks disconnection of tip blocks",
    "level 4 tries to reconnect the blocks",
    "each level includes the checks of the previous levels",
};
