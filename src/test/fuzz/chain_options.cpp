// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The options that shape a custom signet or regtest chain, read from a command line. A value is
// either refused with a runtime error or builds chain parameters; an accepted signet challenge is
// the one the chain then checks.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <common/args.h>
#include <kernel/chainparams.h>
#include <test/fuzz/fuzz_options.h>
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

// Input: option records (see AppendOptionWords).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words{"vessarod"};
    AppendOptionWords(std::string_view{reinterpret_cast<const char*>(data), size}, KEYS, words, /*max_words=*/64);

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
