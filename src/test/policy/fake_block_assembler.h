// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_POLICY_FAKE_BLOCK_ASSEMBLER_H
#define VESSARO_TEST_POLICY_FAKE_BLOCK_ASSEMBLER_H

#include <policy/coin_age_priority.h>
#include <test/policy/policy_test_util.h>

#include <set>
#include <vector>

namespace policy_test {

/**
 * A pool and a block assembler as the priority phase sees them. The assembler's tests follow their
 * definitions: weight + 4 x size below the maximum weight and sigop cost below 80,000; the size
 * below the maximum size while size accounting is on (every transaction counts as final).
 */
struct FakeEntry {
    CTransaction tx;
    CAmount fee{1000};
    int64_t weight{400};
    int64_t extra_weight{0};
    int64_t sigop_cost{0};
    CoinAgePriority coin_age{};
    double delta{0};
    std::vector<size_t> parents{};
    std::vector<size_t> children{};
};

struct FakeAssembler {
    using Entry = size_t;
    std::vector<FakeEntry> pool;

    uint64_t block_size{1000};
    uint64_t block_weight{4000};
    uint64_t block_sigops_cost{400};
    uint64_t max_weight{4'000'000};
    int32_t height{500};
    bool need_size_accounting{false};
    bool block_finished{false};
    int last_few_txs{0};
    uint64_t block_max_size{1'000'000};
    std::set<size_t> in_block;
    std::vector<size_t> added;

    uint64_t BlockMaxSize() const { return block_max_size; }
    std::vector<size_t> PoolEntries() const
    {
        std::vector<size_t> all(pool.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        return all;
    }
    const CTransaction& EntryTx(size_t e) const { return pool[e].tx; }
    CAmount EntryFee(size_t e) const { return pool[e].fee; }
    int64_t EntryWeight(size_t e) const { return pool[e].weight; }
    int64_t EntryExtraWeight(size_t e) const { return pool[e].extra_weight; }
    int64_t EntrySigOpCost(size_t e) const { return pool[e].sigop_cost; }
    int64_t EntrySizeWithAncestors(size_t e) const
    {
        int64_t size = VirtualSizeFromWeight(pool[e].weight + pool[e].extra_weight, pool[e].sigop_cost, 20);
        for (size_t p : pool[e].parents) size += EntrySizeWithAncestors(p);
        return size;
    }
    int64_t EntrySigOpCostWithAncestors(size_t e) const { return pool[e].sigop_cost; }
    const CoinAgePriority& EntryCoinAge(size_t e) const { return pool[e].coin_age; }
    double PriorityDelta(size_t e) const { return pool[e].delta; }
    std::vector<size_t> Parents(size_t e) const { return pool[e].parents; }
    std::vector<size_t> Children(size_t e) const { return pool[e].children; }
    bool IsPoolEntry(size_t e) const { return e < pool.size(); }
    bool InBlock(size_t e) const { return in_block.contains(e); }
    bool TestPackageLimits(uint64_t size, int64_t sigops) const
    {
        return block_weight + 4 * size < max_weight && block_sigops_cost + sigops < 80000;
    }
    bool TestPackageContents(size_t e) const
    {
        return !need_size_accounting || block_size + SerializedTransactionSize(pool[e].tx, true) < block_max_size;
    }
    void AddToBlock(size_t e)
    {
        in_block.insert(e);
        added.push_back(e);
        block_weight += pool[e].weight;
        block_sigops_cost += pool[e].sigop_cost;
        if (need_size_accounting) block_size += SerializedTransactionSize(pool[e].tx, true);
    }

    /** An entry whose priority is `priority` at every height; its txid is unique in the pool. */
    size_t Add(double priority, CAmount fee = 1000, size_t script_sig_bytes = 0)
    {
        const CScript script_sig = Script(Filled(script_sig_bytes, 0x61));
        FakeEntry entry{TxBuilder{}.Input(script_sig, {}, TxidFrom(1), static_cast<uint32_t>(pool.size())).Output(1000, P2WPKH).Build()};
        entry.fee = fee;
        entry.coin_age.modified_size = 100;
        entry.coin_age.cached_priority = priority;
        entry.coin_age.cached_height = height;
        pool.push_back(std::move(entry));
        return pool.size() - 1;
    }
    void Link(size_t parent, size_t child)
    {
        pool[parent].children.push_back(child);
        pool[child].parents.push_back(parent);
    }
};

} // namespace policy_test

#endif // VESSARO_TEST_POLICY_FAKE_BLOCK_ASSEMBLER_H
