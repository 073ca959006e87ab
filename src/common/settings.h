// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMMON_SETTINGS_H
#define VESSARO_COMMON_SETTINGS_H

#include <util/fs.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace common {

/** One option value. A negation (-nofoo) is stored as the boolean false. */
using SettingValue = UniValue;

/**
 * Every option value of one run, by source. Keys are option names without the leading
 * dash; section names are configuration-file section names ("" is the default section).
 */
struct Settings {
    //! Values the program forces over every other source.
    std::map<std::string, SettingValue> forced_values;
    //! Command-line values, in the order given.
    std::map<std::string, std::vector<SettingValue>> command_line_values;
    //! Values of the read-write configuration file, in file order.
    std::map<std::string, std::vector<SettingValue>> rw_config_values;
    //! Values of the settings file.
    std::map<std::string, SettingValue> rw_settings;
    //! Configuration-file values by section, then option name, in file order.
    std::map<std::string, std::map<std::string, std::vector<SettingValue>>> config_sections;
};

/** The sources of option values, in precedence order (highest first). */
enum class SettingsSource {
    FORCED = 0,
    COMMAND_LINE = 1,
    RW_CONFIG_FILE = 2,
    SETTINGS_FILE = 3,
    CONFIG_NETWORK_SECTION = 4,
    CONFIG_DEFAULT_SECTION = 5,
};

/**
 * The values of one option from one source, without owning them. A negation cancels every
 * value before it in the same span; begin()..end() are the values no negation cancelled.
 */
struct SettingsSpan {
    const SettingValue* data = nullptr;
    size_t size = 0;

    SettingsSpan() = default;
    explicit SettingsSpan(const SettingValue& value) noexcept : data{&value}, size{1} {}
    explicit SettingsSpan(const std::vector<SettingValue>& values) noexcept : data{values.data()}, size{values.size()} {}

    //! The values after the last negation.
    const SettingValue* begin() const;
    const SettingValue* end() const;
    //! No values, or the last one is a negation.
    bool empty() const;
    //! The last value is a negation.
    bool last_negated() const;
    //! 1-based position of the last negation, 0 when there is none.
    size_t negated() const;
};

/** Effective value of a single-valued option; null when no source decides. */
SettingValue ResolveSetting(const Settings& settings, const std::string& section, const std::string& name,
                            bool ignore_default_section, bool persistent_only, bool chain_selection_mode);

/** Every effective value of a multi-valued option, in precedence order. */
std::vector<SettingValue> ResolveSettingList(const Settings& settings, const std::string& section,
                                             const std::string& name, bool ignore_default_section);

/** True when the option has a value in the default section of the configuration file and
 *  in no other source. */
bool HasOnlyDefaultSectionValue(const Settings& settings, const std::string& section, const std::string& name);

/** Pointer to the value of key in the map, or null when the map has no such key. */
template <typename Map, typename Key>
auto FindEntry(Map&& map, const Key& key) -> decltype(&map.at(key))
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

} // namespace common

/** The entry that leads every settings-format file and is dropped when one is read. */
inline constexpr const char* SETTINGS_WARNING_KEY = "_warning_";

/** Conversions of one stored value; see the table of each in settings.cpp. Arrays and objects
 *  raise the JSON library's type error; numbers that are not whole 64-bit integers raise
 *  "JSON integer out of range" in the integer forms. */
std::optional<std::string> SettingValueAsString(const common::SettingValue& value);
std::string SettingValueToString(const common::SettingValue& value, const std::string& default_value);
std::optional<bool> SettingValueAsBool(const common::SettingValue& value);
bool SettingValueToBool(const common::SettingValue& value, bool default_value);
std::optional<int64_t> SettingValueAsInt(const common::SettingValue& value);
int64_t SettingValueToInt(const common::SettingValue& value, int64_t default_value);
/** The value as a number scaled by 10^decimals. A text that is no such number raises
 *  std::runtime_error "Parse error ('<text>')". */
std::optional<int64_t> SettingValueAsFixedPoint(const common::SettingValue& value, int decimals);

/** Appends the errors to *error_out, or logs each as a warning when error_out is null. */
void SaveErrors(std::vector<std::string> errors, std::vector<std::string>* error_out);

/**
 * Reads a settings-format file (one JSON object) into values, without the warning entry.
 * An absent file is an empty one. On failure the map is empty and errors says why.
 */
[[nodiscard]] bool ReadSettingsJson(const fs::path& path, std::map<std::string, common::SettingValue>& values,
                      std::vector<std::string>& errors);

/**
 * Writes values as a settings-format file, led by the warning entry. The file is committed to
 * the disk before it is closed. On failure errors (appended to) says why.
 */
[[nodiscard]] bool WriteSettingsJson(const fs::path& path, const std::map<std::string, common::SettingValue>& values,
                       std::vector<std::string>& errors);

#endif // VESSARO_COMMON_SETTINGS_H
