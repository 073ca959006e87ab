// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_MEMPOOL_ENTRY_H
#define VESSARO_KERNEL_MEMPOOL_ENTRY_H

#include <consensus/amount.h>
#include <policy/coin_age_priority.h>
#include <primitives/transaction.h>
#include <uint256.h>
#include <util/overflow.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>

class CBlockIndex;

/** The height, time and highest input block at which a transaction's relative locks were last
 *  found satisfied. */
struct EntryLockPoints {
    int32_t height{0};
    int64_t time{0};
    /** The highest block holding one of the spent coins; null when none is in a block. */
    CBlockIndex* maxInputBlock{nullptr};
};

/** RIPEMD-160 of a script's raw bytes: the key of the script-usage records. */
using SpkHash = Blob160;

/** Script-usage flag: an output of the transaction pays to the script. */
inline constexpr uint32_t SPK_USE_PAID{2};
/** Script-usage flag: an input spends a coin of the script. */
inline constexpr uint32_t SPK_USE_SPENT{1};

class CTxMemPoolEntry;

/** Orders references to entries by txid bytes. */
struct CompareEntryByTxid {
    bool operator()(const std::reference_wrapper<const CTxMemPoolEntry>& a,
                    const std::reference_wrapper<const CTxMemPoolEntry>& b) const;
};

/**
 * One transaction of the memory pool with the aggregates over its in-pool ancestors and
 * descendants. Stored once and never copied; references to it stay valid until it is removed.
 * Fields that the pool's ordered indexes read change only through the container's modify.
 */
class CTxMemPoolEntry
{
public:
    using Parents = std::set<std::reference_wrapper<const CTxMemPoolEntry>, CompareEntryByTxid>;
    using Children = Parents;

private:
    const CTransactionRef tx;
    mutable Parents m_parents;
    mutable Children m_children;
    const CAmount nFee;
    const uint64_t nUsageSize;
    const uint64_t entry_sequence;
    const int64_t sigOpCost;
    const int32_t m_extra_weight;
    CoinAgePriority m_coin_age;
    const bool spendsCoinbase;
    EntryLockPoints lockPoints;

    uint64_t m_count_with_descendants{1};
    uint64_t m_count_with_ancestors{1};
    int64_t nSigOpCostWithAncestors;
    //! Every fee delta applied, summed exactly: deltas from both ends of the 64-bit range may
    //! come in any order, and the totals must not depend on it.
    FeeTotal m_fee_delta{0};

public:
    /** Position of the transaction in the pool's randomized vector. */
    mutable size_t idx_randomized{0};
    /** The last traversal epoch that visited the entry. */
    mutable uint64_t m_epoch_marker{0};
    /** Script usage by key: SPK_USE_PAID and/or SPK_USE_SPENT. Empty unless -spkreuse=conflict. */
    std::map<SpkHash, uint32_t> m_spk_flags;

private:
    // What the ordered indexes compare, together at the end of the entry: a pool node keeps the
    // indexes' links right behind the entry, so a step down an index reads two or three cache
    // lines instead of one line per scattered field.
    //! The first eight bytes of the txid as a big-endian number, kept beside the scores: the
    //! ordered indexes break ties by txid, and comparing these orders txids bytewise whenever they
    //! differ without reaching into the transaction.
    const uint64_t m_txid_head;
    const int64_t nTime;
    int64_t nSizeWithDescendants;
    FeeTotal nModFeesWithDescendants;
    const int32_t nTxWeight;
    //! The virtual size under the bytes-per-sigop setting of the entry's arrival. The setting can
    //! change while the node runs; a size read afresh would then differ from the one already
    //! summed into the ancestor and descendant totals and the pool's sorted indexes.
    const int32_t m_vsize;
    //! The base fee plus the fee delta, exact.
    FeeTotal m_modified_fee;
    int64_t nSizeWithAncestors;
    FeeTotal nModFeesWithAncestors;

public:

    /** `coin_age` holds the input coin-age sum and in-chain value taken for the next block. */
    CTxMemPoolEntry(const CTransactionRef& tx, CAmount fee, int64_t time, uint32_t entry_height, uint64_t entry_sequence,
                    const CoinAgeSums& coin_age, bool spends_coinbase, int32_t extra_weight, int64_t sigops_cost,
                    EntryLockPoints lp);
    CTxMemPoolEntry(const CTxMemPoolEntry&) = delete;
    CTxMemPoolEntry& operator=(const CTxMemPoolEntry&) = delete;

    const CTransaction& GetTx() const { return *tx; }
    const CTransactionRef& GetSharedTx() const { return tx; }
    uint64_t GetTxidHead() const { return m_txid_head; }
    const CAmount& GetFee() const { return nFee; }
    /** The virtual size: weight plus the policy surcharge, against the sigop cost. */
    int32_t GetTxSize() const { return m_vsize; }
    int32_t GetTxWeight() const { return nTxWeight; }
    int32_t GetExtraWeight() const { return m_extra_weight; }
    int64_t GetTime() const { return nTime; }
    uint64_t GetSequence() const { return entry_sequence; }
    int64_t GetSigOpCost() const { return sigOpCost; }
    /** The modified fee as an amount, clamped to the 64-bit range: for what is shown or compared. */
    CAmount GetModifiedFee() const { return ClampFeeTotal(m_modified_fee); }
    /** The exact modified fee, for sums: clamp only the figure that is finally compared or shown. */
    FeeTotal GetModifiedFeeTotal() const { return m_modified_fee; }
    /** The sum of the fee deltas applied (what lifts the base fee to the modified fee), clamped. */
    CAmount GetFeeDelta() const { return ClampFeeTotal(m_fee_delta); }
    FeeTotal GetFeeDeltaTotal() const { return m_fee_delta; }
    size_t DynamicMemoryUsage() const { return nUsageSize; }
    const EntryLockPoints& GetLockPoints() const { return lockPoints; }
    bool GetSpendsCoinbase() const { return spendsCoinbase; }
    uint32_t GetHeight() const { return static_cast<uint32_t>(m_coin_age.entry_height); }

    const CoinAgePriority& GetCoinAge() const { return m_coin_age; }
    double GetCoinAgePriority(int32_t height) const { return m_coin_age.GetCoinAgePriority(height); }
    void UpdateCachedPriority(int32_t new_height, CAmount value_change) { m_coin_age.UpdateCachedPriority(new_height, value_change); }
    CoinAgePriority& CoinAge() { return m_coin_age; }

    /** Adds a fee delta to the modified fee and to both fee totals, exactly: the relatives'
     *  totals move by the same delta. */
    void AddFeeDelta(FeeTotal delta);
    void UpdateLockPoints(const EntryLockPoints& lp) { lockPoints = lp; }
    void AdjustDescendantTotals(int32_t size_delta, FeeTotal fee_delta, int64_t count_delta);
    void AdjustAncestorTotals(int32_t size_delta, FeeTotal fee_delta, int64_t count_delta, int64_t sigops_delta);

    uint64_t GetCountWithDescendants() const { return m_count_with_descendants; }
    int64_t GetSizeWithDescendants() const { return nSizeWithDescendants; }
    CAmount GetModFeesWithDescendants() const { return ClampFeeTotal(nModFeesWithDescendants); }
    /** The exact sum, for arithmetic: clamp only the figure that is finally compared or shown. */
    FeeTotal GetModFeesWithDescendantsTotal() const { return nModFeesWithDescendants; }
    uint64_t GetCountWithAncestors() const { return m_count_with_ancestors; }
    int64_t GetSizeWithAncestors() const { return nSizeWithAncestors; }
    CAmount GetModFeesWithAncestors() const { return ClampFeeTotal(nModFeesWithAncestors); }
    FeeTotal GetModFeesWithAncestorsTotal() const { return nModFeesWithAncestors; }
    int64_t GetSigOpCostWithAncestors() const { return nSigOpCostWithAncestors; }

    const Parents& GetMemPoolParentsConst() const { return m_parents; }
    const Children& GetMemPoolChildrenConst() const { return m_children; }
    Parents& GetMemPoolParents() const { return m_parents; }
    Children& GetMemPoolChildren() const { return m_children; }
};

#endif // VESSARO_KERNEL_MEMPOOL_ENTRY_H
