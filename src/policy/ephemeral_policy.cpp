// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/ephemeral_policy.h>

#include <coins.h>
#include <policy/policy.h>
#include <tinyformat.h>
#include <txmempool.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>

// Lets dust outputs through only where they are expected to disappear again. One check takes a
// single transaction with its fees, the other a package, whose parents it looks up in the package
// first and then in the pool. Both get their dust lists from FindDustOutputs, so they agree on
// what dust is only when called with the same rate.
bool CheckEphemeralDustFee(const CTransaction& tx, CFeeRate dust_relay_rate, CAmount base_fee, FeeTotal mod_fee,
                           TxValidationState& state)
{
    if (base_fee == 0 && mod_fee == 0) return true;
    if (FindDustOutputs(tx, dust_relay_rate).empty()) return true;
    return state.Invalid(TxValidationResult::TX_POLICY_NONSTANDARD, "dust", "tx with dust output must be 0-fee");
}

// Collects the dust of each transaction's unconfirmed parents, then strikes out what its inputs
// spend; a remainder is the failure. The out parameters are written on that failure alone.
bool CheckEphemeralDustSpent(std::span<const CTransactionRef> package, CFeeRate dust_relay_rate, const CTxMemPool& tx_pool,
                             TxValidationState& out_child_state, Wtxid& out_child_wtxid)
{
    for (const CTransactionRef& tx : package) {
        // The lambda below dereferences the entries, so a null one ends the check first, with
        // success.
        if (!tx) return true;
    }
    // A package is a few transactions: a scan finds a parent among them without building a map.
    const auto in_package = [&package](const Txid& txid) -> const CTransactionRef* {
        const auto found = std::find_if(package.begin(), package.end(),
                                        [&txid](const CTransactionRef& tx) { return tx->GetHash() == txid; });
        return found == package.end() ? nullptr : &*found;
    };

    for (const CTransactionRef& tx : package) {
        std::set<Txid> processed;
        // Most transactions find no parent with dust: the set and its salted hasher are made
        // only for those that do.
        std::optional<std::unordered_set<COutPoint, OutpointSaltedHasher>> dust_set;
        for (const CTxIn& in : tx->vin) {
            const Txid& parent_txid = in.prevout.hash;
            if (!processed.insert(parent_txid).second) continue;
            CTransactionRef parent;
            if (const CTransactionRef* found = in_package(parent_txid)) {
                parent = *found;
            } else {
                parent = tx_pool.get(parent_txid);
            }
            // Neither in the package nor in the pool: no unconfirmed parent to check.
            if (!parent) continue;
            for (const uint32_t i : FindDustOutputs(*parent, dust_relay_rate)) {
                if (!dust_set) dust_set.emplace();
                dust_set->emplace(parent_txid, i);
            }
        }
        if (!dust_set) continue;
        std::unordered_set<COutPoint, OutpointSaltedHasher>& unspent_dust = *dust_set;
        // With parent dust at outputs 1 and 2, a child spending 0 and 1 leaves 2 and fails.
        for (const CTxIn& in : tx->vin) unspent_dust.erase(in.prevout);
        if (!unspent_dust.empty()) {
            out_child_wtxid = tx->GetWitnessTxid();
            out_child_state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "missing-ephemeral-spends",
                                    tinyformat::formatString("tx %s (wtxid=%s) did not spend parent's ephemeral dust",
                                                             tx->GetHash().ToString(), tx->GetWitnessTxid().ToString()));
            return false;
        }
    }
    return true;
}
