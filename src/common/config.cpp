// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparamsbase.h>
#include <common/args.h>
#include <common/settings.h>
#include <logging.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/fs.h>
#include <util/string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <istream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

//! Removed from both ends of every line, name and value.
constexpr std::string_view CONFIG_TRIM_CHARS{" \t\r\n"};

//! Whether an option key (without dash; with or without section and "no") names a secret.
using SecretKeyTest = std::function<bool(const std::string& key)>;

/**
 * The text as it may appear in a message: when its first word names a secret option, everything
 * after that word is shown as "****", so a malformed password line never shows the password.
 * prefix is the section prefix in effect for the line.
 */
std::string ShowableText(std::string_view text, std::string_view prefix, const SecretKeyTest& is_secret)
{
    const size_t word_end{text.find_first_of("= \t\r\n\v\f")};
    if (word_end == std::string_view::npos) return std::string{text};
    std::string_view word{text.substr(0, word_end)};
    while (!word.empty() && word.front() == '-') word.remove_prefix(1);
    const std::string key{word};
    if (!is_secret(std::string{prefix} + key) && !is_secret(key)) return std::string{text};
    std::string shown{text.substr(0, word_end + 1)};
    shown += "****";
    return shown;
}

/** Line numbers are counted in 64 bits (no overflow on any file) and kept in the records as int. */
int RecordLine(int64_t line)
{
    return static_cast<int>(std::min<int64_t>(line, std::numeric_limits<int>::max()));
}

bool ParseConfigText(std::istream& stream, const std::string& filepath, std::string& error,
                     std::vector<std::pair<std::string, std::string>>& options,
                     std::vector<ConfigSectionRecord>& sections, const SecretKeyTest& is_secret)
{
    std::string line;
    std::string prefix;
    int64_t linenr{1};
    while (std::getline(stream, line)) {
        bool used_hash{false};
        if (const size_t hash_pos{line.find('#')}; hash_pos != std::string::npos) {
            line.erase(hash_pos);
            used_hash = true;
        }
        const std::string_view str{TrimStringView(line, CONFIG_TRIM_CHARS)};
        if (!str.empty()) {
            if (str.front() == '[' && str.back() == ']') {
                std::string section{str.substr(1, str.size() - 2)};
                prefix = section + '.';
                sections.push_back(ConfigSectionRecord{std::move(section), filepath, RecordLine(linenr)});
            } else if (str.front() == '-') {
                error = tinyformat::formatString(
                    "parse error on line %i: %s, options in configuration file must be specified without leading -",
                    linenr, ShowableText(str, prefix, is_secret));
                return false;
            } else if (const size_t eq_pos{str.find('=')}; eq_pos != std::string_view::npos) {
                std::string name{prefix};
                name += TrimStringView(str.substr(0, eq_pos), CONFIG_TRIM_CHARS);
                std::string value{TrimStringView(str.substr(eq_pos + 1), CONFIG_TRIM_CHARS)};
                if (used_hash && name.find("rpcpassword") != std::string::npos) {
                    error = tinyformat::formatString(
                        "parse error on line %i, using # in rpcpassword can be ambiguous and should be avoided", linenr);
                    return false;
                }
                // A dotted name outside the prefix names a section of its own ("main.rpcport").
                const size_t last_dot{name.rfind('.')};
                std::optional<std::string> named_section;
                if (last_dot != std::string::npos && last_dot >= prefix.size()) named_section = name.substr(0, last_dot);
                options.emplace_back(std::move(name), std::move(value));
                if (named_section) sections.push_back(ConfigSectionRecord{std::move(*named_section), filepath, RecordLine(linenr)});
            } else {
                const std::string shown{ShowableText(str, prefix, is_secret)};
                error = tinyformat::formatString("parse error on line %i: %s", linenr, shown);
                if (str.size() >= 2 && str.starts_with("no")) {
                    error += tinyformat::formatString(", if you intended to specify a negated option, use %s=1 instead", shown);
                }
                return false;
            }
        }
        ++linenr;
    }
    return true;
}

bool IsDirectory(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

/** The text of an include value; a double negative ("noincludeconf=0") stands as "1". */
std::string IncludeName(const common::SettingValue& value)
{
    return SettingValueToString(value, "");
}

} // namespace

bool ParseConfigLines(std::istream& stream, const std::string& filepath, std::string& error,
                      std::vector<std::pair<std::string, std::string>>& options,
                      std::vector<ConfigSectionRecord>& sections, const ArgsManager& registry)
{
    const SecretKeyTest is_secret{[&registry](const std::string& key) { return registry.NamesSensitiveOption("-" + key); }};
    return ParseConfigText(stream, filepath, error, options, sections, is_secret);
}

bool ParseConfigLines(std::istream& stream, const std::string& filepath, std::string& error,
                      std::vector<std::pair<std::string, std::string>>& options,
                      std::vector<ConfigSectionRecord>& sections)
{
    // Without a manager of its own, the registrations of the process decide what is secret.
    return ParseConfigLines(stream, filepath, error, options, sections, g_process_args);
}

bool IsConfSupported(const KeyInfo& key, std::string& error)
{
    if (key.name == "conf") {
        error = "conf cannot be set in the configuration file; use includeconf= if you want to include additional config files";
        return false;
    }
    if (key.name == "reindex") {
        // Left in a configuration file, it would rebuild the indexes at every start.
        LogWarning("reindex=1 is set in the configuration file, which will significantly slow down startup. "
                   "Consider removing or commenting out this option for better performance, unless there is "
                   "currently a condition which makes rebuilding the indexes necessary");
    }
    return true;
}

bool ArgsManager::ReadConfigStream(std::istream& stream, const std::string& filepath, std::string& error,
                                   bool skip_unknown_names,
                                   std::map<std::string, std::vector<common::SettingValue>>* rw_values)
{
    LOCK(m_args_mutex);
    const SecretKeyTest is_secret{[this](const std::string& key) {
        AssertLockHeld(m_args_mutex);
        return IsMaskedKey(key);
    }};
    std::vector<std::pair<std::string, std::string>> options;
    if (!ParseConfigText(stream, filepath, error, options, m_config_section_records, is_secret)) return false;
    for (const auto& [option_key, value_text] : options) {
        const KeyInfo key{ParseOptionKey(option_key)};
        const std::optional<unsigned int> flags{FindOptionFlags("-" + key.name)};
        if (!IsConfSupported(key, error)) return false;
        if (flags) {
            std::optional<common::SettingValue> value{InterpretValue(key, value_text, *flags, error)};
            if (!value) return false;
            if (rw_values) {
                (*rw_values)[key.name].push_back(std::move(*value));
            } else {
                m_settings_store.config_sections[key.section][key.name].push_back(std::move(*value));
            }
        } else if (skip_unknown_names) {
            LogWarning("Ignoring unknown configuration value %s", ShowableText(option_key, "", is_secret));
        } else {
            error = tinyformat::formatString("Invalid configuration value %s", ShowableText(option_key, "", is_secret));
            return false;
        }
    }
    return true;
}

bool ArgsManager::ReadConfigFiles(std::string& error, bool skip_unknown_names)
{
    const auto data_directory_error{[this] {
        return tinyformat::formatString("specified data directory \"%s\" does not exist.", GetStringOption("-datadir", ""));
    }};

    {
        LOCK(m_args_mutex);
        m_settings_store.config_sections.clear();
        m_settings_store.rw_config_values.clear();
        m_config_section_records.clear();
        m_rwconf_has_prune = false;
        // A relative -conf is resolved against the data directory, which must therefore exist;
        // what remains set now (command line, forced, settings file) no configuration file can
        // override, so refusing here only reports early what the check below would report.
        if (!CheckDataDirectoryOption(*this)) {
            error = data_directory_error();
            return false;
        }
        m_config_path = ResolveConfigPath(*this, GetPathOption("-conf", VESSARO_CONF_FILENAME), /*net_specific=*/false);
    }

    const fs::path conf_path{GetConfigFilePath()};
    // Attached to no file, the stream counts as readable and yields no lines.
    std::ifstream stream;
    if (!conf_path.empty()) {
        if (IsDirectory(conf_path)) {
            error = tinyformat::formatString("Config file \"%s\" is a directory.", PathToUtf8String(conf_path));
            return false;
        }
        stream.open(conf_path);
        // A missing file is an error only when the user named it.
        if (IsOptionSet("-conf") && !stream.good()) {
            error = tinyformat::formatString("specified config file \"%s\" could not be opened.", PathToUtf8String(conf_path));
            return false;
        }
    }

    if (stream.good()) {
        if (!ReadConfigStream(stream, PathToUtf8String(conf_path), error, skip_unknown_names)) return false;

        bool use_conf_file{true};
        {
            LOCK(m_args_mutex);
            if (const auto* includes{common::FindEntry(m_settings_store.command_line_values, "includeconf")}) {
                // The command-line parser accepts this option only negated: then nothing is included.
                Assert(common::SettingsSpan(*includes).last_negated());
                use_conf_file = false;
            }
        }
        if (use_conf_file) {
            std::string chain_id;
            try {
                chain_id = GetChainName();
            } catch (const std::exception& e) {
                error = e.what();
                return false;
            }
            std::vector<std::string> conf_file_names;

            // Appends the include names of a section from position skip on, leaving out every value
            // up to the last negation; returns how many values the section holds.
            const auto CollectIncludeNames{[&](const std::string& network, size_t skip) -> size_t {
                LOCK(m_args_mutex);
                const auto* section{common::FindEntry(m_settings_store.config_sections, network)};
                if (!section) return 0;
                const auto* values{common::FindEntry(*section, "includeconf")};
                if (!values) return 0;
                for (size_t i{std::max(skip, common::SettingsSpan(*values).negated())}; i < values->size(); ++i) {
                    conf_file_names.push_back(IncludeName((*values)[i]));
                }
                return values->size();
            }};

            // The network's includes come first, those of the default section second.
            const size_t chain_includes{CollectIncludeNames(chain_id, 0)};
            const size_t default_includes{CollectIncludeNames({}, 0)};

            for (const std::string& conf_file_name : conf_file_names) {
                const fs::path include_name{PathFromUtf8String(conf_file_name)};
                // What has been read so far may have moved the data directory somewhere that
                // does not exist; a relative name cannot be resolved against it then.
                if (!include_name.empty() && !include_name.is_absolute() && GetDataDirectory(false).empty()) {
                    error = data_directory_error();
                    return false;
                }
                const fs::path include_config{ResolveConfigPath(*this, include_name, /*net_specific=*/false)};
                if (IsDirectory(include_config)) {
                    error = tinyformat::formatString("Included config file \"%s\" is a directory.", PathToUtf8String(include_config));
                    return false;
                }
                std::ifstream conf_file_stream{include_config};
                if (conf_file_stream.good()) {
                    if (!ReadConfigStream(conf_file_stream, conf_file_name, error, skip_unknown_names)) return false;
                    LogInfo("Included configuration file %s\n", conf_file_name);
                } else {
                    error = "Failed to include configuration file " + conf_file_name;
                    return false;
                }
            }

            // Includes are read one level deep; what the included files added is only reported.
            conf_file_names.clear();
            CollectIncludeNames(chain_id, chain_includes);
            CollectIncludeNames({}, default_includes);
            std::string chain_id_final;
            try {
                chain_id_final = GetChainName();
            } catch (const std::exception& e) {
                error = e.what();
                return false;
            }
            if (chain_id_final != chain_id) {
                // An included file chose another network: its includes are not read either.
                CollectIncludeNames(chain_id_final, 0);
            }
            for (const std::string& conf_file_name : conf_file_names) {
                tinyformat::formatToStream(std::cerr, "warning: -includeconf cannot be used from included files; ignoring -includeconf=%s\n",
                                           conf_file_name);
            }
        }
    }

    // From here on the network is known, and with it the network-specific paths.
    try {
        SelectBaseChainParams(g_process_args.GetChainKind());
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // The files just read may have moved the data directory.
    ResetDirectoryCache();

    if (!CheckDataDirectoryOption(*this)) {
        error = data_directory_error();
        return false;
    }

    {
        LOCK(m_args_mutex);
        m_rwconf_path = ResolveConfigPath(*this, GetPathOption("-confrw", VESSARO_RW_CONF_FILENAME), /*net_specific=*/true);
        const fs::path rwconf_path{GetRWConfigFilePath()};
        // A missing or unreadable read-write file is simply not there yet.
        std::ifstream rwconf_stream;
        if (!rwconf_path.empty()) rwconf_stream.open(rwconf_path);
        if (rwconf_stream.is_open() && rwconf_stream.good()) {
            if (!ReadConfigStream(rwconf_stream, PathToUtf8String(rwconf_path), error, skip_unknown_names,
                                  &m_settings_store.rw_config_values)) {
                return false;
            }
            m_rwconf_has_prune = m_settings_store.rw_config_values.contains("prune");
        }
    }
    return true;
}
