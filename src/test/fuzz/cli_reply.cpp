// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <cli.h>
#include <cli_netinfo.h>
#include <cli_reports.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

// The server's answer is outside input for vessaro-cli: every report handler must turn any JSON
// reply into a reply or a clean error. The first byte picks the handler and its arguments, the
// rest is the reply text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t pick{data[0]};
    UniValue reply;
    if (!reply.read(std::string{reinterpret_cast<const char*>(data + 1), size - 1})) return 0;

    std::unique_ptr<BaseRequestHandler> handler;
    std::vector<std::string> args;
    switch (pick % 5) {
    case 0: handler = std::make_unique<GetinfoRequestHandler>(); break;
    case 1: handler = std::make_unique<AddrinfoRequestHandler>(); break;
    case 2: handler = std::make_unique<GenerateToAddressRequestHandler>(); args = {"1", "address"}; break;
    case 3: handler = std::make_unique<NetinfoRequestHandler>(); args = {std::to_string((pick >> 3) % 5)}; break;
    default: handler = std::make_unique<DefaultRequestHandler>(); break;
    }
    if ((pick & 0x80) && pick % 5 == 3 && args[0] != "0") args.push_back("o");
    try {
        (void)handler->BuildRequest("getblockcount", args);
        UniValue result{find_value(handler->HandleReply(reply), "result")};
        if (pick % 5 == 0) FormatGetinfoResult(result);
    } catch (const std::exception&) {
    }
    return 0;
}
