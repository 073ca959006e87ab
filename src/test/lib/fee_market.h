// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_FEE_MARKET_H
#define VESSARO_TEST_LIB_FEE_MARKET_H

#include <consensus/amount.h>
#include <policy/fees.h>
#include <primitives/transaction.h>

#include <cstdint>
#include <vector>

namespace test {

/** Feeds the estimator `blocks` blocks of three transactions each at `rate` per kvB, every one
 *  confirmed by the block after its entry: enough blocks give it an estimate near that rate. */
inline void FeedSteadyFeeMarket(CBlockPolicyEstimator& estimator, CAmount rate, unsigned int blocks)
{
    constexpr int64_t vsize{250};
    uint32_t id{0};
    for (unsigned int height = 1; height <= blocks; ++height) {
        std::vector<RemovedMempoolTransactionInfo> confirmed;
        for (int i = 0; i < 3; ++i) {
            CMutableTransaction mtx;
            mtx.nLockTime = ++id;
            const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
            estimator.processTransaction({tx, rate * vsize / 1000, vsize, height - 1, {}, false, true, true});
            confirmed.push_back({tx, rate * vsize / 1000, vsize, height - 1});
        }
        estimator.MempoolTransactionsRemovedForBlock(confirmed, height);
    }
}

} // namespace test

#endif // VESSARO_TEST_LIB_FEE_MARKET_H
