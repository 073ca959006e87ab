// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/mempool_entry.h>

#include <core_memusage.h>
#include <crypto/common.h>
#include <policy/policy.h>
#include <util/check.h>

#include <cstring>
#include <limits>

// Orders pool entries by txid and keeps the running totals each entry holds over itself and its
// in-pool relatives. The comparison decides on the cached first eight bytes and reads the full
// hash only when those are equal. A new entry starts with totals that cover itself alone; the
// Adjust methods then move them as relatives come and go, and AddFeeDelta moves the entry's own
// fee figures together. The caller must apply the matching change to every relative, because no
// method here reaches another entry.
bool CompareEntryByTxid::operator()(const std::reference_wrapper<const CTxMemPoolEntry>& a,
                                    const std::reference_wrapper<const CTxMemPoolEntry>& b) const
{
    const uint64_t head_a = a.get().GetTxidHead();
    const uint64_t head_b = b.get().GetTxidHead();
    if (head_a != head_b) return head_a < head_b;
    return a.get().GetTx().GetHash() < b.get().GetTx().GetHash();
}

namespace {
// Reads the sigop setting at the moment of the call, so the constructor calls it once and stores
// the result.
int32_t EntryVirtualSize(int64_t weight, int64_t sigop_cost)
{
    return static_cast<int32_t>(VirtualSizeFromWeight(weight, sigop_cost, g_bytes_per_sigop.load(std::memory_order_relaxed)));
}
} // namespace

// Members are initialised in the order the class declares them, so nTxWeight must stay declared
// before m_vsize, which is computed from it.
CTxMemPoolEntry::CTxMemPoolEntry(const CTransactionRef& tx_in, CAmount fee, int64_t time, uint32_t entry_height,
                                 uint64_t entry_sequence_in, const CoinAgeSums& coin_age, bool spends_coinbase,
                                 int32_t extra_weight, int64_t sigops_cost, EntryLockPoints lp)
    : tx{tx_in},
      nFee{fee},
      nUsageSize{TransactionHeapUsage(tx_in)},
      entry_sequence{entry_sequence_in},
      sigOpCost{sigops_cost},
      m_extra_weight{extra_weight},
      spendsCoinbase{spends_coinbase},
      lockPoints{lp},
      nSigOpCostWithAncestors{sigops_cost},
      m_txid_head{ReadBE64(tx_in->GetHash().data())},
      nTime{time},
      nModFeesWithDescendants{fee},
      nTxWeight{static_cast<int32_t>(TransactionWeight(*tx_in))},
      m_vsize{EntryVirtualSize(int64_t{nTxWeight} + extra_weight, sigops_cost)},
      m_modified_fee{fee},
      nModFeesWithAncestors{fee}
{
    const int32_t vsize = GetTxSize();
    nSizeWithDescendants = vsize;
    nSizeWithAncestors = vsize;
    m_coin_age = CoinAgePriority::ForNewEntry(*tx, static_cast<uint32_t>(vsize), coin_age, static_cast<int32_t>(entry_height));
    CAmount value_in;
    // Outputs plus fee equal the total input value, so the part that comes from coins in the chain
    // cannot be larger; an overflowing sum is treated as the same failure.
    if (__builtin_add_overflow(tx->GetValueOut(), fee, &value_in) || coin_age.inChainInputValue > value_in) {
        AssertionFailure(__FILE__, __LINE__, __func__, "inChainInputValue <= nValueIn");
    }
}

void CTxMemPoolEntry::AddFeeDelta(FeeTotal delta)
{
    // All four sums take the same delta, which keeps the modified fee equal to base fee plus
    // delta.
    m_fee_delta += delta;
    m_modified_fee += delta;
    nModFeesWithDescendants += delta;
    nModFeesWithAncestors += delta;
}

void CTxMemPoolEntry::AdjustDescendantTotals(int32_t size_delta, FeeTotal fee_delta, int64_t count_delta)
{
    nSizeWithDescendants += size_delta;
    // The total includes the entry's own size, so removing every descendant still leaves it
    // positive.
    if (nSizeWithDescendants <= 0) AssertionFailure(__FILE__, __LINE__, __func__, "nSizeWithDescendants > 0");
    nModFeesWithDescendants += fee_delta;
    // A negative delta wraps to the right result: 3 plus the unsigned form of -1 gives 2. The
    // signed test below catches a count that drops to zero or under.
    m_count_with_descendants += static_cast<uint64_t>(count_delta);
    if (static_cast<int64_t>(m_count_with_descendants) <= 0) {
        AssertionFailure(__FILE__, __LINE__, __func__, "m_count_with_descendants > 0");
    }
}

void CTxMemPoolEntry::AdjustAncestorTotals(int32_t size_delta, FeeTotal fee_delta, int64_t count_delta, int64_t sigops_delta)
{
    nSizeWithAncestors += size_delta;
    if (nSizeWithAncestors <= 0) AssertionFailure(__FILE__, __LINE__, __func__, "nSizeWithAncestors > 0");
    nModFeesWithAncestors += fee_delta;
    m_count_with_ancestors += static_cast<uint64_t>(count_delta);
    if (static_cast<int64_t>(m_count_with_ancestors) <= 0) {
        AssertionFailure(__FILE__, __LINE__, __func__, "m_count_with_ancestors > 0");
    }
    // Zero is allowed here, unlike for size and count, because a transaction may have no signature
    // operations.
    nSigOpCostWithAncestors += sigops_delta;
    if (static_cast<int32_t>(static_cast<uint32_t>(nSigOpCostWithAncestors)) < 0) {
        AssertionFailure(__FILE__, __LINE__, __func__, "int(nSigOpCostWithAncestors) >= 0");
    }
}
