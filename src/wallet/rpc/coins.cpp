// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/coins.h>

#include <addresstype.h>
#include <consensus/amount.h>
#include <core_write.h>
#include <crypto/hex_base.h>
#include <crypto/ripemd160.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <univalue.h>
#include <util/check.h>
#include <util/hasher.h>
#include <util/moneystr.h>
#include <wallet/coincontrol.h>
#include <wallet/receive.h>
#include <wallet/db.h>
#include <wallet/rpc/util.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/spend.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace wallet {

// ---- Balances ------------------------------------------------------------------------------------

RPCHelpMan getbalance()
{
    return RPCHelpMan{
        "getbalance",
        "\nReturns the total available balance.\n"
        "The available balance is what the wallet considers currently spendable, and is\n"
        "thus affected by options which limit spendability such as -spendzeroconfchange.\n",
        {
            {"dummy|account", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "Set to null to only account for trusted transactions, or \"*\" to account for all transactions."},
            {"minconf", RPCArg::Type::NUM, RPCArg::Default{1},
             "Only include incoming transactions confirmed at least this many times. (Requires dummy=\"*\")"},
            {"include_watchonly", RPCArg::Type::BOOL,
             RPCArg::DefaultText{"true for watch-only wallets, otherwise false"},
             "Also include balance in watch-only addresses (see 'importaddress')"},
            {"avoid_reuse", RPCArg::Type::BOOL, RPCArg::Default{true},
             "(only available if avoid_reuse wallet flag is set) Do not include balance in dirty outputs; addresses "
             "are considered dirty if they have previously been used in a transaction."},
        },
        RPCResult{RPCResult::Type::AMOUNT, "amount",
                  "The total amount in " + CURRENCY_UNIT + " received for this wallet."},
        RPCHelpExamples{"\nThe total amount in the wallet with 0 or more confirmations\n" +
                        CliHelpExample("getbalance", "") +
                        "\nThe total amount in the wallet with at least 6 confirmations\n" +
                        CliHelpExample("getbalance", "\"*\" 6") + "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("getbalance", "\"*\", 6")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            wallet->WaitUntilChainNotificationsProcessed();
            LOCK(wallet->m_wallet_mutex);

            const std::string* dummy{self.MaybeArg<std::string>("dummy")};
            if (dummy && *dummy != "*") {
                throw MakeJSONRPCError(DEPRECATED_USE, "dummy first argument must be excluded or set to \"*\".");
            }
            const int min_depth{dummy ? self.Arg<int>("minconf") : 0};
            const bool include_watchonly{ReadIncludeWatchOnlyArg(request.params[2], *wallet)};
            const bool avoid_reuse{ReadAvoidReuseArg(*wallet, request.params[3])};
            if (dummy) {
                if (avoid_reuse) {
                    throw MakeJSONRPCError(BAD_PARAMETER,
                                           "getbalance avoid_reuse flag is not supported if dummy is set to \"*\"");
                }
                const OwnershipFilter filter{include_watchonly ? ISMINE_SPENDABLE | ISMINE_WATCHED : ISMINE_SPENDABLE};
                return AmountToJSONValue(GetMinDepthBalance(*wallet, filter, min_depth));
            }
            if (!request.params[1].isNull()) {
                throw MakeJSONRPCError(BAD_PARAMETER,
                                       "getbalance minconf option is only currently supported if dummy is set to \"*\"");
            }
            const BalanceTotals totals{ComputeWalletBalance(*wallet, /*min_depth=*/0, avoid_reuse)};
            return AmountToJSONValue(totals.m_spendable_trusted + (include_watchonly ? totals.m_watch_trusted : 0));
        },
    };
}

RPCHelpMan getunconfirmedbalance()
{
    return RPCHelpMan{
        "getunconfirmedbalance",
        "DEPRECATED\nIdentical to getbalances().mine.untrusted_pending\n",
        {},
        RPCResult{RPCResult::Type::NUM, "", "The balance"},
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            wallet->WaitUntilChainNotificationsProcessed();
            LOCK(wallet->m_wallet_mutex);
            return AmountToJSONValue(ComputeWalletBalance(*wallet, /*min_depth=*/0, /*avoid_reuse=*/true).m_spendable_pending);
        },
    };
}

namespace {

UniValue BalanceObject(CAmount trusted, CAmount pending, CAmount immature)
{
    UniValue balances{UniValue::VOBJ};
    balances.pushKV("trusted", AmountToJSONValue(trusted));
    balances.pushKV("untrusted_pending", AmountToJSONValue(pending));
    balances.pushKV("immature", AmountToJSONValue(immature));
    return balances;
}

std::vector<RPCResult> BalanceResults(bool with_used)
{
    std::vector<RPCResult> results{
        {RPCResult::Type::AMOUNT, "trusted", "trusted balance (outputs created by the wallet or confirmed outputs)"},
        {RPCResult::Type::AMOUNT, "untrusted_pending",
         "untrusted pending balance (outputs created by others that are in the mempool)"},
        {RPCResult::Type::AMOUNT, "immature", "balance from immature coinbase outputs"},
    };
    if (with_used) {
        results.push_back({RPCResult::Type::AMOUNT, "used", /*optional=*/true,
                           "(only present if avoid_reuse is set) balance from coins sent to addresses that were "
                           "previously spent from (potentially privacy violating)"});
    }
    return results;
}

} // namespace

RPCHelpMan getbalances()
{
    return RPCHelpMan{
        "getbalances",
        "Returns an object with all balances in " + CURRENCY_UNIT + ".\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::OBJ, "mine", "balances from outputs that the wallet can sign",
                       BalanceResults(/*with_used=*/true)},
                      {RPCResult::Type::OBJ, "watchonly", /*optional=*/true,
                       "watchonly balances (not present if wallet does not watch anything)",
                       BalanceResults(/*with_used=*/false)},
                      LAST_PROCESSED_BLOCK_RESULT,
                  }},
        RPCHelpExamples{CliHelpExample("getbalances", "") + RpcHelpExample("getbalances", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            wallet->WaitUntilChainNotificationsProcessed();
            LOCK(wallet->m_wallet_mutex);

            const BalanceTotals totals{ComputeWalletBalance(*wallet, /*min_depth=*/0, /*avoid_reuse=*/true)};
            UniValue mine{BalanceObject(totals.m_spendable_trusted, totals.m_spendable_pending,
                                        totals.m_spendable_immature)};
            if (wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) {
                const BalanceTotals full{ComputeWalletBalance(*wallet, /*min_depth=*/0, /*avoid_reuse=*/false)};
                mine.pushKV("used", AmountToJSONValue((full.m_spendable_trusted + full.m_spendable_pending) -
                                                      (totals.m_spendable_trusted + totals.m_spendable_pending)));
            }
            UniValue result{UniValue::VOBJ};
            result.pushKV("mine", std::move(mine));
            if (const LegacyDataSPKM* legacy{wallet->GetLegacyKeyManager()}; legacy && legacy->HasWatchOnlyScripts()) {
                result.pushKV("watchonly", BalanceObject(totals.m_watch_trusted, totals.m_watch_pending,
                                                         totals.m_watch_immature));
            }
            AddLastProcessedBlockField(result, *wallet);
            return result;
        },
    };
}

// ---- Received amounts -----------------------------------------------------------------------------

namespace {

/** Total received by the owned scripts of an address, or of every address with a label. */
CAmount ComputeReceivedAmount(const CWallet& wallet, const UniValue& params, bool by_label)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    std::vector<OutputDestination> destinations;
    if (by_label) {
        const std::string label{ParseLabelValue(params[0])};
        destinations = wallet.ListAddrBookAddresses(CWallet::AddrBookFilter{label});
        if (destinations.empty()) throw MakeJSONRPCError(WALLET_FAILURE, "Label not found in wallet");
    } else {
        const OutputDestination dest{DecodeAddress(uv::GetStr(params[0]))};
        if (!IsValidDestination(dest)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid Vessaro address");
        destinations.push_back(dest);
    }

    std::set<CScript> scripts;
    for (const OutputDestination& dest : destinations) {
        const CScript script{DestinationToScript(dest)};
        if (wallet.IsMineScript(script) != ISMINE_NO) scripts.insert(script);
    }
    if (scripts.empty()) throw MakeJSONRPCError(WALLET_FAILURE, "Address not found in wallet");

    const int min_depth{params[1].isNull() ? 1 : uv::GetInt32(params[1])};
    const bool include_immature_coinbase{!params[2].isNull() && uv::GetBool(params[2])};

    CAmount total{0};
    for (const auto& [_, wtx] : wallet.mapWallet) {
        const int depth{wallet.GetTxConfirmationDepth(wtx)};
        if (depth < min_depth) continue;
        if (wtx.tx->IsCoinBase() && depth < 1) continue;
        if (wallet.IsImmatureCoinbaseTx(wtx) && !include_immature_coinbase) continue;
        for (const CTxOut& txout : wtx.tx->vout) {
            if (scripts.contains(txout.scriptPubKey)) AddReceived(total, txout.nValue);
        }
    }
    return total;
}

UniValue ReceivedAmountHandler(const JSONRPCRequest& request, bool by_label)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
    CHECK_NONFATAL(wallet);
    wallet->WaitUntilChainNotificationsProcessed();
    LOCK(wallet->m_wallet_mutex);
    return AmountToJSONValue(ComputeReceivedAmount(*wallet, request.params, by_label));
}

const std::string RECEIVED_MINCONF_HELP{"Only include transactions confirmed at least this many times."};
const std::string RECEIVED_IMMATURE_HELP{"Include immature coinbase transactions."};

} // namespace

RPCHelpMan getreceivedbyaddress()
{
    const std::string address{"\"" + EXAMPLE_ADDRESSES[0] + "\""};
    return RPCHelpMan{
        "getreceivedbyaddress",
        "\nReturns the total amount received by the given address in transactions with at least minconf "
        "confirmations.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The vessaro address for transactions."},
            {"minconf", RPCArg::Type::NUM, RPCArg::Default{1}, RECEIVED_MINCONF_HELP},
            {"include_immature_coinbase", RPCArg::Type::BOOL, RPCArg::Default{false}, RECEIVED_IMMATURE_HELP},
        },
        RPCResult{RPCResult::Type::AMOUNT, "amount", "The total amount in " + CURRENCY_UNIT + " received at this address."},
        RPCHelpExamples{"\nThe amount from transactions with at least 1 confirmation\n" +
                        CliHelpExample("getreceivedbyaddress", address) +
                        "\nThe amount including unconfirmed transactions, zero confirmations\n" +
                        CliHelpExample("getreceivedbyaddress", address + " 0") +
                        "\nThe amount with at least 6 confirmations\n" +
                        CliHelpExample("getreceivedbyaddress", address + " 6") +
                        "\nThe amount with at least 6 confirmations including immature coinbase outputs\n" +
                        CliHelpExample("getreceivedbyaddress", address + " 6 true") + "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("getreceivedbyaddress", address + ", 6")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            return ReceivedAmountHandler(request, /*by_label=*/false);
        },
    };
}

RPCHelpMan getreceivedbylabel()
{
    return RPCHelpMan{
        "getreceivedbylabel",
        "\nReturns the total amount received by addresses with <label> in transactions with at least [minconf] "
        "confirmations.\n",
        {
            {"label", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The selected label, may be the default label using \"\"."},
            {"minconf", RPCArg::Type::NUM, RPCArg::Default{1}, RECEIVED_MINCONF_HELP},
            {"include_immature_coinbase", RPCArg::Type::BOOL, RPCArg::Default{false}, RECEIVED_IMMATURE_HELP},
        },
        RPCResult{RPCResult::Type::AMOUNT, "amount", "The total amount in " + CURRENCY_UNIT + " received for this label."},
        RPCHelpExamples{"\nAmount received by the default label with at least 1 confirmation\n" +
                        CliHelpExample("getreceivedbylabel", "\"\"") +
                        "\nAmount received at the tabby label including unconfirmed amounts with zero confirmations\n" +
                        CliHelpExample("getreceivedbylabel", "\"tabby\" 0") +
                        "\nThe amount with at least 6 confirmations\n" + CliHelpExample("getreceivedbylabel", "\"tabby\" 6") +
                        "\nThe amount with at least 6 confirmations including immature coinbase outputs\n" +
                        CliHelpExample("getreceivedbylabel", "\"tabby\" 6 true") + "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("getreceivedbylabel", "\"tabby\", 6, true")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            return ReceivedAmountHandler(request, /*by_label=*/true);
        },
    };
}

// ---- Output locks ---------------------------------------------------------------------------------

RPCHelpMan lockunspent()
{
    const std::string example_txid{"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0"};
    const std::string cli_array{"\"[{\\\"txid\\\":\\\"" + example_txid + "\\\",\\\"vout\\\":1}]\""};
    const std::string rpc_array{"[{\"txid\":\"" + example_txid + "\",\"vout\":1}]"};
    return RPCHelpMan{
        "lockunspent",
        "\nUpdates list of temporarily unspendable outputs.\nTemporarily lock (unlock=false) or unlock (unlock=true) "
        "specified transaction outputs.\nIf no transaction outputs are specified when unlocking then all current locked "
        "transaction outputs are unlocked.\nA locked transaction output will not be chosen by automatic coin "
        "selection, when spending vessaros.\nManually selected coins are automatically unlocked.\nLocks are stored in "
        "memory only, unless persistent=true, in which case they will be written to the\nwallet database and loaded on "
        "node start. Unwritten (persistent=false) locks are always cleared\n(by virtue of process exit) when a node "
        "stops or fails. Unlocking will clear both persistent and not.\nAlso see the listunspent call\n",
        {
            {"unlock", RPCArg::Type::BOOL, RPCArg::Presence::REQUIRED,
             "Whether to unlock (true) or lock (false) the specified transactions"},
            {"transactions", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR},
             "The transaction outputs and within each, the txid (string) vout (numeric).",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                  }},
             }},
            {"persistent", RPCArg::Type::BOOL, RPCArg::Default{false},
             "Whether to write/erase this lock in the wallet database, or keep the change in memory only. Ignored for "
             "unlocking."},
        },
        RPCResult{RPCResult::Type::BOOL, "", "Whether the command was successful or not"},
        RPCHelpExamples{"\nList the unspent transactions\n" + CliHelpExample("listunspent", "") +
                        "\nLock an unspent transaction\n" + CliHelpExample("lockunspent", "false " + cli_array) +
                        "\nList the locked transactions\n" + CliHelpExample("listlockunspent", "") +
                        "\nUnlock the transaction again\n" + CliHelpExample("lockunspent", "true " + cli_array) +
                        "\nLock the transaction persistently in the wallet database\n" +
                        CliHelpExample("lockunspent", "false " + cli_array + " true") + "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("lockunspent", "false, " + rpc_array)},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            wallet->WaitUntilChainNotificationsProcessed();
            LOCK(wallet->m_wallet_mutex);
            const bool unlock{uv::GetBool(request.params[0])};
            const bool persistent{!request.params[2].isNull() && uv::GetBool(request.params[2])};

            if (request.params[1].isNull()) {
                if (unlock && !wallet->UnlockAllOutputs()) {
                    throw MakeJSONRPCError(WALLET_FAILURE, "Unlocking coins failed");
                }
                return true;
            }

            // Every element is checked before any lock changes, so a bad element changes nothing.
            std::vector<COutPoint> outputs;
            const std::vector<UniValue>& elements{uv::GetValues(uv::GetArray(request.params[1]))};
            outputs.reserve(elements.size());
            for (const UniValue& element : elements) {
                const UniValue& obj{uv::GetObj(element)};
                CheckObjectFieldTypes(obj, {{"txid", {false, UniValue::VSTR}}, {"vout", {false, UniValue::VNUM}}});
                const uint256 txid{ParseHashField(obj, "txid")};
                const int vout{uv::GetInt32(find_value(obj, "vout"))};
                if (vout < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, vout cannot be negative");
                const COutPoint outpoint{Txid::FromUint256(txid), static_cast<uint32_t>(vout)};
                const CWalletTx* wtx{wallet->GetWalletTx(txid)};
                if (!wtx) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, unknown transaction");
                if (outpoint.n >= wtx->tx->vout.size()) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, vout index out of bounds");
                }
                if (wallet->IsOutPointSpent(outpoint)) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, expected unspent output");
                }
                const bool locked{wallet->IsCoinLocked(outpoint)};
                if (unlock && !locked) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, expected locked output");
                if (!unlock && locked && !persistent) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, output already locked");
                }
                outputs.push_back(outpoint);
            }

            const char* const failure{unlock ? "Unlocking coin failed" : "Locking coin failed"};
            std::optional<WalletBatch> batch;
            if (unlock || persistent) batch.emplace(wallet->GetWalletDatabase());
            WalletBatch* const batch_ptr{batch ? &*batch : nullptr};
            // The outputs change together or not at all, in the file (one transaction) and in memory
            // (what changed goes back unless the transaction is committed).
            LastWriteFailure() = 0;
            if (batch && !batch->TxnBegin()) throw MakeJSONRPCError(WALLET_FAILURE, WithWriteFailureCause(failure));
            std::vector<COutPoint> changed;
            bool ok{true};
            for (const COutPoint& outpoint : outputs) {
                if (!unlock && wallet->IsCoinLocked(outpoint)) {
                    ok = wallet->LockOutput(outpoint, batch_ptr);
                } else {
                    changed.push_back(outpoint);
                    ok = unlock ? wallet->UnlockOutput(outpoint, batch_ptr) : wallet->LockOutput(outpoint, batch_ptr);
                }
                if (!ok) break;
            }
            if (batch && ok) {
                ok = batch->TxnCommit();
            } else if (batch) {
                (void)batch->TxnAbort();
            }
            if (!ok) {
                for (const COutPoint& outpoint : changed) {
                    if (unlock) {
                        wallet->LockOutput(outpoint, nullptr);
                    } else {
                        wallet->UnlockOutput(outpoint, nullptr);
                    }
                }
                throw MakeJSONRPCError(WALLET_FAILURE, WithWriteFailureCause(failure));
            }
            return true;
        },
    };
}

RPCHelpMan listlockunspent()
{
    const std::string cli_array{
        "\"[{\\\"txid\\\":\\\"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0\\\",\\\"vout\\\":1}]\""};
    return RPCHelpMan{
        "listlockunspent",
        "\nReturns list of temporarily unspendable outputs.\nSee the lockunspent call to lock and unlock transactions "
        "for spending.\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {{RPCResult::Type::OBJ, "", "",
                    {
                        {RPCResult::Type::STR_HEX, "txid", "The transaction id locked"},
                        {RPCResult::Type::NUM, "vout", "The vout value"},
                    }}}},
        RPCHelpExamples{"\nList the unspent transactions\n" + CliHelpExample("listunspent", "") +
                        "\nLock an unspent transaction\n" + CliHelpExample("lockunspent", "false " + cli_array) +
                        "\nList the locked transactions\n" + CliHelpExample("listlockunspent", "") +
                        "\nUnlock the transaction again\n" + CliHelpExample("lockunspent", "true " + cli_array) +
                        "\nAs a JSON-RPC call\n" + RpcHelpExample("listlockunspent", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            LOCK(wallet->m_wallet_mutex);
            std::vector<COutPoint> outputs;
            wallet->ListLockedOutputs(outputs);
            UniValue result{UniValue::VARR};
            for (const COutPoint& outpoint : outputs) {
                UniValue entry{UniValue::VOBJ};
                entry.pushKV("txid", outpoint.hash.ToUint256().GetHex());
                entry.pushKV("vout", static_cast<int>(outpoint.n));
                result.push_back(std::move(entry));
            }
            return result;
        },
    };
}

// ---- Unspent outputs -----------------------------------------------------------------------------

namespace {

/** The script a provider holds under the 160-bit id of a witness script hash. */
bool GetWitnessScript(const SigningProvider& provider, const WitnessV0ScriptHash& hash, CScript& script)
{
    ScriptId id;
    Ripemd160Hasher{}.Write(hash.data(), hash.size()).Finalize(id.data());
    return provider.GetScript(id, script);
}

/** "redeemScript" and "witnessScript" of a script-hash or witness-script-hash output. */
void AddSpendingScripts(const SigningProvider& provider, const CScript& script, const OutputDestination& dest,
                        CoinListingTexts& texts)
{
    if (script.IsScriptHashOutput()) {
        CScript redeem;
        if (!provider.GetScript(ToScriptId(std::get<ScriptHash>(dest)), redeem)) return;
        texts.redeem_script = HexStrOf(redeem);
        if (!redeem.IsWitnessScriptHashOutput()) return;
        OutputDestination inner;
        const bool extracted{ScriptToDestination(redeem, inner)};
        CHECK_NONFATAL(extracted);
        CScript witness;
        if (GetWitnessScript(provider, std::get<WitnessV0ScriptHash>(inner), witness)) {
            texts.witness_script = HexStrOf(witness);
        }
    } else if (script.IsWitnessScriptHashOutput()) {
        CScript witness;
        if (GetWitnessScript(provider, std::get<WitnessV0ScriptHash>(dest), witness)) {
            texts.witness_script = HexStrOf(witness);
        }
    }
}

CoinListingTexts MakeListingTexts(const CWallet& wallet, const COutput& out, DescriptorTextCache& descriptor_texts)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    const CScript& script{out.txout.scriptPubKey};
    CoinListingTexts texts;
    OutputDestination dest;
    texts.have_destination = ScriptToDestination(script, dest);
    // Only script hashes have spending scripts to show; the descriptor needs solving data.
    const bool scripts_shown{texts.have_destination && (script.IsScriptHashOutput() || script.IsWitnessScriptHashOutput())};
    const std::unique_ptr<SigningProvider> provider{scripts_shown || out.solvable ? wallet.GetSolvingProviderForScript(script)
                                                                                   : nullptr};
    if (texts.have_destination) {
        texts.address = DestinationToAddress(dest);
        if (provider && scripts_shown) AddSpendingScripts(*provider, script, dest, texts);
    }
    texts.script_hex = HexStrOf(script);
    if (out.solvable && provider) {
        texts.descriptor = InferDescriptorFromScript(script, *provider)->ToString(/*compat_format=*/false);
    }
    UniValue parents{UniValue::VOBJ};
    AddParentDescriptorsField(wallet, script, parents, descriptor_texts);
    for (const UniValue& parent : parents["parent_descs"].getValues()) texts.parent_descriptors.push_back(parent.get_str());
    return texts;
}

/** The texts of one listed output: those kept with its record, else worked out (and kept when the
 *  record's facts are current). Outputs paying one script share one copy within a call. */
std::shared_ptr<const CoinListingTexts> ListingTexts(
    const CWallet& wallet, const COutput& out, CoinFacts* facts, DescriptorTextCache& descriptor_texts,
    std::unordered_map<CScript, std::shared_ptr<const CoinListingTexts>, SipSaltedHasher>& made)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    if (facts && facts->listing_texts) return facts->listing_texts;
    auto& texts{made[out.txout.scriptPubKey]};
    if (!texts) texts = std::make_shared<const CoinListingTexts>(MakeListingTexts(wallet, out, descriptor_texts));
    if (facts) facts->listing_texts = texts;
    return texts;
}

/** The label of a destination's labelled address-book entry, none without one. */
std::optional<std::string> Label(const CWallet& wallet, const OutputDestination& dest)
{
    const std::optional<AddressBookEntry> book{wallet.LookupAddressBookEntry(dest)};
    if (!book) return std::nullopt;
    return book->GetLabel();
}

/** The listing's object for one output, keys in the order clients have always seen them. */
UniValue UnspentEntry(const CWallet& wallet, const COutput& out, const OutputDestination& dest,
                      const CoinListingTexts& texts, CoinFacts* facts, bool avoid_reuse)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    UniValue entry{UniValue::VOBJ};
    // The keys are distinct, so they are appended without a lookup.
    uv::PushKVEnd(entry, "txid", UniValue{out.outpoint.hash.GetHex()});
    uv::PushKVEnd(entry, "vout", UniValue{static_cast<int32_t>(out.outpoint.n)});
    if (texts.have_destination) {
        uv::PushKVEnd(entry, "address", UniValue{texts.address});
        // A big address book makes the lookup the dearest part of an entry: the answer is kept
        // with the record until the labels change.
        const uint64_t generation{wallet.AddressBookGeneration()};
        std::optional<std::string> fresh;
        if (facts && facts->label_generation != generation) {
            facts->label = Label(wallet, dest);
            facts->label_generation = generation;
        } else if (!facts) {
            fresh = Label(wallet, dest);
        }
        const std::optional<std::string>& label{facts ? facts->label : fresh};
        if (label) uv::PushKVEnd(entry, "label", UniValue{*label});
        if (texts.redeem_script) uv::PushKVEnd(entry, "redeemScript", UniValue{*texts.redeem_script});
        if (texts.witness_script) uv::PushKVEnd(entry, "witnessScript", UniValue{*texts.witness_script});
    }
    uv::PushKVEnd(entry, "scriptPubKey", UniValue{texts.script_hex});
    uv::PushKVEnd(entry, "amount", AmountToJSONValue(out.txout.nValue));
    uv::PushKVEnd(entry, "confirmations", UniValue{out.depth});
    if (out.depth == 0) {
        size_t ancestors{0}, descendants{0}, ancestor_size{0};
        CAmount ancestor_fees{0};
        wallet.chain().getTransactionAncestry(out.outpoint.hash, ancestors, descendants, &ancestor_size,
                                              &ancestor_fees);
        if (ancestors) {
            uv::PushKVEnd(entry, "ancestorcount", UniValue{uint64_t{ancestors}});
            uv::PushKVEnd(entry, "ancestorsize", UniValue{uint64_t{ancestor_size}});
            // Fee deltas may make the total negative: it is shown signed, never as a wrapped figure.
            uv::PushKVEnd(entry, "ancestorfees", UniValue{int64_t{ancestor_fees}});
        }
    }
    uv::PushKVEnd(entry, "spendable", UniValue{out.spendable});
    uv::PushKVEnd(entry, "solvable", UniValue{out.solvable});
    if (out.solvable && texts.descriptor) uv::PushKVEnd(entry, "desc", UniValue{*texts.descriptor});
    UniValue parents{UniValue::VARR};
    for (const std::string& parent : texts.parent_descriptors) parents.push_back(parent);
    uv::PushKVEnd(entry, "parent_descs", std::move(parents));
    if (avoid_reuse) uv::PushKVEnd(entry, "reused", UniValue{wallet.IsUsedScript(out.txout.scriptPubKey)});
    uv::PushKVEnd(entry, "safe", UniValue{out.safe});
    return entry;
}

/** Applies the members of listunspent's query options to the filter. */
void ReadQueryOptions(const UniValue& options, SpendableCoinsFilter& filter)
{
    CheckObjectFieldTypes(options,
                          {
                              {"include_immature_coinbase", {false, UniValue::VBOOL}},
                              {"maximumAmount", {true}},
                              {"maximumCount", {false, UniValue::VNUM}},
                              {"minimumAmount", {true}},
                              {"minimumSumAmount", {true}},
                          },
                          /*allow_null=*/true, /*strict=*/true);
    if (options.exists("minimumAmount")) filter.min_value = AmountFromJSONValue(options["minimumAmount"]);
    if (options.exists("maximumAmount")) filter.max_value = AmountFromJSONValue(options["maximumAmount"]);
    if (options.exists("minimumSumAmount")) filter.min_total_value = AmountFromJSONValue(options["minimumSumAmount"]);
    // A negative count wraps to a limit no wallet reaches, as clients have relied on.
    if (options.exists("maximumCount")) filter.max_outputs = static_cast<uint64_t>(uv::GetInt64(options["maximumCount"]));
    if (options.exists("include_immature_coinbase")) {
        filter.include_immature_coinbase = uv::GetBool(options["include_immature_coinbase"]);
    }
}

/** The two example addresses as a JSON array. */
std::string ExampleAddressArray()
{
    return "[\"" + EXAMPLE_ADDRESSES[0] + "\",\"" + EXAMPLE_ADDRESSES[1] + "\"]";
}

/** The same array as one shell word: in double quotes, its own quotes escaped. */
std::string ExampleAddressWord()
{
    return "\"[\\\"" + EXAMPLE_ADDRESSES[0] + "\\\",\\\"" + EXAMPLE_ADDRESSES[1] + "\\\"]\"";
}

} // namespace

RPCHelpMan listunspent()
{
    return RPCHelpMan{
        "listunspent",
        "\nReturns array of unspent transaction outputs\n"
        "with between minconf and maxconf (inclusive) confirmations.\n"
        "Optionally filter to only include txouts paid to specified addresses.\n",
        {
            {"minconf", RPCArg::Type::NUM, RPCArg::Default{1}, "The minimum confirmations to filter"},
            {"maxconf", RPCArg::Type::NUM, RPCArg::Default{9999999}, "The maximum confirmations to filter"},
            {"addresses", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR}, "The vessaro addresses to filter",
             {
                 {"address", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "vessaro address"},
             }},
            {"include_unsafe", RPCArg::Type::BOOL, RPCArg::Default{true},
             "Include outputs that are not safe to spend\nSee description of \"safe\" attribute below."},
            {"query_options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "",
             {
                 {"minimumAmount", RPCArg::Type::AMOUNT, RPCArg::Default{FormatMoneyAmount(0)},
                  "Minimum value of each UTXO in " + CURRENCY_UNIT},
                 {"maximumAmount", RPCArg::Type::AMOUNT, RPCArg::DefaultText{"unlimited"},
                  "Maximum value of each UTXO in " + CURRENCY_UNIT},
                 {"maximumCount", RPCArg::Type::NUM, RPCArg::DefaultText{"unlimited"}, "Maximum number of UTXOs"},
                 {"minimumSumAmount", RPCArg::Type::AMOUNT, RPCArg::DefaultText{"unlimited"},
                  "Minimum sum value of all UTXOs in " + CURRENCY_UNIT},
                 {"include_immature_coinbase", RPCArg::Type::BOOL, RPCArg::Default{false},
                  "Include immature coinbase UTXOs"},
             }},
        },
        RPCResult{
            RPCResult::Type::ARR, "", "",
            {{RPCResult::Type::OBJ, "", "",
              {
                  {RPCResult::Type::STR_HEX, "txid", "the transaction id"},
                  {RPCResult::Type::NUM, "vout", "the vout value"},
                  {RPCResult::Type::STR, "address", /*optional=*/true, "the vessaro address"},
                  {RPCResult::Type::STR, "label", /*optional=*/true,
                   "The associated label, or \"\" for the default label"},
                  {RPCResult::Type::STR, "scriptPubKey", "the output script"},
                  {RPCResult::Type::AMOUNT, "amount", "the transaction output amount in " + CURRENCY_UNIT},
                  {RPCResult::Type::NUM, "confirmations", "The number of confirmations"},
                  {RPCResult::Type::NUM, "ancestorcount", /*optional=*/true,
                   "The number of in-mempool ancestor transactions, including this one (if transaction is in the "
                   "mempool)"},
                  {RPCResult::Type::NUM, "ancestorsize", /*optional=*/true,
                   "The virtual transaction size of in-mempool ancestors, including this one (if transaction is in "
                   "the mempool)"},
                  {RPCResult::Type::AMOUNT, "ancestorfees", /*optional=*/true,
                   "The total fees of in-mempool ancestors (including this one) with fee deltas used for mining "
                   "priority in " + CURRENCY_ATOM + " (if transaction is in the mempool)"},
                  {RPCResult::Type::STR_HEX, "redeemScript", /*optional=*/true,
                   "The redeem script if the output script is P2SH"},
                  {RPCResult::Type::STR, "witnessScript", /*optional=*/true,
                   "witness script if the output script is P2WSH or P2SH-P2WSH"},
                  {RPCResult::Type::BOOL, "spendable", "Whether we have the private keys to spend this output"},
                  {RPCResult::Type::BOOL, "solvable",
                   "Whether we know how to spend this output, ignoring the lack of keys"},
                  {RPCResult::Type::BOOL, "reused", /*optional=*/true,
                   "(only present if avoid_reuse is set) Whether this output is reused/dirty (sent to an address "
                   "that was previously spent from)"},
                  {RPCResult::Type::STR, "desc", /*optional=*/true,
                   "(only when solvable) A descriptor for spending this output"},
                  {RPCResult::Type::ARR, "parent_descs", "List of parent descriptors for the output script of this coin.",
                   {{RPCResult::Type::STR, "desc", "The descriptor string."}}},
                  {RPCResult::Type::BOOL, "safe",
                   "Whether this output is considered safe to spend. Unconfirmed transactions\n"
                   "from outside keys and unconfirmed replacement transactions are considered unsafe\n"
                   "and are not eligible for spending by fundrawtransaction and sendtoaddress."},
              }}}},
        RPCHelpExamples{CliHelpExample("listunspent", "") +
                        CliHelpExample("listunspent", "6 9999999 " + ExampleAddressWord()) +
                        RpcHelpExample("listunspent", "6, 9999999, " + ExampleAddressArray()) +
                        CliHelpExample("listunspent", "6 9999999 '[]' true '{ \"minimumAmount\": 0.005 }'") +
                        RpcHelpExample("listunspent", "6, 9999999, [], true, { \"minimumAmount\": 0.005 } ")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);

            const int min_depth{request.params[0].isNull() ? 1 : uv::GetInt32(request.params[0])};
            const int max_depth{request.params[1].isNull() ? 9999999 : uv::GetInt32(request.params[1])};
            std::set<OutputDestination> destinations;
            if (!request.params[2].isNull()) {
                for (const UniValue& element : uv::GetValues(request.params[2])) {
                    const std::string& text{uv::GetStr(element)};
                    OutputDestination dest{DecodeAddress(text)};
                    if (!IsValidDestination(dest)) {
                        throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid Vessaro address: " + text);
                    }
                    if (!destinations.insert(std::move(dest)).second) {
                        throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, duplicated address: " + text);
                    }
                }
            }
            const bool include_unsafe{request.params[3].isNull() || uv::GetBool(request.params[3])};
            SpendableCoinsFilter filter;
            filter.min_value = 0;
            if (!request.params[4].isNull()) ReadQueryOptions(uv::GetObj(request.params[4]), filter);

            // The answer reflects at least the tip an earlier call could have reported.
            wallet->WaitUntilChainNotificationsProcessed();

            CoinControl coin_control;
            coin_control.m_avoid_address_reuse = false;
            coin_control.m_min_depth = min_depth;
            coin_control.m_max_depth = max_depth;
            coin_control.m_include_unsafe_inputs = include_unsafe;
            std::vector<COutput> outputs;
            {
                LOCK(wallet->m_wallet_mutex);
                outputs = ListUnspentCoins(*wallet, &coin_control, filter).AllOutputs();
            }

            UniValue results{UniValue::VARR};
            LOCK(wallet->m_wallet_mutex);
            const bool avoid_reuse{wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)};
            DescriptorTextCache descriptor_texts;
            std::unordered_map<CScript, std::shared_ptr<const CoinListingTexts>, SipSaltedHasher> made;
            results.reserve(outputs.size());
            for (const COutput& out : outputs) {
                CoinFacts* facts{CurrentCoinFacts(*wallet, out.outpoint, out.txout.scriptPubKey)};
                const auto texts{ListingTexts(*wallet, out, facts, descriptor_texts, made)};
                OutputDestination dest;
                const bool have_dest{ScriptToDestination(out.txout.scriptPubKey, dest)};
                if (!destinations.empty() && (!have_dest || !destinations.contains(dest))) continue;
                results.push_back(UnspentEntry(*wallet, out, dest, *texts, facts, avoid_reuse));
            }
            return results;
        },
    };
}

} // namespace wallet
