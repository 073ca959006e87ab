// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMMON_ARGS_H
#define VESSARO_COMMON_ARGS_H

#include <common/settings.h>
#include <sync.h>
#include <util/chaintype.h>
#include <util/fs.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class ArgsManager;
struct BaseChainParams;

/** The process-wide argument manager. */
extern ArgsManager g_process_args;

/** Default name of the main configuration file, inside the base data directory. */
inline constexpr const char* VESSARO_CONF_FILENAME = "vessarotolvyzund.conf";
/** Default name of the read-write configuration file, inside the network data directory. */
inline constexpr const char* VESSARO_RW_CONF_FILENAME = "vessaro_rw.conf";
/** Default name of the settings file, inside the network data directory. */
inline constexpr const char* VESSARO_SETTINGS_FILENAME = "settings.json";

/** Help section of an option; the numbers order the help text. HIDDEN options are never listed. */
enum class OptionCategory {
    OPTIONS = 0,
    CONNECTION = 1,
    WALLET = 2,
    WALLET_DEBUGGING_TESTING = 3,
    ZEROMQ_NOTIFICATION = 4,
    DEBUGGING_TESTING = 5,
    CHAIN_SELECTION = 6,
    NODE_RELAY = 7,
    BLOCK_CREATION = 8,
    RPC_SERVER = 9,
    UI = 10,
    COMMANDS = 11,
    REGISTER_COMMANDS = 12,
    CLI_COMMANDS = 13,
    IPC_INTERPROCESS_CONNECTION = 14,
    STATISTIC = 15,
    HIDDEN = 16, //!< accepted, never listed; the help text stops here
};

/** One option key split up: "test.nolisten" is section "test", name "listen", negated. */
struct KeyInfo {
    std::string name;
    std::string section;
    bool negated{false};
};

/** A section named in a configuration file, by a header or by a dotted option name. */
struct ConfigSectionRecord {
    std::string name;
    std::string file; //!< the text under which the file was read
    int line{0};
};

/** The command a tool was started with, and its arguments. */
struct ToolCommand {
    std::string command; //!< empty when the tool accepts any command
    std::vector<std::string> args;
};

/** Splits a key given without its leading dash; see KeyInfo. */
KeyInfo ParseOptionKey(const std::string& key);

/**
 * The stored form of one option occurrence: value is nothing when the occurrence had no '='.
 * A negation becomes false (or true for a confusing double negative such as -nofoo=0). On a
 * refused occurrence the result is nothing and error says why.
 */
std::optional<common::SettingValue> InterpretValue(const KeyInfo& key, const std::optional<std::string>& value,
                                                   unsigned int flags, std::string& error);

/**
 * Splits one configuration text into (name, value) pairs in file order and appends the
 * sections it names to sections. False with error set at the first bad line; a value of an
 * option that `registry` registers as sensitive is never shown in the error. Defined with the
 * configuration reader.
 */
[[nodiscard]] bool ParseConfigLines(std::istream& stream, const std::string& filepath, std::string& error,
                                    std::vector<std::pair<std::string, std::string>>& options,
                                    std::vector<ConfigSectionRecord>& sections, const ArgsManager& registry);
/** ParseConfigLines with the registrations of g_process_args. */
[[nodiscard]] bool ParseConfigLines(std::istream& stream, const std::string& filepath, std::string& error,
                                    std::vector<std::pair<std::string, std::string>>& options,
                                    std::vector<ConfigSectionRecord>& sections);

/** False, with error set, for an option that no configuration file may set ("conf").
 *  Defined with the configuration reader. */
bool IsConfSupported(const KeyInfo& key, std::string& error);

class ArgsManager
{
public:
    /** Option flag bits; an option's flags are the OR of some of them. */
    enum OptionFlag : unsigned int {
        ANY_VALUE = 0x01,      //!< any value text is accepted
        NO_NEGATION = 0x20,    //!< the "no" form is refused
        NO_EMPTY_VALUE = 0x40, //!< must be given as -name=value
        DEBUG_HELP = 0x100,    //!< listed only with -help-debug
        PER_NETWORK = 0x200,   //!< outside main, the default configuration section does not apply
        MASKED = 0x400,        //!< a secret: never shown in logs or messages
        COMMAND = 0x800,       //!< a tool command (set only by AddCommand)
    };

    /** What the registry keeps for each option or command. */
    struct RegisteredOption {
        std::string value_hint; //!< "=<dir>" for "-datadir=<dir>"; shown after the name in the help
        std::string description;
        unsigned int flags{0};
    };

    ArgsManager();
    ~ArgsManager();
    ArgsManager(const ArgsManager&) = delete;
    ArgsManager& operator=(const ArgsManager&) = delete;

    // Registration.

    /** Registers an option by "-name" or "-name=<hint>". A duplicate within one category or a
     *  COMMAND flag is a programming error. */
    void AddArg(const std::string& name, const std::string& help, unsigned int flags, const OptionCategory& cat);
    /** Registers a tool command; from then on only registered commands are accepted. */
    void AddCommand(const std::string& cmd, const std::string& help);
    /** Registers options that are accepted but never listed. */
    void AddHiddenOptions(const std::vector<std::string>& names, unsigned int flags = ANY_VALUE);

    // Command line.

    /** Stores the command-line options (argv[0] is skipped) and the command words. False with
     *  error set for an argument that is refused. */
    [[nodiscard]] bool ParseCommandLine(int argc, const char* const argv[], std::string& error);

    /** True when the command-line word is an option word ("-x", "--x", "/x", with or without a
     *  section, "no" prefix or value) naming an option registered as MASKED: the word after it
     *  may be that option's secret, so messages must not show it. */
    bool NamesSensitiveOption(std::string_view word) const;

    // Configuration files (defined with the configuration reader).

    /** Reads the main configuration file, its included files and the read-write configuration
     *  file, then selects the base chain parameters. False with a one-line error on failure. */
    [[nodiscard]] bool ReadConfigFiles(std::string& error, bool skip_unknown_names = false);

    // Lookups.

    /** The flags of the registered option (name with dash), lowest category first. */
    std::optional<unsigned int> FindOptionFlags(const std::string& name) const;
    /** Whether the default configuration section applies to the option (name with dash). */
    bool DefaultSectionApplies(const std::string& name) const;
    /** The effective value (null when there is none). */
    common::SettingValue LookupSetting(const std::string& name) const;
    /** Every effective value of a multi-valued option. */
    std::vector<common::SettingValue> GetSettingValues(const std::string& name) const;
    /** The effective value from the persistent sources only; name without dash. */
    common::SettingValue GetStoredSetting(const std::string& name) const;
    /** Every effective value as text; a boolean is "1" or "0". */
    std::vector<std::string> GetAllValues(const std::string& name) const;
    /** Whether the option has an effective value (a negation counts). */
    bool IsOptionSet(const std::string& name) const;
    /** Whether the effective value is a negation. */
    bool IsOptionNegated(const std::string& name) const;
    /** Whether -?, -h, -help or -help-debug is set. */
    bool IsHelpRequested() const;

    std::optional<std::string> GetOptionalString(const std::string& name) const;
    std::optional<bool> GetOptionalBool(const std::string& name) const;
    std::optional<int64_t> GetOptionalInt(const std::string& name) const;
    std::optional<int64_t> GetOptionalFixedPoint(const std::string& name, int decimals) const;
    std::string GetStringOption(const std::string& name, const std::string& default_value) const;
    int64_t GetIntOption(const std::string& name, int64_t default_value) const;
    bool GetBoolOption(const std::string& name, bool default_value) const;

    // Forced and soft values.

    void ForceSetOption(const std::string& name, const common::SettingValue& value);
    void ForceSetOption(const std::string& name, const std::string& value);
    void ForceSetOption(const std::string& name, const char* value) { ForceSetOption(name, std::string{value}); }
    /** Forces the decimal text of the number (a text value, not a JSON number). */
    void ForceSetIntOption(const std::string& name, int64_t value);
    /** Forces the value unless the option already has an effective value; whether it did. */
    bool SoftSetOption(const std::string& name, const std::string& value);
    bool SoftSetBoolOption(const std::string& name, bool value);

    /** Runs fn on the value store under the manager's lock (the node interface changes
     *  settings-file values this way, then calls WriteSettings). */
    void LockSettings(const std::function<void(common::Settings&)>& fn);

    // Chain selection.

    /** The kind the chain options select, or the text of an unrecognised -chain value.
     *  Throws std::runtime_error for a contradictory combination. */
    std::variant<ChainKind, std::string> GetChainSelection() const;
    /** The selected kind; throws std::runtime_error "Unknown chain %s." for an unknown name. */
    ChainKind GetChainKind() const;
    /** The selected chain's name, or an unrecognised -chain value unchanged. */
    std::string GetChainName() const;
    /** Records the selected network; its configuration section applies from then on. */
    void SetSelectedNetwork(const std::string& network);

    // Configuration paths and directories.

    fs::path GetConfigFilePath() const;
    fs::path GetRWConfigFilePath() const;
    void AssignConfigFilePath(fs::path path);
    /** Empties the cached data, network data and blocks directories. */
    void ResetDirectoryCache();
    /** The option's text as a normalised path without a trailing separator; the default when
     *  the option is unset or empty; empty when it is negated. */
    fs::path GetPathOption(std::string name, const fs::path& default_value = {}) const;
    /** The network data directory of the chain `base` when net_specific, else the base data
     *  directory; empty when -datadir names no existing directory. */
    fs::path GetDataDirectory(bool net_specific, const BaseChainParams& base) const;
    /** GetDataDirectory for the selected chain. */
    fs::path GetDataDirectory(bool net_specific) const;
    /** The blocks directory of the chain `base`, created on first use; empty when -blocksdir
     *  names no existing directory. */
    fs::path GetBlocksDirectory(const BaseChainParams& base) const;
    /** GetBlocksDirectory for the selected chain. */
    fs::path GetBlocksDirectory() const;
    /** Moves the read-write configuration file aside (".reset"). */
    void ResetRWConfigFile();

    // Settings file.

    /** False when the settings file is disabled (-nosettings); else true, and with filepath
     *  given its full path (".bak" with backup, ".tmp" with temp). */
    bool ResolveSettingsPath(fs::path* filepath = nullptr, bool temp = false, bool backup = false) const;
    /** Replaces the settings-file values with the file's content. */
    [[nodiscard]] bool ReadSettingsFile(std::vector<std::string>* errors = nullptr);
    /** Writes the settings-file values (to the backup name with backup). Throws std::logic_error
     *  when the settings file is disabled. */
    [[nodiscard]] bool WriteSettings(std::vector<std::string>* errors = nullptr, bool backup = false);

    // Read-write configuration file.

    /** Writes the settings into the read-write configuration file (keeping everything else in
     *  it) and into the running configuration; with also_settings_file into the settings file
     *  too. Throws when the file cannot be rewritten; file and values then stay as they were. */
    void RewriteRWConfigFile(const std::map<std::string, std::string>& settings, bool also_settings_file);
    void RewriteRWConfigFile(const std::string& name, const std::string& value, bool also_settings_file);
    /** Whether the read-write configuration file sets "prune". */
    bool RWConfigHasPrune() const;

    // Help and start-up reports.

    /** The help text of every registered option, grouped by category. */
    std::string BuildHelpText() const;
    /** Writes the option log (secrets masked). */
    void LogArgs() const;
    /** Throws std::runtime_error when more than one option of the CLI_COMMANDS category is set. */
    void EnsureSingleCliCommand() const;
    /** The tool command and its arguments; nothing when the command line held no command words. */
    std::optional<ToolCommand> GetToolCommand() const;
    /** Sections named in the configuration files that are no network's name. */
    std::vector<ConfigSectionRecord> GetUnknownSections() const;
    /** Network-only options set only in the default section, which therefore do not apply. */
    std::set<std::string> GetIgnoredDefaultSectionOptions() const;

protected:
    /** Parses one configuration stream and files its values: into rw_values when given (the
     *  read-write configuration file), else into the configuration sections. Defined with the
     *  configuration reader. */
    [[nodiscard]] bool ReadConfigStream(std::istream& stream, const std::string& filepath, std::string& error,
                          bool skip_unknown_names = false,
                          std::map<std::string, std::vector<common::SettingValue>>* rw_values = nullptr);

    /** Logs one source's values, one line per value, secrets masked. */
    void logArgsPrefix(const std::string& prefix, const std::string& section,
                       const std::map<std::string, std::vector<common::SettingValue>>& args) const
        EXCLUSIVE_LOCKS_REQUIRED(m_args_mutex);

    /** Whether the option (a name without dash, possibly with a section or "no" prefix) is
     *  registered as MASKED. */
    bool IsMaskedKey(const std::string& key) const EXCLUSIVE_LOCKS_REQUIRED(m_args_mutex);

    mutable RecursiveMutex m_args_mutex;
    common::Settings m_settings_store GUARDED_BY(m_args_mutex);
    std::vector<std::string> m_command_words GUARDED_BY(m_args_mutex);
    std::string m_selected_network GUARDED_BY(m_args_mutex);
    std::set<std::string> m_per_network_options GUARDED_BY(m_args_mutex);
    std::map<OptionCategory, std::map<std::string, RegisteredOption>> m_registered_options GUARDED_BY(m_args_mutex);
    bool m_any_command_accepted GUARDED_BY(m_args_mutex){true};
    std::vector<ConfigSectionRecord> m_config_section_records GUARDED_BY(m_args_mutex);
    std::optional<fs::path> m_config_path GUARDED_BY(m_args_mutex);
    std::optional<fs::path> m_rwconf_path GUARDED_BY(m_args_mutex);
    bool m_rwconf_has_prune GUARDED_BY(m_args_mutex){false};
    mutable fs::path m_blocks_dir_cache GUARDED_BY(m_args_mutex);
    mutable fs::path m_data_dir_cache GUARDED_BY(m_args_mutex);
    mutable fs::path m_network_data_dir_cache GUARDED_BY(m_args_mutex);
    //! The chain subdirectories the network data and blocks directory caches were made for: a
    //! lookup for another chain must not be answered from them.
    mutable std::string m_network_data_dir_chain GUARDED_BY(m_args_mutex);
    mutable std::string m_blocks_dir_chain GUARDED_BY(m_args_mutex);
    //! A settings file that could not be read; it is moved aside before a new one is written.
    std::optional<fs::path> m_unreadable_settings_file GUARDED_BY(m_args_mutex);
};

/** Registers -help, and the unlisted -h and -?. */
void AddHelpOptions(ArgsManager& args);

/** Whether -test=<name> is given (exact, case-sensitive). */
bool TestOptionEnabled(const ArgsManager& args, const std::string& name);

/** The per-user default data directory: $HOME/.vessarotolvyzund. Throws std::runtime_error
 *  when HOME is unset, empty or relative, so that no relative data directory is ever used. */
fs::path DefaultDataDirectory();

/** False when -datadir is given (not empty, not negated) but names no existing directory. */
bool CheckDataDirectoryOption(const ArgsManager& args);

/** An absolute path unchanged, an empty one empty, anything else inside the (network or base)
 *  data directory. */
fs::path ResolveConfigPath(const ArgsManager& args, const fs::path& path, bool net_specific);

/** A help heading followed by a blank line. */
std::string FormatHelpGroup(const std::string& heading);
/** One help entry: the name, then the help text indented and wrapped. */
std::string FormatHelpOption(const std::string& name, const std::string& help);

#endif // VESSARO_COMMON_ARGS_H
