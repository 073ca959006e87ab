// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chain.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <primitives/transaction.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cassert>
#include <cstdint>
#include <deque>
#include <vector>

// Relative lock times of any transaction against any chain: the locks stay within what the inputs
// allow, disabled inputs carry no lock, and the verdict agrees with the lock.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider{data, size};
    const int length = provider.ConsumeIntegralInRange<int>(2, 300);
    std::deque<CBlockIndex> chain;
    uint32_t time = provider.ConsumeIntegral<uint32_t>() >> 2;
    for (int h = 0; h < length; ++h) {
        CBlockIndex& block = chain.emplace_back();
        block.nHeight = h;
        time += provider.ConsumeIntegralInRange<uint32_t>(0, 2000);
        block.nTime = time;
        block.pprev = h > 0 ? &chain[h - 1] : nullptr;
        block.BuildSkipPointer();
    }
    const CBlockIndex& tip = chain[provider.ConsumeIntegralInRange<int>(1, length - 1)];

    CMutableTransaction mtx;
    mtx.version = provider.ConsumeIntegral<uint32_t>();
    const size_t inputs = provider.ConsumeIntegralInRange<size_t>(0, 20);
    std::vector<int> heights;
    for (size_t i = 0; i < inputs; ++i) {
        mtx.vin.emplace_back(COutPoint{}, CScript{}, provider.ConsumeIntegral<uint32_t>());
        // Coins come from blocks up to the tip, or from the pool (counted at the next height).
        heights.push_back(provider.ConsumeIntegralInRange<int>(0, tip.nHeight + 1));
    }
    const CTransaction tx{mtx};
    const int flags = provider.ConsumeBool() ? LOCKTIME_VERIFY_SEQUENCE : 0;

    std::vector<int> after = heights;
    const SequenceLockPair lock = CalculateSequenceLocks(tx, flags, after, tip);
    if (tx.version < 2 || flags == 0) {
        assert(lock == SequenceLockPair{});
        assert(after == heights);
    }
    int64_t highest = -1;
    for (size_t i = 0; i < inputs; ++i) {
        const uint32_t sequence = tx.vin[i].nSequence;
        if (after[i] != heights[i]) assert(after[i] == 0 && (sequence & CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG));
        if (!(sequence & CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG) && !(sequence & CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG)) {
            highest = std::max<int64_t>(highest, int64_t{heights[i]} + (sequence & CTxIn::SEQUENCE_LOCKTIME_MASK) - 1);
        }
    }
    if (tx.version >= 2 && flags != 0) assert(lock.min_height == highest);
    assert(lock.min_time >= -1);

    std::vector<int> again = heights;
    const bool met = TransactionSequenceLocksMet(tx, flags, again, tip);
    assert(met == (lock.min_height < tip.nHeight && lock.min_time < tip.pprev->MedianTimePast()));
    return 0;
}
