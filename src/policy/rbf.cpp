// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/rbf.h>

#include <tinyformat.h>
#include <util/check.h>
#include <util/feefrac.h>
#include <util/moneystr.h>

#include <set>

// Answers whether a transaction may be replaced and applies the separate rules a replacement must
// meet against the pool entries it conflicts with. Each rule returns nullopt when it holds and an
// explanation when it does not, so the rules can be run in turn and stopped at the first text.
// They share no state beyond their arguments. Those that query the pool assert that pool.cs is
// held, so entries cannot change while they are compared.
RBFOptInState IsRBFOptIn(const CTransaction& tx, const CTxMemPool& pool)
{
    AssertLockHeld(pool.cs);
    if (SignalsOptInReplacement(tx)) return RBFOptInState::RBF_STATE_REPLACEABLE;
    // Past this point an entry must exist. Without one there is no in-pool ancestry to inspect, so
    // the answer stays unknown rather than final.
    if (!pool.exists(GenTxid::Txid(tx.GetHash().ToUint256()))) return RBFOptInState::RBF_STATE_UNKNOWN;
    const CTxMemPoolEntry* entry = pool.GetEntry(tx.GetHash());
    if (!entry) AssertionFailure(__FILE__, __LINE__, __func__, "pool.GetEntry(tx.GetHash())");
    // Limits are lifted because a walk cut short could miss a signalling ancestor and wrongly end
    // in the final state.
    const auto ancestors =
        pool.AssumeCalculateMemPoolAncestors("IsRBFOptIn", *entry, CTxMemPool::Limits::NoLimits(), /*search_for_parents=*/false);
    for (const CTxMemPool::txiter& it : ancestors) {
        if (SignalsOptInReplacement(it->GetTx())) return RBFOptInState::RBF_STATE_REPLACEABLE;
    }
    return RBFOptInState::RBF_STATE_FINAL;
}

// With no pool to consult, a missing signal says nothing about the ancestors, so this returns
// unknown and never final.
RBFOptInState IsRBFOptInStandalone(const CTransaction& tx)
{
    return SignalsOptInReplacement(tx) ? RBFOptInState::RBF_STATE_REPLACEABLE : RBFOptInState::RBF_STATE_UNKNOWN;
}

std::optional<std::string> CollectReplacedEntries(const CTransaction& tx, CTxMemPool& pool,
                                                  const CTxMemPool::setEntries& direct_conflicts,
                                                  CTxMemPool::setEntries& all_conflicts, const IgnoreRejectsType& ignore_rejects)
{
    AssertLockHeld(pool.cs);
    uint64_t candidates{0};
    for (const CTxMemPool::txiter& it : direct_conflicts) {
        // Descendants shared by two conflicts are counted twice, which makes the sum an upper
        // bound. Two conflicts of 60 entries each that share 30 give 120 and are refused, although
        // only 90 distinct entries are involved.
        candidates += it->GetCountWithDescendants();
        // Either spelling in the ignore set lifts the limit. The text reports the running sum at
        // the conflict that crossed the limit, not the total over all conflicts.
        if (candidates > REPLACEMENT_CANDIDATE_LIMIT && !ignore_rejects.contains("too-many-replacements") &&
            !ignore_rejects.contains("too many potential replacements")) {
            return tinyformat::formatString("rejecting replacement %s; too many potential replacements (%d > %d)",
                                            tx.GetHash().ToString(), candidates, REPLACEMENT_CANDIDATE_LIMIT);
        }
    }
    // Collecting starts only after the whole count has passed, so a refusal leaves all_conflicts
    // as the caller supplied it.
    for (const CTxMemPool::txiter& it : direct_conflicts) pool.CollectDescendants(it, all_conflicts);
    return std::nullopt;
}

std::optional<std::string> CheckNoNewUnconfirmedInputs(const CTransaction& tx, const CTxMemPool& pool,
                                                       const CTxMemPool::setEntries& iters_conflicting)
{
    AssertLockHeld(pool.cs);
    // Holds parent txids rather than outpoints. If a replaced entry spends output 0 of P, the
    // replacement may also spend output 1 of P.
    std::set<Txid> parents_of_conflicts;
    for (const CTxMemPool::txiter& it : iters_conflicting) {
        for (const CTxIn& in : it->GetTx().vin) parents_of_conflicts.insert(in.prevout.hash);
    }
    for (uint32_t j = 0; j < tx.vin.size(); ++j) {
        const Txid& parent = tx.vin[j].prevout.hash;
        if (parents_of_conflicts.contains(parent)) continue;
        // A parent that is absent from the pool passes here; this rule concerns only unconfirmed
        // parents the pool knows.
        if (pool.exists(GenTxid::Txid(parent.ToUint256()))) {
            return tinyformat::formatString("replacement %s adds unconfirmed input, idx %d", tx.GetHash().ToString(), j);
        }
    }
    return std::nullopt;
}

std::optional<std::string> CheckAncestorsNotConflicting(const CTxMemPool::setEntries& ancestors, const ConflictMap& conflicts,
                                                        const Txid& txid, bool* spk_reused_ancestor)
{
    for (const CTxMemPool::txiter& ancestor : ancestors) {
        const auto found = conflicts.find(ancestor->GetTx().GetHash());
        if (found == conflicts.end()) continue;
        // A shared outpoint means the ancestor would be removed by the very transaction that needs
        // its output, so the two cannot coexist.
        if (found->second) {
            return tinyformat::formatString("%s spends conflicting transaction %s", txid.ToString(),
                                            ancestor->GetTx().GetHash().ToString());
        }
        // The loop goes on, since a later ancestor may still conflict through an outpoint. The
        // flag can therefore be set even when the result is a refusal.
        if (spk_reused_ancestor) *spk_reused_ancestor = true;
    }
    return std::nullopt;
}

std::optional<std::string> CheckFeerateAboveConflicts(const CTxMemPool::setEntries& direct_conflicts,
                                                      CFeeRate replacement_feerate, const Txid& txid)
{
    for (const CTxMemPool::txiter& it : direct_conflicts) {
        const CFeeRate original{it->GetModifiedFeeTotal(), static_cast<uint32_t>(it->GetTxSize())};
        // Equal rates are refused too. Each conflict is measured alone, without its descendants.
        if (replacement_feerate <= original) {
            return tinyformat::formatString("rejecting replacement %s; new feerate %s <= old feerate %s", txid.ToString(),
                                            replacement_feerate.ToString(), original.ToString());
        }
    }
    return std::nullopt;
}

std::optional<std::string> CheckReplacementFees(FeeTotal original_fees, FeeTotal replacement_fees, int64_t replacement_vsize,
                                                CFeeRate relay_fee, const Txid& txid)
{
    // Both sums are exact and compared as they are; only the figures in the texts are clamped.
    if (replacement_fees < original_fees) {
        return tinyformat::formatString("rejecting replacement %s, less fees than conflicting txs; %s < %s", txid.ToString(),
                                        FormatMoneyAmount(ClampFeeTotal(replacement_fees)), FormatMoneyAmount(ClampFeeTotal(original_fees)));
    }
    // Cannot be negative after the test above. Equal fees reach this point but still have to cover
    // the relay cost: with 1000 replaced and 200 required, 1199 fails and 1200 passes.
    const FeeTotal additional = replacement_fees - original_fees;
    const CAmount required = relay_fee.FeeForSize(static_cast<uint32_t>(replacement_vsize));
    if (additional < required) {
        return tinyformat::formatString("rejecting replacement %s, not enough additional fees to relay; %s < %s", txid.ToString(),
                                        FormatMoneyAmount(ClampFeeTotal(additional)), FormatMoneyAmount(required));
    }
    return std::nullopt;
}

std::optional<std::pair<DiagramFailure, std::string>> CheckFeerateDiagramImproves(CTxMemPool::StagedChanges& changeset)
{
    const auto diagrams = changeset.BuildReplacementDiagrams();
    if (!diagrams) return std::make_pair(DiagramFailure::DIAGRAM_UNCALCULABLE, util::ErrorString(diagrams).original);
    // Compares the new diagram (second) with the old one (first). Equal diagrams and diagrams that
    // cross, which compare as unordered, are both refused.
    if (CompareFeerateDiagrams(diagrams->second, diagrams->first) != std::partial_ordering::greater) {
        return std::make_pair(DiagramFailure::DIAGRAM_NOT_BETTER, std::string{"insufficient feerate: does not improve feerate diagram"});
    }
    return std::nullopt;
}
