// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <common/settings.h>
#include <test/common/config_test_util.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/fs.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;
using Records = std::vector<std::tuple<std::string, std::string, int>>;

// What one run of ParseConfigLines leaves behind, gathered so that a test can compare the return
// value, error text, options and section records together. Options and records are vectors, so
// order and duplicates count in the comparisons.
struct ParseResult {
    bool ok;
    std::string error;
    // Names carry their section in front: c=3 under [test] is stored as "test.c".
    Options options;
    Records records;
};

// Runs the parser on a text in memory. No registry is passed, so the process-wide registrations
// decide which values an error text masks. The file name is a mere label that comes back in the
// records.
ParseResult Parse(const std::string& text)
{
    std::istringstream stream{text};
    ParseResult result;
    std::vector<ConfigSectionRecord> records;
    result.ok = ParseConfigLines(stream, "file.conf", result.error, result.options, records);
    // Turned into tuples so that they can be compared with the expected lists by value.
    result.records = RecordTuples(records);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Text format

TEST(ConfigParseTest, LinesSectionsAndRecords)
{
    struct Case {
        const char* text;
        Options options;
        Records records;
    };
    // The prefix in front of a name is empty before a header, "test." after [test] and "." after
    // [], which makes y=2 into ".y". A key with a dot of its own also adds a record, holding the
    // full name up to its last dot: main.rpcport under [test] becomes "test.main.rpcport" and
    // records "test.main".
    const Case cases[]{
        // CR LF ends read like LF ends; the last line needs no line feed.
        {"a=1\r\nb = 2\r\n[test]\r\nc=3", {{"a", "1"}, {"b", "2"}, {"test.c", "3"}}, {{"test", "file.conf", 3}}},
        {"a = b = c\n", {{"a", "b = c"}}, {}},
        {"a=\n=5\n", {{"a", ""}, {"", "5"}}, {}},
        {"  \t key \t=\t value with blanks  \n", {{"key", "value with blanks"}}, {}},
        // Blank and comment lines count.
        {"\n# comment\n   \n[sec]\nx=1", {{"sec.x", "1"}}, {{"sec", "file.conf", 4}}},
        // The section name is kept as written, blanks and dots included.
        {"[ main ]\nx=1", {{" main .x", "1"}}, {{" main ", "file.conf", 1}}},
        {"[a.b]\nx=1", {{"a.b.x", "1"}}, {{"a.b", "file.conf", 1}}},
        // "[]" returns to the default section.
        {"[test]\nx=1\n[]\ny=2", {{"test.x", "1"}, {".y", "2"}}, {{"test", "file.conf", 1}, {"", "file.conf", 3}}},
        // A dotted name records its own section, relative to the header in effect.
        {"main.rpcport=1", {{"main.rpcport", "1"}}, {{"main", "file.conf", 1}}},
        {"[test]\nrpcport=1\nmain.rpcport=2",
         {{"test.rpcport", "1"}, {"test.main.rpcport", "2"}},
         {{"test", "file.conf", 1}, {"test.main", "file.conf", 3}}},
        {"a.b.c=1", {{"a.b.c", "1"}}, {{"a.b", "file.conf", 1}}},
        // Comments end the line; a '#' does no harm outside the password.
        {"rpcuser=bob # the user\n# rpcpassword=secret\nx=1#2", {{"rpcuser", "bob"}, {"x", "1"}}, {}},
        // '[' without the closing bracket is no header.
        {"[a=1", {{"[a", "1"}}, {}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParseResult r{Parse(c.text)};
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.options, c.options);
        EXPECT_EQ(r.records, c.records);
    }
}

TEST(ConfigParseTest, ErrorTexts)
{
    const std::pair<const char*, const char*> cases[]{
        {"x=1\n-listen=1",
         "parse error on line 2: -listen=1, options in configuration file must be specified without leading -"},
        {"nolisten", "parse error on line 1: nolisten, if you intended to specify a negated option, use nolisten=1 instead"},
        {"no", "parse error on line 1: no, if you intended to specify a negated option, use no=1 instead"},
        {"n", "parse error on line 1: n"},
        {"\n\nlisten  \r\n", "parse error on line 3: listen"},
        {"[a", "parse error on line 1: [a"},
        {"rpcpassword=a#b", "parse error on line 1, using # in rpcpassword can be ambiguous and should be avoided"},
        {"main.rpcpassword=abc #comment",
         "parse error on line 1, using # in rpcpassword can be ambiguous and should be avoided"},
        {"[test]\nrpcpassword=abc #",
         "parse error on line 2, using # in rpcpassword can be ambiguous and should be avoided"},
        {"myrpcpasswordx=1 # any name that holds it",
         "parse error on line 1, using # in rpcpassword can be ambiguous and should be avoided"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        const ParseResult r{Parse(text)};
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, error);
    }
}

TEST(ConfigParseTest, StopsAtTheFirstBadLine)
{
    // The bad line is the third; the section and the value after it must leave no trace.
    std::istringstream stream{"[a]\nx=1\nbad\n[b]\ny=2"};
    std::string error;
    Options options;
    std::vector<ConfigSectionRecord> records;
    EXPECT_FALSE(ParseConfigLines(stream, "f", error, options, records));
    // A failed parse leaves the earlier results in the output vectors, so a caller must not take
    // them for empty after false.
    EXPECT_EQ(options, (Options{{"a.x", "1"}}));
    EXPECT_EQ(RecordTuples(records), (Records{{"a", "f", 1}}));
}

TEST(ConfigParseTest, SecretsOfTheGivenRegistryAreMasked)
{
    // An option only this registry knows: the process-wide one must not be consulted.
    ArgsManager registry;
    registry.AddArg("-localsecretonly=<pw>", "", ArgsManager::ANY_VALUE | ArgsManager::MASKED, OptionCategory::OPTIONS);
    struct Case {
        // Null stands for calling the parser without a registry argument.
        const ArgsManager* registry;
        std::string error;
    };
    // Both cases read the same line. The first masks the value because its registry marks the
    // option; the second shows it because the process-wide registry does not know the name.
    // Registering localsecretonly there would break the second case.
    for (const Case& c : {Case{&registry, "parse error on line 1: localsecretonly ****"},
                          Case{nullptr, "parse error on line 1: localsecretonly hunter2"}}) {
        std::istringstream stream{"localsecretonly hunter2\n"};
        std::string error;
        Options options;
        std::vector<ConfigSectionRecord> records;
        const bool parsed{c.registry ? ParseConfigLines(stream, "f", error, options, records, *c.registry)
                                     : ParseConfigLines(stream, "f", error, options, records)};
        EXPECT_FALSE(parsed);
        EXPECT_EQ(error, c.error);
    }
}

// ---------------------------------------------------------------------------------------------
// Filing values

TEST(ConfigStreamTest, FilesValuesBySectionInOrder)
{
    ConfigArgs args;
    std::string error;
    // Has to exist before the text is read, because the warnings checked below are written during
    // the reading.
    LogCapture log;
    // Fatal on failure, since everything after it inspects the values this call files.
    ASSERT_TRUE(args.ReadText("listen=1\n"
                              "test.dbcache=7\n"
                              "[test]\n"
                              "listen=0\n"
                              "nolisten=1\n"
                              "rpcport=5\n"
                              "main.rpcport=6\n"
                              "nolisten=0\n"
                              "[]\n"
                              "listen=\n"
                              "test.prune=3\n",
                              error, /*skip_unknown_names=*/true))
        << error;
    const common::Settings store{args.Store()};
    EXPECT_EQ(SectionValues(store, "", "listen"), R"(["1",""])");
    // The plain line stays the text "0", while negations become booleans: nolisten=1 gives false
    // and nolisten=0, a double negative, gives true.
    EXPECT_EQ(SectionValues(store, "test", "listen"), R"(["0",false,true])");
    // The 6 is missing because main.rpcport under [test] does not reach the option rpcport.
    EXPECT_EQ(SectionValues(store, "test", "rpcport"), R"(["5"])");
    // A dotted name ahead of the first header is filed in the section it names.
    EXPECT_EQ(SectionValues(store, "test", "dbcache"), R"(["7"])");
    EXPECT_EQ(SectionValues(store, "test", "prune"), "[]");
    EXPECT_TRUE(store.rw_config_values.empty());
    // Under [test], main.rpcport is an unregistered option of the test section; under [], a
    // dotted name keeps the dot of the empty prefix in front and names no network.
    EXPECT_TRUE(log.Contains("Ignoring unknown configuration value test.main.rpcport"));
    EXPECT_TRUE(log.Contains("Ignoring unknown configuration value .test.prune"));
    EXPECT_TRUE(log.Contains("Parsed potentially confusing double-negative -listen=0"));
    EXPECT_EQ(RecordTuples(args.Records()), (Records{{"test", "test.conf", 2},
                                                     {"test", "test.conf", 3},
                                                     {"test.main", "test.conf", 7},
                                                     {"", "test.conf", 9},
                                                     {".test", "test.conf", 11}}));
}

TEST(ConfigStreamTest, UnknownNames)
{
    {
        ConfigArgs args;
        std::string error;
        LogCapture log;
        // The second line has an empty name, which counts as unknown and is skipped like the
        // first.
        EXPECT_TRUE(args.ReadText("test.foo=1\n=5\n", error, /*skip_unknown_names=*/true));
        EXPECT_TRUE(log.Contains("Ignoring unknown configuration value test.foo"));
        // Skipped values do not leave an empty "test" section behind either.
        EXPECT_TRUE(args.Store().config_sections.empty());
    }
    {
        // Without skipping, the first unknown name ends the reading; earlier values stay filed.
        ConfigArgs args;
        std::string error;
        EXPECT_FALSE(args.ReadText("dbcache=4\nfoo=1\nprune=5", error));
        EXPECT_EQ(error, "Invalid configuration value foo");
        const common::Settings store{args.Store()};
        EXPECT_EQ(SectionValues(store, "", "dbcache"), R"(["4"])");
        // prune is a registered option, so its absence shows that reading ended at the line before
        // it.
        EXPECT_EQ(SectionValues(store, "", "prune"), "[]");
    }
    {
        ConfigArgs args;
        std::string error;
        EXPECT_FALSE(args.ReadText("=5", error));
        // The name is empty, so the message ends with the blank.
        EXPECT_EQ(error, "Invalid configuration value ");
    }
}

TEST(ConfigStreamTest, RefusedOptionsAndValues)
{
    const std::string conf_error{
        "conf cannot be set in the configuration file; use includeconf= if you want to include additional config files"};
    // conf is refused in the default section, in a named one and in negated form. -help is
    // registered with NO_NEGATION, which is what the last row runs into.
    const std::pair<const char*, std::string> cases[]{
        {"conf=other.conf", conf_error},
        {"noconf=1", conf_error},
        {"main.conf=x", conf_error},
        {"[test]\nconf=x", conf_error},
        {"nohelp=1", "Negating of -help is meaningless and therefore forbidden"},
    };
    for (const auto& [text, error_text] : cases) {
        SCOPED_TRACE(text);
        ConfigArgs args;
        std::string error;
        // Skipping is switched on to show that it covers unknown names and does not soften the
        // refusal of known options.
        EXPECT_FALSE(args.ReadText(text, error, /*skip_unknown_names=*/true));
        EXPECT_EQ(error, error_text);
    }
}

TEST(ConfigStreamTest, ReindexIsFiledWithAWarning)
{
    // The warning depends on the name and not on the value: 0, 1, a network section and the
    // negated form all bring it up, with the same text.
    for (const char* text : {"reindex=0", "reindex=1", "[test]\nreindex=1", "noreindex=1"}) {
        SCOPED_TRACE(text);
        ConfigArgs args;
        std::string error;
        // A new capture for each text, so a warning from an earlier round cannot satisfy a later
        // one.
        LogCapture log;
        EXPECT_TRUE(args.ReadText(text, error));
        EXPECT_TRUE(log.Contains("reindex=1 is set in the configuration file, which will significantly slow down startup. "
                                 "Consider removing or commenting out this option for better performance, unless there "
                                 "is currently a condition which makes rebuilding the indexes necessary"));
    }
    ConfigArgs args;
    std::string error;
    ASSERT_TRUE(args.ReadText("reindex=0", error));
    // The warning does not alter what is stored.
    EXPECT_EQ(SectionValues(args.Store(), "", "reindex"), R"(["0"])");
}

TEST(ConfigStreamTest, ReadWriteFileDropsSections)
{
    ConfigArgs args;
    std::string error;
    // With rw set, "main.dbcache" and prune under [test] are filed under the bare names dbcache
    // and prune, without regard to the network.
    ASSERT_TRUE(args.ReadText("main.dbcache=4\n[test]\nprune=550\nnoprune=1\n", error, false, /*rw=*/true)) << error;
    const common::Settings store{args.Store()};
    // Negation works as in the main file: noprune=1 is added as false behind "550". A missing name
    // would make at() throw, which fails the test.
    EXPECT_EQ(ValuesJson(store.rw_config_values.at("prune")), R"(["550",false])");
    EXPECT_EQ(ValuesJson(store.rw_config_values.at("dbcache")), R"(["4"])");
    // Read-write values have a store of their own and are not copied into the sections.
    EXPECT_TRUE(store.config_sections.empty());
}

// Secrets never appear in parse errors, whatever form the malformed line takes.
TEST(ConfigStreamTest, ErrorsDoNotShowSecrets)
{
    // Without '=' the line has no value to cut off, so the mask starts after the first blank or
    // tab, which itself is kept. The hint about negation repeats the line and must repeat it
    // masked. "rpcpassword hunter2=x" does parse, with "rpcpassword hunter2" as its name, so there
    // the secret would show through the unknown-name error.
    const std::pair<const char*, const char*> cases[]{
        {"-rpcpassword=hunter2",
         "parse error on line 1: -rpcpassword=****, options in configuration file must be specified without leading -"},
        {"--rpcuser=hunter2",
         "parse error on line 1: --rpcuser=****, options in configuration file must be specified without leading -"},
        {"rpcpassword hunter2", "parse error on line 1: rpcpassword ****"},
        {"rpcpassword\thunter2 more", "parse error on line 1: rpcpassword\t****"},
        {"norpcpassword hunter2",
         "parse error on line 1: norpcpassword ****, if you intended to specify a negated option, use norpcpassword ****=1 instead"},
        {"main.rpcpassword hunter2", "parse error on line 1: main.rpcpassword ****"},
        {"[test]\n-rpcpassword=hunter2",
         "parse error on line 2: -rpcpassword=****, options in configuration file must be specified without leading -"},
        {"rpcpassword hunter2=x", "Invalid configuration value rpcpassword ****"},
        // Not a secret: shown as written.
        {"-listen=hunter2",
         "parse error on line 1: -listen=hunter2, options in configuration file must be specified without leading -"},
        {"rpcport hunter2", "parse error on line 1: rpcport hunter2"},
    };
    for (const auto& [text, error_text] : cases) {
        SCOPED_TRACE(text);
        ConfigArgs args;
        std::string error;
        EXPECT_FALSE(args.ReadText(text, error));
        EXPECT_EQ(error, error_text);
    }
    // The unknown-name warning hides it as well.
    ConfigArgs args;
    std::string error;
    LogCapture log;
    EXPECT_TRUE(args.ReadText("rpcpassword hunter2=x", error, /*skip_unknown_names=*/true));
    EXPECT_TRUE(log.Contains("Ignoring unknown configuration value rpcpassword ****"));
    // Looks for the secret in the whole captured log, beyond the one warning checked before.
    EXPECT_FALSE(log.Contains("hunter2"));
}

TEST(ConfigParseTest, ProcessRegistrationsDecideSecretsForTheFreeParser)
{
    static std::once_flag registered;
    // The process-wide manager outlives the test, so the option is registered once even when gtest
    // repeats the test in the same process.
    std::call_once(registered, [] {
        g_process_args.AddArg("-configtestsecret=<s>", "", ArgsManager::ANY_VALUE | ArgsManager::MASKED, OptionCategory::HIDDEN);
    });
    // The two lines differ in the name alone, so the registration made above accounts for the
    // mask.
    EXPECT_EQ(Parse("configtestsecret hunter2").error, "parse error on line 1: configtestsecret ****");
    EXPECT_EQ(Parse("configtestother hunter2").error, "parse error on line 1: configtestother hunter2");
}

// ---------------------------------------------------------------------------------------------
// Reading the files

class ConfigFilesTest : public testing::Test
{
protected:
    // Reading the files selects the base chain of the process's options.
    const ScopedBaseChain m_base_chain;
    // Declared before m_args, so the manager is destroyed before the directory its paths point
    // into.
    ScratchDir m_dir;
    // Empty until Start() or the test itself fills it; Read() dereferences it without a check.
    std::unique_ptr<ConfigArgs> m_args;

    fs::path DataDir() const { return m_dir.path(); }
    std::string DataDirText() const { return PathToUtf8String(m_dir.path()); }
    // Several tests write one name twice and count on the second text replacing the first.
    void Write(const fs::path& name, const std::string& text) const { WriteTextFile(m_dir / name, text); }

    /** A new manager given -datadir and the further words on its command line. */
    ConfigArgs& Start(std::vector<std::string> words = {})
    {
        // Replaces the previous manager, so a reference returned by an earlier call dangles from
        // here on.
        m_args = std::make_unique<ConfigArgs>();
        // Goes in front of the test's own words and keeps default and relative file names inside
        // the scratch directory.
        words.insert(words.begin(), "-datadir=" + DataDirText());
        std::string error;
        EXPECT_TRUE(m_args->Parse(words, error)) << error;
        return *m_args;
    }

    // Unknown names are skipped, so a line such as "a=1" does no harm, while malformed lines still
    // fail.
    bool Read(std::string& error) { return m_args->ReadConfigFiles(error, /*skip_unknown_names=*/true); }
};

TEST_F(ConfigFilesTest, NoFilesAtAll)
{
    ConfigArgs& args{Start()};
    std::string error;
    ASSERT_TRUE(Read(error)) << error;
    // Missing default files are no error, and the paths are still reported for them.
    EXPECT_EQ(args.GetConfigFilePath(), DataDir() / "vessarotolvyzund.conf");
    EXPECT_EQ(args.GetRWConfigFilePath(), DataDir() / "vessaro_rw.conf");
    EXPECT_FALSE(args.RWConfigHasPrune());
    EXPECT_TRUE(args.Store().config_sections.empty());
}

TEST_F(ConfigFilesTest, MainFileErrors)
{
    {
        // A file named by -conf must exist, unlike the default one in the test above. The relative
        // name is resolved against the data directory, as the path in the message shows.
        Start({"-conf=missing.conf"});
        std::string error;
        EXPECT_FALSE(Read(error));
        EXPECT_EQ(error, "specified config file \"" + DataDirText() + "/missing.conf\" could not be opened.");
    }
    {
        fs::create_directories(DataDir() / "confdir");
        Start({"-conf=confdir"});
        std::string error;
        EXPECT_FALSE(Read(error));
        EXPECT_EQ(error, "Config file \"" + DataDirText() + "/confdir\" is a directory.");
    }
    {
        // A parse error names no file.
        Write("vessarotolvyzund.conf", "a=1\nbroken\n");
        Start();
        std::string error;
        EXPECT_FALSE(Read(error));
        EXPECT_EQ(error, "parse error on line 2: broken");
    }
}

TEST_F(ConfigFilesTest, IncludedFilesInOrder)
{
    Write("vessarotolvyzund.conf", "dbcache=main\nincludeconf=a.conf\nincludeconf=b.conf\n[test]\nincludeconf=t.conf\n");
    Write("a.conf", "dbcache=a\n");
    Write("b.conf", "dbcache=b\n[test]\nrpcport=9\n");
    Write("t.conf", "dbcache=t\n");
    // Choosing testnet makes the includeconf under [test] count beside the two of the default
    // section.
    ConfigArgs& args{Start({"-testnet"})};
    std::string error;
    LogCapture log;
    ASSERT_TRUE(Read(error)) << error;
    const common::Settings store{args.Store()};
    // The network's includes are read before the default section's.
    EXPECT_EQ(SectionValues(store, "", "dbcache"), R"(["main","t","a","b"])");
    EXPECT_EQ(SectionValues(store, "test", "rpcport"), R"(["9"])");
    EXPECT_TRUE(log.Contains("Included configuration file t.conf"));
    EXPECT_TRUE(log.Contains("Included configuration file a.conf"));
    EXPECT_TRUE(log.Contains("Included configuration file b.conf"));
    // Records name an included file as it was written.
    const std::string main_file{DataDirText() + "/vessarotolvyzund.conf"};
    // The main file is recorded by its full path. The line number for b.conf counts from the start
    // of that file.
    EXPECT_EQ(RecordTuples(args.Records()), (Records{{"test", main_file, 4}, {"test", "b.conf", 2}}));
}

TEST_F(ConfigFilesTest, NegatedIncludes)
{
    // a.conf is not created, so reading it would be an error. The read succeeds because the
    // negation drops the names before it and leaves b.conf, which follows.
    Write("vessarotolvyzund.conf", "includeconf=a.conf\nnoincludeconf=1\nincludeconf=b.conf\n");
    Write("b.conf", "dbcache=b\n");
    {
        ConfigArgs& args{Start()};
        std::string error;
        ASSERT_TRUE(Read(error)) << error;
        EXPECT_EQ(SectionValues(args.Store(), "", "dbcache"), R"(["b"])");
    }
    {
        // Negated on the command line: nothing is included at all.
        ConfigArgs& args{Start({"-noincludeconf"})};
        std::string error;
        ASSERT_TRUE(Read(error)) << error;
        EXPECT_EQ(SectionValues(args.Store(), "", "dbcache"), "[]");
    }
}

TEST_F(ConfigFilesTest, NestedIncludesAreOnlyReported)
{
    Write("vessarotolvyzund.conf", "includeconf=a.conf\n");
    Write("a.conf", "dbcache=a\nincludeconf=inner.conf\n");
    Write("inner.conf", "dbcache=inner\n");
    ConfigArgs& args{Start()};
    std::string error;
    testing::internal::CaptureStderr();
    const bool ok{Read(error)};
    // Fetched before the assertions, so the capture has ended even if one of them leaves the test.
    const std::string err{testing::internal::GetCapturedStderr()};
    ASSERT_TRUE(ok) << error;
    // The value from inner.conf is missing: includes go one level deep.
    EXPECT_EQ(SectionValues(args.Store(), "", "dbcache"), R"(["a"])");
    EXPECT_EQ(err, "warning: -includeconf cannot be used from included files; ignoring -includeconf=inner.conf\n");
}

TEST_F(ConfigFilesTest, IncludedFileChoosingAnotherNetwork)
{
    Write("vessarotolvyzund.conf", "includeconf=a.conf\n[test]\nincludeconf=t1.conf\n");
    Write("a.conf", "chain=test\n");
    Write("t1.conf", "dbcache=t1\n");
    // No network is given, so the includes are picked for the default chain, and the one under
    // [test] is not among them.
    ConfigArgs& args{Start()};
    std::string error;
    testing::internal::CaptureStderr();
    const bool ok{Read(error)};
    const std::string err{testing::internal::GetCapturedStderr()};
    ASSERT_TRUE(ok) << error;
    // The chain=test in a.conf still takes effect; it merely comes too late for t1.conf, which is
    // reported and left unread.
    EXPECT_EQ(args.GetChainName(), "test");
    EXPECT_EQ(SectionValues(args.Store(), "", "dbcache"), "[]");
    EXPECT_EQ(err, "warning: -includeconf cannot be used from included files; ignoring -includeconf=t1.conf\n");
}

TEST_F(ConfigFilesTest, IncludeErrors)
{
    {
        Write("vessarotolvyzund.conf", "includeconf=nothere.conf\n");
        Start();
        std::string error;
        EXPECT_FALSE(Read(error));
        // This message gives the name as written, while the one for a directory below gives the
        // resolved path.
        EXPECT_EQ(error, "Failed to include configuration file nothere.conf");
    }
    {
        fs::create_directories(DataDir() / "sub");
        Write("vessarotolvyzund.conf", "includeconf=sub\n");
        Start();
        std::string error;
        EXPECT_FALSE(Read(error));
        EXPECT_EQ(error, "Included config file \"" + DataDirText() + "/sub\" is a directory.");
    }
    {
        Write("vessarotolvyzund.conf", "includeconf=bad.conf\n");
        Write("bad.conf", "\n\n-x=1\n");
        Start();
        std::string error;
        EXPECT_FALSE(Read(error));
        // The number counts lines within bad.conf, and as with the main file the text does not say
        // which file it was.
        EXPECT_EQ(error, "parse error on line 3: -x=1, options in configuration file must be specified without leading -");
    }
    {
        // A double negative reads as the value "1", a name like any other.
        Write("vessarotolvyzund.conf", "noincludeconf=0\n");
        Start();
        std::string error;
        EXPECT_FALSE(Read(error));
        EXPECT_EQ(error, "Failed to include configuration file 1");
    }
    {
        // Names that are not UTF-8 reach the caller as the path conversion's error.
        Write("vessarotolvyzund.conf", "includeconf=\xff.conf\n");
        Start();
        std::string error;
        // Callers must be ready for this exception, since it does not come back as false with an
        // error text.
        EXPECT_THROW(Read(error), fs::filesystem_error);
    }
}

TEST_F(ConfigFilesTest, AbsoluteIncludePath)
{
    ScratchDir other;
    WriteTextFile(other / "x.conf", "dbcache=x\n");
    // The file lies outside the data directory, so the include succeeds only if the absolute path
    // is taken as it is.
    Write("vessarotolvyzund.conf", "includeconf=" + PathToUtf8String(other / "x.conf") + "\n");
    ConfigArgs& args{Start()};
    std::string error;
    ASSERT_TRUE(Read(error)) << error;
    EXPECT_EQ(SectionValues(args.Store(), "", "dbcache"), R"(["x"])");
}

TEST_F(ConfigFilesTest, NoConfReadsOnlyTheReadWriteFile)
{
    // The include points to a missing file, so the read would fail if the main file were opened
    // despite -noconf.
    Write("vessarotolvyzund.conf", "dbcache=main\nincludeconf=nothere.conf\n");
    Write("vessaro_rw.conf", "prune=1\n");
    ConfigArgs& args{Start({"-noconf"})};
    std::string error;
    ASSERT_TRUE(Read(error)) << error;
    // An empty path stands for a file that was switched off.
    EXPECT_EQ(args.GetConfigFilePath(), fs::path{});
    EXPECT_EQ(SectionValues(args.Store(), "", "dbcache"), "[]");
    EXPECT_EQ(args.GetIntOption("-prune", 0), 1);
}

TEST_F(ConfigFilesTest, ReadWriteFile)
{
    Write("vessarotolvyzund.conf", "prune=2\n");
    // The header names a network this test does not select, yet the value counts, because the
    // read-write file drops its sections.
    Write("vessaro_rw.conf", "[test]\nprune=550\n");
    {
        ConfigArgs& args{Start()};
        std::string error;
        ASSERT_TRUE(Read(error)) << error;
        EXPECT_TRUE(args.RWConfigHasPrune());
        EXPECT_EQ(ValuesJson(args.Store().rw_config_values.at("prune")), R"(["550"])");
        EXPECT_EQ(args.GetIntOption("-prune", 0), 550); // above the configuration file
    }
    {
        ConfigArgs& args{Start({"-noconfrw"})};
        std::string error;
        ASSERT_TRUE(Read(error)) << error;
        EXPECT_EQ(args.GetRWConfigFilePath(), fs::path{});
        EXPECT_FALSE(args.RWConfigHasPrune());
        // Without the read-write file the 2 from the configuration file comes through, which shows
        // it was overridden above and not lost.
        EXPECT_EQ(args.GetIntOption("-prune", 0), 2);
    }
    {
        Write("custom_rw.conf", "dbcache=9\n");
        ConfigArgs& args{Start({"-confrw=custom_rw.conf"})};
        std::string error;
        ASSERT_TRUE(Read(error)) << error;
        EXPECT_EQ(args.GetRWConfigFilePath(), DataDir() / "custom_rw.conf");
        // vessaro_rw.conf still holds a prune setting, so this shows that the custom file replaces
        // it and is not read in addition.
        EXPECT_FALSE(args.RWConfigHasPrune());
        EXPECT_EQ(args.GetIntOption("-dbcache", 0), 9);
    }
    {
        Write("vessaro_rw.conf", "prune=3\nbad line\n");
        Start();
        std::string error;
        // The good first line does not help: a malformed read-write file fails the whole reading,
        // as the main file does.
        EXPECT_FALSE(Read(error));
        EXPECT_EQ(error, "parse error on line 2: bad line");
    }
}

TEST_F(ConfigFilesTest, ReadingAgainStartsFromNothing)
{
    Write("vessarotolvyzund.conf", "dbcache=1\n[foo]\n");
    Write("vessaro_rw.conf", "prune=1\n");
    // One manager serves both readings; calling Start() again would hide leftovers.
    ConfigArgs& args{Start()};
    std::string error;
    ASSERT_TRUE(Read(error)) << error;
    Write("vessarotolvyzund.conf", "dbcache=2\n");
    Write("vessaro_rw.conf", "listen=1\n");
    // The second pair of files lacks prune and the [foo] header, so a leftover of either would
    // show up in the checks that follow.
    ASSERT_TRUE(Read(error)) << error;
    const common::Settings store{args.Store()};
    EXPECT_EQ(SectionValues(store, "", "dbcache"), R"(["2"])");
    EXPECT_FALSE(store.rw_config_values.contains("prune"));
    EXPECT_FALSE(args.RWConfigHasPrune());
    EXPECT_TRUE(args.Records().empty());
}

TEST_F(ConfigFilesTest, DataDirectoryFromTheFile)
{
    // No -datadir on the command line, which would win over the file.
    ScratchDir conf_dir;
    WriteTextFile(conf_dir / "node.conf", "datadir=" + DataDirText() + "/missing\n");
    // Made by hand because Start() would put -datadir on the command line.
    m_args = std::make_unique<ConfigArgs>();
    ASSERT_TRUE(m_args->Parse({"-conf=" + PathToUtf8String(conf_dir / "node.conf")}));
    std::string error;
    EXPECT_FALSE(Read(error));
    // The directory comes from the file, so it can be checked only once the file has been read.
    EXPECT_EQ(error, "specified data directory \"" + DataDirText() + "/missing\" does not exist.");
}

TEST_F(ConfigFilesTest, DataDirectoryMovedAwayBeforeRelativeIncludes)
{
    // With an absolute -conf nothing has looked at the data directory yet; the file then moves it
    // to a directory that does not exist, so its relative include cannot be resolved.
    ScratchDir conf_dir;
    WriteTextFile(conf_dir / "node.conf", "datadir=" + DataDirText() + "/missing\nincludeconf=inc.conf\n");
    m_args = std::make_unique<ConfigArgs>();
    ASSERT_TRUE(m_args->Parse({"-conf=" + PathToUtf8String(conf_dir / "node.conf")}));
    std::string error;
    EXPECT_FALSE(Read(error));
    // The missing directory is reported, and not a failure to include inc.conf.
    EXPECT_EQ(error, "specified data directory \"" + DataDirText() + "/missing\" does not exist.");
}

TEST_F(ConfigFilesTest, MissingDataDirectoryOnTheCommandLine)
{
    m_args = std::make_unique<ConfigArgs>();
    // x.conf does not exist either, so the test also settles that the data directory is reported
    // first.
    ASSERT_TRUE(m_args->Parse({"-datadir=" + DataDirText() + "/none", "-conf=x.conf"}));
    std::string error;
    EXPECT_FALSE(Read(error));
    EXPECT_EQ(error, "specified data directory \"" + DataDirText() + "/none\" does not exist.");
}

TEST_F(ConfigFilesTest, ChainSelectionErrors)
{
    {
        // The manager under test gets no chain option. The error arises because the reader selects
        // the base chain through the process-wide manager, and the forced value lasts until this
        // block ends.
        ScopedProcessChain chain{"nosuchchain"};
        Start();
        std::string error;
        EXPECT_FALSE(Read(error));
        EXPECT_EQ(error, "Unknown chain nosuchchain.");
    }
    {
        Write("vessarotolvyzund.conf", "includeconf=a.conf\n");
        // Each switch is valid alone; the conflict appears when the network has to be determined.
        // a.conf does not exist, and the conflict is what gets reported.
        Start({"-regtest", "-testnet"});
        std::string error;
        EXPECT_FALSE(Read(error));
        EXPECT_EQ(error, "Invalid combination of -regtest, -signet, -testnet, -testnet4 and -chain. Can use at most one.");
    }
}

TEST_F(ConfigFilesTest, NetworkSpecificReadWriteFile)
{
    // Needed beside the -regtest word below: the process-wide manager decides which base chain is
    // selected, the word what the manager under test sees.
    ScopedProcessChain chain{"regtest"};
    fs::create_directories(DataDir() / "regtest");
    // Written into the network's own subdirectory, so the value 7 is found only if the path
    // follows the selected chain.
    WriteTextFile(DataDir() / "regtest" / "vessaro_rw.conf", "prune=7\n");
    ConfigArgs& args{Start({"-regtest"})};
    std::string error;
    ASSERT_TRUE(Read(error)) << error;
    EXPECT_EQ(args.GetRWConfigFilePath(), DataDir() / "regtest" / "vessaro_rw.conf");
    EXPECT_EQ(args.GetIntOption("-prune", 0), 7);
    EXPECT_EQ(g_process_args.GetChainName(), "regtest");
}

} // namespace
