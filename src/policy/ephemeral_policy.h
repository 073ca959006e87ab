// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_EPHEMERAL_POLICY_H
#define VESSARO_POLICY_EPHEMERAL_POLICY_H

#include <consensus/amount.h>
#include <consensus/validation.h>
#include <policy/feerate.h>
#include <policy/packages.h>
#include <primitives/transaction.h>
#include <primitives/transaction_identifier.h>

#include <span>

class CTxMemPool;

/** A transaction with a dust output must pay no fee at all, base or modified. */
bool CheckEphemeralDustFee(const CTransaction& tx, CFeeRate dust_relay_rate, CAmount base_fee, FeeTotal mod_fee,
                           TxValidationState& state);

/**
 * Every dust output of an unconfirmed parent (in the package or the pool) is spent by each child
 * spending from that parent. On failure `out_child_state` and `out_child_wtxid` name the first
 * child that leaves some unspent.
 */
bool CheckEphemeralDustSpent(std::span<const CTransactionRef> package, CFeeRate dust_relay_rate, const CTxMemPool& tx_pool,
                             TxValidationState& out_child_state, Wtxid& out_child_wtxid);

#endif // VESSARO_POLICY_EPHEMERAL_POLICY_H
