// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparamsbase.h>
#include <common/args.h>
#include <test/common/args_test_util.h>
#include <test/lib/env_var.h>
#include <test/lib/files.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_settings.h>
#include <test/lib/scoped_working_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/fs_helpers.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ios>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using common::SettingValue;

// Checks how an argument manager turns command-line options into directories and file paths, and
// how it reads and writes the JSON settings file and the read-write configuration file. Typically
// a test registers the path options through this helper, parses a command line that points
// -datadir at a scratch directory, and compares the resulting paths or whole file texts.
// Registration has to come before parsing. The selected base chain is process-wide and decides the
// network subdirectory, so a test that selects one declares a ScopedBaseChain first; HOME and the
// working directory are likewise changed through scoped objects. The RWConfigTest fixture does
// this setup once for the configuration file tests.
void RegisterPathOptions(ArgsManager& args)
{
    args.AddArg("-datadir=<dir>", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-blocksdir=<dir>", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-settings=<file>", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-conf=<file>", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-dbcache=<n>", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-prune=<n>", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-wallet=<path>", "", ArgsManager::ANY_VALUE, OptionCategory::WALLET);
    args.AddArg("-rpcpassword=<pw>", "", ArgsManager::ANY_VALUE | ArgsManager::MASKED, OptionCategory::RPC_SERVER);
}

// The overload of is_empty without an error code throws std::filesystem::filesystem_error when the
// path cannot be examined, so a directory that has vanished fails the test instead of counting as
// empty.
bool IsEmptyDirectory(const fs::path& dir) { return std::filesystem::is_empty(dir); }

// ---------------------------------------------------------------------------------------------
// Base chain parameters

TEST(BaseChainParams, Table)
{
    const ScopedBaseChain base_chain;
    const ScopedSettings settings;
    struct Case {
        ChainKind kind;
        uint16_t port;
        const char* dir;
    };
    // An empty directory name means the chain's files lie directly in the data directory. The
    // directory tests below rely on these names, for example "testnet3" for TESTNET.
    for (const Case& c : std::vector<Case>{{ChainKind::MAIN, 8556, ""},
                                           {ChainKind::TESTNET, 18556, "testnet3"},
                                           {ChainKind::SIGNET, 38332, "signet"},
                                           {ChainKind::REGTEST, 18557, "regtest"},
                                           {ChainKind::TESTNET4, 48332, "testnet4"}}) {
        const auto params = MakeBaseChainParams(c.kind);
        EXPECT_EQ(params->rpcPort, c.port);
        EXPECT_EQ(params->dataDir, c.dir);
        // The same port is checked twice: on the object just made, and through the process-wide
        // selection that CurrentBaseChainParams reads.
        SelectBaseChainParams(c.kind);
        EXPECT_EQ(CurrentBaseChainParams().rpcPort, c.port);
        EXPECT_EQ(g_process_args.GetChainName(), "main"); // the options, not the selection
    }
    // The selection is recorded as the network whose configuration section applies.
    SelectBaseChainParams(ChainKind::TESTNET);
    // g_process_args outlives this test. When the test runs again in the same process, the option
    // is already known and is not added a second time.
    if (!g_process_args.FindOptionFlags("-basechaintestport")) {
        g_process_args.AddArg("-basechaintestport", "", ArgsManager::PER_NETWORK, OptionCategory::HIDDEN);
    }
    // Both sections give the option a different value, so the answer shows which section was
    // consulted. The section for TESTNET is called "test", not "testnet3" like its directory.
    g_process_args.LockSettings([](common::Settings& s) {
        s.config_sections["test"]["basechaintestport"] = {SettingValue("1")};
        s.config_sections["main"]["basechaintestport"] = {SettingValue("2")};
    });
    EXPECT_EQ(g_process_args.GetStringOption("-basechaintestport", ""), "1");
    // Only the selection changes here, with no new parse or stored value, and the lookup moves
    // from "1" to "2".
    SelectBaseChainParams(ChainKind::MAIN);
    EXPECT_EQ(g_process_args.GetStringOption("-basechaintestport", ""), "2");
}

// GoogleTest runs suites whose names end in DeathTest before the others. This test needs a process
// in which no chain has been selected yet.
TEST(BaseChainParamsDeathTest, NothingSelected)
{
    // In this style the child process starts the test binary afresh and runs only this test up to
    // the death statement, so a selection made in the parent by another test is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second argument is a regular expression searched for in what the dying child wrote to
    // stderr, so the test also pins which check ended the process.
    EXPECT_DEATH(CurrentBaseChainParams(), "globalChainBaseParams");
    EXPECT_DEATH(MakeBaseChainParams(static_cast<ChainKind>(7)), "false");
}

TEST(BaseChainParams, ChainOptionsInHelp)
{
    TestArgsManager args;
    AddChainOptions(args);
    args.AddArg("-help-debug", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    const std::string help = args.BuildHelpText();
    // The indent and the newline are part of each search text. Without the newline, "-testnet"
    // would already be found in "-testnet4", and "-signet" in "-signetchallenge".
    for (const char* listed : {"  -chain=<chain>\n", "  -testnet\n", "  -testnet4\n", "  -signet\n",
                               "  -signetchallenge\n", "  -signetblocktime\n", "  -signetseednode\n"}) {
        EXPECT_NE(help.find(listed), std::string::npos) << listed;
    }
    // Hidden options are searched for by bare name, so a mention anywhere in the help fails, even
    // inside the text of another option.
    for (const char* hidden : {"-regtest", "-vbparams", "-testactivationheight", "-rdtsexpiry", "-blake2b_headline"}) {
        EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
    }
    // The same manager is used again: once -help-debug is parsed, the next BuildHelpText also
    // lists the options that were absent above.
    ASSERT_TRUE(args.Parse({"-help-debug"}));
    const std::string debug = args.BuildHelpText();
    EXPECT_NE(debug.find("  -regtest\n"), std::string::npos);
    EXPECT_NE(debug.find("  -vbparams=deployment:start:end[:min_activation_height]\n"), std::string::npos);
    // The heading is part of the search text, so this also pins -blake2b_headline as the first
    // option listed in that group.
    EXPECT_NE(debug.find("Debugging/Testing options:\n\n  -blake2b_headline=<headline>\n"), std::string::npos);
    EXPECT_NE(debug.find("  -testactivationheight=name@height.\n"), std::string::npos);

    std::string error;
    TestArgsManager negation;
    AddChainOptions(negation);
    // The "no" prefix negates an option. For this one Parse itself refuses the negation and
    // returns false with the reason in `error`.
    EXPECT_FALSE(negation.Parse({"-nosignetchallenge"}, error));
    EXPECT_EQ(error, "Negating of -signetchallenge is meaningless and therefore forbidden");
}

// ---------------------------------------------------------------------------------------------
// Directories

TEST(ArgsDirectories, DefaultDataDirectoryFollowsHome)
{
    ScratchDir home;
    {
        EnvVar env("HOME", PathToUtf8String(home.path()));
        EXPECT_EQ(DefaultDataDirectory(), home.path() / ".vessarotolvyzund");
        EXPECT_FALSE(std::filesystem::exists(home / ".vessarotolvyzund")); // not created here
    }
    // HOME without a value, with an empty value and with a relative one: none of them yields an
    // absolute base directory.
    for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                     std::optional<std::string>{"relative/home"}}) {
        EnvVar env("HOME", value);
        EXPECT_THROW(DefaultDataDirectory(), std::runtime_error);
        TestArgsManager args;
        RegisterPathOptions(args);
        // No -datadir was parsed, so the lookup falls back to DefaultDataDirectory and lets its
        // exception through instead of returning an empty path.
        EXPECT_THROW(args.GetDataDirectory(false), std::runtime_error);
    }
}

TEST(ArgsDirectories, DataDirectoryForms)
{
    const ScopedBaseChain base_chain;
    ScratchDir dir;
    ScratchDir home;
    EnvVar env("HOME", PathToUtf8String(home.path()));
    std::filesystem::create_directories(dir / "data");
    const std::string data = PathToUtf8String(dir / "data");

    // All four spellings must give the same path. Paths compare element by element, so a trailing
    // slash left in place would already make them differ. The component "x" does not exist, so
    // "/./x/../" only works if it is collapsed before the file system is asked.
    for (const std::string& arg : {"-datadir=" + data, "-datadir=" + data + "/", "-datadir=" + data + "//",
                                   "-datadir=" + data + "/./x/../"}) {
        SelectBaseChainParams(ChainKind::MAIN);
        TestArgsManager args;
        RegisterPathOptions(args);
        ASSERT_TRUE(args.Parse({arg}));
        EXPECT_EQ(args.GetDataDirectory(false), dir / "data") << arg;
        // MAIN has an empty directory name, so the network-specific directory equals the base one.
        EXPECT_EQ(args.GetDataDirectory(true), dir / "data") << arg;
        EXPECT_TRUE(CheckDataDirectoryOption(args));
    }
    // Negated or empty: the default data directory.
    for (const char* arg : {"-nodatadir", "-datadir=", "-datadir"}) {
        TestArgsManager args;
        RegisterPathOptions(args);
        ASSERT_TRUE(args.Parse({arg}));
        EXPECT_EQ(args.GetDataDirectory(false), home.path() / ".vessarotolvyzund") << arg;
        // The option check passes for these forms although the test itself never creates the
        // default directory; only an explicitly named directory has to exist.
        EXPECT_TRUE(CheckDataDirectoryOption(args));
    }
    // A missing directory: empty, every time, and no relative fallback.
    TestArgsManager missing;
    RegisterPathOptions(missing);
    ASSERT_TRUE(missing.Parse({"-datadir=" + PathToUtf8String(dir / "nope")}));
    EXPECT_EQ(missing.GetDataDirectory(false), fs::path{});
    EXPECT_EQ(missing.GetDataDirectory(true), fs::path{});
    EXPECT_FALSE(CheckDataDirectoryOption(missing));
    // The manager that just returned empty paths finds the directory as soon as it exists, so a
    // failed lookup must not be cached.
    std::filesystem::create_directories(dir / "nope");
    EXPECT_EQ(missing.GetDataDirectory(false), dir / "nope");
    EXPECT_TRUE(CheckDataDirectoryOption(missing));
}

TEST(ArgsDirectories, RelativeDataDirectoryIsFixedOnFirstUse)
{
    ScratchDir dir;
    std::filesystem::create_directories(dir / "a" / "d");
    // Both candidates exist. If the relative path were resolved again after the change of working
    // directory, the answer would be b/d and not an empty path.
    std::filesystem::create_directories(dir / "b" / "d");
    TestArgsManager args;
    RegisterPathOptions(args);
    ASSERT_TRUE(args.Parse({"-datadir=d"}));
    {
        ScopedWorkingDir cwd(dir / "a");
        // The first lookup resolves "d" against the current working directory and keeps the
        // absolute result, here a/d.
        EXPECT_EQ(args.GetDataDirectory(false), dir / "a" / "d");
    }
    ScopedWorkingDir cwd(dir / "b");
    // The working directory is now b, yet the kept a/d is returned, so files opened later stay in
    // the same place.
    EXPECT_EQ(args.GetDataDirectory(false), dir / "a" / "d");
    // Dropping the cache makes the next lookup resolve "d" again, this time against b.
    args.ResetDirectoryCache();
    EXPECT_EQ(args.GetDataDirectory(false), dir / "b" / "d");
}

TEST(ArgsDirectories, NetworkAndBlocksDirectories)
{
    const ScopedBaseChain base_chain;
    ScratchDir dir;
    const std::string data = PathToUtf8String(dir.path());

    SelectBaseChainParams(ChainKind::MAIN);
    TestArgsManager main_args;
    RegisterPathOptions(main_args);
    ASSERT_TRUE(main_args.Parse({"-datadir=" + data}));
    EXPECT_EQ(main_args.GetDataDirectory(true), dir.path());
    // Unlike the data directory lookups, this call creates the directory it returns, as the next
    // line checks.
    EXPECT_EQ(main_args.GetBlocksDirectory(), dir / "blocks");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "blocks"));

    SelectBaseChainParams(ChainKind::TESTNET);
    TestArgsManager test_args;
    RegisterPathOptions(test_args);
    ASSERT_TRUE(test_args.Parse({"-datadir=" + data}));
    EXPECT_EQ(test_args.GetDataDirectory(false), dir.path());
    EXPECT_EQ(test_args.GetDataDirectory(true), dir / "testnet3");
    EXPECT_FALSE(std::filesystem::exists(dir / "testnet3")); // the data directories are not created here
    // The parent testnet3 was still missing one line above, so the blocks lookup has to create
    // both levels.
    EXPECT_EQ(test_args.GetBlocksDirectory(), dir / "testnet3" / "blocks");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "testnet3" / "blocks"));
    SelectBaseChainParams(ChainKind::MAIN);
}

TEST(ArgsDirectories, ExplicitChainAndCache)
{
    const ScopedBaseChain base_chain;
    ScratchDir dir;
    SelectBaseChainParams(ChainKind::MAIN);
    TestArgsManager args;
    RegisterPathOptions(args);
    ASSERT_TRUE(args.Parse({"-datadir=" + PathToUtf8String(dir.path())}));

    // A chain passed in is used whatever chain is selected, and a cached directory of one chain
    // never answers for another.
    EXPECT_EQ(args.GetDataDirectory(true, *MakeBaseChainParams(ChainKind::TESTNET)), dir / "testnet3");
    // The testnet directory was looked up just before. A cache that ignored the chain would return
    // dir/testnet3 here, although MAIN is selected.
    EXPECT_EQ(args.GetDataDirectory(true), dir.path());
    EXPECT_EQ(args.GetDataDirectory(true, *MakeBaseChainParams(ChainKind::SIGNET)), dir / "signet");
    // With `false` the chain argument makes no difference: the base directory has no network part.
    EXPECT_EQ(args.GetDataDirectory(false, *MakeBaseChainParams(ChainKind::SIGNET)), dir.path());
    EXPECT_EQ(args.GetBlocksDirectory(*MakeBaseChainParams(ChainKind::REGTEST)), dir / "regtest" / "blocks");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "regtest" / "blocks"));
    EXPECT_EQ(args.GetBlocksDirectory(), dir / "blocks");
    // Asked twice in a row, so that an answer taken from the cache is checked as well as the one
    // that may first have to create the directory.
    EXPECT_EQ(args.GetBlocksDirectory(), dir / "blocks");
}

TEST(ArgsDirectories, BlocksDirectoryOption)
{
    const ScopedBaseChain base_chain;
    ScratchDir dir;
    ScratchDir work;
    // The process works from an empty directory, so a path wrongly resolved as relative would
    // leave something behind in it. The check near the end of the test looks for that.
    ScopedWorkingDir cwd(work.path());
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "blk");
    const std::string data = "-datadir=" + PathToUtf8String(dir / "data");

    SelectBaseChainParams(ChainKind::REGTEST);
    TestArgsManager args;
    RegisterPathOptions(args);
    ASSERT_TRUE(args.Parse({data, "-blocksdir=" + PathToUtf8String(dir / "blk") + "/"}));
    // The network directory and "blocks" are appended to -blocksdir just as they are to the data
    // directory, and the trailing slash of the option disappears.
    EXPECT_EQ(args.GetBlocksDirectory(), dir / "blk" / "regtest" / "blocks");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "blk" / "regtest" / "blocks"));

    // A -blocksdir that does not exist: empty, nothing created.
    TestArgsManager missing;
    RegisterPathOptions(missing);
    ASSERT_TRUE(missing.Parse({data, "-blocksdir=" + PathToUtf8String(dir / "none")}));
    EXPECT_EQ(missing.GetBlocksDirectory(), fs::path{});
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));

    // Negated or empty -blocksdir: the data directory, never the working directory.
    for (const char* arg : {"-noblocksdir", "-blocksdir=", "-blocksdir"}) {
        TestArgsManager args2;
        RegisterPathOptions(args2);
        ASSERT_TRUE(args2.Parse({data, arg}));
        EXPECT_EQ(args2.GetBlocksDirectory(), dir / "data" / "regtest" / "blocks") << arg;
    }
    // An invalid -datadir gives no blocks directory either.
    TestArgsManager bad_data;
    RegisterPathOptions(bad_data);
    ASSERT_TRUE(bad_data.Parse({"-datadir=" + PathToUtf8String(dir / "missing")}));
    // No -blocksdir is given, so the blocks directory depends on the data directory. That one is
    // missing, and the empty result must be passed on instead of becoming the relative path
    // regtest/blocks.
    EXPECT_EQ(bad_data.GetBlocksDirectory(), fs::path{});
    EXPECT_TRUE(IsEmptyDirectory(work.path()));
    SelectBaseChainParams(ChainKind::MAIN);
}

TEST(ArgsDirectories, PathOptionAndConfigPaths)
{
    const ScopedBaseChain base_chain;
    ScratchDir dir;
    SelectBaseChainParams(ChainKind::SIGNET);
    TestArgsManager args;
    RegisterPathOptions(args);
    // The option values are deliberately not in normal form: "a/./b/../c.conf" comes back as
    // "a/c.conf", and "w/" as "w".
    ASSERT_TRUE(args.Parse({"-datadir=" + PathToUtf8String(dir.path()), "-conf=a/./b/../c.conf", "-wallet=w/",
                            "-noblocksdir"}));
    EXPECT_EQ(args.GetPathOption("-conf"), fs::path("a/c.conf"));
    EXPECT_EQ(args.GetPathOption("-wallet"), fs::path("w"));
    // The default applies only to an option that was not given. A negated one yields an empty
    // path, which lets callers tell "switched off" from "not set"; the next line shows the other
    // case.
    EXPECT_EQ(args.GetPathOption("-blocksdir", "default"), fs::path{});
    EXPECT_EQ(args.GetPathOption("-settings", "default"), fs::path("default"));

    // The last argument chooses between the base directory (false) and the network directory
    // (true), here dir and dir/signet.
    EXPECT_EQ(ResolveConfigPath(args, "x.conf", false), dir / "x.conf");
    EXPECT_EQ(ResolveConfigPath(args, "x.conf", true), dir / "signet" / "x.conf");
    EXPECT_EQ(ResolveConfigPath(args, "/etc/x.conf", true), fs::path("/etc/x.conf"));
    // An empty path stays empty. Joined to the data directory it would name the directory itself
    // and could no longer be recognised as empty.
    EXPECT_EQ(ResolveConfigPath(args, fs::path{}, true), fs::path{});
    SelectBaseChainParams(ChainKind::MAIN);
}

// ---------------------------------------------------------------------------------------------
// Settings file through the argument manager

TEST(ArgsSettingsFile, PathResolution)
{
    const ScopedBaseChain base_chain;
    ScratchDir dir;
    SelectBaseChainParams(ChainKind::TESTNET);
    const std::string data = "-datadir=" + PathToUtf8String(dir.path());

    TestArgsManager args;
    RegisterPathOptions(args);
    ASSERT_TRUE(args.Parse({data}));
    fs::path p;
    // By default the settings file lies in the network directory, not in the base data directory,
    // so each chain has its own.
    ASSERT_TRUE(args.ResolveSettingsPath(&p));
    EXPECT_EQ(p, dir / "testnet3" / "settings.json");
    ASSERT_TRUE(args.ResolveSettingsPath(&p, /*temp=*/true, /*backup=*/false));
    EXPECT_EQ(p, dir / "testnet3" / "settings.json.tmp");
    ASSERT_TRUE(args.ResolveSettingsPath(&p, /*temp=*/false, /*backup=*/true));
    EXPECT_EQ(p, dir / "testnet3" / "settings.json.bak");
    // The two suffixes combine in a fixed order, ".bak" before ".tmp", so the temporary file of a
    // backup never shares a name with that of the normal file.
    ASSERT_TRUE(args.ResolveSettingsPath(&p, /*temp=*/true, /*backup=*/true));
    EXPECT_EQ(p, dir / "testnet3" / "settings.json.bak.tmp");

    TestArgsManager absolute;
    RegisterPathOptions(absolute);
    ASSERT_TRUE(absolute.Parse({data, "-settings=" + PathToUtf8String(dir / "elsewhere.json")}));
    // An absolute -settings path is taken as it stands, without a network directory.
    ASSERT_TRUE(absolute.ResolveSettingsPath(&p));
    EXPECT_EQ(p, dir / "elsewhere.json");

    TestArgsManager relative;
    RegisterPathOptions(relative);
    ASSERT_TRUE(relative.Parse({data, "-settings=sub/s.json"}));
    // A relative path is placed below the network directory. The directory "sub" does not exist,
    // so the call only computes a path and does not need the file.
    ASSERT_TRUE(relative.ResolveSettingsPath(&p));
    EXPECT_EQ(p, dir / "testnet3" / "sub" / "s.json");
    SelectBaseChainParams(ChainKind::MAIN);
}

TEST(ArgsSettingsFile, Disabled)
{
    const ScopedBaseChain base_chain;
    ScratchDir dir;
    SelectBaseChainParams(ChainKind::MAIN);
    TestArgsManager args;
    RegisterPathOptions(args);
    ASSERT_TRUE(args.Parse({"-datadir=" + PathToUtf8String(dir.path()), "-nosettings"}));
    // The marker value shows that the output parameter is left alone when the function returns
    // false.
    fs::path p{"untouched"};
    EXPECT_FALSE(args.ResolveSettingsPath(&p));
    EXPECT_EQ(p, fs::path("untouched"));
    // Parsing this text would fail, so the successful read below shows that a disabled settings
    // file is not even looked at.
    WriteTextFile(dir / "settings.json", "not json");
    EXPECT_TRUE(args.ReadSettingsFile());
    // The exception is caught by hand because its text is checked too. ADD_FAILURE covers the case
    // that nothing is thrown.
    try {
        (void)args.WriteSettings();
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Attempt to write settings file when dynamic settings are disabled.");
    }
    EXPECT_EQ(ReadTextFile(dir / "settings.json"), "not json");
}

TEST(ArgsSettingsFile, ReadAndWrite)
{
    const ScopedBaseChain base_chain;
    ScratchDir dir;
    SelectBaseChainParams(ChainKind::MAIN);
    TestArgsManager args;
    RegisterPathOptions(args);
    ASSERT_TRUE(args.Parse({"-datadir=" + PathToUtf8String(dir.path())}));

    // Absent: no values; the write creates a file with only the warning.
    std::vector<std::string> errors;
    EXPECT_TRUE(args.ReadSettingsFile(&errors));
    EXPECT_TRUE(errors.empty());
    // Writing goes through settings.json.tmp, which is then renamed to the final name; the last
    // check of this block makes sure that no temporary file remains.
    EXPECT_TRUE(args.WriteSettings(&errors));
    const std::string only_warning = ReadTextFile(dir / "settings.json");
    // rfind with position 0 can only match at the very start, so it serves as a "starts with"
    // test.
    EXPECT_EQ(only_warning.rfind("{\n    \"_warning_\": \"This file is automatically generated", 0), 0u);
    // The expected ending has 16 characters: 12 for "overwritten.", one for the quote, and three
    // for newline, brace and newline. The brace directly after the warning shows that no setting
    // follows it.
    EXPECT_EQ(only_warning.substr(only_warning.size() - 16), "overwritten.\"\n}\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));

    // One key of each kind: an unknown name, a name with a section prefix, a negated name, a plain
    // one, and one with a list. Only the first may be reported as unknown, so the section and the
    // "no" prefix must be set aside before the name is looked up.
    WriteTextFile(dir / "settings.json",
              R"({"zz_unknown": 1, "main.dbcache": "5", "noprune": true, "dbcache": "400", "wallet": ["a", "b"]})");
    LogCapture log;
    EXPECT_TRUE(args.ReadSettingsFile(&errors));
    EXPECT_TRUE(log.Contains("Ignoring unknown rw_settings value zz_unknown"));
    EXPECT_FALSE(log.Contains("Ignoring unknown rw_settings value main.dbcache"));
    EXPECT_FALSE(log.Contains("Ignoring unknown rw_settings value noprune"));
    const common::Settings store = args.Store();
    EXPECT_EQ(store.rw_settings.size(), 5u); // unknown names are kept
    EXPECT_EQ(store.rw_settings.at("main.dbcache").get_str(), "5");
    // "main.dbcache" is kept under its full name but does not take part in this lookup: the plain
    // key's "400" is returned, not "5".
    EXPECT_EQ(args.GetStringOption("-dbcache", ""), "400");
    EXPECT_EQ(args.GetAllValues("-wallet"), (std::vector<std::string>{"a", "b"}));

    // Written back in key order, values unchanged.
    EXPECT_TRUE(args.WriteSettings(&errors));
    const std::string text = ReadTextFile(dir / "settings.json");
    // The first occurrence of quote, comma and newline ends the warning line. Adding 3 skips those
    // three characters, so the rest begins at the first setting.
    const size_t warning_end = text.find("\",\n") + 3;
    // The keys come out sorted, although zz_unknown stood first in the input. Types are kept as
    // well: 1 stays a number and "400" a string.
    EXPECT_EQ(text.substr(warning_end), "    \"dbcache\": \"400\",\n"
                                        "    \"main.dbcache\": \"5\",\n"
                                        "    \"noprune\": true,\n"
                                        "    \"wallet\": [\n"
                                        "        \"a\",\n"
                                        "        \"b\"\n"
                                        "    ],\n"
                                        "    \"zz_unknown\": 1\n"
                                        "}\n");

    // Backup goes to its own name.
    EXPECT_TRUE(args.WriteSettings(&errors, /*backup=*/true));
    EXPECT_EQ(ReadTextFile(dir / "settings.json.bak"), text);
    EXPECT_TRUE(errors.empty());
}

TEST(ArgsSettingsFile, UnreadableFileIsKept)
{
    const ScopedBaseChain base_chain;
    ScratchDir dir;
    SelectBaseChainParams(ChainKind::MAIN);
    TestArgsManager args;
    RegisterPathOptions(args);
    ASSERT_TRUE(args.Parse({"-datadir=" + PathToUtf8String(dir.path())}));
    const fs::path file = dir / "settings.json";

    // A duplicate key makes the whole file count as unreadable, and neither of the two values is
    // taken over.
    WriteTextFile(file, R"({"dbcache": "1", "dbcache": "2"})");
    // The first name for keeping an unreadable file is already taken, so the file must move on to
    // ".unreadable.1" without overwriting the older one.
    WriteTextFile(dir / "settings.json.unreadable", "an older one");
    std::vector<std::string> errors;
    EXPECT_FALSE(args.ReadSettingsFile(&errors));
    EXPECT_EQ(errors, std::vector<std::string>{"Found duplicate key dbcache in settings file " + PathToUtf8String(file)});
    EXPECT_TRUE(args.Store().rw_settings.empty());

    // The user chose to go on: the next write keeps the unreadable file under another name.
    errors.clear();
    // This changes only the values in memory. The write that follows has to set the unreadable
    // file aside before it puts the new one in its place.
    args.SetSettingsFileValue("prune", SettingValue("550"));
    EXPECT_TRUE(args.WriteSettings(&errors));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ReadTextFile(dir / "settings.json.unreadable"), "an older one");
    EXPECT_EQ(ReadTextFile(dir / "settings.json.unreadable.1"), R"({"dbcache": "1", "dbcache": "2"})");
    EXPECT_NE(ReadTextFile(file).find("\"prune\": \"550\""), std::string::npos);

    // Later writes simply replace the now valid file.
    EXPECT_TRUE(args.WriteSettings(&errors));
    // ".unreadable" and ".unreadable.1" are in use, so a file wrongly set aside a second time
    // would appear under ".2".
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.unreadable.2"));

    // A successful read forgets an earlier failure.
    TestArgsManager again;
    RegisterPathOptions(again);
    ASSERT_TRUE(again.Parse({"-datadir=" + PathToUtf8String(dir.path())}));
    // A fresh manager fails on this text and then reads a valid file. If the failure were still
    // remembered, the write below would set the valid file aside as ".unreadable.2".
    WriteTextFile(file, "{");
    EXPECT_FALSE(again.ReadSettingsFile(&errors));
    WriteTextFile(file, "{}");
    EXPECT_TRUE(again.ReadSettingsFile(&errors));
    EXPECT_TRUE(again.WriteSettings(&errors));
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.unreadable.2"));
}

TEST(ArgsSettingsFile, RenameFailure)
{
    const ScopedBaseChain base_chain;
    ScratchDir dir;
    SelectBaseChainParams(ChainKind::MAIN);
    TestArgsManager args;
    RegisterPathOptions(args);
    ASSERT_TRUE(args.Parse({"-datadir=" + PathToUtf8String(dir.path())}));
    // A non-empty directory where the file belongs cannot be replaced by a rename.
    std::filesystem::create_directories(dir / "settings.json" / "inside");
    std::vector<std::string> errors;
    EXPECT_FALSE(args.WriteSettings(&errors));
    // ASSERT, not EXPECT, because errors[0] on the next line must exist.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed renaming settings file " + PathToUtf8String(dir / "settings.json.tmp") + " to " +
                             PathToUtf8String(dir / "settings.json") + "\n");

    // Without an error list the failure is logged.
    LogCapture log;
    EXPECT_FALSE(args.WriteSettings());
    EXPECT_TRUE(log.Contains("Failed renaming settings file"));
}

// ---------------------------------------------------------------------------------------------
// Read-write configuration file

class RWConfigTest : public ::testing::Test
{
protected:
    // Declared first, so it is set up before the other members and destroyed after them: MAIN
    // applies for as long as `args` exists.
    const ScopedBaseChain m_base_chain{ChainKind::MAIN};
    // If the ASSERT in here fails, GoogleTest skips the test body, so no test runs with a manager
    // that has no data directory.
    void SetUp() override
    {
        RegisterPathOptions(args);
        ASSERT_TRUE(args.Parse({"-datadir=" + PathToUtf8String(dir.path())}));
        args.SetRWConfigPath(file);
    }
    // Writes `before` unless it is empty, applies the settings to the configuration file only, and
    // returns the resulting text. Without `before` the file on disk stays as it is, whether
    // present or absent. The check in between applies to every use: the temporary ".new" file must
    // be gone after a rewrite.
    std::string Rewrite(const std::optional<std::string>& before, const std::map<std::string, std::string>& settings)
    {
        if (before) WriteTextFile(file, *before);
        args.RewriteRWConfigFile(settings, /*also_settings_file=*/false);
        EXPECT_FALSE(std::filesystem::exists(dir / "vessaro_rw.conf.new"));
        return ReadTextFile(file);
    }

    ScratchDir dir;
    // The initializer uses `dir`, so `dir` has to stay declared above this member.
    fs::path file{dir / "vessaro_rw.conf"};
    TestArgsManager args;
};

// Pins the exact text produced by a rewrite. A line whose name matches keeps its place and the
// blanks around its value: " dbcache = 300  " becomes " dbcache = 4000  ". If the line ends in a
// comment, the new line goes above it and the old one is kept, commented out. Of duplicate lines
// only the first changes. Names must match exactly, so "noprune" and "main.prune" are not taken
// for "prune".
TEST_F(RWConfigTest, Examples)
{
    struct Case {
        std::optional<std::string> before;
        // Being a map, this is ordered by name, which fixes the order of added lines: dbcache
        // comes before prune even when the case lists prune first.
        std::map<std::string, std::string> settings;
        // The whole file, including whether it ends in a newline: "dbcache=1" without one stays
        // without, while appending to "a=1" must first end that line.
        std::string after;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, {{"prune", "550"}, {"dbcache", "450"}}, "dbcache=450\nprune=550\n"},
             {"# comment\n\na = 1\n", {}, "# comment\n\na = 1\n"},
             {" dbcache = 300  \n", {{"dbcache", "4000"}}, " dbcache = 4000  \n"},
             {"prune=550 # keep\n", {{"prune", "0"}}, "prune=0\n#prune=550 # keep\n"},
             {"dbcache=\n", {{"dbcache", "450"}}, "dbcache=450\n"},
             {"dbcache =   \n", {{"dbcache", "450"}}, "dbcache =450   \n"},
             {"prune=1\nprune=2\n", {{"prune", "3"}}, "prune=3\nprune=2\n"},
             {"a=1\n[test]\ndbcache=1\n", {{"dbcache", "450"}}, "a=1\ndbcache=450\n[test]\ndbcache=1\n"},
             {"[test]\ndbcache=1\n[main]\n", {{"dbcache", "450"}, {"prune", "1"}},
              "dbcache=450\nprune=1\n[test]\ndbcache=1\n[main]\n"},
             {"a=1", {{"dbcache", "450"}}, "a=1\ndbcache=450\n"},
             {"dbcache=1", {{"dbcache", "450"}}, "dbcache=450"},
             {"a=1\n\nfoo\nb=2", {{"dbcache", "450"}},
              "dbcache=450\n[INVALID]\n# Error parsing line 3: foo\n#a=1\n#\n#foo\n#b=2"},
             {"dbcache=1\nfoo", {{"dbcache", "450"}}, "dbcache=450\n[INVALID]\n# Error parsing line 2: foo\n#dbcache=1\n#foo"},
             {"[test]\n  bad line  # c\n", {{"x", "1"}}, "x=1\n[INVALID]\n# Error parsing line 2: bad line\n#[test]\n#  bad line  # c\n"},
             {"prune=1\nnoprune=1\n", {{"prune", "3"}}, "prune=3\nnoprune=1\n"},
             {"main.prune=1\n", {{"prune", "3"}}, "main.prune=1\nprune=3\n"},
             {"\t[sect]  \r\nprune=1\n", {{"prune", "3"}}, "prune=3\n\t[sect]  \r\nprune=1\n"},
             {"=5\n", {{"x", "a=b[c]"}}, "=5\nx=a=b[c]\n"},
         }) {
        EXPECT_EQ(Rewrite(c.before, c.settings), c.after) << (c.before ? *c.before : std::string{"(no file)"});
        // Lets each case start without a file. `args` is not reset and keeps the values of earlier
        // cases, which does not matter here because only the file text is compared.
        std::filesystem::remove(file);
    }
}

TEST_F(RWConfigTest, MemoryAndPruneFlag)
{
    args.AddRWConfigValue("prune", "1");
    args.AddRWConfigValue("prune", "!");
    EXPECT_FALSE(args.RWConfigHasPrune());
    Rewrite("prune=1\nnoprune=1\n", {{"prune", "0"}});
    // The value written is "0", yet the flag is true: it tells that a prune value is present, not
    // that pruning is on.
    EXPECT_TRUE(args.RWConfigHasPrune());
    const common::Settings store = args.Store();
    // The rewrite replaces the list in memory. The two values added at the start are gone and only
    // the one just written remains.
    ASSERT_EQ(store.rw_config_values.at("prune").size(), 1u);
    EXPECT_EQ(store.rw_config_values.at("prune")[0].get_str(), "0");
    EXPECT_EQ(args.GetStringOption("-prune", ""), "0");
    EXPECT_TRUE(store.rw_settings.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));

    // A command-line value still wins.
    TestArgsManager cmd;
    RegisterPathOptions(cmd);
    ASSERT_TRUE(cmd.Parse({"-datadir=" + PathToUtf8String(dir.path()), "-dbcache=1"}));
    cmd.SetRWConfigPath(file);
    cmd.RewriteRWConfigFile("dbcache", "2", /*also_settings_file=*/false);
    EXPECT_EQ(cmd.GetStringOption("-dbcache", ""), "1");
    // GetStoredSetting leaves the command line out, so it shows the "2" that was just written,
    // while the ordinary lookup above still gives "1".
    EXPECT_EQ(cmd.GetStoredSetting("dbcache").get_str(), "2");
}

// With no settings to write, neither the file text nor the values already in memory may change.
TEST_F(RWConfigTest, EmptyMapStillReplacesNothingElse)
{
    args.AddRWConfigValue("dbcache", "7");
    EXPECT_EQ(Rewrite("dbcache=7\n", {}), "dbcache=7\n");
    EXPECT_FALSE(args.RWConfigHasPrune());
    EXPECT_EQ(args.GetStringOption("-dbcache", ""), "7");
}

TEST_F(RWConfigTest, AlsoSettingsFile)
{
    args.RewriteRWConfigFile({{"dbcache", "450"}}, /*also_settings_file=*/true);
    EXPECT_EQ(args.Store().rw_settings.at("dbcache").get_str(), "450");
    EXPECT_NE(ReadTextFile(dir / "settings.json").find("\"dbcache\": \"450\""), std::string::npos);

    TestArgsManager nosettings;
    RegisterPathOptions(nosettings);
    ASSERT_TRUE(nosettings.Parse({"-datadir=" + PathToUtf8String(dir.path()), "-nosettings"}));
    nosettings.SetRWConfigPath(file);
    // Settings are disabled here, so the request to update the settings file as well is passed
    // over quietly, whereas a direct WriteSettings call throws std::logic_error.
    nosettings.RewriteRWConfigFile({{"prune", "1"}}, /*also_settings_file=*/true);
    EXPECT_TRUE(nosettings.Store().rw_settings.empty());
    // The first manager left "dbcache=450" in the shared file, and the second one's setting is
    // appended after it.
    EXPECT_EQ(ReadTextFile(file), "dbcache=450\nprune=1\n");
}

TEST_F(RWConfigTest, RefusedTextsLeaveEverythingUnchanged)
{
    const std::string before = "a=1\n";
    struct Case {
        std::map<std::string, std::string> settings;
        std::string error;
    };
    // Names are checked as well as values. A carriage return is reported as a new-line, even at
    // the end of the value where it would also count as trailing whitespace; a tab there is
    // reported as whitespace.
    for (const Case& c : std::vector<Case>{
             {{{"dbcache", "4\n50"}}, "New-line in config name/value"},
             {{{"dbcache", "450\r"}}, "New-line in config name/value"},
             {{{"dbcache", " 450"}}, "Config name/value has leading/trailing whitespace"},
             {{{"dbcache", "450\t"}}, "Config name/value has leading/trailing whitespace"},
             {{{"dbcache ", "450"}}, "Config name/value has leading/trailing whitespace"},
             {{{"a", "x\ny"}}, "New-line in config name/value"},
             // The reader would cut these at '#'.
             {{{"rpcpassword", "pass#word"}}, "Config name/value contains '#', which would start a comment"},
             {{{"a", "1#"}}, "Config name/value contains '#', which would start a comment"},
         }) {
        WriteTextFile(file, before);
        try {
            // The settings file is requested too, so the checks below cover both files and both
            // sets of values in memory. All checks on the text must therefore come before the
            // first write.
            args.RewriteRWConfigFile(c.settings, /*also_settings_file=*/true);
            ADD_FAILURE() << c.error;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.error);
            // The exception text may end up in a log or on screen, so it must not repeat the
            // refused value, which can be a password.
            EXPECT_EQ(std::string{e.what()}.find("pass#word"), std::string::npos);
        }
        EXPECT_EQ(ReadTextFile(file), before);
        EXPECT_FALSE(std::filesystem::exists(dir / "vessaro_rw.conf.new"));
        // `args` is shared by all cases, so a value taken over from any refused one would still
        // show up here.
        EXPECT_TRUE(args.Store().rw_config_values.empty());
        EXPECT_TRUE(args.Store().rw_settings.empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
    }
}

TEST_F(RWConfigTest, LeftoverTemporaryFileIsReplaced)
{
    // A temporary file left by an interrupted rewrite must neither block the next one nor leak its
    // content into the result.
    WriteTextFile(dir / "vessaro_rw.conf.new", "stale");
    EXPECT_EQ(Rewrite(std::nullopt, {{"a", "1"}}), "a=1\n");
}

TEST_F(RWConfigTest, UnreadableFileIsNotReplaced)
{
    // A link that leads to itself exists but cannot be opened, whatever the user's rights.
    std::filesystem::create_symlink("vessaro_rw.conf", file);
    EXPECT_THROW(args.RewriteRWConfigFile({{"a", "1"}}, false), std::ios_base::failure);
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_FALSE(std::filesystem::exists(dir / "vessaro_rw.conf.new"));
    // Reading the old file comes first, so when it fails the values in memory are still untouched.
    EXPECT_TRUE(args.Store().rw_config_values.empty());

    if (geteuid() == 0) return; // permissions do not bind root
    // This removes the link itself, not its target. The next line could not open the path for
    // writing while the link still led to itself.
    std::filesystem::remove(file);
    WriteTextFile(file, "keep=1\n");
    ASSERT_EQ(chmod(PathToUtf8String(file).c_str(), 0), 0);
    EXPECT_THROW(args.RewriteRWConfigFile({{"a", "1"}}, false), std::ios_base::failure);
    // Read permission has to be given back before the content can be compared.
    ASSERT_EQ(chmod(PathToUtf8String(file).c_str(), 0600), 0);
    EXPECT_EQ(ReadTextFile(file), "keep=1\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "vessaro_rw.conf.new"));
}

TEST_F(RWConfigTest, DirectoryInPlaceOfTheFile)
{
    std::filesystem::create_directories(dir / "vessaro_rw.conf" / "inside");
    // The directory cannot be read as a file, so reading fails before anything is replaced.
    EXPECT_THROW(args.RewriteRWConfigFile({{"a", "1"}}, false), std::ios_base::failure);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "vessaro_rw.conf" / "inside"));
    EXPECT_FALSE(std::filesystem::exists(dir / "vessaro_rw.conf.new"));
}

TEST_F(RWConfigTest, DisabledFileTouchesNothing)
{
    ScratchDir work;
    // Names built by adding a suffix to the empty path, such as ".new", would be relative and land
    // in this directory, which is checked to be empty at the end.
    ScopedWorkingDir cwd(work.path());
    TestArgsManager off;
    RegisterPathOptions(off);
    // An empty path means there is no read-write configuration file. A rewrite then throws,
    // because the values could not be stored, while a reset has nothing to do and succeeds.
    off.SetRWConfigPath(fs::path{});
    EXPECT_THROW(off.RewriteRWConfigFile({{"a", "1"}}, false), std::ios_base::failure);
    EXPECT_NO_THROW(off.ResetRWConfigFile());
    EXPECT_TRUE(IsEmptyDirectory(work.path()));
    EXPECT_TRUE(off.Store().rw_config_values.empty());
}

TEST_F(RWConfigTest, Reset)
{
    EXPECT_NO_THROW(args.ResetRWConfigFile()); // nothing there
    EXPECT_FALSE(std::filesystem::exists(dir / "vessaro_rw.conf.reset"));
    WriteTextFile(file, "a=1\n");
    // An earlier reset has already left a file under this name. The new reset replaces it, so only
    // the most recently reset configuration is kept.
    WriteTextFile(dir / "vessaro_rw.conf.reset", "older\n");
    args.ResetRWConfigFile();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(ReadTextFile(dir / "vessaro_rw.conf.reset"), "a=1\n");
}

} // namespace
