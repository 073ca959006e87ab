// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/addresses.h>

#include <addresstype.h>
#include <key_io.h>
#include <outputtype.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <univalue.h>
#include <util/check.h>
#include <util/result.h>
#include <wallet/db.h>
#include <wallet/rpc/util.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace wallet {
namespace {

// Provides the wallet RPC commands that hand out receiving and change addresses, set labels, and
// list addresses or labels. Each command function returns an RPCHelpMan that pairs the help text
// and argument list with the lambda doing the work. The lambda finds the wallet for the request
// and holds its mutex while it reads the arguments and calls the wallet. The two address commands
// pick an output type through ReadAddressTypeArg and turn the wallet's result into text or an RPC
// error through AddressOrThrow. Labels live in the wallet's address book, which setlabel writes
// and the listing commands read.
const std::string ADDRESS_TYPE_HELP{
    "The address type to use. Options are \"legacy\", \"p2sh-segwit\", \"bech32\", and \"bech32m\"."};
const std::string NO_AVAILABLE_KEYS{"Error: This wallet has no available keys"};

/** The output type an address command hands out: `fallback` unless the argument names one. */
OutputType ReadAddressTypeArg(const CWallet& wallet, const UniValue& value, OutputType fallback)
{
    // A missing argument reads as null, so leaving it out and passing null both select the
    // fallback.
    if (value.isNull()) return fallback;
    const std::string& name{uv::GetStr(value)};
    const std::optional<OutputType> parsed{ParseOutputTypeName(name)};
    if (!parsed) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Unknown address type '" + name + "'");
    // The name is valid here but the wallet cannot serve it, hence a different error code from the
    // one for an unknown name. The presence of a legacy key manager is what marks a legacy wallet.
    if (*parsed == OutputType::BECH32M && wallet.GetLegacyKeyManager()) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Legacy wallets cannot provide bech32m addresses");
    }
    return *parsed;
}

// Every failure to obtain a destination is reported under the keypool code, whatever its cause;
// the message carries the wallet's own explanation in its untranslated form.
std::string AddressOrThrow(const util::Result<OutputDestination>& dest)
{
    if (!dest) throw MakeJSONRPCError(KEYPOOL_EXHAUSTED, util::ErrorString(dest).original);
    return DestinationToAddress(*dest);
}

} // namespace

// The checks run from the wallet's ability to give out addresses, through the label, to the type.
// The wallet is asked for a destination only after all of them have passed, so a bad argument
// changes nothing.
RPCHelpMan getnewaddress()
{
    return RPCHelpMan{
        "getnewaddress",
        "\nReturns a new vessaro address for receiving payments.\n"
        "If 'label' is specified, it is added to the address book \n"
        "so payments received with the address will be associated with 'label'.\n",
        {
            {"label", RPCArg::Type::STR, RPCArg::Default{""},
             "The label name for the address to be linked to. It can also be set to the empty string \"\" to "
             "represent the default label. The label does not need to exist, it will be created if there is no "
             "label by the given name."},
            {"address_type", RPCArg::Type::STR, RPCArg::DefaultText{"set by -addresstype"}, ADDRESS_TYPE_HELP},
        },
        RPCResult{RPCResult::Type::STR, "address", "The new vessaro address"},
        RPCHelpExamples{CliHelpExample("getnewaddress", "") + RpcHelpExample("getnewaddress", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            // Held from the check to the end of the request, so that the wallet cannot lose its
            // ability to provide addresses between the test and the call that relies on it.
            LOCK(wallet->m_wallet_mutex);
            if (!wallet->CanProvideAddresses(/*internal=*/false)) {
                throw MakeJSONRPCError(WALLET_FAILURE, NO_AVAILABLE_KEYS);
            }
            // A refused label must not use up a key.
            const std::string label{ParseLabelValue(request.params[0])};
            const OutputType type{ReadAddressTypeArg(*wallet, request.params[1], wallet->m_addresstype)};
            return AddressOrThrow(wallet->NewReceivingDestination(type, label));
        },
    };
}

// Differs from getnewaddress in asking for the internal side of the wallet's keys and in taking no
// label. Without a label, ScriptCountsAsChange can recognise outputs to the address as change.
RPCHelpMan getrawchangeaddress()
{
    return RPCHelpMan{
        "getrawchangeaddress",
        "\nReturns a new vessaro address, for receiving change.\n"
        "This is for use with raw transactions, NOT normal use.\n",
        {
            {"address_type", RPCArg::Type::STR, RPCArg::DefaultText{"set by -changetype"}, ADDRESS_TYPE_HELP},
        },
        RPCResult{RPCResult::Type::STR, "address", "The address"},
        RPCHelpExamples{CliHelpExample("getrawchangeaddress", "") + RpcHelpExample("getrawchangeaddress", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            LOCK(wallet->m_wallet_mutex);
            if (!wallet->CanProvideAddresses(/*internal=*/true)) {
                throw MakeJSONRPCError(WALLET_FAILURE, NO_AVAILABLE_KEYS);
            }
            // Three choices in order: the type named in the request, the wallet's change type if
            // one is set, and last its general address type.
            const OutputType type{
                ReadAddressTypeArg(*wallet, request.params[0], wallet->m_changetype.value_or(wallet->m_addresstype))};
            return AddressOrThrow(wallet->NewChangeDestination(type));
        },
    };
}

// Works for any valid address, whether or not the wallet owns it.
RPCHelpMan setlabel()
{
    return RPCHelpMan{
        "setlabel",
        "\nSets the label associated with the given address.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The vessaro address to be associated with a label."},
            {"label", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The label to assign to the address."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("setlabel", "\"" + EXAMPLE_ADDRESSES[0] + "\" \"tabby\"") +
                        RpcHelpExample("setlabel", "\"" + EXAMPLE_ADDRESSES[0] + "\", \"tabby\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            LOCK(wallet->m_wallet_mutex);
            const OutputDestination dest{DecodeAddress(uv::GetStr(request.params[0]))};
            // Decoding reports bad text through an invalid destination, so this test has to come
            // before the address book is touched.
            if (!IsValidDestination(dest)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid Vessaro address");
            const std::string label{ParseLabelValue(request.params[1])};
            // The purpose comes from ownership and not from the caller. Anything other than
            // ISMINE_NO, watched destinations included, is filed as a receiving address.
            const AddressPurpose purpose{wallet->IsMineDestination(dest) == ISMINE_NO ? AddressPurpose::SEND
                                                                                      : AddressPurpose::RECEIVE};
            // Cleared just before the write, so that a cause left by an earlier failure is not
            // attached to this one.
            LastWriteFailure() = 0;
            if (!wallet->SetAddressBookEntry(dest, label, purpose)) {
                throw MakeJSONRPCError(WALLET_FAILURE, WithWriteFailureCause("Error: the label could not be written to the wallet"));
            }
            return UniValue::VNULL;
        },
    };
}

// Walks the whole address book and keeps the entries whose label equals the argument exactly, so
// the cost grows with the size of the book and not with the number of matches.
RPCHelpMan getaddressesbylabel()
{
    return RPCHelpMan{
        "getaddressesbylabel",
        "\nReturns the list of addresses assigned the specified label.\n",
        {
            {"label", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The label."},
        },
        RPCResult{RPCResult::Type::OBJ_DYNAMIC, "", "json object with addresses as keys",
                  {{RPCResult::Type::OBJ, "address", "json object with information about address",
                    {{RPCResult::Type::STR, "purpose",
                      "Purpose of address (\"send\" for sending address, \"receive\" for receiving address)"}}}}},
        RPCHelpExamples{CliHelpExample("getaddressesbylabel", "\"tabby\"") +
                        RpcHelpExample("getaddressesbylabel", "\"tabby\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            LOCK(wallet->m_wallet_mutex);
            const std::string label{ParseLabelValue(request.params[0])};

            UniValue result{UniValue::VOBJ};
            std::set<std::string> seen;
            wallet->VisitAddressBook([&](const OutputDestination& dest, const std::string& entry_label, bool is_change,
                                         const std::optional<AddressPurpose>& purpose) {
                // Change entries are passed over before the label is compared, so they cannot show
                // up under any label.
                if (is_change || entry_label != label) return;
                std::string address{DestinationToAddress(dest)};
                const bool unique{seen.insert(address).second};
                // Two destinations that encode to the same text would give the object a duplicate
                // key. That breaks an assumption of this command, so it fails with an internal
                // error instead of returning such an object.
                CHECK_NONFATAL(unique);
                UniValue info{UniValue::VOBJ};
                // An entry may have no recorded purpose; it is still listed, as "unknown".
                info.pushKV("purpose", purpose ? AddressPurposeName(*purpose) : "unknown");
                // The set keeps the keys distinct, so no lookup is needed while appending.
                uv::PushKVEnd(result, address, info);
            });
            // A label without addresses is an error and not an empty object, so callers need to
            // handle BAD_LABEL.
            if (result.empty()) throw MakeJSONRPCError(BAD_LABEL, "No addresses with label " + label);
            return result;
        },
    };
}

// The optional purpose narrows the list. Null and the empty string both leave the filter unset,
// and the wallet is then asked without one.
RPCHelpMan listlabels()
{
    return RPCHelpMan{
        "listlabels",
        "\nReturns the list of all labels, or labels that are assigned to addresses with a specific purpose.\n",
        {
            {"purpose", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "Address purpose to list labels for ('send','receive'). An empty string is the same as not providing "
             "this argument."},
        },
        RPCResult{RPCResult::Type::ARR, "", "", {{RPCResult::Type::STR, "label", "Label name"}}},
        RPCHelpExamples{CliHelpExample("listlabels", "") + CliHelpExample("listlabels", "receive") +
                        RpcHelpExample("listlabels", "receive")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            LOCK(wallet->m_wallet_mutex);
            std::optional<AddressPurpose> purpose;
            if (!request.params[0].isNull()) {
                const std::string& name{uv::GetStr(request.params[0])};
                if (!name.empty()) {
                    purpose = AddressPurposeFromName(name);
                    // An unknown name is refused, because passing on the empty optional would list
                    // the labels of every purpose as if no filter had been given.
                    if (!purpose) {
                        throw MakeJSONRPCError(BAD_PARAMETER,
                                               "Invalid 'purpose' argument, must be a known purpose string, typically "
                                               "'send', or 'receive'.");
                    }
                }
            }
            UniValue labels{UniValue::VARR};
            for (const std::string& label : wallet->ListAddrBookLabels(purpose)) labels.push_back(label);
            return labels;
        },
    };
}

} // namespace wallet
