// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_RAWTRANSACTION_H
#define VESSARO_RPC_RAWTRANSACTION_H

#include <core_write.h>
#include <primitives/transaction.h>
#include <rpc/util.h>

#include <univalue.h>

#include <any>
#include <optional>
#include <string>
#include <vector>

class Chainstate;
class DataStream;
class SigningProvider;
class TxUndo;
class uint256;
struct PartiallySignedTransaction;

/** The result description of one decoded transaction; "txid" carries the caller's wording. */
std::vector<RPCResult> TransactionResultDoc(const std::string& txid_description);

/**
 * The JSON description of a transaction: its fields, and with a known block hash the block's place
 * in the active chain ("blockhash", "confirmations", "time", "blocktime").
 */
void TxToJSON(const CTransaction& tx, const uint256& hashBlock, UniValue& entry, Chainstate& active_chainstate,
              const TxUndo* txundo = nullptr, TxVerbosity verbosity = TxVerbosity::SHOW_DETAILS);

/** Appends the inputs as the network format writes them: a count, then each input. */
void WriteTransactionInputs(DataStream& s, const std::vector<CTxIn>& inputs);
/** Appends the transaction in the network format; the witness form only when allowed and some input has one. */
void WriteTransaction(DataStream& s, const CMutableTransaction& tx, bool with_witness);

/**
 * Fills the PSBT's inputs from the caller's transactions, the transaction index, the memory pool and
 * the UTXO set, signs what the provider allows and updates the outputs.
 */
PartiallySignedTransaction UpdatePsbtFromNodeData(const std::string& psbt_string, const std::any& context,
                                                  const SigningProvider& provider, int sighash_type,
                                                  const std::optional<std::vector<CTransactionRef>>& prev_txs,
                                                  bool finalize);

/** The base64 text of a PSBT, serialized in a buffer that is wiped when released. */
std::string EncodePsbtBase64(const PartiallySignedTransaction& psbt);

/** The signature-hash names a signing command accepts, one indented line each, as its help lists them. */
extern const std::string SIGHASH_NAMES_HELP;

// The PSBT commands, registered with the other raw-transaction commands.
RPCHelpMan decodepsbt();
RPCHelpMan combinepsbt();
RPCHelpMan finalizepsbt();
RPCHelpMan utxoupdatepsbt();
RPCHelpMan descriptorprocesspsbt();
RPCHelpMan joinpsbts();
RPCHelpMan analyzepsbt();

#endif // VESSARO_RPC_RAWTRANSACTION_H
