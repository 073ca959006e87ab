// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <index/base.h>

#include <index/deferred_batch_writer.h>

#include <chain.h>
#include <common/args.h>
#include <kernel/chain.h>
#include <kernel/cs_main.h>
#include <logging.h>
#include <node/abort.h>
#include <node/blockstorage.h>
#include <node/database_args.h>
#include <node/interface_ui.h>
#include <primitives/block.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/thread.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

namespace {

// Keeps an optional index in step with the block chain and stores how far it has come. Initialize
// finds the stored best block, then Sync walks from there to the tip on its own thread, handing
// each block to CustomAppend. Once m_synced is set, BlockConnected appends new blocks and
// ChainStateFlushed triggers commits instead. While catching up, record batches may be written by
// a second thread, so Commit and Rewind flush them before relying on the store. Sync, Commit,
// Rewind and the notifications share m_best_block_index, which SetBestBlock alone changes.
constexpr uint8_t DB_BEST_BLOCK{'B'};
constexpr int LOCATOR_VERSION{70016};
// Spacing of the commits during catch-up. A longer one means fewer writes but more blocks to
// append again after an unclean stop.
constexpr auto SYNC_LOCATOR_WRITE_INTERVAL{std::chrono::seconds{30}};

/** The locator record: a version word (ignored when read) and the hashes. */
struct StoredLocator {
    // A non-const reference, so that one type serves both directions: reading fills the caller's
    // locator in place, and writing needs an object it may bind to.
    CBlockLocator& locator;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << int32_t{LOCATOR_VERSION} << locator.vHave;
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // The version has to be read even though nothing uses it, because the hashes follow it in
        // the record.
        int32_t version;
        s >> version >> locator.vHave;
    }
};

DBParams IndexDBParams(const fs::path& path, size_t n_cache_size, bool f_memory, bool f_wipe, bool f_obfuscate)
{
    DBParams params;
    params.path = path;
    params.cache_bytes = n_cache_size;
    params.memory_only = f_memory;
    params.wipe_data = f_wipe;
    params.obfuscate = f_obfuscate;
    // The indexes' own starting values, independent of the wrapper's defaults; the node's options
    // override them as they do for its other stores.
    params.options = DBOpenOptions{.force_compact = false, .max_file_size = uint64_t{64} << 20};
    node::ReadDatabaseOptions(g_process_args, params.options);
    return params;
}

// Picks the block to append after pindex_prev, or null when there is none. If pindex_prev has left
// the chain, the result is the block above the fork: with the index at stale height 105 and a fork
// at 103, it is the chain's block 104. Its parent then differs from pindex_prev, which is how Sync
// notices that it must rewind first.
const CBlockIndex* NextBlockToSync(const CBlockIndex* pindex_prev, const IndexedChain& chain) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    if (!pindex_prev) return chain.Genesis();
    if (chain.Contains(pindex_prev)) return chain.At(pindex_prev->nHeight + 1);
    const CBlockIndex* fork = chain.ForkPoint(pindex_prev);
    if (!fork) return nullptr;
    return chain.At(fork->nHeight + 1);
}

} // namespace

IndexDB::IndexDB(const fs::path& path, size_t n_cache_size, bool f_memory, bool f_wipe, bool f_obfuscate)
    : CDBWrapper{IndexDBParams(path, n_cache_size, f_memory, f_wipe, f_obfuscate)}
{
}

// Defined here because the header only declares DeferredBatchWriter, and deleting it through the
// unique_ptr needs the full type. As a member, the writer is destroyed before the CDBWrapper base,
// so its thread never outlives the store it writes to.
IndexDB::~IndexDB() = default;

bool IndexDB::WriteAppended(std::unique_ptr<CDBBatch> batch)
{
    if (!m_deferring) return WriteBatch(*batch);
    // The thread starts with the first write, so indexes that never defer never get one.
    if (!m_deferred) {
        try {
            m_deferred = std::make_unique<DeferredBatchWriter>([this](CDBBatch& b) { (void)WriteBatch(b); }, m_writer_name);
        } catch (const std::system_error& e) {
            // Without a thread the records are written at once, only slower.
            LogWarning("%s: cannot start %s (%s); writing at once\n", "WriteAppended", m_writer_name, e.what());
            // Clearing the flag also keeps the following blocks from trying to start a thread
            // again, until StartDeferredWrites sets it anew.
            m_deferring = false;
            return WriteBatch(*batch);
        }
    }
    m_deferred->Queue(std::move(batch));
    return true;
}

std::unique_ptr<CDBBatch> IndexDB::NewAppendBatch()
{
    if (m_deferred) {
        if (auto spare{m_deferred->TakeSpare()}) return spare;
    }
    return std::make_unique<CDBBatch>(*this);
}

void IndexDB::StartDeferredWrites(const std::string& thread_name)
{
    if (m_deferring) return;
    m_writer_name = thread_name;
    m_deferring = true;
}

void IndexDB::FlushDeferredWrites()
{
    if (m_deferred) m_deferred->Flush();
}

void IndexDB::StopDeferredWrites()
{
    // Once stopped this only reads: a notification thread may be writing at once by then.
    if (!m_deferring) return;
    // Destroying the writer comes first, as it still has to write what is queued; only then may
    // WriteAppended go directly to the store, or a newer batch could overtake an older one.
    m_deferred.reset();
    m_deferring = false;
}

bool IndexDB::ReadLocator(CBlockLocator& locator) const
{
    locator.vHave.clear();
    StoredLocator stored{locator};
    bool ok = false;
    try {
        ok = Read(DB_BEST_BLOCK, stored);
    } catch (const std::exception&) {
        // A record that cannot be decoded counts as missing. The hashes are cleared below because
        // decoding may have filled some of them before it threw.
        ok = false;
    }
    if (!ok) locator.vHave.clear();
    return ok;
}

void IndexDB::WriteLocator(CDBBatch& batch, const CBlockLocator& locator)
{
    // StoredLocator wants a mutable locator, so the const argument is copied.
    CBlockLocator copy = locator;
    batch.Put(DB_BEST_BLOCK, StoredLocator{copy});
}

CBlockLocator LocatorOfBlock(interfaces::Chain& chain, const uint256& block_hash)
{
    CBlockLocator locator;
    const bool found{chain.findBlock(block_hash, interfaces::FoundBlock{}.locator(locator))};
    // An unknown block is a programming error here, not a condition the caller can handle.
    Assert(found, "found");
    Assert(!locator.IsNull(), "!locator.IsNull()");
    return locator;
}

BaseIndex::BaseIndex(std::unique_ptr<interfaces::Chain> chain, std::string name)
    : m_chain{std::move(chain)}, m_name{std::move(name)}
{
}

BaseIndex::~BaseIndex()
{
    // The interrupt must come before StopSync, whose join would otherwise wait until the whole
    // catch-up is done.
    InterruptSync();
    StopSync();
}

ChainstateManager& BaseIndex::Chainman() const
{
    return *Assert(m_chain->chainstateManager(), "m_chain->chainstateManager()");
}

// Starts the node's shutdown but returns to the caller, so each caller must itself stop working on
// the index afterwards.
void BaseIndex::FatalError(const std::string& message)
{
    LogError("%s", message);
    node::AbortNode(m_chain->shutdownRequest(), *Assert(m_chain->exitStatus(), "m_chain->exitStatus()"),
                    Untranslated(message), m_chain->warnings());
}

bool BaseIndex::Initialize()
{
    m_interrupt.Reset();
    {
        LOCK(cs_main);
        m_chainstate = &Chainman().ChainstateForIndexing();
    }
    // Registering this early loses nothing: BlockConnected and ChainStateFlushed return at once
    // until m_synced is set, and Sync picks up blocks that arrive in between.
    if (ValidationSignals* signals{m_chain->validationSignals()}) signals->RegisterValidationInterface(this);

    CBlockLocator locator;
    if (!GetDatabase().ReadLocator(locator)) locator.vHave.clear();

    LOCK(cs_main);
    if (locator.vHave.empty()) {
        SetBestBlock(nullptr);
    } else {
        // Only the first hash, the best block itself, is looked up. It may lie on a stale branch;
        // the later hashes are not needed, since the block index still knows its ancestors and
        // Sync can rewind from it.
        const CBlockIndex* locator_index = m_chainstate->m_blockman.LookupBlockIndex(locator.vHave.at(0));
        if (!locator_index) {
            ReportInitError(Untranslated(tinyformat::formatString(
                "%s: best block of the index not found. Please rebuild the index.", GetName())));
            return false;
        }
        SetBestBlock(locator_index);
    }
    const CBlockIndex* best = m_best_block_index.load();
    std::optional<interfaces::BlockRef> ref;
    if (best) ref = interfaces::BlockRef{best->GetBlockHash(), best->nHeight};
    if (!CustomInit(ref)) return false;
    // True as well when both are null, that is, an empty index on an empty chain; BlockConnected
    // then expects the genesis block first. With m_synced set here, Sync skips its loop and only
    // logs.
    m_synced = best == m_chainstate->m_chain.Tip();
    m_init = true;
    return true;
}

bool BaseIndex::StartBackgroundSync()
{
    // Sync uses m_chainstate and the best block, which only a successful Initialize has set up.
    if (!m_init) throw std::logic_error("Error: Cannot start a non-initialized index");
    try {
        m_thread_sync = std::thread(&util::TraceThread, GetName(), [this] { Sync(); });
    } catch (const std::system_error& e) {
        // Refused rather than thrown: the caller then shuts the node down in order.
        LogError("%s: cannot start the thread of %s: %s\n", "StartBackgroundSync", GetName(), e.what());
        return false;
    }
    return true;
}

// Unregisters before joining. May be called more than once, as the destructor does after an
// explicit stop: a thread already joined, or never started, is not joinable.
void BaseIndex::StopSync()
{
    if (ValidationSignals* signals{m_chain->validationSignals()}) signals->UnregisterValidationInterface(this);
    if (m_thread_sync.joinable()) m_thread_sync.join();
}

void BaseIndex::Sync()
{
    const CBlockIndex* pindex = m_best_block_index.load();
    if (!m_synced) {
        // Empty at first, so the first appended block is committed at once and the interval counts
        // from there.
        std::optional<MockableSteadyClock::time_point> last_locator_write_time;
        // However the loop ends, what was deferred reaches the store before the thread ends.
        struct DeferredWritesStop {
            IndexDB& db;
            ~DeferredWritesStop() { db.StopDeferredWrites(); }
        } const deferred_writes_stop{GetDatabase()};
        const std::string writer_name{GetName() + ".write"};
        while (true) {
            if (m_interrupt.IsTriggered()) {
                LogInfo("%s: m_interrupt set; exiting ThreadSync\n", GetName());
                // During catch-up the best block is only moved at commits, so it must be brought
                // up to pindex here for the stored locator to cover all appended blocks.
                SetBestBlock(pindex);
                (void)Commit();
                return;
            }
            // cs_main is held for the lookup only; reading and appending blocks run without it so
            // that validation can go on.
            const CBlockIndex* pindex_next = WITH_LOCK(cs_main, return NextBlockToSync(pindex, m_chainstate->m_chain));
            if (!pindex_next) {
                SetBestBlock(pindex);
                (void)Commit();
                // Once the index counts as synced, appends come from notifications and must be
                // in the store before the best block moves on.
                GetDatabase().StopDeferredWrites();
                // The chain may have grown during the commit, which ran without cs_main. Looking
                // again and setting m_synced under one hold of the lock leaves no gap in which a
                // block is neither found here nor accepted by BlockConnected. If there is a new
                // block, the loop goes on with it.
                LOCK(cs_main);
                pindex_next = NextBlockToSync(pindex, m_chainstate->m_chain);
                if (!pindex_next) {
                    m_synced = true;
                    break;
                }
            }
            // At the genesis block both sides are null on an empty index, so no rewind is tried.
            if (pindex_next->pprev != pindex && !Rewind(pindex, pindex_next->pprev)) {
                FatalError(tinyformat::formatString("%s: Failed to rewind index %s to a previous chain tip", "Sync", GetName()));
                return;
            }
            pindex = pindex_next;

            CBlock block;
            if (!m_chainstate->m_blockman.ReadBlockForIndex(block, *pindex)) {
                FatalError(tinyformat::formatString("%s: Failed to read block %s from disk", "Sync", pindex->GetBlockHash().ToString()));
                return;
            }
            // The store applies the records of this block while the next one is read.
            GetDatabase().StartDeferredWrites(writer_name);
            interfaces::BlockInfo block_info = kernel::BlockInfoFromIndex(pindex, &block);
            if (!CustomAppend(block_info)) {
                FatalError(tinyformat::formatString("%s: Failed to write block %s to index database", "Sync",
                                                    pindex->GetBlockHash().ToString()));
                return;
            }

            const auto current_time = MockableSteadyNow();
            // With a commit at second 100, the next one follows the first block finished after
            // second 130.
            if (!last_locator_write_time || *last_locator_write_time + SYNC_LOCATOR_WRITE_INTERVAL < current_time) {
                LogInfo("Syncing %s with block chain from height %d\n", GetName(), pindex->nHeight);
                SetBestBlock(pindex);
                (void)Commit();
                last_locator_write_time = current_time;
            }
        }
    }
    if (pindex) {
        LogInfo("%s is enabled at height %d\n", GetName(), pindex->nHeight);
    } else {
        LogInfo("%s is enabled\n", GetName());
    }
}

// Writes the index's own state and its locator in one batch, so that neither can reach the store
// without the other. Without a best block there is nothing to point the locator at, and the result
// is false.
bool BaseIndex::Commit()
{
    bool ok = false;
    const CBlockIndex* best = m_best_block_index.load();
    if (best) {
        // The locator must never get ahead of the records it covers.
        GetDatabase().FlushDeferredWrites();
        CDBBatch batch(GetDatabase());
        ok = CustomCommit(batch);
        if (ok) {
            GetDatabase().WriteLocator(batch, LocatorOfBlock(*m_chain, best->GetBlockHash()));
            ok = GetDatabase().WriteBatch(batch);
        }
    }
    if (!ok) {
        LogError("%s: Failed to commit latest %s state\n", "Commit", GetName());
        return false;
    }
    return true;
}

bool BaseIndex::Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip)
{
    // The new tip must be an ancestor of the current one: a rewind only removes blocks, and the
    // new branch is appended afterwards.
    Assert(current_tip->GetAncestor(new_tip->nHeight) == new_tip);
    // Undoing starts from everything the appends wrote.
    GetDatabase().FlushDeferredWrites();
    if (!CustomRewind({current_tip->GetBlockHash(), current_tip->nHeight}, {new_tip->GetBlockHash(), new_tip->nHeight})) {
        return false;
    }
    SetBestBlock(new_tip);
    return true;
}

// Follows the chain one block at a time after catch-up. When the new block's parent is below the
// index's best block, the index first goes back to it: with the best block at 103 and a new block
// 101 on their shared block 100, it rewinds to 100 and then appends 101.
void BaseIndex::BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex)
{
    if (role == ChainstateRole::ASSUMEDVALID || !m_synced) return;
    const CBlockIndex* best_block_index = m_best_block_index.load();
    if (!best_block_index) {
        if (pindex->nHeight != 0) {
            FatalError(tinyformat::formatString("%s: First block connected is not the genesis block (height=%d)",
                                                "BlockConnected", pindex->nHeight));
            return;
        }
    } else {
        // Also fails when the index is too far behind, since a block has no ancestor above its own
        // height: a best block at 99 cannot take block 101.
        if (best_block_index->GetAncestor(pindex->nHeight - 1) != pindex->pprev) {
            LogWarning("%s: WARNING: Block %s does not connect to an ancestor of known best chain (tip=%s); not updating index\n",
                       "BlockConnected", pindex->GetBlockHash().ToString(), best_block_index->GetBlockHash().ToString());
            return;
        }
        if (best_block_index != pindex->pprev && !Rewind(best_block_index, pindex->pprev)) {
            FatalError(tinyformat::formatString("%s: Failed to rewind index %s to a previous chain tip", "BlockConnected", GetName()));
            return;
        }
    }
    interfaces::BlockInfo block_info = kernel::BlockInfoFromIndex(pindex, block.get());
    if (CustomAppend(block_info)) {
        SetBestBlock(pindex);
    } else {
        FatalError(tinyformat::formatString("%s: Failed to write block %s to index", "BlockConnected", pindex->GetBlockHash().ToString()));
    }
}

// Commits the index's own best block, not the locator passed in, which only serves as a check:
// that block must be the index's best block or an ancestor of it. With the flushed tip at 100, an
// index at 102 on the same branch commits at 102, while one at 98 writes nothing.
void BaseIndex::ChainStateFlushed(ChainstateRole role, const CBlockLocator& locator)
{
    if (role == ChainstateRole::ASSUMEDVALID || !m_synced) return;
    if (locator.vHave.empty()) return;
    const uint256& locator_tip_hash = locator.vHave.front();
    const CBlockIndex* locator_tip_index = WITH_LOCK(cs_main, return m_chainstate->m_blockman.LookupBlockIndex(locator_tip_hash));
    if (!locator_tip_index) {
        FatalError(tinyformat::formatString("%s: First block (hash=%s) in locator was not found", "ChainStateFlushed",
                                            locator_tip_hash.ToString()));
        return;
    }
    const CBlockIndex* best_block_index = m_best_block_index.load();
    if (!best_block_index) return;
    if (best_block_index->GetAncestor(locator_tip_index->nHeight) != locator_tip_index) {
        LogWarning("%s: WARNING: Locator contains block (hash=%s) not on known best chain (tip=%s); not writing index locator\n",
                   "ChainStateFlushed", locator_tip_hash.ToString(), best_block_index->GetBlockHash().ToString());
        return;
    }
    (void)Commit();
}

bool BaseIndex::BlockUntilSyncedToCurrentChain() const
{
    // Waiting for the notification queue while holding cs_main could deadlock, as queued callbacks
    // such as ChainStateFlushed take that lock. The block below therefore releases it before the
    // wait.
    AssertLockNotHeld(cs_main);
    if (!m_synced) return false;
    {
        LOCK(cs_main);
        const CBlockIndex* chain_tip = m_chainstate->m_chain.Tip();
        const CBlockIndex* best_block_index = m_best_block_index.load();
        // Being ahead of the tip on the same branch is enough.
        if (chain_tip == nullptr || (best_block_index && best_block_index->GetAncestor(chain_tip->nHeight) == chain_tip)) {
            return true;
        }
    }
    LogInfo("%s: %s is catching up on block notifications\n", "BlockUntilSyncedToCurrentChain", GetName());
    if (ValidationSignals* signals{m_chain->validationSignals()}) signals->SyncWithValidationInterfaceQueue();
    return true;
}

IndexSyncSummary BaseIndex::GetSyncSummary() const
{
    IndexSyncSummary summary{};
    summary.name = GetName();
    summary.synced = m_synced;
    if (const CBlockIndex* best = m_best_block_index.load()) {
        summary.best_block_height = best->nHeight;
        summary.best_block_hash = best->GetBlockHash();
    } else {
        // An index without any block reports height 0 and the genesis hash, just like one that
        // holds the genesis block; synced is kept apart from this.
        summary.best_block_height = 0;
        summary.best_block_hash = m_chain->getBlockHash(0);
    }
    return summary;
}

void BaseIndex::SetBestBlock(const CBlockIndex* block)
{
    // An index that needs every block cannot run on a pruned node.
    Assert(!m_chainstate->m_blockman.IsPruneMode() || AllowPrune());
    if (AllowPrune() && block) {
        node::PruneLockInfo prune_lock;
        prune_lock.height_first = block->nHeight;
        // Initialize arrives here with cs_main already held, so this relies on the lock being
        // recursive.
        LOCK(cs_main);
        (void)m_chainstate->m_blockman.UpdatePruneLock(GetName(), prune_lock);
    }
    // Published last, after the prune lock has been moved to the same height. Other threads read
    // this pointer without cs_main, hence the atomic.
    m_best_block_index = block;
}
