// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_MEMPOOL_MEMPOOL_TEST_UTIL_H
#define VESSARO_TEST_MEMPOOL_MEMPOOL_TEST_UTIL_H

#include <coins.h>
#include <kernel/cs_main.h>
#include <policy/coin_age_priority.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <sync.h>
#include <txmempool.h>
#include <util/strencodings.h>
#include <util/translation.h>

#include <test/mempool/test_outpoints.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mempool_test {

/** A P2WPKH output script (22 bytes). */
inline CScript P2WPKH(unsigned char fill = 0x11)
{
    CScript script;
    script << 0;
    script.PushData(std::vector<unsigned char>(20, fill));
    return script;
}

/**
 * Virtual size of a transaction without witness data whose inputs have empty scripts and whose
 * outputs are P2WPKH: 4 version + 1 + 41 per input + 1 + 31 per output + 4 lock time.
 */
constexpr int32_t VSize(int inputs, int outputs) { return 10 + 41 * inputs + 31 * outputs; }

/** Spends `inputs`, pays `outputs` (amounts) to P2WPKH. */
inline CTransactionRef MakeTx(const std::vector<COutPoint>& inputs, const std::vector<CAmount>& outputs, uint32_t version = 2,
                              uint32_t sequence = 0xffffffff)
{
    CMutableTransaction mtx;
    mtx.version = version;
    for (const COutPoint& in : inputs) mtx.vin.emplace_back(in.hash, in.n, CScript{}, sequence);
    for (CAmount value : outputs) mtx.vout.emplace_back(value, P2WPKH());
    return MakeTransactionRef(std::move(mtx));
}

/** A pool over a coins cache of confirmed coins at height 100; the consistency check always runs. */
struct PoolFixture {
    static constexpr int32_t TIP_HEIGHT{100};
    static constexpr CAmount COIN_VALUE{1'000'000};

    CCoinsView empty;
    CCoinsViewCache coins{&empty};
    std::unique_ptr<CTxMemPool> pool;
    uint32_t next_coin{0};
    int64_t now{1'000'000};

    explicit PoolFixture(kernel::MemPoolOptions opts = Default())
    {
        bilingual_str error;
        pool = std::make_unique<CTxMemPool>(std::move(opts), error);
        EXPECT_TRUE(error.empty()) << error.original;
    }

    static kernel::MemPoolOptions Default()
    {
        kernel::MemPoolOptions opts;
        opts.consistency_check_ratio = 1;
        return opts;
    }

    /** A fresh confirmed coin of COIN_VALUE. */
    COutPoint Coin()
    {
        const COutPoint outpoint = CoinOutpoint(++next_coin);
        coins.AddCoin(outpoint, ::Coin{CTxOut{COIN_VALUE, P2WPKH(0x22)}, 50, false}, false);
        return outpoint;
    }

    /** Spends the inputs into `n_outputs` equal outputs, leaving `fee`. */
    CTransactionRef Spend(const std::vector<COutPoint>& inputs, CAmount fee, int n_outputs = 1, uint32_t version = 2,
                          uint32_t sequence = 0xffffffff)
    {
        CAmount in{0};
        for (const COutPoint& o : inputs) {
            const CTransactionRef parent = pool->get(o.hash);
            in += parent ? parent->vout[o.n].nValue : coins.GetCoinRef(o).out.nValue;
        }
        std::vector<CAmount> outs(static_cast<size_t>(n_outputs), (in - fee) / n_outputs);
        outs[0] += (in - fee) % n_outputs;
        return MakeTx(inputs, outs, version, sequence);
    }

    /** Stages and applies one transaction with the given fee; the limit error text on failure. */
    util::Result<CTxMemPool::txiter> Add(const CTransactionRef& tx, CAmount fee, int64_t time = -1, int64_t sigops = 0,
                                         const CTxMemPool::Limits& limits = CTxMemPool::Limits::NoLimits())
    {
        LOCK2(::cs_main, pool->cs);
        auto changes = pool->GetChangeSet();
        CCoinsViewMemPool view_pool{&coins, *pool};
        CCoinsViewCache view{&view_pool};
        const CoinAgeSums sums = CoinAgeInputSums(*tx, view, TIP_HEIGHT + 1);
        const auto it = changes->StageAddition(tx, fee, time < 0 ? now : time, TIP_HEIGHT, pool->GetSequence(), sums, false, 0,
                                               sigops, EntryLockPoints{});
        auto ancestors = changes->CalculateMemPoolAncestors(it, limits);
        if (!ancestors) return util::Error{util::ErrorString(ancestors)};
        changes->Apply();
        return *pool->GetIter(tx->GetHash());
    }

    CTxMemPool::txiter MustAdd(const CTransactionRef& tx, CAmount fee, int64_t time = -1, int64_t sigops = 0)
    {
        auto result = Add(tx, fee, time, sigops);
        EXPECT_TRUE(result) << util::ErrorString(result).original;
        Check();
        return *result;
    }

    void Check()
    {
        LOCK(::cs_main);
        pool->check(coins, TIP_HEIGHT + 1);
    }

    const CTxMemPoolEntry& Entry(const CTransactionRef& tx)
    {
        LOCK(pool->cs);
        const CTxMemPoolEntry* e = pool->GetEntry(tx->GetHash());
        EXPECT_NE(e, nullptr);
        return *e;
    }
};

} // namespace mempool_test

#endif // VESSARO_TEST_MEMPOOL_MEMPOOL_TEST_UTIL_H
