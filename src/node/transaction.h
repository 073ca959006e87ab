// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_TRANSACTION_H
#define VESSARO_NODE_TRANSACTION_H

#include <common/messages.h>
#include <consensus/amount.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>

#include <string>
#include <variant>

class TxValidationState;

namespace node {

struct NodeContext;

/** The most a broadcast may pay: an absolute fee, or a rate applied to the transaction's size. */
using MaxFee = std::variant<CAmount, CFeeRate>;

/** The error kind of a refused acceptance, with the state's text in `err_string`. */
TransactionError TransactionErrorFromState(const TxValidationState& state, std::string& err_string);

/**
 * Submits a locally made transaction to the memory pool (unless its txid is there already),
 * optionally waits until the validation listeners saw it, and marks it for announcement.
 * A maximum fee of 0 or less skips the fee test.
 */
TransactionError BroadcastTransaction(NodeContext& node, CTransactionRef tx, std::string& err_string, const MaxFee& max_tx_fee,
                                      bool relay, bool wait_callback, const IgnoreRejectsType& ignore_rejects = {});

} // namespace node

#endif // VESSARO_NODE_TRANSACTION_H
