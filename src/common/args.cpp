// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>

#include <chainparamsbase.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <cstdio>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <system_error>

ArgsManager g_process_args;

namespace {

//! What messages and logs show instead of a secret.
constexpr const char* MASK = "****";

/** The store's key for an option name: one leading dash removed. */
std::string SettingName(const std::string& arg)
{
    return (!arg.empty() && arg[0] == '-') ? arg.substr(1) : arg;
}

/** A command-line key that is an option: "-x" or "--x", and "/?" as the one slash form (a word
 *  such as "/home/user/x" is a path, not an option). Lower-cases the key and returns it with its
 *  dashes removed, or nothing when the word is not an option. */
std::optional<std::string> CommandLineOptionKey(std::string key)
{
    key = LowercaseAscii(key);
    if (key == "/?") key = "-?";
    if (key.empty() || key[0] != '-') return std::nullopt;
    if (key.size() > 1 && key[1] == '-') key.erase(0, 1);
    key.erase(0, 1);
    return key;
}

} // namespace

KeyInfo ParseOptionKey(const std::string& key)
{
    KeyInfo result;
    size_t start = 0;
    const size_t dot = key.find('.');
    if (dot != std::string::npos) {
        result.section = key.substr(0, dot);
        start = dot + 1;
    }
    if (key.compare(start, 2, "no") == 0) {
        start += 2;
        result.negated = true;
    }
    result.name = key.substr(start);
    return result;
}

std::optional<common::SettingValue> InterpretValue(const KeyInfo& key, const std::optional<std::string>& value,
                                                   unsigned int flags, std::string& error)
{
    if (key.negated) {
        if (flags & ArgsManager::NO_NEGATION) {
            error = tinyformat::formatString("Negating of -%s is meaningless and therefore forbidden", key.name);
            return std::nullopt;
        }
        // -nofoo=0 reads as "not not foo": true, but worth a warning.
        if (value && !value->empty() && ParseIntLenient<int64_t>(*value) == 0) {
            LogWarning("Parsed potentially confusing double-negative -%s=%s", key.name,
                       (flags & ArgsManager::MASKED) ? std::string{MASK} : *value);
            return common::SettingValue(true);
        }
        return common::SettingValue(false);
    }
    if (!value && (flags & ArgsManager::NO_EMPTY_VALUE)) {
        error = tinyformat::formatString("Can not set -%s with no value. Please specify value with -%s=value.",
                                         key.name, key.name);
        return std::nullopt;
    }
    return common::SettingValue(value.value_or(""));
}

ArgsManager::ArgsManager() = default;
ArgsManager::~ArgsManager() = default;

// ---------------------------------------------------------------------------------------------
// Registration

void ArgsManager::AddArg(const std::string& name, const std::string& help, unsigned int flags, const OptionCategory& cat)
{
    Assert((flags & ArgsManager::COMMAND) == 0);
    const size_t eq_index = name.find('=');
    std::string arg_name = name.substr(0, eq_index);
    std::string value_hint = eq_index == std::string::npos ? std::string{} : name.substr(eq_index);

    LOCK(m_args_mutex);
    auto& arg_map = m_registered_options[cat];
    const auto ret = arg_map.emplace(arg_name, RegisteredOption{std::move(value_hint), help, flags});
    Assert(ret.second); // a duplicate registration is a programming error
    if (flags & ArgsManager::PER_NETWORK) {
        m_per_network_options.emplace(arg_name);
    }
}

void ArgsManager::AddCommand(const std::string& cmd, const std::string& help)
{
    Assert(cmd.find('=') == std::string::npos);
    Assert(cmd.at(0) != '-');

    LOCK(m_args_mutex);
    m_any_command_accepted = false;
    auto& cmd_map = m_registered_options[OptionCategory::COMMANDS];
    const auto ret = cmd_map.emplace(cmd, RegisteredOption{"", help, ArgsManager::COMMAND});
    Assert(ret.second);
}

void ArgsManager::AddHiddenOptions(const std::vector<std::string>& names, unsigned int flags)
{
    for (const std::string& name : names) {
        AddArg(name, "", flags, OptionCategory::HIDDEN);
    }
}

void AddHelpOptions(ArgsManager& args)
{
    args.AddArg("-help", "Print this help message and exit (also -h or -?)", ArgsManager::NO_NEGATION,
                OptionCategory::OPTIONS);
    args.AddHiddenOptions({"-h", "-?"}, ArgsManager::NO_NEGATION);
}

// ---------------------------------------------------------------------------------------------
// Command line

bool ArgsManager::NamesSensitiveOption(std::string_view word) const
{
    const std::string_view key_text = word.substr(0, word.find('='));
    const std::optional<std::string> key = CommandLineOptionKey(std::string{key_text});
    if (!key) return false;
    LOCK(m_args_mutex);
    return IsMaskedKey(*key);
}

bool ArgsManager::ParseCommandLine(int argc, const char* const argv[], std::string& error)
{
    LOCK(m_args_mutex);
    m_settings_store.command_line_values.clear();

    for (int i = 1; i < argc; ++i) {
        const std::string arg{argv[i]};
        if (arg == "-") break; // everything after a lone dash is left alone

        const size_t is_index = arg.find('=');
        std::optional<std::string> val;
        if (is_index != std::string::npos) val = arg.substr(is_index + 1);
        const std::string typed_key = arg.substr(0, is_index);

        // The word after a secret option may be the secret itself (-rpcpassword secret).
        const bool secret_word = i > 1 && NamesSensitiveOption(argv[i - 1]);

        const std::optional<std::string> key = CommandLineOptionKey(typed_key);
        if (!key) {
            const std::string command = LowercaseAscii(typed_key);
            if (!m_any_command_accepted && m_command_words.empty()) {
                const auto flags = FindOptionFlags(command);
                if (!flags || !(*flags & ArgsManager::COMMAND)) {
                    error = tinyformat::formatString("Invalid command '%s'", secret_word ? std::string{MASK} : arg);
                    return false;
                }
            }
            m_command_words.push_back(command);
            while (++i < argc) {
                m_command_words.emplace_back(argv[i]);
            }
            break;
        }

        const KeyInfo keyinfo = ParseOptionKey(*key);
        const std::optional<unsigned int> flags = FindOptionFlags("-" + keyinfo.name);
        // Section-scoped names (main.rpcport) belong in configuration files only.
        if (!flags || !keyinfo.section.empty()) {
            std::string shown = arg;
            if (secret_word) {
                shown = MASK;
            } else if (flags && (*flags & ArgsManager::MASKED) && val) {
                shown = typed_key + "=" + MASK;
            }
            error = tinyformat::formatString("Invalid parameter %s", shown);
            return false;
        }

        std::optional<common::SettingValue> value = InterpretValue(keyinfo, val, *flags, error);
        if (!value) return false;
        m_settings_store.command_line_values[keyinfo.name].push_back(std::move(*value));
    }

    // -includeconf may only be negated on the command line.
    if (const auto* includes = common::FindEntry(m_settings_store.command_line_values, std::string{"includeconf"})) {
        const common::SettingsSpan values{*includes};
        if (!values.empty()) {
            error = "-includeconf cannot be used from commandline; -includeconf=" + values.begin()->write();
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Lookups

std::optional<unsigned int> ArgsManager::FindOptionFlags(const std::string& name) const
{
    LOCK(m_args_mutex);
    for (const auto& [category, options] : m_registered_options) {
        if (const auto it = options.find(name); it != options.end()) return it->second.flags;
    }
    return std::nullopt;
}

bool ArgsManager::IsMaskedKey(const std::string& key) const
{
    const std::optional<unsigned int> flags = FindOptionFlags("-" + ParseOptionKey(key).name);
    return flags && (*flags & ArgsManager::MASKED);
}

bool ArgsManager::DefaultSectionApplies(const std::string& name) const
{
    static const std::string main_name{ChainKindToName(ChainKind::MAIN)};
    LOCK(m_args_mutex);
    if (m_selected_network == main_name) return true;
    // Callers name settings with or without the dash ("wallet" from the settings interface).
    return !m_per_network_options.contains("-" + SettingName(name));
}

common::SettingValue ArgsManager::LookupSetting(const std::string& name) const
{
    LOCK(m_args_mutex);
    return common::ResolveSetting(m_settings_store, m_selected_network, SettingName(name),
                                  !DefaultSectionApplies(name), /*persistent_only=*/false,
                                  /*chain_selection_mode=*/false);
}

std::vector<common::SettingValue> ArgsManager::GetSettingValues(const std::string& name) const
{
    LOCK(m_args_mutex);
    return common::ResolveSettingList(m_settings_store, m_selected_network, SettingName(name),
                                      !DefaultSectionApplies(name));
}

common::SettingValue ArgsManager::GetStoredSetting(const std::string& name) const
{
    LOCK(m_args_mutex);
    return common::ResolveSetting(m_settings_store, m_selected_network, name, !DefaultSectionApplies("-" + name),
                                  /*persistent_only=*/true, /*chain_selection_mode=*/false);
}

std::vector<std::string> ArgsManager::GetAllValues(const std::string& name) const
{
    std::vector<std::string> result;
    for (const common::SettingValue& value : GetSettingValues(name)) {
        if (value.isBool()) {
            result.emplace_back(value.isTrue() ? "1" : "0");
        } else {
            result.push_back(value.get_str());
        }
    }
    return result;
}

bool ArgsManager::IsOptionSet(const std::string& name) const { return !LookupSetting(name).isNull(); }

bool ArgsManager::IsOptionNegated(const std::string& name) const { return LookupSetting(name).isFalse(); }

bool ArgsManager::IsHelpRequested() const
{
    return IsOptionSet("-?") || IsOptionSet("-h") || IsOptionSet("-help") || IsOptionSet("-help-debug");
}

bool TestOptionEnabled(const ArgsManager& args, const std::string& name)
{
    for (const std::string& value : args.GetAllValues("-test")) {
        if (value == name) return true;
    }
    return false;
}

std::optional<std::string> ArgsManager::GetOptionalString(const std::string& name) const
{
    return SettingValueAsString(LookupSetting(name));
}

std::optional<bool> ArgsManager::GetOptionalBool(const std::string& name) const
{
    return SettingValueAsBool(LookupSetting(name));
}

std::optional<int64_t> ArgsManager::GetOptionalInt(const std::string& name) const
{
    return SettingValueAsInt(LookupSetting(name));
}

std::optional<int64_t> ArgsManager::GetOptionalFixedPoint(const std::string& name, int decimals) const
{
    const common::SettingValue value = LookupSetting(name);
    try {
        return SettingValueAsFixedPoint(value, decimals);
    } catch (const std::runtime_error&) {
        const std::optional<unsigned int> flags = FindOptionFlags(name);
        if (flags && (*flags & ArgsManager::MASKED)) {
            throw std::runtime_error(tinyformat::formatString("Parse error ('%s')", MASK));
        }
        throw;
    }
}

std::string ArgsManager::GetStringOption(const std::string& name, const std::string& default_value) const
{
    return SettingValueToString(LookupSetting(name), default_value);
}

int64_t ArgsManager::GetIntOption(const std::string& name, int64_t default_value) const
{
    return SettingValueToInt(LookupSetting(name), default_value);
}

bool ArgsManager::GetBoolOption(const std::string& name, bool default_value) const
{
    return SettingValueToBool(LookupSetting(name), default_value);
}

// ---------------------------------------------------------------------------------------------
// Forced and soft values

void ArgsManager::ForceSetOption(const std::string& name, const common::SettingValue& value)
{
    LOCK(m_args_mutex);
    m_settings_store.forced_values[SettingName(name)] = value;
}

void ArgsManager::ForceSetOption(const std::string& name, const std::string& value)
{
    ForceSetOption(name, common::SettingValue(value));
}

void ArgsManager::ForceSetIntOption(const std::string& name, int64_t value)
{
    ForceSetOption(name, common::SettingValue(ToStringClassic(value)));
}

bool ArgsManager::SoftSetOption(const std::string& name, const std::string& value)
{
    LOCK(m_args_mutex);
    if (IsOptionSet(name)) return false;
    ForceSetOption(name, value);
    return true;
}

bool ArgsManager::SoftSetBoolOption(const std::string& name, bool value)
{
    return SoftSetOption(name, value ? "1" : "0");
}

void ArgsManager::LockSettings(const std::function<void(common::Settings&)>& fn)
{
    LOCK(m_args_mutex);
    fn(m_settings_store);
}

// ---------------------------------------------------------------------------------------------
// Chain selection

std::variant<ChainKind, std::string> ArgsManager::GetChainSelection() const
{
    // The chain flags are read from the command line, the persistent sources and the default
    // section only, and a negation never decides: -noregtest does not cancel regtest=1 in the file.
    const auto ReadChainFlag = [&](const std::string& name) {
        const common::SettingValue value = WITH_LOCK(
            m_args_mutex, return common::ResolveSetting(m_settings_store, /*section=*/"", SettingName(name),
                                                        /*ignore_default_section=*/false, /*persistent_only=*/false,
                                                        /*chain_selection_mode=*/true));
        if (value.isNull()) return false;
        if (value.isBool()) return value.isTrue();
        const std::string& text = value.get_str();
        return text.empty() || ParseIntLenient<int32_t>(text) != 0;
    };
    const bool regtest = ReadChainFlag("-regtest");
    const bool signet = ReadChainFlag("-signet");
    const bool testnet = ReadChainFlag("-testnet");
    const bool testnet4 = ReadChainFlag("-testnet4");
    const std::optional<std::string> chain = GetOptionalString("-chain");

    if (int{chain.has_value()} + int{regtest} + int{signet} + int{testnet} + int{testnet4} > 1) {
        throw std::runtime_error("Invalid combination of -regtest, -signet, -testnet, -testnet4 and -chain. Can use at most one.");
    }
    if (chain) {
        if (const std::optional<ChainKind> kind = ChainKindFromName(*chain)) return *kind;
        return *chain;
    }
    if (regtest) return ChainKind::REGTEST;
    if (signet) return ChainKind::SIGNET;
    if (testnet) return ChainKind::TESTNET;
    if (testnet4) return ChainKind::TESTNET4;
    return ChainKind::MAIN;
}

ChainKind ArgsManager::GetChainKind() const
{
    const auto selection = GetChainSelection();
    if (const auto* kind = std::get_if<ChainKind>(&selection)) return *kind;
    throw std::runtime_error(tinyformat::formatString("Unknown chain %s.", std::get<std::string>(selection)));
}

std::string ArgsManager::GetChainName() const
{
    const auto selection = GetChainSelection();
    if (const auto* kind = std::get_if<ChainKind>(&selection)) return ChainKindToName(*kind);
    return std::get<std::string>(selection);
}

void ArgsManager::SetSelectedNetwork(const std::string& network)
{
    LOCK(m_args_mutex);
    m_selected_network = network;
}

// ---------------------------------------------------------------------------------------------
// Configuration paths and directories

fs::path ArgsManager::GetConfigFilePath() const
{
    LOCK(m_args_mutex);
    Assert(m_config_path);
    return *m_config_path;
}

fs::path ArgsManager::GetRWConfigFilePath() const
{
    LOCK(m_args_mutex);
    Assert(m_rwconf_path);
    return *m_rwconf_path;
}

void ArgsManager::AssignConfigFilePath(fs::path path)
{
    LOCK(m_args_mutex);
    Assert(!m_config_path);
    m_config_path = std::move(path);
}

void ArgsManager::ResetDirectoryCache()
{
    LOCK(m_args_mutex);
    m_data_dir_cache = fs::path{};
    m_network_data_dir_cache = fs::path{};
    m_blocks_dir_cache = fs::path{};
}

fs::path ArgsManager::GetPathOption(std::string name, const fs::path& default_value) const
{
    if (IsOptionNegated(name)) return {};
    const std::string text = GetStringOption(name, "");
    if (text.empty()) return default_value;
    fs::path path = PathFromUtf8String(text).lexically_normal();
    // A trailing separator leaves an empty file name: "/data/" names "/data".
    return path.has_filename() ? path : fs::path{path.parent_path()};
}

fs::path DefaultDataDirectory()
{
    const fs::path home = GetSpecialFolderPath(CSIDL_APPDATA, /*create=*/false);
    if (home.empty() || !home.is_absolute()) {
        throw std::runtime_error(
            "Cannot locate the default data directory: the HOME environment variable is unset, empty or not an "
            "absolute path. Set HOME, or choose a data directory with -datadir.");
    }
    return home / ".vessarotolvyzund";
}

namespace {

bool IsExistingDirectory(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

fs::path ArgsManager::GetDataDirectory(bool net_specific) const
{
    // The base directory does not depend on the chain, which may not be selected yet.
    if (!net_specific) return GetDataDirectory(false, BaseChainParams{});
    return GetDataDirectory(true, CurrentBaseChainParams());
}

fs::path ArgsManager::GetDataDirectory(bool net_specific, const BaseChainParams& base) const
{
    LOCK(m_args_mutex);
    fs::path& path = net_specific ? m_network_data_dir_cache : m_data_dir_cache;
    if (!path.empty() && (!net_specific || m_network_data_dir_chain == base.dataDir)) return path;
    if (net_specific) m_network_data_dir_chain = base.dataDir;

    const fs::path datadir = GetPathOption("-datadir");
    if (!datadir.empty()) {
        path = fs::absolute(datadir);
        if (!IsExistingDirectory(path)) {
            path = fs::path{};
            return path;
        }
    } else {
        path = DefaultDataDirectory();
    }
    if (net_specific && !base.dataDir.empty()) path /= PathFromUtf8String(base.dataDir);
    return path;
}

fs::path ArgsManager::GetBlocksDirectory() const
{
    return GetBlocksDirectory(CurrentBaseChainParams());
}

fs::path ArgsManager::GetBlocksDirectory(const BaseChainParams& base) const
{
    LOCK(m_args_mutex);
    fs::path& path = m_blocks_dir_cache;
    if (!path.empty() && m_blocks_dir_chain == base.dataDir) return path;
    m_blocks_dir_chain = base.dataDir;

    // A negated or empty -blocksdir means "no separate blocks directory", like an unset one:
    // an empty path must never turn into a directory relative to the working directory.
    const fs::path blocksdir = IsOptionSet("-blocksdir") ? GetPathOption("-blocksdir") : fs::path{};
    if (!blocksdir.empty()) {
        path = fs::absolute(blocksdir);
        if (!IsExistingDirectory(path)) {
            path = fs::path{};
            return path;
        }
    } else {
        path = GetDataDirectory(/*net_specific=*/false, base);
        if (path.empty()) return path;
    }
    if (!base.dataDir.empty()) path /= PathFromUtf8String(base.dataDir);
    path /= "blocks";

    std::error_code ec;
    if (!(fs::is_symlink(path, ec) && IsExistingDirectory(path))) {
        try {
            fs::create_directories(path);
        } catch (...) {
            path = fs::path{};
            throw;
        }
    }
    return path;
}

bool CheckDataDirectoryOption(const ArgsManager& args)
{
    const fs::path datadir = args.GetPathOption("-datadir");
    return datadir.empty() || IsExistingDirectory(fs::absolute(datadir));
}

fs::path ResolveConfigPath(const ArgsManager& args, const fs::path& path, bool net_specific)
{
    if (path.is_absolute()) return path;
    if (path.empty()) return {};
    return JoinAbsolutePath(args.GetDataDirectory(net_specific), path);
}

void ArgsManager::ResetRWConfigFile()
{
    LOCK(m_args_mutex);
    const fs::path path = GetRWConfigFilePath();
    // With -noconfrw there is no file (and an empty path must not name one in the working directory).
    if (path.empty()) return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    if (ReplaceFileByRename(path, path + ".reset")) return;
    if (!fs::remove(path, ec) || ec) {
        throw std::ios_base::failure(tinyformat::formatString("Failed to remove %s", PathToUtf8String(path)));
    }
}

// ---------------------------------------------------------------------------------------------
// Settings file

bool ArgsManager::ResolveSettingsPath(fs::path* filepath, bool temp, bool backup) const
{
    fs::path settings = GetPathOption("-settings", VESSARO_SETTINGS_FILENAME);
    if (settings.empty()) return false;
    if (backup) settings += ".bak";
    if (filepath) {
        *filepath = JoinAbsolutePath(GetDataDirectory(/*net_specific=*/true), temp ? settings + ".tmp" : settings);
    }
    return true;
}

bool ArgsManager::ReadSettingsFile(std::vector<std::string>* errors)
{
    fs::path path;
    if (!ResolveSettingsPath(&path, /*temp=*/false, /*backup=*/false)) return true;

    LOCK(m_args_mutex);
    m_settings_store.rw_settings.clear();
    std::vector<std::string> read_errors;
    if (!ReadSettingsJson(path, m_settings_store.rw_settings, read_errors)) {
        SaveErrors(std::move(read_errors), errors);
        // Keep the file: it is moved aside, not overwritten, when new settings are written.
        m_unreadable_settings_file = path;
        return false;
    }
    m_unreadable_settings_file.reset();
    for (const auto& [key, value] : m_settings_store.rw_settings) {
        if (!FindOptionFlags("-" + ParseOptionKey(key).name)) {
            LogWarning("Ignoring unknown rw_settings value %s", key);
        }
    }
    return true;
}

namespace {

/** A name next to the file that nothing uses yet, for keeping an unreadable settings file. */
std::optional<fs::path> UnusedAsideName(const fs::path& path)
{
    for (int i = 0; i < 1000; ++i) {
        const fs::path candidate = i == 0 ? path + ".unreadable" : path + PathFromUtf8String(".unreadable." + std::to_string(i));
        std::error_code ec;
        const auto status = fs::symlink_status(candidate, ec);
        if (status.type() == fs::file_type::not_found) return candidate;
    }
    return std::nullopt;
}

} // namespace

bool ArgsManager::WriteSettings(std::vector<std::string>* errors, bool backup)
{
    fs::path path, path_tmp;
    if (!ResolveSettingsPath(&path, /*temp=*/false, backup) || !ResolveSettingsPath(&path_tmp, /*temp=*/true, backup)) {
        throw std::logic_error("Attempt to write settings file when dynamic settings are disabled.");
    }

    LOCK(m_args_mutex);
    std::vector<std::string> write_errors;
    if (!WriteSettingsJson(path_tmp, m_settings_store.rw_settings, write_errors)) {
        SaveErrors(std::move(write_errors), errors);
        return false;
    }

    // A settings file that could not be read is kept under another name, never overwritten.
    if (m_unreadable_settings_file && *m_unreadable_settings_file == path) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec))) {
            const std::optional<fs::path> aside = UnusedAsideName(path);
            if (aside) fs::rename(path, *aside, ec);
            if (!aside || ec) {
                SaveErrors({tinyformat::formatString("Unable to keep the unreadable settings file %s: it could not be renamed",
                                                     PathToUtf8String(path))},
                           errors);
                fs::remove(path_tmp, ec);
                return false;
            }
            LogWarning("The settings file %s could not be read; it has been kept as %s", PathToUtf8String(path),
                       PathToUtf8String(*aside));
        }
        m_unreadable_settings_file.reset();
    }

    if (!ReplaceFileByRename(path_tmp, path)) {
        SaveErrors({tinyformat::formatString("Failed renaming settings file %s to %s\n", PathToUtf8String(path_tmp),
                                             PathToUtf8String(path))},
                   errors);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Read-write configuration file

namespace {

constexpr std::string_view RW_WHITESPACE{" \t\r\n"};

bool IsRWWhitespace(char c) { return RW_WHITESPACE.find(c) != std::string_view::npos; }

/** Refuses a name or value that would not read back as written. */
void CheckRWConfigText(const std::string& text)
{
    if (text.empty()) return;
    if (text.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument("New-line in config name/value");
    }
    if (IsRWWhitespace(text.front()) || IsRWWhitespace(text.back())) {
        throw std::invalid_argument("Config name/value has leading/trailing whitespace");
    }
    // The reader ends every line at its first '#', so such a text would read back cut short.
    if (text.find('#') != std::string::npos) {
        throw std::invalid_argument("Config name/value contains '#', which would start a comment");
    }
}

/** One line including its line feed (the last line may lack it); false at the end of the input. */
bool ReadLineWithEnd(std::istream& in, std::string& line)
{
    if (in.peek() == std::char_traits<char>::eof()) return false;
    std::getline(in, line);
    if (!in.eof()) line.push_back('\n');
    return true;
}

void WritePendingRWSettings(std::ostream& out, const std::map<std::string, std::string>& settings,
                            std::set<std::string>& written)
{
    for (const auto& [name, value] : settings) {
        if (!written.insert(name).second) continue;
        CheckRWConfigText(name);
        CheckRWConfigText(value);
        out << name << '=' << value << '\n';
    }
}

/** Rewrites the text: changed settings replace the first matching line outside any section,
 *  the others go before the first section header or at the end. A malformed line turns the
 *  whole former text into comments after the new settings. */
void RewriteRWConfigStream(std::istream& in, std::ostringstream& out, const std::map<std::string, std::string>& settings)
{
    std::set<std::string> written;
    uint64_t line_number = 0;
    bool ended_with_lf = true;
    bool in_section = false;
    std::string line;

    while (ReadLineWithEnd(in, line)) {
        ++line_number;
        ended_with_lf = line.back() == '\n';

        const size_t hash = line.find('#');
        const size_t limit = hash == std::string::npos ? line.size() : hash;
        const size_t first = line.find_first_not_of(RW_WHITESPACE);
        if (first == std::string::npos || first >= limit) {
            out << line; // blank or comment only
            continue;
        }
        const size_t content_end = line.find_last_not_of(RW_WHITESPACE, limit - 1) + 1;
        std::string head = line.substr(0, first);
        std::string content = line.substr(first, content_end - first);
        const std::string tail = line.substr(content_end);

        if (content.front() == '[' && content.back() == ']') {
            WritePendingRWSettings(out, settings, written);
            in_section = true;
            out << head << content << tail;
            continue;
        }

        const size_t eq = content.find('=');
        if (eq == std::string::npos) {
            // Malformed: keep everything, commented out, behind the new settings.
            in.clear();
            in.seekg(0);
            out.str("");
            out.clear();
            if (!in.good() || !out.good()) {
                throw std::ios_base::failure("Failed to rewind (to comment out existing file)");
            }
            written.clear();
            WritePendingRWSettings(out, settings, written);
            out << "[INVALID]\n# Error parsing line " << line_number << ": " << content << "\n";
            while (ReadLineWithEnd(in, line)) {
                out << '#' << line;
            }
            return;
        }

        // Lines inside sections are never changed.
        std::string name;
        if (!in_section) {
            name = eq == 0 ? content : content.substr(0, content.find_last_not_of(RW_WHITESPACE, eq - 1) + 1);
        }
        if (!name.empty() && settings.contains(name) && !written.contains(name)) {
            written.insert(name);
            const std::string& value = settings.at(name);
            CheckRWConfigText(value);
            if (hash == std::string::npos) {
                const size_t value_start = content.find_first_not_of(RW_WHITESPACE, eq + 1);
                content = content.substr(0, value_start == std::string::npos ? eq + 1 : value_start) + value;
            } else {
                // The old line keeps its comment, so it stays below the new line, commented out.
                out << name << '=' << value << '\n';
                head.insert(0, "#");
            }
        }
        out << head << content << tail;
    }

    if (written.size() < settings.size()) {
        if (!ended_with_lf) out << '\n';
        WritePendingRWSettings(out, settings, written);
    }
}

/** Writes the bytes to the file (created or truncated) and commits them to the disk. */
bool WriteFileCommitted(const fs::path& path, const std::string& text)
{
    FILE* file = fsbridge::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && FileCommit(file);
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

} // namespace

void ArgsManager::RewriteRWConfigFile(const std::map<std::string, std::string>& settings, bool also_settings_file)
{
    LOCK(m_args_mutex);
    const fs::path path = GetRWConfigFilePath();
    if (path.empty()) {
        // -noconfrw: there is no file to write, and an empty path would name one in the working directory.
        throw std::ios_base::failure("The read-write configuration file is disabled (-noconfrw); settings cannot be saved to it");
    }
    const fs::path path_tmp = path + ".new";

    fs::remove(path_tmp); // a leftover of an earlier failure; raises when it cannot be removed
    try {
        std::ostringstream out;
        std::error_code ec;
        const auto status = fs::status(path, ec);
        std::istringstream in;
        if (status.type() != fs::file_type::not_found) {
            // An existing file that cannot be read must not be replaced by the new settings alone.
            auto [read_ok, text] = ReadBinaryFile(path);
            if (ec || !read_ok) {
                throw std::ios_base::failure(tinyformat::formatString("Failed to read %s", PathToUtf8String(path)));
            }
            in.str(std::move(text));
        }
        RewriteRWConfigStream(in, out, settings);
        if (!WriteFileCommitted(path_tmp, out.str())) {
            throw std::ios_base::failure(tinyformat::formatString("Failed to write %s", PathToUtf8String(path_tmp)));
        }
    } catch (...) {
        std::error_code ec;
        fs::remove(path_tmp, ec);
        throw;
    }
    if (!ReplaceFileByRename(path_tmp, path)) {
        std::error_code ec;
        fs::remove(path_tmp, ec);
        throw std::ios_base::failure(tinyformat::formatString("Failed to replace %s", PathToUtf8String(path_tmp)));
    }

    for (const auto& [name, value] : settings) {
        m_settings_store.rw_config_values[name] = {common::SettingValue(value)};
    }
    if (also_settings_file && !IsOptionNegated("-settings")) {
        for (const auto& [name, value] : settings) {
            m_settings_store.rw_settings[name] = common::SettingValue(value);
        }
        try {
            // The read-write configuration file already holds the values; a settings file that
            // could not be written has logged why, which is all this secondary copy needs.
            (void)WriteSettings(/*errors=*/nullptr, /*backup=*/false);
        } catch (const std::exception& e) {
            LogWarning("%s", e.what());
        }
    }
    if (settings.contains("prune")) m_rwconf_has_prune = true;
}

void ArgsManager::RewriteRWConfigFile(const std::string& name, const std::string& value, bool also_settings_file)
{
    RewriteRWConfigFile(std::map<std::string, std::string>{{name, value}}, also_settings_file);
}

bool ArgsManager::RWConfigHasPrune() const
{
    LOCK(m_args_mutex);
    return m_rwconf_has_prune;
}

// ---------------------------------------------------------------------------------------------
// Help text and start-up reports

namespace {

const char* CategoryHeading(OptionCategory category)
{
    switch (category) {
    case OptionCategory::OPTIONS: return "Options:";
    case OptionCategory::CONNECTION: return "Connection options:";
    case OptionCategory::WALLET: return "Wallet options:";
    case OptionCategory::WALLET_DEBUGGING_TESTING: return "Wallet debugging/testing options:";
    case OptionCategory::ZEROMQ_NOTIFICATION: return "ZeroMQ notification options:";
    case OptionCategory::DEBUGGING_TESTING: return "Debugging/Testing options:";
    case OptionCategory::CHAIN_SELECTION: return "Chain selection options:";
    case OptionCategory::NODE_RELAY: return "Node relay options:";
    case OptionCategory::BLOCK_CREATION: return "Block creation options:";
    case OptionCategory::RPC_SERVER: return "RPC server options:";
    case OptionCategory::UI: return "UI Options:";
    case OptionCategory::COMMANDS: return "Commands:";
    case OptionCategory::REGISTER_COMMANDS: return "Register Commands:";
    case OptionCategory::CLI_COMMANDS: return "CLI Commands:";
    case OptionCategory::IPC_INTERPROCESS_CONNECTION: return "IPC interprocess connection options:";
    case OptionCategory::STATISTIC: return "Statistic options:";
    case OptionCategory::HIDDEN: break;
    }
    return nullptr;
}

constexpr size_t SCREEN_WIDTH = 79;
constexpr size_t OPT_INDENT = 2;
constexpr size_t MSG_INDENT = 7;

} // namespace

std::string FormatHelpGroup(const std::string& heading) { return heading + "\n\n"; }

std::string FormatHelpOption(const std::string& name, const std::string& help)
{
    return std::string(OPT_INDENT, ' ') + name + "\n" + std::string(MSG_INDENT, ' ') +
           WrapParagraph(help, SCREEN_WIDTH - MSG_INDENT, MSG_INDENT) + "\n\n";
}

std::string ArgsManager::BuildHelpText() const
{
    const bool show_debug = GetOptionalBool("-help-debug").value_or(false);

    std::string usage;
    LOCK(m_args_mutex);
    for (const auto& [category, options] : m_registered_options) {
        const char* heading = CategoryHeading(category);
        if (heading == nullptr) break; // hidden options, and nothing after them, are never listed
        if (category != OptionCategory::WALLET_DEBUGGING_TESTING || show_debug) {
            usage += FormatHelpGroup(heading);
        }
        for (const auto& [name, option] : options) {
            if ((option.flags & ArgsManager::DEBUG_HELP) && !show_debug) continue;
            usage += FormatHelpOption(name + option.value_hint, option.description);
        }
    }
    return usage;
}

void ArgsManager::logArgsPrefix(const std::string& prefix, const std::string& section,
                                const std::map<std::string, std::vector<common::SettingValue>>& args) const
{
    const std::string section_str = section.empty() ? "" : "[" + section + "] ";
    for (const auto& [name, values] : args) {
        const std::optional<unsigned int> flags = FindOptionFlags("-" + name);
        if (!flags) continue; // unknown options are not logged at all
        for (const common::SettingValue& value : values) {
            const std::string value_str = (*flags & ArgsManager::MASKED) ? std::string{MASK} : value.write();
            LogInfo("%s %s%s=%s\n", prefix, section_str, name, value_str);
        }
    }
}

void ArgsManager::LogArgs() const
{
    LOCK(m_args_mutex);
    for (const auto& [section, args] : m_settings_store.config_sections) {
        logArgsPrefix("Config file arg:", section, args);
    }
    for (const auto& [name, value] : m_settings_store.rw_settings) {
        LogInfo("Setting file arg: %s = %s\n", name, IsMaskedKey(name) ? std::string{MASK} : value.write());
    }
    logArgsPrefix("R/W config file arg:", "", m_settings_store.rw_config_values);
    logArgsPrefix("Command-line arg:", "", m_settings_store.command_line_values);
}

void ArgsManager::EnsureSingleCliCommand() const
{
    LOCK(m_args_mutex);
    const auto it = m_registered_options.find(OptionCategory::CLI_COMMANDS);
    if (it == m_registered_options.end()) return;
    std::vector<std::string> set_commands;
    for (const auto& [name, option] : it->second) {
        if (IsOptionSet(name)) set_commands.push_back(name);
    }
    if (set_commands.size() > 1) {
        throw std::runtime_error(tinyformat::formatString("Only one of %s may be specified.", Join(set_commands, ", ")));
    }
}

std::optional<ToolCommand> ArgsManager::GetToolCommand() const
{
    LOCK(m_args_mutex);
    if (m_command_words.empty()) return std::nullopt;
    ToolCommand result;
    auto it = m_command_words.begin();
    if (!m_any_command_accepted) result.command = *it++;
    result.args.assign(it, m_command_words.end());
    return result;
}

std::vector<ConfigSectionRecord> ArgsManager::GetUnknownSections() const
{
    static const std::set<std::string> chain_names{
        ChainKindToName(ChainKind::MAIN), ChainKindToName(ChainKind::TESTNET), ChainKindToName(ChainKind::SIGNET),
        ChainKindToName(ChainKind::REGTEST), ChainKindToName(ChainKind::TESTNET4)};

    LOCK(m_args_mutex);
    std::vector<ConfigSectionRecord> unknown;
    for (const ConfigSectionRecord& record : m_config_section_records) {
        if (!chain_names.contains(record.name)) unknown.push_back(record);
    }
    return unknown;
}

std::set<std::string> ArgsManager::GetIgnoredDefaultSectionOptions() const
{
    LOCK(m_args_mutex);
    std::set<std::string> ignored;
    if (m_selected_network.empty() || m_selected_network == ChainKindToName(ChainKind::MAIN)) return ignored;
    for (const std::string& name : m_per_network_options) {
        if (common::HasOnlyDefaultSectionValue(m_settings_store, m_selected_network, SettingName(name))) {
            ignored.insert(name);
        }
    }
    return ignored;
}
