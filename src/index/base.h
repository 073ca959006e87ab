// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INDEX_BASE_H
#define VESSARO_INDEX_BASE_H

#include <dbwrapper.h>
#include <interfaces/chain.h>
#include <util/threadinterrupt.h>
#include <util/translation.h>
#include <validationinterface.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class CBlock;
class CBlockIndex;
class Chainstate;
class ChainstateManager;
class DeferredBatchWriter;
struct CBlockLocator;

/** The locator of the block with the hash, as the chain interface builds it; the block must be
 *  known to the chain. */
CBlockLocator LocatorOfBlock(interfaces::Chain& chain, const uint256& block_hash);

/** What "getindexinfo" reports of one index. */
struct IndexSyncSummary {
    std::string name;
    bool synced{false};
    int best_block_height{0};
    uint256 best_block_hash;
};

/** The key-value store of one index; its only own record is the locator of the best block. */
class IndexDB : public CDBWrapper
{
public:
    /** Opens with the process's database options ("-forcecompactdb", "-dbfilesize"), like the
     *  node's other stores. */
    IndexDB(const fs::path& path, size_t n_cache_size, bool f_memory = false, bool f_wipe = false,
            bool f_obfuscate = false);
    ~IndexDB();

    /** Fills the locator; false (and an empty locator) when the record is missing or unreadable. */
    bool ReadLocator(CBlockLocator& locator) const;
    void WriteLocator(CDBBatch& batch, const CBlockLocator& locator);

    /**
     * Writes the batch of an appended block: at once, or, while catching up, on a writing thread
     * of its own so that the next block is prepared meanwhile. True; failures throw, those of a
     * deferred write from the next write or flush.
     */
    bool WriteAppended(std::unique_ptr<CDBBatch> batch);
    /** An empty batch of this store for WriteAppended; while writes are deferred, one whose
     *  buffers a written batch left behind. */
    std::unique_ptr<CDBBatch> NewAppendBatch();

    /** Defers the writes of WriteAppended until StopDeferredWrites to a thread of the given name,
     *  started by the first of them (nothing changes when they are deferred already). Only the
     *  catching-up thread calls these. */
    void StartDeferredWrites(const std::string& thread_name);
    /** Returns once everything deferred is in the store. */
    void FlushDeferredWrites();
    /** Writes what is still deferred and makes WriteAppended write at once again. */
    void StopDeferredWrites();

private:
    bool m_deferring{false};
    std::string m_writer_name;
    std::unique_ptr<DeferredBatchWriter> m_deferred;
};

/**
 * The common part of the optional indexes: catches up with the chain on a thread of its own,
 * then follows block notifications, and stores the locator of its best block with its own state
 * so that a restart continues where it stopped.
 */
class BaseIndex : public CValidationInterface
{
public:
    /** The chain interface is the index's own: its way to the node's chain state, validation
     *  signals and fatal-error path, and to block lookups. */
    BaseIndex(std::unique_ptr<interfaces::Chain> chain, std::string name);
    virtual ~BaseIndex();

    BaseIndex(const BaseIndex&) = delete;
    BaseIndex& operator=(const BaseIndex&) = delete;

    bool Initialize();
    /** Starts the catch-up thread; false (and logged) where no thread can be started. */
    bool StartBackgroundSync();
    void InterruptSync() { m_interrupt.Trigger(); }
    void StopSync();
    bool BlockUntilSyncedToCurrentChain() const;
    IndexSyncSummary GetSyncSummary() const;
    const std::string& GetName() const { return m_name; }

    void BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) override;
    void ChainStateFlushed(ChainstateRole role, const CBlockLocator& locator) override;

    virtual bool AllowPrune() const = 0;
    virtual bilingual_str DisableOptionHint() const = 0;

    /** The thread body: catches up with the chain (public so that a test may run it inline). */
    void Sync();

protected:
    virtual bool CustomInit(const std::optional<interfaces::BlockRef>& block) { (void)block; return true; }
    virtual bool CustomAppend(const interfaces::BlockInfo& block) { (void)block; return true; }
    virtual bool CustomCommit(CDBBatch& batch) { (void)batch; return true; }
    virtual bool CustomRewind(const interfaces::BlockRef& current_tip, const interfaces::BlockRef& new_tip)
    {
        (void)current_tip;
        (void)new_tip;
        return true;
    }
    virtual IndexDB& GetDatabase() const = 0;

    /** Reports a fatal error through the node's fatal-error path. */
    void FatalError(const std::string& message);

    /** The node's chain-state manager, which every index needs. */
    ChainstateManager& Chainman() const;

private:
    bool Commit();
    bool Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip);
    void SetBestBlock(const CBlockIndex* block);

    std::atomic<bool> m_init{false};
    std::atomic<bool> m_synced{false};
    std::atomic<const CBlockIndex*> m_best_block_index{nullptr};
    std::thread m_thread_sync;
    CThreadInterrupt m_interrupt;
    const std::unique_ptr<interfaces::Chain> m_chain;

protected:
    /** The chain state the index follows, chosen by Initialize. */
    Chainstate* m_chainstate{nullptr};

private:
    const std::string m_name;
};

#endif // VESSARO_INDEX_BASE_H
