// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/fuzz/byte_reader.h>

#include <consensus/validation.h>
#include <policy/packages.h>
#include <policy/policy.h>
#include <script/script.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <string>
#include <vector>

namespace {

/** What the shape checks must answer, found the slow way: every pair of transactions compared. */
std::string ExpectedShapeResult(const Package& package, bool require_sorted)
{
    if (package.size() > PACKAGE_MAX_TRANSACTIONS) return "package-too-many-transactions";
    int64_t weight = 0;
    for (const CTransactionRef& tx : package) weight += static_cast<int64_t>(TransactionWeight(*tx));
    if (package.size() > 1 && weight > PACKAGE_MAX_WEIGHT) return "package-too-large";
    for (size_t i = 0; i < package.size(); ++i) {
        for (size_t j = i + 1; j < package.size(); ++j) {
            if (package[i]->GetHash() == package[j]->GetHash()) return "package-contains-duplicates";
        }
    }
    const auto spends = [](const CTransaction& tx, const CTransaction& parent) {
        return std::any_of(tx.vin.begin(), tx.vin.end(), [&](const CTxIn& in) { return in.prevout.hash == parent.GetHash(); });
    };
    for (size_t i = 0; require_sorted && i < package.size(); ++i) {
        for (size_t j = i + 1; j < package.size(); ++j) {
            if (spends(*package[i], *package[j])) return "package-not-sorted";
        }
    }
    std::vector<COutPoint> spent;
    for (const CTransactionRef& tx : package) {
        if (tx->vin.empty()) return "conflict-in-package";
        for (const CTxIn& in : tx->vin) {
            if (std::find(spent.begin(), spent.end(), in.prevout) != spent.end()) return "conflict-in-package";
        }
        for (const CTxIn& in : tx->vin) spent.push_back(in.prevout);
    }
    return "";
}

COutPoint OutsideOutpoint(ByteReader& in)
{
    uint256 id;
    id.begin()[0] = static_cast<unsigned char>(in.Below(4));
    return COutPoint{Txid::FromUint256(id), in.Below(3)};
}

/** Outputs, now and then one with a script large enough that a few such transactions reach the
 *  package weight limit. */
void AddOutputs(ByteReader& in, CMutableTransaction& mtx, uint32_t at_least)
{
    mtx.vout.resize(std::max(at_least, in.Below(4)));
    if (!mtx.vout.empty() && in.Below(8) == 0) {
        const std::vector<unsigned char> script(in.Below(120'000), OP_1);
        mtx.vout[0].scriptPubKey = CScript(script.begin(), script.end());
    }
}

} // namespace

// Packages of small transactions spending each other or outside outpoints, built either freely or
// as a child with its parents (the shape that package relay accepts), some of them above the
// count or weight limits: the shape checks answer what a pairwise comparison of the transactions
// answers, a child with parents is recognised as one, and the package hash does not depend on the
// order.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    Package package;
    const bool child_with_parents = in.Bool();
    const uint32_t count = in.Below(30);
    bool parents_independent = true;
    for (uint32_t t = 0; t < count; ++t) {
        CMutableTransaction mtx;
        mtx.nLockTime = t;
        const uint32_t n_in = in.Below(4);
        for (uint32_t i = 0; i < n_in; ++i) {
            if (!package.empty() && in.Bool()) {
                const CTransactionRef& parent = package[in.Below(static_cast<uint32_t>(package.size()))];
                mtx.vin.emplace_back(COutPoint{parent->GetHash(), in.Below(3)});
                parents_independent = false;
            } else {
                mtx.vin.emplace_back(OutsideOutpoint(in));
            }
        }
        AddOutputs(in, mtx, 0);
        package.push_back(MakeTransactionRef(mtx));
        if (!child_with_parents && in.Bool()) package.push_back(package[in.Below(static_cast<uint32_t>(package.size()))]);
    }
    if (child_with_parents) {
        // One child spending an output of every parent, and now and then an outside outpoint.
        CMutableTransaction child;
        child.nLockTime = count;
        for (const CTransactionRef& parent : package) child.vin.emplace_back(COutPoint{parent->GetHash(), in.Below(3)});
        if (in.Bool()) child.vin.emplace_back(OutsideOutpoint(in));
        AddOutputs(in, child, 1);
        package.push_back(MakeTransactionRef(child));
        assert(PackageIsChildWithParents(package) == (package.size() > 1));
        assert(PackageIsChildWithIndependentParents(package) == (package.size() > 1 && parents_independent));
    }

    const bool require_sorted = in.Bool();
    PackageValidationState state;
    const bool ok = CheckPackageShape(package, state, require_sorted);
    const std::string expected = ExpectedShapeResult(package, require_sorted);
    assert(ok == expected.empty());
    assert(ok ? state.IsValid() : state.GetRejectReason() == expected);
    if (!package.empty()) {
        (void)PackageIsChildWithParents(package);
        (void)PackageIsChildWithIndependentParents(package);
    }
    const uint256 hash = ComputePackageHash(package);
    std::reverse(package.begin(), package.end());
    assert(ComputePackageHash(package) == hash);
    return 0;
}
