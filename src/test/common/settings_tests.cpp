// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/settings.h>
#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/fs_helpers.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using common::SettingValue;

/** Test notation: "!" is a negation (false), anything else a text value. */
SettingValue V(const std::string& text) { return text == "!" ? SettingValue(false) : SettingValue(text); }

std::vector<SettingValue> Vs(const std::vector<std::string>& texts)
{
    std::vector<SettingValue> out;
    for (const auto& t : texts) out.push_back(V(t));
    return out;
}

SettingValue Json(const std::string& text)
{
    SettingValue v;
    if (!v.read(text)) throw std::runtime_error("bad JSON in test: " + text);
    return v;
}

std::vector<std::string> Written(const std::vector<SettingValue>& values)
{
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(v.write());
    return out;
}

// One option "x" in every source; the network section is "test". Empty lists mean "absent";
// a null settings/forced pointer means "absent". Expected results are JSON texts.
struct ResolutionCase {
    const char* forced;
    std::vector<std::string> command_line;
    std::vector<std::string> rw_config;
    const char* settings_json;
    std::vector<std::string> network_section;
    std::vector<std::string> default_section;
    bool ignore_default_section;
    bool persistent_only;
    bool chain_selection_mode;
    const char* single;
    std::vector<std::string> list;
};

common::Settings BuildStore(const ResolutionCase& c)
{
    common::Settings s;
    if (c.forced) s.forced_values["x"] = V(c.forced);
    if (!c.command_line.empty()) s.command_line_values["x"] = Vs(c.command_line);
    if (!c.rw_config.empty()) s.rw_config_values["x"] = Vs(c.rw_config);
    if (c.settings_json) s.rw_settings["x"] = Json(c.settings_json);
    if (!c.network_section.empty()) s.config_sections["test"]["x"] = Vs(c.network_section);
    if (!c.default_section.empty()) s.config_sections[""]["x"] = Vs(c.default_section);
    // Unrelated entries that must never leak into the result.
    s.command_line_values["y"] = Vs({"other"});
    s.config_sections["main"]["x"] = Vs({"main-section"});
    return s;
}

TEST(SettingsResolution, PrecedenceTable)
{
    const std::vector<ResolutionCase> cases{
        // nothing anywhere
        {nullptr, {}, {}, nullptr, {}, {}, false, false, false, "null", {}},
        // command line: last wins; list keeps order
        {nullptr, {"a", "b"}, {}, nullptr, {}, {}, false, false, false, R"("b")", {R"("a")", R"("b")"}},
        // configuration section: first wins
        {nullptr, {}, {}, nullptr, {}, {"a", "b"}, false, false, false, R"("a")", {R"("a")", R"("b")"}},
        // x=1, nox, x=3 in one section: the value after the last negation
        {nullptr, {}, {}, nullptr, {}, {"1", "!", "3"}, false, false, false, R"("3")", {R"("3")"}},
        // -nox beats every lower source
        {nullptr, {"!"}, {"r"}, R"("s")", {"n"}, {"d"}, false, false, false, "false", {}},
        // -nox -x=c with a settings value and a default-section value
        {nullptr, {"!", "c"}, {}, R"("s")", {}, {"d"}, false, false, false, R"("c")", {R"("c")", R"("d")"}},
        // settings-file array: spread in the list, whole in the single lookup
        {nullptr, {}, {}, R"(["p","q"])", {}, {}, false, false, false, R"(["p","q"])", {R"("p")", R"("q")"}},
        // ignored default section: its negation still applies, its values do not
        {nullptr, {}, {}, nullptr, {}, {"!"}, true, false, false, "false", {}},
        {nullptr, {}, {}, nullptr, {}, {"1"}, true, false, false, "null", {}},
        {nullptr, {}, {}, nullptr, {"n"}, {"d"}, true, false, false, R"("n")", {R"("n")"}},
        // chain selection: a negation is passed over
        {nullptr, {"!"}, {}, nullptr, {}, {"1"}, false, false, true, R"("1")", {}},
        {nullptr, {"1", "!"}, {"2"}, nullptr, {}, {}, false, false, true, R"("2")", {}},
        // chain selection: the last value of a file-order source counts
        {nullptr, {}, {}, R"("s")", {}, {"d", "e"}, false, false, true, R"("s")", {R"("s")", R"("d")", R"("e")"}},
        {nullptr, {}, {}, nullptr, {}, {"d", "e"}, false, false, true, R"("e")", {R"("d")", R"("e")"}},
        // persistent only: forced and command line skipped
        {nullptr, {"1"}, {}, R"("2")", {}, {}, false, true, false, R"("2")", {R"("1")", R"("2")"}},
        {"f", {"c"}, {"r"}, nullptr, {}, {}, false, true, false, R"("r")", {R"("f")", R"("r")"}},
        {nullptr, {"c"}, {}, nullptr, {}, {}, false, true, false, "null", {R"("c")"}},
        // a null settings value decides (null) and hides the configuration file
        {nullptr, {}, {}, "null", {}, {"1"}, false, false, false, "null", {"null", R"("1")"}},
        // forced: followed only by file-order sources in the list
        {"f", {"c"}, {}, R"("s")", {}, {"d"}, false, false, false, R"("f")", {R"("f")", R"("d")"}},
        {"!", {"c"}, {}, nullptr, {"n"}, {"d"}, false, false, false, "false", {}},
        // every source, no negation: precedence order
        {nullptr, {"c"}, {"r1", "r2"}, R"("s")", {"n"}, {"d"}, false, false, false, R"("c")",
         {R"("c")", R"("r1")", R"("r2")", R"("s")", R"("n")", R"("d")"}},
        {nullptr, {}, {"r1", "r2"}, R"("s")", {"n"}, {"d"}, false, false, false, R"("r1")",
         {R"("r1")", R"("r2")", R"("s")", R"("n")", R"("d")"}},
        {nullptr, {}, {}, R"("s")", {"n"}, {"d"}, false, false, false, R"("s")", {R"("s")", R"("n")", R"("d")"}},
        {nullptr, {}, {}, nullptr, {"n1", "n2"}, {"d"}, false, false, false, R"("n1")", {R"("n1")", R"("n2")", R"("d")"}},
        // negations in the read-write file
        {nullptr, {}, {"!"}, R"("s")", {"n"}, {"d"}, false, false, false, "false", {}},
        {nullptr, {}, {"!", "r"}, R"("s")", {"n"}, {"d"}, false, false, false, R"("r")", {R"("r")", R"("n")", R"("d")"}},
        {nullptr, {"a", "!"}, {}, nullptr, {}, {"d"}, false, false, false, "false", {}},
        {nullptr, {}, {}, nullptr, {"!"}, {"d"}, false, false, false, "false", {}},
        {nullptr, {}, {}, R"(["p"])", {"n"}, {"d"}, false, false, false, R"(["p"])", {R"("p")", R"("n")", R"("d")"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const ResolutionCase& c = cases[i];
        const common::Settings store = BuildStore(c);
        const SettingValue single = common::ResolveSetting(store, "test", "x", c.ignore_default_section,
                                                           c.persistent_only, c.chain_selection_mode);
        EXPECT_EQ(single.write(), c.single) << "case " << i;
        EXPECT_EQ(Written(common::ResolveSettingList(store, "test", "x", c.ignore_default_section)), c.list)
            << "case " << i;
    }
}

TEST(SettingsResolution, NetworkSectionOnlyWithASection)
{
    common::Settings s;
    s.config_sections["test"]["x"] = Vs({"n"});
    s.config_sections[""]["x"] = Vs({"d"});
    EXPECT_EQ(common::ResolveSetting(s, "", "x", false, false, false).write(), R"("d")");
    EXPECT_EQ(Written(common::ResolveSettingList(s, "", "x", false)), std::vector<std::string>{R"("d")"});
    EXPECT_EQ(common::ResolveSetting(s, "test", "x", false, false, false).write(), R"("n")");
}

TEST(SettingsResolution, EmptyListDecidesNothing)
{
    common::Settings s;
    s.command_line_values["x"] = {};
    s.config_sections[""]["x"] = Vs({"d"});
    EXPECT_EQ(common::ResolveSetting(s, "", "x", false, false, false).write(), R"("d")");
}

TEST(SettingsResolution, HasOnlyDefaultSectionValue)
{
    common::Settings s;
    EXPECT_FALSE(common::HasOnlyDefaultSectionValue(s, "test", "x"));
    s.config_sections[""]["x"] = Vs({"d"});
    EXPECT_TRUE(common::HasOnlyDefaultSectionValue(s, "test", "x"));
    // Negations elsewhere do not count as values.
    s.command_line_values["x"] = Vs({"!"});
    s.rw_settings["x"] = SettingValue(false);
    s.forced_values["x"] = SettingValue(false);
    EXPECT_TRUE(common::HasOnlyDefaultSectionValue(s, "test", "x"));
    s.config_sections["test"]["x"] = Vs({"n"});
    EXPECT_FALSE(common::HasOnlyDefaultSectionValue(s, "test", "x"));
    EXPECT_TRUE(common::HasOnlyDefaultSectionValue(s, "", "x"));
    s.config_sections[""]["x"] = Vs({"d", "!"});
    EXPECT_FALSE(common::HasOnlyDefaultSectionValue(s, "", "x"));
}

TEST(SettingsSpan, Operations)
{
    const std::vector<SettingValue> none;
    const std::vector<SettingValue> plain = Vs({"a", "b"});
    const std::vector<SettingValue> mid = Vs({"a", "!", "b", "c"});
    const std::vector<SettingValue> last = Vs({"a", "!"});
    const std::vector<SettingValue> truth{SettingValue(true)};

    common::SettingsSpan s0{none}, s1{plain}, s2{mid}, s3{last}, s4{truth};
    EXPECT_TRUE(s0.empty());
    EXPECT_FALSE(s0.last_negated());
    EXPECT_EQ(s0.negated(), 0u);
    EXPECT_FALSE(s1.empty());
    EXPECT_EQ(s1.negated(), 0u);
    EXPECT_EQ(s1.begin(), plain.data());
    EXPECT_EQ(s2.negated(), 2u);
    EXPECT_EQ(s2.end() - s2.begin(), 2);
    EXPECT_EQ(s2.begin()->get_str(), "b");
    EXPECT_TRUE(s3.empty());
    EXPECT_TRUE(s3.last_negated());
    EXPECT_EQ(s3.begin(), s3.end());
    // A boolean true is an ordinary value.
    EXPECT_FALSE(s4.empty());
    EXPECT_EQ(s4.negated(), 0u);
    const SettingValue single("v");
    common::SettingsSpan s5{single};
    EXPECT_EQ(s5.size, 1u);
}

TEST(SettingValueConversion, Strings)
{
    EXPECT_EQ(SettingValueAsString(SettingValue()), std::nullopt);
    EXPECT_EQ(SettingValueAsString(SettingValue(true)), "1");
    EXPECT_EQ(SettingValueAsString(SettingValue(false)), "0");
    EXPECT_EQ(SettingValueAsString(Json("1.50")), "1.50");
    EXPECT_EQ(SettingValueAsString(SettingValue("abc")), "abc");
    EXPECT_THROW(SettingValueAsString(Json("[1]")), std::runtime_error);
    EXPECT_THROW(SettingValueAsString(Json("{}")), std::runtime_error);
    EXPECT_EQ(SettingValueToString(SettingValue(), "def"), "def");
    EXPECT_EQ(SettingValueToString(SettingValue(""), "def"), "");
}

TEST(SettingValueConversion, Bools)
{
    struct Case {
        const char* text;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{{"", true}, {"0", false}, {"5", true}, {"abc", false}, {"+1", true},
                                           {" 1", true}, {"-1", true}, {"+-1", false}, {"00", false}, {"1x", true}}) {
        EXPECT_EQ(SettingValueAsBool(SettingValue(c.text)), c.expected) << c.text;
    }
    EXPECT_EQ(SettingValueAsBool(SettingValue()), std::nullopt);
    EXPECT_EQ(SettingValueAsBool(SettingValue(false)), false);
    EXPECT_EQ(SettingValueAsBool(SettingValue(true)), true);
    EXPECT_EQ(SettingValueAsBool(Json("0")), false);
    EXPECT_EQ(SettingValueAsBool(Json("2")), true);
    EXPECT_THROW(SettingValueAsBool(Json("[]")), std::runtime_error);
    EXPECT_EQ(SettingValueToBool(SettingValue(), true), true);
}

TEST(SettingValueConversion, Ints)
{
    EXPECT_EQ(SettingValueAsInt(SettingValue()), std::nullopt);
    EXPECT_EQ(SettingValueAsInt(SettingValue(true)), 1);
    EXPECT_EQ(SettingValueAsInt(SettingValue(false)), 0);
    EXPECT_EQ(SettingValueAsInt(SettingValue("12abc")), 12);
    EXPECT_EQ(SettingValueAsInt(SettingValue("abc")), 0);
    EXPECT_EQ(SettingValueAsInt(SettingValue("-42")), -42);
    EXPECT_EQ(SettingValueAsInt(SettingValue("99999999999999999999")), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(SettingValueAsInt(SettingValue("-99999999999999999999")), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(SettingValueAsInt(Json("-7")), -7);
    try {
        SettingValueAsInt(Json("1.5"));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "JSON integer out of range");
    }
    EXPECT_THROW(SettingValueAsInt(Json("{}")), std::runtime_error);
    EXPECT_EQ(SettingValueToInt(SettingValue(), 9), 9);
}

TEST(SettingValueConversion, FixedPoint)
{
    EXPECT_EQ(SettingValueAsFixedPoint(SettingValue(), 8), std::nullopt);
    // Booleans are not scaled.
    EXPECT_EQ(SettingValueAsFixedPoint(SettingValue(true), 8), 1);
    EXPECT_EQ(SettingValueAsFixedPoint(SettingValue(false), 8), 0);
    EXPECT_EQ(SettingValueAsFixedPoint(SettingValue("0.0001"), 8), 10000);
    EXPECT_EQ(SettingValueAsFixedPoint(SettingValue("-1.5"), 2), -150);
    EXPECT_EQ(SettingValueAsFixedPoint(Json("2.5"), 1), 25);
    try {
        SettingValueAsFixedPoint(SettingValue("1.234"), 2);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Parse error ('1.234')");
    }
    EXPECT_THROW(SettingValueAsFixedPoint(SettingValue("abc"), 8), std::runtime_error);
    EXPECT_THROW(SettingValueAsFixedPoint(Json("[]"), 8), std::runtime_error);
}

TEST(SaveErrors, AppendsOrLogs)
{
    std::vector<std::string> out{"old"};
    SaveErrors({"e1", "e2"}, &out);
    EXPECT_EQ(out, (std::vector<std::string>{"old", "e1", "e2"}));
    SaveErrors({}, &out);
    EXPECT_EQ(out.size(), 3u);

    LogCapture log;
    SaveErrors({"first settings problem", "second settings problem"}, nullptr);
    int first = 0, second = 0;
    for (const std::string& line : log.Lines()) {
        if (line.find("first settings problem") != std::string::npos) ++first;
        if (line.find("second settings problem") != std::string::npos) ++second;
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// ---------------------------------------------------------------------------------------------
// Settings-format files

const std::string WARNING_ENTRY =
    R"(    "_warning_": "This file is automatically generated and updated by Vessaro Tolvy Zund. Please do not )"
    R"(edit this file while the node is running, as any changes might be ignored or overwritten.")";

TEST(SettingsJson, WriteLayout)
{
    ScratchDir dir;
    const fs::path file = dir / "settings.json";
    std::map<std::string, SettingValue> values;
    values["x"] = SettingValue("abc");
    std::vector<std::string> errors;
    ASSERT_TRUE(WriteSettingsJson(file, values, errors));
    EXPECT_EQ(ReadTextFile(file), "{\n" + WARNING_ENTRY + ",\n    \"x\": \"abc\"\n}\n");

    // Nested values, key order, numbers as stored.
    values.clear();
    values["b"] = Json(R"([1,"two",{"k":true}])");
    values["a"] = Json("1.50");
    ASSERT_TRUE(WriteSettingsJson(file, values, errors));
    EXPECT_EQ(ReadTextFile(file), "{\n" + WARNING_ENTRY +
                                  ",\n"
                                  "    \"a\": 1.50,\n"
                                  "    \"b\": [\n"
                                  "        1,\n"
                                  "        \"two\",\n"
                                  "        {\n"
                                  "            \"k\": true\n"
                                  "        }\n"
                                  "    ]\n"
                                  "}\n");
    EXPECT_TRUE(errors.empty());

    // Empty store: only the warning.
    values.clear();
    ASSERT_TRUE(WriteSettingsJson(file, values, errors));
    EXPECT_EQ(ReadTextFile(file), "{\n" + WARNING_ENTRY + "\n}\n");
}

TEST(SettingsJson, ReadRoundTripAndWarningDropped)
{
    ScratchDir dir;
    const fs::path file = dir / "settings.json";
    // Any layout, warning not first and edited, entries out of order.
    WriteTextFile(file, R"({"z": {"o": [1, 2]}, "_warning_": "edited", "a": 3, "m": null, "s": "t"})");
    std::map<std::string, SettingValue> values;
    std::vector<std::string> errors;
    ASSERT_TRUE(ReadSettingsJson(file, values, errors));
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values["z"].write(), R"({"o":[1,2]})");
    EXPECT_EQ(values["a"].write(), "3");
    EXPECT_TRUE(values["m"].isNull());
    EXPECT_EQ(values["s"].get_str(), "t");

    ASSERT_TRUE(WriteSettingsJson(file, values, errors));
    std::map<std::string, SettingValue> again;
    ASSERT_TRUE(ReadSettingsJson(file, again, errors));
    ASSERT_EQ(again.size(), values.size());
    for (const auto& [k, v] : values) EXPECT_EQ(again[k].write(), v.write()) << k;
    const std::string text = ReadTextFile(file);
    EXPECT_EQ(text.rfind("{\n" + WARNING_ENTRY + ",\n    \"a\": 3,", 0), 0u);
}

TEST(SettingsJson, ReadFailures)
{
    ScratchDir dir;
    const fs::path file = dir / "settings.json";
    const std::string p = PathToUtf8String(file);
    std::map<std::string, SettingValue> values;
    std::vector<std::string> errors;

    // Absent: success, no values, and stale output is cleared.
    values["stale"] = SettingValue("x");
    errors.push_back("stale");
    EXPECT_TRUE(ReadSettingsJson(file, values, errors));
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(errors.empty());

    struct Case {
        std::string content;
        std::string error;
    };
    const std::string invalid = "Settings file " + p +
                                " does not contain valid JSON. This may be caused by a crash, power loss, full disk, "
                                "or storage error, and can be fixed by removing the file, which will reset settings "
                                "to default values.";
    for (const Case& c : std::vector<Case>{
             {"", invalid},
             {"{\"a\": 1", invalid},
             {"{} {}", invalid},
             {"null", "Found non-object value null in settings file " + p},
             {"[1, 2]", "Found non-object value [1,2] in settings file " + p},
             {R"({"a": 1, "b": 2, "a": 3})", "Found duplicate key a in settings file " + p},
         }) {
        WriteTextFile(file, c.content);
        EXPECT_FALSE(ReadSettingsJson(file, values, errors)) << c.content;
        EXPECT_EQ(errors, std::vector<std::string>{c.error}) << c.content;
        EXPECT_TRUE(values.empty()) << c.content;
    }

    const fs::path loop = dir / "loop.json";
    std::filesystem::create_symlink("loop.json", loop);
    EXPECT_FALSE(ReadSettingsJson(loop, values, errors));
    EXPECT_EQ(errors, std::vector<std::string>{PathToUtf8String(loop) + ". Please check permissions."});

    if (geteuid() != 0) {
        WriteTextFile(file, "{}");
        ASSERT_EQ(chmod(p.c_str(), 0), 0);
        EXPECT_FALSE(ReadSettingsJson(file, values, errors));
        EXPECT_EQ(errors, std::vector<std::string>{p + ". Please check permissions."});
    }
}

TEST(SettingsJson, WriteFailure)
{
    ScratchDir dir;
    const fs::path file = dir / "missing-dir" / "settings.json";
    std::vector<std::string> errors{"kept"};
    EXPECT_FALSE(WriteSettingsJson(file, {}, errors));
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "kept", "Error: Unable to open settings file " + PathToUtf8String(file) + " for writing"}));
}

} // namespace
