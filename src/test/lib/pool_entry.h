// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_POOL_ENTRY_H
#define VESSARO_TEST_LIB_POOL_ENTRY_H

#include <coins.h>
#include <kernel/cs_main.h>
#include <policy/coin_age_priority.h>
#include <primitives/transaction.h>
#include <sync.h>
#include <txmempool.h>
#include <validation.h>

#include <cstdint>
#include <stdexcept>

namespace test {

/** Puts the transaction into the pool as if it had been accepted at `height` (and at `time`, in
 *  seconds since the epoch) paying `fee`, without any acceptance check; its coin ages come from the
 *  chain state's coins. */
inline void AddToPoolUnchecked(CTxMemPool& pool, Chainstate& chainstate, const CTransactionRef& tx, CAmount fee,
                               uint32_t height, int64_t time = 0)
{
    LOCK2(cs_main, pool.cs);
    const CCoinsViewCache view{&chainstate.CoinsTip()};
    auto changes{pool.GetChangeSet()};
    const auto it{changes->StageAddition(tx, fee, time, height, pool.GetSequence(), CoinAgeInputSums(*tx, view, height + 1),
                                         false, 0, 0, EntryLockPoints{})};
    if (!changes->CalculateMemPoolAncestors(it, CTxMemPool::Limits::NoLimits())) throw std::logic_error{"ancestors"};
    changes->Apply();
}

} // namespace test

#endif // VESSARO_TEST_LIB_POOL_ENTRY_H
