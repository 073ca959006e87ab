// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_COMMON_ARGS_TEST_UTIL_H
#define VESSARO_TEST_COMMON_ARGS_TEST_UTIL_H

#include <common/args.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

/** An argument manager whose configuration-file layers tests can fill directly. */
class TestArgsManager : public ArgsManager
{
public:
    /** Parses the words as a command line (a program name is put in front). */
    bool Parse(const std::vector<std::string>& words, std::string& error)
    {
        std::vector<const char*> argv{"vessarod"};
        for (const std::string& w : words) argv.push_back(w.c_str());
        return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error);
    }
    /** Parses and expects success. */
    bool Parse(const std::vector<std::string>& words)
    {
        std::string error;
        return Parse(words, error) && error.empty();
    }

    /** Appends a configuration-file value; "!" stands for a negation. */
    void AddConfigValue(const std::string& section, const std::string& name, const std::string& value)
    {
        LockSettings([&](common::Settings& s) { s.config_sections[section][name].push_back(Value(value)); });
    }
    void AddRWConfigValue(const std::string& name, const std::string& value)
    {
        LockSettings([&](common::Settings& s) { s.rw_config_values[name].push_back(Value(value)); });
    }
    void SetSettingsFileValue(const std::string& name, const common::SettingValue& value)
    {
        LockSettings([&](common::Settings& s) { s.rw_settings[name] = value; });
    }
    common::Settings Store()
    {
        common::Settings copy;
        LockSettings([&](common::Settings& s) { copy = s; });
        return copy;
    }

    void AddSectionRecord(const ConfigSectionRecord& record)
    {
        LOCK(m_args_mutex);
        m_config_section_records.push_back(record);
    }
    void SetRWConfigPath(const fs::path& path)
    {
        LOCK(m_args_mutex);
        m_rwconf_path = path;
    }

private:
    static common::SettingValue Value(const std::string& text)
    {
        return text == "!" ? common::SettingValue(false) : common::SettingValue(text);
    }
};

#endif // VESSARO_TEST_COMMON_ARGS_TEST_UTIL_H
