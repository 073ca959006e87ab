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
#include <kernel/disconnected_transactions.h>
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
#include <util/result.h>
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
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace util {
class SignalInterrupt;
} // namespace util

class Chainstate;
class ChainstateManager;
class ValidationSignals;
class AutoFile;
namespace node {
class SnapshotMetadata;
} // namespace node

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

/** When Chainstate::FlushStateToDisk writes. FORCE_SYNC writes everything now, as ALWAYS does, but
 *  keeps the coins cached: for a write whose cache is still wanted warm. */
enum class FlushStateMode { NONE = 0, IF_NEEDED = 1, PERIODIC = 2, ALWAYS = 3, FORCE_SYNC = 4 };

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
                                          std::vector<Wtxid> wtxids_fee_calculations)
    {
        MempoolAcceptResult result{ResultType::INVALID, std::move(state)};
        result.m_effective_feerate = effective_feerate;
        result.m_wtxids_fee_calculations = std::move(wtxids_fee_calculations);
        return result;
    }

    /** Already in the pool with the same witness. */
    static MempoolAcceptResult MempoolTx(int64_t vsize, CAmount fees)
    {
        MempoolAcceptResult result{ResultType::MEMPOOL_ENTRY, TxValidationState{}};
        result.m_vsize = vsize;
        result.m_base_fees = fees;
        return result;
    }

    /** The pool holds the same txid under another witness. */
    static MempoolAcceptResult MempoolTxDifferentWitness(const Wtxid& other_wtxid)
    {
        MempoolAcceptResult result{ResultType::DIFFERENT_WITNESS, TxValidationState{}};
        result.m_other_wtxid = other_wtxid;
        return result;
    }

    static MempoolAcceptResult Success(std::list<CTransactionRef>&& replaced_txns, int64_t vsize, CAmount fees,
                                       CFeeRate effective_feerate, std::vector<Wtxid> wtxids_fee_calculations)
    {
        MempoolAcceptResult result{ResultType::VALID, TxValidationState{}};
        result.m_replaced_transactions = std::move(replaced_txns);
        result.m_vsize = vsize;
        result.m_base_fees = fees;
        result.m_effective_feerate = effective_feerate;
        result.m_wtxids_fee_calculations = std::move(wtxids_fee_calculations);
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
/** The same with the block's hash already computed by the caller. */
bool CheckBlock(const CBlock& block, const uint256& hash, BlockValidationState& state, const Consensus::Params& params,
                bool check_pow = true, bool check_merkle_root = true);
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
arith_uint256 ClaimedHeadersWork(std::span<const CBlockHeader> headers);

/** The reduced-data rules are in force at the block after pindexPrev. */
bool ReducedDataInForce(const CBlockIndex* pindexPrev, const Consensus::Params& params);
/** The script flags of a block. */
uint32_t GetBlockScriptFlags(const CBlockIndex& block_index, const ChainstateManager& chainman);
/** The script flags the height rules add to `flags` for the block after `pindexPrev` (null: genesis). */
uint32_t BlockScriptFlagsAfter(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                               uint32_t flags = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT_RULES);

/**
 * A block transaction's precomputed signature-hash data, prepared by the first of its script checks
 * to run (on a script-check thread) instead of by the validating thread before the checks are
 * queued. Every check of the transaction reads the same data once it is prepared; checks running
 * at the same moment wait for the one preparing it. Not movable: queued checks point at it.
 */
class DeferredTxData
{
public:
    DeferredTxData() = default;
    DeferredTxData(const DeferredTxData&) = delete;
    DeferredTxData& operator=(const DeferredTxData&) = delete;

    /**
     * Hands over what preparing needs: the transaction (which must outlive every check) and the
     * outputs its inputs spend, one per input. Once, before any check of the transaction exists.
     */
    void Defer(const CTransaction& tx, std::vector<CTxOut>&& spent_outputs, bool force);

    /** The prepared data, spent outputs included; the first call prepares it. Any thread. */
    const PrecomputedTransactionData& Get();

private:
    std::once_flag m_once;
    const CTransaction* m_tx{nullptr};
    std::vector<CTxOut> m_spent_outputs;
    bool m_force{false};
    PrecomputedTransactionData m_data;
};

/**
 * One deferred input-script verification for the script-check queue. Holds a copy of the spent
 * output and pointers to the transaction, its precomputed data and the signature cache, which
 * must outlive the check. A check made over deferred data takes the spent output from it.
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
    CScriptCheck(DeferredTxData& deferred, const CTransaction& tx_to_in, SignatureCache& signature_cache, unsigned int n_in,
                 uint32_t flags, bool cache_in)
        : ptxTo{&tx_to_in}, nIn{n_in}, m_flags{flags}, cacheStore{cache_in}, m_deferred{&deferred},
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
    PrecomputedTransactionData* txdata{nullptr};
    DeferredTxData* m_deferred{nullptr};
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
/**
 * The same for a block's transaction: the signature-hash data is prepared by the first of the
 * transaction's checks that runs, so that a queue's workers do it rather than the caller.
 */
bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs, uint32_t flags,
                       bool cacheSigStore, bool cacheFullScriptStore, DeferredTxData& txdata,
                       ValidationCache& validation_cache, std::vector<CScriptCheck>* pvChecks = nullptr,
                       const std::vector<uint32_t>& flags_per_input = {}) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/**
 * The blocks one step of the active-chain loop connected, for the block-connected notifications
 * sent after the step. The list always ends with one empty entry.
 */
class ConnectTrace
{
public:
    struct PerBlockConnectTrace {
        CBlockIndex* pindex{nullptr};
        std::shared_ptr<const CBlock> pblock;
    };

    ConnectTrace() : blocksConnected(1) {}

    void BlockConnected(CBlockIndex* pindex, std::shared_ptr<const CBlock> pblock);
    /** The connected blocks in connection order; the trace is spent afterwards. */
    std::vector<PerBlockConnectTrace>& GetBlocksConnected();

private:
    std::vector<PerBlockConnectTrace> blocksConnected;
};

/**
 * Which unexpected version bits and which block versions outside the version-bits scheme recent
 * blocks carried. Grows only: once recorded, a bit or version stays.
 */
class UnknownVersionScan
{
public:
    //! Blocks scanned back from a new tip.
    static constexpr int SCAN_BLOCKS{100};
    //! Unrecognised-version record: none yet, or several different versions.
    static constexpr int32_t NO_VERSION{-1};
    static constexpr int32_t MANY_VERSIONS{-2};

    /** Scans `tip` and up to 99 ancestors against the version expected for each. */
    void Scan(const CBlockIndex* tip, const std::function<int32_t(const CBlockIndex&)>& expected_version);

    const std::set<uint8_t>& UnexpectedBits() const { return m_bits; }
    int32_t UnrecognisedVersion() const { return m_version; }

    /** Forgets what the process-wide scan of new tips recorded, so that each test starts clean. */
    static void ResetProcessScanForTesting();

private:
    std::set<uint8_t> m_bits;
    int32_t m_version{NO_VERSION};
};

/** The one-line report of a new tip in the log. */
void UpdateTipLog(const ChainstateManager& chainman, const CCoinsViewCache& coins_tip, const CBlockIndex* tip,
                  const std::string& func_name, const std::string& prefix, const std::string& warning_messages);

/** Outcome of checking a snapshot against the background chain state. */
enum class SnapshotCompletionResult {
    SUCCESS,
    SKIPPED,
    MISSING_CHAINPARAMS,
    STATS_FAILED,
    HASH_MISMATCH,
    BASE_BLOCKHASH_MISMATCH,
};

/** Thrown by the interruption check of a snapshot's hashing when shutdown is requested. */
class StopHashingException : public std::exception
{
public:
    const char* what() const noexcept override { return "ComputeUTXOStats interrupted."; }
};

/** Writes a snapshot chain state's cache into its database during or after the bulk load. */
void FlushSnapshotToDisk(CCoinsViewCache& coins_cache, bool snapshot_loaded);

/** Destroys a coins database directory (a snapshot's with its base-hash file); whether it is gone. */
bool DeleteCoinsDBFromDisk(const fs::path& db_path, bool is_snapshot);

/** Outcome of verifying the most recent blocks. */
enum class VerifyDBResult {
    SUCCESS,
    CORRUPTED_BLOCK_DB,
    INTERRUPTED,
    SKIPPED_L3_CHECKS,
    SKIPPED_MISSING_BLOCKS,
};

/** Re-checks the most recent blocks against the block, undo and coins data; writes nothing. */
class CVerifyDB
{
public:
    explicit CVerifyDB(kernel::Notifications& notifications);
    ~CVerifyDB();
    CVerifyDB(const CVerifyDB&) = delete;
    CVerifyDB& operator=(const CVerifyDB&) = delete;

    [[nodiscard]] VerifyDBResult VerifyDB(Chainstate& chainstate, const Consensus::Params& consensus_params,
                                          CCoinsView& coinsview, int nCheckLevel, int nCheckDepth)
        EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

private:
    void ReportProgress(int percentage, int& report_step);

    kernel::Notifications& m_notifications;
};

/** The three stacked coins views of a chain state: database, read-error catcher, cache. */
class ChainstateCoinsViews
{
public:
    ChainstateCoinsViews(DBParams db_params, CoinsDBWriteOptions options);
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
    bool ActivateBestChain(BlockValidationState& state) override EXCLUSIVE_LOCKS_REQUIRED(!m_chainstate_mutex);
    bool LoadGenesisBlock() override;

    // --- chain helpers ---
    CBlockIndex* FindLocatorFork(const CBlockLocator& locator) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ClearBlockIndexCandidates() EXCLUSIVE_LOCKS_REQUIRED(::cs_main) { setBlockIndexCandidates.clear(); }
    bool NeedsWitnessRedownload() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** Whether a block the coins need has been pruned: the tip itself or a stored block that
     *  extends it (every stored block, without a tip), up to the snapshot's base for the
     *  background chain state. */
    bool NeedsPrunedBlocks() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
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

    // --- the active chain ---
    /** Moves the tip to the valid chain with the most work; `pblock` spares reading that block. */
    bool ActivateBestChain(BlockValidationState& state, std::shared_ptr<const CBlock> pblock)
        EXCLUSIVE_LOCKS_REQUIRED(!m_chainstate_mutex) LOCKS_EXCLUDED(::cs_main);
    /** The same with the hash of `pblock` already computed by the caller. */
    bool ActivateBestChain(BlockValidationState& state, std::shared_ptr<const CBlock> pblock, const uint256& pblock_hash)
        EXCLUSIVE_LOCKS_REQUIRED(!m_chainstate_mutex) LOCKS_EXCLUDED(::cs_main);
    /** Disconnects to the fork of `pindexMostWork`, then connects towards it in batches. */
    bool StepTowardsBestChain(BlockValidationState& state, CBlockIndex* pindexMostWork,
                              const std::shared_ptr<const CBlock>& pblock, bool& fInvalidFound,
                              ConnectTrace& connectTrace) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    /** The candidate with most work whose chain is complete and not failed; null when none. */
    CBlockIndex* FindBestCandidate() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    void PruneCandidateTips() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    /** Prefers this block over others of equal work, then activates the best chain. */
    bool MarkBlockPrecious(BlockValidationState& state, CBlockIndex* pindex)
        EXCLUSIVE_LOCKS_REQUIRED(!m_chainstate_mutex) LOCKS_EXCLUDED(::cs_main);
    bool ConnectTip(BlockValidationState& state, CBlockIndex* pindexNew, const std::shared_ptr<const CBlock>& pblock,
                    ConnectTrace& connectTrace, DisconnectedBlockTransactions& disconnectpool)
        EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    bool DisconnectTip(BlockValidationState& state, DisconnectedBlockTransactions* disconnectpool)
        EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    void MarkBlockInvalid(CBlockIndex* pindex, const BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    /** After the tip moved: pool counter, rule and version warnings, the tip log line. */
    void UpdateTip(const CBlockIndex* pindexNew) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    void InvalidChainFound(CBlockIndex* pindexNew) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    void CheckForkWarningConditions() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    /** Disconnects the block and everything above it and marks them failed. */
    bool InvalidateBlock(BlockValidationState& state, CBlockIndex* pindex)
        EXCLUSIVE_LOCKS_REQUIRED(!m_chainstate_mutex) LOCKS_EXCLUDED(::cs_main);
    /** Every complete, valid entry not worse than the tip becomes a candidate. */
    void AddCandidatesNotWorseThanTip() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    /** Hands the disconnected transactions to the pool (or drops them) and empties the queue. */
    void MaybeUpdateMempoolForReorg(DisconnectedBlockTransactions& disconnectpool, bool fAddToMempool)
        EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    /** Moves this snapshot chain state's directory aside with the suffix "_INVALID". */
    util::Result<void> InvalidateCoinsDBOnDisk() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    // --- start-up ---
    /** Re-applies one block's coins to `inputs`; false when the block cannot be read. */
    bool RollforwardBlock(const CBlockIndex* pindex, CCoinsViewCache& inputs) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    /** Finishes a coins flush that was interrupted, from the head-blocks record. */
    bool ReplayBlocks();
    /** Sets the chain's tip to the coins database's best block. */
    bool LoadChainTip() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    /** Marks blocks from the BLAKE2b height with version-1 headers invalid and rewinds off them. */
    bool CorrectRdtsInvalidBlocks(bilingual_str& error) EXCLUSIVE_LOCKS_REQUIRED(!m_chainstate_mutex) LOCKS_EXCLUDED(::cs_main);
    /** Clears the failure marks of a block, its descendants and its ancestors. */
    void ClearBlockFailureFlags(CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    // --- flushing ---
    CoinsCacheSizeState GetCoinsCacheSizeState() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    CoinsCacheSizeState GetCoinsCacheSizeState(size_t max_coins_cache_size_bytes, size_t max_mempool_size_bytes)
        EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    bool FlushStateToDisk(BlockValidationState& state, FlushStateMode mode, int nManualPruneHeight = 0);
    /** The first half of every full flush: the block and undo files in use for this chain's height
     *  to disk, then the dirty block index. False after a fatal error has been reported. */
    bool FlushBlockFilesAndIndex(BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    /** The dirty block index entries and file records to disk. False after a fatal error has been
     *  reported. */
    bool WriteBlockIndex(BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    void ForceFlushStateToDisk();
    void PruneAndFlush();
    bool ResizeCoinsCaches(size_t coinstip_size, size_t coinsdb_size) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    /** The same, with the fatal error's text, when there is one, in `state`. */
    bool ResizeCoinsCaches(size_t coinstip_size, size_t coinsdb_size, BlockValidationState& state)
        EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

private:
    mutable const CBlockIndex* m_cached_snapshot_base GUARDED_BY(::cs_main){nullptr};
    //! While an invalidation runs: the entries whose transactions all arrived since it last looked.
    //! The invalidation gives up the main lock between blocks; these are all it must look at then,
    //! so its cost does not grow with the size of the block index.
    std::optional<std::vector<CBlockIndex*>> m_ready_during_invalidation GUARDED_BY(::cs_main);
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
    /** A snapshot chain state is in use and the background chain state has validated it. */
    bool IsSnapshotValidated() const;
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
    /** The same with the header's hash already computed by the caller. */
    bool AcceptBlockHeader(const CBlockHeader& block, const uint256& hash, BlockValidationState& state,
                           CBlockIndex** ppindex, bool min_pow_checked) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool ProcessNewBlockHeaders(std::span<const CBlockHeader> headers, bool min_pow_checked, BlockValidationState& state,
                                const CBlockIndex** ppindex = nullptr) LOCKS_EXCLUDED(cs_main);
    /** The same with the headers' hashes already computed by the caller, one for each header. */
    bool ProcessNewBlockHeaders(std::span<const CBlockHeader> headers, std::span<const uint256> hashes,
                                bool min_pow_checked, BlockValidationState& state, const CBlockIndex** ppindex = nullptr)
        LOCKS_EXCLUDED(cs_main);
    void ReportHeadersPresync(const arith_uint256& work, int64_t height, int64_t timestamp);
    bool AcceptBlock(const std::shared_ptr<const CBlock>& pblock, BlockValidationState& state, CBlockIndex** ppindex,
                     bool fRequested, const FlatFilePos* dbp, bool* fNewBlock, bool min_pow_checked)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** The same with the block's hash already computed by the caller. */
    bool AcceptBlock(const std::shared_ptr<const CBlock>& pblock, const uint256& hash, BlockValidationState& state,
                     CBlockIndex** ppindex, bool fRequested, const FlatFilePos* dbp, bool* fNewBlock,
                     bool min_pow_checked) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ReceivedBlockTransactions(const CBlock& block, CBlockIndex* pindexNew, const FlatFilePos& pos)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** Checks and stores a block, then activates the best chain; `new_block` says it was stored now. */
    bool ProcessNewBlock(const std::shared_ptr<const CBlock>& block, bool force_processing, bool min_pow_checked,
                         bool* new_block) LOCKS_EXCLUDED(cs_main);
    /** The same with the block's hash already computed by the caller (a received block's hash
     *  is needed before it is processed; each further hash of it costs as much again). */
    bool ProcessNewBlock(const std::shared_ptr<const CBlock>& block, const uint256& hash, bool force_processing,
                         bool min_pow_checked, bool* new_block) LOCKS_EXCLUDED(cs_main);
    void CheckBlockIndex();
    /** Reads a raw block file and accepts its blocks; with `dbp`, children waiting for a parent are
     *  remembered in `blocks_with_unknown_parent` across files. */
    void LoadExternalBlockFile(AutoFile& file_in, FlatFilePos* dbp = nullptr,
                               std::multimap<uint256, FlatFilePos>* blocks_with_unknown_parent = nullptr)
        LOCKS_EXCLUDED(::cs_main);
    // --- snapshots ---
    std::optional<uint256> SnapshotBlockhash() const;
    /** Loads a snapshot file into a new chain state, proves its hash and makes it active. One
     *  load at a time: a call while another runs is refused. A failed load gives back only what
     *  it took: the active chain state's budgets, and the snapshot directory it opened or made. */
    util::Result<CBlockIndex*> ActivateSnapshot(AutoFile& coins_file, const node::SnapshotMetadata& metadata,
                                                bool in_memory) LOCKS_EXCLUDED(::cs_main);
    util::Result<void> PopulateAndValidateSnapshot(Chainstate& snapshot_chainstate, AutoFile& coins_file,
                                                   const node::SnapshotMetadata& metadata) LOCKS_EXCLUDED(::cs_main);
    /** Once the background chain state reaches the snapshot's base: compares the hashes. */
    SnapshotCompletionResult MaybeCompleteSnapshotValidation() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    bool DetectSnapshotChainstate() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    Chainstate& ActivateExistingSnapshot(uint256 base_blockhash) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    /** After validation: the snapshot directory replaces the background one. */
    bool ValidatedSnapshotCleanup() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    /** For a reindex: removes the snapshot chain state and its directory. */
    bool DeleteSnapshotChainstate() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    /** Loads the block index and fills the candidates, the best invalid block and the best header. */
    bool LoadBlockIndexAndCandidates() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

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
    //! Whether block connection hands script checks to the worker threads; switched by RPC
    //! under cs_main and read without it.
    std::atomic<bool> m_script_check_threads_enabled{true};
    //! Deployment states; the header rules read it through a const manager.
    mutable VersionBitsStateCache m_versionbits_cache;
    //! Threshold states of the unknown-rule warning, one map per version bit.
    std::array<DeploymentStateMap, VERSIONBITS_NUM_BITS> m_warning_caches GUARDED_BY(::cs_main);
    //! The unknown-rule warning's bits found active or locked in for the blocks after one period
    //! end (the key, null before the first period ends); unset until a tip was checked.
    std::optional<std::pair<const CBlockIndex*, std::vector<int>>> m_warning_bits_of_period GUARDED_BY(::cs_main);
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

    void InvalidSnapshotFound(Chainstate& validated, Chainstate& unvalidated, int snapshot_tip_height, int base_height)
        EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    void SnapshotCleanupRenameFailed(const fs::path& p_old, const fs::path& p_new, const fs::filesystem_error& err);
    friend class Chainstate;

    std::unique_ptr<Chainstate> m_ibd_chainstate GUARDED_BY(::cs_main);
    std::unique_ptr<Chainstate> m_snapshot_chainstate GUARDED_BY(::cs_main);
    //! Set while a snapshot load runs, from before its first check to after its clean-up: the
    //! snapshot directory and the cache budgets it lends are that load's alone.
    std::atomic<bool> m_snapshot_load_running{false};
    Chainstate* m_active_chainstate GUARDED_BY(::cs_main){nullptr};
    std::unique_ptr<StorageView> m_storage;
};

/** What the notifications are told of the synchronisation: done, downloading or reindexing. */
SynchronizationState SyncStateOf(bool left_ibd, const node::BlockManager& blockman);

/** Reports a changed best header to the notifications; whether a report was made. */
bool ReportHeaderTip(ChainstateManager& chainman) LOCKS_EXCLUDED(cs_main);

/** A dry run of all checks and of connecting a block on the chain state's tip; stores nothing. */
bool TestBlockValidity(BlockValidationState& state, const CChainParams& chainparams, Chainstate& chainstate,
                       const CBlock& block, CBlockIndex* pindexPrev, bool fCheckPOW = true, bool fCheckMerkleRoot = true)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

#endif // VESSARO_VALIDATION_H
