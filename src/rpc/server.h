// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_SERVER_H
#define VESSARO_RPC_SERVER_H

#include <rpc/request.h>
#include <rpc/util.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Server state: run state, warm-up, deprecations and timers

void StartRPC();
void InterruptRPC();
void StopRPC();
bool IsRPCRunning();
/** Throws error -9 "Shutting down" once the server was interrupted. */
void RPCInterruptionPoint();

void SetRPCWarmupStatus(const std::string& status);
bool IsRPCInWarmup(std::string* status_out);
void FinishRPCWarmup();

/** Whether -deprecatedrpc names the method exactly. */
bool IsRPCDeprecationEnabled(const std::string& method);

/** A one-shot timer; destroying it before it fired cancels it. */
class RPCTimerBase
{
public:
    virtual ~RPCTimerBase() = default;
};

/** A factory of timers that run their callback on the backend's own thread. */
class RPCTimerInterface
{
public:
    virtual ~RPCTimerInterface() = default;
    virtual const char* BackendName() = 0;
    virtual RPCTimerBase* CreateTimer(std::function<void()>& func, int64_t millis) = 0;
};

void SetRPCTimerInterface(RPCTimerInterface* iface);
void SetRPCTimerInterfaceIfUnset(RPCTimerInterface* iface);
void ClearRPCTimerInterface(RPCTimerInterface* iface);
/** Runs `func` once after `seconds`, replacing a pending timer of the same name. */
void RPCRunLater(const std::string& name, std::function<void()> func, int64_t seconds);

/** The registered timer interface and the timers scheduled through it, by name. */
struct RPCTimers {
    RPCTimerInterface* iface{nullptr};
    std::map<std::string, std::unique_ptr<RPCTimerBase>> pending;
};
/** Puts `timers` in place of the registered interface and the pending timers and returns the ones
 *  it replaces: a scope that schedules timers keeps what it found, and brings it back, this way
 *  (dropping what it replaces cancels the timers that have not fired). */
RPCTimers ExchangeRPCTimers(RPCTimers timers);

// ---------------------------------------------------------------------------------------------
// The command table

/** Runs a command: true when it handled the call (result filled), false when it declines. */
using CRPCCommandActor = std::function<bool(const JSONRPCRequest& request, UniValue& result, bool last_handler)>;

/** One entry of the command table. */
class CRPCCommand
{
public:
    using Actor = CRPCCommandActor;

    CRPCCommand(std::string category, std::string name, Actor actor, std::vector<std::pair<std::string, bool>> args,
                intptr_t unique_id)
        : category{std::move(category)}, name{std::move(name)}, actor{std::move(actor)}, arg_names{std::move(args)},
          unique_id{unique_id}
    {
    }

    /** An entry that runs the definition `fn` builds; definitions are built once and reused. */
    CRPCCommand(std::string category, RPCHelpMan (*fn)());

    std::string category;
    std::string name;
    Actor actor;
    std::vector<std::pair<std::string, bool>> arg_names;
    intptr_t unique_id;
};

/** The dispatch table: method name to its chain of entries, in registration order. */
class CRPCCommandTable
{
public:
    CRPCCommandTable();
    std::string HelpText(const std::string& cmd, const JSONRPCRequest& helpreq) const;
    UniValue RunMethod(const std::string& name, const JSONRPCRequest& request) const;
    /** The same for a request given up: the last entry takes its named parameters over instead of copying them. */
    UniValue RunMethod(const std::string& name, JSONRPCRequest&& request) const;
    UniValue RunRequest(const JSONRPCRequest& request) const { return RunMethod(std::string{request.method}, request); }
    std::vector<std::string> ListCommandNames() const;
    UniValue DescribeAllArguments(const JSONRPCRequest& request) const;
    /** Adds an entry; refused (NonFatalCheckError) while the server runs. The entry must outlive it. */
    void appendCommand(const std::string& name, const CRPCCommand* pcmd);
    bool EraseCommand(const std::string& name, const CRPCCommand* pcmd);

private:
    /** `give_up`: the request is the caller's own and given up (the other overloads' difference). */
    UniValue Run(const std::string& name, const JSONRPCRequest& request, bool give_up) const;

    std::map<std::string, std::vector<const CRPCCommand*>> mapCommands;
};

extern CRPCCommandTable g_rpc_command_table;

/** Runs one entry, recording the call while it runs and mapping its exceptions to error objects. */
bool ExecuteCommandEntry(const CRPCCommand& command, const JSONRPCRequest& request, UniValue& result, bool last_handler);
/** The same for a request given up: its named parameters are taken over instead of copied. */
bool ExecuteCommandEntry(const CRPCCommand& command, JSONRPCRequest&& request, UniValue& result, bool last_handler);
/** A copy of the request with its named parameters moved to their positions. */
JSONRPCRequest TransformNamedArguments(const JSONRPCRequest& in, const std::vector<std::pair<std::string, bool>>& arg_names);
/** The same, taking the parameters' values over from the request given up (a large value is not copied). */
JSONRPCRequest TransformNamedArguments(JSONRPCRequest&& in, const std::vector<std::pair<std::string, bool>>& arg_names);
/** Runs a request and wraps the outcome in a reply object; with catch_errors set, errors become replies. */
UniValue ExecuteJSONRPCRequest(const JSONRPCRequest& request, bool catch_errors);
/** The same for a request given up: its parameters may be taken over (its id and dialect stay). */
UniValue ExecuteJSONRPCRequest(JSONRPCRequest&& request, bool catch_errors);

#endif // VESSARO_RPC_SERVER_H
