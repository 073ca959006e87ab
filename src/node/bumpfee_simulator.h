// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_BUMPFEE_SIMULATOR_H
#define VESSARO_NODE_BUMPFEE_SIMULATOR_H

#include <consensus/amount.h>
#include <kernel/mempool_entry.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

class CTxMemPool;

namespace node {

/** One pool entry as the simulation sees it, copied under the pool lock. */
struct SimulatedEntry {
    CTransactionRef tx;
    int64_t vsize{0};
    int64_t vsize_with_ancestors{0};
    //! The exact modified fee: it is summed, and taken off the descendants' totals.
    FeeTotal fee{0};
    //! Exact: the fees of ancestors mined in the simulation are taken off it. A cluster holds at
    //! most 500 transactions, so the total and its products with a size stay far inside 128 bits.
    FeeTotal fee_with_ancestors{0};
};

/**
 * What the unconfirmed ancestry of some outpoints still lacks to reach a fee rate: the pool
 * clusters holding their transactions are copied, block building by miner score is simulated
 * until the target is no longer met, and what was left behind is charged. One computation per
 * simulator.
 */
class BumpFeeSimulator
{
public:
    /** Copies the clusters of the outpoints' transactions (at most 500 transactions, else not ready). */
    BumpFeeSimulator(const CTxMemPool& pool, const std::vector<COutPoint>& outpoints);

    bool IsReady() const { return m_ready; }
    /** The extra fee each outpoint needs; empty when not ready. */
    std::map<COutPoint, CAmount> ComputeBumpFees(const CFeeRate& target);
    /** The extra fee all outpoints together need, shared ancestors counted once; nothing when not ready. */
    std::optional<CAmount> ComputeTotalBumpFee(const CFeeRate& target);

private:
    using EntryMap = std::map<Txid, SimulatedEntry>;
    using Handle = EntryMap::iterator;
    struct HandleByTxid {
        bool operator()(const Handle& a, const Handle& b) const { return a->first < b->first; }
    };
    using HandleSet = std::set<Handle, HandleByTxid>;

    void SimulateBlock(const std::optional<CFeeRate>& target);
    void RemoveMinedPackage(const HandleSet& package);

    bool m_ready{true};
    std::set<Txid> m_to_be_replaced;
    std::map<Txid, std::vector<COutPoint>> m_requested_outpoints_by_txid;
    std::map<COutPoint, CAmount> m_bump_fees;
    std::set<Txid> m_in_block;
    EntryMap m_entries_by_txid;
    std::vector<Handle> m_entries;
    std::map<Txid, std::vector<Handle>> m_descendant_set_by_txid;
};

/** Whether `a` ranks before `b` in block building: the better of the lower of own and ancestor
 *  fee rate (compared exactly), then the smaller size, then the smaller txid. */
bool MinerScoreBetter(const Txid& a_txid, const SimulatedEntry& a, const Txid& b_txid, const SimulatedEntry& b);

} // namespace node

#endif // VESSARO_NODE_BUMPFEE_SIMULATOR_H
