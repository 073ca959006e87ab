// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The process-wide state of the common library that every test must leave as it found it: the
// selected chain and the process's options. Linked into each test program that links that library.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <common/args.h>
#include <common/settings.h>
#include <common/system.h>
#include <test/lib/state_guard.h>
#include <univalue.h>
#include <util/chaintype.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace {
std::string Render(const common::Settings& s)
{
    std::ostringstream out;
    const auto values = [&](const auto& list) {
        for (const common::SettingValue& v : list) out << ' ' << v.write();
    };
    for (const auto& [name, v] : s.forced_values) out << "forced " << name << '=' << v.write() << "; ";
    for (const auto& [name, list] : s.command_line_values) {
        out << "command line " << name << ':';
        values(list);
        out << "; ";
    }
    for (const auto& [name, list] : s.rw_config_values) {
        out << "read-write config " << name << ':';
        values(list);
        out << "; ";
    }
    for (const auto& [name, v] : s.rw_settings) out << "settings file " << name << '=' << v.write() << "; ";
    for (const auto& [section, options] : s.config_sections) {
        for (const auto& [name, list] : options) {
            out << "config [" << section << "] " << name << ':';
            values(list);
            out << "; ";
        }
    }
    return out.str();
}

const ProcessStateProbe g_base_chain{"base chain selection", [] {
    const auto chain{SelectedBaseChain()};
    return chain ? ChainKindToName(*chain) : std::string{"none"};
}};
// The object, not only its chain: a test that selects the same chain again without a scope frees the
// parameters that objects made before it still point to.
const ProcessStateProbe g_chain{"chain parameters", [] {
    // Read between tests, while nothing else of the process reads the selection.
    std::unique_ptr<const CChainParams> params{ExchangeChainParams(nullptr)};
    std::ostringstream out;
    out << static_cast<const void*>(params.get());
    ExchangeChainParams(std::move(params));
    return out.str();
}};
const ProcessStateProbe g_options{"options", [] {
    std::string text;
    g_process_args.LockSettings([&](common::Settings& s) { text = Render(s); });
    return text;
}};
const ProcessStateProbe g_system{"low-memory threshold and software expiry", [] {
    return std::to_string(g_lowmem_threshold_bytes) + " " + std::to_string(g_software_expiry_time);
}};
} // namespace
