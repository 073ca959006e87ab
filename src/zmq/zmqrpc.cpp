// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <zmq/zmqrpc.h>

#include <rpc/server.h>
#include <rpc/util.h>
#include <zmq/zmqabstractnotifier.h>
#include <zmq/zmqnotificationinterface.h>

#include <univalue.h>


namespace {

// Provides the RPC that lists the active ZMQ notifiers and adds it to the command table. The
// handler reads g_zmq_interface on each call, so the reply reflects the notifiers present at that
// moment, with one object per notifier even where several share an address.
RPCHelpMan getzmqnotifications()
{
    return RPCHelpMan{
        "getzmqnotifications",
        "\nReturns information about the active ZeroMQ notifications.\n",
        {},
        RPCResult{
            RPCResult::Type::ARR, "", "",
            {
                {RPCResult::Type::OBJ, "", "",
                 {
                     {RPCResult::Type::STR, "type", "Type of notification"},
                     {RPCResult::Type::STR, "address", "Address of the publisher"},
                     {RPCResult::Type::NUM, "hwm", "Outbound message high water mark"},
                 }},
            }},
        RPCHelpExamples{CliHelpExample("getzmqnotifications", "") + RpcHelpExample("getzmqnotifications", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            UniValue result(UniValue::VARR);
            // With no ZMQ interface the result is an empty array, not an error.
            if (g_zmq_interface != nullptr) {
                for (const auto* n : g_zmq_interface->ListNotifiers()) {
                    UniValue obj(UniValue::VOBJ);
                    obj.pushKV("type", n->GetType());
                    obj.pushKV("address", n->GetAddress());
                    obj.pushKV("hwm", n->GetOutboundMessageHighWaterMark());
                    result.push_back(std::move(obj));
                }
            }
            return result;
        },
    };
}

} // namespace

void RegisterZMQRPCs(CRPCCommandTable& t)
{
    // The table is handed pointers to these entries, so they have static storage and remain valid
    // after this function returns.
    static const CRPCCommand commands[]{
        {"zmq", &getzmqnotifications},
    };
    for (const CRPCCommand& c : commands) t.appendCommand(c.name, &c);
}
