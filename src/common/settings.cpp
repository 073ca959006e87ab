// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/settings.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace common {
namespace {

bool IsNegation(const SettingValue& value) { return value.isFalse(); }

//! The sources read from configuration-format files: within them the earliest value after the
//! last negation wins; in the other sources the latest value wins.
bool IsFileOrderSource(SettingsSource source)
{
    return source == SettingsSource::RW_CONFIG_FILE || source == SettingsSource::CONFIG_NETWORK_SECTION ||
           source == SettingsSource::CONFIG_DEFAULT_SECTION;
}

/** Calls fn(span, source) for every source that has an entry for name, in precedence order. */
template <typename Fn>
void VisitSettingSources(const Settings& settings, const std::string& section, const std::string& name, Fn&& fn)
{
    if (const auto* value = FindEntry(settings.forced_values, name)) {
        fn(SettingsSpan(*value), SettingsSource::FORCED);
    }
    if (const auto* values = FindEntry(settings.command_line_values, name)) {
        fn(SettingsSpan(*values), SettingsSource::COMMAND_LINE);
    }
    if (const auto* values = FindEntry(settings.rw_config_values, name)) {
        fn(SettingsSpan(*values), SettingsSource::RW_CONFIG_FILE);
    }
    if (const auto* value = FindEntry(settings.rw_settings, name)) {
        fn(SettingsSpan(*value), SettingsSource::SETTINGS_FILE);
    }
    if (!section.empty()) {
        if (const auto* map = FindEntry(settings.config_sections, section)) {
            if (const auto* values = FindEntry(*map, name)) {
                fn(SettingsSpan(*values), SettingsSource::CONFIG_NETWORK_SECTION);
            }
        }
    }
    if (const auto* map = FindEntry(settings.config_sections, std::string{})) {
        if (const auto* values = FindEntry(*map, name)) {
            fn(SettingsSpan(*values), SettingsSource::CONFIG_DEFAULT_SECTION);
        }
    }
}

} // namespace

const SettingValue* SettingsSpan::begin() const { return data + negated(); }
const SettingValue* SettingsSpan::end() const { return data + size; }
bool SettingsSpan::empty() const { return size == 0 || last_negated(); }
bool SettingsSpan::last_negated() const { return size > 0 && IsNegation(data[size - 1]); }

size_t SettingsSpan::negated() const
{
    for (size_t i = size; i > 0; --i) {
        if (IsNegation(data[i - 1])) return i;
    }
    return 0;
}

SettingValue ResolveSetting(const Settings& settings, const std::string& section, const std::string& name,
                            bool ignore_default_section, bool persistent_only, bool chain_selection_mode)
{
    SettingValue result;
    bool decided = false;
    VisitSettingSources(settings, section, name, [&](SettingsSpan span, SettingsSource source) {
        if (decided) return;
        // A negation in the default section still applies to an option whose other default-section
        // values are ignored.
        if (ignore_default_section && source == SettingsSource::CONFIG_DEFAULT_SECTION && !span.last_negated()) return;
        if (persistent_only && (source == SettingsSource::FORCED || source == SettingsSource::COMMAND_LINE)) return;

        if (chain_selection_mode) {
            // A negated chain flag never decides: the walk goes on to lower sources.
            if (span.empty()) return;
            result = span.data[span.size - 1];
            decided = true;
            return;
        }
        if (span.last_negated()) {
            result = SettingValue(false);
            decided = true;
            return;
        }
        if (span.size == 0) return;
        result = IsFileOrderSource(source) ? *span.begin() : span.data[span.size - 1];
        decided = true;
    });
    return result;
}

std::vector<SettingValue> ResolveSettingList(const Settings& settings, const std::string& section,
                                             const std::string& name, bool ignore_default_section)
{
    std::vector<SettingValue> result;
    bool done = false;
    bool negated_away = false;
    VisitSettingSources(settings, section, name, [&](SettingsSpan span, SettingsSource source) {
        if (ignore_default_section && source == SettingsSource::CONFIG_DEFAULT_SECTION) return;

        if (!done || (IsFileOrderSource(source) && !negated_away)) {
            for (const SettingValue& value : span) {
                if (value.isArray()) {
                    const auto& elems = value.getValues();
                    result.insert(result.end(), elems.begin(), elems.end());
                } else {
                    result.push_back(value);
                }
            }
        }
        if (source == SettingsSource::FORCED || span.negated() > 0) done = true;
        if (span.last_negated() && result.empty()) negated_away = true;
    });
    return result;
}

bool HasOnlyDefaultSectionValue(const Settings& settings, const std::string& section, const std::string& name)
{
    bool other = false;
    if (const auto* value = FindEntry(settings.forced_values, name)) {
        if (!IsNegation(*value)) other = true;
    }
    if (const auto* values = FindEntry(settings.command_line_values, name)) {
        if (!SettingsSpan(*values).empty()) other = true;
    }
    if (const auto* values = FindEntry(settings.rw_config_values, name)) {
        if (!SettingsSpan(*values).empty()) other = true;
    }
    if (const auto* value = FindEntry(settings.rw_settings, name)) {
        if (!IsNegation(*value)) other = true;
    }
    if (!section.empty()) {
        if (const auto* map = FindEntry(settings.config_sections, section)) {
            if (const auto* values = FindEntry(*map, name)) {
                if (!SettingsSpan(*values).empty()) other = true;
            }
        }
    }
    if (other) return false;
    if (const auto* map = FindEntry(settings.config_sections, std::string{})) {
        if (const auto* values = FindEntry(*map, name)) {
            return !SettingsSpan(*values).empty();
        }
    }
    return false;
}

} // namespace common

std::optional<std::string> SettingValueAsString(const common::SettingValue& value)
{
    if (value.isNull()) return std::nullopt;
    if (value.isBool()) return value.isTrue() ? "1" : "0";
    if (value.isNum()) return value.getValStr();
    return value.get_str(); // arrays and objects raise the library's type error
}

std::string SettingValueToString(const common::SettingValue& value, const std::string& default_value)
{
    return SettingValueAsString(value).value_or(default_value);
}

std::optional<bool> SettingValueAsBool(const common::SettingValue& value)
{
    if (value.isNull()) return std::nullopt;
    if (value.isBool()) return value.isTrue();
    const std::string& text = value.isNum() ? value.getValStr() : value.get_str();
    if (text.empty()) return true;
    return ParseIntLenient<int32_t>(text) != 0;
}

bool SettingValueToBool(const common::SettingValue& value, bool default_value)
{
    return SettingValueAsBool(value).value_or(default_value);
}

std::optional<int64_t> SettingValueAsInt(const common::SettingValue& value)
{
    if (value.isNull()) return std::nullopt;
    if (value.isBool()) return value.isTrue() ? 1 : 0;
    if (value.isNum()) return value.get_int64();
    return ParseIntLenient<int64_t>(value.get_str());
}

int64_t SettingValueToInt(const common::SettingValue& value, int64_t default_value)
{
    return SettingValueAsInt(value).value_or(default_value);
}

std::optional<int64_t> SettingValueAsFixedPoint(const common::SettingValue& value, int decimals)
{
    if (value.isNull()) return std::nullopt;
    if (value.isBool()) return value.isTrue() ? 1 : 0;
    const std::string& text = value.isNum() ? value.getValStr() : value.get_str();
    int64_t result;
    if (!ParseFixedPointNumber(text, decimals, &result)) {
        throw std::runtime_error(tinyformat::formatString("Parse error ('%s')", text));
    }
    return result;
}

void SaveErrors(std::vector<std::string> errors, std::vector<std::string>* error_out)
{
    for (std::string& error : errors) {
        if (error_out) {
            error_out->emplace_back(std::move(error));
        } else {
            LogWarning("%s", error);
        }
    }
}

namespace {

std::string SettingsWarningText()
{
    return tinyformat::formatString(
        "This file is automatically generated and updated by %s. Please do not edit this file while the node is "
        "running, as any changes might be ignored or overwritten.",
        "Vessaro Tolvy Zund");
}

} // namespace

bool ReadSettingsJson(const fs::path& path, std::map<std::string, common::SettingValue>& values,
                      std::vector<std::string>& errors)
{
    values.clear();
    errors.clear();

    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return true;

    FILE* file = ec ? nullptr : fsbridge::fopen(path, "rb");
    if (file == nullptr) {
        errors.emplace_back(tinyformat::formatString("%s. Please check permissions.", PathToUtf8String(path)));
        return false;
    }
    std::string text;
    bool read_failed = false;
    char buf[65536];
    while (true) {
        const size_t n = std::fread(buf, 1, sizeof(buf), file);
        text.append(buf, n);
        if (n < sizeof(buf)) {
            read_failed = std::ferror(file) != 0;
            break;
        }
    }
    std::fclose(file);

    common::SettingValue in;
    if (read_failed) {
        errors.emplace_back(tinyformat::formatString("Failed reading settings file %s", PathToUtf8String(path)));
        return false;
    }
    if (!in.read(text)) {
        errors.emplace_back(tinyformat::formatString(
            "Settings file %s does not contain valid JSON. This may be caused by a crash, power loss, full disk, or "
            "storage error, and can be fixed by removing the file, which will reset settings to default values.",
            PathToUtf8String(path)));
        return false;
    }
    if (!in.isObject()) {
        errors.emplace_back(tinyformat::formatString("Found non-object value %s in settings file %s", in.write(),
                                                     PathToUtf8String(path)));
        return false;
    }

    const std::vector<std::string>& keys = in.getKeys();
    const std::vector<common::SettingValue>& vals = in.getValues();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!values.emplace(keys[i], vals[i]).second) {
            errors.emplace_back(tinyformat::formatString("Found duplicate key %s in settings file %s", keys[i],
                                                         PathToUtf8String(path)));
            values.clear();
            break;
        }
    }
    values.erase(SETTINGS_WARNING_KEY);
    return errors.empty();
}

bool WriteSettingsJson(const fs::path& path, const std::map<std::string, common::SettingValue>& values,
                       std::vector<std::string>& errors)
{
    common::SettingValue out(common::SettingValue::VOBJ);
    out.__pushKV(SETTINGS_WARNING_KEY, SettingsWarningText());
    for (const auto& [name, value] : values) {
        // A stored warning entry would be written twice and make the next read fail.
        if (name == SETTINGS_WARNING_KEY) continue;
        out.__pushKV(name, value);
    }
    const std::string text = out.write(/*prettyIndent=*/4, /*indentLevel=*/1) + "\n";

    FILE* file = fsbridge::fopen(path, "wb");
    if (file == nullptr) {
        errors.emplace_back(
            tinyformat::formatString("Error: Unable to open settings file %s for writing", PathToUtf8String(path)));
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && FileCommit(file);
    const bool closed = std::fclose(file) == 0;
    if (!written) {
        errors.emplace_back(tinyformat::formatString("Error: Unable to write settings file %s", PathToUtf8String(path)));
        return false;
    }
    if (!closed) {
        errors.emplace_back(tinyformat::formatString("Error: Unable to close settings file %s", PathToUtf8String(path)));
        return false;
    }
    return true;
}
