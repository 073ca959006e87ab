// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_FORCED_OPTION_H
#define VESSARO_TEST_LIB_FORCED_OPTION_H

#include <common/args.h>
#include <common/settings.h>

#include <optional>
#include <string>
#include <utility>

/** Sets a forced value of the process argument manager for the life of the object; the forced
 *  value it replaced, if any, comes back after. */
class ForcedOption
{
public:
    ForcedOption(std::string name, const std::string& value) : m_name{std::move(name)}
    {
        g_process_args.LockSettings([&](common::Settings& s) {
            if (const auto it{s.forced_values.find(m_name)}; it != s.forced_values.end()) m_previous = it->second;
            s.forced_values[m_name] = common::SettingValue{value};
        });
    }
    ~ForcedOption()
    {
        g_process_args.LockSettings([&](common::Settings& s) {
            if (m_previous) {
                s.forced_values[m_name] = *m_previous;
            } else {
                s.forced_values.erase(m_name);
            }
        });
    }
    ForcedOption(const ForcedOption&) = delete;
    ForcedOption& operator=(const ForcedOption&) = delete;

private:
    std::string m_name;
    std::optional<common::SettingValue> m_previous;
};

#endif // VESSARO_TEST_LIB_FORCED_OPTION_H
