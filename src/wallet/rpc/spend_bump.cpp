// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// bumpfee and psbtbumpfee: one definition builder and one handler for both.

#include <wallet/rpc/spend.h>

#include <common/messages.h>
#include <core_write.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <txmempool.h>
#include <univalue.h>
#include <util/check.h>
#include <wallet/coincontrol.h>
#include <wallet/feebumper.h>
#include <wallet/rpc/util.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wallet {
namespace {

/** The JSON-RPC code of a failed fee-bump creation. */
int BumpErrorCode(feebumper::BumpResult result)
{
    // Only the refusal of a failed creation passes through here; signing and commit failures in
    // BumpFeeHandler report WALLET_FAILURE directly. A result with no case of its own becomes
    // GENERAL_FAILURE, so a newly added enumerator needs a case here if callers should be able to
    // tell it apart.
    switch (result) {
    case feebumper::BumpResult::INVALID_ADDRESS_OR_KEY: return BAD_ADDRESS_OR_KEY;
    case feebumper::BumpResult::INVALID_REQUEST: return INVALID_REQUEST;
    case feebumper::BumpResult::INVALID_PARAMETER: return BAD_PARAMETER;
    case feebumper::BumpResult::WALLET_ERROR: return WALLET_FAILURE;
    default: return GENERAL_FAILURE;
    }
}

/** The first collected error's untranslated text (the fee bumper always collects one on failure). */
std::string FirstError(const std::vector<bilingual_str>& errors)
{
    // Calling front() on an empty vector is undefined behaviour, so an empty list gives an empty
    // message instead.
    return errors.empty() ? std::string{} : errors.front().original;
}

// Runs both commands in one sequence: read the options into a coin control, wait for the chain
// notifications, check the original transaction, build the replacement, then either sign and
// commit it or wrap it as a PSBT. `want_psbt` decides the last step and also loosens two checks:
// the refusal of wallets without private keys, and require_mine. Every refusal is thrown as a
// JSON-RPC error.
UniValue BumpFeeHandler(const JSONRPCRequest& request, bool want_psbt)
{
    // The shared pointer keeps the wallet object alive until the handler returns, including the
    // stretches where its mutex is not held.
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
    CHECK_NONFATAL(wallet);
    // Without private keys a wallet can finish a bump only through an external signer. psbtbumpfee
    // is exempt because it returns the replacement unsigned.
    if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) &&
        !wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER) && !want_psbt) {
        throw MakeJSONRPCError(WALLET_FAILURE, "bumpfee is not available with wallets that have private keys "
                                               "disabled. Use psbtbumpfee instead.");
    }
    const uint256 txid{ParseHashValue(request.params[0], "txid")};

    CoinControl coin_control;
    coin_control.m_include_watch_only = wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    // This is the documented default of "replaceable". It has to be set before the options are
    // read, because an explicit "replaceable": false overwrites it below.
    coin_control.m_signal_rbf = true;
    std::vector<CTxOut> outputs;
    std::optional<uint32_t> original_change_index;

    const UniValue& options{request.params[1]};
    {
        // The fee options are read against the wallet's settings, under its lock.
        LOCK(wallet->m_wallet_mutex);
        // Null options leave all the defaults in place: no fee settings applied, no replacement
        // outputs and no chosen change index.
        if (!options.isNull()) {
            // The strict check refuses unknown keys, so a new option must be listed here as well
            // as in the help of bumpfee_helper. "fee_rate" and "outputs" are not tied to one JSON
            // type here; they are examined by the code that parses them.
            CheckObjectFieldTypes(options,
                                  {
                                      {"confTarget", {false, UniValue::VNUM}},
                                      {"conf_target", {false, UniValue::VNUM}},
                                      {"fee_rate", {true, UniValue::VNULL}},
                                      {"replaceable", {false, UniValue::VBOOL}},
                                      {"require_replacable", {false, UniValue::VBOOL}},
                                      {"estimate_mode", {false, UniValue::VSTR}},
                                      {"outputs", {true, UniValue::VNULL}},
                                      {"original_change_index", {false, UniValue::VNUM}},
                                  },
                                  /*allow_null=*/true, /*strict=*/true);
            // Both spellings are accepted, but not together, since there would be no telling which
            // value is meant.
            if (options.exists("confTarget") && options.exists("conf_target")) {
                throw MakeJSONRPCError(BAD_PARAMETER, "confTarget and conf_target options should not both be set. "
                                                      "Use conf_target (confTarget is deprecated).");
            }
            // Looking up a key the object lacks yields a null value, which ApplyFeeOptions takes
            // as not given. The same holds for "estimate_mode" and "fee_rate" below.
            const UniValue conf_target{options.exists("confTarget") ? options["confTarget"] : options["conf_target"]};
            if (options.exists("replaceable")) coin_control.m_signal_rbf = uv::GetBool(options["replaceable"]);
            ApplyFeeOptions(*wallet, coin_control, conf_target, options["estimate_mode"], options["fee_rate"],
                            /*override_min_fee=*/false);
            if (!options["outputs"].isNull()) {
                // An empty array would leave `outputs` just as empty as an omitted option, and the
                // bump would go ahead as if nothing had been asked for, so it is refused.
                if (options["outputs"].isArray() && options["outputs"].empty()) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, output argument cannot be an empty array");
                }
                // AppendRawOutputs writes into a transaction, so a throwaway one collects the
                // parsed outputs and only its vout is kept.
                CMutableTransaction scratch;
                AppendRawOutputs(scratch, options["outputs"]);
                outputs = scratch.vout;
            }
            if (options.exists("original_change_index")) {
                // The optional keeps index 0, a valid position, distinct from no index given.
                original_change_index = uv::GetUInt32(options["original_change_index"]);
            }
        }
    }

    // The scope above has released the wallet mutex, so notification handlers that need it can run
    // while this thread waits. Waiting first lets the checks below see the wallet after the
    // pending chain events were handled.
    wallet->WaitUntilChainNotificationsProcessed();
    // A named lock is used because the external signer path releases it before the end of the
    // function.
    WAIT_LOCK(wallet->m_wallet_mutex, wallet_lock);

    // Only an explicit boolean false turns the requirement off. For {"require_replacable": false}
    // all four conditions hold and the negation gives false; null options, a missing key or a null
    // value fail one of them and leave it true. The key's spelling is part of the interface and
    // must match the type check and the help.
    const bool require_replaceable{!(options.isObject() && options.exists("require_replacable") &&
                                     options["require_replacable"].isBool() && !options["require_replacable"].get_bool())};
    if (require_replaceable) {
        // An unknown txid gives a null pointer and is not refused here; it goes on to
        // CreateFeeBumpTransaction, whose result decides the error.
        const CWalletTx* wtx{wallet->GetWalletTx(txid)};
        if (wtx && !SignalsOptInReplacement(*wtx->tx)) {
            throw MakeJSONRPCError(WALLET_FAILURE, "Transaction is not BIP 125 replaceable");
        }
    }
    // This applies to both commands and comes after the replaceability check, so that refusal is
    // reported first when both would apply.
    RequireUnlockedWallet(*wallet);

    // Creation and commit share this list. What it holds after a success is returned to the caller
    // under "errors".
    std::vector<bilingual_str> errors;
    CAmount old_fee{0};
    CAmount new_fee{0};
    CMutableTransaction mtx;
    // Fills both fees and `mtx`. require_mine is true for bumpfee, which signs the result itself,
    // and false for psbtbumpfee, whose PSBT can still be passed to other signers.
    const feebumper::BumpResult created{feebumper::CreateFeeBumpTransaction(
        *wallet, txid, coin_control, errors, old_fee, new_fee, mtx, /*require_mine=*/!want_psbt, outputs,
        original_change_index)};
    if (created != feebumper::BumpResult::OK) throw MakeJSONRPCError(BumpErrorCode(created), FirstError(errors));
    // A device signs with no lock of the wallet held; the commit checks the original again under the
    // lock. Any other wallet keeps the lock from the replacement's inputs to its commit.
    if (!want_psbt && wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) wallet_lock.unlock();

    UniValue result{UniValue::VOBJ};
    if (!want_psbt) {
        // Signs `mtx` in place, so it must come before the commit, which takes the transaction
        // over.
        if (!feebumper::SignBumpTransaction(*wallet, mtx)) {
            throw MakeJSONRPCError(WALLET_FAILURE, wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)
                                                       ? "Transaction incomplete. Try psbtbumpfee instead."
                                                       : "Can't sign transaction.");
        }
        uint256 new_txid;
        // `txid` still names the original, while `new_txid` receives the id of the replacement.
        // `mtx` is moved from here and must not be read afterwards; the result below needs only
        // the fees, which were filled in at creation.
        if (feebumper::CommitBumpTransaction(*wallet, txid, std::move(mtx), errors, new_txid) !=
            feebumper::BumpResult::OK) {
            throw MakeJSONRPCError(WALLET_FAILURE, FirstError(errors));
        }
        result.pushKV("txid", new_txid.GetHex());
    } else {
        PartiallySignedTransaction psbtx{mtx};
        bool complete{false};
        // With signing off, the call only adds what the wallet knows about the inputs and outputs,
        // including the key derivation paths that a later signer uses to find its keys.
        const auto err{wallet->FillTransactionPSBT(psbtx, complete, /*sighash_type=*/0, /*sign=*/false,
                                                   /*bip32derivs=*/true)};
        CHECK_NONFATAL(!err);
        // Nothing was signed, so a complete PSBT would contradict the request. CHECK_NONFATAL
        // turns that into an internal error for this call instead of ending the process.
        CHECK_NONFATAL(!complete);
        result.pushKV("psbt", EncodePsbtBase64(psbtx));
    }
    result.pushKV("origfee", AmountToJSONValue(old_fee));
    result.pushKV("fee", AmountToJSONValue(new_fee));
    // The array is present even when there is nothing to report, and it carries the untranslated
    // texts, so clients see the same wording in any locale.
    UniValue error_texts{UniValue::VARR};
    for (const bilingual_str& error : errors) error_texts.push_back(error.original);
    result.pushKV("errors", std::move(error_texts));
    return result;
}

} // namespace

// Builds the help, argument list and handler binding from the name alone. The name is also what
// the help and its example show.
RPCHelpMan bumpfee_helper(std::string method_name)
{
    // Any name other than "psbtbumpfee" gives the signing and committing variant.
    const bool want_psbt{method_name == "psbtbumpfee"};
    // A CFeeRate is given per 1000 virtual bytes, so 1000 reads as 1 per virtual byte in the help
    // text.
    const std::string incremental{CFeeRate{1000}.ToString(FeeEstimateMode::QNT_VB)};
    std::vector<RPCResult> result_members;
    // The members listed here mirror the keys BumpFeeHandler pushes, in the same order; a change
    // to one side needs the other.
    if (want_psbt) {
        result_members.push_back({RPCResult::Type::STR, "psbt", "The base64-encoded unsigned PSBT of the new transaction."});
    } else {
        result_members.push_back({RPCResult::Type::STR_HEX, "txid", "The id of the new transaction."});
    }
    result_members.push_back({RPCResult::Type::AMOUNT, "origfee", "The fee of the replaced transaction."});
    result_members.push_back({RPCResult::Type::AMOUNT, "fee", "The fee of the new transaction."});
    result_members.push_back({RPCResult::Type::ARR, "errors", "Errors encountered during processing (may be empty).",
                              {{RPCResult::Type::STR, "", ""}}});

    return RPCHelpMan{
        method_name,
        "Bumps the fee of a transaction T, replacing it with a new transaction B.\n" +
            std::string{want_psbt ? "Returns a PSBT instead of creating and signing a new transaction.\n" : ""} +
            "A transaction with the given txid must be in the wallet.\n"
            "The command will pay the additional fee by reducing change outputs or adding inputs when necessary.\n"
            "It may add a new change output if one does not already exist.\n"
            "All inputs in the original transaction will be included in the replacement transaction.\n"
            "The command will fail if the wallet or mempool contains a transaction that spends one of T's outputs.\n"
            "By default, the new fee will be calculated automatically using the estimatesmartfee RPC.\n"
            "The user can specify a confirmation target for estimatesmartfee.\n"
            "Alternatively, the user can specify a fee rate in " +
            CURRENCY_ATOM +
            "/vB for the new transaction.\n"
            "At a minimum, the new fee rate must be high enough to pay an additional new relay fee (incrementalfee\n"
            "returned by getnetworkinfo) to enter the node's mempool.\n"
            "* WARNING: before version 0.21, fee_rate was in " +
            CURRENCY_UNIT + "/kvB. As of 0.21, fee_rate is in " + CURRENCY_ATOM + "/vB. *\n",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The txid to be bumped"},
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "",
             {
                 {"conf_target", RPCArg::Type::NUM, RPCArg::DefaultText{"wallet -txconfirmtarget"},
                  "Confirmation target in blocks\n"},
                 {"fee_rate", RPCArg::Type::AMOUNT, RPCArg::DefaultText{"not set, fall back to wallet fee estimation"},
                  "\nSpecify a fee rate in " + CURRENCY_ATOM +
                      "/vB instead of relying on the built-in fee estimator.\n"
                      "Must be at least " +
                      incremental +
                      " higher than the current transaction fee rate.\n"
                      "WARNING: before version 0.21, fee_rate was in " +
                      CURRENCY_UNIT + "/kvB. As of 0.21, fee_rate is in " + CURRENCY_ATOM + "/vB.\n"},
                 {"replaceable", RPCArg::Type::BOOL, RPCArg::Default{true},
                  "Whether the new transaction should be\n"
                  "marked bip-125 replaceable. If true, the sequence numbers in the transaction will\n"
                  "be set to 0xfffffffd. If false, any input sequence numbers in the\n"
                  "transaction will be set to 0xfffffffe\n"
                  "so the new transaction will not be explicitly bip-125 replaceable (though it may\n"
                  "still be replaceable in practice, for example if it has unconfirmed ancestors which\n"
                  "are replaceable).\n"},
                 {"require_replacable", RPCArg::Type::BOOL, RPCArg::Default{true},
                  "Fail (with an exception) if the target txid is not considered replacable (eg, BIP 125)."},
                 {"estimate_mode", RPCArg::Type::STR, RPCArg::Default{"unset"}, EstimateModeDescription()},
                 {"outputs", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR},
                  "The outputs specified as key-value pairs.\n"
                  "Each key may only appear once, i.e. there can only be one 'data' output, and no address may be "
                  "duplicated.\n"
                  "At least one output of either type must be specified.\n"
                  "Cannot be provided if 'original_change_index' is specified.",
                  PaymentOutputsDoc(), RPCArgDisplayOptions{.no_type_check = true}},
                 {"original_change_index", RPCArg::Type::NUM, RPCArg::DefaultText{"not set, detect change automatically"},
                  "The 0-based index of the change output on the original transaction. The indicated output will be "
                  "recycled into the new change output on the bumped transaction. The remainder after paying the "
                  "recipients and fees will be sent to the output script of the original change output. The change "
                  "output’s amount can increase if bumping the transaction adds new inputs, otherwise it will "
                  "decrease. Cannot be used in combination with the 'outputs' option."},
             },
             RPCArgDisplayOptions{.oneline_description = "options"}},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", result_members},
        RPCHelpExamples{"\nBump the fee, get the new transaction's " + std::string{want_psbt ? "psbt" : "txid"} +
                        "\n" + CliHelpExample(method_name, "<txid>")},
        [want_psbt](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // `want_psbt` is captured by value because the lambda runs after this function and its
            // locals are gone.
            return BumpFeeHandler(request, want_psbt);
        },
    };
}

RPCHelpMan bumpfee() { return bumpfee_helper("bumpfee"); }
RPCHelpMan psbtbumpfee() { return bumpfee_helper("psbtbumpfee"); }

} // namespace wallet
