// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_VALIDATION_H
#define VESSARO_VALIDATION_H

#include <arith_uint256.h>
#include <chain.h>
#include <checkqueue.h>
#include <coins.h>
#include <consensus/amount.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <crypto/sha256.h>
#include <kernel/chainparams.h>
#include <kernel/chainstate_mempool.h>
#include <kernel/chainstatemanager_opts.h>
#include <kernel/cs_main.h>
#include <kernel/notifications_interface.h>
#include <node/blockstorage.h>
#include <policy/feerate.h>
#include <primitives/transaction_identifier.h>
#include <primitives/block.h>
#include <script/script_error.h>
#include <script/sigcache.h>
#include <script/sighash.h>
#include <sync.h>
#include <txdb.h>
#include <uint256.h>
#include <undo.h>
#include <util/fs.h>
#include <util/time.h>
#include <versionbits.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace util {
class SignalInterrupt;
} // namespace util

class Chainstate;
class ChainstateManager;
class ValidationSignals;

//! A block's timestamp may lie at most this far after the node's clock.
static constexpr int64_t MAX_FUTURE_BLOCK_TIME{2 * 60 * 60};
//! A block's timestamp may lie at most this far before its parent's on a difficulty adjustment.
static constexpr int64_t MAX_TIMEWARP{600};
//! Blocks looked back for the software expiry of a header.
static constexpr int SOFTWARE_EXPIRY_LOOKBACK{144};
//! Largest weight of a block while the reduced-data rules are in force.
static constexpr int64_t MAX_BLOCK_WEIGHT_REDUCED_DATA{800'000};
//! Largest signature-operation cost of a block.
static constexpr int64_t MAX_BLOCK_SIGOPS_COST{80'000};
//! Size of the shortest witness commitment output script.
static constexpr size_t MINIMUM_WITNESS_COMMITMENT{38};
//! Unrequested blocks further ahead of the tip than this are not stored.
static constexpr int MIN_BLOCKS_TO_KEEP{288};
//! From this height the duplicate-transaction check always runs.
static constexpr int BIP34_IMPLIES_BIP30_LIMIT{1'983'702};
//! Blocks whose scripts the assumed-valid rule may skip must be buried this deep in work time.
static constexpr int64_t ASSUMED_VALID_BURY_SECONDS{60 * 60 * 24 * 7 * 2};
//! Block index entries loaded from disk carry this sequence id.
static constexpr int32_t SEQ_ID_INIT_FROM_DISK{1};
//! Sequence id of the best chain's entries loaded at start-up.
static constexpr int32_t SEQ_ID_BEST_CHAIN_FROM_DISK{0};
//! Most script-check worker threads.
static constexpr int MAX_SCRIPTCHECK_THREADS{15};
//! The four script rules of the reduced-data rules.
static constexpr uint32_t REDUCED_DATA_SCRIPT_FLAGS{0x2c1000};
//! Script flags that are policy, not consensus, when a transaction check fails with them.
static constexpr uint32_t POLICY_ONLY_SCRIPT_FLAGS{0x3df1ca};
//! The six bytes that open a witness commitment output script.
static constexpr std::array<unsigned char, 6> WITNESS_COMMITMENT_HEADER{0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};

/** When Chainstate::FlushStateToDisk writes. */
enum class FlushStateMode { NONE = 0, IF_NEEDED = 1, PERIODIC = 2, ALWAYS = 3 };

/** How full the coins cache is against its budget. */
enum class CoinsCacheSizeState { OK = 0, LARGE = 1, CRITICAL = 2 };

/** Outcome of undoing a block on a coins view. */
enum class DisconnectResult { DISCONNECT_OK = 0, DISCONNECT_UNCLEAN = 1, DISCONNECT_FAILED = 2 };

/** Texts describing the levels of block verification (-checklevel and the chain check command). */
extern const std::vector<std::string> CheckLevelDescriptions;

/** The outcome of offering one transaction to the memory pool. */
struct MempoolAcceptResult {
    enum class ResultType {
        VALID = 0,             //!< accepted now
        INVALID = 1,           //!< refused; m_state says why
        MEMPOOL_ENTRY = 2,     //!< already in the pool
        DIFFERENT_WITNESS = 3, //!< the pool holds the same txid with another witness
    };

    ResultType m_result_type;
    TxValidationState m_state;
    std::list<CTransactionRef> m_replaced_transactions;
    std::optional<int64_t> m_vsize;
    std::optional<CAmount> m_base_fees;
    /** The fee rate the decision was based on: the transaction's own or its package's. */
    std::optional<CFeeRate> m_effective_feerate;
    /** The transactions whose fees and sizes made up m_effective_feerate. */
    std::optional<std::vector<Wtxid>> m_wtxids_fee_calculations;
    /** The pool transaction with the same txid and another witness ("other-wtxid"). */
    std::optional<Wtxid> m_other_wtxid;

    static MempoolAcceptResult Failure(TxValidationState state)
    {
        return MempoolAcceptResult{ResultType::INVALID, std::move(state)};
    }

    static MempoolAcceptResult FeeFailure(TxValidationState state, CFeeRate effective_feerate,
                                          const std::vector<Wtxid>& wtxids_fee_calculations)
    {
        MempoolAcceptResult result{ResultType::INVALID, std::move(state)};
        result.m_effective_feerate = effective_feerate;
        result.m_wtxids_fee_calculations = wtxids_fee_calculations;
        return result;
    }

    static MempoolAcceptResult Success(std::list<CTransactionRef>&& replaced_txns, int64_t vsize, CAmount fees,
                                       CFeeRate effective_feerate, const std::vector<Wtxid>& wtxids_fee_calculations)
    {
        MempoolAcceptResult result{ResultType::VALID, TxValidationState{}};
        result.m_replaced_transactions = std::move(replaced_txns);
        result.m_vsize = vsize;
        result.m_base_fees = fees;
        result.m_effective_feerate = effective_feerate;
        result.m_wtxids_fee_calculations = wtxids_fee_calculations;
        return result;
    }

private:
    MempoolAcceptResult(ResultType type, TxValidationState state) : m_result_type{type}, m_state{std::move(state)} {}
};

// --- header and block rules ---

/** Rules that need only the header: the header version rules and the proof of work. */
bool CheckBlockHeader(const CBlockHeader& block, BlockValidationState& state, const Consensus::Params& params,
                      bool check_pow = true);
/** The same with the header's hash already computed by the caller (each hash is costly). */
bool CheckBlockHeader(const CBlockHeader& block, const uint256& hash, BlockValidationState& state,
                      const Consensus::Params& params, bool check_pow = true);
/** Rules that need the previous block; ends with the volatile rules. pindexPrev is never null. */
bool ContextualCheckBlockHeader(const CBlockHeader& block, BlockValidationState& state, const node::BlockManager& blockman,
                                const ChainstateManager& chainman, const CBlockIndex* pindexPrev)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);
bool ContextualCheckBlockHeader(const CBlockHeader& block, const uint256& hash, BlockValidationState& state,
                                const node::BlockManager& blockman, const ChainstateManager& chainman,
                                const CBlockIndex* pindexPrev) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
/** Committed height, the version-2 header from the fork height, mandatory signalling. */
bool ContextualCheckBlockHeaderVolatile(const CBlockHeader& block, BlockValidationState& state,
                                        const ChainstateManager& chainman, const CBlockIndex* pindexPrev)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);
/** The version-2 transaction count and the merkle root. */
bool CheckBlockMerkleRoot(const CBlock& block, BlockValidationState& state);
/** Context-free block rules. */
bool CheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& params, bool check_pow = true,
                bool check_merkle_root = true);
/** The witness commitment of the coinbase, or the absence of witness data. */
bool CheckWitnessMalleation(const CBlock& block, bool expect_witness_commitment, BlockValidationState& state);
/** Rules that need the previous block (null only for the genesis block). */
bool ContextualCheckBlock(const CBlock& block, BlockValidationState& state, const ChainstateManager& chainman,
                          const CBlockIndex* pindexPrev) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
/** Mandatory signalling of the version-bits deployments approaching their activation deadline. */
bool CheckMandatorySignalling(const CBlockHeader& block, BlockValidationState& state, const ChainstateManager& chainman,
                              const CBlockIndex* pindexPrev) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
/** The context-free checks of every transaction and the block's legacy signature-operation limit. */
bool CheckBlockTransactions(const CBlock& block, BlockValidationState& state);
/** Every transaction is final at the block's height and lock-time cutoff. */
bool CheckBlockFinality(const CBlock& block, BlockValidationState& state, const Consensus::Params& params,
                        const CBlockIndex* pindexPrev);
/** Whether this copy of a block does not match its header. */
bool IsBlockMutated(const CBlock& block, bool check_witness_root);
/** Position of the witness commitment output of the coinbase (the last matching one), if any. */
std::optional<size_t> GetWitnessCommitmentIndex(const CBlock& block);
/** 3 x the size without witness data + the size with it. */
int64_t GetBlockWeight(const CBlock& block);

/** Every header of the list passes its proof of work (true for an empty list). */
bool HeadersHavePoW(const std::vector<CBlockHeader>& headers, const Consensus::Params& params);
/** Sum of the work the headers claim with their nBits. */
arith_uint256 ClaimedHeadersWork(const std::vector<CBlockHeader>& headers);

/** The reduced-data rules are in force at the block after pindexPrev. */
bool ReducedDataInForce(const CBlockIndex* pindexPrev, const Consensus::Params& params);
/** The script flags of a block. */
uint32_t GetBlockScriptFlags(const CBlockIndex& block_index, const ChainstateManager& chainman);

/**
 * One deferred input-script verification for the script-check queue. Holds a copy of the spent
 * output and pointers to the transaction, its precomputed data and the signature cache, which
 * must outlive the check.
 */
class CScriptCheck
{
public:
    CScriptCheck(const CTxOut& out_in, const CTransaction& tx_to_in, SignatureCache& signature_cache, unsigned int n_in,
                 uint32_t flags, bool cache_in, PrecomputedTransactionData* txdata_in)
        : m_tx_out{out_in}, ptxTo{&tx_to_in}, nIn{n_in}, m_flags{flags}, cacheStore{cache_in}, txdata{txdata_in},
          m_signature_cache{&signature_cache}
    {
    }
    CScriptCheck(const CScriptCheck&) = delete;
    CScriptCheck& operator=(const CScriptCheck&) = delete;
    CScriptCheck(CScriptCheck&&) = default;
    CScriptCheck& operator=(CScriptCheck&&) = default;

    /** Nothing on success; the script error and a text naming the input otherwise. */
    std::optional<std::pair<ScriptError_t, std::string>> operator()();

private:
    CTxOut m_tx_out;
    const CTransaction* ptxTo;
    unsigned int nIn;
    uint32_t m_flags;
    bool cacheStore;
    PrecomputedTransactionData* txdata;
    SignatureCache* m_signature_cache;
};

/** The block subsidy at a height. */
CAmount CalculateBlockSubsidy(int height, const Consensus::Params& params);
/** The two historic blocks whose coinbase repeats an earlier one. */
bool IsDuplicateCoinbaseBlock(const CBlockIndex& block_index);
/** Spends the inputs into `txundo` and adds the outputs at `height`. */
void ApplyTransactionToCoins(const CTransaction& tx, CCoinsViewCache& inputs, TxUndo& txundo, int height);
/** Puts a spent coin back; UNCLEAN when something was already there, FAILED when its height is unknown. */
DisconnectResult RestoreSpentCoin(Coin&& undo, CCoinsViewCache& view, const COutPoint& out);
/** Reports a failure of the node itself (not of a block): fatal error, state in error mode. */
bool ReportFatalValidationError(kernel::Notifications& notifications, BlockValidationState& state,
                                const bilingual_str& message);

/** Whether a transaction is final in the block after the tip. */
bool IsFinalAtNextBlock(const CBlockIndex* tip, const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/**
 * The script-execution cache (keys of transactions whose scripts passed under given flags) with
 * its salted hasher, and the signature cache.
 */
class ValidationCache
{
public:
    ValidationCache(size_t script_execution_cache_bytes, size_t signature_cache_bytes);
    ValidationCache(const ValidationCache&) = delete;
    ValidationCache& operator=(const ValidationCache&) = delete;

    /** A copy of the salted hasher, to be continued with a key's bytes. */
    Sha256Hasher ScriptExecutionCacheHasher() const { return m_script_execution_cache_hasher; }

    //! Written under cs_main; lookups mark slots removable with atomic operations.
    CuckooEntryCache m_script_execution_cache;
    SignatureCache m_signature_cache;

private:
    Sha256Hasher m_script_execution_cache_hasher;
};

/**
 * Verifies the input scripts of a transaction under `flags` (or, per input, `flags_per_input`),
 * at once or as checks appended to `pvChecks`. A transaction found in the script-execution cache
 * under the same flags passes without script work.
 */
bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs, uint32_t flags,
                       bool cacheSigStore, bool cacheFullScriptStore, PrecomputedTransactionData& txdata,
                       ValidationCache& validation_cache, std::vector<CScriptCheck>* pvChecks = nullptr,
                       const std::vector<uint32_t>& flags_per_input = {}) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** The three stacked coins views of a chain state: database, read-error catcher, cache. */
class ChainstateCoinsViews
{
public:
    ChainstateCoinsViews(DBParams db_params, CoinsViewOptions options);
    void InitCache();

    CCoinsViewDB m_dbview;
    CCoinsViewErrorCatcher m_catcherview;
    std::unique_ptr<CCoinsViewCache> m_cacheview;
};

/**
 * One view of the block chain: the chain of block index entries from genesis to the tip, the
 * unspent outputs that match the tip, and the candidate tips with at least the tip's work.
 */
class Chainstate final : public node::StorageChainstate
{
public:
    Chainstate(ChainstateMempool* mempool, node::BlockManager& blockman, ChainstateManager& chainman,
               std::optional<uint256> from_snapshot_blockhash = std::nullopt);
    ~Chainstate() override;

    //! Held for the whole run of the active-chain loop and of block invalidation.
    Mutex m_chainstate_mutex;
    //! The pool that follows this chain; only the active chain state has one.
    ChainstateMempool* m_mempool;
    std::unique_ptr<ChainstateCoinsViews> m_coins_views;
    //! Set when this chain state must no longer be used.
    bool m_disabled GUARDED_BY(::cs_main){false};

    node::BlockManager& m_blockman;
    ChainstateManager& m_chainman;
    IndexedChain m_chain;
    const std::optional<uint256> m_from_snapshot_blockhash;
    std::set<CBlockIndex*, node::CBlockIndexWorkComparator> setBlockIndexCandidates;
    size_t m_coinsdb_cache_size_bytes{0};
    size_t m_coinstip_cache_size_bytes{0};
    //! Next periodic coins write on the node clock; the maximum means not scheduled.
    NodeClock::time_point m_next_write{NodeClock::time_point::max()};

    // --- coins views ---
    void InitCoinsDB(size_t cache_size_bytes, bool in_memory, bool should_wipe, fs::path leveldb_name = "chainstate");
    void InitCoinsCache(size_t cache_size_bytes) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    bool CanFlushToDisk() const EXCLUSIVE_LOCKS_REQUIRED(::cs_main)
    {
        AssertLockHeld(::cs_main);
        return m_coins_views && m_coins_views->m_cacheview;
    }
    CCoinsViewCache& CoinsTip() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    CCoinsViewDB& CoinsDB() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    CCoinsViewErrorCatcher& CoinsErrorCatcher() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    // --- node::StorageChainstate ---
    int ChainHeight() const override;
    ChainstateRole CurrentRole() const override;
    bool ActivateBestChain(BlockValidationState& state) override;
    bool LoadGenesisBlock() override;

    // --- chain helpers ---
    CBlockIndex* FindLocatorFork(const CBlockLocator& locator) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ClearBlockIndexCandidates() EXCLUSIVE_LOCKS_REQUIRED(::cs_main) { setBlockIndexCandidates.clear(); }
    bool NeedsWitnessRedownload() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void MarkDescendantsFailed(CBlockIndex* invalid_block) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    std::string ChainstateText() const;
    /** The block the snapshot was taken at; null when this chain state has no snapshot. */
    const CBlockIndex* SnapshotBase() const EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    void TryAddBlockIndexCandidate(CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // --- blocks on a coins view ---
    bool ConnectBlock(const CBlock& block, BlockValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                      bool fJustCheck = false) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    DisconnectResult DisconnectBlock(const CBlock& block, const CBlockIndex* pindex, CCoinsViewCache& view)
        EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    // --- flushing ---
    CoinsCacheSizeState GetCoinsCacheSizeState() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    CoinsCacheSizeState GetCoinsCacheSizeState(size_t max_coins_cache_size_bytes, size_t max_mempool_size_bytes)
        EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    bool FlushStateToDisk(BlockValidationState& state, FlushStateMode mode, int nManualPruneHeight = 0);
    void ForceFlushStateToDisk();
    void PruneAndFlush();
    bool ResizeCoinsCaches(size_t coinstip_size, size_t coinsdb_size) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

private:
    mutable const CBlockIndex* m_cached_snapshot_base GUARDED_BY(::cs_main){nullptr};
};

/** Manual prune of the active chain state's block files up to a height. */
void PruneBlockFilesManual(Chainstate& active_chainstate, int nManualPruneHeight);

/**
 * The root of chain validation: owns the block manager, the chain states (one, or two while a
 * UTXO snapshot is proven), the validation caches and the best known header.
 */
class ChainstateManager
{
public:
    using Options = kernel::ChainstateManagerOpts;

    ChainstateManager(const util::SignalInterrupt& interrupt, Options options, node::BlockManager::Options blockman_options);
    ~ChainstateManager();
    ChainstateManager(const ChainstateManager&) = delete;
    ChainstateManager& operator=(const ChainstateManager&) = delete;

    const CChainParams& GetParams() const { return m_options.chainparams; }
    const Consensus::Params& GetConsensus() const { return m_options.chainparams.GetConsensus(); }
    bool ShouldCheckBlockIndex() const;
    const arith_uint256& MinimumChainWork() const { return *Assert(m_options.minimum_chain_work); }
    const uint256& AssumedValidBlock() const { return *Assert(m_options.assumed_valid_block); }
    kernel::Notifications& GetNotifications() const { return m_options.notifications; }
    const Options& GetOptions() const { return m_options; }

    // --- chain states ---
    Chainstate& InitializeChainstate(ChainstateMempool* mempool) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    void ResetChainstates() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    std::vector<Chainstate*> GetAll();
    Chainstate& GetActiveChainstate() const;
    IndexedChain& ActiveChain() const EXCLUSIVE_LOCKS_REQUIRED(GetMutex()) { return GetActiveChainstate().m_chain; }
    int ActiveHeight() const EXCLUSIVE_LOCKS_REQUIRED(GetMutex()) { return ActiveChain().Height(); }
    CBlockIndex* ActiveTip() const EXCLUSIVE_LOCKS_REQUIRED(GetMutex()) { return ActiveChain().Tip(); }
    bool IsSnapshotActive() const;
    bool IsUsable(const Chainstate* cs) const EXCLUSIVE_LOCKS_REQUIRED(::cs_main) { return cs && !cs->m_disabled; }
    Chainstate& ChainstateForIndexing() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    const CBlockIndex* GetSnapshotBaseBlock() const EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    std::optional<int> GetSnapshotBaseHeight() const EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    RecursiveMutex& GetMutex() const LOCK_RETURNED(::cs_main) { return ::cs_main; }

    // --- initial block download and progress ---
    bool IsInInitialBlockDownload() const { return !m_left_initial_download.load(std::memory_order_relaxed); }
    bool UpdateIBDStatus() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    double GuessVerificationProgress(const CBlockIndex* pindex) const;
    std::pair<int, int> GetPruneRange(const Chainstate& chainstate, int last_height_can_prune) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    bool CrossedBlake2bHeightWithV1Header(const CBlockIndex* pindex) const;
    void RecomputeBestHeader() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    // --- headers and blocks ---
    bool AcceptBlockHeader(const CBlockHeader& block, BlockValidationState& state, CBlockIndex** ppindex,
                           bool min_pow_checked) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool ProcessNewBlockHeaders(std::span<const CBlockHeader> headers, bool min_pow_checked, BlockValidationState& state,
                                const CBlockIndex** ppindex = nullptr) LOCKS_EXCLUDED(cs_main);
    void ReportHeadersPresync(const arith_uint256& work, int64_t height, int64_t timestamp);
    bool AcceptBlock(const std::shared_ptr<const CBlock>& pblock, BlockValidationState& state, CBlockIndex** ppindex,
                     bool fRequested, const FlatFilePos* dbp, bool* fNewBlock, bool min_pow_checked)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ReceivedBlockTransactions(const CBlock& block, CBlockIndex* pindexNew, const FlatFilePos& pos)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void CheckBlockIndex();

    // --- witness commitment of new blocks ---
    void FillWitnessReservedValue(CBlock& block, const CBlockIndex* pindexPrev) const;
    std::vector<unsigned char> AddWitnessCommitment(CBlock& block, const CBlockIndex* pindexPrev) const;

    // --- caches ---
    void MaybeRebalanceCaches() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    CCheckQueue<CScriptCheck>& GetCheckQueue() { return *m_script_check_queue; }

    /** What block storage sees of this manager. */
    node::StorageChainstateManager& Storage();

    const util::SignalInterrupt& m_interrupt;
    const Options m_options;
    node::BlockManager m_blockman;
    ValidationCache m_validation_cache;

    //! Cleared and never set again once the node has left initial block download.
    std::atomic<bool> m_left_initial_download{false};
    int32_t m_block_sequence_id GUARDED_BY(::cs_main){SEQ_ID_INIT_FROM_DISK + 1};
    int32_t m_reverse_sequence_id{-1};
    arith_uint256 m_last_precious_chainwork{0};
    std::set<CBlockIndex*> m_failed_blocks GUARDED_BY(::cs_main);
    CBlockIndex* m_best_header GUARDED_BY(::cs_main){nullptr};
    CBlockIndex* m_best_invalid GUARDED_BY(::cs_main){nullptr};
    CBlockIndex* m_last_notified_header GUARDED_BY(::cs_main){nullptr};
    SteadyClock::time_point m_last_presync_update GUARDED_BY(::cs_main){};
    size_t m_total_coinstip_cache{0};
    size_t m_total_coinsdb_cache{0};
    bool m_script_check_threads_enabled{true};
    //! Deployment states; the header rules read it through a const manager.
    mutable VersionBitsStateCache m_versionbits_cache;
    std::unique_ptr<CCheckQueue<CScriptCheck>> m_script_check_queue;
    std::function<void()> m_snapshot_validated_hook;

    // Benchmark accumulators (microseconds, and the number of connected blocks).
    int64_t time_check{0};
    int64_t time_forks{0};
    int64_t time_connect{0};
    int64_t time_verify{0};
    int64_t time_undo{0};
    int64_t time_index{0};
    int64_t time_total{0};
    int64_t num_blocks_total{0};
    int64_t time_connect_total{0};
    int64_t time_flush{0};
    int64_t time_chainstate{0};
    int64_t time_post_connect{0};

    /** Queues the chain-state-flushed event when the manager has validation signals. */
    void NotifyChainStateFlushed(ChainstateRole role, const CBlockLocator& locator) const;

private:
    class StorageView;
    friend class Chainstate;

    std::unique_ptr<Chainstate> m_ibd_chainstate GUARDED_BY(::cs_main);
    std::unique_ptr<Chainstate> m_snapshot_chainstate GUARDED_BY(::cs_main);
    Chainstate* m_active_chainstate GUARDED_BY(::cs_main){nullptr};
    std::unique_ptr<StorageView> m_storage;
};

/** Reports a changed best header to the notifications; whether a report was made. */
bool ReportHeaderTip(ChainstateManager& chainman) LOCKS_EXCLUDED(cs_main);

/** A dry run of all checks and of connecting a block on the chain state's tip; stores nothing. */
bool TestBlockValidity(BlockValidationState& state, const CChainParams& chainparams, Chainstate& chainstate,
                       const CBlock& block, CBlockIndex* pindexPrev, bool fCheckPOW = true, bool fCheckMerkleRoot = true)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

#endif // VESSARO_VALIDATION_H
