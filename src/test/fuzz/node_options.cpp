// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <common/args.h>
#include <init.h>
#include <kernel/notifications_interface.h>
#include <node/caches.h>
#include <node/chainstatemanager_args.h>
#include <test/fuzz/fuzz_options.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <util/translation.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

class FuzzArgs : public ArgsManager
{
public:
    std::vector<std::string> Keys()
    {
        LOCK(m_args_mutex);
        std::vector<std::string> keys;
        for (const auto& [category, options] : m_registered_options) {
            for (const auto& [key, option] : options) keys.push_back(key);
        }
        return keys;
    }
};

class QuietNotifications : public kernel::Notifications
{
public:
    void flushError(const bilingual_str&) override {}
    void fatalError(const bilingual_str&) override {}
};

// Options that name files or directories would make the target touch the disk outside its
// scratch directory.
const std::set<std::string> PATH_OPTIONS{"-datadir", "-blocksdir", "-conf", "-confrw", "-settings", "-pid",
                                         "-debuglogfile", "-includeconf", "-loadblock", "-asmap", "-rpccookiefile"};

const std::string& ScratchDir()
{
    static const std::string dir{[] {
        return PathToUtf8String(FuzzScratch::MakeDir("node_options_"));
    }()};
    return dir;
}

} // namespace

// Random option sets, keys taken from the registry, through parameter interaction, validation
// and the option readers: refusals are fine, aborts and failed assertions are not.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<std::string> keys{[] {
        FuzzArgs args;
        AddNodeOptions(args, false);
        std::vector<std::string> out;
        for (const std::string& key : args.Keys()) {
            if (!PATH_OPTIONS.contains(key)) out.push_back(key);
        }
        return out;
    }()};

    // Option records as AppendOptionWords reads them, after a fixed start.
    std::vector<std::string> words{"vessarod", "-regtest", "-datadir=" + ScratchDir()};
    AppendOptionWords(std::string_view{reinterpret_cast<const char*>(data), size}, keys, words);

    FuzzArgs args;
    AddNodeOptions(args, false);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::string error;
    if (!args.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) return 0;
    SelectChainParams(ChainKind::REGTEST);
    args.SetSelectedNetwork(ChainKindToName(ChainKind::REGTEST));

    InitParameterInteraction(args);
    try {
        (void)AppInitParameterInteraction(args);
    } catch (const std::runtime_error&) {
        // A malformed fixed-point value is left to the caller.
    }
    SetMockTime(0);
    QuietNotifications notifications;
    kernel::ChainstateManagerOpts opts{.chainparams = CurrentChainParams(), .notifications = notifications};
    (void)node::ApplyArgsManOptions(args, opts);
    (void)ValidateHostPortOptions(args);
    (void)node::SplitCacheBudget(args, 2);
    return 0;
}
