// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TXMEMPOOL_H
#define VESSARO_TXMEMPOOL_H

#include <coins.h>
#include <consensus/amount.h>
#include <crypto/common.h>
#include <kernel/mempool_entry.h>
#include <kernel/mempool_limits.h>
#include <kernel/mempool_options.h>
#include <kernel/cs_main.h>
#include <kernel/mempool_removal_reason.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <primitives/transaction_identifier.h>
#include <sync.h>
#include <util/epochguard.h>
#include <util/feefrac.h>
#include <util/hasher.h>
#include <util/result.h>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/indexed_by.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class CBlockIndex;
class IndexedChain;
struct bilingual_str;

/** The height a coin made from a pool output reports. */
inline constexpr int32_t MEMPOOL_HEIGHT{0x7FFFFFFF};
/** The dynamic dust update runs this often. */
inline constexpr std::chrono::milliseconds DYNAMIC_DUST_UPDATE_INTERVAL{15 * 60 * 1000};

/** Whether the transaction asks to be replaceable: some input's sequence is at most 0xfffffffd. */
bool SignalsOptInReplacement(const CTransaction& tx);

/** Whether the lock points still hold on the chain: no input block, or that block is in it. */
bool TestLockPointValidity(const IndexedChain& chain, const EntryLockPoints& lp);

/** RIPEMD-160 of the script bytes. */
SpkHash ComputeSpkHash(const CScript& script);

struct mempoolentry_txid {
    using result_type = Txid;
    result_type operator()(const CTxMemPoolEntry& entry) const { return entry.GetTx().GetHash(); }
};
struct mempoolentry_wtxid {
    using result_type = Wtxid;
    result_type operator()(const CTxMemPoolEntry& entry) const { return entry.GetTx().GetWitnessTxid(); }
};

/** Lowest descendant score first; newer first at equal scores. */
class CompareTxMemPoolEntryByDescendantScore
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const;
};
/** Oldest first. */
class CompareTxMemPoolEntryByEntryTime
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const { return a.GetTime() < b.GetTime(); }
};
/** Highest ancestor score first; smaller txid first at equal scores. */
class CompareTxMemPoolEntryByAncestorFee
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const;
};

struct by_descendant_score {};
struct by_entry_time {};
struct by_ancestor_score {};
struct by_wtxid {};

using MempoolEntryIndex = boost::multi_index_container<
    CTxMemPoolEntry,
    boost::multi_index::indexed_by<
        boost::multi_index::hashed_unique<mempoolentry_txid, TxidSaltedHasher>,
        boost::multi_index::hashed_unique<boost::multi_index::tag<by_wtxid>, mempoolentry_wtxid, TxidSaltedHasher>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<by_descendant_score>,
                                               boost::multi_index::identity<CTxMemPoolEntry>,
                                               CompareTxMemPoolEntryByDescendantScore>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<by_entry_time>, boost::multi_index::identity<CTxMemPoolEntry>,
                                               CompareTxMemPoolEntryByEntryTime>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<by_ancestor_score>,
                                               boost::multi_index::identity<CTxMemPoolEntry>,
                                               CompareTxMemPoolEntryByAncestorFee>>>;

/** What the queries report of one pool transaction. */
struct MempoolTxInfo {
    CTransactionRef tx;
    int64_t m_time{0};
    CAmount fee{0};
    int32_t vsize{0};
    /** The fee deltas applied to the entry, a sub-dust penalty included: the modified fee is the
     *  base fee plus this, clamped to the 64-bit range. */
    CAmount nFeeDelta{0};
};

/** One step of the depth-and-score order over a list of entries: the entry's place in the list,
 *  and its vsize, so that the order can be cut by size without reading the entries. */
struct MempoolTxRank {
    uint32_t position;
    int32_t vsize;
};

/** What the queries report of every pool transaction, with the depth-and-score order over the
 *  reports: infos[order[0].position] comes first. */
struct MempoolTxInfos {
    std::vector<MempoolTxInfo> infos;
    std::vector<MempoolTxRank> order;
};

/** One prioritisation record. */
struct PrioritisedTxRecord {
    bool in_mempool;
    CAmount delta;
    double priority_delta;
    std::optional<CAmount> modified_fee;
    Txid txid;
};

/**
 * The memory pool: valid unconfirmed transactions, indexed by txid, wtxid, descendant score,
 * entry time and ancestor score, with their in-pool ancestry. Changes happen under cs_main and
 * the pool's own lock `cs`, taken in that order; queries take `cs` alone.
 */
class CTxMemPool
{
public:
    using Limits = kernel::MemPoolLimits;
    using Options = kernel::MemPoolOptions;
    using indexed_transaction_set = MempoolEntryIndex;
    using txiter = indexed_transaction_set::nth_index<0>::type::const_iterator;

    struct CompareIteratorByHash {
        bool operator()(const txiter& a, const txiter& b) const { return a->GetTx().GetHash() < b->GetTx().GetHash(); }
    };
    using setEntries = std::set<txiter, CompareIteratorByHash>;

    /** The pool's lock (recursive): guards the entries and every member below it. */
    mutable RecursiveMutex cs;

private:
    std::atomic<uint32_t> m_transactions_updated{0};
    uint64_t totalTxSize GUARDED_BY(cs){0};
    CAmount m_total_fee GUARDED_BY(cs){0};
    uint64_t cachedInnerUsage GUARDED_BY(cs){0};
    /** Heap bytes of the script-usage records, counted with the pool's memory. */
    uint64_t m_spk_users_usage GUARDED_BY(cs){0};
    mutable int64_t m_last_rolling_update GUARDED_BY(cs);
    mutable bool m_block_since_bump GUARDED_BY(cs){false};
    mutable double m_rolling_min_fee GUARDED_BY(cs){0};
    mutable Epoch m_epoch GUARDED_BY(cs);
    uint64_t m_next_sequence GUARDED_BY(cs){1};
    bool m_load_attempted GUARDED_BY(cs){false};

public:
    indexed_transaction_set mapTx GUARDED_BY(cs);

private:
    std::vector<CTransactionRef> txns_randomized GUARDED_BY(cs);
    /** The entries in the order of txns_randomized: a walk over the whole pool reads this array
     *  instead of hopping from node to node of an index. */
    std::vector<txiter> m_entries_randomized GUARDED_BY(cs);
    /** Positions in m_entries_randomized in the depth-and-score order; `visit(i)` runs once for
     *  each position i, on one of at most `max_threads` threads (the caller's included), while the
     *  entry's memory is at hand. */
    std::vector<MempoolTxRank> DepthAndScorePositions(const std::function<void(size_t)>& visit, unsigned max_threads) const
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    std::map<SpkHash, std::pair<CTransactionRef, CTransactionRef>> m_spk_users GUARDED_BY(cs);
    std::set<Txid> m_unbroadcast_set GUARDED_BY(cs);

    /**
     * A `mapNextTx` key: the outpoint inside the spending transaction, with the first eight bytes
     * of its txid beside it. A search compares the key at every level of the tree; the txid
     * bytes kept in the node decide almost every comparison without reading the transaction,
     * which would be a second memory load per level, after the node's own.
     */
    struct SpentOutpointKey {
        //! Implicit: lookups pass the address of the outpoint they look for.
        SpentOutpointKey(const COutPoint* spent) : txid_head{ReadBE64(spent->hash.data())}, outpoint{spent} {}
        uint64_t txid_head;
        const COutPoint* outpoint;
    };
    /** By txid (as the bytes compare), then output index. */
    struct CompareOutpointPtr {
        bool operator()(const SpentOutpointKey& a, const SpentOutpointKey& b) const
        {
            // The leading txid bytes read with the first byte most significant order as the
            // whole txids do, so the rest is compared only when they are equal.
            if (a.txid_head != b.txid_head) return a.txid_head < b.txid_head;
            if (const auto order = a.outpoint->hash <=> b.outpoint->hash; order != 0) return order < 0;
            return a.outpoint->n < b.outpoint->n;
        }
    };
    /** Spent outpoint (pointing into the spending transaction) to the spender. */
    std::map<SpentOutpointKey, const CTransaction*, CompareOutpointPtr> mapNextTx GUARDED_BY(cs);
    std::map<Txid, std::pair<double, FeeTotal>> m_deltas GUARDED_BY(cs);

public:
    /** The options. The dust rate changes atomically; other fields change only through
     *  UpdateOptions, under the pool's lock, which transaction acceptance holds while it reads them. */
    Options m_opts;
    /** Changes options of the running pool under its lock. */
    void UpdateOptions(const std::function<void(Options&)>& change) EXCLUSIVE_LOCKS_REQUIRED(!cs)
    {
        LOCK(cs);
        change(m_opts);
    }

private:
    bool m_changeset_open GUARDED_BY(cs){false};

public:
    /** Builds the pool; a non-empty `error` says the options are unusable. */
    explicit CTxMemPool(Options opts, bilingual_str& error);
    ~CTxMemPool();
    CTxMemPool(const CTxMemPool&) = delete;
    CTxMemPool& operator=(const CTxMemPool&) = delete;

    // Lookups (11.101).
    const CTxMemPoolEntry* GetEntry(const Txid& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    std::optional<txiter> GetIter(const Txid& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    std::optional<txiter> FindEntryIter(const Txid& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs) { return GetIter(txid); }
    std::vector<txiter> FindEntryIters(const std::vector<Txid>& txids) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    setEntries FindEntrySet(const std::set<Txid>& txids) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    bool exists(const GenTxid& gtxid) const;
    CTransactionRef get(const Txid& txid) const;
    const CTransaction* GetSpenderOfOutpoint(const COutPoint& outpoint) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    bool IsOutpointSpent(const COutPoint& outpoint) const;
    size_t DynamicMemoryUsage() const;
    unsigned long size() const
    {
        LOCK(cs);
        return mapTx.size();
    }
    uint64_t GetTotalTxSize() const EXCLUSIVE_LOCKS_REQUIRED(cs) { return totalTxSize; }
    /** Every pool transaction, in an order unrelated to ids or arrival (for compact-block matching). */
    const std::vector<CTransactionRef>& RandomizedTransactions() const EXCLUSIVE_LOCKS_REQUIRED(cs) { return txns_randomized; }
    CAmount GetTotalFee() const EXCLUSIVE_LOCKS_REQUIRED(cs) { return m_total_fee; }
    uint64_t GetSequence() const EXCLUSIVE_LOCKS_REQUIRED(cs) { return m_next_sequence; }
    /** Takes the next sequence value for an addition being reported. */
    uint64_t NextSequenceForAddition() EXCLUSIVE_LOCKS_REQUIRED(cs) { return m_next_sequence++; }
    void BumpTransactionsUpdated(unsigned int n) { m_transactions_updated.fetch_add(n); }
    unsigned int GetTransactionsUpdated() const { return m_transactions_updated.load(); }
    bool WasLoadAttempted() const;
    void MarkLoadAttempted(bool attempted);
    void RaiseRollingMinFee(CFeeRate rate) EXCLUSIVE_LOCKS_REQUIRED(cs);
    bool IsChangeSetOpen() const EXCLUSIVE_LOCKS_REQUIRED(cs) { return m_changeset_open; }
    /** The paying and spending pool transactions of a script (either may be null). */
    std::pair<CTransactionRef, CTransactionRef> GetSpkUsers(const SpkHash& key) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    // Queries.
    MempoolTxInfo MakeTxInfo(txiter it) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    MempoolTxInfo GetTxInfo(const GenTxid& gtxid) const;
    MempoolTxInfo GetTxInfoForRelay(const GenTxid& gtxid, uint64_t sequence_limit) const;
    std::vector<MempoolTxInfo> GetAllTxInfo() const;
    /** GetAllTxInfo without putting the reports in order: they stay where they were made. A large
     *  pool's walk is split over up to `max_threads` threads: only callers that may start threads
     *  (the pool file's dump) ask for more than one; walks a peer or a command can ask for run on
     *  the caller's thread. */
    MempoolTxInfos GetAllTxInfoWithOrder(unsigned max_threads = 1) const;
    std::vector<txiter> SortedByDepthAndScore() const EXCLUSIVE_LOCKS_REQUIRED(cs);
    std::vector<std::reference_wrapper<const CTxMemPoolEntry>> AllEntriesSorted() const EXCLUSIVE_LOCKS_REQUIRED(cs);
    bool CompareDepthAndScore(const uint256& a, const uint256& b, bool wtxid) const;
    void GetTransactionAncestry(const Txid& txid, size_t& ancestors, size_t& descendants, size_t* ancestor_size = nullptr,
                                CAmount* ancestor_fees = nullptr) const;
    uint64_t DescendantCountMaximum(txiter it) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    bool HasNoInputsOf(const CTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    void FindScriptPubKey(const std::set<CScript>& scripts, std::map<COutPoint, Coin>& out) const;

    // Ancestor and descendant limits (11.102).
    util::Result<setEntries> CalculateMemPoolAncestors(const CTxMemPoolEntry& entry, const Limits& limits,
                                                       bool search_for_parents = true) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    setEntries AssumeCalculateMemPoolAncestors(std::string_view calling_fn_name, const CTxMemPoolEntry& entry,
                                               const Limits& limits, bool search_for_parents = true) const
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    util::Result<void> CheckPackageAncestryLimits(const std::vector<CTransactionRef>& package, int64_t total_vsize) const
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    std::optional<std::string> CheckConflictTopology(const setEntries& direct_conflicts) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void CollectDescendants(txiter it, setEntries& set_descendants) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    std::vector<txiter> CollectClusters(const std::vector<Txid>& txids) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    // Prioritisation (11.112).
    void PrioritiseTransaction(const Txid& hash, double priority_delta, const CAmount& fee_delta);
    void LookupDeltas(const Txid& hash, double& priority_delta, FeeTotal& fee_delta) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    void ClearPrioritisation(const Txid& hash) EXCLUSIVE_LOCKS_REQUIRED(cs);
    std::vector<PrioritisedTxRecord> ListPrioritised() const;

    // Construction, minimum fee, dynamic dust, unbroadcast set (11.110).
    CFeeRate GetRollingMinFee(size_t size_limit) const;
    CFeeRate GetRollingMinFee() const { return GetRollingMinFee(static_cast<size_t>(m_opts.size_limit_bytes)); }
    void UpdateDynamicDustFeerate();
    /** The dust rate in force (the dynamic update may have changed it). */
    CFeeRate GetDustRelayFeeRate() const { return m_opts.dust_relay_fee_rate.Get(); }
    void RemoveUnbroadcastTx(const Txid& txid, bool unchecked = false);
    void MarkUnbroadcast(const Txid& txid);
    std::set<Txid> GetUnbroadcastTxs() const;
    std::set<Txid> CopyUnbroadcastSet() const { return GetUnbroadcastTxs(); }
    bool IsMarkedUnbroadcast(const Txid& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs) { return m_unbroadcast_set.contains(txid); }

    // Removal, trimming, expiry, reorganisation (11.111).
    void TrimToSize(size_t size_limit, std::vector<COutPoint>* no_spends_remaining = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs);
    int ExpireOlderThan(int64_t cutoff) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void RemoveWithDescendants(const CTransaction& tx, MemPoolRemovalReason reason) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void EvictConflicts(const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void RemoveForConnectedBlock(const std::vector<CTransactionRef>& vtx, unsigned int block_height) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** Removes, with descendants, every entry the predicate selects; afterwards every lock point must hold on `chain`. */
    void RemoveInvalidAfterReorg(const IndexedChain& chain, const std::function<bool(txiter)>& check_final_and_mature)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    void UpdateForReaddedTransactions(const std::vector<Txid>& readded) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** Adjusts the coin-age data of pool transactions spending the outputs of `tx`. */
    void UpdateCoinAgeForBlock(const CTransaction& tx, int32_t height, bool connected);
    /** Stores refreshed lock points in an entry. */
    void UpdateLockPoints(txiter it, const EntryLockPoints& lp) EXCLUSIVE_LOCKS_REQUIRED(cs)
    {
        mapTx.modify(it, [&lp](CTxMemPoolEntry& e) { e.UpdateLockPoints(lp); });
    }

    // Consistency check (11.113).
    void check(const CCoinsViewCache& active_coins_tip, int64_t spendheight) const;

    /**
     * The additions and removals of one acceptance, staged beside the pool and applied in one
     * step. At most one per pool exists at a time.
     */
    class StagedChanges
    {
        CTxMemPool* m_pool;
        indexed_transaction_set m_to_add;
        std::vector<txiter> m_entry_vec;
        std::map<txiter, setEntries, CompareIteratorByHash> m_ancestors;
        setEntries m_to_remove;

    public:
        explicit StagedChanges(CTxMemPool* pool);
        ~StagedChanges();
        StagedChanges(const StagedChanges&) = delete;
        StagedChanges& operator=(const StagedChanges&) = delete;

        txiter StageAddition(const CTransactionRef& tx, CAmount fee, int64_t time, uint32_t entry_height,
                             uint64_t entry_sequence, const CoinAgeSums& coin_age, bool spends_coinbase,
                             int32_t extra_weight, int64_t sigops_cost, EntryLockPoints lp);
        void StageRemoval(txiter it) { m_to_remove.insert(it); }
        const setEntries& GetRemovals() const { return m_to_remove; }
        const std::vector<txiter>& GetAdditions() const { return m_entry_vec; }
        /** Adds a fee delta to a staged entry's modified fee and fee totals, exactly. */
        void AddStagedFeeDelta(txiter it, FeeTotal delta)
        {
            m_to_add.modify(it, [delta](CTxMemPoolEntry& e) { e.AddFeeDelta(delta); });
        }
        /** The staged entry's script-usage record, filled by acceptance before applying. */
        std::map<SpkHash, uint32_t>& SpkFlags(txiter it);

        util::Result<setEntries> CalculateMemPoolAncestors(txiter tx, const Limits& limits);
        util::Result<std::pair<std::vector<ChunkFeerate>, std::vector<ChunkFeerate>>> BuildReplacementDiagrams();
        void Apply() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

        friend class CTxMemPool;
    };

    std::unique_ptr<StagedChanges> GetChangeSet() EXCLUSIVE_LOCKS_REQUIRED(cs);

private:
    void ApplyStaged(StagedChanges& changeset) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void addNewTransaction(txiter it, const setEntries& ancestors) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void addNewTransaction(txiter it) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void removeUnchecked(txiter it, MemPoolRemovalReason reason) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void RemoveSetUnchecked(const setEntries& stage, bool update_descendants, MemPoolRemovalReason reason)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    util::Result<setEntries> CalculateAncestorsAndCheckLimits(int64_t entry_size, size_t entry_count,
                                                              setEntries& staged_ancestors, const Limits& limits) const
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    void SetChildLink(txiter entry, txiter child, bool add) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void SetParentLink(txiter entry, txiter parent, bool add) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void DetachChildren(txiter entry) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void ApplyToAncestors(bool add, txiter it, const setEntries& ancestors) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void SumAncestorsInto(txiter it, const setEntries& ancestors) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void UpdateForRemoveFromMempool(const setEntries& entries_to_remove, bool update_descendants) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void UpdateDescendantsOfReadded(txiter update_it, std::map<txiter, setEntries, CompareIteratorByHash>& cache,
                                    const std::set<Txid>& exclude, std::set<Txid>& descendants_to_remove)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    void AddSpkUsers(const CTxMemPoolEntry& entry) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void RemoveSpkUsers(const CTxMemPoolEntry& entry) EXCLUSIVE_LOCKS_REQUIRED(cs);
    bool visited(const txiter& it) const EXCLUSIVE_LOCKS_REQUIRED(cs) { return m_epoch.visited(it->m_epoch_marker); }
};

/**
 * A coins view that serves the outputs of pool transactions, and of package transactions not yet
 * in the pool, over a base view.
 */
class CCoinsViewMemPool : public CCoinsViewBacked
{
    std::unordered_map<COutPoint, Coin, OutpointSaltedHasher> m_temp_added;
    mutable std::unordered_set<COutPoint, OutpointSaltedHasher> m_non_base_coins;

protected:
    const CTxMemPool& mempool;

public:
    CCoinsViewMemPool(CCoinsView* base_in, const CTxMemPool& mempool_in);
    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override;
    void PackageAddTransaction(const CTransactionRef& tx);
    /** The same as PackageAddTransaction. */
    void AddPackageTransaction(const CTransactionRef& tx) { PackageAddTransaction(tx); }
    const std::unordered_set<COutPoint, OutpointSaltedHasher>& GetNonBaseCoins() const { return m_non_base_coins; }
    void Reset();
};

#endif // VESSARO_TXMEMPOOL_H
