// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Named arguments against every registered command: the conversion to positions and the checks
// of the definitions, up to the handlers. The first byte picks the command.

#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <util/check.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool warm{[] {
        FinishRPCWarmup();
        return true;
    }()};
    (void)warm;
    if (size < 1) return 0;
    const std::vector<std::string> names{g_rpc_command_table.ListCommandNames()};
    JSONRPCRequest request;
    request.method = names.at(data[0] % names.size());
    // Stopping would ask the node to shut down; without a node context it is refused anyway.
    if (!request.params.read(reinterpret_cast<const char*>(data + 1), size - 1)) return 0;
    if (!request.params.isObject() && !request.params.isArray()) return 0;
    try {
        (void)g_rpc_command_table.RunRequest(request);
    } catch (const UniValue& error) {
        if (!error["code"].isNum() || !error["message"].isStr()) std::terminate();
    }
    if (request.params.isObject()) {
        std::vector<std::pair<std::string, bool>> arg_names;
        for (const std::string& key : request.params.getKeys()) arg_names.emplace_back(key, key.size() % 2 == 0);
        try {
            const JSONRPCRequest out{TransformNamedArguments(request, arg_names)};
            if (!out.params.isArray()) std::terminate();
        } catch (const UniValue&) {
        }
    }
    return 0;
}
