// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_SCOPED_OPTIONS_H
#define VESSARO_TEST_LIB_SCOPED_OPTIONS_H

#include <common/args.h>
#include <common/settings.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

/**
 * Options of the process argument manager for one test, as if given on the command line; a
 * value of std::nullopt stands for the negated option (-noname). Removed again on destruction.
 */
class ScopedOptions
{
public:
    using Values = std::vector<std::optional<std::string>>;

    explicit ScopedOptions(std::vector<std::pair<std::string, Values>> options)
    {
        g_process_args.LockSettings([&](common::Settings& s) {
            for (const auto& [name, values] : options) {
                const std::string key{name.substr(1)};
                m_names.push_back(key);
                std::vector<common::SettingValue>& stored = s.command_line_values[key];
                stored.clear();
                for (const auto& value : values) {
                    stored.push_back(value ? common::SettingValue{*value} : common::SettingValue{false});
                }
            }
        });
        g_process_args.ResetDirectoryCache();
    }
    ~ScopedOptions()
    {
        g_process_args.LockSettings([&](common::Settings& s) {
            for (const std::string& key : m_names) s.command_line_values.erase(key);
        });
        g_process_args.ResetDirectoryCache();
    }
    ScopedOptions(const ScopedOptions&) = delete;
    ScopedOptions& operator=(const ScopedOptions&) = delete;

private:
    std::vector<std::string> m_names;
};

#endif // VESSARO_TEST_LIB_SCOPED_OPTIONS_H
