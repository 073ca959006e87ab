// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparamsbase.h>
#include <common/args.h>
#include <test/common/args_test_util.h>
#include <test/util/log_capture.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using common::SettingValue;

/** A registry with a few ordinary options and the help options. */
void RegisterBasics(ArgsManager& args)
{
    // Brings in -help, -h and -?, which the help tests need. Options must be registered before
    // Parse runs, because a name that is not in the registry is refused as an invalid parameter.
    AddHelpOptions(args);
    args.AddArg("-a=<n>", "Sets a.", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    // The entries with an extra flag each exist to trigger one rule. Here NO_NEGATION turns
    // -nodatadir into an error instead of a stored false.
    args.AddArg("-datadir=<dir>", "Data directory", ArgsManager::ANY_VALUE | ArgsManager::NO_NEGATION,
                OptionCategory::OPTIONS);
    args.AddArg("-listen", "Listen", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    // PER_NETWORK makes a plain value from the default configuration section count only when the
    // selected network is "main"; the lookup tests depend on port having this flag and listen
    // lacking it.
    args.AddArg("-port=<port>", "Port", ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK, OptionCategory::CONNECTION);
    // NO_EMPTY_VALUE refuses a bare -proxy but still accepts "-proxy=", because only a missing '='
    // counts as no value.
    args.AddArg("-proxy=<ip:port>", "Proxy", ArgsManager::ANY_VALUE | ArgsManager::NO_EMPTY_VALUE,
                OptionCategory::CONNECTION);
    args.AddArg("-includeconf=<file>", "Include", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    // MASKED replaces the value with **** in errors and logs. The secrecy tests use this option
    // throughout, so dropping the flag would make them fail.
    args.AddArg("-rpcpassword=<pw>", "Password", ArgsManager::ANY_VALUE | ArgsManager::MASKED,
                OptionCategory::RPC_SERVER);
    args.AddArg("-test=<option>", "Test option", ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-walletdir=<dir>", "Wallet dir", ArgsManager::ANY_VALUE, OptionCategory::WALLET);
    args.AddArg("-dbcache=<n>", "Cache", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-amount=<amt>", "Amount", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
}

// Scope guard that makes failed checks throw, so that EXPECT_THROW can observe them. The flag is
// global and the destructor writes false rather than a remembered value, so when guards are nested
// the end of the inner one also ends the effect of the outer one.
struct ChecksThrow {
    ChecksThrow() { g_check_failures_throw = true; }
    ~ChecksThrow() { g_check_failures_throw = false; }
};

// ---------------------------------------------------------------------------------------------
// Registration

TEST(ArgsRegistration, NamesHintsAndFlags)
{
    TestArgsManager args;
    RegisterBasics(args);
    // The hint contains several '=' and ':' characters. The key ends at the first '=', giving
    // "-bind", while the whole text is kept for the help output.
    args.AddArg("-bind=<addr>[:<port>][=onion]", "Bind", ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK,
                OptionCategory::CONNECTION);
    EXPECT_EQ(args.FindOptionFlags("-datadir"), ArgsManager::ANY_VALUE | ArgsManager::NO_NEGATION);
    EXPECT_EQ(args.FindOptionFlags("-bind"), ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK);
    EXPECT_EQ(args.FindOptionFlags("-help"), ArgsManager::NO_NEGATION);
    EXPECT_EQ(args.FindOptionFlags("-?"), ArgsManager::NO_NEGATION);
    // Lookup takes the bare key with its dash: neither the text with its hint nor a name without
    // the dash finds an entry.
    EXPECT_EQ(args.FindOptionFlags("-bind=<addr>[:<port>][=onion]"), std::nullopt);
    EXPECT_EQ(args.FindOptionFlags("datadir"), std::nullopt);
    const std::string help = args.BuildHelpText();
    EXPECT_NE(help.find("  -bind=<addr>[:<port>][=onion]\n"), std::string::npos);
    EXPECT_NE(help.find("  -datadir=<dir>\n"), std::string::npos);
    EXPECT_NE(help.find("  -help\n"), std::string::npos);
}

TEST(ArgsRegistration, SameKeyInTwoCategoriesUsesTheLowerOne)
{
    ArgsManager args;
    // The higher category is registered first on purpose. If lookup went by registration order,
    // MASKED would come back and the test would fail.
    args.AddArg("-x", "later", ArgsManager::MASKED, OptionCategory::RPC_SERVER);
    args.AddArg("-x", "earlier", ArgsManager::NO_NEGATION, OptionCategory::CONNECTION);
    EXPECT_EQ(args.FindOptionFlags("-x"), ArgsManager::NO_NEGATION);
}

TEST(ArgsRegistrationDeathTest, DuplicateInOneCategoryStops)
{
    // The threadsafe style re-executes the test binary for the dying statement instead of
    // continuing from a plain fork, which is more robust when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both spellings reduce to the key "-x", so the second registration collides. The failure ends
    // the process, which is why it must run in a child; the last argument is a pattern matched
    // against what the child writes to stderr.
    EXPECT_DEATH(
        {
            ArgsManager args;
            args.AddArg("-x", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
            args.AddArg("-x=<v>", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
        },
        "ret.second");
}

TEST(ArgsRegistration, ProgrammingErrors)
{
    ChecksThrow throw_on_failure;
    ArgsManager args;
    // A command has to go through AddCommand; passing the COMMAND flag to AddArg is refused even
    // when the category fits.
    EXPECT_THROW(args.AddArg("-c", "", ArgsManager::COMMAND, OptionCategory::COMMANDS), NonFatalCheckError);
    // Command names may hold no '=' and may not start with a dash. Words on the command line are
    // cut at '=' and dashed words are read as options, so such a command could not be matched.
    EXPECT_THROW(args.AddCommand("a=b", ""), NonFatalCheckError);
    EXPECT_THROW(args.AddCommand("-a", ""), NonFatalCheckError);
    // An empty name fails with a different exception type from the other bad names, so a caller
    // catching only NonFatalCheckError would miss it.
    EXPECT_THROW(args.AddCommand("", ""), std::out_of_range);
    args.AddCommand("create", "");
    EXPECT_THROW(args.AddCommand("create", ""), NonFatalCheckError);
}

TEST(ArgsRegistration, CommandSwitchesToRegisteredCommandsOnly)
{
    TestArgsManager args;
    args.AddCommand("create", "Create");
    std::string error;
    // Registering a single command is enough to make the first plain word subject to checking.
    // Without registered commands the same word would be accepted as an argument.
    EXPECT_FALSE(args.Parse({"info"}, error));
    EXPECT_EQ(error, "Invalid command 'info'");
}

// ---------------------------------------------------------------------------------------------
// Key and value interpretation

TEST(ArgsInterpretation, ParseOptionKey)
{
    struct Case {
        const char* key;
        const char* name;
        const char* section;
        bool negated;
    };
    // The key is split at its first dot, then a leading "no" is removed from the name part.
    // "regtest.noport" gives section "regtest" and name "port", negated. "a.b.c" keeps "b.c" as
    // the name, and "nono.x" is not negated because its "no" is in the section. The prefix is
    // removed without consulting the registry, so "node" becomes a negated "de".
    for (const Case& c : std::vector<Case>{
             {"regtest.noport", "port", "regtest", true},
             {"test.nolisten", "listen", "test", true},
             {"a.b.c", "b.c", "a", false},
             {"node", "de", "", true},
             {"no", "", "", true},
             {"", "", "", false},
             {"nono.x", "x", "nono", false},
             {".x", "x", "", false},
             {"listen", "listen", "", false},
         }) {
        const KeyInfo k = ParseOptionKey(c.key);
        EXPECT_EQ(k.name, c.name) << c.key;
        EXPECT_EQ(k.section, c.section) << c.key;
        EXPECT_EQ(k.negated, c.negated) << c.key;
    }
}

TEST(ArgsInterpretation, InterpretValue)
{
    // The value is optional because "-listen" and "-listen=" are different inputs: the first
    // arrives as nullopt, the second as an empty string. They give the same result unless
    // NO_EMPTY_VALUE is set.
    struct Case {
        const char* key;
        std::optional<std::string> value;
        unsigned int flags;
        const char* result; // JSON text, or nullptr for a refusal
        const char* error;
    };
    const unsigned int any = ArgsManager::ANY_VALUE;
    // A negated key turns its value around. No value, an empty value or "1" confirms the negation
    // and gives false; "0" cancels it and gives true. Text such as "abc" reads as zero, so it also
    // gives true. A negated option passes NO_EMPTY_VALUE, since a negation needs no value.
    for (const Case& c : std::vector<Case>{
             {"listen", std::nullopt, any, R"("")", ""},
             {"listen", "", any, R"("")", ""},
             {"listen", "0", any, R"("0")", ""},
             {"nolisten", std::nullopt, any, "false", ""},
             {"nolisten", "", any, "false", ""},
             {"nolisten", "1", any, "false", ""},
             {"nolisten", "0", any, "true", ""},
             {"nolisten", "abc", any, "true", ""},
             {"nolisten", std::nullopt, ArgsManager::NO_NEGATION, nullptr,
              "Negating of -listen is meaningless and therefore forbidden"},
             {"proxy", std::nullopt, ArgsManager::NO_EMPTY_VALUE, nullptr,
              "Can not set -proxy with no value. Please specify value with -proxy=value."},
             {"proxy", "", ArgsManager::NO_EMPTY_VALUE, R"("")", ""},
             {"noproxy", std::nullopt, ArgsManager::NO_EMPTY_VALUE, "false", ""},
         }) {
        std::string error;
        const auto result = InterpretValue(ParseOptionKey(c.key), c.value, c.flags, error);
        if (c.result) {
            ASSERT_TRUE(result.has_value()) << c.key;
            // Comparing JSON text keeps the types apart: the string "0" is written with quotes,
            // while a negation is the bare word false.
            EXPECT_EQ(result->write(), c.result) << c.key;
        } else {
            EXPECT_FALSE(result.has_value()) << c.key;
        }
        // The error is compared for accepted rows too, so a successful interpretation must leave
        // it empty.
        EXPECT_EQ(error, c.error) << c.key;
    }
}

TEST(ArgsInterpretation, DoubleNegativeWarning)
{
    // The capture has to exist before the call whose messages it is meant to see.
    LogCapture log;
    std::string error;
    InterpretValue(ParseOptionKey("nolisten"), "0", ArgsManager::ANY_VALUE, error);
    EXPECT_TRUE(log.Contains("Parsed potentially confusing double-negative -listen=0"));

    // A secret given that way is not echoed.
    InterpretValue(ParseOptionKey("norpcpassword"), "hunter2", ArgsManager::ANY_VALUE | ArgsManager::MASKED, error);
    // "hunter2" does not start with a number, so it reads as zero and cancels the negation. That
    // raises the double-negative warning for a secret, which is the case where the value could
    // leak.
    EXPECT_TRUE(log.Contains("Parsed potentially confusing double-negative -rpcpassword=****"));
    EXPECT_FALSE(log.Contains("hunter2"));
}

// ---------------------------------------------------------------------------------------------
// Command line

TEST(ArgsCommandLine, NothingToParse)
{
    TestArgsManager args;
    RegisterBasics(args);
    // The helper still supplies a program name, so the parser sees one word and skips it. The
    // absence of a command is reported as nullopt, not as a command with empty fields.
    EXPECT_TRUE(args.Parse({}));
    EXPECT_TRUE(args.Store().command_line_values.empty());
    EXPECT_EQ(args.GetToolCommand(), std::nullopt);
}

TEST(ArgsCommandLine, SpellingsOfOneOption)
{
    // Letter case and a second dash in the option name make no difference, but the value keeps its
    // case: each spelling must end up as one entry under "datadir" holding "/Some/Path".
    for (const char* arg : {"-datadir=/Some/Path", "-DATADIR=/Some/Path", "--datadir=/Some/Path",
                                   "--DataDir=/Some/Path"}) {
        TestArgsManager args;
        RegisterBasics(args);
        ASSERT_TRUE(args.Parse({arg})) << arg;
        const common::Settings s = args.Store();
        ASSERT_EQ(s.command_line_values.size(), 1u) << arg;
        ASSERT_EQ(s.command_line_values.at("datadir").size(), 1u) << arg;
        EXPECT_EQ(s.command_line_values.at("datadir")[0].get_str(), "/Some/Path") << arg;
    }
}

TEST(ArgsCommandLine, SlashIsAnOptionOnlyForHelp)
{
    TestArgsManager args;
    RegisterBasics(args);
    // "/?" is the one slash form shown to be read as an option; it has the same effect as -?.
    ASSERT_TRUE(args.Parse({"/?"}));
    EXPECT_TRUE(args.IsHelpRequested());

    // An absolute path is an argument, not an option.
    TestArgsManager paths;
    RegisterBasics(paths);
    // The slash word is the first plain word, so it ends option reading and is cut at '='.
    // "/datadir=/x" is therefore listed as "/datadir", and the datadir option stays unset.
    ASSERT_TRUE(paths.Parse({"-a=1", "/datadir=/x", "/home/user/file"}));
    EXPECT_FALSE(paths.IsOptionSet("-datadir"));
    const auto cmd = paths.GetToolCommand();
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->command, "");
    EXPECT_EQ(cmd->args, (std::vector<std::string>{"/datadir", "/home/user/file"}));
}

TEST(ArgsCommandLine, LoneDashStopsReading)
{
    TestArgsManager args;
    RegisterBasics(args);
    // A single dash ends reading successfully. The unregistered option after it raises no error,
    // and the trailing word is not recorded as a command or an argument.
    ASSERT_TRUE(args.Parse({"-a=1", "-", "-unknown", "word"}));
    EXPECT_EQ(args.GetStringOption("-a", ""), "1");
    EXPECT_EQ(args.GetToolCommand(), std::nullopt);
}

TEST(ArgsCommandLine, CommandWordsWithoutRegisteredCommands)
{
    TestArgsManager args;
    RegisterBasics(args);
    // Reading options stops at the first plain word. "-b" is not registered, yet it causes no
    // error, because by then it is just an argument.
    ASSERT_TRUE(args.Parse({"-a=1", "Word=X", "-b", "--c", "plain"}));
    const auto cmd = args.GetToolCommand();
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->command, "");
    // The first word is lower-cased and cut at '='; the rest stay as typed.
    EXPECT_EQ(cmd->args, (std::vector<std::string>{"word", "-b", "--c", "plain"}));
    EXPECT_FALSE(args.IsOptionSet("-b"));
}

TEST(ArgsCommandLine, RegisteredCommands)
{
    TestArgsManager args;
    RegisterBasics(args);
    args.AddCommand("create", "Create a wallet");
    args.AddCommand("info", "Show information");
    // The command word is matched in lower case, so "CREATE" finds "create". It is kept apart from
    // the arguments, which are passed on exactly as typed, including those that look like options.
    ASSERT_TRUE(args.Parse({"-a=1", "CREATE", "A", "-datadir=x", "-Z"}));
    const auto cmd = args.GetToolCommand();
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->command, "create");
    EXPECT_EQ(cmd->args, (std::vector<std::string>{"A", "-datadir=x", "-Z"}));
    EXPECT_FALSE(args.IsOptionSet("-datadir"));

    // Error messages quote the word as typed: "Bogus" keeps its capital and "bogus=1" keeps the
    // part after '='. The "-a" row shows that registering commands does not oblige the user to
    // give one.
    for (const auto& [word, message] : std::vector<std::pair<std::string, std::string>>{
             {"bogus=1", "Invalid command 'bogus=1'"},
             {"Bogus", "Invalid command 'Bogus'"},
             {"", "Invalid command ''"},
             {"-a", ""},
         }) {
        TestArgsManager tool;
        RegisterBasics(tool);
        tool.AddCommand("create", "");
        std::string error;
        const bool ok = tool.Parse({word}, error);
        EXPECT_EQ(ok, message.empty()) << word;
        EXPECT_EQ(error, message) << word;
    }
}

TEST(ArgsCommandLine, Errors)
{
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    // The section-qualified rows name a registered option but are still refused, since sections
    // belong to configuration files. "--" is not the lone dash that ends reading, so it is looked
    // up and fails.
    for (const Case& c : std::vector<Case>{
             {{"-unknown"}, "Invalid parameter -unknown"},
             {{"-Unknown=Value"}, "Invalid parameter -Unknown=Value"},
             {{"-test.listen=1"}, "Invalid parameter -test.listen=1"},
             {{"-main.nolisten"}, "Invalid parameter -main.nolisten"},
             {{"--"}, "Invalid parameter --"},
             {{"-nodatadir"}, "Negating of -datadir is meaningless and therefore forbidden"},
             {{"-nohelp=1"}, "Negating of -help is meaningless and therefore forbidden"},
             {{"-proxy"}, "Can not set -proxy with no value. Please specify value with -proxy=value."},
             {{"-includeconf=x.conf"}, "-includeconf cannot be used from commandline; -includeconf=\"x.conf\""},
             {{"-noincludeconf", "-includeconf=a", "-includeconf=b"},
              "-includeconf cannot be used from commandline; -includeconf=\"a\""},
             // The check also runs when reading stopped at a lone dash.
             {{"-includeconf=y", "-", "-includeconf=z"}, "-includeconf cannot be used from commandline; -includeconf=\"y\""},
             {{"-noincludeconf"}, ""},
             {{"-includeconf=x", "-noincludeconf"}, ""},
         }) {
        // The includeconf rows are judged after reading, from the values still in force. A
        // negation discards what came before it, so "-includeconf=x -noincludeconf" passes, while
        // "-noincludeconf -includeconf=a -includeconf=b" fails and names "a", the first remaining
        // value.
        TestArgsManager args;
        RegisterBasics(args);
        std::string error;
        // The return value and the error text have to agree: Parse returns true exactly when the
        // expected message is empty.
        EXPECT_EQ(args.Parse(c.words, error), c.error.empty()) << c.words[0];
        EXPECT_EQ(error, c.error) << c.words[0];
    }
}

TEST(ArgsCommandLine, ValuesBeforeAFailureStay)
{
    TestArgsManager args;
    RegisterBasics(args);
    std::string error;
    // Words are stored one by one and nothing is rolled back on failure. "-a=1" and "-listen" are
    // already in place when "-bogus" is met, and "-dbcache=5" is not reached. After a false return
    // the manager holds a partial command line.
    EXPECT_FALSE(args.Parse({"-a=1", "-listen", "-bogus", "-dbcache=5"}, error));
    EXPECT_EQ(error, "Invalid parameter -bogus");
    EXPECT_EQ(args.GetStringOption("-a", ""), "1");
    EXPECT_TRUE(args.IsOptionSet("-listen"));
    EXPECT_FALSE(args.IsOptionSet("-dbcache"));
}

TEST(ArgsCommandLine, SecretsNeverEchoed)
{
    struct Case {
        std::vector<std::string> words;
        bool with_commands;
        std::string error;
    };
    // When the name is recognisable only the value is hidden, even with a section, capitals or a
    // negation in front. A word that follows a masked option may be the secret itself, typed after
    // a space instead of '=', so it is hidden completely. This holds even if it begins with a dash
    // and even if the masked option already had a value.
    for (const Case& c : std::vector<Case>{
             {{"-main.rpcpassword=hunter2"}, false, "Invalid parameter -main.rpcpassword=****"},
             {{"-TEST.NORPCPASSWORD=hunter2"}, false, "Invalid parameter -TEST.NORPCPASSWORD=****"},
             {{"-rpcpassword", "hunter2"}, true, "Invalid command '****'"},
             {{"--RPCPassword", "hunter2=x"}, true, "Invalid command '****'"},
             {{"-rpcpassword=a", "-hunter2"}, false, "Invalid parameter ****"},
             {{"-rpcpassword", "-main.hunter2=1"}, false, "Invalid parameter ****"},
         }) {
        TestArgsManager args;
        RegisterBasics(args);
        // With a command registered, the stray word is refused as an invalid command, which is the
        // path that would print it. Without one it would be accepted as an argument.
        if (c.with_commands) args.AddCommand("create", "");
        std::string error;
        EXPECT_FALSE(args.Parse(c.words, error)) << c.error;
        EXPECT_EQ(error, c.error);
        // Checks for the secret separately from the exact message, so a later change of wording in
        // the table cannot hide a leak.
        EXPECT_EQ(error.find("hunter2"), std::string::npos);
    }
    // Other options' words are shown as typed.
    TestArgsManager args;
    RegisterBasics(args);
    args.AddCommand("create", "");
    std::string error;
    EXPECT_FALSE(args.Parse({"-a", "hunter2"}, error));
    EXPECT_EQ(error, "Invalid command 'hunter2'");
}

TEST(ArgsCommandLine, NamesSensitiveOption)
{
    ArgsManager args;
    RegisterBasics(args);
    // The question is answered from the raw word and the registry, with nothing parsed. Case, a
    // second dash, a section and a negation are all looked through.
    for (const char* word : {"-rpcpassword", "--rpcpassword=x", "-RPCPASSWORD", "-norpcpassword", "-main.rpcpassword",
                             "-test.norpcpassword=1"}) {
        EXPECT_TRUE(args.NamesSensitiveOption(word)) << word;
    }
    // A word must start with a dash to name an option, and text after '=' is not considered.
    // "-rpcuser" is false because it is not registered here as a masked option.
    for (const char* word : {"rpcpassword", "/rpcpassword", "-rpcuser", "-a=rpcpassword", "-", ""}) {
        EXPECT_FALSE(args.NamesSensitiveOption(word)) << word;
    }
}

// ---------------------------------------------------------------------------------------------
// Lookups

TEST(ArgsLookup, PlainNegatedAndGivenWithoutValue)
{
    TestArgsManager args;
    RegisterBasics(args);
    args.AddArg("-help-debug", "", ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    // Prepares the stored forms the lookups must tell apart: an empty string for -listen, false
    // for -noa and -nohelp-debug, and text with a numeric start for -dbcache.
    ASSERT_TRUE(args.Parse({"-listen", "-noa", "-dbcache=12abc", "-nohelp-debug"}));
    // An option given without a value is set, so the defaults "d" and 7 are not used. The empty
    // string reads as true for a flag but as 0 for a number.
    EXPECT_EQ(args.GetBoolOption("-listen", false), true);
    EXPECT_EQ(args.GetStringOption("-listen", "d"), "");
    EXPECT_EQ(args.GetIntOption("-listen", 7), 0);
    // A negation also displaces the default and is converted to each type: "0", false and 0.
    EXPECT_EQ(args.GetStringOption("-a", "d"), "0");
    EXPECT_EQ(args.GetBoolOption("-a", true), false);
    EXPECT_EQ(args.GetIntOption("-a", 7), 0);
    EXPECT_TRUE(args.IsOptionSet("-a"));
    EXPECT_TRUE(args.IsOptionNegated("-a"));
    EXPECT_FALSE(args.IsOptionNegated("-listen"));
    // The number is read from the leading digits, so "12abc" gives 12 and the rest is ignored.
    EXPECT_EQ(args.GetIntOption("-dbcache", 0), 12);
    // The optional getters are the way to tell an unset option from one that holds zero, false or
    // an empty text.
    EXPECT_EQ(args.GetOptionalInt("-port"), std::nullopt);
    EXPECT_EQ(args.GetOptionalString("-port"), std::nullopt);
    EXPECT_EQ(args.GetOptionalBool("-port"), std::nullopt);
    EXPECT_EQ(args.GetStringOption("-port", "8556"), "8556");
    // "-dbcache" and "dbcache" name the same entry.
    EXPECT_EQ(args.GetIntOption("dbcache", 0), 12);
    // A negated help option still asks for help.
    EXPECT_TRUE(args.IsHelpRequested());
}

TEST(ArgsLookup, HelpRequests)
{
    // What counts is that a help option is present, not what it holds, so "-h=0" asks for help as
    // well.
    for (const char* word : {"-?", "-h", "-help", "-help-debug", "-h=0"}) {
        TestArgsManager args;
        RegisterBasics(args);
        args.AddArg("-help-debug", "", ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
        ASSERT_TRUE(args.Parse({word})) << word;
        EXPECT_TRUE(args.IsHelpRequested()) << word;
    }
    TestArgsManager args;
    RegisterBasics(args);
    EXPECT_FALSE(args.IsHelpRequested());
}

TEST(ArgsLookup, FixedPoint)
{
    TestArgsManager args;
    RegisterBasics(args);
    ASSERT_TRUE(args.Parse({"-amount=0.5", "-a=1.234", "-rpcpassword=1.2345secret"}));
    // The second argument is the number of decimal places: 0.5 with 8 places is 0.5 times
    // 100,000,000, which is 50,000,000.
    EXPECT_EQ(args.GetOptionalFixedPoint("-amount", 8), 50000000);
    try {
        // Three decimals do not fit into two places. The value is refused rather than rounded, and
        // the message quotes it.
        args.GetOptionalFixedPoint("-a", 2);
        // Reached only if nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the message has to be compared too.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Parse error ('1.234')");
    }
    try {
        // The value is malformed, so the message would normally quote it; for a masked option the
        // quote is replaced.
        args.GetOptionalFixedPoint("-rpcpassword", 2);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Parse error ('****')");
    }
    EXPECT_EQ(args.GetOptionalFixedPoint("-dbcache", 8), std::nullopt);
}

TEST(ArgsLookup, NetworkOnlyOptionsAndTheDefaultSection)
{
    TestArgsManager args;
    RegisterBasics(args);
    // An empty section name means the default section, the part of a configuration file that
    // belongs to no network.
    args.AddConfigValue("", "port", "1234");
    args.AddConfigValue("", "listen", "1");

    // No network selected yet: network-only options ignore the default section.
    EXPECT_FALSE(args.IsOptionSet("-port"));
    EXPECT_TRUE(args.IsOptionSet("-listen"));

    args.SetSelectedNetwork("test");
    // The value is still stored but does not count on "test". It is reported as ignored, with its
    // dash, so that a start-up warning can name it.
    EXPECT_FALSE(args.IsOptionSet("-port"));
    EXPECT_TRUE(args.GetSettingValues("-port").empty());
    EXPECT_EQ(args.GetIgnoredDefaultSectionOptions(), std::set<std::string>{"-port"});

    // The network can be changed after values are stored, and lookups follow the current
    // selection. On "main" the default section applies to network-only options as well.
    args.SetSelectedNetwork("main");
    EXPECT_EQ(args.GetStringOption("-port", ""), "1234");
    EXPECT_TRUE(args.GetIgnoredDefaultSectionOptions().empty());

    // A value in the network's own section applies there.
    args.AddConfigValue("test", "port", "5678");
    args.SetSelectedNetwork("test");
    EXPECT_EQ(args.GetStringOption("-port", ""), "5678");
    // The default section still holds 1234, but it is no longer reported, because "test" now has
    // its own value.
    EXPECT_TRUE(args.GetIgnoredDefaultSectionOptions().empty());
}

TEST(ArgsLookup, DefaultSectionNegationStillApplies)
{
    TestArgsManager args;
    RegisterBasics(args);
    // The "!" is stored as false. A plain value such as 1234 would be ignored on "test", but a
    // negation is honoured there.
    args.AddConfigValue("", "port", "!");
    args.SetSelectedNetwork("test");
    EXPECT_TRUE(args.IsOptionNegated("-port"));
}

TEST(ArgsLookup, AllValuesAndTestOptions)
{
    TestArgsManager args;
    RegisterBasics(args);
    ASSERT_TRUE(args.Parse({"-test=addrman", "-test=bip94"}));
    EXPECT_TRUE(TestOptionEnabled(args, "addrman"));
    EXPECT_TRUE(TestOptionEnabled(args, "bip94"));
    // The name has to match a whole value with the same letter case; a prefix is not enough.
    EXPECT_FALSE(TestOptionEnabled(args, "Addrman"));
    EXPECT_FALSE(TestOptionEnabled(args, "addr"));

    TestArgsManager negated;
    RegisterBasics(negated);
    // The negation comes last and clears both earlier values, so no test option is left enabled.
    ASSERT_TRUE(negated.Parse({"-test=addrman", "-test=bip94", "-notest"}));
    EXPECT_FALSE(TestOptionEnabled(negated, "addrman"));
    EXPECT_FALSE(TestOptionEnabled(negated, "bip94"));

    TestArgsManager kinds;
    RegisterBasics(kinds);
    // "-noa=0" is a double negative and is stored as true. It therefore clears nothing: "x" stays
    // and true is listed as "1". A real "-noa" would have emptied the list.
    ASSERT_TRUE(kinds.Parse({"-a=x", "-noa=0"}));
    EXPECT_EQ(kinds.GetAllValues("-a"), (std::vector<std::string>{"x", "1"}));
    kinds.SetSettingsFileValue("dbcache", SettingValue(UniValue::VARR));
    EXPECT_TRUE(kinds.GetAllValues("-dbcache").empty()); // an empty array contributes nothing
    UniValue nums(UniValue::VARR);
    // Elements of a settings-file array are not converted from numbers, so an integer inside it is
    // a type error.
    nums.push_back(UniValue(int64_t{5}));
    kinds.SetSettingsFileValue("dbcache", nums);
    EXPECT_THROW(kinds.GetAllValues("-dbcache"), std::runtime_error);
}

TEST(ArgsLookup, StoredSettingSkipsForcedAndCommandLine)
{
    TestArgsManager args;
    RegisterBasics(args);
    ASSERT_TRUE(args.Parse({"-dbcache=1"}));
    args.ForceSetOption("-dbcache", "0");
    args.SetSettingsFileValue("dbcache", SettingValue("2"));
    EXPECT_EQ(args.GetStoredSetting("dbcache").write(), R"("2")");
    EXPECT_EQ(args.LookupSetting("-dbcache").write(), R"("0")");
    // The stored setting changes from "2" to "3", which shows that the read/write configuration
    // file ranks above the settings file.
    args.AddRWConfigValue("dbcache", "3");
    EXPECT_EQ(args.GetStoredSetting("dbcache").write(), R"("3")");
}

TEST(ArgsLookup, ForcedAndSoftValues)
{
    TestArgsManager args;
    RegisterBasics(args);
    ASSERT_TRUE(args.Parse({"-walletdir=/user", "-nolisten"}));
    args.ForceSetOption("-walletdir", "first");
    // The name with and without its dash is one key, so the second call replaces the first value
    // instead of adding to it.
    args.ForceSetOption("walletdir", "second");
    EXPECT_EQ(args.GetStringOption("-walletdir", ""), "second");
    EXPECT_EQ(args.Store().forced_values.size(), 1u);

    // Forced integers are stored as text, so they have the same form as values typed by the user.
    args.ForceSetIntOption("-dbcache", 450);
    EXPECT_TRUE(args.LookupSetting("-dbcache").isStr());
    EXPECT_EQ(args.LookupSetting("-dbcache").get_str(), "450");
    args.ForceSetIntOption("-dbcache", -5);
    EXPECT_EQ(args.LookupSetting("-dbcache").get_str(), "-5");

    // A negation counts as set: the user's -nolisten is kept.
    EXPECT_FALSE(args.SoftSetBoolOption("-listen", true));
    EXPECT_TRUE(args.IsOptionNegated("-listen"));
    // Nothing has set -a yet, so the soft value is taken, written as the text "0". From then on it
    // counts as set, and the next soft value is refused.
    EXPECT_TRUE(args.SoftSetBoolOption("-a", false));
    EXPECT_EQ(args.LookupSetting("-a").get_str(), "0");
    EXPECT_FALSE(args.SoftSetOption("-a", "1"));
    EXPECT_EQ(args.GetStringOption("-a", ""), "0");

    // Forcing is not bound by what the user gave: it overrides -nolisten, which the soft setter
    // above had to respect.
    args.ForceSetOption("-listen", SettingValue(true));
    EXPECT_TRUE(args.GetBoolOption("-listen", false));
}

// ---------------------------------------------------------------------------------------------
// Option log

TEST(ArgsLog, MasksSecretsFromEverySource)
{
    TestArgsManager args;
    RegisterBasics(args);
    // Each source gets its own secret text, so a failing check tells by its label which source
    // leaked.
    ASSERT_TRUE(args.Parse({"-rpcpassword=cmdsecret", "-a=x\"y", "-nolisten"}));
    args.AddConfigValue("", "rpcpassword", "defsecret");
    args.AddConfigValue("test", "rpcpassword", "netsecret");
    args.AddConfigValue("test", "port", "18556");
    args.AddConfigValue("", "unregistered", "hidden-value");
    args.AddRWConfigValue("rpcpassword", "rwsecret");
    args.AddRWConfigValue("dbcache", "300");
    args.SetSettingsFileValue("rpcpassword", SettingValue("setsecret"));
    // Settings-file names may carry a section or a "no" prefix. The log has to look through both
    // to see that the option is masked.
    args.SetSettingsFileValue("main.rpcpassword", SettingValue("sectionsecret"));
    args.SetSettingsFileValue("norpcpassword", SettingValue("negsecret"));
    args.SetSettingsFileValue("dbcache", SettingValue("400"));
    args.ForceSetOption("-rpcpassword", "forcedsecret");

    // Started after the setup and before LogArgs, so the messages examined below are those of the
    // log call.
    LogCapture log;
    args.LogArgs();
    for (const char* secret : {"cmdsecret", "defsecret", "netsecret", "rwsecret", "setsecret", "sectionsecret",
                               "negsecret", "forcedsecret", "hidden-value"}) {
        EXPECT_FALSE(log.Contains(secret)) << secret;
    }
    // The default section is logged without a bracketed name; other sections put theirs in front.
    EXPECT_TRUE(log.Contains("Config file arg: rpcpassword=****"));
    EXPECT_TRUE(log.Contains("Config file arg: [test] rpcpassword=****"));
    EXPECT_TRUE(log.Contains("Config file arg: [test] port=\"18556\""));
    EXPECT_TRUE(log.Contains("Setting file arg: rpcpassword = ****"));
    EXPECT_TRUE(log.Contains("Setting file arg: main.rpcpassword = ****"));
    EXPECT_TRUE(log.Contains("Setting file arg: norpcpassword = ****"));
    EXPECT_TRUE(log.Contains("Setting file arg: dbcache = \"400\""));
    EXPECT_TRUE(log.Contains("R/W config file arg: rpcpassword=****"));
    EXPECT_TRUE(log.Contains("R/W config file arg: dbcache=\"300\""));
    EXPECT_TRUE(log.Contains("Command-line arg: rpcpassword=****"));
    // Values are written as JSON, so the quote inside x"y appears escaped, and a negation is the
    // bare word false.
    EXPECT_TRUE(log.Contains("Command-line arg: a=\"x\\\"y\""));
    EXPECT_TRUE(log.Contains("Command-line arg: listen=false"));
    // A configuration name that is not registered is left out entirely, name and value, since
    // nothing tells whether it is secret.
    EXPECT_FALSE(log.Contains("unregistered"));
}

// ---------------------------------------------------------------------------------------------
// Tool commands and start-up checks

TEST(ArgsStartup, EnsureSingleCliCommand)
{
    TestArgsManager args;
    RegisterBasics(args);
    args.AddArg("-getinfo", "", ArgsManager::ANY_VALUE, OptionCategory::CLI_COMMANDS);
    args.AddArg("-netinfo", "", ArgsManager::ANY_VALUE, OptionCategory::CLI_COMMANDS);
    args.AddArg("-generate", "", ArgsManager::ANY_VALUE, OptionCategory::CLI_COMMANDS);
    ASSERT_TRUE(args.Parse({"-netinfo"}));
    EXPECT_NO_THROW(args.EnsureSingleCliCommand());

    TestArgsManager two;
    RegisterBasics(two);
    two.AddArg("-getinfo", "", ArgsManager::ANY_VALUE, OptionCategory::CLI_COMMANDS);
    two.AddArg("-netinfo", "", ArgsManager::ANY_VALUE, OptionCategory::CLI_COMMANDS);
    two.AddArg("-generate", "", ArgsManager::ANY_VALUE, OptionCategory::CLI_COMMANDS);
    // A negated command option still counts as given, so this is two commands. The message lists
    // them by name, not in the order typed: -generate comes before -netinfo.
    ASSERT_TRUE(two.Parse({"-netinfo", "-nogenerate"}));
    try {
        two.EnsureSingleCliCommand();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Only one of -generate, -netinfo may be specified.");
    }
    // A program without such options never complains.
    TestArgsManager none;
    EXPECT_NO_THROW(none.EnsureSingleCliCommand());
}

TEST(ArgsStartup, UnknownSections)
{
    TestArgsManager args;
    args.AddSectionRecord({"main", "/x/vessarotolvyzund.conf", 1});
    args.AddSectionRecord({"foo", "/x/vessarotolvyzund.conf", 4});
    args.AddSectionRecord({"test", "inc.conf", 2});
    // Names are compared exactly, so the spaces around "main" make it unknown.
    args.AddSectionRecord({" main ", "inc.conf", 7});
    args.AddSectionRecord({"foo", "inc.conf", 9});
    const std::vector<ConfigSectionRecord> unknown = args.GetUnknownSections();
    // Three of the five records are unknown. They keep their order, and "foo" is listed once for
    // each place it occurs, so that every file and line can be reported.
    ASSERT_EQ(unknown.size(), 3u);
    EXPECT_EQ(unknown[0].name, "foo");
    EXPECT_EQ(unknown[0].file, "/x/vessarotolvyzund.conf");
    EXPECT_EQ(unknown[0].line, 4);
    EXPECT_EQ(unknown[1].name, " main ");
    EXPECT_EQ(unknown[2].name, "foo");
    EXPECT_EQ(unknown[2].line, 9);
}

// ---------------------------------------------------------------------------------------------
// Help text

TEST(ArgsHelp, SingleOptionLayout)
{
    ArgsManager args;
    args.AddArg("-a=<n>", "Sets a.", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    // The layout is fixed: two spaces before the option, seven before its description, and a blank
    // line after each entry and heading.
    EXPECT_EQ(args.BuildHelpText(), "Options:\n\n  -a=<n>\n       Sets a.\n\n");
}

TEST(ArgsHelp, Wrapping)
{
    ArgsManager args;
    const std::string word = "abcdefghi";
    std::string ten_words = word;
    // Ten words of nine letters need 99 columns with their spaces, more than the 72 that are
    // available, so the text has to wrap.
    for (int i = 0; i < 9; ++i) ten_words += " " + word;
    const std::string exactly72(72, 'x');
    args.AddArg("-long", ten_words, ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-seventytwo", exactly72, ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-lines", "line one\nline two", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    const std::string indent(7, ' ');
    std::string first_seven = word;
    // Seven words take 7 times 9 letters plus 6 spaces, 69 columns. An eighth would make 79, so
    // the line breaks after the seventh.
    for (int i = 0; i < 6; ++i) first_seven += " " + word;
    // A description of exactly 72 characters stays on one line. Line breaks within a description
    // are kept, but the text after them gets no indent. Entries are sorted by name, not by
    // registration.
    EXPECT_EQ(args.BuildHelpText(), "Options:\n\n"
                                    "  -lines\n" +
                                        indent + "line one\nline two\n\n" +
                                        "  -long\n" + indent + first_seven + "\n" + indent + word + " " + word + " " +
                                        word + "\n\n" + "  -seventytwo\n" + indent + exactly72 + "\n\n");
}

TEST(ArgsHelp, CategoriesOrderDebugAndHidden)
{
    // Builds a fresh manager on each call, so the runs share no parsed options and their texts can
    // be compared directly.
    const auto build = [](const std::vector<std::string>& words) {
        TestArgsManager args;
        AddHelpOptions(args);
        args.AddArg("-help-debug", "Show debug options", ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
        // Registered out of order to show the sorting, which goes by character code: capitals come
        // before small letters, and '-' comes before letters, giving -Z, -a, -a-b, -abc, -abd.
        args.AddArg("-abd", "abd", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
        args.AddArg("-a-b", "a-b", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
        args.AddArg("-Z", "Z", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
        args.AddArg("-abc", "abc", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
        args.AddArg("-a", "a", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
        args.AddArg("-wd", "wd", ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP,
                    OptionCategory::WALLET_DEBUGGING_TESTING);
        args.AddArg("-wplain", "wplain", ArgsManager::ANY_VALUE, OptionCategory::WALLET_DEBUGGING_TESTING);
        args.AddArg("-onlydebug", "d", ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::UI);
        args.AddArg("-secret", "s", ArgsManager::ANY_VALUE, OptionCategory::HIDDEN);
        args.AddCommand("create", "Create it");
        // EXPECT is used because the fatal ASSERT form returns without a value, which a lambda
        // returning a string does not allow.
        EXPECT_TRUE(args.Parse(words));
        return args.BuildHelpText();
    };
    const std::string common_head = "Options:\n\n"
                                    "  -help\n       Print this help message and exit (also -h or -?)\n\n"
                                    "Connection options:\n\n"
                                    "  -Z\n       Z\n\n"
                                    "  -a\n       a\n\n"
                                    "  -a-b\n       a-b\n\n"
                                    "  -abc\n       abc\n\n"
                                    "  -abd\n       abd\n\n";
    const std::string plain = build({});
    // The two debug-only cases differ. The UI heading is printed although its only entry is
    // hidden, while the wallet debugging heading is dropped although one entry is shown.
    EXPECT_EQ(plain, common_head +
                         // no heading for wallet debugging, but its ordinary entry is listed
                         "  -wplain\n       wplain\n\n"
                         "Debugging/Testing options:\n\n"
                         "  -help-debug\n       Show debug options\n\n"
                         "UI Options:\n\n"
                         "Commands:\n\n"
                         "  create\n       Create it\n\n");
    // The value counts here, not just the presence: "-help-debug=0" gives the plain text, although
    // it would still count as a request for help.
    EXPECT_EQ(build({"-help-debug=0"}), plain);
    const std::string debug = build({"-help-debug"});
    EXPECT_EQ(debug, common_head +
                         "Wallet debugging/testing options:\n\n"
                         "  -wd\n       wd\n\n"
                         "  -wplain\n       wplain\n\n"
                         "Debugging/Testing options:\n\n"
                         "  -help-debug\n       Show debug options\n\n"
                         "UI Options:\n\n"
                         "  -onlydebug\n       d\n\n"
                         "Commands:\n\n"
                         "  create\n       Create it\n\n");
    EXPECT_EQ(build({"-help-debug=1"}), debug);
    // Hidden options stay out even of the debug text, and -h is mentioned only in the description
    // of -help.
    EXPECT_EQ(debug.find("-secret"), std::string::npos);
    EXPECT_EQ(debug.find("  -h\n"), std::string::npos);
}

TEST(ArgsHelp, EmptyRegistry)
{
    ArgsManager args;
    EXPECT_EQ(args.BuildHelpText(), "");
    // A registry with nothing but hidden options prints no heading either.
    args.AddHiddenOptions({"-x"});
    EXPECT_EQ(args.BuildHelpText(), "");
}

// ---------------------------------------------------------------------------------------------
// Chain selection

TEST(ArgsChain, Selection)
{
    // A row passes through two functions. GetChainName returns an unknown name as it is, while
    // GetChainKind refuses it, so a row such as "-chain=testnet" has both a name and an error.
    struct Case {
        std::vector<std::string> words;
        std::vector<std::pair<std::string, std::string>> default_section; // name, value
        std::vector<std::pair<std::string, std::string>> test_section;
        std::string name;  // GetChainName, or the error text
        std::string error; // GetChainKind's error, "" when it succeeds
    };
    const std::string combo = "Invalid combination of -regtest, -signet, -testnet, -testnet4 and -chain. Can use at most one.";
    // At most one selector may be in effect, so "-chain=regtest -regtest" fails although both
    // agree. A false flag does not count: "-regtest=0" leaves -signet alone. A command-line
    // negation is passed over, so "-noregtest" lets regtest=1 from the file apply, whereas
    // "-signet=0" overrides the file. The network's own section has no say, because the network is
    // not known yet.
    for (const Case& c : std::vector<Case>{
             {{}, {}, {}, "main", ""},
             {{"-testnet"}, {}, {}, "test", ""},
             {{"-chain=test"}, {}, {}, "test", ""},
             {{"-testnet4"}, {}, {}, "testnet4", ""},
             {{"-signet"}, {}, {}, "signet", ""},
             {{"-regtest"}, {}, {}, "regtest", ""},
             {{"-chain=regtest"}, {}, {}, "regtest", ""},
             {{"-chain=testnet"}, {}, {}, "testnet", "Unknown chain testnet."},
             {{"-chain=Main"}, {}, {}, "Main", "Unknown chain Main."},
             {{"-chain"}, {}, {}, "", "Unknown chain ."},
             {{"-nochain"}, {}, {}, "0", "Unknown chain 0."},
             {{"-regtest", "-signet"}, {}, {}, combo, combo},
             {{"-chain=main", "-regtest"}, {}, {}, combo, combo},
             {{"-chain=regtest", "-regtest"}, {}, {}, combo, combo},
             {{"-regtest=0", "-signet"}, {}, {}, "signet", ""},
             {{"-testnet=abc"}, {}, {}, "main", ""},
             {{"-noregtest"}, {{"regtest", "1"}}, {}, "regtest", ""},
             {{"-noregtest", "-testnet"}, {{"regtest", "1"}}, {}, combo, combo},
             {{}, {}, {{"regtest", "1"}}, "main", ""},
             {{}, {{"signet", "1"}, {"signet", "!"}}, {}, "main", ""},
             {{"-signet=0"}, {{"signet", "1"}}, {}, "main", ""},
             {{}, {{"chain", "signet"}}, {}, "signet", ""},
         }) {
        TestArgsManager args;
        AddChainOptions(args);
        ASSERT_TRUE(args.Parse(c.words));
        // Adding these after Parse gives the file no precedence: they go into a separate layer,
        // and the lookup decides the ranking.
        for (const auto& [n, v] : c.default_section) args.AddConfigValue("", n, v);
        for (const auto& [n, v] : c.test_section) args.AddConfigValue("test", n, v);
        const std::string label = c.words.empty() ? std::string{"(none)"} : c.words[0];
        try {
            EXPECT_EQ(args.GetChainName(), c.name) << label;
        } catch (const std::runtime_error& e) {
            // Combination errors are thrown here too, and the row then holds the message in place
            // of the name. If nothing is thrown, the returned name cannot equal that message and
            // the check above fails.
            EXPECT_EQ(e.what(), c.name) << label;
        }
        try {
            const ChainKind kind = args.GetChainKind();
            // Reached only on success, so a row that expects an error fails here. Converting the
            // kind back to its name then checks that both functions agree.
            EXPECT_EQ(c.error, "") << label;
            EXPECT_EQ(ChainKindToName(kind), c.name) << label;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error) << label;
        }
    }
}

TEST(ArgsChain, SettingsFileFlagOfAnotherKindIsATypeError)
{
    TestArgsManager args;
    AddChainOptions(args);
    // A number is not accepted as a flag, not even 1: it throws instead of counting as true.
    args.SetSettingsFileValue("regtest", UniValue(int64_t{1}));
    EXPECT_THROW(args.GetChainSelection(), std::runtime_error);
    // The helper assigns, so this replaces the number, and the same manager then works because no
    // failed result is kept.
    args.SetSettingsFileValue("regtest", SettingValue(true));
    EXPECT_EQ(args.GetChainKind(), ChainKind::REGTEST);
}

} // namespace
