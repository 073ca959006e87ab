// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_COIN_AGE_PRIORITY_H
#define VESSARO_POLICY_COIN_AGE_PRIORITY_H

#include <consensus/amount.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <util/check.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

class CCoinsViewCache;

/** Default for -blockprioritysize: bytes of a block reserved for the highest coin-age priority. */
inline constexpr int64_t DEFAULT_BLOCK_PRIORITY_SIZE{100000};
/** A transaction at or below this priority is the last one the priority phase takes. */
inline constexpr double MINIMUM_TX_PRIORITY{57600000.0};

/** The coin age a transaction spends at a height: sum of value x age, and the value of its coins
 *  that are already in the chain. */
struct CoinAgeSums {
    double coin_age{0};
    CAmount inChainInputValue{0};
};

/** The size coin-age priority divides by: the size less a share of every input's script. `size`
 *  must be positive. */
uint32_t CalculateModifiedSize(const CTransaction& tx, uint32_t size);

/** coin_age / modified_size; 0 for a modified size of 0. */
double ComputePriority(double coin_age, uint32_t modified_size);

/** The sums at height `height`; a coinbase, missing coins and coins above the height add nothing. */
CoinAgeSums CoinAgeInputSums(const CTransaction& tx, const CCoinsViewCache& view, int32_t height);

/**
 * The coin-age fields of a memory-pool entry. The entry stores one, fills it with ForNewEntry and
 * forwards its priority calls to it.
 */
struct CoinAgePriority {
    uint32_t modified_size{0};
    double entry_priority{0};
    int32_t entry_height{0};
    double cached_priority{0};
    /** The height the cached priority refers to. */
    int32_t cached_height{0};
    CAmount inChainInputValue{0};

    /** The fields of a new entry whose sums were taken at entry_height + 1 (the next block). */
    static CoinAgePriority ForNewEntry(const CTransaction& tx, uint32_t virtual_size, const CoinAgeSums& sums,
                                       int32_t entry_height);

    /** The priority extrapolated to a height; never negative. */
    double GetCoinAgePriority(int32_t height) const;

    /** Brings the cached priority forward to new_height with the in-chain value so far, then
     *  changes that value by value_change (which keeps it within the money range). */
    void UpdateCachedPriority(int32_t new_height, CAmount value_change);
};

/**
 * The update of UpdateCoinAgeForBlock for one block transaction. `modify_spender(outpoint, fn)` is
 * the pool's side: under the pool lock, when a pool entry spends the outpoint, it applies
 * fn(CoinAgePriority&) to that entry through the entry container's modify operation.
 */
template <typename ModifySpender>
void UpdateCoinAgeForBlock(const CTransaction& tx, int32_t height, bool connected, ModifySpender&& modify_spender)
{
    for (uint32_t i = 0; i < tx.vout.size(); ++i) {
        const CAmount value = tx.vout[i].nValue;
        modify_spender(COutPoint{tx.GetHash(), i}, [&](CoinAgePriority& entry) {
            entry.UpdateCachedPriority(height, connected ? value : -value);
        });
    }
}

/**
 * What the priority phase reads and writes of the block assembler and, through it, of the memory
 * pool. `Entry` is the pool's handle of an entry (copyable). The members carry the assembler's
 * working state under the assembler's own names.
 */
template <typename A>
concept PriorityAssemblerView = requires(A& a, const A& ca, const typename A::Entry& e) {
    requires std::copyable<typename A::Entry>;
    { a.block_size } -> std::convertible_to<uint64_t>;
    { a.block_weight } -> std::convertible_to<uint64_t>;
    { a.block_sigops_cost } -> std::convertible_to<uint64_t>;
    { a.max_weight } -> std::convertible_to<uint64_t>;
    { a.height } -> std::convertible_to<int32_t>;
    { a.need_size_accounting } -> std::convertible_to<bool>;
    { a.block_finished } -> std::convertible_to<bool>;
    { a.last_few_txs } -> std::convertible_to<int>;
    { ca.BlockMaxSize() } -> std::convertible_to<uint64_t>;
    // The pool: every entry, and per entry its fields and in-pool relatives.
    { ca.PoolEntries() } -> std::convertible_to<std::vector<typename A::Entry>>;
    { ca.EntryTx(e) } -> std::convertible_to<const CTransaction&>;
    { ca.EntryFee(e) } -> std::convertible_to<CAmount>;
    { ca.EntryWeight(e) } -> std::convertible_to<int64_t>;
    { ca.EntryExtraWeight(e) } -> std::convertible_to<int64_t>;
    { ca.EntrySigOpCost(e) } -> std::convertible_to<int64_t>;
    { ca.EntrySizeWithAncestors(e) } -> std::convertible_to<int64_t>;
    { ca.EntrySigOpCostWithAncestors(e) } -> std::convertible_to<int64_t>;
    { ca.EntryCoinAge(e) } -> std::convertible_to<const CoinAgePriority&>;
    { ca.PriorityDelta(e) } -> std::convertible_to<double>;
    { ca.Parents(e) } -> std::convertible_to<std::vector<typename A::Entry>>;
    { ca.Children(e) } -> std::convertible_to<std::vector<typename A::Entry>>;
    // The assembler's own tests and its append.
    { ca.IsPoolEntry(e) } -> std::convertible_to<bool>;
    { ca.InBlock(e) } -> std::convertible_to<bool>;
    { ca.TestPackageLimits(uint64_t{}, int64_t{}) } -> std::convertible_to<bool>;
    { ca.TestPackageContents(e) } -> std::convertible_to<bool>;
    a.AddToBlock(e);
};

/** Whether an in-pool parent of the entry is not yet in the block. */
template <PriorityAssemblerView A>
bool IsStillDependent(const A& assembler, const typename A::Entry& entry)
{
    Assert(assembler.IsPoolEntry(entry), "iter != mempool.mapTx.end()");
    for (const auto& parent : assembler.Parents(entry)) {
        if (!assembler.InBlock(parent)) return true;
    }
    return false;
}

/** Whether the entry may be added now; on a miss, the near-full bookkeeping may end the block. */
template <PriorityAssemblerView A>
bool TestPriorityCandidate(A& assembler, const typename A::Entry& entry)
{
    constexpr uint64_t MAX_BLOCK_SIGOPS_COST{80000};
    const uint64_t size_with_ancestors = static_cast<uint64_t>(assembler.EntrySizeWithAncestors(entry));
    if (!assembler.TestPackageLimits(size_with_ancestors, assembler.EntrySigOpCostWithAncestors(entry))) {
        if (assembler.block_weight + 400 > assembler.max_weight || assembler.block_sigops_cost > MAX_BLOCK_SIGOPS_COST - 8 ||
            assembler.last_few_txs > 50) {
            assembler.block_finished = true;
        } else if (assembler.block_weight + 4000 > assembler.max_weight) {
            ++assembler.last_few_txs;
        }
        return false;
    }
    if (!assembler.TestPackageContents(entry)) {
        const uint64_t max_size = assembler.BlockMaxSize();
        if (assembler.block_size + 100 > max_size || assembler.last_few_txs > 50) {
            assembler.block_finished = true;
        } else if (assembler.block_size + 1000 > max_size) {
            ++assembler.last_few_txs;
        }
        return false;
    }
    return true;
}

/**
 * The priority phase of block assembly: fills up to min(-blockprioritysize, block maximum size)
 * bytes with the entries of highest coin-age priority, parents before children, before the fee-
 * rate phase runs. `block_priority_size` is the option as read for this call (a negative value is
 * taken as unsigned). Adds one to `packages_selected` per entry added.
 */
template <PriorityAssemblerView A>
void AddPriorityTransactions(A& assembler, int64_t block_priority_size, int& packages_selected)
{
    using Entry = typename A::Entry;
    const uint64_t budget = std::min(static_cast<uint64_t>(block_priority_size), static_cast<uint64_t>(assembler.BlockMaxSize()));
    if (budget == 0) return;

    struct RestoreSizeAccounting {
        A& assembler;
        bool previous;
        ~RestoreSizeAccounting() { assembler.need_size_accounting = previous; }
    } restore{assembler, static_cast<bool>(assembler.need_size_accounting)};
    assembler.need_size_accounting = true;

    const uint32_t bytes_per_sigop = g_bytes_per_sigop.load(std::memory_order_relaxed);
    const auto virtual_size = [&](const Entry& e) {
        return VirtualSizeFromWeight(assembler.EntryWeight(e) + assembler.EntryExtraWeight(e), assembler.EntrySigOpCost(e),
                                     bytes_per_sigop);
    };
    const auto txid_less = [&](const Entry& a, const Entry& b) {
        const auto& ida = assembler.EntryTx(a).GetHash();
        const auto& idb = assembler.EntryTx(b).GetHash();
        return std::memcmp(ida.data(), idb.data(), ida.size()) < 0;
    };
    using Element = std::pair<double, Entry>;
    // a < b: lower priority, then lower fee rate (cross-multiplied), then smaller txid bytes.
    const auto element_less = [&](const Element& a, const Element& b) {
        if (a.first != b.first) return a.first < b.first;
        const double fee_rate_a = static_cast<double>(assembler.EntryFee(a.second)) * static_cast<double>(virtual_size(b.second));
        const double fee_rate_b = static_cast<double>(assembler.EntryFee(b.second)) * static_cast<double>(virtual_size(a.second));
        if (fee_rate_a != fee_rate_b) return fee_rate_b > fee_rate_a;
        return txid_less(a.second, b.second);
    };

    std::vector<Element> heap;
    for (const Entry& e : assembler.PoolEntries()) {
        heap.emplace_back(assembler.EntryCoinAge(e).GetCoinAgePriority(assembler.height) + assembler.PriorityDelta(e), e);
    }
    std::make_heap(heap.begin(), heap.end(), element_less);

    std::map<Entry, double, decltype(txid_less)> waiting(txid_less);
    while (!assembler.block_finished && !heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), element_less);
        const auto [priority, entry] = heap.back();
        heap.pop_back();
        Assert(!assembler.InBlock(entry));

        if (IsStillDependent(assembler, entry)) {
            waiting.emplace(entry, priority);
            continue;
        }
        if (!TestPriorityCandidate(assembler, entry)) continue;

        assembler.AddToBlock(entry);
        ++packages_selected;
        // The entry that crosses the threshold is still included.
        if (assembler.block_size >= budget || priority <= MINIMUM_TX_PRIORITY) break;
        for (const Entry& child : assembler.Children(entry)) {
            const auto it = waiting.find(child);
            if (it == waiting.end()) continue;
            heap.emplace_back(it->second, child);
            std::push_heap(heap.begin(), heap.end(), element_less);
            waiting.erase(it);
        }
    }
}

#endif // VESSARO_POLICY_COIN_AGE_PRIORITY_H
