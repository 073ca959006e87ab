// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/coins.h>

#include <core_write.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <univalue.h>
#include <util/check.h>
#include <wallet/rpc/util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wallet {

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
            if (scripts.contains(txout.scriptPubKey)) total += txout.nValue;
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

            std::optional<WalletBatch> batch;
            if (unlock || persistent) batch.emplace(wallet->GetWalletDatabase());
            WalletBatch* const batch_ptr{batch ? &*batch : nullptr};
            for (const COutPoint& outpoint : outputs) {
                if (unlock) {
                    if (!wallet->UnlockOutput(outpoint, batch_ptr)) {
                        throw MakeJSONRPCError(WALLET_FAILURE, "Unlocking coin failed");
                    }
                } else if (!wallet->LockOutput(outpoint, batch_ptr)) {
                    throw MakeJSONRPCError(WALLET_FAILURE, "Locking coin failed");
                }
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

} // namespace wallet
