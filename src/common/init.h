// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMMON_INIT_H
#define VESSARO_COMMON_INIT_H

#include <util/chaintype.h>
#include <util/translation.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ArgsManager;

namespace common {

/** What went wrong in the first-stage configuration; callers may tell these apart. */
enum class ConfigErrorKind : int32_t {
    GENERIC = 0,              //!< any failure not listed below
    SETTINGS_NOT_WRITTEN = 1, //!< the settings file could not be written
    ABORTED_BY_USER = 2,      //!< the settings file was unreadable and the user chose to stop
};

/** The error of the first-stage configuration, for the program to report before it stops. */
struct ConfigError {
    ConfigErrorKind kind;
    bilingual_str text;
    //! Extra lines under the message (the settings file's errors).
    std::vector<std::string> detail_lines{};
};

/** Asked when the settings file cannot be read, with the message and the reader's errors: true
 *  stops the program, false goes on without the settings file's values. May be empty. */
using SettingsAbortFn = std::function<bool(const bilingual_str& message, const std::vector<std::string>& details)>;

/** Selects (and installs process-wide) the full parameters of a chain. Provided by the program,
 *  which links the chain parameters; may throw std::runtime_error for invalid chain options. */
using ChainParamsSelector = std::function<void(ChainKind)>;

/**
 * The first-stage configuration, run after the command line is parsed and before anything else
 * starts: checks -datadir, reads the configuration files, selects the chain parameters through
 * select_chain_params, creates the data directories, refuses a configuration file in the data
 * directory that would be silently ignored, and reads and writes the settings file. Returns
 * nothing on success. It never stops the program itself: every exception becomes an error.
 */
std::optional<ConfigError> InitConfig(ArgsManager& args, const ChainParamsSelector& select_chain_params,
                                      SettingsAbortFn abort_callback = nullptr);

} // namespace common

/** A hardfork height that means the chain schedules no hardfork. */
inline constexpr int32_t NO_HARDFORK_HEIGHT{std::numeric_limits<int32_t>::max()};
/** Default of -walletoldsigs. */
inline constexpr bool DEFAULT_WALLET_OLD_SIGS{false};

/**
 * The start-up texts of a command-line tool: with -version its banner (the program's name and
 * "version ", then the full version) and the licence; with a help option, or without any
 * argument, the banner, `usage` and the option help. Written to standard output; without any
 * argument "Error: too few parameters" follows on standard error. The exit status, or nothing when
 * the tool is to go on.
 */
std::optional<int> HandleToolHelpAndVersion(const ArgsManager& args, int argc, const std::string& banner,
                                            const std::string& usage);

/** Registers -walletoldsigs, the fall-back to the legacy signature hash. */
void AddLegacySighashOption(ArgsManager& args);

/** Whether a chain whose BLAKE2b hardfork height is fork_height schedules the hardfork at all
 *  (a height still ahead counts). */
bool IsSighashForkScheduled(int32_t fork_height);

/** Whether new signatures use the unified signature hash: -walletoldsigs is not set and the chain
 *  schedules the hardfork. The option is read afresh on every call. */
bool UnifiedSighashApplies(const ArgsManager& args, int32_t fork_height);

/** The test-only options that -test accepts: each a name, a blank and an explanation in
 *  parentheses. */
extern const std::vector<std::string> TEST_OPTION_DESCRIPTIONS;

/** Whether name is exactly one of the names of TEST_OPTION_DESCRIPTIONS (the text before " ("). */
bool IsDocumentedTestOption(std::string_view name);

#endif // VESSARO_COMMON_INIT_H
