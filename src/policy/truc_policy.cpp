// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/truc_policy.h>

#include <tinyformat.h>
#include <util/check.h>

namespace {
/** Whether a broken rule stands: writes the reason unless it is waived. */
bool Breaks(const std::string& prefix, const char* suffix, std::string& out_reason, const IgnoreRejectsType& ignore_rejects)
{
    // The ignore set is matched against the full text, so with prefix "x-" only "x-child-toobig"
    // waives "child-toobig". Callers put this call last in a condition, after the rule is known to
    // be broken, because it writes out_reason whenever the reason is not waived. A waived rule
    // leaves out_reason alone and lets the caller's later rules run.
    std::string reason = prefix + suffix;
    if (ignore_rejects.contains(reason)) return false;
    out_reason = std::move(reason);
    return true;
}

std::string Ids(const CTransaction& tx) { return tx.GetHash().ToString(); }
std::string Wids(const CTransaction& tx) { return tx.GetWitnessTxid().ToString(); }
} // namespace

// Finds the direct parents of ptx within the package, in ascending order. The package must list
// parents before children, because the search ends at ptx itself and a parent placed later would
// be missed.
std::vector<size_t> FindPackageParentIndices(const Package& package, const CTransactionRef& ptx)
{
    // A set, so that several inputs spending the same parent still give one index.
    std::set<Txid> inputs;
    for (const CTxIn& in : ptx->vin) inputs.insert(in.prevout.hash);
    std::vector<size_t> indices;
    for (size_t i = 0; i < package.size(); ++i) {
        // Compares pointers, not contents: ptx has to be the same shared object the package holds
        // for the search to stop here.
        if (package[i] == ptx) break;
        if (inputs.contains(package[i]->GetHash())) indices.push_back(i);
    }
    return indices;
}

// Checks one transaction against its in-pool ancestors. The result is nullopt when nothing stands
// against it, otherwise the explanation and a transaction pointer. That pointer is null except for
// the descendant limit, where it may name the one existing child whose removal would make room.
std::optional<std::pair<std::string, CTransactionRef>> CheckTRUCRulesForTransaction(
    const CTransactionRef& ptx, const std::string& reason_prefix, std::string& out_reason, const IgnoreRejectsType& ignore_rejects,
    const CTxMemPool::setEntries& mempool_ancestors, const std::set<Txid>& direct_conflicts, int64_t vsize)
{
    const CTransaction& tx = *ptx;
    const bool truc = tx.version == TRUC_TX_VERSION;
    // Version 3 must match along the whole ancestry, so both mixtures are refused: a version 3
    // spender of another version, and the reverse.
    for (const CTxMemPool::txiter& ancestor : mempool_ancestors) {
        const CTransaction& a = ancestor->GetTx();
        const bool ancestor_truc = a.version == TRUC_TX_VERSION;
        if (!truc && ancestor_truc && Breaks(reason_prefix, "spent-by-nontruc", out_reason, ignore_rejects)) {
            return std::make_pair(tinyformat::formatString("non-version=3 tx %s (wtxid=%s) cannot spend from version=3 tx %s (wtxid=%s)",
                                                           Ids(tx), Wids(tx), Ids(a), Wids(a)),
                                  nullptr);
        }
        if (truc && !ancestor_truc && Breaks(reason_prefix, "spends-nontruc", out_reason, ignore_rejects)) {
            return std::make_pair(tinyformat::formatString("version=3 tx %s (wtxid=%s) cannot spend from non-version=3 tx %s (wtxid=%s)",
                                                           Ids(tx), Wids(tx), Ids(a), Wids(a)),
                                  nullptr);
        }
    }
    // The size and count limits below bind version 3 transactions only.
    if (!truc) return std::nullopt;
    if (vsize > TRUC_TX_MAX_VSIZE && Breaks(reason_prefix, "vsize-toobig", out_reason, ignore_rejects)) {
        return std::make_pair(tinyformat::formatString("version=3 tx %s (wtxid=%s) is too big: %u > %u virtual bytes", Ids(tx), Wids(tx),
                                                       vsize, TRUC_TX_MAX_VSIZE),
                              nullptr);
    }
    // The added 1 is the transaction itself, so one in-pool ancestor makes a count of 2.
    if (mempool_ancestors.size() + 1 > TRUC_ANCESTOR_COUNT_LIMIT &&
        Breaks(reason_prefix, "ancestors-toomany", out_reason, ignore_rejects)) {
        return std::make_pair(tinyformat::formatString("tx %s (wtxid=%s) would have too many ancestors", Ids(tx), Wids(tx)), nullptr);
    }
    // Without an unconfirmed parent, neither the tighter child size nor the descendant limit
    // applies.
    if (mempool_ancestors.empty()) return std::nullopt;
    if (vsize > TRUC_CHILD_TX_MAX_VSIZE && Breaks(reason_prefix, "child-toobig", out_reason, ignore_rejects)) {
        return std::make_pair(tinyformat::formatString("version=3 child tx %s (wtxid=%s) is too big: %u > %u virtual bytes", Ids(tx),
                                                       Wids(tx), vsize, TRUC_CHILD_TX_MAX_VSIZE),
                              nullptr);
    }
    // Reads the first ancestor as the parent, which is exact when the set holds a single entry.
    const CTxMemPoolEntry& parent = **mempool_ancestors.begin();
    for (const CTxMemPoolEntry& child : parent.GetMemPoolChildrenConst()) {
        // The transaction replaces an existing child of this parent, so it takes over that child's
        // place instead of adding a descendant. A parent with one child keeps a count of 2 after
        // the swap.
        if (direct_conflicts.contains(child.GetTx().GetHash())) return std::nullopt;
    }
    // The parent's count already includes the parent itself; the added 1 stands for the new
    // transaction.
    if (parent.GetCountWithDescendants() + 1 > TRUC_DESCENDANT_COUNT_LIMIT) {
        if (!Breaks(reason_prefix, "descendants-toomany", out_reason, ignore_rejects)) return std::nullopt;
        CTransactionRef sibling;
        // A count of 2 means the parent plus exactly one child, which also makes reading the first
        // child valid. With more descendants, removing a single one might not make enough room, so
        // no sibling is offered.
        if (parent.GetCountWithDescendants() == 2) {
            const CTxMemPoolEntry& child = *parent.GetMemPoolChildrenConst().begin();
            // The child must have this parent as its only in-pool ancestor. Otherwise the pointer
            // stays null and the caller gets just the refusal.
            if (child.GetCountWithAncestors() == 2) sibling = child.GetSharedTx();
        }
        // The first conversion prints the txid text.
        return std::make_pair(tinyformat::formatString("tx %s (wtxid=%s) would exceed descendant count limit", Ids(parent.GetTx()),
                                                       Wids(parent.GetTx())),
                              sibling);
    }
    return std::nullopt;
}

// Checks one member of a package, combining its in-pool ancestors with its direct parents inside
// the package. Some rules look only at immediate neighbours, so a package is fully covered only
// when this runs for each of its members. Unlike the single-transaction check, it offers no
// sibling for removal.
std::optional<std::string> CheckTRUCRulesForPackage(const CTransactionRef& ptx, int64_t vsize, const std::string& reason_prefix,
                                                    std::string& out_reason, const IgnoreRejectsType& ignore_rejects,
                                                    const Package& package, const CTxMemPool::setEntries& mempool_ancestors)
{
    const CTransaction& tx = *ptx;
    const std::vector<size_t> parents = FindPackageParentIndices(package, ptx);
    if (tx.version == TRUC_TX_VERSION) {
        if (vsize > TRUC_TX_MAX_VSIZE && Breaks(reason_prefix, "vsize-toobig", out_reason, ignore_rejects)) {
            return tinyformat::formatString("version=3 tx %s (wtxid=%s) is too big: %u > %u virtual bytes", Ids(tx), Wids(tx), vsize,
                                            TRUC_TX_MAX_VSIZE);
        }
        // Package parents are direct ones only. One in-pool ancestor and one package parent make 3
        // with the transaction itself. Longer chains inside the package are caught by the scan
        // below, when the middle transaction is checked.
        if (mempool_ancestors.size() + parents.size() + 1 > TRUC_ANCESTOR_COUNT_LIMIT &&
            Breaks(reason_prefix, "ancestors-toomany", out_reason, ignore_rejects)) {
            return tinyformat::formatString("tx %s (wtxid=%s) would have too many ancestors", Ids(tx), Wids(tx));
        }
        // A version 3 transaction without unconfirmed parents is finished here; any children it
        // has in the package are judged in their own calls.
        if (mempool_ancestors.size() + parents.size() == 0) return std::nullopt;
        if (vsize > TRUC_CHILD_TX_MAX_VSIZE && Breaks(reason_prefix, "child-toobig", out_reason, ignore_rejects)) {
            return tinyformat::formatString("version=3 child tx %s (wtxid=%s) is too big: %u > %u virtual bytes", Ids(tx), Wids(tx),
                                            vsize, TRUC_CHILD_TX_MAX_VSIZE);
        }
        const CTransaction* parent;
        bool parent_has_mempool_descendant{false};
        if (!mempool_ancestors.empty()) {
            const CTxMemPoolEntry& entry = **mempool_ancestors.begin();
            parent = &entry.GetTx();
            // The count includes the parent, so anything above 1 means it already has a descendant
            // in the pool.
            parent_has_mempool_descendant = entry.GetCountWithDescendants() > 1;
        } else {
            // front() is valid because the sum above was not zero and there are no in-pool
            // ancestors, so at least one package parent exists.
            parent = package.at(parents.front()).get();
        }
        if (parent->version != TRUC_TX_VERSION && Breaks(reason_prefix, "spends-nontruc", out_reason, ignore_rejects)) {
            return tinyformat::formatString("version=3 tx %s (wtxid=%s) cannot spend from non-version=3 tx %s (wtxid=%s)", Ids(tx),
                                            Wids(tx), Ids(*parent), Wids(*parent));
        }
        for (const CTransactionRef& other : package) {
            // Skips the transaction itself, which spends the parent and would otherwise be taken
            // for its own sibling.
            if (other == ptx) continue;
            for (const CTxIn& in : other->vin) {
                // Another package member spending the same parent would give that parent a second
                // child.
                if (in.prevout.hash == parent->GetHash() && Breaks(reason_prefix, "sibling-known", out_reason, ignore_rejects)) {
                    return tinyformat::formatString("tx %s (wtxid=%s) would exceed descendant count limit", Ids(*parent), Wids(*parent));
                }
                // Here the transaction has both a parent and a child. The text names the child,
                // since it is the one left with too many ancestors.
                if (in.prevout.hash == tx.GetHash() && Breaks(reason_prefix, "parent-and-child-both", out_reason, ignore_rejects)) {
                    return tinyformat::formatString("tx %s (wtxid=%s) would have too many ancestors", Ids(*other), Wids(*other));
                }
            }
        }
        // No conflict set is passed in, so an existing in-pool child counts even if the package
        // would replace it.
        if (parent_has_mempool_descendant && Breaks(reason_prefix, "descendant-toomany", out_reason, ignore_rejects)) {
            return tinyformat::formatString("tx %s (wtxid=%s) would exceed descendant count limit", Ids(*parent), Wids(*parent));
        }
        return std::nullopt;
    }
    // Transactions of other versions have no size or count limits here; they only must not spend
    // version 3 ones, whether in the pool or in the package.
    for (const CTxMemPool::txiter& ancestor : mempool_ancestors) {
        const CTransaction& a = ancestor->GetTx();
        if (a.version == TRUC_TX_VERSION && Breaks(reason_prefix, "spent-by-nontruc", out_reason, ignore_rejects)) {
            return tinyformat::formatString("non-version=3 tx %s (wtxid=%s) cannot spend from version=3 tx %s (wtxid=%s)", Ids(tx),
                                            Wids(tx), Ids(a), Wids(a));
        }
    }
    // Looking at direct parents is enough: a version 3 grandparent either has a version 3 child,
    // which is then a direct parent here, or a child of another version, which is refused in its
    // own call.
    for (const size_t i : parents) {
        const CTransaction& p = *package.at(i);
        if (p.version == TRUC_TX_VERSION && Breaks(reason_prefix, "spent-by-nontruc", out_reason, ignore_rejects)) {
            return tinyformat::formatString("non-version=3 tx %s (wtxid=%s) cannot spend from version=3 tx %s (wtxid=%s)", Ids(tx),
                                            Wids(tx), Ids(p), Wids(p));
        }
    }
    return std::nullopt;
}
