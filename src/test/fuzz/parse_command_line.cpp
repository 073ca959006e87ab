// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The argument manager's command-line parser: the input is split at NUL bytes into words.

#include <chainparamsbase.h>
#include <common/args.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Register(ArgsManager& args, bool with_commands)
{
    // The options registered here differ in their flags, so parsing meets barred negation,
    // per-network scope, barred empty values and masking.
    AddHelpOptions(args);
    AddChainOptions(args);
    args.AddArg("-datadir=<dir>", "", ArgsManager::ANY_VALUE | ArgsManager::NO_NEGATION, OptionCategory::OPTIONS);
    args.AddArg("-port=<port>", "", ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK, OptionCategory::CONNECTION);
    args.AddArg("-proxy=<ip>", "", ArgsManager::ANY_VALUE | ArgsManager::NO_EMPTY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-includeconf=<file>", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-rpcpassword=<pw>", "", ArgsManager::ANY_VALUE | ArgsManager::MASKED, OptionCategory::RPC_SERVER);
    args.AddArg("-test=<option>", "", ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-help-debug", "", ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-getinfo", "", ArgsManager::ANY_VALUE, OptionCategory::CLI_COMMANDS);
    args.AddArg("-netinfo", "", ArgsManager::ANY_VALUE, OptionCategory::CLI_COMMANDS);
    // Half of the inputs run without registered commands, so a word that is no option is judged
    // both with and without a command list.
    if (with_commands) {
        args.AddCommand("create", "");
        args.AddCommand("info", "");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // Only the lowest bit counts, so first bytes 0x01 and 0x03 give the same setup.
    const bool with_commands = data[0] & 1;
    const std::string_view text{reinterpret_cast<const char*>(data + 1), size - 1};

    // Word 0 stands for the program name, which is why the search for the command further down
    // starts at index 1.
    std::vector<std::string> words{"vessarod"};
    size_t start = 0;
    // The test is <= so that a trailing NUL still yields an empty last word: "a\0" gives "a" and
    // "", and an empty text gives one empty word.
    while (start <= text.size()) {
        // Without a further NUL, find returns npos; the minimum clamps it to the end of the text,
        // and start then passes the size and ends the loop.
        const size_t end = std::min(text.find('\0', start), text.size());
        words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char*> argv;
    // The pointers refer into words, which must not grow or change from here until parsing is
    // done.
    for (const std::string& w : words) argv.push_back(w.c_str());

    ArgsManager args;
    Register(args, with_commands);
    std::string error;
    const bool ok = args.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error);
    assert(ok == error.empty());

    // The first word that is no option starts the command; when it is refused, the error names
    // it as typed, unless it follows a secret option (it may be the secret itself).
    if (error.rfind("Invalid command '", 0) == 0) {
        size_t index = 1;
        for (; index < words.size(); ++index) {
            const std::string& w = words[index];
            assert(w != "-");
            // The key stops at '=', so "-port=1" gives "-port", while "=x" gives an empty key and
            // counts as the command.
            std::string key = w.substr(0, w.find('='));
            if (key == "/?") continue;
            if (key.empty() || key[0] != '-') break;
        }
        assert(index < words.size());
        // For the words "-rpcpassword" and "x" the index is 2 and word 1 is asked about; index 1
        // has only the program name before it.
        if (index > 1 && args.NamesSensitiveOption(words[index - 1])) {
            assert(error == "Invalid command '****'");
        } else {
            assert(error == "Invalid command '" + words[index] + "'");
        }
    }

    try {
        (void)args.GetChainName();
    } catch (const std::runtime_error&) {
    }
    // This group has its own try block, so an exception from GetChainName does not skip it. Within
    // the group, the first exception skips the remaining calls.
    try {
        (void)args.GetAllValues("-test");
        (void)args.GetOptionalInt("-port");
        (void)args.GetBoolOption("-proxy", false);
        (void)args.IsHelpRequested();
        args.EnsureSingleCliCommand();
    } catch (const std::runtime_error&) {
    }
    (void)args.GetToolCommand();
    (void)args.BuildHelpText();
    return 0;
}
