// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// JSON-RPC request bodies as clients send them: single requests and batches, and batch replies as
// the command-line client reads them.

#include <rpc/request.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UniValue body;
    if (!body.read(reinterpret_cast<const char*>(data), size)) return 0;
    JSONRPCRequest request;
    const auto parse_one = [&](const UniValue& value) {
        try {
            request.parse(value);
            if (request.params.isArray() == request.params.isObject()) std::terminate();
        } catch (const UniValue& error) {
            if (!error["code"].isNum() || !error["message"].isStr()) std::terminate();
        }
        (void)MakeJSONRPCReply(NullUniValue, MakeJSONRPCError(-1, "x"), request.id, request.json_version).write();
    };
    if (body.isArray()) {
        for (const UniValue& element : body.getValues()) parse_one(element);
        try {
            const std::vector<UniValue> ordered{OrderBatchReplies(body)};
            if (ordered.size() != body.size()) std::terminate();
        } catch (const std::runtime_error&) {
        }
    } else {
        parse_one(body);
    }
    return 0;
}
