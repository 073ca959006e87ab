// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_COMMON_CONFIG_TEST_UTIL_H
#define VESSARO_TEST_COMMON_CONFIG_TEST_UTIL_H

#include <chainparamsbase.h>
#include <common/args.h>
#include <common/settings.h>
#include <test/common/args_test_util.h>
#include <test/lib/files.h>
#include <test/lib/forced_option.h>
#include <test/lib/scoped_chain.h>
#include <util/chaintype.h>
#include <util/fs.h>

#include <univalue.h>

#include <fstream>
#include <ios>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

/** The options the configuration tests use, registered as the node registers them. */
inline void RegisterConfigTestOptions(ArgsManager& args)
{
    constexpr auto OPTIONS{OptionCategory::OPTIONS};
    AddChainOptions(args);
    args.AddArg("-help", "", ArgsManager::NO_NEGATION, OPTIONS);
    args.AddArg("-datadir=<dir>", "", ArgsManager::ANY_VALUE, OPTIONS);
    args.AddArg("-conf=<file>", "", ArgsManager::ANY_VALUE, OPTIONS);
    args.AddArg("-confrw=<file>", "", ArgsManager::ANY_VALUE, OPTIONS);
    args.AddArg("-includeconf=<file>", "", ArgsManager::ANY_VALUE, OPTIONS);
    args.AddArg("-settings=<file>", "", ArgsManager::ANY_VALUE, OPTIONS);
    args.AddArg("-allowignoredconf", "", ArgsManager::ANY_VALUE, OPTIONS);
    args.AddArg("-rpcpassword=<pw>", "", ArgsManager::ANY_VALUE | ArgsManager::MASKED, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcuser=<user>", "", ArgsManager::ANY_VALUE | ArgsManager::MASKED, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcport=<port>", "", ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK, OptionCategory::RPC_SERVER);
    args.AddArg("-listen", "", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-prune=<n>", "", ArgsManager::ANY_VALUE, OPTIONS);
    args.AddArg("-reindex", "", ArgsManager::ANY_VALUE, OPTIONS);
    args.AddArg("-dbcache=<n>", "", ArgsManager::ANY_VALUE, OPTIONS);
}

/** A manager with the test options whose configuration reading tests can drive and inspect. */
class ConfigArgs : public TestArgsManager
{
public:
    ConfigArgs() { RegisterConfigTestOptions(*this); }

    /** Files one configuration text, as the main file (or, with rw, as the read-write file). */
    bool ReadText(const std::string& text, std::string& error, bool skip_unknown_names = false, bool rw = false)
    {
        std::istringstream stream{text};
        LOCK(m_args_mutex);
        return ReadConfigStream(stream, "test.conf", error, skip_unknown_names,
                                rw ? &m_settings_store.rw_config_values : nullptr);
    }

    std::vector<ConfigSectionRecord> Records()
    {
        LOCK(m_args_mutex);
        return m_config_section_records;
    }
};

/** Records as comparable tuples. */
inline std::vector<std::tuple<std::string, std::string, int>> RecordTuples(const std::vector<ConfigSectionRecord>& records)
{
    std::vector<std::tuple<std::string, std::string, int>> out;
    for (const ConfigSectionRecord& r : records) out.emplace_back(r.name, r.file, r.line);
    return out;
}

/** Stored values as one JSON array text, e.g. ["1",false]. */
inline std::string ValuesJson(const std::vector<common::SettingValue>& values)
{
    UniValue array{UniValue::VARR};
    for (const common::SettingValue& v : values) array.push_back(v);
    return array.write();
}

/** The values filed under section and name, as ValuesJson; "[]" when there are none. */
inline std::string SectionValues(const common::Settings& store, const std::string& section, const std::string& name)
{
    const auto* options{common::FindEntry(store.config_sections, section)};
    if (!options) return "[]";
    const auto* values{common::FindEntry(*options, name)};
    return values ? ValuesJson(*values) : "[]";
}

/**
 * Which network the configuration reader selects follows the process-wide manager; this makes
 * it select the given one for a while. Afterwards the forced -chain and the selected base chain
 * are what they were before.
 */
class ScopedProcessChain
{
public:
    explicit ScopedProcessChain(const std::string& chain) : m_forced{"chain", chain} {}

private:
    // First, so that it is the last to go.
    const ScopedBaseChain m_base_chain;
    const ForcedOption m_forced;
};

#endif // VESSARO_TEST_COMMON_CONFIG_TEST_UTIL_H
