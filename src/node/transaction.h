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

class CBlockIndex;
class CTxMemPool;
class TxValidationState;

namespace node {

class BlockManager;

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

/**
 * Looks a transaction up by txid: in the memory pool (only when no block is given), in the
 * transaction index (only a hit in the given block, if one is given), then in the given block
 * read from disk. Writes the block hash for a hit in a block; null for a miss.
 */
CTransactionRef FindTransactionAnywhere(const CBlockIndex* block_index, const CTxMemPool* mempool, const Txid& txid,
                                        uint256& block_hash, const BlockManager& blockman);

} // namespace node

#endif // VESSARO_NODE_TRANSACTION_H
