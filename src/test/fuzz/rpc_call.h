// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_RPC_CALL_H
#define VESSARO_TEST_FUZZ_RPC_CALL_H

#include <node/context.h>
#include <rpc/request.h>
#include <rpc/server.h>

#include <univalue.h>
#include <util/check.h>

#include <cassert>
#include <string>
#include <string_view>

/** What a handler raises for a refused call: the error object the dispatcher sends back. */
inline void AssertErrorObject(const UniValue& error)
{
    assert(error.isObject() && error.exists("code") && error.exists("message"));
}

/**
 * Runs one command's handler directly (as a wallet command table entry) with a request from outside.
 * A refusal is one error object; the value readers' JSON type and range errors are plain exceptions
 * the dispatcher answers as errors; an internal check leaves to the caller as a finding.
 */
inline void RunFuzzedActor(const CRPCCommand& command, const JSONRPCRequest& request)
{
    UniValue result;
    try {
        (void)command.actor(request, result, /*last_handler=*/true);
    } catch (const UniValue& error) {
        AssertErrorObject(error);
    } catch (const NonFatalCheckError&) {
        throw;
    } catch (const std::exception&) {
    }
}

/**
 * Runs one command of the table with arguments from outside. It ends with a reply or with one error
 * object; any other exception leaves to the caller, which decides whether that is a finding.
 */
inline void RunFuzzedCommand(const CRPCCommandTable& table, node::NodeContext& node, std::string_view method,
                             const UniValue& params)
{
    JSONRPCRequest request;
    request.method = std::string{method};
    request.context = &node;
    request.params = params;
    try {
        (void)table.RunMethod(request.method, request);
    } catch (const UniValue& error) {
        AssertErrorObject(error);
    }
}

#endif // VESSARO_TEST_FUZZ_RPC_CALL_H
