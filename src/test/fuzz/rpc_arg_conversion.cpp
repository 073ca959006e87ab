// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/client.h>
#include <util/string.h>

#include <univalue.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// First line: the method name; every further line one argument, as vessaro-cli takes them from its
// command line or standard input. Both conversions either fail with their one message or give one
// value per argument.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    std::vector<std::string> lines{SplitToStrings(text, '\n')};
    if (lines.empty() || lines.size() > 64) return 0;
    const std::string method{lines.front()};
    const std::vector<std::string> args(lines.begin() + 1, lines.end());
    try {
        const UniValue params{ConvertRpcArgs(method, args)};
        assert(params.isArray() && params.size() == args.size());
        // A value read as JSON writes out as JSON that reads back the same. (Unlisted arguments are
        // strings taken as typed, which need not be valid UTF-8.)
        for (const UniValue& value : params.getValues()) {
            if (value.isStr()) continue;
            UniValue again;
            assert(again.read(value.write()) && again.write() == value.write());
        }
    } catch (const std::runtime_error& e) {
        assert(std::string_view{e.what()}.starts_with("Error parsing JSON: "));
    }
    try {
        const UniValue params{ConvertNamedRpcArgs(method, args)};
        assert(params.isObject() && params.size() <= args.size() + 1);
    } catch (const std::runtime_error& e) {
        assert(std::string_view{e.what()}.starts_with("Error parsing JSON: "));
    }
    for (const std::string& arg : args) {
        try {
            (void)ParseJsonArgValue(arg, /*string_fallback=*/false);
        } catch (const std::runtime_error&) {
        }
        assert(ParseJsonArgValue(arg, /*string_fallback=*/true).isStr() || !arg.empty());
    }
    return 0;
}
