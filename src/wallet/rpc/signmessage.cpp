// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/signmessage.h>

#include <addresstype.h>
#include <common/signmessage.h>
#include <key_io.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <sync.h>
#include <univalue.h>
#include <wallet/rpc/util.h>
#include <wallet/wallet.h>

#include <string>
#include <variant>

namespace wallet {

// Signs a text with the key behind an address and returns the signature as a string. The kind of
// address picks the format, the wallet does the signing, and its result code is turned into a
// JSON-RPC error where it is not a success. The wallet mutex is held from the unlock check through
// the signing, so the wallet cannot be locked in between by a thread that needs the same mutex.
RPCHelpMan signmessage()
{
    return RPCHelpMan{
        "signmessage",
        "\nSign a message with the private key of an address" + PASSPHRASE_REQUIRED_HELP,
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The vessaro address to use for the private key."},
            {"message", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The message to create a signature of."},
        },
        RPCResult{RPCResult::Type::STR, "signature", "The signature of the message encoded in base 64"},
        RPCHelpExamples{"\nUnlock the wallet for 30 seconds\n" + CliHelpExample("walletpassphrase", "\"mypassphrase\" 30") +
                        "\nCreate the signature\n" +
                        CliHelpExample("signmessage", "\"1D1ZrZNe3JUo7ZycKEYQQiQAWd9y54F4XX\" \"my message\"") +
                        "\nVerify the signature\n" +
                        CliHelpExample("verifymessage",
                                       "\"1D1ZrZNe3JUo7ZycKEYQQiQAWd9y54F4XX\" \"signature\" \"my message\"") +
                        "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("signmessage", "\"1D1ZrZNe3JUo7ZycKEYQQiQAWd9y54F4XX\", \"my message\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            LOCK(wallet->m_wallet_mutex);
            RequireUnlockedWallet(*wallet);
            const std::string address{uv::GetStr(request.params[0])};
            const std::string message{uv::GetStr(request.params[1])};
            const OutputDestination dest{DecodeAddress(address)};
            // Rejected before a format is chosen, since the choice below looks only at the kind of
            // destination and would send an invalid one down the generic path.
            if (!IsValidDestination(dest)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid address");
            // Key-hash addresses keep the compact signature every verifier knows; every other kind
            // gets the generic proof, which covers scripts a compact signature cannot.
            const MessageSignatureFormat format{std::holds_alternative<PKHash>(dest) ? MessageSignatureFormat::LEGACY
                                                                                     : MessageSignatureFormat::SIMPLE};
            std::string signature;
            // The signature comes back through the last argument and has meaning only when the
            // result is NO_ERROR.
            const SigningResult result{wallet->SignMessageWithFormat(format, message, dest, signature)};
            // A failed signing is reported under the address code; the remaining failures, handled
            // next, count as wallet errors. The text comes from the result in both cases.
            if (result == SigningResult::SIGN_FAILED) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, SigningResultText(result));
            }
            if (result != SigningResult::NO_ERROR) throw MakeJSONRPCError(WALLET_FAILURE, SigningResultText(result));
            return signature;
        },
    };
}

} // namespace wallet
