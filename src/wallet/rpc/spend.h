// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_SPEND_H
#define VESSARO_WALLET_RPC_SPEND_H

#include <addresstype.h>
#include <consensus/amount.h>
#include <rpc/util.h>
#include <wallet/spend.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class UniValue;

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

} // namespace wallet

#endif // VESSARO_WALLET_RPC_SPEND_H
