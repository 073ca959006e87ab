// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_COIN_H
#define VESSARO_NODE_COIN_H

#include <coins.h>
#include <primitives/transaction.h>

#include <map>

class ChainstateManager;
class CTxMemPool;

namespace node {
/**
 * Replaces every coin of the map with the one its outpoint names now: unspent in the active
 * chain state or created by a pool transaction; the cleared coin when there is none. One
 * consistent view: cs_main, then the pool's lock, for the whole lookup.
 */
void LookupUnspentCoins(ChainstateManager& chainman, CTxMemPool& mempool, std::map<COutPoint, Coin>& coins);
} // namespace node

#endif // VESSARO_NODE_COIN_H
