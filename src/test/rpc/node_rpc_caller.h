// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_RPC_NODE_RPC_CALLER_H
#define VESSARO_TEST_RPC_NODE_RPC_CALLER_H

#include <node/context.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/rpc/rpc_test_util.h>

#include <univalue.h>

#include <string>

/** A command table of its own and a node context that the calls carry. */
struct NodeRpcCaller {
    CRPCCommandTable table;
    node::NodeContext node;

    UniValue Call(const std::string& method, const std::string& params = "[]")
    {
        JSONRPCRequest request;
        request.method = method;
        request.params = Json(params);
        request.context = &node;
        return table.RunMethod(method, request);
    }
    /** "ok:" and the compact result, or the error object as compact JSON. */
    std::string Outcome(const std::string& method, const std::string& params = "[]")
    {
        return JsonOutcome([&] { return Call(method, params); });
    }
};

#endif // VESSARO_TEST_RPC_NODE_RPC_CALLER_H
