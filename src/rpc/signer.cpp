// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <external_signer.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/util.h>

#include <univalue.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

// Provides one RPC command that lists the external signing devices reported by the program
// configured with -signer. The handler reads the setting and the chain name from the global
// arguments on each call, lets ExternalSigner fill a list, and copies each entry's fingerprint and
// name into the reply. RegisterSignerRPCs puts the command into the dispatch table.
RPCHelpMan enumeratesigners()
{
    return RPCHelpMan{
        "enumeratesigners",
        "Returns a list of external signers from -signer.",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::ARR, "signers", "",
                       {
                           {RPCResult::Type::OBJ, "", "",
                            {
                                {RPCResult::Type::STR_HEX, "fingerprint", "Master key fingerprint"},
                                {RPCResult::Type::STR, "name", "Device name"},
                            }},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("enumeratesigners", "") + RpcHelpExample("enumeratesigners", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            const std::string command{g_process_args.GetStringOption("-signer", "")};
            // An absent option and an empty one both end up here, before any attempt to list
            // signers.
            if (command.empty()) throw MakeJSONRPCError(GENERAL_FAILURE, "Error: restart vessarod with -signer=<cmd>");
            const std::string chain{g_process_args.GetChainName()};
            // Declared outside the try block so that it is still there for the reply; with no
            // signers it stays an empty array, not an error.
            UniValue signers_res(UniValue::VARR);
            try {
                std::vector<ExternalSigner> signers;
                ExternalSigner::ListSigners(command, signers, chain);
                for (const ExternalSigner& signer : signers) {
                    UniValue signer_res(UniValue::VOBJ);
                    signer_res.pushKV("fingerprint", signer.m_fingerprint);
                    signer_res.pushKV("name", signer.m_name);
                    signers_res.push_back(std::move(signer_res));
                }
            } catch (const std::exception& e) {
                // A standard exception from the listing reaches the client as a general failure
                // carrying its own text.
                throw MakeJSONRPCError(GENERAL_FAILURE, e.what());
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("signers", std::move(signers_res));
            return result;
        },
    };
}

} // namespace

void RegisterSignerRPCs(CRPCCommandTable& t)
{
    // Static because the table stores pointers to these entries, which must still be valid after
    // this function returns.
    static const CRPCCommand commands[]{
        {"signer", &enumeratesigners},
    };
    for (const CRPCCommand& c : commands) t.appendCommand(c.name, &c);
}
