// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// rpcauth lines as operators write them and Basic authorization texts as clients send them.

#include <httprpc.h>

#include <common/args.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool setup{[] {
        // No cookie file: the credential list holds only what each input adds.
        g_process_args.ForceSetOption("-rpccookiefile", common::SettingValue{false});
        return true;
    }()};
    (void)setup;
    if (!InitRPCAuthentication()) return 0;
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    const size_t split{text.find('\n')};
    const std::string line{text.substr(0, split)};
    const std::string header{split == std::string_view::npos ? std::string{} : std::string{text.substr(split + 1)}};
    (void)ParseRpcAuthLine(line);
    std::string restriction;
    (void)MatchHashedCredentials(header, restriction);
    if (const auto decoded = Base64Decode(TrimStringView(header))) {
        (void)MatchHashedCredentials(std::string{decoded->begin(), decoded->end()}, restriction);
    }
    (void)TimingResistantEqual(line, header);
    return 0;
}
