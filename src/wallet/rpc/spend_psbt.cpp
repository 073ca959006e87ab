// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Signing with the wallet's keys (raw transactions and PSBTs) and funded PSBTs.

#include <wallet/rpc/spend.h>

#include <coins.h>
#include <core_read.h>
#include <core_write.h>
#include <script/sighash.h>
#include <interfaces/chain.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <psbt_signing.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/check.h>
#include <wallet/coincontrol.h>
#include <wallet/rpc/util.h>
#include <wallet/spend.h>
#include <wallet/wallet.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace wallet {

// Builds the RPC descriptions of three transaction commands: the help text with its argument and
// result tables, and the handler that runs on a call. The raw signing handler decodes hex, gathers
// the spent coins and signs under the wallet mutex. The two PSBT handlers first wait for the
// wallet to catch up with the chain and then share FillTransactionPSBT, which can sign in the
// processing command and is told not to in the funding command. The settings reader turns both
// argument forms of the processing command into one struct, so its handler never looks at the raw
// arguments for them.
RPCHelpMan signrawtransactionwithwallet()
{
    // Nothing runs when this object is built. The strings and tables describe the command, and the
    // lambda at the end is the handler, called later with the request. Positions in the argument
    // table must match the request.params indices that the lambda reads: 0 for the hex, 1 for the
    // previous outputs, 2 for the signature hash type.
    return RPCHelpMan{
        "signrawtransactionwithwallet",
        "\nSign inputs for raw transaction (serialized, hex-encoded).\n"
        "The second optional argument (may be null) is an array of previous transaction outputs that\n"
        "this transaction depends on but may not yet be in the block chain." +
            PASSPHRASE_REQUIRED_HELP,
        {
            {"hexstring", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The transaction hex string"},
            {"prevtxs", RPCArg::Type::ARR, RPCArg::Presence::OMITTED, "The previous dependent transaction outputs",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                      {"scriptPubKey", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The output script"},
                      {"redeemScript", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, "(required for P2SH) redeem script"},
                      {"witnessScript", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED,
                       "(required for P2WSH or P2SH-P2WSH) witness script"},
                      {"amount", RPCArg::Type::AMOUNT, RPCArg::Presence::OMITTED,
                       "(required for Segwit inputs) the amount spent"},
                  }},
             }},
            {"sighashtype", RPCArg::Type::STR, RPCArg::Default{"DEFAULT for Taproot, ALL otherwise"},
             "The signature hash type. Must be one of\n" + SIGHASH_NAMES_HELP},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR_HEX, "hex", "The hex-encoded raw transaction with signature(s)"},
                      {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                      {RPCResult::Type::AMOUNT, "fee", /*optional=*/true,
                       "The fee (input amounts minus output amounts), if known"},
                      {RPCResult::Type::AMOUNT, "feerate", /*optional=*/true,
                       "The fee rate (in " + CURRENCY_UNIT + "/kB), if fee is known"},
                      {RPCResult::Type::ARR, "errors", /*optional=*/true, "Script verification errors (if there are any)",
                       {
                           {RPCResult::Type::OBJ, "", "",
                            {
                                {RPCResult::Type::STR_HEX, "txid", "The hash of the referenced, previous transaction"},
                                {RPCResult::Type::NUM, "vout", "The index of the output to spent and used as input"},
                                {RPCResult::Type::ARR, "witness", "", {{RPCResult::Type::STR_HEX, "witness", ""}}},
                                {RPCResult::Type::STR_HEX, "scriptSig", "The hex-encoded signature script"},
                                {RPCResult::Type::NUM, "sequence", "Script sequence number"},
                                {RPCResult::Type::STR, "error", "Verification or signing error related to the input"},
                            }},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("signrawtransactionwithwallet", "\"myhex\"") +
                        RpcHelpExample("signrawtransactionwithwallet", "\"myhex\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // The shared pointer keeps the wallet object alive for the whole call, even if it is
            // unloaded meanwhile.
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);

            CMutableTransaction mtx;
            // Decoding comes before the mutex is taken, so malformed hex is refused without
            // touching the wallet.
            if (!DecodeHexTransaction(mtx, uv::GetStr(request.params[0]), /*try_legacy=*/false, /*try_extended=*/true)) {
                throw MakeJSONRPCError(DECODE_FAILED, "TX decode failed. Make sure the tx has at least one input.");
            }

            // Lock order: wallet, then (inside the coin lookup) the node's main lock and the pool's.
            LOCK(wallet->m_wallet_mutex);
            // A locked wallet stops the call here, before the coin lookup does any work.
            RequireUnlockedWallet(*wallet);

            std::map<COutPoint, Coin> coins;
            // Indexing the map inserts an empty Coin under each spent outpoint, and these keys are
            // what findCoins is asked to look up. Two inputs naming the same outpoint share one
            // entry.
            for (const CTxIn& txin : mtx.vin) coins[txin.prevout];
            wallet->chain().findCoins(coins);
            // The caller's outputs are read after the node's answers are in the map, so they can
            // supply coins that the node doesn't have yet, such as those of an unconfirmed parent.
            // No keystore is passed here; the signing below goes through the wallet's own key
            // managers.
            ParsePrevoutCoins(request.params[1], /*keystore=*/nullptr, coins);

            const int sighash{ParseSighashArg(request.params[2])};
            // Signing problems are collected here and reported in the result instead of being
            // thrown. A transaction with one input that can't be signed still comes back, with
            // complete set to false.
            std::map<int, bilingual_str> input_errors;
            // Stays empty unless signing can fill it in, which is why fee and feerate are optional
            // in the result. With inputs of 100000 and outputs of 98500 the reported fee would be
            // 1500.
            std::optional<CAmount> input_total;
            const bool complete{wallet->SignInputsWithKeyManagers(mtx, coins, sighash, input_errors, &input_total)};

            UniValue result{UniValue::VOBJ};
            // Uses the transaction after signing, so the hex holds whatever signatures were added
            // even when complete is false.
            SigningResultToJSON(mtx, complete, coins, input_errors, result, input_total);
            return result;
        },
    };
}

namespace {

/** The settings of a walletprocesspsbt call, from either of its two argument forms. */
struct PsbtProcessSettings {
    // The defaults apply to a field that the caller leaves out, in the object form as well as in
    // the positional one. They must agree with the defaults printed in the help of
    // walletprocesspsbt.
    int sighash{0};
    bool sign{true};
    bool bip32derivs{true};
    bool finalize{true};
};

// Chooses the form by the type of the second argument. A bool or null means the positional form,
// with sign, sighashtype, bip32derivs and finalize at indices 1 to 4. Any other value is handled
// as the options object. For example, the arguments (psbt, false) give sign=false and leave the
// other settings at their defaults, as does (psbt, {"sign": false}).
PsbtProcessSettings ReadPsbtProcessSettings(const RPCHelpMan& self, const JSONRPCRequest& request)
{
    PsbtProcessSettings settings;
    // Indexing a UniValue array past its end yields a null value, so a call that gives just the
    // PSBT takes the positional path below with the defaults.
    const UniValue& second{request.params[1]};
    if (!second.isBool() && !second.isNull()) {
        // The names and types are checked before any field is read. A new option has to be added
        // to this table, to the struct and to the help together.
        CheckObjectFieldTypes(second,
                              {
                                  {"sign", {false, UniValue::VBOOL}},
                                  {"bip32derivs", {false, UniValue::VBOOL}},
                                  {"finalize", {false, UniValue::VBOOL}},
                                  {"sighashtype", {false, UniValue::VSTR}},
                              },
                              /*allow_null=*/true, /*strict=*/true);
        // A field is read only if present; otherwise the value set in the struct stays.
        if (second.exists("sign")) settings.sign = uv::GetBool(second["sign"]);
        if (second.exists("bip32derivs")) settings.bip32derivs = uv::GetBool(second["bip32derivs"]);
        if (second.exists("finalize")) settings.finalize = uv::GetBool(second["finalize"]);
        if (second.exists("sighashtype")) settings.sighash = ParseSighashArg(second["sighashtype"]);
        // The options object replaces the older positional form; both at once is a usage error.
        if (request.params.size() > 2) throw std::runtime_error(self.FormatHelpText());
        return settings;
    }
    // A null second argument leaves sign at true, so leaving it out means the wallet signs.
    if (second.isBool()) settings.sign = second.get_bool();
    settings.sighash = ParseSighashArg(request.params[2]);
    // Null is tested first, so a caller can skip this position and still give the next one.
    if (!request.params[3].isNull()) settings.bip32derivs = uv::GetBool(request.params[3]);
    if (!request.params[4].isNull()) settings.finalize = uv::GetBool(request.params[4]);
    return settings;
}

} // namespace

namespace {

/** walletprocesspsbt: the wallet's data, and on request its signatures, added to a PSBT. */
UniValue WalletProcessPsbtHandler(const RPCHelpMan& self, const JSONRPCRequest& request)
{
    // Held for the whole call, so the wallet outlives the decoding, filling and encoding below.
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
    CHECK_NONFATAL(wallet);
    // Lets the wallet handle the block and transaction events that the node has already queued, so
    // the filling below works from up-to-date wallet data. It waits on another thread, so it has
    // to be called before any wallet lock is taken.
    wallet->WaitUntilChainNotificationsProcessed();

    PartiallySignedTransaction psbtx;
    std::string error;
    // The decoder's own message is passed on to the caller, since a PSBT can be malformed in many
    // ways.
    if (!DecodePsbtBase64(psbtx, uv::GetStr(request.params[0]), error)) {
        throw MakeJSONRPCError(DECODE_FAILED, tinyformat::formatString("TX decode failed %s", error));
    }
    const PsbtProcessSettings settings{ReadPsbtProcessSettings(self, request)};
    // Filling in scripts and key paths needs no private keys, so a locked wallet can still update
    // a PSBT when sign is false.
    if (settings.sign) RequireUnlockedWallet(*wallet);

    // An output of the fill call below; the value set here is just a starting point.
    bool complete{true};
    std::vector<bilingual_str> warnings;
    // An empty optional means success. On an error the exception ends the call, so a half-filled
    // PSBT is never returned. The warnings don't stop the call; they are gathered and added to the
    // result.
    if (const auto err{wallet->FillTransactionPSBT(psbtx, complete, settings.sighash, settings.sign,
                                                   settings.bip32derivs, /*n_signed=*/nullptr,
                                                   settings.finalize, &warnings)}) {
        throw MakePSBTRPCError(*err);
    }

    UniValue result{UniValue::VOBJ};
    // Encoded before the extraction below, which works on the same psbtx object, so whatever
    // finalizing does there doesn't show in this field.
    result.pushKV("psbt", EncodePsbtBase64(psbtx));
    result.pushKV("complete", complete);
    AppendWarningsField(warnings, result);
    // The network transaction can be extracted only once the signatures are complete. The caller
    // then gets both forms: the PSBT and a hex string ready to broadcast.
    if (complete) {
        CMutableTransaction mtx;
        // Extraction has to succeed after complete was reported. If the two disagree,
        // CHECK_NONFATAL raises an internal error for this call instead of stopping the process.
        CHECK_NONFATAL(FinalizeAndExtractPSBT(psbtx, mtx));
        result.pushKV("hex", EncodeTransactionHex(CTransaction{mtx}));
    }
    return result;
}

} // namespace

// Describes two call forms at once. The second argument, "options|sign", accepts either an object
// or a bool, and the three arguments after it are hidden from the help because they exist for the
// positional form. WalletProcessPsbtHandler receives the request either way and leaves telling the
// forms apart to ReadPsbtProcessSettings.
RPCHelpMan walletprocesspsbt()
{
    // Marks options that also exist as positional arguments, so that the same name may appear in
    // both places of the table below.
    const RPCArgDisplayOptions positional_too{.also_positional = true};
    return RPCHelpMan{
        "walletprocesspsbt",
        "\nUpdate a PSBT with input information from our wallet and then sign inputs\nthat we can sign for." +
            PASSPHRASE_REQUIRED_HELP,
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The transaction base64 string"},
            {"options|sign",
             {RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Type::BOOL},
             RPCArg::Presence::OMITTED,
             "",
             {
                 {"sign", RPCArg::Type::BOOL, RPCArg::Default{true},
                  "Also sign the transaction when updating (requires wallet to be unlocked)", positional_too},
                 {"sighashtype", RPCArg::Type::STR, RPCArg::Default{"DEFAULT for Taproot, ALL otherwise"},
                  "The signature hash type to sign with if not specified by the PSBT. Must be one of\n" +
                      SIGHASH_NAMES_HELP,
                  positional_too},
                 {"bip32derivs", RPCArg::Type::BOOL, RPCArg::Default{true},
                  "Include BIP 32 derivation paths for public keys if we know them", positional_too},
                 {"finalize", RPCArg::Type::BOOL, RPCArg::Default{true}, "Also finalize inputs if possible",
                  positional_too},
             },
             RPCArgDisplayOptions{.oneline_description = "options"}},
            {"sighashtype", RPCArg::Type::STR, RPCArg::Default{"DEFAULT"}, "for backwards compatibility",
             RPCArgDisplayOptions{.hidden_from_help = true}},
            {"bip32derivs", RPCArg::Type::BOOL, RPCArg::Default{true}, "for backwards compatibility",
             RPCArgDisplayOptions{.hidden_from_help = true}},
            {"finalize", RPCArg::Type::BOOL, RPCArg::Default{true}, "for backwards compatibility",
             RPCArgDisplayOptions{.hidden_from_help = true}},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "psbt", "The base64-encoded partially signed transaction"},
                      {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                      {RPCResult::Type::ARR, "warnings", /*optional=*/true, "Warnings detected during processing",
                       {{RPCResult::Type::STR, "", ""}}},
                      {RPCResult::Type::STR_HEX, "hex", /*optional=*/true, "The hex-encoded network transaction if complete"},
                  }},
        RPCHelpExamples{CliHelpExample("walletprocesspsbt", "\"psbt\"")},
        WalletProcessPsbtHandler,
    };
}

// Creates a transaction from the given inputs and outputs, has the wallet add coins and change,
// and returns it as an unsigned PSBT. Signing is left to a later walletprocesspsbt call or to
// other signers. The option table is put together from the shared coin source options, the ones
// spelled out here and the shared funding options.
RPCHelpMan walletcreatefundedpsbt()
{
    // Starts from the list that send uses as well, so the coin source options read the same in
    // both commands.
    std::vector<RPCArg> options = CoinSourceOptionArgs();
    std::vector<RPCArg> more{
        {"changeAddress", RPCArg::Type::STR, RPCArg::DefaultText{"automatic"}, "The vessaro address to receive the change"},
        {"changePosition", RPCArg::Type::NUM, RPCArg::DefaultText{"random"}, "The index of the change output"},
        {"change_type", RPCArg::Type::STR, RPCArg::DefaultText{"set by -changetype"},
         "The output type to use. Only valid if changeAddress is not specified. Options are \"legacy\", "
         "\"p2sh-segwit\", \"bech32\", and \"bech32m\"."},
        {"includeWatching", RPCArg::Type::BOOL, RPCArg::DefaultText{"true for watch-only wallets, otherwise false"},
         "Also select inputs which are watch only"},
        {"lockUnspents", RPCArg::Type::BOOL, RPCArg::Default{false}, "Lock selected unspent outputs"},
        {"fee_rate", RPCArg::Type::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
         "Specify a fee rate in " + CURRENCY_ATOM + "/vB."},
        {"feeRate", RPCArg::Type::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
         "Specify a fee rate in " + CURRENCY_UNIT + "/kvB."},
        {"subtractFeeFromOutputs", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR},
         "The outputs to subtract the fee from.\n"
         "The fee will be equally deducted from the amount of each specified output.\n"
         "Those recipients will receive less vessaros than you enter in their corresponding amount field.\n"
         "If no outputs are specified here, the sender pays the fee.",
         {{"vout_index", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
           "The zero-based output index, before a change output is added."}}},
        {"max_tx_weight", RPCArg::Type::NUM, RPCArg::Default{MAX_STANDARD_TX_WEIGHT},
         "The maximum acceptable transaction weight.\n"
         "Transaction building will fail if this can not be satisfied."},
    };
    // The entries are moved, so "more" holds emptied objects afterwards and must not be read
    // again.
    for (RPCArg& arg : more) options.push_back(std::move(arg));
    // The range-for keeps the returned temporary vector alive for the whole loop, which makes
    // moving out of its elements valid.
    for (RPCArg& arg : FundingOptionArgs()) options.push_back(std::move(arg));

    const std::string outputs_example{"[{\"" + EXAMPLE_ADDRESSES[0] + "\":0.5}]"};
    return RPCHelpMan{
        "walletcreatefundedpsbt",
        "\nCreates and funds a transaction in the Partially Signed Transaction format.\n"
        "Implements the Creator and Updater roles.\n"
        "All existing inputs must either have their previous output transaction be in the wallet\n"
        "or be in the UTXO set. Solving data must be provided for non-wallet inputs.\n",
        {
            {"inputs", RPCArg::Type::ARR, RPCArg::Presence::OMITTED,
             "Leave empty to add inputs automatically. See add_inputs option.",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                      {"sequence", RPCArg::Type::NUM,
                       RPCArg::DefaultText{"depends on the value of the 'locktime' and 'options.replaceable' arguments"},
                       "The sequence number"},
                      {"weight", RPCArg::Type::NUM, RPCArg::DefaultText{"Calculated from wallet and solving data"},
                       "The maximum weight for this input, including the weight of the outpoint and sequence number. "
                       "Note that signature sizes are not guaranteed to be consistent, so the maximum DER signatures "
                       "size of 73 bytes should be used when considering ECDSA signatures.Remember to convert "
                       "serialized sizes to weight units when necessary."},
                  }},
             }},
            {"outputs", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED,
             "The outputs specified as key-value pairs.\n"
             "Each key may only appear once, i.e. there can only be one 'data' output, and no address may be "
             "duplicated.\n"
             "At least one output of either type must be specified.\n"
             "For compatibility reasons, a dictionary, which holds the key-value pairs directly, is also\n"
             "accepted as second parameter.",
             PaymentOutputsDoc(), RPCArgDisplayOptions{.no_type_check = true}},
            {"locktime", RPCArg::Type::NUM, RPCArg::DefaultText{"locktime close to block height to prevent fee sniping"},
             "Raw locktime. Non-0 value also locktime-activates inputs"},
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "", options,
             RPCArgDisplayOptions{.oneline_description = "options"}},
            {"bip32derivs", RPCArg::Type::BOOL, RPCArg::Default{true},
             "Include BIP 32 derivation paths for public keys if we know them"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "psbt", "The resulting raw transaction (base64-encoded string)"},
                      {RPCResult::Type::AMOUNT, "fee", "Fee in " + CURRENCY_UNIT + " the resulting transaction pays"},
                      {RPCResult::Type::NUM, "changepos", "The position of the added change output, or -1"},
                  }},
        RPCHelpExamples{
            "\nCreate a PSBT with automatically picked inputs that sends 0.5 " + CURRENCY_UNIT +
            " to an address and has a fee rate of 2 " + CURRENCY_ATOM + "/vB:\n" +
            CliHelpExample("walletcreatefundedpsbt", "\"[]\" '" + outputs_example +
                                                         "' 0 \"{\\\"add_inputs\\\":true,\\\"fee_rate\\\":2}\"") +
            "\nCreate the same PSBT as the above one instead using named arguments:\n" +
            CliHelpExample("-named walletcreatefundedpsbt", "outputs='" + outputs_example + "' add_inputs=true fee_rate=2")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            // Funding picks from the coins the wallet knows. Without the wait, a coin received or
            // spent in a block that the node has just connected could be missed or chosen wrongly.
            wallet->WaitUntilChainNotificationsProcessed();

            // A modifiable copy, because the input weights are written into it further down. With
            // no options given, an empty object makes the lookups below yield null.
            UniValue options{request.params[3].isNull() ? UniValue{UniValue::VOBJ} : request.params[3]};
            // An explicit option wins over the wallet-wide setting, false included. The choice is
            // passed on because it affects the sequence numbers of the inputs.
            const bool replaceable{options["replaceable"].isNull() ? wallet->m_walletrbf.load()
                                                                   : uv::GetBool(options["replaceable"])};
            // Builds the transaction from the caller's arguments. Its inputs, sequences and lock
            // time are kept for funding, while its outputs are dropped again below.
            CMutableTransaction tx{
                BuildRawTransaction(request.params[0], request.params[1], request.params[2], replaceable)};
            const UniValue outputs{NormalizeOutputsArg(request.params[1])};
            // The positions refer to the outputs in the order the caller gave them, before change
            // is added. With outputs [{"A": 0.5}, {"B": 0.2}] and positions [1], the fee is taken
            // from the 0.2 paid to B.
            const std::set<int> subtract{
                ParseSubtractFeePositions(options["subtractFeeFromOutputs"], outputs.getKeys())};
            const std::vector<PaymentRecipient> recipients{BuildPaymentRecipients(ParseRawOutputs(outputs), subtract)};

            CoinControl coin_control;
            // Naming at least one input means the wallet doesn't add more by default. Options are
            // read later, in FundTransaction, where add_inputs can ask for something else. This
            // line therefore has to come before that call.
            coin_control.m_allow_other_inputs = tx.vin.empty();
            // Weights are given per input in the first argument but are looked up in the options
            // during funding, so they are carried over here.
            CopyInputWeightsToOptions(request.params[0], options);
            // The payments now travel as recipients, which also hold the subtract-fee marks. The
            // outputs in tx would state them a second time.
            tx.vout.clear();
            const CreatedTransaction funded{
                FundTransaction(*wallet, tx, recipients, options, coin_control, /*override_min_fee=*/true)};

            // The funded transaction is immutable, so a copy is needed for setting the lock time.
            CMutableTransaction funded_tx{*funded.tx};
            // Applies only when the caller gave no lock time. An explicit 0 isn't null, so it is
            // kept as given. The step must come before the PSBT is built, because the PSBT takes
            // its own copy of the transaction.
            if (request.params[2].isNull()) MaybeSetAntiFeeSnipingLockTime(*wallet, funded_tx);

            PartiallySignedTransaction psbtx{funded_tx};
            const bool bip32derivs{request.params[4].isNull() ? true : uv::GetBool(request.params[4])};
            bool complete{true};
            // Adds the wallet's input data and, if asked, the key paths, but no signatures. That
            // is why no unlocked wallet is demanded anywhere in this handler. The complete flag is
            // required by the call and isn't reported.
            if (const auto err{wallet->FillTransactionPSBT(psbtx, complete, SIGHASH_ALL, /*sign=*/false, bip32derivs,
                                                           /*n_signed=*/nullptr, /*finalize=*/true)}) {
                throw MakePSBTRPCError(*err);
            }

            UniValue result{UniValue::VOBJ};
            result.pushKV("psbt", EncodePsbtBase64(psbtx));
            result.pushKV("fee", AmountToJSONValue(funded.fee));
            // Without change the field is -1, which can't be mistaken for a position since those
            // start at 0.
            result.pushKV("changepos", funded.change_position ? static_cast<int64_t>(*funded.change_position) : -1);
            return result;
        },
    };
}

} // namespace wallet
