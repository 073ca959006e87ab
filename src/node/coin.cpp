// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/coin.h>

#include <kernel/cs_main.h>
#include <txmempool.h>
#include <validation.h>

namespace node {
void LookupUnspentCoins(ChainstateManager& chainman, CTxMemPool& mempool, std::map<COutPoint, Coin>& coins)
{
    LOCK2(::cs_main, mempool.cs);
    CCoinsViewCache& chain_view = chainman.GetActiveChainstate().CoinsTip();
    const CCoinsViewMemPool view{&chain_view, mempool};
    for (auto& [outpoint, coin] : coins) {
        if (std::optional<Coin> found = view.GetCoin(outpoint)) {
            coin = std::move(*found);
        } else {
            coin.Clear();
        }
    }
}
} // namespace node
