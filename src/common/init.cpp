// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/init.h>

#include <clientversion.h>
#include <common/args.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/fs.h>
#include <util/quoted_text.h>
#include <util/string.h>

#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

namespace common {

std::optional<ConfigError> InitConfig(ArgsManager& args, const ChainParamsSelector& select_chain_params,
                                      SettingsAbortFn abort_callback)
{
    Assert(select_chain_params);
    const auto missing_data_directory{[&args] {
        return tinyformat::formatBilingual("Specified data directory \"%s\" does not exist.", args.GetStringOption("-datadir", ""));
    }};
    try {
        if (!CheckDataDirectoryOption(args)) {
            return ConfigError{ConfigErrorKind::GENERIC, missing_data_directory()};
        }

        // Where the configuration would be looked for before any configuration file is read.
        const fs::path orig_datadir_path{args.GetDataDirectory(/*net_specific=*/false)};
        const fs::path orig_config_path{
            ResolveConfigPath(args, args.GetPathOption("-conf", VESSARO_CONF_FILENAME), /*net_specific=*/false)};

        std::string error;
        if (!args.ReadConfigFiles(error, /*skip_unknown_names=*/true)) {
            return ConfigError{ConfigErrorKind::GENERIC, tinyformat::formatBilingual("Error reading configuration file: %s", error)};
        }

        select_chain_params(args.GetChainKind());

        // A new data directory gets its wallets directory; an existing one is left as it is.
        fs::path base_path;
        for (const bool net_specific : {false, true}) {
            const fs::path path{args.GetDataDirectory(net_specific)};
            // The read-write configuration file, read last, can still name a data directory
            // that does not exist; never create one relative to the working directory.
            if (path.empty()) return ConfigError{ConfigErrorKind::GENERIC, missing_data_directory()};
            if (!fs::exists(path)) fs::create_directories(path / "wallets");
            if (!net_specific) base_path = path;
        }

        // A configuration file in the data directory that is not the one in use would be
        // ignored without a word; make the user choose.
        const fs::path config_file_path{base_path / VESSARO_CONF_FILENAME};
        if (fs::exists(config_file_path)) {
            if (orig_config_path.empty()) {
                LogInfo("Data directory %s contains a %s file which is explicitly ignored using -noconf.",
                        QuotedText(PathToUtf8String(base_path)), QuotedText(VESSARO_CONF_FILENAME));
            } else {
                // A configuration path that does not exist is not the file in the data directory.
                std::error_code ec;
                if (!fs::equivalent(orig_config_path, config_file_path, ec)) {
                    const std::string conf_arg{args.GetStringOption("-conf", "")};
                    const std::string source{
                        conf_arg.empty()
                            ? tinyformat::formatString("data directory %s", QuotedText(PathToUtf8String(orig_datadir_path)))
                            : tinyformat::formatString("command line argument %s", QuotedText("-conf=" + conf_arg))};
                    const std::string message{tinyformat::formatString(
                        "Data directory %1$s contains a %2$s file which is ignored, because a different configuration "
                        "file %3$s from %4$s is being used instead. Possible ways to address this would be to:\n"
                        "- Delete or rename the %2$s file in data directory %1$s.\n"
                        "- Change datadir= or conf= options to specify one configuration file, not two, and use "
                        "includeconf= to include any other configuration files.",
                        QuotedText(PathToUtf8String(base_path)), QuotedText(VESSARO_CONF_FILENAME),
                        QuotedText(PathToUtf8String(orig_config_path)), source)};
                    if (args.GetBoolOption("-allowignoredconf", false)) {
                        LogWarning("%s", message);
                    } else {
                        return ConfigError{ConfigErrorKind::GENERIC,
                                           Untranslated(message + "\n- Set allowignoredconf=1 option to treat this "
                                                                  "condition as a warning, not an error.")};
                    }
                }
            }
        }

        // -nosettings: no settings file is read or written.
        if (args.ResolveSettingsPath()) {
            std::vector<std::string> details;
            if (!args.ReadSettingsFile(&details)) {
                bilingual_str message{TranslateLiteral("Settings file could not be read")};
                if (!abort_callback) {
                    return ConfigError{ConfigErrorKind::GENERIC, std::move(message), std::move(details)};
                }
                if (abort_callback(message, details)) {
                    return ConfigError{ConfigErrorKind::ABORTED_BY_USER, std::move(message), std::move(details)};
                }
                // Going on: the file is rewritten below from the values held in memory.
                details.clear();
            }
            if (!args.WriteSettings(&details)) {
                return ConfigError{ConfigErrorKind::SETTINGS_NOT_WRITTEN,
                                   TranslateLiteral("Settings file could not be written"), std::move(details)};
            }
        }
    } catch (const std::exception& e) {
        return ConfigError{ConfigErrorKind::GENERIC, Untranslated(e.what())};
    }
    return std::nullopt;
}

} // namespace common

void AddLegacySighashOption(ArgsManager& args)
{
    args.AddArg("-walletoldsigs",
                tinyformat::formatString("Sign with the legacy signature hash rather than the hardfork one, which gives "
                                         "up replay protection (default: %u)",
                                         DEFAULT_WALLET_OLD_SIGS),
                ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
}

bool IsSighashForkScheduled(int32_t fork_height)
{
    return fork_height != NO_HARDFORK_HEIGHT;
}

bool UnifiedSighashApplies(const ArgsManager& args, int32_t fork_height)
{
    // The option first: it is read afresh so that a changed setting applies to the next signature.
    return !args.GetBoolOption("-walletoldsigs", DEFAULT_WALLET_OLD_SIGS) && IsSighashForkScheduled(fork_height);
}

const std::vector<std::string> TEST_OPTION_DESCRIPTIONS{
    "addrman (use deterministic addrman)",
    "reindex_after_failure_noninteractive_yes (When asked for a reindex after failure interactively, simulate as-if answered with 'yes')",
    "bip94 (enforce BIP94 consensus rules)",
};

bool IsDocumentedTestOption(std::string_view name)
{
    for (const std::string& description : TEST_OPTION_DESCRIPTIONS) {
        if (std::string_view{description}.substr(0, description.find(" (")) == name) return true;
    }
    return false;
}

std::optional<int> HandleToolHelpAndVersion(const ArgsManager& args, int argc, const std::string& banner,
                                            const std::string& usage)
{
    const bool version{args.GetBoolOption("-version", false)};
    if (argc >= 2 && !args.IsHelpRequested() && !version) return std::nullopt;
    std::string text{banner + FullVersionString() + "\n"};
    if (version) {
        text += WrapParagraph(LicenseInfoText(), 79, 0);
    } else {
        text += usage + args.BuildHelpText();
    }
    tinyformat::formatToStream(std::cout, "%s", text);
    std::cout.flush();
    if (argc < 2) {
        tinyformat::formatToStream(std::cerr, "Error: too few parameters\n");
        return 1;
    }
    return 0;
}
