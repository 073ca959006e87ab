// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_RECORDING_MEMPOOL_H
#define VESSARO_TEST_LIB_RECORDING_MEMPOOL_H

#include <kernel/chainstate_mempool.h>

#include <string>
#include <vector>

namespace test {

/** Stands in for the memory pool of a chain state: records the calls, reports set sizes. */
class RecordingMempool : public ChainstateMempool
{
public:
    // Hands out a real mutex, so code that locks the pool around its calls works as usual. Taking
    // it leaves no entry in the calls.
    RecursiveMutex& Lock() const override { return m_lock; }
    void RemoveForConnectedBlock(const std::vector<CTransactionRef>& block_txs, unsigned int height) override
    {
        // Two transactions connected at height 101 are recorded as "RemoveForConnectedBlock 2
        // 101"; the transactions themselves are not kept.
        calls.push_back("RemoveForConnectedBlock " + std::to_string(block_txs.size()) + " " + std::to_string(height));
    }
    void UpdateCoinAgeForBlock(const CTransaction&, unsigned int height, bool connected) override
    {
        calls.push_back("UpdateCoinAgeForBlock " + std::to_string(height) + (connected ? " connected" : " disconnected"));
    }
    void RemoveWithDescendants(const CTransaction&, RemovalReason reason) override
    {
        // The reason is written as its enum number, so expected texts depend on the order of the
        // RemovalReason values.
        calls.push_back("RemoveWithDescendants " + std::to_string(static_cast<int>(reason)));
    }
    void BumpTransactionsUpdated(unsigned int count) override { calls.push_back("BumpTransactionsUpdated " + std::to_string(count)); }
    void Check(const CCoinsViewCache&, int64_t spendheight) const override
    {
        calls.push_back("Check " + std::to_string(spendheight));
    }
    void UpdateAfterReorg(std::vector<CTransactionRef> disconnected_txs, const IndexedChain&, CCoinsViewCache&,
                          bool add_to_mempool) override
    {
        // Three transactions with add_to_mempool set give "UpdateAfterReorg 3 add".
        calls.push_back("UpdateAfterReorg " + std::to_string(disconnected_txs.size()) + (add_to_mempool ? " add" : " drop"));
    }
    void RecordStatsSample() override { calls.push_back("RecordStatsSample"); }
    // This and the next two getters report what the test put in the fields below and record
    // nothing. The recorded calls never change those figures.
    size_t Size() const override { return size; }
    size_t DynamicMemoryUsage() const override { return usage; }
    size_t SizeLimitBytes() const override { return limit; }

    size_t size{0};
    size_t usage{0};
    size_t limit{0};
    // In the order the calls arrived. Mutable because Check is const yet has to add its entry.
    mutable std::vector<std::string> calls;

private:
    // Mutable because Lock is const but returns a reference that callers can lock.
    mutable RecursiveMutex m_lock;
};

} // namespace test

#endif // VESSARO_TEST_LIB_RECORDING_MEMPOOL_H
