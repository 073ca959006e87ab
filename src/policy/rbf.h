// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_RBF_H
#define VESSARO_POLICY_RBF_H

#include <consensus/amount.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <txmempool.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

/** Most pool transactions one replacement may put at stake. */
inline constexpr uint32_t REPLACEMENT_CANDIDATE_LIMIT{100};

/** Whether a transaction may be replaced, as far as it or its unconfirmed ancestors signal. */
enum class RBFOptInState {
    RBF_STATE_UNKNOWN = 0,     //!< does not signal and is not in the pool
    RBF_STATE_REPLACEABLE = 1, //!< it or an unconfirmed ancestor signals
    RBF_STATE_FINAL = 2,       //!< in the pool, and neither it nor an in-pool ancestor signals
};

/** Why the feerate-diagram comparison refused a replacement. */
enum class DiagramFailure {
    DIAGRAM_UNCALCULABLE = 0,
    DIAGRAM_NOT_BETTER = 1,
};

/** The transactions a new one conflicts with: txid to true for a shared outpoint, false for an
 *  entry through output-script reuse or an evicted sibling. */
using ConflictMap = std::map<Txid, bool>;

RBFOptInState IsRBFOptIn(const CTransaction& tx, const CTxMemPool& pool) EXCLUSIVE_LOCKS_REQUIRED(pool.cs);
RBFOptInState IsRBFOptInStandalone(const CTransaction& tx);

/** Enforces the candidate limit, then fills `all_conflicts` with the direct conflicts and their
 *  descendants. */
std::optional<std::string> CollectReplacedEntries(const CTransaction& tx, CTxMemPool& pool,
                                                  const CTxMemPool::setEntries& direct_conflicts,
                                                  CTxMemPool::setEntries& all_conflicts, const IgnoreRejectsType& ignore_rejects)
    EXCLUSIVE_LOCKS_REQUIRED(pool.cs);

/** Refuses an input spending a pool transaction that no replaced entry spends from. */
std::optional<std::string> CheckNoNewUnconfirmedInputs(const CTransaction& tx, const CTxMemPool& pool,
                                                       const CTxMemPool::setEntries& iters_conflicting)
    EXCLUSIVE_LOCKS_REQUIRED(pool.cs);

/** Refuses a transaction descending from one it replaces; sets `*spk_reused_ancestor` when an
 *  ancestor is in the map only through script reuse. */
std::optional<std::string> CheckAncestorsNotConflicting(const CTxMemPool::setEntries& ancestors, const ConflictMap& conflicts,
                                                        const Txid& txid, bool* spk_reused_ancestor = nullptr);

/** The replacement's rate must be above each direct conflict's own rate. */
std::optional<std::string> CheckFeerateAboveConflicts(const CTxMemPool::setEntries& direct_conflicts,
                                                      CFeeRate replacement_feerate, const Txid& txid);

/** The replacement pays at least the replaced fees plus relay of its own size. */
std::optional<std::string> CheckReplacementFees(FeeTotal original_fees, FeeTotal replacement_fees, int64_t replacement_vsize,
                                                CFeeRate relay_fee, const Txid& txid);

/** The staged changes must make the feerate diagram strictly better. */
std::optional<std::pair<DiagramFailure, std::string>> CheckFeerateDiagramImproves(CTxMemPool::StagedChanges& changeset);

#endif // VESSARO_POLICY_RBF_H
