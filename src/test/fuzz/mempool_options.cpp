// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/fuzz/byte_reader.h>

#include <chainparams.h>
#include <common/args.h>
#include <kernel/mempool_options.h>
#include <node/mempool_args.h>
#include <util/chaintype.h>

#include <cassert>
#include <string>
#include <vector>

// The mempool option reader on random option texts: never a crash, a dust-dynamic result always
// within its documented ranges.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<std::string> names{"-maxmempool", "-mempoolexpiry", "-incrementalrelayfee", "-minrelaytxfee",
                                                "-dustrelayfee", "-dustdynamic", "-datacarriersize", "-mempoolreplacement",
                                                "-mempoolfullrbf", "-mempooltruc", "-permitephemeral", "-limitancestorsize",
                                                "-limitdescendantsize", "-datacarrier", "-checkmempool"};
    static const bool selected = [] {
        SelectChainParams(ChainKind::REGTEST);
        return true;
    }();
    (void)selected;
    ByteReader in{data, size};
    const auto dust = ParseDustDynamicOption(in.Text(40), in.Below(2000));
    if (dust) {
        assert(dust->second >= 1);
        assert(dust->first != 0 || dust->second == 3000);
    }
    ArgsManager args;
    for (const std::string& name : names) args.AddArg(name, "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    std::vector<std::string> words;
    while (!in.empty() && words.size() < 6) {
        const std::string& name = names[in.Below(static_cast<uint32_t>(names.size()))];
        words.push_back((in.Bool() ? "-no" + name.substr(1) : name) + "=" + in.Text(24));
    }
    std::vector<const char*> argv{"vessarod"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::string error;
    if (!args.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) return 0;
    kernel::MemPoolOptions opts;
    try {
        (void)node::ApplyArgsManOptions(args, CurrentChainParams(), opts);
    } catch (const std::exception&) {
        // A few argument-manager reads raise on malformed numbers; they are reported, not crashes.
    }
    return 0;
}
