// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/signmessage.h>
#include <key.h>
#include <key_io.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>

#include <univalue.h>

#include <string>

namespace {

// Checks and creates text message signatures through two RPC commands, neither of which looks at
// the node context or a wallet. Verification maps the detailed result of VerifyTextMessage onto
// true, false or an error, while signing takes the private key straight from the request and
// returns the signature text. RegisterSignMessageRPCs adds both to the dispatch table under the
// same category.
RPCHelpMan verifymessage()
{
    return RPCHelpMan{
        "verifymessage",
        "Verify a signed message.",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The vessaro address to use for the signature."},
            {"signature", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The signature provided by the signer in base 64 encoding (see signmessage)."},
            {"message", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The message that was signed."},
        },
        RPCResult{RPCResult::Type::BOOL, "", "If the signature is verified or not."},
        RPCHelpExamples{"\nUnlock the wallet for 30 seconds\n" + CliHelpExample("walletpassphrase", "\"mypassphrase\" 30") +
                        "\nCreate the signature\n" +
                        CliHelpExample("signmessage", "\"1D1ZrZNe3JUo7ZycKEYQQiQAWd9y54F4XX\" \"my message\"") +
                        "\nVerify the signature\n" +
                        CliHelpExample("verifymessage",
                                       "\"1D1ZrZNe3JUo7ZycKEYQQiQAWd9y54F4XX\" \"signature\" \"my message\"") +
                        "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("verifymessage",
                                       "\"1D1ZrZNe3JUo7ZycKEYQQiQAWd9y54F4XX\", \"signature\", \"my message\"")},
        [](const RPCHelpMan& self, const JSONRPCRequest&) -> UniValue {
            // The results fall into three groups: input that cannot be judged raises an error, a
            // good signature gives true, and a well-formed signature that does not match gives
            // false. A client can thus tell a malformed request from a failed check.
            switch (VerifyTextMessage(self.Arg<std::string>("address"), self.Arg<std::string>("signature"),
                                      self.Arg<std::string>("message"))) {
            case MessageVerifyResult::INVALID_ADDRESS:
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid address");
            // The address itself was decoded, but it is of a kind that names no single key, so
            // this gets a different code from an undecodable address.
            case MessageVerifyResult::ADDRESS_WITHOUT_KEY:
                throw MakeJSONRPCError(WRONG_TYPE, "Address does not refer to key");
            case MessageVerifyResult::MALFORMED_SIGNATURE:
                throw MakeJSONRPCError(WRONG_TYPE, "Malformed base64 encoding");
            case MessageVerifyResult::VERIFIED:
                return true;
            // These outcomes mean that no verdict was reached, so they raise an error; returning
            // false would claim that the signature is wrong.
            case MessageVerifyResult::INCONCLUSIVE:
            case MessageVerifyResult::MULTIPLE_INPUTS:
                throw MakeJSONRPCError(WRONG_TYPE, "This signature is not yet supported");
            // The check ran and failed, which is a normal answer and not an error.
            case MessageVerifyResult::KEY_NOT_RECOVERED:
            case MessageVerifyResult::NOT_SIGNED:
            case MessageVerifyResult::PROOF_INVALID:
                return false;
            }
            // Reached only if the result matches none of the cases above. As the switch has no
            // default label, compilers can warn when a new enumerator is left unhandled.
            return false;
        },
    };
}

// Signs with a key given in the request, so no wallet has to be loaded or unlocked. Both arguments
// are read by position: 0 is the key, 1 the message.
RPCHelpMan signmessagewithprivkey()
{
    return RPCHelpMan{
        "signmessagewithprivkey",
        "\nSign a message with the private key of an address\n",
        {
            {"privkey", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The private key to sign the message with."},
            {"message", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The message to create a signature of."},
        },
        RPCResult{RPCResult::Type::STR, "signature", "The signature of the message encoded in base 64"},
        RPCHelpExamples{"\nCreate the signature\n" + CliHelpExample("signmessagewithprivkey", "\"privkey\" \"my message\"") +
                        "\nVerify the signature\n" +
                        CliHelpExample("verifymessage",
                                       "\"1D1ZrZNe3JUo7ZycKEYQQiQAWd9y54F4XX\" \"signature\" \"my message\"") +
                        "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("signmessagewithprivkey", "\"privkey\", \"my message\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const CKey key{ParseWifPrivateKey(uv::GetStr(request.params[0]))};
            // Text that does not parse to a usable key is caught here, before signing is
            // attempted.
            if (!key.IsValid()) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid private key");
            std::string signature;
            // The signature comes back through the last argument and is used only when the call
            // reports success.
            if (!SignTextMessage(key, uv::GetStr(request.params[1]), signature)) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Sign failed");
            }
            return signature;
        },
    };
}

} // namespace

void RegisterSignMessageRPCs(CRPCCommandTable& table)
{
    // The table keeps the addresses of these entries, so they need static storage; a local array
    // would leave it with dangling pointers.
    static const CRPCCommand commands[]{
        {"util", &verifymessage},
        {"util", &signmessagewithprivkey},
    };
    for (const CRPCCommand& c : commands) table.appendCommand(c.name, &c);
}
