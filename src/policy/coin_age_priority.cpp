// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/coin_age_priority.h>

#include <coins.h>
#include <util/check.h>

#include <algorithm>
#include <limits>

uint32_t CalculateModifiedSize(const CTransaction& tx, uint32_t size)
{
    Assert(size > 0, "nTxSize > 0");
    // Discount the part of each input that only carries its own signature, so that spending many
    // coins is not punished; at most 110 bytes of an input script count as such.
    for (const CTxIn& txin : tx.vin) {
        const uint32_t offset = 41 + static_cast<uint32_t>(std::min<size_t>(110, txin.scriptSig.size()));
        if (size > offset) size -= offset;
    }
    return size;
}

double ComputePriority(double coin_age, uint32_t modified_size)
{
    if (modified_size == 0) return 0;
    return coin_age / modified_size;
}

CoinAgeSums CoinAgeInputSums(const CTransaction& tx, const CCoinsViewCache& view, int32_t height)
{
    CoinAgeSums sums;
    if (tx.IsCoinBase()) return sums;
    for (const CTxIn& txin : tx.vin) {
        const Coin& coin = view.GetCoinRef(txin.prevout);
        if (coin.IsSpent()) continue;
        // Coins of pool transactions carry the pool's height, above every chain height.
        const int64_t coin_height = coin.nHeight;
        if (height < coin_height) continue;
        // Chain coins never sum past the money supply; a corrupt view saturates instead of wrapping.
        if (__builtin_add_overflow(sums.inChainInputValue, coin.out.nValue, &sums.inChainInputValue)) {
            sums.inChainInputValue = coin.out.nValue > 0 ? std::numeric_limits<CAmount>::max() : std::numeric_limits<CAmount>::min();
        }
        sums.coin_age += static_cast<double>(height - coin_height) * static_cast<double>(coin.out.nValue);
    }
    return sums;
}

CoinAgePriority CoinAgePriority::ForNewEntry(const CTransaction& tx, uint32_t virtual_size, const CoinAgeSums& sums,
                                             int32_t entry_height)
{
    CoinAgePriority fields;
    fields.modified_size = CalculateModifiedSize(tx, virtual_size);
    fields.entry_priority = ComputePriority(sums.coin_age, fields.modified_size);
    fields.entry_height = entry_height;
    fields.cached_priority = fields.entry_priority;
    fields.cached_height = entry_height + 1;
    fields.inChainInputValue = sums.inChainInputValue;
    return fields;
}

namespace {
/** Priority gained between two heights by an unchanged in-chain value. */
double PriorityGain(int32_t from_height, int32_t to_height, CAmount in_chain_value, uint32_t modified_size)
{
    if (modified_size == 0) return 0;
    const double blocks = static_cast<double>(int64_t{to_height} - from_height);
    return blocks * static_cast<double>(in_chain_value) / static_cast<double>(modified_size);
}
} // namespace

double CoinAgePriority::GetCoinAgePriority(int32_t height) const
{
    const double priority = cached_priority + PriorityGain(cached_height, height, inChainInputValue, modified_size);
    return priority < 0 ? 0 : priority;
}

void CoinAgePriority::UpdateCachedPriority(int32_t new_height, CAmount value_change)
{
    cached_priority += PriorityGain(cached_height, new_height, inChainInputValue, modified_size);
    CAmount changed;
    const bool overflow{__builtin_add_overflow(inChainInputValue, value_change, &changed)};
    Assert(!overflow && MoneyRange(changed), "MoneyRange(inChainInputValue)");
    inChainInputValue = changed;
    cached_height = new_height;
}
