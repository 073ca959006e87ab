// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/packages.h>

#include <coins.h>
#include <crypto/sha256.h>
#include <policy/policy.h>
#include <util/check.h>
#include <util/hasher.h>

#include <algorithm>
#include <unordered_set>

// Judges a group of transactions from their own contents, without looking up coins.
// CheckPackageShape applies the count and weight limits first, then builds one set of txids that
// serves the duplicate test and after it the order test, which uses it up. The child-with-parents
// tests ask separate questions about the same vector and rely on the child being its last element.
// ComputePackageHash works on witness ids, so the same transactions with other witnesses give
// another hash.
size_t TxidHashForPackage::operator()(const uint256& id) const noexcept
{
    // Salted per process: the iteration order of these sets never decides a result.
    static const SipSaltedHasher hasher;
    return hasher(id);
}

bool PackageIsTopologicallySorted(const Package& txns, std::unordered_set<uint256, TxidHashForPackage>& later_txids)
{
    // The set holds the ids of this transaction and of those after it, since each id is erased
    // once its turn is done. For [A, B] where A spends B, B is still in the set when A is read, so
    // the result is false; for [B, A] it is gone by then.
    for (const CTransactionRef& tx : txns) {
        for (const CTxIn& in : tx->vin) {
            if (later_txids.contains(in.prevout.hash.ToUint256())) return false;
        }
        later_txids.erase(tx->GetHash().ToUint256());
    }
    return true;
}

bool PackageIsTopologicallySorted(const Package& txns)
{
    std::unordered_set<uint256, TxidHashForPackage> txids;
    for (const CTransactionRef& tx : txns) txids.insert(tx->GetHash().ToUint256());
    return PackageIsTopologicallySorted(txns, txids);
}

bool PackageHasNoConflicts(const Package& txns)
{
    std::unordered_set<COutPoint, OutpointSaltedHasher> inputs_seen;
    for (const CTransactionRef& tx : txns) {
        if (tx->vin.empty()) return false;
        for (const CTxIn& in : tx->vin) {
            if (inputs_seen.contains(in.prevout)) return false;
        }
        // Inserted after the whole transaction has been compared, so an outpoint repeated inside
        // one transaction is not taken for a conflict between two.
        for (const CTxIn& in : tx->vin) inputs_seen.insert(in.prevout);
    }
    return true;
}

bool CheckPackageShape(const Package& txns, PackageValidationState& state, bool require_sorted)
{
    if (txns.size() > PACKAGE_MAX_TRANSACTIONS) {
        return state.Invalid(PackageValidationResult::PACKAGE_POLICY, "package-too-many-transactions");
    }
    int32_t total_weight{0};
    for (const CTransactionRef& tx : txns) total_weight += static_cast<int32_t>(TransactionWeight(*tx));
    // A package of one skips this limit whatever it weighs.
    if (txns.size() > 1 && total_weight > static_cast<int32_t>(PACKAGE_MAX_WEIGHT)) {
        return state.Invalid(PackageValidationResult::PACKAGE_POLICY, "package-too-large");
    }
    std::unordered_set<uint256, TxidHashForPackage> txids;
    for (const CTransactionRef& tx : txns) txids.insert(tx->GetHash().ToUint256());
    // A set drops repeats, so fewer ids than transactions means a duplicate. This has to come
    // before the order check, which erases from the set.
    if (txids.size() != txns.size()) {
        return state.Invalid(PackageValidationResult::PACKAGE_POLICY, "package-contains-duplicates");
    }
    if (require_sorted && !PackageIsTopologicallySorted(txns, txids)) {
        return state.Invalid(PackageValidationResult::PACKAGE_POLICY, "package-not-sorted");
    }
    if (!PackageHasNoConflicts(txns)) {
        return state.Invalid(PackageValidationResult::PACKAGE_POLICY, "conflict-in-package");
    }
    return true;
}

bool PackageIsChildWithParents(const Package& package)
{
    for (const CTransactionRef& tx : package) Assert(tx != nullptr);
    if (package.size() < 2) return false;
    // The size test above makes back() and the cend() - 1 below valid.
    const CTransactionRef& child = package.back();
    std::unordered_set<uint256, TxidHashForPackage> input_txids;
    for (const CTxIn& in : child->vin) input_txids.insert(in.prevout.hash.ToUint256());
    return std::all_of(package.cbegin(), package.cend() - 1,
                       [&](const CTransactionRef& tx) { return input_txids.contains(tx->GetHash().ToUint256()); });
}

bool PackageIsChildWithIndependentParents(const Package& package)
{
    if (!PackageIsChildWithParents(package)) return false;
    std::unordered_set<uint256, TxidHashForPackage> parent_txids;
    for (auto it = package.cbegin(); it != package.cend() - 1; ++it) parent_txids.insert((*it)->GetHash().ToUint256());
    // Each parent is compared with the full set of parents, so a spend is found whichever of the
    // two comes first.
    return std::all_of(package.cbegin(), package.cend() - 1, [&](const CTransactionRef& tx) {
        return std::none_of(tx->vin.begin(), tx->vin.end(),
                            [&](const CTxIn& in) { return parent_txids.contains(in.prevout.hash.ToUint256()); });
    });
}

uint256 ComputePackageHash(const Package& transactions)
{
    std::vector<Wtxid> wtxids;
    wtxids.reserve(transactions.size());
    for (const CTransactionRef& tx : transactions) wtxids.push_back(tx->GetWitnessTxid());
    // The order of the hexadecimal text: compare from the last stored byte toward the first.
    std::sort(wtxids.begin(), wtxids.end(), [](const Wtxid& a, const Wtxid& b) {
        // Ids whose last byte is 01 sort before ids whose last byte is 02, whatever the earlier
        // bytes hold.
        return std::lexicographical_compare(std::make_reverse_iterator(a.end()), std::make_reverse_iterator(a.begin()),
                                            std::make_reverse_iterator(b.end()), std::make_reverse_iterator(b.begin()));
    });
    Sha256Hasher hasher;
    for (const Wtxid& wtxid : wtxids) hasher.Write(wtxid.data(), wtxid.size());
    uint256 hash;
    hasher.Finalize(hash.begin());
    return hash;
}
