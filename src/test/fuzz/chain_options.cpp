// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The options that shape a custom signet or regtest chain, read from a command line. A value is
// either refused with a runtime error or builds chain parameters; an accepted signet challenge is
// the one the chain then checks.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <common/args.h>
#include <kernel/chainparams.h>
#include <util/chaintype.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::vector<std::string> KEYS{"-testactivationheight", "-rdtsexpiry", "-blake2b_headline", "-vbparams",
                                    "-signetchallenge", "-signetblocktime", "-signetseednode", "-fastprune", "-test"};

} // namespace

// Input: records of a key byte, a form byte and a value up to the next line feed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words{"vessarod"};
    std::string_view in{reinterpret_cast<const char*>(data), size};
    while (in.size() >= 2 && words.size() < 64) {
        const std::string& key{KEYS[static_cast<uint8_t>(in[0]) % KEYS.size()]};
        const uint8_t form{static_cast<uint8_t>(in[1])};
        in.remove_prefix(2);
        const size_t end{in.find('\n')};
        const std::string value{in.substr(0, end)};
        in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
        switch (form % 3) {
        case 0: words.push_back(key + "=" + value); break;
        case 1: words.push_back(key); break;
        case 2: words.push_back("-no" + key.substr(1)); break;
        }
    }

    ArgsManager args;
    AddChainOptions(args);
    args.AddArg("-fastprune", "", ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-test=<option>", "", ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::string error;
    if (!args.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) return 0;

    try {
        CChainParams::SigNetOptions options{};
        ReadSigNetOptions(args, options);
        const auto params = CChainParams::MakeSigNet(options);
        if (options.challenge) assert(params->GetConsensus().signet_challenge == *options.challenge);
    } catch (const std::runtime_error&) {
    }
    try {
        CChainParams::RegTestOptions options{};
        ReadRegTestArgs(args, options);
        (void)CChainParams::MakeRegTest(options);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
