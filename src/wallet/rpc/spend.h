// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_SPEND_H
#define VESSARO_WALLET_RPC_SPEND_H

#include <addresstype.h>
#include <consensus/amount.h>
#include <policy/feerate.h>
#include <rpc/util.h>
#include <wallet/spend.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CRPCCommand;
class UniValue;
struct CMutableTransaction;

namespace wallet {
class CWallet;
class CoinControl;

/** The help text of an "estimate_mode" argument or option of the sending commands. */
std::string EstimateModeDescription();

/** Checks "conf_target", "estimate_mode" and "fee_rate" (null = not given) and writes them into
 *  the coin control. The caller holds the wallet lock. */
void ApplyFeeOptions(const CWallet& wallet, CoinControl& coin_control, const UniValue& conf_target,
                     const UniValue& estimate_mode, const UniValue& fee_rate, bool override_min_fee);
/** Moves the positional fee arguments of a command into its options object. */
void MergeFeeArgumentsIntoOptions(const UniValue& conf_target, const UniValue& estimate_mode,
                                  const UniValue& fee_rate, UniValue& options);
/** Collects the inputs that carry a "weight" into the options object's "input_weights". */
void CopyInputWeightsToOptions(const UniValue& inputs, UniValue& options);
/** The output positions the fee is subtracted from: `value` lists positions or destination texts
 *  of `destinations`. */
std::set<int> ParseSubtractFeePositions(const UniValue& value, const std::vector<std::string>& destinations);

/** The inner elements of an outputs argument: an address with its amount, or "data". */
std::vector<RPCArg> PaymentOutputsDoc();
/** One recipient per parsed output, flagged when its position is in `subtract_fee_positions`. */
std::vector<PaymentRecipient> BuildPaymentRecipients(const std::vector<std::pair<OutputDestination, CAmount>>& outputs,
                                                     const std::set<int>& subtract_fee_positions);
/** Shuffles the recipients, builds and signs the transaction and commits it with `value_map`;
 *  the txid, or with `verbose` {"txid", "fee_reason"}. */
UniValue CreateAndCommitPayment(CWallet& wallet, const CoinControl& coin_control,
                                std::vector<PaymentRecipient> recipients,
                                std::map<std::string, std::string> value_map, bool verbose);

RPCHelpMan settxfee();
RPCHelpMan setfeerate();
RPCHelpMan sendtoaddress();
RPCHelpMan sendmany();

// Funding and finishing (spend_fund.cpp).
/** The options every funding command offers after its own: conf_target, estimate_mode,
 *  replaceable and solving_data. */
std::vector<RPCArg> FundingOptionArgs();
/** The options that say which of the wallet's coins funding may add (send and walletcreatefundedpsbt). */
std::vector<RPCArg> CoinSourceOptionArgs();
/** -8 for the first older camelCase option name the object holds (send and sendall). */
void RefuseCamelCaseFundingOptions(const UniValue& options);
/** Applies the options object (or its boolean and null forms) to the coin control and funds `tx`
 *  (inputs only, no outputs) for the recipients; every refusal is a JSON-RPC error. */
CreatedTransaction FundTransaction(CWallet& wallet, const CMutableTransaction& tx,
                                   const std::vector<PaymentRecipient>& recipients, const UniValue& options,
                                   CoinControl& coin_control, bool override_min_fee);
/** Signs a funded transaction and commits it, or hands it back as a PSBT and hex, as the "psbt"
 *  and "add_to_wallet" options say; the send result object. */
UniValue FinishFundedTransaction(CWallet& wallet, const UniValue& options, CMutableTransaction& tx);
RPCHelpMan fundrawtransaction();

// The general sends (spend_send.cpp).
/** How sendall's amounts came out. */
struct SendAllSplit {
    enum Outcome { OK, REMAINDER_DUST, FIXED_DUST } outcome{OK};
    /** The address of the dust output. */
    std::string address;
};
/** Splits `remainder` evenly over the outputs paying a bare address, the odd quintars to the first
 *  of them, and checks every output against the dust rate. */
SendAllSplit SplitSendAllRemainder(CMutableTransaction& tx, const std::set<std::string>& bare_addresses,
                                   CAmount remainder, const CFeeRate& dust_fee);
RPCHelpMan send();
RPCHelpMan sendall();

// Fee bumps (spend_bump.cpp).
/** The definition of bumpfee, or of psbtbumpfee when the name is "psbtbumpfee". */
RPCHelpMan bumpfee_helper(std::string method_name);
RPCHelpMan bumpfee();
RPCHelpMan psbtbumpfee();

// Signing with the wallet and funded PSBTs (spend_psbt.cpp).
RPCHelpMan signrawtransactionwithwallet();
RPCHelpMan walletprocesspsbt();
RPCHelpMan walletcreatefundedpsbt();

/** The node's sweepprivkeys entry, which the blockchain table holds in wallet builds (sweep.cpp). */
const CRPCCommand& SweepPrivKeysCommand();
RPCHelpMan sweepprivkeys();

} // namespace wallet

#endif // VESSARO_WALLET_RPC_SPEND_H
