// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init/common.h>

#include <clientversion.h>
#include <common/args.h>
#include <config/vessaro-config.h>
#include <logging.h>
#include <node/interface_ui.h>
#include <tinyformat.h>
#include <util/fs.h>
#include <util/string.h>
#include <util/translation.h>

#include <string>
#include <vector>

namespace init {

void AddLoggingOptions(ArgsManager& args)
{
    args.AddArg("-debuglogfile=<file>",
                tinyformat::formatString("Specify location of debug log file (default: %s). Relative paths will be prefixed "
                                         "by a net-specific datadir location. Pass -nodebuglogfile to disable writing the "
                                         "log to a file.",
                                         DEFAULT_DEBUGLOGFILE),
                ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-debug=<category>",
                tinyformat::formatString("Output debug and trace logging (default: -nodebug, supplying <category> is "
                                         "optional). If <category> is not supplied or if <category> is 1 or \"all\", output "
                                         "all debug logging. If <category> is 0 or \"none\", any other categories are "
                                         "ignored. Other valid values for <category> are: %s. This option can be specified "
                                         "multiple times to output multiple categories.",
                                         GlobalLogger().CategoryNamesText()),
                ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-debugexclude=<category>",
                "Exclude debug and trace logging for a category. Can be used together with -debug=1 to log every category "
                "but the excluded ones. This option can be specified multiple times and takes priority over -debug.",
                ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-logips", tinyformat::formatString("Include IP addresses in debug output (default: %u)", DEFAULT_LOGIPS),
                ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-loglevel=<level>|<category>:<level>",
                tinyformat::formatString("Set the global or per-category severity level for categories enabled with -debug "
                                         "or the logging RPC. Possible values are %s (default=%s). The levels error, "
                                         "warning and info are always logged. A <category>:<level> value overrides the "
                                         "global level for that category and may be given multiple times. <category> can "
                                         "be: %s.",
                                         VXLog::Logger::LogLevelsString(), VXLog::LevelToStr(VXLog::DEFAULT_LOG_LEVEL),
                                         GlobalLogger().CategoryNamesText()),
                ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-logtimestamps",
                tinyformat::formatString("Prepend debug output with timestamp (default: %u)", DEFAULT_LOGTIMESTAMPS),
                ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-logthreadnames",
                tinyformat::formatString("Prepend debug output with name of the originating thread (default: %u)",
                                         DEFAULT_LOGTHREADNAMES),
                ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-logsourcelocations",
                tinyformat::formatString("Prepend debug output with the originating source file, line and function "
                                         "(default: %u)",
                                         DEFAULT_LOGSOURCELOCATIONS),
                ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-logtimemicros",
                tinyformat::formatString("Add microsecond precision to debug timestamps (default: %u)", DEFAULT_LOGTIMEMICROS),
                ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-loglevelalways",
                tinyformat::formatString("Always prepend a category and level (default: %u)", DEFAULT_LOGLEVELALWAYS),
                ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-logratelimit",
                tinyformat::formatString("Limit how much unconditional logging each source location may write, against "
                                         "disk-filling attacks (default: %u)",
                                         DEFAULT_LOGRATELIMIT),
                ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-printtoconsole",
                "Send trace/debug info to the console (default: 0). To stop writing the log file, set -nodebuglogfile",
                ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-shrinkdebugfile", "Shrink debug.log file on client startup (default: 1 when no -debug)",
                ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
}

void ApplyLoggingOptions(const ArgsManager& args)
{
    VXLog::Logger& logger{GlobalLogger()};
    logger.m_print_to_file = !args.IsOptionNegated("-debuglogfile");
    logger.m_file_path = ResolveConfigPath(args, args.GetPathOption("-debuglogfile", DEFAULT_DEBUGLOGFILE), true);
    logger.m_print_to_console = args.GetBoolOption("-printtoconsole", false);
    logger.m_log_timestamps = args.GetBoolOption("-logtimestamps", DEFAULT_LOGTIMESTAMPS);
    logger.m_log_time_micros = args.GetBoolOption("-logtimemicros", DEFAULT_LOGTIMEMICROS);
    logger.m_log_threadnames = args.GetBoolOption("-logthreadnames", DEFAULT_LOGTHREADNAMES);
    logger.m_log_sourcelocations = args.GetBoolOption("-logsourcelocations", DEFAULT_LOGSOURCELOCATIONS);
    logger.m_always_print_category_level = args.GetBoolOption("-loglevelalways", DEFAULT_LOGLEVELALWAYS);
    g_log_peer_addresses = args.GetBoolOption("-logips", DEFAULT_LOGIPS);
    if (!args.GetBoolOption("-logratelimit", DEFAULT_LOGRATELIMIT)) logger.SetRateLimiting(nullptr);
}

util::Result<void> ApplyLogCategories(const ArgsManager& args)
{
    VXLog::Logger& logger{GlobalLogger()};
    if (args.IsOptionSet("-debug")) {
        const std::vector<std::string> categories{args.GetAllValues("-debug")};
        // "0" or "none" anywhere turns the whole list off.
        bool none{false};
        for (const std::string& cat : categories) none |= (cat == "0" || cat == "none");
        if (!none) {
            for (const std::string& cat : categories) {
                if (cat.empty() || cat == "1") {
                    logger.EnableCategory(VXLog::LogFlags::ALL);
                } else if (!logger.EnableCategory(cat)) {
                    return util::Error{Untranslated(tinyformat::formatString("Unsupported logging category %s=%s.", "-debug", cat))};
                }
            }
        }
    }
    for (const std::string& cat : args.GetAllValues("-debugexclude")) {
        if (!logger.DisableCategory(cat)) {
            return util::Error{Untranslated(tinyformat::formatString("Unsupported logging category %s=%s.", "-debugexclude", cat))};
        }
    }
    return {};
}

util::Result<void> ApplyLogLevels(const ArgsManager& args)
{
    VXLog::Logger& logger{GlobalLogger()};
    for (const std::string& value : args.GetAllValues("-loglevel")) {
        const size_t colon{value.find(':')};
        if (colon == std::string::npos) {
            if (!logger.SetLogLevel(std::string_view{value})) {
                return util::Error{Untranslated(tinyformat::formatString(
                    "Unsupported global logging level %s=%s. Valid values: %s.", "-loglevel", value,
                    VXLog::Logger::LogLevelsString()))};
            }
        } else if (!logger.SetCategoryLogLevel(std::string_view{value}.substr(0, colon), std::string_view{value}.substr(colon + 1))) {
            return util::Error{Untranslated(tinyformat::formatString(
                "Unsupported category-specific logging level %1$s=%2$s. Expected %1$s=<category>:<loglevel>. Valid "
                "categories: %3$s. Valid loglevels: %4$s.",
                "-loglevel", value, logger.CategoryNamesText(), VXLog::Logger::LogLevelsString()))};
        }
    }
    return {};
}

void LogPackageVersion()
{
    LogInfo("%s version %s\n", CLIENT_NAME, FullVersionString());
}

bool StartLogging(const ArgsManager& args)
{
    VXLog::Logger& logger{GlobalLogger()};
    if (logger.m_print_to_file) {
        if (args.GetBoolOption("-shrinkdebugfile", !args.IsOptionSet("-debug") || args.IsOptionNegated("-debug"))) {
            logger.ShrinkDebugFile();
        }
    }
    if (!logger.StartLogging()) {
        return ReportInitError(tinyformat::formatBilingual(TranslatableFormat<1>{"Could not open debug log file %s"},
                                                           PathToUtf8String(logger.m_file_path)));
    }
    if (!logger.m_log_timestamps) LogInfo("Startup time: %s\n", FormatIsoDateTime(NodeTimeSeconds()));
    LogInfo("Using data directory %s\n", PathToUtf8String(args.GetDataDirectory(true)));
    const fs::path config_file{args.GetConfigFilePath()};
    if (!config_file.empty()) LogInfo("Config file: %s\n", PathToUtf8String(config_file));
    args.LogArgs();
    return true;
}

} // namespace init
