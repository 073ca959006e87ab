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
 * value of std::nullopt stands for the negated option (-noname). On destruction each option's
 * command-line values are as they were before (none, or an enclosing scope's).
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
                const auto found{s.command_line_values.find(key)};
                m_previous.emplace_back(key, found == s.command_line_values.end()
                                                 ? std::nullopt
                                                 : std::optional<std::vector<common::SettingValue>>{found->second});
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
            // Backwards, so that an option named twice gets back what it had before the first.
            for (auto it{m_previous.rbegin()}; it != m_previous.rend(); ++it) {
                if (it->second) {
                    s.command_line_values[it->first] = *it->second;
                } else {
                    s.command_line_values.erase(it->first);
                }
            }
        });
        g_process_args.ResetDirectoryCache();
    }
    ScopedOptions(const ScopedOptions&) = delete;
    ScopedOptions& operator=(const ScopedOptions&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::vector<common::SettingValue>>>> m_previous;
};

#endif // VESSARO_TEST_LIB_SCOPED_OPTIONS_H
