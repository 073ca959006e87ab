// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The general sending commands: send (funded through coin selection) and sendall (every coin, or
// the given ones, with no change).

#include <wallet/rpc/spend.h>

#include <addresstype.h>
#include <common/messages.h>
#include <consensus/amount.h>
#include <key_io.h>
#include <policy/dust.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/check.h>
#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/rpc/util.h>
#include <wallet/spend.h>
#include <wallet/wallet.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wallet {

// Describes and runs two ways of paying from the wallet. One states the amounts and lets
// FundTransaction choose coins and change; the other fixes the coins first, subtracts the fee and
// splits what is left over the addresses given without an amount. Both merge their positional fee
// arguments into one options object, build a raw transaction from it and end in
// FinishFundedTransaction with those same options. In the second command the order matters: inputs
// must be settled before size and fee are computed, and the fee before the split.
std::vector<RPCArg> CoinSourceOptionArgs()
{
    return {
        {"add_inputs", RPCArg::Type::BOOL, RPCArg::DefaultText{"false when \"inputs\" are specified, true otherwise"},
         "Automatically include coins from the wallet to cover the target amount.\n"},
        {"include_unsafe", RPCArg::Type::BOOL, RPCArg::Default{false},
         "Include inputs that are not safe to spend (unconfirmed transactions from outside keys and unconfirmed "
         "replacement transactions).\n"
         "Warning: the resulting transaction may become invalid if one of the unsafe inputs disappears.\n"
         "If that happens, you will need to fund the transaction with different inputs and republish it."},
        {"minconf", RPCArg::Type::NUM, RPCArg::Default{0},
         "If add_inputs is specified, require inputs with at least this many confirmations."},
        {"maxconf", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
         "If add_inputs is specified, require inputs with at most this many confirmations."},
    };
}

namespace {

/** Input sequences: the highest that signals replaceability, and the highest that keeps the lock time. */
constexpr uint32_t SEQUENCE_REPLACEABLE{0xfffffffd};
// A transaction's lock time is ignored when all its inputs carry the final sequence 0xffffffff.
// One step below, the lock time is enforced without signalling replaceability; two steps below,
// BIP 125 replaceability is signalled and the lock time is enforced as well.
constexpr uint32_t SEQUENCE_LOCKTIME_ACTIVE{0xfffffffe};

/** The result members of send and sendall; FinishFundedTransaction builds the object itself. */
RPCResult SendResultDoc()
{
    // Apart from complete, the members are optional, because which of them appear depends on the
    // add_to_wallet and psbt options and on whether signatures are still needed.
    return RPCResult{RPCResult::Type::OBJ, "", "",
                     {
                         {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                         {RPCResult::Type::STR_HEX, "txid", /*optional=*/true,
                          "The transaction id for the send. Only 1 transaction is created regardless of the number of "
                          "addresses."},
                         {RPCResult::Type::STR_HEX, "hex", /*optional=*/true,
                          "If add_to_wallet is false, the hex-encoded raw transaction with signature(s)"},
                         {RPCResult::Type::STR, "psbt", /*optional=*/true,
                          "If more signatures are needed, or if add_to_wallet is false, the base64-encoded (partially) "
                          "signed transaction"},
                         {RPCResult::Type::ARR, "warnings", /*optional=*/true, "Warnings detected during processing",
                          {{RPCResult::Type::STR, "", ""}}},
                     }};
}

/** The positional fee arguments shared by send and sendall (positions 2 to 4). */
std::vector<RPCArg> PositionalFeeArgs()
{
    // Counted from zero these are request.params[1] to [3], behind the outputs or recipients and
    // before the options object at index 4. MergedSendOptions relies on that order.
    return {
        {"conf_target", RPCArg::Type::NUM, RPCArg::DefaultText{"wallet -txconfirmtarget"}, "Confirmation target in blocks"},
        {"estimate_mode", RPCArg::Type::STR, RPCArg::Default{"unset"}, EstimateModeDescription()},
        {"fee_rate", RPCArg::Type::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
         "Specify a fee rate in " + CURRENCY_ATOM + "/vB."},
    };
}

/** The options object of a sending command with its positional fee arguments merged in. */
UniValue MergedSendOptions(const JSONRPCRequest& request)
{
    // A copy, since the merge below writes into it. Null becomes an empty object, so the handlers
    // can look up options without first testing whether any were given.
    UniValue options{request.params[4].isNull() ? UniValue{UniValue::VOBJ} : request.params[4]};
    // After this step the fee settings are found in the options, whichever way they were given.
    // The handlers should read them there and not from request.params.
    MergeFeeArgumentsIntoOptions(request.params[1], request.params[2], request.params[3], options);
    // These commands spell their options with underscores, as in change_address. An option in the
    // spelling of the older funding commands is refused, so it can't go unnoticed.
    RefuseCamelCaseFundingOptions(options);
    return options;
}

// An explicit option wins over the wallet-wide setting, false included. The setting is read with
// an atomic load, so no wallet lock is needed.
bool ReadReplaceable(const CWallet& wallet, const UniValue& options)
{
    return options.exists("replaceable") ? uv::GetBool(options["replaceable"]) : wallet.m_walletrbf.load();
}

// Used in the input table of send. The inputs of sendall have no weight member, so the text
// doesn't appear there.
const std::string INPUT_WEIGHT_HELP{
    "The maximum weight for this input, including the weight of the outpoint and sequence number. Note that "
    "signature sizes are not guaranteed to be consistent, so the maximum DER signatures size of 73 bytes should be "
    "used when considering ECDSA signatures.Remember to convert serialized sizes to weight units when necessary."};

// Shared by both commands, so that their lock time help stays the same.
const std::string LOCKTIME_HELP{"Raw locktime. Non-0 value also locktime-activates inputs"};

// Appended to the include_watching text of both commands, each of which puts its own first
// sentence before it.
const std::string INCLUDE_WATCHING_TAIL{
    "Only solvable inputs can be used. Watch-only destinations are solvable if the public key and/or output script "
    "was imported,\ne.g. with 'importpubkey' or 'importmulti' with the 'pubkeys' or 'desc' field."};

} // namespace

// Takes amounts from the caller and leaves coin choice and change to FundTransaction. The argument
// table is the outputs, then the three fee arguments, then the options, which gives the indices 0,
// 1 to 3 and 4 that the handler and MergedSendOptions use.
RPCHelpMan send()
{
    // Type checking is turned off for the outputs because they may be an array or a plain object.
    // NormalizeOutputsArg in the handler accepts both.
    std::vector<RPCArg> args{
        {"outputs", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED,
         "The outputs specified as key-value pairs.\n"
         "Each key may only appear once, i.e. there can only be one 'data' output, and no address may be duplicated.\n"
         "At least one output of either type must be specified.\n"
         "For convenience, a dictionary, which holds the key-value pairs directly, is also accepted.",
         PaymentOutputsDoc(), RPCArgDisplayOptions{.no_type_check = true}},
    };
    for (RPCArg& arg : PositionalFeeArgs()) args.push_back(std::move(arg));
    // The option table has three sources: the coin source options shared with
    // walletcreatefundedpsbt, those written out here and the shared funding options.
    std::vector<RPCArg> options = CoinSourceOptionArgs();
    std::vector<RPCArg> more{
        {"add_to_wallet", RPCArg::Type::BOOL, RPCArg::Default{true},
         "When false, returns a serialized transaction which will not be added to the wallet or broadcast"},
        {"change_address", RPCArg::Type::STR, RPCArg::DefaultText{"automatic"}, "The vessaro address to receive the change"},
        {"change_position", RPCArg::Type::NUM, RPCArg::DefaultText{"random"}, "The index of the change output"},
        {"change_type", RPCArg::Type::STR, RPCArg::DefaultText{"set by -changetype"},
         "The output type to use. Only valid if change_address is not specified. Options are \"legacy\", "
         "\"p2sh-segwit\", \"bech32\" and \"bech32m\"."},
        {"fee_rate", RPCArg::Type::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
         "Specify a fee rate in " + CURRENCY_ATOM + "/vB.", RPCArgDisplayOptions{.also_positional = true}},
        {"include_watching", RPCArg::Type::BOOL, RPCArg::DefaultText{"true for watch-only wallets, otherwise false"},
         "Also select inputs which are watch only.\n" + INCLUDE_WATCHING_TAIL},
        {"inputs", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR}, "Specify inputs instead of adding them automatically.",
         {
             {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
              {
                  {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                  {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                  {"sequence", RPCArg::Type::NUM,
                   RPCArg::DefaultText{"depends on the value of the 'replaceable' and 'locktime' arguments"},
                   "The sequence number"},
                  {"weight", RPCArg::Type::NUM, RPCArg::DefaultText{"Calculated from wallet and solving data"},
                   INPUT_WEIGHT_HELP},
              }},
         }},
        {"locktime", RPCArg::Type::NUM, RPCArg::DefaultText{"locktime close to block height to prevent fee sniping"},
         LOCKTIME_HELP},
        {"lock_unspents", RPCArg::Type::BOOL, RPCArg::Default{false}, "Lock selected unspent outputs"},
        {"psbt", RPCArg::Type::BOOL, RPCArg::DefaultText{"automatic"},
         "Always return a PSBT, implies add_to_wallet=false."},
        {"subtract_fee_from_outputs", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR},
         "Outputs to subtract the fee from, specified as integer indices.\n"
         "The fee will be equally deducted from the amount of each specified output.\n"
         "Those recipients will receive less vessaros than you enter in their corresponding amount field.\n"
         "If no outputs are specified here, the sender pays the fee.",
         {{"vout_index", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
           "The zero-based output index, before a change output is added."}}},
        {"max_tx_weight", RPCArg::Type::NUM, RPCArg::Default{MAX_STANDARD_TX_WEIGHT},
         "The maximum acceptable transaction weight.\n"
         "Transaction building will fail if this can not be satisfied."},
    };
    // Moving empties the entries of "more", which isn't used again after this loop.
    for (RPCArg& arg : more) options.push_back(std::move(arg));
    for (RPCArg& arg : FundingOptionArgs()) options.push_back(std::move(arg));
    // Has to be appended after all the options are collected, since the list is copied into the
    // argument at this point. An option added to the vector later would be missing from the help.
    args.push_back({"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "", options,
                    RPCArgDisplayOptions{.oneline_description = "options"}});

    const std::string& address{EXAMPLE_ADDRESSES[0]};
    return RPCHelpMan{
        "send",
        "\nEXPERIMENTAL warning: this call may be changed in future releases.\n\nSend a transaction.\n",
        args,
        SendResultDoc(),
        RPCHelpExamples{
            "\nSend 0.1 " + CURRENCY_UNIT + " with a confirmation target of 6 blocks in economical fee estimate mode\n" +
            CliHelpExample("send", "'{\"" + address + "\": 0.1}' 6 economical") + "Send 0.2 " + CURRENCY_UNIT +
            " with a fee rate of 1.1 " + CURRENCY_ATOM + "/vB using positional arguments\n" +
            CliHelpExample("send", "'{\"" + address + "\": 0.2}' null \"unset\" 1.1") + "Send 0.2 " + CURRENCY_UNIT +
            " with a fee rate of 1 " + CURRENCY_ATOM + "/vB using the options argument\n" +
            CliHelpExample("send", "'{\"" + address + "\": 0.2}' null \"unset\" null '{\"fee_rate\": 1}'") +
            "Send 0.3 " + CURRENCY_UNIT + " with a fee rate of 25 " + CURRENCY_ATOM + "/vB using named arguments\n" +
            CliHelpExample("-named send", "outputs='{\"" + address + "\": 0.3}' fee_rate=25") +
            "Create a transaction that should confirm the next block, with a specific input, and return result "
            "without adding to wallet or broadcasting to the network\n" +
            CliHelpExample("send", "'{\"" + address +
                                       "\": 0.1}' 1 economical null '{\"add_to_wallet\": false, \"inputs\": "
                                       "[{\"txid\":\"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0\", "
                                       "\"vout\":1}]}'")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // Owning the wallet through a shared pointer keeps it valid until the result has been
            // built.
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            UniValue options{MergedSendOptions(request)};
            // Settled early because the raw transaction below needs it for the sequence numbers of
            // given inputs.
            const bool replaceable{ReadReplaceable(*wallet, options)};

            // Brings the array and the object form to one shape, so that positions and keys can be
            // worked out in a single way.
            const UniValue outputs{NormalizeOutputsArg(request.params[0])};
            // Turns the requested positions into a set of output indices, counted before change is
            // added. With three outputs and positions [0, 2], the first and third payment share
            // the fee and the second is paid in full.
            const std::set<int> subtract{
                ParseSubtractFeePositions(options["subtract_fee_from_outputs"], outputs.getKeys())};
            const std::vector<PaymentRecipient> recipients{BuildPaymentRecipients(ParseRawOutputs(outputs), subtract)};

            // What matters from this transaction is its inputs, their sequences and the lock time.
            // Its outputs are removed further down.
            CMutableTransaction tx{BuildRawTransaction(options["inputs"], request.params[0], options["locktime"], replaceable)};
            CoinControl coin_control;
            // With no inputs named, the wallet may choose freely. With some named, it stays with
            // those unless the add_inputs option says otherwise when FundTransaction reads the
            // options.
            coin_control.m_allow_other_inputs = tx.vin.empty();
            // Without the option, the limit that CoinControl starts with stays in force.
            if (options.exists("max_tx_weight")) coin_control.m_max_tx_weight = uv::GetInt32(options["max_tx_weight"]);
            // Has to come before funding, which reads the weights from the options and not from
            // the inputs array.
            CopyInputWeightsToOptions(options["inputs"], options);
            // The recipients carry the payments and the subtract-fee marks from here on. Leaving
            // the outputs in place would state the same payments twice.
            tx.vout.clear();

            // In contrast to walletcreatefundedpsbt, the wallet's minimum fee isn't overridden
            // here, as this command can broadcast its transaction right away.
            const CreatedTransaction funded{
                FundTransaction(*wallet, tx, recipients, options, coin_control, /*override_min_fee=*/false)};
            // The funded transaction is immutable, and the finishing step takes one that can be
            // changed.
            CMutableTransaction funded_tx{*funded.tx};
            // The options go along because add_to_wallet and psbt decide there what happens to the
            // transaction and which result members are filled.
            return FinishFundedTransaction(*wallet, options, funded_tx);
        },
    };
}

// Gives each address without a fixed amount an equal share of the remainder, and checks the
// outputs for dust on the way. The shares add up to exactly the remainder: 1000 over three
// addresses gives 334, 333 and 333. It stops at the first dust output and reports its address,
// with tx partly changed by then, so a caller must not use tx unless the outcome is OK. The
// remainder must not be negative.
SendAllSplit SplitSendAllRemainder(CMutableTransaction& tx, const std::set<std::string>& bare_addresses,
                                   CAmount remainder, const CFeeRate& dust_fee)
{
    const CAmount count{static_cast<CAmount>(bare_addresses.size())};
    // Guards the division below against zero. sendall refuses a call without a bare address, so
    // this can fail only through a programming error.
    CHECK_NONFATAL(count > 0);
    // Integer division rounds down, and the units left over, fewer than count, go to the first
    // matching output.
    const CAmount share{remainder / count};
    bool first{true};
    for (CTxOut& out : tx.vout) {
        OutputDestination dest;
        // The output is turned back into its address, because bare_addresses holds strings and an
        // output holds just a script.
        ScriptToDestination(out.scriptPubKey, dest);
        const std::string address{DestinationToAddress(dest)};
        if (bare_addresses.contains(address)) {
            // "First" means first in output order, not in the sorted order of the set. The earlier
            // value is a placeholder of 0 and is overwritten.
            out.nValue = first ? share + remainder % count : share;
            first = false;
            // Tested after the share is assigned, since the placeholder would look like dust. A
            // larger remainder or fewer addresses would cure this case, unlike the fixed one
            // below.
            if (IsDustOutput(out, dust_fee)) return {SendAllSplit::REMAINDER_DUST, address};
        } else if (IsDustOutput(out, dust_fee)) {
            // An amount chosen by the caller is never raised or lowered here, so being too small
            // is reported as a different outcome.
            return {SendAllSplit::FIXED_DUST, address};
        }
    }
    return {SendAllSplit::OK, {}};
}

// Works the other way round from send: the inputs decide the amounts. Coins are taken first, then
// the fee for the finished size is subtracted, then fixed payments, and the rest is split. No
// change output is made, which is why at least one address must be without an amount to take up
// the rest.
RPCHelpMan sendall()
{
    // The array mixes two kinds of entry: a plain string is an address that takes a share, and an
    // object is a payment with a fixed amount.
    std::vector<RPCArg> args{
        {"recipients", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED,
         "The sendall destinations. Each address may only appear once.\n"
         "Optionally some recipients can be specified with an amount to perform payments, but at least one address "
         "must appear without a specified amount.\n",
         {
             {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
              "A vessaro address which receives an equal share of the unspecified amount."},
             {"", RPCArg::Type::OBJ_USER_KEYS, RPCArg::Presence::OMITTED, "",
              {
                  {"address", RPCArg::Type::AMOUNT, RPCArg::Presence::REQUIRED,
                   "A key-value pair. The key (string) is the vessaro address,\nthe value (float or string) is the "
                   "amount in " +
                       CURRENCY_UNIT},
              }},
         }},
    };
    for (RPCArg& arg : PositionalFeeArgs()) args.push_back(std::move(arg));
    // Spelled out here instead of using CoinSourceOptionArgs, because the coin rules differ: there
    // is no add_inputs or include_unsafe, and send_max is added.
    std::vector<RPCArg> options{
        {"add_to_wallet", RPCArg::Type::BOOL, RPCArg::Default{true},
         "When false, returns the serialized transaction without broadcasting or adding it to the wallet"},
        {"fee_rate", RPCArg::Type::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
         "Specify a fee rate in " + CURRENCY_ATOM + "/vB.", RPCArgDisplayOptions{.also_positional = true}},
        {"include_watching", RPCArg::Type::BOOL, RPCArg::DefaultText{"true for watch-only wallets, otherwise false"},
         "Also select inputs which are watch-only.\n" + INCLUDE_WATCHING_TAIL},
        {"inputs", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR},
         "Use exactly the specified inputs to build the transaction. Specifying inputs is incompatible with the "
         "send_max, minconf, and maxconf options.",
         {
             {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
              {
                  {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                  {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                  {"sequence", RPCArg::Type::NUM,
                   RPCArg::DefaultText{"depends on the value of the 'replaceable' and 'locktime' arguments"},
                   "The sequence number"},
              }},
         }},
        {"locktime", RPCArg::Type::NUM, RPCArg::DefaultText{"locktime close to block height to prevent fee sniping"},
         LOCKTIME_HELP},
        {"lock_unspents", RPCArg::Type::BOOL, RPCArg::Default{false}, "Lock selected unspent outputs"},
        {"psbt", RPCArg::Type::BOOL, RPCArg::DefaultText{"automatic"},
         "Always return a PSBT, implies add_to_wallet=false."},
        {"send_max", RPCArg::Type::BOOL, RPCArg::Default{false},
         "When true, only use UTXOs that can pay for their own fees to maximize the output amount. When 'false' "
         "(default), no UTXO is left behind. send_max is incompatible with providing specific inputs."},
        {"minconf", RPCArg::Type::NUM, RPCArg::Default{0}, "Require inputs with at least this many confirmations."},
        {"maxconf", RPCArg::Type::NUM, RPCArg::Presence::OMITTED, "Require inputs with at most this many confirmations."},
    };
    for (RPCArg& arg : FundingOptionArgs()) options.push_back(std::move(arg));
    // Appended last, so that the options end up at index 4 as in send and MergedSendOptions can
    // serve both.
    args.push_back({"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "", options,
                    RPCArgDisplayOptions{.oneline_description = "options"}});

    const std::string& first{EXAMPLE_ADDRESSES[0]};
    const std::string& second{EXAMPLE_ADDRESSES[1]};
    return RPCHelpMan{
        "sendall",
        "EXPERIMENTAL warning: this call may be changed in future releases.\n"
        "\nSpend the value of all (or specific) confirmed UTXOs and unconfirmed change in the wallet to one or more "
        "recipients.\n"
        "Unconfirmed inbound UTXOs and locked UTXOs will not be spent. Sendall will respect the avoid_reuse wallet "
        "flag.\n"
        "If your wallet contains many small inputs, either because it received tiny payments or as a result of "
        "accumulating change, consider using `send_max` to exclude inputs that are worth less than the fees needed "
        "to spend them.\n",
        args,
        SendResultDoc(),
        RPCHelpExamples{
            "\nSpend all UTXOs from the wallet with a fee rate of 1\u00a0" + CURRENCY_ATOM +
            "/vB using named arguments\n" +
            CliHelpExample("-named sendall", "recipients='[\"" + first + "\"]' fee_rate=1") +
            "Spend all UTXOs with a fee rate of 1.1 " + CURRENCY_ATOM + "/vB using positional arguments\n" +
            CliHelpExample("sendall", "'[\"" + first + "\"]' null \"unset\" 1.1") +
            "Spend all UTXOs split into equal amounts to two addresses with a fee rate of 1.5 " + CURRENCY_ATOM +
            "/vB using the options argument\n" +
            CliHelpExample("sendall", "'[\"" + first + "\", \"" + second + "\"]' null \"unset\" null '{\"fee_rate\": 1.5}'") +
            "Leave dust UTXOs in wallet, spend only UTXOs with positive effective value with a fee rate of 10 " +
            CURRENCY_ATOM + "/vB using the options argument\n" +
            CliHelpExample("sendall", "'[\"" + first + "\"]' null \"unset\" null '{\"fee_rate\": 10, \"send_max\": true}'") +
            "Spend all UTXOs with a fee rate of 1.3 " + CURRENCY_ATOM + "/vB using named arguments and sending a 0.25 " +
            CURRENCY_UNIT + " to another recipient\n" +
            CliHelpExample("-named sendall",
                           "recipients='[{\"" + second + "\": 0.25}, \"" + first + "\"]' fee_rate=1.3")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            // The set of coins to sweep must reflect the blocks that the node already has. The
            // wait has to happen before the wallet mutex is taken, as the pending notifications
            // need it.
            wallet->WaitUntilChainNotificationsProcessed();
            UniValue options{MergedSendOptions(request)};

            std::set<std::string> bare_addresses;
            // The recipients are rewritten into the output form that BuildRawTransaction reads.
            // ["A", {"B": 0.25}] becomes [{"A": 0}, {"B": 0.25}], with "A" remembered as a bare
            // address.
            UniValue recipients{UniValue::VARR};
            for (const UniValue& recipient : uv::GetValues(uv::GetArray(request.params[0]))) {
                if (recipient.isStr()) {
                    bare_addresses.insert(recipient.get_str());
                    UniValue entry{UniValue::VOBJ};
                    // The zero is a placeholder. It adds nothing to the claimed total later and is
                    // replaced by the share in SplitSendAllRemainder.
                    entry.pushKV(recipient.get_str(), 0);
                    recipients.push_back(std::move(entry));
                } else {
                    recipients.push_back(recipient);
                }
            }
            // Without a bare address there would be no output for the rest of the money, and it
            // would all go to the fee.
            if (bare_addresses.empty()) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Must provide at least one address without a specified amount");
            }

            CoinControl coin_control;
            {
                // The mutex is held just for this block. It is taken again further down, where
                // coins are chosen.
                LOCK(wallet->m_wallet_mutex);
                ApplyFeeOptions(*wallet, coin_control, options["conf_target"], options["estimate_mode"],
                                options["fee_rate"], /*override_min_fee=*/false);
            }
            // Set before the coins are looked at, because both branches below use it: as the
            // ownership filter for given inputs and through coin_control when listing.
            coin_control.m_include_watch_only = ReadIncludeWatchOnlyArg(options["include_watching"], *wallet);
            if (options.exists("minconf")) {
                const int minconf{uv::GetInt32(options["minconf"])};
                if (minconf < 0) {
                    throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Invalid minconf (minconf cannot be "
                                                                             "negative): %s",
                                                                             minconf));
                }
                // Stored before maxconf is read, because the check there compares the two.
                coin_control.m_min_depth = minconf;
            }
            if (options.exists("maxconf")) {
                coin_control.m_max_depth = uv::GetInt32(options["maxconf"]);
                // Equal bounds are allowed and select coins of exactly that depth. A minconf of 6
                // with a maxconf of 3 could match no coin, so it is refused.
                if (coin_control.m_max_depth < coin_control.m_min_depth) {
                    throw MakeJSONRPCError(BAD_PARAMETER,
                                           tinyformat::formatString("maxconf can't be lower than minconf: %d < %d",
                                                              coin_control.m_max_depth, coin_control.m_min_depth));
                }
            }
            const bool replaceable{ReadReplaceable(*wallet, options)};

            FeeEstimateDetails fee_details;
            // Worked out from coin_control, so the fee options must have been applied by now. The
            // same rate is used later for skipping coins, for the size fee and for the bump fee.
            const CFeeRate fee_rate{GetWalletMinimumFeeRate(*wallet, coin_control, &fee_details)};
            // A rate named by the caller isn't raised silently. If 1 per vB is asked for and the
            // wallet's minimum is 2, the call fails and shows both rates.
            if (coin_control.m_fee_rate && fee_rate > *coin_control.m_fee_rate) {
                throw MakeJSONRPCError(BAD_PARAMETER,
                                       tinyformat::formatString("Fee rate (%s) is lower than the minimum fee rate setting (%s)",
                                                          coin_control.m_fee_rate->ToString(FeeEstimateMode::QNT_VB),
                                                          fee_rate.ToString(FeeEstimateMode::QNT_VB)));
            }
            // The fallback rate is used when no estimate is available. It is a fixed setting and
            // not a measurement, so the wallet has to allow it.
            if (fee_details.reason == FeeReason::FALLBACK_FEE && !wallet->m_fallbackfee_enabled) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Fee estimation failed. Fallbackfee is disabled. Wait a few "
                                                       "blocks or enable -fallbackfee.");
            }

            // Holds the given inputs, if there are any, and all the outputs, with zeros for the
            // bare addresses. Missing inputs are filled in below from the wallet's coins.
            CMutableTransaction tx{BuildRawTransaction(options["inputs"], recipients, options["locktime"], replaceable)};

            // A named lock, so that it can be released early at the end. From here on the choice
            // of coins and the checks on them see one unchanging wallet state.
            WAIT_LOCK(wallet->m_wallet_mutex, wallet_lock);
            const bool send_max{options.exists("send_max") && uv::GetBool(options["send_max"])};
            // Presence is what counts: giving send_max as false together with inputs is refused
            // too.
            if (options.exists("inputs") && options.exists("send_max")) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Cannot combine send_max with specific inputs.");
            }
            // The depth limits steer the listing of coins, which doesn't take place when the
            // inputs are given.
            if (options.exists("inputs") && (options.exists("minconf") || options.exists("maxconf"))) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Cannot combine minconf or maxconf with specific inputs.");
            }

            CAmount total_input{0};
            if (options.exists("inputs")) {
                // A bit mask that is matched against the ownership of each output. Watch-only
                // coins pass only if the caller or the wallet's own setting included them.
                const OwnershipFilter filter{coin_control.m_include_watch_only ? ISMINE_ANY : ISMINE_SPENDABLE};
                std::set<COutPoint> seen;
                for (const CTxIn& input : tx.vin) {
                    const COutPoint& prevout{input.prevout};
                    // Each coin is counted once: a transaction spending one coin twice is refused by
                    // every node, and the wallet would keep it as pending with the coin taken.
                    if (!seen.insert(prevout).second) {
                        throw MakeJSONRPCError(BAD_PARAMETER,
                                               tinyformat::formatString("Input given twice. UTXO (%s:%d) is listed more "
                                                                  "than once.",
                                                                  prevout.hash.GetHex(), prevout.n));
                    }
                    if (wallet->IsOutPointSpent(prevout)) {
                        throw MakeJSONRPCError(BAD_PARAMETER,
                                               tinyformat::formatString("Input not available. UTXO (%s:%d) was already spent.",
                                                                  prevout.hash.GetHex(), prevout.n));
                    }
                    // The amount of the coin comes from the wallet's copy of the transaction that
                    // created it, so an input from an unknown transaction can't be valued.
                    const CWalletTx* wtx{wallet->GetWalletTx(prevout.hash.ToUint256())};
                    // The order of the tests matters: the pointer is checked before it is used,
                    // and the index is compared with the number of outputs before the output is
                    // read.
                    if (!wtx || prevout.n >= wtx->tx->vout.size() ||
                        !(wallet->IsMineOutput(wtx->tx->vout[prevout.n]) & filter)) {
                        throw MakeJSONRPCError(BAD_PARAMETER,
                                               tinyformat::formatString("Input not found. UTXO (%s:%d) is not part of wallet.",
                                                                  prevout.hash.GetHex(), prevout.n));
                    }
                    // The sum is checked at each step, so it can't overflow or leave the valid
                    // money range.
                    if (!AddMoney(total_input, wtx->tx->vout[prevout.n].nValue)) {
                        throw MakeJSONRPCError(WALLET_FAILURE, TOTAL_AMOUNT_RANGE_ERROR);
                    }
                }
            } else {
                SpendableCoinsFilter filter;
                // The bounds cover the whole range of amounts, so no coin is left out for its
                // value alone. Leaving out coins that cost too much to spend is the job of
                // send_max below.
                filter.min_value = 0;
                filter.max_value = MAX_MONEY;
                filter.min_total_value = MAX_MONEY;
                const util::Result<SpendableCoins> listed{ListSpendableCoins(*wallet, &coin_control, fee_rate, filter)};
                // A failed listing ends the call; going on would sweep less than the wallet holds
                // without saying so.
                if (!listed) throw MakeJSONRPCError(WALLET_FAILURE, util::ErrorString(listed).original);
                // Added inputs follow the given lock time as given inputs do: final only when the
                // transaction neither signals replaceability nor carries a lock time.
                const uint32_t sequence{replaceable    ? SEQUENCE_REPLACEABLE
                                        : tx.nLockTime ? SEQUENCE_LOCKTIME_ACTIVE
                                                       : CTxIn::SEQUENCE_FINAL};
                for (const COutput& output : listed->AllOutputs()) {
                    // Skips a coin that costs more to spend than it is worth. At 10 per vB an
                    // input of 68 vB costs 680, so a coin of 600 stays behind, while one of
                    // exactly 680 is still taken. Raising the size to at least 0 stops a negative
                    // size from turning into a huge unsigned number.
                    if (send_max && fee_rate.FeeForSize(static_cast<uint32_t>(std::max(output.input_size, 0))) >
                                        output.txout.nValue) {
                        continue;
                    }
                    tx.vin.emplace_back(output.outpoint, CScript{}, sequence);
                    // Counts just the coins that were really added, so skipped ones don't enter
                    // the total that is split later.
                    if (!AddMoney(total_input, output.txout.nValue)) {
                        throw MakeJSONRPCError(WALLET_FAILURE, TOTAL_AMOUNT_RANGE_ERROR);
                    }
                }
            }

            // Collected after both branches, so it covers given and chosen inputs alike. It serves
            // the bump fee and, at the end, the locking of the coins.
            std::vector<COutPoint> spent;
            for (const CTxIn& input : tx.vin) spent.push_back(input.prevout);
            // The estimate is valid although the shares are still 0, because an output amount
            // takes 8 bytes whatever its value. It must run after all inputs are in, since each
            // one adds to the size.
            const SignedTxSize size{EstimateMaxSignedTxSize(CTransaction{tx}, *wallet, /*coin_control=*/nullptr)};
            // A size of -1 means that some input can't be estimated. Without a size there is no
            // fee, so the call can't go on.
            if (size.vsize == -1) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Unable to determine the size of the transaction, the wallet "
                                                       "contains unsolvable descriptors");
            }
            // Rate times virtual size: 200 vB at 5 per vB costs 1000.
            const CAmount size_fee{fee_rate.FeeForSize(static_cast<uint32_t>(size.vsize))};
            // The extra fee needed when unconfirmed parents of the spent coins pay less than the
            // target rate. It is computed for all inputs together, so a parent shared by two of
            // them isn't paid for twice. If no value is available it counts as 0.
            const CAmount bump_fee{wallet->chain().calculateCombinedBumpFee(spent, fee_rate).value_or(0)};
            // What the outputs may receive in total. With 100000 of input, a size fee of 1000 and
            // a bump fee of 300, this is 98700.
            const CAmount effective{total_input - size_fee - bump_fee};

            if (size_fee > wallet->m_maxtxfee) {
                throw MakeJSONRPCError(WALLET_FAILURE,
                                       TransactionErrorText(TransactionError::FEE_ABOVE_CONFIGURED_MAXIMUM).original);
            }
            // Zero is refused as well, since nothing would be left to pay out. The advice to use
            // send_max is given only when it isn't already on.
            if (effective <= 0) {
                throw MakeJSONRPCError(FUNDS_TOO_LOW,
                                       send_max ? "Total value of UTXO pool too low to pay for transaction, try using "
                                                  "lower feerate."
                                                : "Total value of UTXO pool too low to pay for transaction. Try using "
                                                  "lower feerate or excluding uneconomic UTXOs with 'send_max' option.");
            }
            // Sweeping a wallet with many small coins can exceed the weight that nodes relay. The
            // transaction isn't split into several, so the call fails.
            if (size.weight > MAX_STANDARD_TX_WEIGHT) throw MakeJSONRPCError(WALLET_FAILURE, "Transaction too large.");
            // Sums the amounts the caller fixed; the bare addresses still count as 0 here.
            CAmount claimed{0};
            for (const CTxOut& out : tx.vout) {
                if (!AddMoney(claimed, out.nValue)) throw MakeJSONRPCError(BAD_PARAMETER, TOTAL_AMOUNT_RANGE_ERROR);
            }
            // Kept apart from the next check to give a clearer message: here the fixed payments
            // alone exceed the inputs, even before any fee.
            if (claimed > total_input) {
                throw MakeJSONRPCError(FUNDS_TOO_LOW, "Assigned more value to outputs than available funds.");
            }
            // The payments fit but the fee doesn't. With 100000 of input, 98700 after fees and
            // 99000 claimed, 300 is missing. Past this line the remainder is zero or more, as
            // SplitSendAllRemainder needs.
            if (effective - claimed < 0) {
                throw MakeJSONRPCError(FUNDS_TOO_LOW, "Insufficient funds for fees after creating specified outputs.");
            }

            // Writes the final amounts into tx. Afterwards the outputs add up to the effective
            // value, and the difference to the inputs is the size fee plus the bump fee.
            const SendAllSplit split{
                SplitSendAllRemainder(tx, bare_addresses, effective - claimed, wallet->chain().relayDustFee())};
            // Reported as a lack of funds, because the share follows from what the wallet holds.
            if (split.outcome == SendAllSplit::REMAINDER_DUST) {
                throw MakeJSONRPCError(FUNDS_TOO_LOW, "Dynamically assigned remainder results in dust output.");
            }
            // Reported as a wrong argument with its address, because the caller chose this amount.
            if (split.outcome == SendAllSplit::FIXED_DUST) {
                throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Specified output amount to %s is below dust "
                                                                         "threshold.",
                                                                         split.address));
            }

            // Comes after all the checks above, so a call refused by one of them leaves no coin
            // locked.
            if (options.exists("lock_unspents") && uv::GetBool(options["lock_unspents"])) {
                for (const COutPoint& outpoint : spent) wallet->LockOutput(outpoint);
            }
            // A device signs with no lock of the wallet held; any other wallet keeps the lock to the
            // commit, so that no other payment takes the same coins meanwhile.
            if (wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) wallet_lock.unlock();
            // The same last step as in send, steered by the same options. The amounts are final
            // here: the fee has already been left out of the outputs, so no funding step follows.
            return FinishFundedTransaction(*wallet, options, tx);
        },
    };
}

} // namespace wallet
