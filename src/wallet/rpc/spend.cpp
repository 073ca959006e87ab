// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/spend.h>

#include <common/messages.h>
#include <core_write.h>
#include <interfaces/chain.h>
#include <policy/feerate.h>
#include <random.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/check.h>
#include <util/result.h>
#include <util/string.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/rpc/util.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace wallet {
namespace {

/** An optional text argument that counts only when it is not empty. */
bool HasText(const UniValue& value) { return !value.isNull() && !uv::GetStr(value).empty(); }

/** A boolean argument where JSON null counts as false. */
bool IsTrue(const UniValue& value) { return !value.isNull() && uv::GetBool(value); }

// Tells whether the caller really picked an estimate mode. Null and "unset" in any letter case
// both mean no choice, so "UNSET" gives false and "economical" gives true. The name is not
// validated here: an unknown word also counts as a choice and is refused later by the parser.
bool NamesAMode(const UniValue& estimate_mode)
{
    return !estimate_mode.isNull() && LowercaseAscii(uv::GetStr(estimate_mode)) != "unset";
}

/** The maximum transaction fee taken as a rate per 1000 vB: the ceiling of the settable rates. */
CFeeRate MaxTxFeeCeiling(const CWallet& wallet) { return CFeeRate{wallet.m_maxtxfee, 1000}; }

// Puts the common prefix before the detail, so the refusals of ParseSubtractFeePositions name the
// argument in the same words.
std::string SubtractFeeError(const std::string& detail)
{
    return "Invalid parameter 'subtract fee from output', " + detail;
}

// Texts both simple sends share.
const std::string REPLACEABLE_HELP{"Signal that this transaction can be replaced by a transaction (BIP 125)"};
const std::string CONF_TARGET_HELP{"Confirmation target in blocks"};
const std::string VERBOSE_HELP{"If true, return extra information about the transaction."};
const std::string FEE_REASON_HELP{"The transaction fee reason."};

// Built when called, so it does not depend on CURRENCY_ATOM being initialised before the constants
// of this file.
std::string FeeRateHelp() { return "Specify a fee rate in " + CURRENCY_ATOM + "/vB."; }

// Shared by both simple sends. The default is a text and not a value because leaving the rate out
// switches to fee estimation; no number would express that.
RPCArg FeeRateArg()
{
    return {"fee_rate", RPCArg::Type::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
            FeeRateHelp()};
}

// The documented default "unset" is the word NamesAMode treats as no choice, so passing the
// default explicitly next to a fee_rate is accepted.
RPCArg EstimateModeArg()
{
    return {"estimate_mode", RPCArg::Type::STR, RPCArg::Default{"unset"}, EstimateModeDescription()};
}

/** The two result forms: the txid alone, or with `verbose` the txid and the fee reason. */
RPCResultList PaymentResults(const std::string& txid_help)
{
    // Must match what CreateAndCommitPayment returns: a bare string without verbose, an object
    // with these two keys with it.
    return std::vector<RPCResult>{
        {"if verbose is not set or set to false", RPCResult::Type::STR_HEX, "txid", txid_help},
        {"if verbose is set to true", RPCResult::Type::OBJ, "", "",
         {
             {RPCResult::Type::STR_HEX, "txid", txid_help},
             {RPCResult::Type::STR, "fee_reason", FEE_REASON_HELP},
         }},
    };
}

} // namespace

std::string EstimateModeDescription()
{
    return "The fee estimate mode, must be one of (case insensitive):\n" +
           DescribeFeeEstimateModes("economical mode is used if the transaction is replaceable;\notherwise, "
                                    "conservative mode is used");
}

// Moves the three fee arguments into the coin control. An explicit rate and estimation exclude
// each other: the rate branch returns early and leaves the estimation fields untouched. Callers
// must store their own replaceable choice in m_signal_rbf first, because the rate branch fills
// that field only while it is empty.
void ApplyFeeOptions(const CWallet& wallet, CoinControl& coin_control, const UniValue& conf_target,
                     const UniValue& estimate_mode, const UniValue& fee_rate, bool override_min_fee)
{
    // A rate of 1.1 is read with three decimals as 1100, which is the rate per 1000 vB. A mode of
    // "unset" beside it is harmless, but a confirmation target or a real mode is refused and not
    // silently dropped.
    if (!fee_rate.isNull()) {
        if (!conf_target.isNull()) {
            throw MakeJSONRPCError(BAD_PARAMETER,
                                   "Cannot specify both conf_target and fee_rate. Please provide either a confirmation "
                                   "target in blocks for automatic fee estimation, or an explicit fee rate.");
        }
        if (NamesAMode(estimate_mode)) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Cannot specify both estimate_mode and fee_rate");
        }
        // Three decimals of qnt/vB: the integer read is the rate per kvB.
        coin_control.m_fee_rate = CFeeRate{AmountFromJSONValue(fee_rate, /*decimals=*/3)};
        // Set only on request, and never cleared here. Both simple sends pass false.
        if (override_min_fee) coin_control.m_override_fee_rate = true;
        // An explicit rate signals replaceability unless the caller already chose.
        if (!coin_control.m_signal_rbf) coin_control.m_signal_rbf = true;
        return;
    }
    // The parser writes the mode straight into the coin control. The check does not depend on a
    // target being given, so a misspelt mode is refused on its own too.
    if (!estimate_mode.isNull() && !ParseFeeEstimateMode(uv::GetStr(estimate_mode), coin_control.m_fee_mode)) {
        throw MakeJSONRPCError(BAD_PARAMETER, InvalidFeeEstimateModeMessage());
    }
    if (!conf_target.isNull()) {
        // The longest target the node's estimator supports is handed over as the limit for the
        // parsed value. Without a target the field keeps what it had.
        coin_control.m_confirm_target = ParseConfTargetArg(conf_target, wallet.chain().estimateMaxBlocks());
    }
}

// Brings fee settings given as positional arguments and those given in an options object together
// in the options, so that later code has one place to read. A setting may come from one side only,
// and a target and a mode must come as a pair.
void MergeFeeArgumentsIntoOptions(const UniValue& conf_target, const UniValue& estimate_mode,
                                  const UniValue& fee_rate, UniValue& options)
{
    // The caller's value is changed in place: a null becomes an empty object that the entries
    // below are added to.
    if (options.isNull()) options = UniValue{UniValue::VOBJ};
    uv::CheckType(options, UniValue::VOBJ);
    // Presence of the key is what counts, even with a null value. Either key in the options claims
    // the pair, so a target in the options cannot be combined with a mode from the arguments.
    if (options.exists("conf_target") || options.exists("estimate_mode")) {
        if (!conf_target.isNull() || !estimate_mode.isNull()) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Pass conf_target and estimate_mode either as arguments or in the "
                                                  "options object, but not both");
        }
    } else {
        // Neither key exists on this path, so appending cannot produce a duplicate. A null
        // argument is stored as a null entry, which the checks below treat like a missing one.
        uv::PushKVEnd(options, "conf_target", conf_target);
        uv::PushKVEnd(options, "estimate_mode", estimate_mode);
    }
    if (options.exists("fee_rate")) {
        if (!fee_rate.isNull()) {
            throw MakeJSONRPCError(BAD_PARAMETER,
                                   "Pass the fee_rate either as an argument, or in the options object, but not both");
        }
    } else {
        uv::PushKVEnd(options, "fee_rate", fee_rate);
    }
    // Read from the merged object, so the pairing rule is the same whichever side the values came
    // from.
    const bool mode_named{NamesAMode(options["estimate_mode"])};
    // A target of 6 with no mode, or with "unset", stops here; "economical" with no target stops
    // at the next check. Leaving both out passes, and so does "unset" alone.
    if (!options["conf_target"].isNull() && !mode_named) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Specify estimate_mode");
    }
    if (options["conf_target"].isNull() && mode_named) {
        throw MakeJSONRPCError(BAD_PARAMETER, "estimate_mode should be passed with conf_target");
    }
}

// Collects the inputs that state a weight and stores them in the options under input_weights,
// where the options had none before.
void CopyInputWeightsToOptions(const UniValue& inputs, UniValue& options)
{
    uv::CheckType(options, UniValue::VOBJ);
    // Refused even when no input states a weight, so the inputs remain the only source and the key
    // appended below is unique.
    if (options.exists("input_weights")) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Input weights should be specified in inputs rather than in options.");
    }
    // Without inputs the options stay as they are. With inputs of which none states a weight, an
    // empty array is stored instead.
    if (inputs.isNull() || inputs.empty()) return;
    UniValue weights{UniValue::VARR};
    for (const UniValue& input : uv::GetArray(inputs).getValues()) {
        // The whole input object is copied, not just the number, so the weight stays together with
        // the fields that identify its input.
        if (input.exists("weight")) weights.push_back(input);
    }
    uv::PushKVEnd(options, "input_weights", weights);
}

// Resolves each element, a destination text or a zero-based number, to an index into the
// destinations. The result holds only distinct indexes from 0 to size - 1, which
// BuildPaymentRecipients relies on when it matches them with outputs. Null gives an empty set,
// meaning that no output pays the fee.
std::set<int> ParseSubtractFeePositions(const UniValue& value, const std::vector<std::string>& destinations)
{
    std::set<int> positions;
    if (value.isNull()) return positions;
    // The library's own refusal of a value that is neither an object nor an array.
    const std::vector<UniValue>& elements{value.getValues()};
    // The first position of each destination text, built on the first text element: a scan per
    // element would be quadratic in the request's size.
    std::unordered_map<std::string_view, int> first_position;
    for (const UniValue& element : elements) {
        int position;
        if (element.isStr()) {
            if (first_position.empty()) {
                // emplace keeps an existing entry, so a text that occurs twice maps to its first
                // index. The keys are views into the caller's strings and copy nothing; the vector
                // must stay unchanged until this function returns. With no destinations the map
                // stays empty and the lookup below fails.
                for (size_t i{0}; i < destinations.size(); ++i) first_position.emplace(destinations[i], static_cast<int>(i));
            }
            const auto it{first_position.find(element.get_str())};
            if (it == first_position.end()) {
                throw MakeJSONRPCError(BAD_PARAMETER, SubtractFeeError(tinyformat::formatString(
                                                          "destination %s not found in tx outputs", element.get_str())));
            }
            position = it->second;
        } else if (element.isNum()) {
            // A number is taken as the index itself and skips the lookup; its range is checked
            // further down.
            position = uv::GetInt32(element);
        } else {
            throw MakeJSONRPCError(BAD_PARAMETER, SubtractFeeError("invalid value type: " + uv::TypeName(element.getType())));
        }
        // Compares resolved indexes, so mixed spellings are caught as well: for destinations A and
        // B, the list ["B", 1] resolves to 1 twice and is refused.
        if (positions.contains(position)) {
            throw MakeJSONRPCError(BAD_PARAMETER, SubtractFeeError(tinyformat::formatString("duplicated position: %d", position)));
        }
        if (position < 0) {
            throw MakeJSONRPCError(BAD_PARAMETER, SubtractFeeError(tinyformat::formatString("negative position: %d", position)));
        }
        // Both sides are widened to a signed 64-bit type, which avoids comparing signed with
        // unsigned. With two destinations, 0 and 1 pass and 2 is too large.
        if (static_cast<int64_t>(position) >= static_cast<int64_t>(destinations.size())) {
            throw MakeJSONRPCError(BAD_PARAMETER, SubtractFeeError(tinyformat::formatString("position too large: %d", position)));
        }
        positions.insert(position);
    }
    return positions;
}

// Describes the two shapes an output may take, an address with an amount or a data entry. The
// lists are built on each call because the text includes the currency unit.
std::vector<RPCArg> PaymentOutputsDoc()
{
    return {
        {"", RPCArg::Type::OBJ_USER_KEYS, RPCArg::Presence::OMITTED, "",
         {
             {"address", RPCArg::Type::AMOUNT, RPCArg::Presence::REQUIRED,
              "A key-value pair. The key (string) is the vessaro address,\nthe value (float or string) is the amount "
              "in " + CURRENCY_UNIT},
         }},
        {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
         {
             {"data", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED,
              "A key-value pair. The key must be \"data\", the value is hex-encoded data that becomes a part of an "
              "OP_RETURN output"},
         }},
    };
}

// Turns indexes into a flag on each recipient. This has to happen while the outputs are still in
// the caller's order: once the flag sits in the recipient, later reordering cannot move the fee to
// someone else.
std::vector<PaymentRecipient> BuildPaymentRecipients(const std::vector<std::pair<OutputDestination, CAmount>>& outputs,
                                                     const std::set<int>& subtract_fee_positions)
{
    std::vector<PaymentRecipient> recipients;
    recipients.reserve(outputs.size());
    for (size_t i{0}; i < outputs.size(); ++i) {
        // The range test runs first, so an index that does not fit an int is never cast and simply
        // counts as not selected. For outputs A and B with the set {1}, only B gets the flag.
        const bool subtract{i <= static_cast<size_t>(INT32_MAX) && subtract_fee_positions.contains(static_cast<int>(i))};
        recipients.push_back(PaymentRecipient{outputs[i].first, outputs[i].second, subtract});
    }
    return recipients;
}

// The last stage of both simple sends: checks that the wallet can sign, builds and signs the
// transaction, commits it and shapes the reply. It takes no lock itself; the handlers decide
// whether the wallet mutex is held across the call. Recipients and value_map are taken by value
// because one is shuffled and the other moved away.
UniValue CreateAndCommitPayment(CWallet& wallet, const CoinControl& coin_control,
                                std::vector<PaymentRecipient> recipients,
                                std::map<std::string, std::string> value_map, bool verbose)
{
    RequireUnlockedWallet(wallet);
    // These sends have to produce a signed transaction, so a wallet flagged as having no private
    // keys is refused before coins are selected.
    if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        throw MakeJSONRPCError(WALLET_FAILURE, "Error: Private keys are disabled for this wallet");
    }
    // The outputs must not give away which one the caller named first.
    FastRandomContext rng;
    // Each recipient carries its own subtract-fee flag, so the shuffle leaves the choice of who
    // pays the fee intact.
    ShuffleWithRng(recipients, rng);
    // No change position is requested, and signing is: the result is ready to be committed as it
    // is.
    const util::Result<CreatedTransaction> created{
        CreateWalletTransaction(wallet, recipients, /*change_pos=*/std::nullopt, coin_control, /*sign=*/true)};
    // Whatever the reason, a failed creation is reported under this one code, so callers have to
    // read the message for the cause. Nothing has been committed at this point.
    if (!created) throw MakeJSONRPCError(FUNDS_TOO_LOW, util::ErrorString(created).original);
    // The point of no return: the checks that can refuse the payment are behind it, and only the
    // reply is left to build.
    wallet.CommitTransaction(created->tx, std::move(value_map), /*order_form=*/{});
    const std::string txid{created->tx->GetHash().GetHex()};
    // The reply changes its type here, from a plain string to an object, as PaymentResults
    // documents.
    if (!verbose) return txid;
    UniValue entry{UniValue::VOBJ};
    entry.pushKV("txid", txid);
    entry.pushKV("fee_reason", FeeReasonText(created->fee_details.reason));
    return entry;
}

namespace {

/** settxfee: the wallet's fee rate per kvB, within the relay, wallet and maximum limits. */
UniValue SetTxFeeHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
    LOCK(wallet->m_wallet_mutex);
    // Dividing by 1000 vB makes the amount itself the rate per kvB, with no rounding: 0.00001 is
    // 1000 atoms and gives 1000 per kvB.
    const CFeeRate requested{AmountFromJSONValue(request.params[0]), 1000};
    // Zero skips the limits, as it is the way to switch the fixed rate off. Any other rate has to
    // pass the three checks in turn, and the first one it misses names the limit in the error.
    if (requested != CFeeRate{0}) {
        const CFeeRate relay_min{wallet->chain().relayMinFee()};
        if (requested < relay_min) {
            throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString(
                                                      "txfee cannot be less than min relay tx fee (%s)",
                                                      relay_min.ToString()));
        }
        if (requested < wallet->m_mintxfee) {
            throw MakeJSONRPCError(BAD_PARAMETER,
                                   tinyformat::formatString("txfee cannot be less than wallet min fee (%s)",
                                                            wallet->m_mintxfee.ToString()));
        }
        // Derived from the maximum fee of a transaction, read as the fee of 1000 vB. A rate equal
        // to the ceiling is still accepted.
        const CFeeRate ceiling{MaxTxFeeCeiling(*wallet)};
        if (requested > ceiling) {
            throw MakeJSONRPCError(BAD_PARAMETER,
                                   tinyformat::formatString("txfee cannot be more than wallet max tx fee (%s)",
                                                            ceiling.ToString()));
        }
    }
    // Reached only when no check threw, so a refused call leaves the old rate in place.
    wallet->m_paytxfee = requested;
    return true;
}

} // namespace

// Takes its amount in whole currency units per kvB, while setfeerate takes atoms per vB. Both
// write the same wallet field, so the later call wins.
RPCHelpMan settxfee()
{
    return RPCHelpMan{
        "settxfee",
        "\nSet the transaction fee rate in " + CURRENCY_UNIT +
            "/kvB for this wallet. Overrides the global -paytxfee command line parameter.\nCan be deactivated by "
            "passing 0 as the fee. In that case automatic fee selection will be used by default.\n",
        {
            {"amount", RPCArg::Type::AMOUNT, RPCArg::Presence::REQUIRED,
             "The transaction fee rate in " + CURRENCY_UNIT + "/kvB"},
        },
        RPCResult{RPCResult::Type::BOOL, "", "Returns true if successful"},
        RPCHelpExamples{CliHelpExample("settxfee", "0.00001") + RpcHelpExample("settxfee", "0.00001")},
        SetTxFeeHandler,
    };
}

namespace {

/** setfeerate: the wallet's fee rate per vB; a refused rate is reported in the result, not thrown. */
UniValue SetFeeRateHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
    LOCK(wallet->m_wallet_mutex);
    const CAmount amount{AmountFromJSONValue(request.params[0])};
    // qnt/vB with eight decimals: per kvB that is amount * 1000 / COIN, truncated.
    const CFeeRate requested{amount, static_cast<uint32_t>(COIN)};
    // Limits and texts are prepared before anything is changed, so the messages below can quote
    // the old setting.
    const CFeeRate relay_min{wallet->chain().relayMinFee()};
    const CFeeRate ceiling{MaxTxFeeCeiling(*wallet)};
    const std::string requested_text{requested.ToString(FeeEstimateMode::QNT_VB)};
    // A stored zero means that no fixed rate is set, and is shown as such instead of as a rate of
    // zero.
    const std::string current_text{wallet->m_paytxfee == CFeeRate{0}
                                       ? "0 (unset)"
                                       : wallet->m_paytxfee.ToString(FeeEstimateMode::QNT_VB)};
    const std::string unchanged{tinyformat::formatString(
        "The current setting of %s for this wallet remains unchanged.", current_text)};

    std::string result;
    std::string error;
    // The tests run in the same order as in settxfee, but a missed limit only fills the error
    // text. An input of 3.141 is read as 314100000 and gives 3141 per kvB.
    if (requested != CFeeRate{0}) {
        if (requested < relay_min) {
            error = tinyformat::formatString(
                "The requested fee rate of %s cannot be less than the minimum relay fee rate of %s. %s",
                requested_text, relay_min.ToString(FeeEstimateMode::QNT_VB), unchanged);
        } else if (requested < wallet->m_mintxfee) {
            error = tinyformat::formatString(
                "The requested fee rate of %s cannot be less than the wallet min fee rate of %s. %s",
                requested_text, wallet->m_mintxfee.ToString(FeeEstimateMode::QNT_VB), unchanged);
        } else if (requested > ceiling) {
            error = tinyformat::formatString(
                "The requested fee rate of %s cannot be greater than the wallet max fee rate of %s. %s",
                requested_text, ceiling.ToString(FeeEstimateMode::QNT_VB), unchanged);
        } else {
            // The only branch that stores a new non-zero rate; the refusing branches leave the
            // field alone.
            wallet->m_paytxfee = requested;
            result = "Fee rate for transactions with this wallet successfully set to " + requested_text;
        }
    } else {
        // A non-zero amount below 0.001 qnt/vB would silently unset the rate; zero itself
        // unsets it whether it came as a number or as a string.
        if (amount != 0) throw MakeJSONRPCError(WRONG_TYPE, "Invalid amount");
        // Zero hands the choice of the fee back to automatic selection.
        wallet->m_paytxfee = CFeeRate{0};
        result = "Fee rate for transactions with this wallet successfully unset. By default, automatic fee "
                 "selection will be used.";
    }
    // Each branch must fill exactly one of the two texts. A new branch that fills neither or both
    // would trip this check instead of sending an ambiguous reply.
    CHECK_NONFATAL(result.empty() != error.empty());

    UniValue reply{UniValue::VOBJ};
    reply.pushKV("wallet_name", wallet->GetName());
    // Read back from the wallet after the decision: the new rate on success, the old one after a
    // refusal.
    reply.pushKV("fee_rate", FeeRateToJSONValue(wallet->m_paytxfee));
    // Callers must look for the error key, because a refused rate still returns as a normal
    // result.
    if (!error.empty()) {
        reply.pushKV("error", error);
    } else {
        reply.pushKV("result", result);
    }
    return reply;
}

} // namespace

// The unit is built once and reused, so the help, the result fields and the examples name the same
// one. The reply documents result and error as optional because a call returns only one of them.
RPCHelpMan setfeerate()
{
    const std::string unit{CURRENCY_ATOM + "/vB"};
    return RPCHelpMan{
        "setfeerate",
        "\nSet the transaction fee rate in " + unit +
            " for this wallet.\nOverrides the global -paytxfee configuration option. Like -paytxfee, it is not "
            "persisted after vessarod shutdown/restart.\nCan be deactivated by passing 0 as the fee rate, in which "
            "case automatic fee selection will be used by default.\n",
        {
            {"amount", RPCArg::Type::AMOUNT, RPCArg::Presence::REQUIRED,
             "The transaction fee rate in " + unit + " to set (0 to unset)"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "wallet_name", "Name of the wallet the fee rate setting applies to"},
                      {RPCResult::Type::NUM, "fee_rate", "Fee rate in " + unit + " for the wallet after this operation"},
                      {RPCResult::Type::STR, "result", /*optional=*/true, "Description of result, if successful"},
                      {RPCResult::Type::STR, "error", /*optional=*/true, "Description of error, if any"},
                  }},
        RPCHelpExamples{"\nSet a fee rate of 1 " + unit + "\n" + CliHelpExample("setfeerate", "1") +
                        "\nSet a fee rate of 3.141 " + unit + "\n" + CliHelpExample("setfeerate", "3.141") +
                        "\nSet a fee rate of 7.75 " + unit + " with named arguments\n" +
                        CliHelpExample("-named setfeerate", "amount=\"7.75\"") + "\nSet a fee rate of 25 " + unit +
                        " with the RPC\n" + RpcHelpExample("setfeerate", "25")},
        SetFeeRateHandler,
    };
}

namespace {

/** sendtoaddress: one payment, signed, committed and broadcast. */
UniValue SendToAddressHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
    // Coins of blocks the node has announced must be seen before selection.
    wallet->WaitUntilChainNotificationsProcessed();
    // A lock object that can be released early, which the external signer path below needs. On the
    // other path it lasts until the handler returns.
    WAIT_LOCK(wallet->m_wallet_mutex, wallet_lock);

    std::map<std::string, std::string> value_map;
    // HasText has checked for null and for the type, so the text can be read directly. An empty
    // comment is left out and not stored as an empty entry.
    if (HasText(request.params[2])) value_map["comment"] = request.params[2].get_str();
    if (HasText(request.params[3])) value_map["to"] = request.params[3].get_str();

    CoinControl coin_control;
    // When the argument is missing the field stays empty, which leaves the choice to an explicit
    // fee rate in ApplyFeeOptions or else to the wallet default.
    if (!request.params[5].isNull()) coin_control.m_signal_rbf = uv::GetBool(request.params[5]);
    const bool avoid_reuse{ReadAvoidReuseArg(*wallet, request.params[8])};
    coin_control.m_avoid_address_reuse = avoid_reuse;
    // Avoiding reuse means spending whole address groups; it never turns partial spends back on.
    coin_control.m_avoid_partial_spends |= avoid_reuse;
    // Has to follow the replaceable argument above: with a fee_rate it turns replaceability on
    // only if the caller made no choice, so an explicit false survives.
    ApplyFeeOptions(*wallet, coin_control, request.params[6], request.params[7], request.params[9],
                    /*override_min_fee=*/false);
    // Checked here while the mutex is held and before the outputs are parsed, so a locked wallet
    // is reported ahead of a bad address or amount.
    RequireUnlockedWallet(*wallet);

    UniValue outputs{UniValue::VOBJ};
    // A single payment is written as a one-entry object, so it goes through the same output parser
    // as the many payments of sendmany.
    outputs.pushKV(uv::GetStr(request.params[0]), request.params[1]);
    std::set<int> subtract_fee_positions;
    // The object has one output, so index 0 is the only one that can bear the fee. An empty set
    // makes the sender pay it on top of the amount.
    if (IsTrue(request.params[4])) subtract_fee_positions.insert(0);
    // A device signs with no lock of the wallet held. Any other wallet keeps the lock from coin
    // selection to the commit, so that no other payment takes the same coins meanwhile.
    if (wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) wallet_lock.unlock();
    // Flags are attached to the recipients here, before CreateAndCommitPayment shuffles them.
    return CreateAndCommitPayment(*wallet, coin_control,
                                  BuildPaymentRecipients(ParseRawOutputs(outputs), subtract_fee_positions),
                                  std::move(value_map), IsTrue(request.params[10]));
}

} // namespace

// The order of the arguments is a contract with SendToAddressHandler, which reads them by index:
// fee_rate is 9 and verbose is 10. Inserting an argument in the middle would shift the later ones
// and break positional callers.
RPCHelpMan sendtoaddress()
{
    const std::string& a{EXAMPLE_ADDRESSES[0]};
    return RPCHelpMan{
        "sendtoaddress",
        "\nSend an amount to a given address." + PASSPHRASE_REQUIRED_HELP,
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The vessaro address to send to."},
            {"amount", RPCArg::Type::AMOUNT, RPCArg::Presence::REQUIRED,
             "The amount in " + CURRENCY_UNIT + " to send. eg 0.1"},
            {"comment", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "A comment used to store what the transaction is for.\nThis is not part of the transaction, just kept "
             "in your wallet."},
            {"comment_to", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "A comment to store the name of the person or organization\nto which you're sending the transaction. "
             "This is not part of the \ntransaction, just kept in your wallet."},
            {"subtractfeefromamount", RPCArg::Type::BOOL, RPCArg::Default{false},
             "The fee will be deducted from the amount being sent.\nThe recipient will receive less vessaros than you "
             "enter in the amount field."},
            {"replaceable", RPCArg::Type::BOOL, RPCArg::DefaultText{"wallet default"}, REPLACEABLE_HELP},
            {"conf_target", RPCArg::Type::NUM, RPCArg::DefaultText{"wallet -txconfirmtarget"}, CONF_TARGET_HELP},
            EstimateModeArg(),
            {"avoid_reuse", RPCArg::Type::BOOL, RPCArg::Default{true},
             "(only available if avoid_reuse wallet flag is set) Avoid spending from dirty addresses; addresses are "
             "considered\ndirty if they have previously been used in a transaction. If true, this also activates "
             "avoidpartialspends, grouping outputs by their addresses."},
            FeeRateArg(),
            {"verbose", RPCArg::Type::BOOL, RPCArg::Default{false}, VERBOSE_HELP},
        },
        PaymentResults("The transaction id."),
        RPCHelpExamples{
            "\nSend 0.1 " + CURRENCY_UNIT + "\n" + CliHelpExample("sendtoaddress", "\"" + a + "\" 0.1") + "\nSend 0.1 " +
            CURRENCY_UNIT +
            " with a confirmation target of 6 blocks in economical fee estimate mode using positional arguments\n" +
            CliHelpExample("sendtoaddress", "\"" + a + "\" 0.1 \"donation\" \"the harbour fund\" false true 6 economical") +
            "\nSend 0.1 " + CURRENCY_UNIT + " with a fee rate of 1.1 " + CURRENCY_ATOM +
            "/vB, subtract fee from amount, BIP125-replaceable, using positional arguments\n" +
            CliHelpExample("sendtoaddress", "\"" + a + "\" 0.1 \"drinks\" \"room77\" true true null \"unset\" null 1.1") +
            "\nSend 0.2 " + CURRENCY_UNIT +
            " with a confirmation target of 6 blocks in economical fee estimate mode using named arguments\n" +
            CliHelpExample("-named sendtoaddress", "address=\"" + a + "\" amount=0.2 conf_target=6 estimate_mode=\"economical\"") +
            "\nSend 0.5 " + CURRENCY_UNIT + " with a fee rate of 25 " + CURRENCY_ATOM + "/vB using named arguments\n" +
            CliHelpExample("-named sendtoaddress", "address=\"" + a + "\" amount=0.5 fee_rate=25") +
            CliHelpExample("-named sendtoaddress", "address=\"" + a +
                                                       "\" amount=0.5 fee_rate=25 subtractfeefromamount=false "
                                                       "replaceable=true avoid_reuse=true comment=\"2 pizzas\" "
                                                       "comment_to=\"mira\" verbose=true")},
        SendToAddressHandler,
    };
}

namespace {

/** sendmany: several payments in one transaction, signed, committed and broadcast. */
UniValue SendManyHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
    // As in sendtoaddress, this comes before the lock, so that coins from blocks already announced
    // can be selected.
    wallet->WaitUntilChainNotificationsProcessed();
    WAIT_LOCK(wallet->m_wallet_mutex, wallet_lock);

    // Null and the empty string are both accepted for the leftover first argument; any other text
    // is refused before the amounts are read.
    if (HasText(request.params[0])) throw MakeJSONRPCError(BAD_PARAMETER, "Dummy value must be set to \"\"");
    const UniValue amounts{uv::GetObj(request.params[1])};
    std::map<std::string, std::string> value_map;
    // The index skips 2, the ignored minconf argument, which this handler never reads.
    if (HasText(request.params[3])) value_map["comment"] = request.params[3].get_str();

    CoinControl coin_control;
    if (!request.params[5].isNull()) coin_control.m_signal_rbf = uv::GetBool(request.params[5]);
    // fee_rate sits at index 8 here and at 9 in sendtoaddress, because this call has no
    // avoid_reuse argument.
    ApplyFeeOptions(*wallet, coin_control, request.params[6], request.params[7], request.params[8],
                    /*override_min_fee=*/false);

    // The keys serve as the destinations, so an address or its place in the object can be named:
    // for {"A": 0.01, "B": 0.02}, both "B" and 1 select the second payment. This relies on the
    // outputs parsed below keeping the order of the keys.
    const std::set<int> subtract_fee_positions{ParseSubtractFeePositions(request.params[4], amounts.getKeys())};
    // As in sendtoaddress: a device signs with no lock of the wallet held.
    if (wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) wallet_lock.unlock();
    // The outputs are parsed while the call's arguments are evaluated, so a bad address is
    // reported before CreateAndCommitPayment checks whether the wallet is unlocked.
    return CreateAndCommitPayment(*wallet, coin_control,
                                  BuildPaymentRecipients(ParseRawOutputs(amounts), subtract_fee_positions),
                                  std::move(value_map), IsTrue(request.params[9]));
}

} // namespace

// SendManyHandler reads these arguments by index, so the unused dummy and minconf entries must
// keep their places, or each later argument would move.
RPCHelpMan sendmany()
{
    // The same object is written twice. This one keeps a backslash before each quote because it
    // stands inside a double-quoted shell argument; amounts_rpc is plain JSON, as the request body
    // needs it.
    const std::string amounts{"{\\\"" + EXAMPLE_ADDRESSES[0] + "\\\":0.01,\\\"" + EXAMPLE_ADDRESSES[1] + "\\\":0.02}"};
    const std::string amounts_rpc{"{\"" + EXAMPLE_ADDRESSES[0] + "\":0.01,\"" + EXAMPLE_ADDRESSES[1] + "\":0.02}"};
    const std::string both{"[\\\"" + EXAMPLE_ADDRESSES[0] + "\\\",\\\"" + EXAMPLE_ADDRESSES[1] + "\\\"]"};
    return RPCHelpMan{
        "sendmany",
        "Send multiple times. Amounts are double-precision floating point numbers." + PASSPHRASE_REQUIRED_HELP,
        {
            {"dummy", RPCArg::Type::STR, RPCArg::Default{"\"\""}, "Must be set to \"\" for backwards compatibility.",
             RPCArgDisplayOptions{.oneline_description = "\"\""}},
            {"amounts", RPCArg::Type::OBJ_USER_KEYS, RPCArg::Presence::REQUIRED, "The addresses and amounts",
             {
                 {"address", RPCArg::Type::AMOUNT, RPCArg::Presence::REQUIRED,
                  "The vessaro address is the key, the numeric amount (can be string) in " + CURRENCY_UNIT +
                      " is the value"},
             }},
            {"minconf", RPCArg::Type::NUM, RPCArg::Presence::OMITTED, "Ignored dummy value"},
            {"comment", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "A comment"},
            {"subtractfeefrom", RPCArg::Type::ARR, RPCArg::Presence::OMITTED,
             "The addresses.\nThe fee will be equally deducted from the amount of each selected address.\nThose "
             "recipients will receive less vessaros than you enter in their corresponding amount field.\nIf no "
             "addresses are specified here, the sender pays the fee.",
             {
                 {"address", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "Subtract fee from this address"},
             }},
            {"replaceable", RPCArg::Type::BOOL, RPCArg::DefaultText{"wallet default"}, REPLACEABLE_HELP},
            {"conf_target", RPCArg::Type::NUM, RPCArg::DefaultText{"wallet -txconfirmtarget"}, CONF_TARGET_HELP},
            EstimateModeArg(),
            FeeRateArg(),
            {"verbose", RPCArg::Type::BOOL, RPCArg::Default{false}, VERBOSE_HELP},
        },
        PaymentResults("The transaction id for the send. Only 1 transaction is created regardless of\nthe number of "
                       "addresses."),
        RPCHelpExamples{
            "\nSend two amounts to two different addresses:\n" + CliHelpExample("sendmany", "\"\" \"" + amounts + "\"") +
            "\nSend two amounts to two different addresses setting the confirmation and comment:\n" +
            CliHelpExample("sendmany", "\"\" \"" + amounts + "\" 6 \"testing\"") +
            "\nSend two amounts to two different addresses, subtract fee from amount:\n" +
            CliHelpExample("sendmany", "\"\" \"" + amounts + "\" 1 \"\" \"" + both + "\"") + "\nAs a JSON-RPC call\n" +
            RpcHelpExample("sendmany", "\"\", " + amounts_rpc + ", 6, \"testing\"")},
        SendManyHandler,
    };
}

} // namespace wallet
