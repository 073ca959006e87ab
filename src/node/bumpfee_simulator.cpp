// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/bumpfee_simulator.h>

#include <sync.h>
#include <txmempool.h>
#include <util/check.h>

#include <algorithm>
#include <utility>

namespace node {

namespace {

/** (fee, size) of the lower of an entry's own and ancestor fee rates; the larger size on a tie. */
std::pair<FeeTotal, int32_t> MinerScore(const SimulatedEntry& e)
{
    const std::pair<FeeTotal, int32_t> own{e.fee, static_cast<int32_t>(e.vsize)};
    const std::pair<FeeTotal, int32_t> ancestors{e.fee_with_ancestors, static_cast<int32_t>(e.vsize_with_ancestors)};
    // Cross-multiplying compares the two rates without division or rounding, given positive sizes.
    // For an own fee of 1000 over 200 and an ancestor fee of 1200 over 400, the products are
    // 400000 and 240000, so the ancestor pair is the lower one and is returned.
    const FeeTotal own_cross{own.first * ancestors.second};
    const FeeTotal ancestor_cross{ancestors.first * own.second};
    if (own_cross != ancestor_cross) return own_cross < ancestor_cross ? own : ancestors;
    return own.second >= ancestors.second ? own : ancestors;
}

/** The shortfall of a fee against what a target asks, held to what any transaction can pay: an
 *  ancestry prioritised far below nothing lacks more than that, and the spender's sums of such
 *  figures must stay in range. */
CAmount Shortfall(CAmount required, FeeTotal paid)
{
    return std::min(ClampFeeTotal(required - paid), MAX_MONEY);
}

} // namespace

// Orders by the higher score, then the smaller size, then the txid. The last step makes the order
// total for distinct transactions, so the simulation gives the same result on every run. A score
// of 300 over 100 beats 500 over 200, as 300 * 200 exceeds 500 * 100.
bool MinerScoreBetter(const Txid& a_txid, const SimulatedEntry& a, const Txid& b_txid, const SimulatedEntry& b)
{
    const auto [a_fee, a_size]{MinerScore(a)};
    const auto [b_fee, b_size]{MinerScore(b)};
    const FeeTotal a_cross{a_fee * b_size};
    const FeeTotal b_cross{b_fee * a_size};
    if (a_cross != b_cross) return a_cross > b_cross;
    if (a_size != b_size) return a_size < b_size;
    return a_txid < b_txid;
}

// Copies what the simulation needs out of the mempool under its lock, so the later steps work
// without the pool. Each requested outpoint either gets a bump fee of zero right here or stays
// listed under its txid until one of the compute methods settles it.
BumpFeeSimulator::BumpFeeSimulator(const CTxMemPool& pool, const std::vector<COutPoint>& outpoints)
{
    LOCK(pool.cs);
    for (const COutPoint& outpoint : outpoints) {
        if (!pool.exists(GenTxid::Txid(outpoint.hash.ToUint256()))) {
            // A confirmed (or unknown) transaction's output needs no help.
            m_bump_fees.emplace(outpoint, 0);
            continue;
        }
        m_requested_outpoints_by_txid[outpoint.hash].push_back(outpoint);
        // An outpoint already spent in the mempool implies a replacement: the current spender and
        // everything built on it would leave the pool, so they must not count as candidates for
        // the block.
        if (const CTransaction* spender{pool.GetSpenderOfOutpoint(outpoint)}) {
            const auto spender_it{pool.FindEntryIter(spender->GetHash())};
            CTxMemPool::setEntries descendants;
            pool.CollectDescendants(*Assert(spender_it), descendants);
            for (const CTxMemPool::txiter& d : descendants) m_to_be_replaced.insert(d->GetTx().GetHash());
        }
    }
    if (m_requested_outpoints_by_txid.empty()) return;

    std::vector<Txid> txids;
    txids.reserve(m_requested_outpoints_by_txid.size());
    for (const auto& [txid, _] : m_requested_outpoints_by_txid) txids.push_back(txid);
    const std::vector<CTxMemPool::txiter> cluster{pool.CollectClusters(txids)};
    // With no cluster to simulate, both compute methods report failure, an empty map or no value,
    // instead of figures based on missing data.
    if (cluster.empty()) {
        m_ready = false;
        return;
    }
    for (const CTxMemPool::txiter& it : cluster) {
        const Txid& txid{it->GetTx().GetHash()};
        // The replaced set includes the descendants of every replaced spender, so a kept entry has
        // no replaced ancestor and its ancestor totals can be copied unchanged.
        if (!m_to_be_replaced.contains(txid)) {
            const auto [handle, inserted]{m_entries_by_txid.emplace(
                txid, SimulatedEntry{.tx = it->GetSharedTx(),
                                     .vsize = it->GetTxSize(),
                                     .vsize_with_ancestors = it->GetSizeWithAncestors(),
                                     .fee = it->GetModifiedFeeTotal(),
                                     .fee_with_ancestors = it->GetModFeesWithAncestorsTotal()})};
            // The list stores handles into the map, so those handles must survive inserting and
            // erasing other entries.
            if (inserted) m_entries.push_back(handle);
        } else if (const auto requested{m_requested_outpoints_by_txid.find(txid)}; requested != m_requested_outpoints_by_txid.end()) {
            // The replacement removes this transaction, and its outputs with it.
            for (const COutPoint& outpoint : requested->second) m_bump_fees.emplace(outpoint, 0);
            m_requested_outpoints_by_txid.erase(requested);
        }
    }
    // A second pass is needed because a descendant may come later in the cluster than its
    // ancestor; every kept entry must be in the map before handles are looked up. Replaced
    // descendants are not found there and drop out.
    for (const CTxMemPool::txiter& it : cluster) {
        const Txid& txid{it->GetTx().GetHash()};
        if (m_to_be_replaced.contains(txid)) continue;
        CTxMemPool::setEntries descendants;
        pool.CollectDescendants(it, descendants);
        std::vector<Handle> handles;
        for (const CTxMemPool::txiter& d : descendants) {
            const auto handle{m_entries_by_txid.find(d->GetTx().GetHash())};
            if (handle != m_entries_by_txid.end()) handles.push_back(handle);
        }
        m_descendant_set_by_txid.emplace(txid, std::move(handles));
    }
}

// Expects a package that contains all remaining ancestors of its members. Otherwise an ancestor
// left behind would keep a handle to an erased entry in its descendant set.
void BumpFeeSimulator::RemoveMinedPackage(const HandleSet& package)
{
    for (const Handle& member : package) {
        m_in_block.insert(member->first);
        for (const Handle& descendant : m_descendant_set_by_txid.at(member->first)) {
            // What is mined no longer has to be paid for by its descendants. If a parent of size
            // 200 and fee 400 is mined, a child with ancestor totals of 300 and 900 is left with
            // 100 and 500.
            descendant->second.vsize_with_ancestors -= member->second.vsize;
            descendant->second.fee_with_ancestors -= member->second.fee;
        }
    }
    // Erasing waits until all totals are adjusted, because members of the package can appear in
    // each other's descendant sets.
    for (const Handle& member : package) {
        m_descendant_set_by_txid.erase(member->first);
        m_entries.erase(std::find(m_entries.begin(), m_entries.end(), member));
        // Must come last, as it invalidates the handle that the two lines above still use.
        m_entries_by_txid.erase(member);
    }
}

// Repeatedly takes the best-scoring entry with its unmined ancestors, with no limit on block size,
// until the target is missed. Without a target, everything is mined.
void BumpFeeSimulator::SimulateBlock(const std::optional<CFeeRate>& target)
{
    while (!m_entries_by_txid.empty()) {
        // Sorted anew each round, since removing a package changes the ancestor totals, and with
        // them the scores, of its descendants.
        std::sort(m_entries.begin(), m_entries.end(),
                  [](const Handle& a, const Handle& b) { return MinerScoreBetter(a->first, a->second, b->first, b->second); });
        const Handle best{m_entries.front()};
        // An entry's score never exceeds its ancestor rate, and no other entry scores higher than
        // this one. Once its ancestors miss the target, every remaining entry therefore falls
        // short by its own rate or its ancestor rate.
        if (target && best->second.fee_with_ancestors <
                          target->FeeForSize(static_cast<uint32_t>(best->second.vsize_with_ancestors))) {
            break;
        }
        HandleSet package;
        HandleSet work{best};
        while (!work.empty()) {
            const Handle current{*work.begin()};
            package.insert(current);
            for (const CTxIn& in : current->second.tx->vin) {
                // Parents not found here are confirmed or were mined in an earlier round. The
                // package check keeps a parent shared by several members from being walked twice.
                const auto parent{m_entries_by_txid.find(in.prevout.hash)};
                if (parent != m_entries_by_txid.end() && !package.contains(parent)) work.insert(parent);
            }
            work.erase(current);
        }
        RemoveMinedPackage(package);
    }
    // The run has used up the entries and reduced their totals, so an instance answers only one
    // compute call; a later one gets the failure result.
    m_ready = false;
}

// Gives each outpoint its own figure, as if it were spent alone. Ancestors shared by several
// outpoints are therefore counted in each of their figures.
std::map<COutPoint, CAmount> BumpFeeSimulator::ComputeBumpFees(const CFeeRate& target)
{
    if (!m_ready) return {};
    SimulateBlock(target);
    // Transactions that reached the block unaided need no bump. They are removed from the requests
    // so that the loop below sees only those left behind.
    for (const Txid& txid : m_in_block) {
        const auto requested{m_requested_outpoints_by_txid.find(txid)};
        if (requested == m_requested_outpoints_by_txid.end()) continue;
        for (const COutPoint& outpoint : requested->second) m_bump_fees.emplace(outpoint, 0);
        m_requested_outpoints_by_txid.erase(requested);
    }
    for (const auto& [txid, outpoints] : m_requested_outpoints_by_txid) {
        const auto entry{m_entries_by_txid.find(txid)};
        if (entry == m_entries_by_txid.end()) continue;
        const SimulatedEntry& e{entry->second};
        // Both rates have to reach the target, so the larger shortfall decides. At a target of 10
        // per unit, an entry of size 100 paying 500, with ancestor totals of 300 and 2700, lacks
        // 500 itself and 300 with its ancestors; the bump is 500.
        const CAmount bump{std::max(Shortfall(target.FeeForSize(static_cast<uint32_t>(e.vsize_with_ancestors)), e.fee_with_ancestors),
                                    Shortfall(target.FeeForSize(static_cast<uint32_t>(e.vsize)), e.fee))};
        for (const COutPoint& outpoint : outpoints) m_bump_fees.emplace(outpoint, bump);
    }
    return m_bump_fees;
}

// Treats all requested outpoints as spent together, counting each unmined ancestor once. At a
// target of 10, two transactions of size 100 and fee 500 sharing a parent of size 200 and fee 200
// need 4000 - 1200 = 2800, whereas separate figures of 2300 each would add up to 4600.
std::optional<CAmount> BumpFeeSimulator::ComputeTotalBumpFee(const CFeeRate& target)
{
    if (!m_ready) return std::nullopt;
    SimulateBlock(target);
    HandleSet work;
    HandleSet ancestors;
    for (const auto& [txid, _] : m_requested_outpoints_by_txid) {
        if (m_in_block.contains(txid)) continue;
        const auto entry{m_entries_by_txid.find(txid)};
        if (entry == m_entries_by_txid.end()) continue;
        work.insert(entry);
        ancestors.insert(entry);
    }
    std::set<Txid> processed;
    while (!work.empty()) {
        const Handle current{*work.begin()};
        for (const CTxIn& in : current->second.tx->vin) {
            const auto parent{m_entries_by_txid.find(in.prevout.hash)};
            if (parent == m_entries_by_txid.end()) continue;
            ancestors.insert(parent);
            // Ancestors already walked are not queued again, so parents reached along several
            // paths do not repeat the work.
            if (!processed.contains(parent->first)) work.insert(parent);
        }
        processed.insert(current->first);
        work.erase(current);
    }
    int64_t total_vsize{0};
    // Exact, so that the sum does not depend on the order of fees far above and below nothing.
    FeeTotal total_fee{0};
    // The set holds each handle once, so the plain per-entry size and fee are summed here; the
    // ancestor totals would count shared parents repeatedly.
    for (const Handle& h : ancestors) {
        total_vsize += h->second.vsize;
        total_fee += h->second.fee;
    }
    return Shortfall(target.FeeForSize(static_cast<uint32_t>(total_vsize)), total_fee);
}

} // namespace node
