// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_PACKAGES_H
#define VESSARO_POLICY_PACKAGES_H

#include <consensus/validation.h>
#include <primitives/transaction.h>
#include <primitives/transaction_identifier.h>
#include <uint256.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

/** Most transactions in a package. */
inline constexpr uint32_t PACKAGE_MAX_TRANSACTIONS{25};
/** Most total weight of a package of two or more transactions. */
inline constexpr uint32_t PACKAGE_MAX_WEIGHT{404'000};

/** Salted hash of txids for the package checks' sets. */
struct TxidHashForPackage {
    size_t operator()(const uint256& id) const noexcept;
};

/** Transactions submitted or relayed together, parents before children. */
using Package = std::vector<CTransactionRef>;

/**
 * Whether the package has an acceptable shape: count, total weight, no duplicate txids, order
 * (when `require_sorted`) and no two transactions spending one outpoint. On failure `state` holds
 * the policy reason.
 */
bool CheckPackageShape(const Package& txns, PackageValidationState& state, bool require_sorted);

/** No transaction spends an output of itself or of a later one; `later_txids` (every txid of the
 *  package) is consumed. */
bool PackageIsTopologicallySorted(const Package& txns, std::unordered_set<uint256, TxidHashForPackage>& later_txids);
bool PackageIsTopologicallySorted(const Package& txns);

/** No two transactions spend one outpoint, and every transaction has inputs. */
bool PackageHasNoConflicts(const Package& txns);

/** The last transaction spends from every other one. */
bool PackageIsChildWithParents(const Package& package);

/** Child with parents, and no parent spends another parent. */
bool PackageIsChildWithIndependentParents(const Package& package);

/** SHA-256 of the wtxids sorted in their text order; the same for every order of the package. */
uint256 ComputePackageHash(const Package& transactions);

#endif // VESSARO_POLICY_PACKAGES_H
