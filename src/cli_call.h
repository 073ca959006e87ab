// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CLI_CALL_H
#define VESSARO_CLI_CALL_H

#include <univalue.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class ArgsManager;

// One JSON-RPC call of vessaro-cli: what a command sends, and the exchange with the server. The
// command flow and the report commands sit above it and both use it.

/** A connection-level failure of an RPC call: the only kind that -rpcwait retries. */
class CConnectionFailed : public std::runtime_error
{
public:
    explicit CConnectionFailed(const std::string& msg) : std::runtime_error{msg} {}
};

/** What vessaro-cli sends for one run, and how the answer becomes the printed reply. */
class BaseRequestHandler
{
public:
    virtual ~BaseRequestHandler() = default;
    /** The JSON request: an object, or an array for a batch. May run again for a retry. */
    virtual UniValue BuildRequest(const std::string& method, const std::vector<std::string>& args) = 0;
    /** The reply object with "result" and/or "error". */
    virtual UniValue HandleReply(const UniValue& reply) = 0;
};

/** One ordinary command with positional or -named arguments. */
class DefaultRequestHandler : public BaseRequestHandler
{
public:
    UniValue BuildRequest(const std::string& method, const std::vector<std::string>& args) override;
    UniValue HandleReply(const UniValue& reply) override;
};

//! -rpcclienttimeout when the option is not given.
inline constexpr int DEFAULT_HTTP_CLIENT_TIMEOUT{900};
//! The connection time-out that stands for "no time-out": five average Gregorian years.
inline constexpr int HTTP_CLIENT_NO_TIMEOUT{157784760};
//! -rpcconnect when the option is not given.
inline constexpr const char* DEFAULT_RPCCONNECT{"127.0.0.1"};
//! -rpcwaittimeout when the option is not given: wait without end.
inline constexpr int DEFAULT_WAIT_CLIENT_TIMEOUT{0};
//! -named when the option is not given.
inline constexpr bool DEFAULT_NAMED{false};

/** libevent's log hook: errors end the running call with "libevent error: <message>". */
void LibeventLogCallback(int severity, const char* msg);

/** Nothing for the node's default endpoint, else the wallet to address (possibly ""). */
std::optional<std::string> RpcWalletName(const ArgsManager& args);

/** The server port from -rpcport, the port of -rpcconnect and the chain default; writes the
 *  warning when both options carry one. Throws std::runtime_error for an invalid port. */
uint16_t ResolveRpcPort(const ArgsManager& args, std::string& host);

/** One JSON-RPC exchange over HTTP, retried under -rpcwait. */
UniValue CallRpcServer(BaseRequestHandler& handler, const std::string& method, const std::vector<std::string>& args,
                       const std::optional<std::string>& wallet);

#endif // VESSARO_CLI_CALL_H
