// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_RPC_COMMAND_CALL_H
#define VESSARO_WALLET_TEST_RPC_COMMAND_CALL_H

#include <rpc/request.h>
#include <rpc/server.h>
#include <univalue.h>
#include <wallet/context.h>
#include <wallet/rpc/wallet.h>

#include <stdexcept>
#include <string>

namespace wallet {

/** The "code: message" of the JSON-RPC error a call throws, or "ok" when it throws none. */
template <typename Fn>
std::string ErrorOf(Fn&& fn)
{
    try {
        fn();
    } catch (const UniValue& error) {
        return error["code"].getValStr() + ": " + error["message"].get_str();
    }
    return "ok";
}

inline JSONRPCRequest Request(const std::string& uri, const std::string& restriction)
{
    JSONRPCRequest request;
    request.uri = uri;
    request.wallet_restriction = restriction;
    return request;
}

/** Runs the wallet table's command `name` with positional `params` on the context, through `uri`. */
inline UniValue CallWalletCommand(WalletContext& context, const std::string& name, const UniValue& params,
                                  const std::string& uri = "/")
{
    for (const CRPCCommand& command : WalletRpcCommandTable()) {
        if (command.name != name) continue;
        JSONRPCRequest request{Request(uri, "")};
        request.method = name;
        request.params = params;
        request.context = &context;
        UniValue result;
        command.actor(request, result, /*last_handler=*/true);
        return result;
    }
    throw std::runtime_error{"no command " + name};
}

} // namespace wallet

#endif // VESSARO_WALLET_TEST_RPC_COMMAND_CALL_H
