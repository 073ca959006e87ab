// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Funding a partly built transaction from the wallet (fundrawtransaction, walletcreatefundedpsbt,
// send) and finishing a funded one (send, sendall).

#include <wallet/rpc/spend.h>

#include <addresstype.h>
#include <consensus/consensus.h>
#include <core_read.h>
#include <core_write.h>
#include <key_io.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <psbt_signing.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <wallet/coincontrol.h>
#include <wallet/rpc/util.h>
#include <wallet/spend.h>
#include <wallet/wallet.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

// Turns a caller's outputs and JSON options into a funded transaction, and completes one by
// signing it. Fundrawtransaction decodes the hex, moves the outputs into a recipient list and
// calls FundTransaction, which checks the options, writes them into a shared CoinControl and hands
// everything to the wallet's coin selection. FinishFundedTransaction is the later step: it fills
// and signs a PSBT, then commits the result or returns it. The argument list built here holds the
// fee and solving-data options, which fundrawtransaction appends to its own.
std::vector<RPCArg> FundingOptionArgs()
{
    return {
        {"conf_target", RPCArg::Type::NUM, RPCArg::DefaultText{"wallet -txconfirmtarget"},
         "Confirmation target in blocks", RPCArgDisplayOptions{.also_positional = true}},
        {"estimate_mode", RPCArg::Type::STR, RPCArg::Default{"unset"}, EstimateModeDescription(),
         RPCArgDisplayOptions{.also_positional = true}},
        {"replaceable", RPCArg::Type::BOOL, RPCArg::DefaultText{"wallet default"},
         "Marks this transaction as BIP125-replaceable.\n"
         "Allows this transaction to be replaced by a transaction with higher fees"},
        {"solving_data", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED,
         "Keys and scripts needed for producing a final transaction with a dummy signature.\n"
         "Used for fee estimation during coin selection.",
         {
             {"pubkeys", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR}, "Public keys involved in this transaction.",
              {{"pubkey", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, "A public key"}}},
             {"scripts", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR}, "Scripts involved in this transaction.",
              {{"script", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, "A script"}}},
             {"descriptors", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR},
              "Descriptors that provide solving data for this transaction.",
              {{"descriptor", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "A descriptor"}}},
         }},
    };
}

// Throws for the first old name found in table order, so options holding both feeRate and
// changeAddress report feeRate. The fundrawtransaction handler does not call this, because that
// command still documents and accepts the camelCase names.
void RefuseCamelCaseFundingOptions(const UniValue& options)
{
    static const std::pair<const char*, const char*> refused[]{
        {"feeRate", "fee_rate (qnt/vB)"},
        {"changeAddress", "change_address"},
        {"changePosition", "change_position"},
        {"includeWatching", "include_watching"},
        {"lockUnspents", "lock_unspents"},
        {"subtractFeeFromOutputs", "subtract_fee_from_outputs"},
    };
    // Null, a boolean or another non-object has no keys to refuse, so it passes through for other
    // code to judge.
    if (!options.isObject()) return;
    for (const auto& [key, replacement] : refused) {
        if (options.exists(key)) {
            // Wrapping the literal in std::string compares the characters rather than two
            // pointers. For feeRate the advice is built from CURRENCY_ATOM at run time; the other
            // keys take their text straight from the table.
            const std::string use{key == std::string{"feeRate"} ? "fee_rate (" + CURRENCY_ATOM + "/vB)" : replacement};
            throw MakeJSONRPCError(BAD_PARAMETER, "Use " + use + " instead of " + key);
        }
    }
}

namespace {

/** The option keys of the funding routine and their JSON types; keys it does not act on are
 *  accepted for the commands that read them. Checked in byte order of the names. */
const std::map<std::string, ExpectedJSONType>& FundingOptionTypes()
{
    // Built once and shared by later calls. FundTransaction checks against it in strict mode, so a
    // new option must be added here before any code below can read it. Both spellings of a renamed
    // option need an entry. The two fee rates name no single JSON type, since their values are
    // parsed further on.
    static const std::map<std::string, ExpectedJSONType> types{
        {"add_inputs", {false, UniValue::VBOOL}},
        {"include_unsafe", {false, UniValue::VBOOL}},
        {"add_to_wallet", {false, UniValue::VBOOL}},
        {"changeAddress", {false, UniValue::VSTR}},
        {"change_address", {false, UniValue::VSTR}},
        {"changePosition", {false, UniValue::VNUM}},
        {"change_position", {false, UniValue::VNUM}},
        {"change_type", {false, UniValue::VSTR}},
        {"includeWatching", {false, UniValue::VBOOL}},
        {"include_watching", {false, UniValue::VBOOL}},
        {"inputs", {false, UniValue::VARR}},
        {"lockUnspents", {false, UniValue::VBOOL}},
        {"lock_unspents", {false, UniValue::VBOOL}},
        {"locktime", {false, UniValue::VNUM}},
        {"fee_rate", {true, UniValue::VNULL}},
        {"feeRate", {true, UniValue::VNULL}},
        {"psbt", {false, UniValue::VBOOL}},
        {"solving_data", {false, UniValue::VOBJ}},
        {"subtractFeeFromOutputs", {false, UniValue::VARR}},
        {"subtract_fee_from_outputs", {false, UniValue::VARR}},
        {"replaceable", {false, UniValue::VBOOL}},
        {"conf_target", {false, UniValue::VNUM}},
        {"min_conf", {false, UniValue::VNUM}},
        {"estimate_mode", {false, UniValue::VSTR}},
        {"minconf", {false, UniValue::VNUM}},
        {"maxconf", {false, UniValue::VNUM}},
        {"input_weights", {false, UniValue::VARR}},
        {"max_tx_weight", {false, UniValue::VNUM}},
        {"segwit_inputs_only", {false, UniValue::VBOOL}},
    };
    return types;
}

/** The value of the snake_case key when present, else of its older camelCase name. */
const UniValue& EitherKey(const UniValue& options, const char* snake, const char* camel)
{
    // With both spellings present the snake_case one wins and the other is ignored. With neither,
    // the lookup yields a null value, which matters for include_watching, where the null is passed
    // on for the wallet's default to be worked out. The result refers into the options, so it must
    // not outlive them.
    return options.exists(snake) ? options[snake] : options[camel];
}

// Collects public keys, scripts and descriptors into the one external provider of the coin
// control, so that inputs the wallet does not own can be sized for fees. The three lists add to
// each other, and any malformed entry aborts the call with an exception.
void ReadSolvingData(const UniValue& solving_data, CoinControl& coin_control)
{
    // A reference, so the lists below are read in place and entries already in the provider are
    // added to, not replaced.
    const UniValue& data{uv::GetObj(solving_data)};
    FlatSigningProvider& provider{coin_control.m_external_provider};
    if (data.exists("pubkeys")) {
        for (const UniValue& text : uv::GetValues(uv::GetArray(data["pubkeys"]))) {
            const CPubKey pubkey{ParsePubKeyHex(uv::GetStr(text))};
            provider.m_pubkeys.emplace(pubkey.GetKeyId(), pubkey);
            // Each key also registers its P2WPKH script under the script's ID. A P2SH output
            // wrapping that witness program is looked up by this ID, so the caller can give just
            // the key and need not list the redeem script as well.
            const CScript script{DestinationToScript(WitnessV0KeyHash{pubkey.GetKeyId()})};
            provider.m_scripts.emplace(ComputeScriptId(script), script);
        }
    }
    if (data.exists("scripts")) {
        for (const UniValue& text : uv::GetValues(uv::GetArray(data["scripts"]))) {
            const std::string& hex{uv::GetStr(text)};
            // Checked before decoding so that bad text is reported with the offending string
            // rather than turned into a wrong or empty script.
            if (!IsHexString(hex)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, tinyformat::formatString("'%s' is not hex", hex));
            const std::vector<unsigned char> bytes{HexToBytes(hex)};
            const CScript script(bytes.begin(), bytes.end());
            provider.m_scripts.emplace(ComputeScriptId(script), script);
        }
    }
    if (data.exists("descriptors")) {
        // Every descriptor text gets its own temporary provider, which is merged into the shared
        // one only after its parsing and expansion are done.
        for (const UniValue& value : uv::GetValues(uv::GetArray(data["descriptors"]))) {
            const std::string& text{uv::GetStr(value)};
            // Bounded before parsing: a multipath expansion grows with the square of the text.
            CheckDescriptorTextLength(text);
            FlatSigningProvider parsed;
            std::string error;
            const std::vector<std::unique_ptr<Descriptor>> descs{
                ParseDescriptor(text, parsed, error, /*require_checksum=*/true)};
            // An empty list is how the parser signals failure, with the reason in the error
            // string. A missing checksum also ends here, because the parser is told to require
            // one.
            if (descs.empty()) {
                throw MakeJSONRPCError(BAD_PARAMETER,
                                       tinyformat::formatString("Unable to parse descriptor '%s': %s", text, error));
            }
            // One text can yield several descriptors, as a multipath one does, and each of them
            // has to be expanded.
            for (const std::unique_ptr<Descriptor>& desc : descs) {
                std::vector<CScript> scripts;
                // Expands at index 0 only, so a ranged descriptor contributes the data of its
                // first position. The provider named parsed serves both as the source of keys and
                // as the place where the expansion's solving data goes; the script list itself is
                // dropped.
                desc->ExpandScripts(0, parsed, scripts, parsed);
            }
            provider.MergeFrom(std::move(parsed));
        }
    }
}

// Records a caller-supplied maximum weight per outpoint, which spares the wallet from having to
// work out the size of that input. Values are weight units, not bytes, and both limits are
// inclusive.
void ReadInputWeights(const UniValue& weights, CoinControl& coin_control)
{
    // An input with an empty input script and witness: outpoint, script length and sequence, scaled,
    // plus the empty witness.
    constexpr int64_t MIN_INPUT_WEIGHT{(32 + 4 + 1 + 4) * WITNESS_SCALE_FACTOR + 1};
    for (const UniValue& entry : uv::GetValues(uv::GetArray(weights))) {
        const uint256 txid{ParseHashField(entry, "txid")};
        const UniValue& vout_value{entry["vout"]};
        // The type is tested first so that an absent key gives this message; looking up a missing
        // key yields null, which is not a number.
        if (!vout_value.isNum()) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, missing vout key");
        const int vout{uv::GetInt32(vout_value)};
        // Must come before the cast to uint32_t below, where -1 would turn into index 4294967295.
        if (vout < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, vout cannot be negative");
        const UniValue& weight_value{entry["weight"]};
        if (!weight_value.isNum()) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, missing weight key");
        const int64_t weight{uv::GetInt64(weight_value)};
        // The floor is 41 bytes times 4, which is 164, plus 1 for the empty witness count. A
        // weight of 165 is therefore accepted and 164 is refused. The figures in the message are
        // fixed text and have to be kept in step with the constant.
        if (weight < MIN_INPUT_WEIGHT) {
            throw MakeJSONRPCError(BAD_PARAMETER,
                                   "Invalid parameter, weight cannot be less than 165 (41 bytes (size of outpoint + "
                                   "sequence + empty scriptSig) * 4 (witness scaling factor)) + 1 (empty witness)");
        }
        // An input heavier than a whole standard transaction could not fit in one, so it is
        // refused here instead of failing later in coin selection.
        if (weight > MAX_STANDARD_TX_WEIGHT) {
            throw MakeJSONRPCError(BAD_PARAMETER,
                                   tinyformat::formatString("Invalid parameter, weight cannot be greater than the maximum "
                                                      "standard tx weight of %d",
                                                      MAX_STANDARD_TX_WEIGHT));
        }
        coin_control.SetInputWeight(COutPoint{Txid::FromUint256(txid), static_cast<uint32_t>(vout)}, weight);
    }
}

} // namespace

// Applies the options to coin_control in place and then funds the transaction. The caller must
// have moved the outputs out of tx into recipients, and may preset coin_control with defaults that
// the options override. Errors are thrown as JSON-RPC errors, and a throw can leave coin_control
// partly filled, so it should not be reused after one. The flag override_min_fee is passed only to
// ApplyFeeOptions.
CreatedTransaction FundTransaction(CWallet& wallet, const CMutableTransaction& tx,
                                   const std::vector<PaymentRecipient>& recipients, const UniValue& options_in,
                                   CoinControl& coin_control, bool override_min_fee)
{
    // Options of another JSON type (a number, a string, an array) hold no members.
    static const UniValue no_members{UniValue::VOBJ};
    // Null, booleans and objects keep their own meaning; a number, string or array is treated as
    // an empty object. Such a value therefore takes the object branch below with no keys set,
    // while null and booleans take the short branch.
    const UniValue& options{options_in.isNull() || options_in.isBool() || options_in.isObject() ? options_in
                                                                                                 : no_members};
    // Outputs are read from recipients alone. Any left in tx would be a mistake of the calling
    // code, not of the user, hence an internal check instead of a parameter error.
    CHECK_NONFATAL(tx.vout.empty());
    // Comes before any option is applied or input selected, so that coin selection works from a
    // wallet that has caught up with pending chain notifications. It also runs before this
    // function takes the wallet mutex.
    wallet.WaitUntilChainNotificationsProcessed();

    // Left empty unless the caller names a position, which leaves the placement of change to the
    // funding code.
    std::optional<unsigned int> change_position;
    bool lock_unspents{false};
    // This branch touches only the watch-only setting. ApplyFeeOptions is not called, so fee
    // settings stay as the caller's coin_control holds them.
    if (options.isNull() || options.isBool()) {
        // A boolean in place of the object is the older includeWatching form.
        coin_control.m_include_watch_only = options.isBool() ? options.get_bool() : ReadIncludeWatchOnlyArg(options, wallet);
    } else {
        // Runs ahead of every read, so an unknown key or a wrong type fails before any setting has
        // been changed. Null values are let through by this check.
        CheckObjectFieldTypes(options, FundingOptionTypes(), /*allow_null=*/true, /*strict=*/true);
        if (options.exists("add_inputs")) coin_control.m_allow_other_inputs = uv::GetBool(options["add_inputs"]);
        if (options.exists("segwit_inputs_only")) {
            coin_control.m_segwit_inputs_only = uv::GetBool(options["segwit_inputs_only"]);
        }
        // Kept for the change_type test below, because a fixed address already determines the
        // output type and the two options would conflict.
        const bool has_change_address{options.exists("changeAddress") || options.exists("change_address")};
        if (has_change_address) {
            const OutputDestination dest{DecodeAddress(uv::GetStr(EitherKey(options, "change_address", "changeAddress")))};
            // Decoding bad text gives an invalid destination instead of throwing, so this test has
            // to come before the address is stored.
            if (!IsValidDestination(dest)) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Change address must be a valid vessaro address");
            }
            coin_control.m_change_destination = dest;
        }
        if (options.exists("changePosition") || options.exists("change_position")) {
            const int position{uv::GetInt32(EitherKey(options, "change_position", "changePosition"))};
            // The upper bound is inclusive since change is one extra output. With two recipients,
            // positions 0, 1 and 2 are valid and 2 puts the change last; 3 is refused. The sign is
            // tested first because the cast to size_t would make a negative number huge.
            if (position < 0 || static_cast<size_t>(position) > recipients.size()) {
                throw MakeJSONRPCError(BAD_PARAMETER, "changePosition out of bounds");
            }
            change_position = static_cast<unsigned int>(position);
        }
        if (options.exists("change_type")) {
            if (has_change_address) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Cannot specify both change address and address type options");
            }
            const std::string& name{uv::GetStr(options["change_type"])};
            const std::optional<OutputType> type{ParseOutputTypeName(name)};
            if (!type) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, tinyformat::formatString("Unknown change type '%s'", name));
            coin_control.m_change_type = *type;
        }
        // Assigned even when neither spelling is given. The null from EitherKey then lets
        // ReadIncludeWatchOnlyArg choose from the wallet, so a value preset by the caller does not
        // survive.
        coin_control.m_include_watch_only =
            ReadIncludeWatchOnlyArg(EitherKey(options, "include_watching", "includeWatching"), wallet);
        if (options.exists("lockUnspents") || options.exists("lock_unspents")) {
            lock_unspents = uv::GetBool(EitherKey(options, "lock_unspents", "lockUnspents"));
        }
        if (options.exists("include_unsafe")) coin_control.m_include_unsafe_inputs = uv::GetBool(options["include_unsafe"]);
        // An explicit feeRate excludes the other three ways of steering the fee: fee_rate,
        // conf_target and estimate_mode. The test is for the key's presence, whatever its value.
        if (options.exists("feeRate")) {
            if (options.exists("fee_rate")) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Cannot specify both fee_rate (" + CURRENCY_ATOM + "/vB) and feeRate (" +
                                                          CURRENCY_UNIT + "/kvB)");
            }
            if (options.exists("conf_target")) {
                throw MakeJSONRPCError(BAD_PARAMETER,
                                       "Cannot specify both conf_target and feeRate. Please provide either a "
                                       "confirmation target in blocks for automatic fee estimation, or an explicit "
                                       "fee rate.");
            }
            if (options.exists("estimate_mode")) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Cannot specify both estimate_mode and feeRate");
            }
            // The amount is taken per 1000 virtual bytes, unlike fee_rate, which is per single
            // virtual byte.
            coin_control.m_fee_rate = CFeeRate{AmountFromJSONValue(options["feeRate"])};
            // Set for any feeRate, independently of override_min_fee, so that the explicit rate is
            // used as given.
            coin_control.m_override_fee_rate = true;
        }
        if (options.exists("replaceable")) coin_control.m_signal_rbf = uv::GetBool(options["replaceable"]);
        // The minimum depth has to be settled before maxconf is read, since that option is
        // compared with it.
        if (options.exists("minconf")) {
            coin_control.m_min_depth = uv::GetInt32(options["minconf"]);
            if (coin_control.m_min_depth < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Negative minconf");
        }
        if (options.exists("min_conf")) {
            // Both names write the same field, so giving both is refused rather than letting the
            // later one win silently.
            if (options.exists("minconf")) {
                throw MakeJSONRPCError(BAD_PARAMETER, "min_conf and minconf options should not both be set. Use "
                                                      "minconf (min_conf is deprecated).");
            }
            coin_control.m_min_depth = uv::GetInt32(options["min_conf"]);
            if (coin_control.m_min_depth < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Negative min_conf");
        }
        if (options.exists("maxconf")) {
            coin_control.m_max_depth = uv::GetInt32(options["maxconf"]);
            // The comparison uses whatever minimum is in force, including one preset by the caller
            // when no minconf was given. For example, minconf 6 with maxconf 3 fails with "3 < 6",
            // while equal values are accepted and select exactly that depth.
            if (coin_control.m_max_depth < coin_control.m_min_depth) {
                throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("maxconf can't be lower than minconf: %d < %d",
                                                                         coin_control.m_max_depth,
                                                                         coin_control.m_min_depth));
            }
        }
        // Held only to the end of this branch, which covers ApplyFeeOptions. It is released before
        // the funding call, so this function does not hold the mutex across coin selection.
        LOCK(wallet.m_wallet_mutex);
        // Missing keys arrive as null. After a feeRate all three values are null, because the
        // checks above have refused the combinations.
        ApplyFeeOptions(wallet, coin_control, options["conf_target"], options["estimate_mode"], options["fee_rate"],
                        override_min_fee);
    }

    // Null and boolean options also reach this point, so these three reads test for an object
    // again.
    if (options.isObject() && options.exists("solving_data")) ReadSolvingData(options["solving_data"], coin_control);
    if (options.isObject() && options.exists("input_weights")) ReadInputWeights(options["input_weights"], coin_control);
    if (options.isObject() && options.exists("max_tx_weight")) {
        coin_control.m_max_tx_weight = uv::GetInt32(options["max_tx_weight"]);
    }
    // Tested after the options, so a bad option is reported first. With no recipients a change
    // position of 0 still passes its range check and the call ends here.
    if (recipients.empty()) throw MakeJSONRPCError(BAD_PARAMETER, "TX must have at least one output");

    util::Result<CreatedTransaction> funded{
        FundWalletTransaction(wallet, tx, recipients, change_position, lock_unspents, coin_control)};
    // Funding failures, such as too little money, come back as a result and not as an exception.
    // The untranslated text is used so that RPC clients see the same message in every locale.
    if (!funded) throw MakeJSONRPCError(WALLET_FAILURE, util::ErrorString(funded).original);
    // Dereferencing the result gives an lvalue, so the explicit move is what avoids copying the
    // transaction.
    return std::move(*funded);
}

namespace {

/** fundrawtransaction: inputs and at most one change output added to the caller's transaction. */
UniValue FundRawTransactionHandler(const RPCHelpMan&, const JSONRPCRequest& request)
{
    // The shared pointer keeps the wallet alive until the handler returns, even if it is unloaded
    // meanwhile.
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
    CHECK_NONFATAL(wallet);

    // The two flags encode three cases. When iswitness is absent both decodings may be tried; true
    // allows only the witness form, and false allows only the form without witness.
    const bool try_witness{request.params[2].isNull() ? true : uv::GetBool(request.params[2])};
    const bool try_no_witness{request.params[2].isNull() ? true : !uv::GetBool(request.params[2])};
    CMutableTransaction tx;
    if (!DecodeHexTransaction(tx, uv::GetStr(request.params[0]), try_no_witness, try_witness)) {
        throw MakeJSONRPCError(DECODE_FAILED, "TX decode failed");
    }
    const UniValue options{request.params[1]};

    std::vector<std::pair<OutputDestination, CAmount>> outputs;
    // One entry is added per output, in order, even if its script has no address form, since the
    // return value is not consulted. The fee positions parsed below index into this list, so
    // skipping an output would shift the deduction to the wrong one.
    for (const CTxOut& out : tx.vout) {
        OutputDestination dest;
        ScriptToDestination(out.scriptPubKey, dest);
        outputs.emplace_back(dest, out.nValue);
    }
    // Numbers name output positions; a string can only match the placeholder of every output.
    const std::vector<std::string> labels(tx.vout.size(), "dummy");
    const UniValue no_instructions;
    // The list is consumed here and carried in the recipients; FundTransaction only checks the
    // type of the key. Null or boolean options mean that no output pays the fee.
    const std::set<int> subtract{ParseSubtractFeePositions(
        options.isObject() ? options["subtractFeeFromOutputs"] : no_instructions, labels)};
    const std::vector<PaymentRecipient> recipients{BuildPaymentRecipients(outputs, subtract)};

    CoinControl coin_control;
    // Set before the options are read so that an add_inputs value of false can still turn it off.
    coin_control.m_allow_other_inputs = true;
    // Has to follow the loop that copied the outputs and precede FundTransaction, which insists on
    // an empty list.
    tx.vout.clear();
    const CreatedTransaction funded{
        FundTransaction(*wallet, tx, recipients, options, coin_control, /*override_min_fee=*/true)};

    UniValue result{UniValue::VOBJ};
    result.pushKV("hex", EncodeTransactionHex(*funded.tx));
    result.pushKV("fee", AmountToJSONValue(funded.fee));
    // The value -1 stands for no change output, for instance when the inputs match the amount and
    // fee closely enough that none was added.
    result.pushKV("changepos", funded.change_position ? static_cast<int64_t>(*funded.change_position) : -1);
    return result;
}

} // namespace

// Builds the help text, argument checks and handler binding. The options argument skips the type
// check because a plain boolean is also accepted there. The option list is documentation and
// named-argument data; the types actually enforced are those in FundingOptionTypes, so the two
// need to agree.
RPCHelpMan fundrawtransaction()
{
    std::vector<RPCArg> options{
        {"add_inputs", RPCArg::Type::BOOL, RPCArg::Default{true},
         "For a transaction with existing inputs, automatically include more if they are not enough."},
        {"include_unsafe", RPCArg::Type::BOOL, RPCArg::Default{false},
         "Include inputs that are not safe to spend (unconfirmed transactions from outside keys and unconfirmed "
         "replacement transactions).\n"
         "Warning: the resulting transaction may become invalid if one of the unsafe inputs disappears.\n"
         "If that happens, you will need to fund the transaction with different inputs and republish it."},
        {"minconf", RPCArg::Type::NUM, RPCArg::Default{0},
         "If add_inputs is specified, require inputs with at least this many confirmations."},
        {"maxconf", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
         "If add_inputs is specified, require inputs with at most this many confirmations."},
        {"changeAddress", RPCArg::Type::STR, RPCArg::DefaultText{"automatic"},
         "The vessaro address to receive the change"},
        {"changePosition", RPCArg::Type::NUM, RPCArg::DefaultText{"random"}, "The index of the change output"},
        {"change_type", RPCArg::Type::STR, RPCArg::DefaultText{"set by -changetype"},
         "The output type to use. Only valid if changeAddress is not specified. Options are \"legacy\", "
         "\"p2sh-segwit\", \"bech32\", and \"bech32m\"."},
        {"includeWatching", RPCArg::Type::BOOL, RPCArg::DefaultText{"true for watch-only wallets, otherwise false"},
         "Also select inputs which are watch only.\n"
         "Only solvable inputs can be used. Watch-only destinations are solvable if the public key and/or output "
         "script was imported,\n"
         "e.g. with 'importpubkey' or 'importmulti' with the 'pubkeys' or 'desc' field."},
        {"lockUnspents", RPCArg::Type::BOOL, RPCArg::Default{false}, "Lock selected unspent outputs"},
        {"fee_rate", RPCArg::Type::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
         "Specify a fee rate in " + CURRENCY_ATOM + "/vB."},
        {"feeRate", RPCArg::Type::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
         "Specify a fee rate in " + CURRENCY_UNIT + "/kvB."},
        {"subtractFeeFromOutputs", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR},
         "The integers.\n"
         "The fee will be equally deducted from the amount of each specified output.\n"
         "Those recipients will receive less vessaros than you enter in their corresponding amount field.\n"
         "If no outputs are specified here, the sender pays the fee.",
         {{"vout_index", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
           "The zero-based output index, before a change output is added."}}},
        {"input_weights", RPCArg::Type::ARR, RPCArg::Presence::OMITTED, "Inputs and their corresponding weights",
         {
             {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
              {
                  {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                  {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output index"},
                  {"weight", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
                   "The maximum weight for this input, including the weight of the outpoint and sequence number. "
                   "Note that serialized signature sizes are not guaranteed to be consistent, so the maximum DER "
                   "signatures size of 73 bytes should be used when considering ECDSA signatures.Remember to "
                   "convert serialized sizes to weight units when necessary."},
              }},
         }},
        {"max_tx_weight", RPCArg::Type::NUM, RPCArg::Default{MAX_STANDARD_TX_WEIGHT},
         "The maximum acceptable transaction weight.\n"
         "Transaction building will fail if this can not be satisfied."},
        {"segwit_inputs_only", RPCArg::Type::BOOL, RPCArg::Default{false},
         "Whether to only use segwit inputs for transaction."},
    };
    // The returned vector is a temporary that lives for the whole loop, so its elements can be
    // moved out instead of copied.
    for (RPCArg& arg : FundingOptionArgs()) options.push_back(std::move(arg));

    return RPCHelpMan{
        "fundrawtransaction",
        "\nIf the transaction has no inputs, they will be automatically selected to meet its out value.\n"
        "It will add at most one change output to the outputs.\n"
        "No existing outputs will be modified unless \"subtractFeeFromOutputs\" is specified.\n"
        "Note that inputs which were signed may need to be resigned after completion since in/outputs have been "
        "added.\n"
        "The inputs added will not be signed, use signrawtransactionwithkey\n"
        "or signrawtransactionwithwallet for that.\n"
        "All existing inputs must either have their previous output transaction be in the wallet\n"
        "or be in the UTXO set. Solving data must be provided for non-wallet inputs.\n"
        "Note that all inputs selected must be of standard form and P2SH scripts must be\n"
        "in the wallet using importaddress or addmultisigaddress (to calculate fees).\n"
        "You can see whether this is the case by checking the \"solvable\" field in the listunspent output.\n"
        "Only pay-to-pubkey, multisig, and P2SH versions thereof are currently supported for watch-only.\n"
        "Note that if specifying an exact fee rate, the resulting transaction may have a higher fee rate\n"
        "if the transaction has unconfirmed inputs. This is because the wallet will attempt to make the\n"
        "entire package have the given fee rate, not the resulting transaction.\n",
        {
            {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The hex string of the raw transaction"},
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED,
             "For backward compatibility: passing in a true instead of an object will result in "
             "{\"includeWatching\":true}",
             options, RPCArgDisplayOptions{.no_type_check = true, .oneline_description = "options"}},
            {"iswitness", RPCArg::Type::BOOL, RPCArg::DefaultText{"depends on heuristic tests"},
             "Whether the transaction hex is a serialized witness transaction.\n"
             "If iswitness is not present, heuristic tests will be used in decoding.\n"
             "If true, only witness deserialization will be tried.\n"
             "If false, only non-witness deserialization will be tried.\n"
             "This boolean should reflect whether the transaction has inputs\n"
             "(e.g. fully valid, or on-chain transactions), if known by the caller."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR_HEX, "hex", "The resulting raw transaction (hex-encoded string)"},
                      {RPCResult::Type::AMOUNT, "fee", "Fee in " + CURRENCY_UNIT + " the resulting transaction pays"},
                      {RPCResult::Type::NUM, "changepos", "The position of the added change output, or -1"},
                  }},
        RPCHelpExamples{"\nCreate a transaction with no inputs\n" +
                        CliHelpExample("createrawtransaction", "\"[]\" \"{\\\"myaddress\\\":0.01}\"") +
                        "\nAdd sufficient unsigned inputs to meet the output value\n" +
                        CliHelpExample("fundrawtransaction", "\"rawtransactionhex\"") + "\nSign the transaction\n" +
                        CliHelpExample("signrawtransactionwithwallet", "\"fundedtransactionhex\"") +
                        "\nSend the transaction\n" + CliHelpExample("sendrawtransaction", "\"signedtransactionhex\"")},
        FundRawTransactionHandler,
    };
}

// Signs tx as far as the wallet can and reports the outcome. By default a complete transaction is
// committed and only its txid is returned. With psbt set to true, or add_to_wallet set to false,
// nothing is committed, and the PSBT, txid and hex come back. If signatures are missing, the reply
// holds the PSBT and complete set to false.
UniValue FinishFundedTransaction(CWallet& wallet, const UniValue& options, CMutableTransaction& tx)
{
    // Done before the PSBT is built, because the PSBT copies tx and signatures cover the lock
    // time. A change made later would not reach the copy, or would invalidate the signatures. A
    // locktime given by the caller, even 0, is left alone.
    if (!options.exists("locktime")) MaybeSetAntiFeeSnipingLockTime(wallet, tx);

    PartiallySignedTransaction psbtx{tx};
    bool complete{false};
    // The data pass adds previous outputs, scripts and key origins; signatures come in the second.
    (void)wallet.FillTransactionPSBT(psbtx, complete, /*sighash_type=*/0, /*sign=*/false, /*bip32derivs=*/true);
    std::vector<bilingual_str> warnings;
    // Only this pass has its error reported. It signs and finalizes what it can; signatures the
    // wallet cannot provide are not an error in themselves but show up as an incomplete result
    // below.
    if (const auto err{wallet.FillTransactionPSBT(psbtx, complete, /*sighash_type=*/0, /*sign=*/true,
                                                  /*bip32derivs=*/false, /*n_signed=*/nullptr, /*finalize=*/true,
                                                  &warnings)}) {
        throw MakePSBTRPCError(*err);
    }
    CMutableTransaction final_tx;
    // Overwrites the flag set by the wallet. What counts is whether every input is final and a
    // network transaction can be extracted, including inputs that were finalized elsewhere.
    complete = FinalizeAndExtractPSBT(psbtx, final_tx);

    // Absent keys mean no PSBT requested and add to the wallet, which together give the commit
    // path.
    const bool psbt_opt_in{options.exists("psbt") && uv::GetBool(options["psbt"])};
    const bool add_to_wallet{options.exists("add_to_wallet") ? uv::GetBool(options["add_to_wallet"]) : true};

    std::string hex;
    CTransactionRef final_ref;
    if (complete) {
        // Moves final_tx away, so later code must use final_ref, which stays null when the
        // transaction is incomplete.
        final_ref = MakeTransactionRef(std::move(final_tx));
        hex = EncodeTransactionHex(*final_ref);
        // Requires a complete transaction, add_to_wallet and no request for a PSBT. Asking for the
        // PSBT thus holds the transaction back even when add_to_wallet is explicitly true.
        if (add_to_wallet && !psbt_opt_in) {
            bilingual_str warning;
            wallet.CommitTransaction(final_ref, {}, {}, &warning);
            // The commit can succeed and still leave a message. It joins the signing warnings,
            // which is why the warnings field is written only after this step.
            if (!warning.original.empty()) warnings.push_back(warning);
        }
    }

    UniValue result{UniValue::VOBJ};
    AppendWarningsField(warnings, result);
    // Returned whenever the caller still has something to do: sign further, inspect the result or
    // broadcast it.
    if (psbt_opt_in || !complete || !add_to_wallet) result.pushKV("psbt", EncodePsbtBase64(psbtx));
    if (complete) {
        // Reads final_ref, which is set only in the complete case. An incomplete transaction gets
        // no txid here, since inputs with a non-empty input script would still change it.
        result.pushKV("txid", final_ref->GetHash().GetHex());
        if (!add_to_wallet || psbt_opt_in) result.pushKV("hex", hex);
    }
    result.pushKV("complete", complete);
    return result;
}

} // namespace wallet
