// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <cli.h>
#include <cli_call.h>
#include <cli_netinfo.h>
#include <cli_reports.h>
#include <common/args.h>
#include <rpc/client.h>
#include <util/string.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// vessaro-cli's command line in process: one word per line through the client's option table,
// then what follows the options as -netinfo arguments, as -generate arguments and as a method with
// its arguments through both conversions. Nothing is sent anywhere.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    std::vector<std::string> words{SplitToStrings(text, '\n')};
    if (words.size() > 64) return 0;
    std::vector<const char*> argv{"vessaro-cli"};
    for (const std::string& word : words) argv.push_back(word.c_str());

    ArgsManager args;
    SetupCliOptions(args);
    std::string error;
    if (!args.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) return 0;
    try {
        args.EnsureSingleCliCommand();
    } catch (const std::exception&) {
    }
    (void)RpcWalletName(args);

    size_t next{0};
    while (next < words.size() && words[next].starts_with('-')) ++next;
    std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
    try {
        NetinfoRequestHandler netinfo;
        (void)netinfo.BuildRequest("", rest);
    } catch (const std::exception&) {
    }
    try {
        std::vector<std::string> generate{rest};
        PrepareGenerateArgs("address", generate);
    } catch (const std::exception&) {
    }
    if (!rest.empty()) {
        const std::string method{rest.front()};
        const std::vector<std::string> params(rest.begin() + 1, rest.end());
        try {
            (void)ConvertRpcArgs(method, params);
        } catch (const std::exception&) {
        }
        try {
            (void)ConvertNamedRpcArgs(method, params);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
