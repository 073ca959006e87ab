// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparamsbase.h>
#include <common/args.h>
#include <common/init.h>
#include <test/common/config_test_util.h>
#include <test/lib/files.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_working_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/fs.h>
#include <util/translation.h>

#include <gtest/gtest.h>
#include <univalue.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

/** Points HOME, and with it the default data directory, somewhere else for a while. */
class ScopedHome
{
public:
    explicit ScopedHome(const fs::path& home)
    {
        if (const char* old{std::getenv("HOME")}) m_old = old;
        setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome()
    {
        if (m_old) {
            setenv("HOME", m_old->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> m_old;
};

class InitConfigTest : public testing::Test
{
protected:
    // The selector selects base parameters as the code under test asks.
    const ScopedBaseChain m_base_chain;
    ScratchDir m_dir;
    ConfigArgs m_args;
    std::vector<ChainKind> m_selected;

    std::string DirText() const { return PathToUtf8String(m_dir.path()); }

    /** Selects the base parameters of the chain, as the full selection does first. */
    common::ChainParamsSelector Selector()
    {
        return [this](ChainKind kind) {
            m_selected.push_back(kind);
            SelectBaseChainParams(kind);
        };
    }

    void Parse(const std::vector<std::string>& words)
    {
        std::string error;
        ASSERT_TRUE(m_args.Parse(words, error)) << error;
    }

    std::optional<common::ConfigError> Run(common::SettingsAbortFn abort = nullptr)
    {
        return common::InitConfig(m_args, Selector(), std::move(abort));
    }
};

void ExpectError(const std::optional<common::ConfigError>& result, common::ConfigErrorKind kind, const std::string& text)
{
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->kind, kind);
    EXPECT_EQ(result->text.original, text);
    EXPECT_EQ(result->text.translated, text);
}

TEST_F(InitConfigTest, ExistingDataDirectory)
{
    Parse({"-datadir=" + DirText()});
    const auto result{Run()};
    ASSERT_FALSE(result) << result->text.original;
    EXPECT_EQ(m_selected, std::vector<ChainKind>{ChainKind::MAIN});
    // An existing data directory is not given a wallets directory; the settings file is written.
    EXPECT_FALSE(fs::exists(m_dir / "wallets"));
    const std::string settings{ReadTextFile(m_dir / "settings.json")};
    UniValue json;
    EXPECT_TRUE(json.read(settings)) << settings;
    EXPECT_TRUE(json.isObject());
}

TEST_F(InitConfigTest, MissingDataDirectoryOnTheCommandLine)
{
    Parse({"-datadir=" + DirText() + "/none"});
    const auto result{Run()};
    ExpectError(result, common::ConfigErrorKind::GENERIC, "Specified data directory \"" + DirText() + "/none\" does not exist.");
    EXPECT_TRUE(result->detail_lines.empty());
    EXPECT_TRUE(m_selected.empty());
}

TEST_F(InitConfigTest, ReaderErrorsAreWrapped)
{
    WriteTextFile(m_dir / "vessarotolvyzund.conf", "broken\n");
    Parse({"-datadir=" + DirText()});
    ExpectError(Run(), common::ConfigErrorKind::GENERIC, "Error reading configuration file: parse error on line 1: broken");
    EXPECT_TRUE(m_selected.empty());
}

TEST_F(InitConfigTest, MessagesAreTranslated)
{
    WriteTextFile(m_dir / "vessarotolvyzund.conf", "broken\n");
    Parse({"-datadir=" + DirText()});
    g_translation_callback = [](const char* text) { return std::string{"T:"} + text; };
    const auto result{Run()};
    g_translation_callback = nullptr;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text.original, "Error reading configuration file: parse error on line 1: broken");
    EXPECT_EQ(result->text.translated, "T:Error reading configuration file: parse error on line 1: broken");
}

TEST_F(InitConfigTest, DataDirectoryFromTheFileMissing)
{
    ScopedHome home{m_dir.path()};
    WriteTextFile(m_dir / "node.conf", "datadir=" + DirText() + "/gone\n");
    Parse({"-conf=" + DirText() + "/node.conf"});
    ExpectError(Run(), common::ConfigErrorKind::GENERIC,
                "Error reading configuration file: specified data directory \"" + DirText() + "/gone\" does not exist.");
}

TEST_F(InitConfigTest, FreshDataDirectoriesGetWalletDirectories)
{
    ScopedHome home{m_dir.path()};
    ScopedProcessChain chain{"regtest"};
    Parse({"-regtest"});
    const auto result{Run()};
    ASSERT_FALSE(result) << result->text.original;
    EXPECT_EQ(m_selected, std::vector<ChainKind>{ChainKind::REGTEST});
    const fs::path base{m_dir / ".vessarotolvyzund"};
    EXPECT_TRUE(fs::is_directory(base / "wallets"));
    EXPECT_TRUE(fs::is_directory(base / "regtest" / "wallets"));
    EXPECT_TRUE(fs::exists(base / "regtest" / "settings.json"));
}

TEST_F(InitConfigTest, NoConfWithAFileInTheDataDirectory)
{
    WriteTextFile(m_dir / "vessarotolvyzund.conf", "dbcache=5\n");
    Parse({"-datadir=" + DirText(), "-noconf"});
    LogCapture log;
    const auto result{Run()};
    ASSERT_FALSE(result) << result->text.original;
    EXPECT_TRUE(log.Contains("Data directory \"" + DirText() +
                             "\" contains a \"vessarotolvyzund.conf\" file which is explicitly ignored using -noconf."));
    EXPECT_EQ(m_args.GetIntOption("-dbcache", 0), 0);
}

TEST_F(InitConfigTest, IgnoredConfigurationFile)
{
    WriteTextFile(m_dir / "vessarotolvyzund.conf", "dbcache=5\n");
    WriteTextFile(m_dir / "other.conf", "dbcache=6\n");
    const std::string message{
        "Data directory \"" + DirText() + "\" contains a \"vessarotolvyzund.conf\" file which is ignored, because a "
        "different configuration file \"" + DirText() + "/other.conf\" from command line argument \"-conf=other.conf\" "
        "is being used instead. Possible ways to address this would be to:\n"
        "- Delete or rename the \"vessarotolvyzund.conf\" file in data directory \"" + DirText() + "\".\n"
        "- Change datadir= or conf= options to specify one configuration file, not two, and use includeconf= to "
        "include any other configuration files."};
    {
        Parse({"-datadir=" + DirText(), "-conf=other.conf"});
        ExpectError(Run(), common::ConfigErrorKind::GENERIC,
                    message + "\n- Set allowignoredconf=1 option to treat this condition as a warning, not an error.");
    }
    {
        Parse({"-datadir=" + DirText(), "-conf=other.conf", "-allowignoredconf"});
        LogCapture log;
        const auto result{Run()};
        ASSERT_FALSE(result) << result->text.original;
        EXPECT_TRUE(log.Contains(message));
        EXPECT_FALSE(log.Contains("allowignoredconf=1 option"));
        EXPECT_EQ(m_args.GetIntOption("-dbcache", 0), 6);
    }
    {
        // The same file reached by another name is no second file.
        fs::create_symlink(m_dir / "vessarotolvyzund.conf", m_dir / "link.conf");
        Parse({"-datadir=" + DirText(), "-conf=link.conf"});
        const auto result{Run()};
        EXPECT_FALSE(result) << result->text.original;
    }
}

TEST_F(InitConfigTest, ConfigurationMovesTheDataDirectory)
{
    ScopedHome home{m_dir.path()};
    const fs::path start{m_dir / ".vessarotolvyzund"};
    const fs::path moved{m_dir / "moved"};
    fs::create_directories(start);
    fs::create_directories(moved);
    WriteTextFile(start / "vessarotolvyzund.conf", "datadir=" + PathToUtf8String(moved) + "\n");
    WriteTextFile(moved / "vessarotolvyzund.conf", "\n");
    const std::string start_text{PathToUtf8String(start)};
    const std::string moved_text{PathToUtf8String(moved)};
    ExpectError(Run(), common::ConfigErrorKind::GENERIC,
                "Data directory \"" + moved_text + "\" contains a \"vessarotolvyzund.conf\" file which is ignored, "
                "because a different configuration file \"" + start_text + "/vessarotolvyzund.conf\" from data directory \"" +
                    start_text + "\" is being used instead. Possible ways to address this would be to:\n"
                "- Delete or rename the \"vessarotolvyzund.conf\" file in data directory \"" + moved_text + "\".\n"
                "- Change datadir= or conf= options to specify one configuration file, not two, and use includeconf= to "
                "include any other configuration files.\n"
                "- Set allowignoredconf=1 option to treat this condition as a warning, not an error.");
}

TEST_F(InitConfigTest, PathsInMessagesAreQuoted)
{
    const fs::path odd{m_dir / "a&b\"c"};
    fs::create_directories(odd);
    WriteTextFile(odd / "vessarotolvyzund.conf", "\n");
    Parse({"-datadir=" + PathToUtf8String(odd), "-noconf"});
    LogCapture log;
    ASSERT_FALSE(Run());
    EXPECT_TRUE(log.Contains("Data directory \"" + DirText() + "/a&&b&\"c\" contains a \"vessarotolvyzund.conf\" file"));
}

TEST_F(InitConfigTest, NoSettingsFile)
{
    WriteTextFile(m_dir / "settings.json", "{ not json");
    Parse({"-datadir=" + DirText(), "-nosettings"});
    ASSERT_FALSE(Run());
    EXPECT_EQ(ReadTextFile(m_dir / "settings.json"), "{ not json");
}

TEST_F(InitConfigTest, UnreadableSettingsFile)
{
    Parse({"-datadir=" + DirText()});
    {
        WriteTextFile(m_dir / "settings.json", "{ not json");
        const auto result{Run()};
        ExpectError(result, common::ConfigErrorKind::GENERIC, "Settings file could not be read");
        EXPECT_FALSE(result->detail_lines.empty());
    }
    {
        WriteTextFile(m_dir / "settings.json", "{ not json");
        std::vector<std::string> seen_details;
        const auto result{Run([&](const bilingual_str& message, const std::vector<std::string>& details) {
            EXPECT_EQ(message, Untranslated("Settings file could not be read"));
            seen_details = details;
            return true;
        })};
        ExpectError(result, common::ConfigErrorKind::ABORTED_BY_USER, "Settings file could not be read");
        EXPECT_FALSE(seen_details.empty());
        EXPECT_EQ(result->detail_lines, seen_details);
    }
    {
        // Going on: the file is written again from what is held in memory.
        WriteTextFile(m_dir / "settings.json", "{ not json");
        const auto result{Run([](const bilingual_str&, const std::vector<std::string>&) { return false; })};
        ASSERT_FALSE(result) << result->text.original;
        UniValue json;
        EXPECT_TRUE(json.read(ReadTextFile(m_dir / "settings.json")));
    }
}

TEST_F(InitConfigTest, SettingsFileNotWritten)
{
    Parse({"-datadir=" + DirText(), "-settings=no/such/dir/settings.json"});
    const auto result{Run()};
    ExpectError(result, common::ConfigErrorKind::SETTINGS_NOT_WRITTEN, "Settings file could not be written");
    EXPECT_FALSE(result->detail_lines.empty());
}

TEST_F(InitConfigTest, ChainSelectionFailures)
{
    Parse({"-datadir=" + DirText()});
    {
        ScopedProcessChain chain{"nosuchchain"};
        ExpectError(Run(), common::ConfigErrorKind::GENERIC, "Error reading configuration file: Unknown chain nosuchchain.");
    }
    {
        const auto result{common::InitConfig(m_args, [](ChainKind) { throw std::runtime_error("bad signet options"); })};
        ExpectError(result, common::ConfigErrorKind::GENERIC, "bad signet options");
    }
}

TEST_F(InitConfigTest, ExceptionsBecomeErrors)
{
    WriteTextFile(m_dir / "vessarotolvyzund.conf", "includeconf=\xff\n");
    Parse({"-datadir=" + DirText()});
    const auto result{Run()};
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, common::ConfigErrorKind::GENERIC);
    EXPECT_NE(result->text.original.find("Cannot convert character sequence"), std::string::npos) << result->text.original;
    EXPECT_TRUE(result->detail_lines.empty());
}

TEST_F(InitConfigTest, ReadWriteFileNamingAMissingDataDirectory)
{
    // The read-write file is read after the data directory check; what it names must still never
    // lead to directories created relative to the working directory.
    ScopedHome home{m_dir.path()};
    const fs::path base{m_dir / ".vessarotolvyzund"};
    fs::create_directories(base);
    WriteTextFile(base / "vessaro_rw.conf", "datadir=" + DirText() + "/gone\n");
    const auto result{[&] {
        const ScopedWorkingDir cwd{m_dir.path()};
        return Run();
    }()};
    ExpectError(result, common::ConfigErrorKind::GENERIC, "Specified data directory \"" + DirText() + "/gone\" does not exist.");
    EXPECT_FALSE(fs::exists(m_dir / "wallets"));
}

// ---------------------------------------------------------------------------------------------
// Signature-hash selection

TEST(SighashOptionTest, Registration)
{
    ArgsManager args;
    AddLegacySighashOption(args);
    EXPECT_EQ(args.FindOptionFlags("-walletoldsigs"), std::optional<unsigned int>{ArgsManager::ANY_VALUE});
    const std::string help{args.BuildHelpText()};
    EXPECT_NE(help.find("Options:"), std::string::npos);
    EXPECT_NE(help.find("-walletoldsigs"), std::string::npos);
    EXPECT_NE(help.find("(default: 0)"), std::string::npos) << help;
}

TEST(SighashOptionTest, Predicates)
{
    constexpr int32_t NONE{std::numeric_limits<int32_t>::max()};
    EXPECT_FALSE(IsSighashForkScheduled(NONE));
    for (const int32_t height : {0, 1, 150308, NONE - 1}) {
        EXPECT_TRUE(IsSighashForkScheduled(height)) << height;
    }

    TestArgsManager args;
    AddLegacySighashOption(args);
    EXPECT_TRUE(UnifiedSighashApplies(args, 1));
    EXPECT_FALSE(UnifiedSighashApplies(args, NONE));

    ASSERT_TRUE(args.Parse({"-walletoldsigs"}));
    EXPECT_FALSE(UnifiedSighashApplies(args, 1));
    EXPECT_TRUE(IsSighashForkScheduled(1)); // verification is unaffected
    EXPECT_FALSE(UnifiedSighashApplies(args, NONE));

    // Read afresh at every call.
    args.ForceSetOption("-walletoldsigs", "0");
    EXPECT_TRUE(UnifiedSighashApplies(args, 1));
    ASSERT_TRUE(args.Parse({"-nowalletoldsigs"}));
    args.LockSettings([](common::Settings& s) { s.forced_values.clear(); });
    EXPECT_TRUE(UnifiedSighashApplies(args, 1));
}

// ---------------------------------------------------------------------------------------------
// Start-up tables

TEST(TestOptionsTest, Descriptions)
{
    EXPECT_EQ(TEST_OPTION_DESCRIPTIONS,
              (std::vector<std::string>{
                  "addrman (use deterministic addrman)",
                  "reindex_after_failure_noninteractive_yes (When asked for a reindex after failure interactively, "
                  "simulate as-if answered with 'yes')",
                  "bip94 (enforce BIP94 consensus rules)",
              }));
    for (const char* name : {"addrman", "reindex_after_failure_noninteractive_yes", "bip94"}) {
        EXPECT_TRUE(IsDocumentedTestOption(name)) << name;
    }
    for (const char* name : {"Addrman", "addr", "bip94x", "addrman (use", "", "use deterministic addrman", "bip94 "}) {
        EXPECT_FALSE(IsDocumentedTestOption(name)) << name;
    }
}

} // namespace
