// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_TRUC_POLICY_H
#define VESSARO_POLICY_TRUC_POLICY_H

#include <policy/packages.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <txmempool.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

/** The version that asks for the TRUC limits. */
inline constexpr uint32_t TRUC_TX_VERSION{3};
/** Largest version-3 transaction, in virtual bytes. */
inline constexpr int64_t TRUC_TX_MAX_VSIZE{10'000};
/** Largest version-3 transaction with an unconfirmed parent. */
inline constexpr int64_t TRUC_CHILD_TX_MAX_VSIZE{1'000};
/** A version-3 transaction and its unconfirmed ancestors. */
inline constexpr uint64_t TRUC_ANCESTOR_COUNT_LIMIT{2};
/** An unconfirmed version-3 parent and its unconfirmed descendants. */
inline constexpr uint64_t TRUC_DESCENDANT_COUNT_LIMIT{2};

/**
 * The TRUC rules for one transaction against the pool. Nothing when they hold; otherwise the
 * message and, when the only rule broken is the parent's descendant count and one child could be
 * evicted instead, that sibling. `out_reason` receives `reason_prefix` + the rule's suffix.
 */
std::optional<std::pair<std::string, CTransactionRef>> CheckTRUCRulesForTransaction(
    const CTransactionRef& ptx, const std::string& reason_prefix, std::string& out_reason, const IgnoreRejectsType& ignore_rejects,
    const CTxMemPool::setEntries& mempool_ancestors, const std::set<Txid>& direct_conflicts, int64_t vsize);

/** The TRUC rules for one transaction of a package, against the package and the pool. */
std::optional<std::string> CheckTRUCRulesForPackage(const CTransactionRef& ptx, int64_t vsize, const std::string& reason_prefix,
                                                    std::string& out_reason, const IgnoreRejectsType& ignore_rejects,
                                                    const Package& package, const CTxMemPool::setEntries& mempool_ancestors);

/** Positions of the package transactions before `ptx` that it spends from. */
std::vector<size_t> FindPackageParentIndices(const Package& package, const CTransactionRef& ptx);

#endif // VESSARO_POLICY_TRUC_POLICY_H
