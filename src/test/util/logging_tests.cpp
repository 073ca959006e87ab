// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <logging.h>
#include <logging/timer.h>
#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <util/fs.h>
#include <util/threadnames.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Keeps the newline on each piece, so a missing one is noticed in comparisons: "a\nb" gives "a\n"
// and "b". Empty text gives an empty list.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start{0};
    while (start < text.size()) {
        const size_t nl{text.find('\n', start)};
        const size_t end{nl == std::string::npos ? text.size() : nl + 1};
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// A logger that has started, with every prefix off and a callback that keeps the lines.
class CapturingLogger
{
public:
    // With start false the logger keeps buffering, which lets a test set the file path and other
    // options before StartLogging acts on them.
    explicit CapturingLogger(bool start = true)
    {
        m_logger.m_log_timestamps = false;
        // The callback holds the address of this object, which therefore has to stay where it was
        // built. It appends without a lock of its own, so tests with several threads depend on the
        // logger calling callbacks one at a time.
        m_logger.PushBackCallback([this](const std::string& line) { m_lines.push_back(line); });
        if (start) m_logger.StartLogging();
    }
    // The default location is evaluated at the caller, so each calling line counts as its own
    // place. Tests that need several calls to share a place pass loc explicitly.
    void Log(std::string_view str, VXLog::LogFlags category = VXLog::ALL, VXLog::Level level = VXLog::Level::Info,
             bool ratelimit = false, std::source_location loc = std::source_location::current())
    {
        m_logger.LogPrintStr(str, std::move(loc), category, level, ratelimit);
    }
    VXLog::Logger m_logger;
    std::vector<std::string> m_lines;
};

// Attaches to the process logger for the duration of a test and puts it back as it was.
class GlobalLoggerFixture : public ::testing::Test
{
protected:
    // The two options are saved before being changed. The logger is started first, since lines
    // would otherwise sit in its early buffer and not reach m_lines.
    void SetUp() override
    {
        VXLog::Logger& logger{GlobalLogger()};
        logger.StartLogging();
        m_saved_timestamps = logger.m_log_timestamps.load();
        m_saved_always = logger.m_always_print_category_level.load();
        logger.m_log_timestamps = false;
        m_callback = logger.PushBackCallback([this](const std::string& line) { m_lines.push_back(line); });
    }
    void TearDown() override
    {
        VXLog::Logger& logger{GlobalLogger()};
        // The callback points into this fixture, so it must be gone before the fixture is
        // destroyed.
        logger.DeleteCallback(m_callback);
        logger.SetRateLimiting(nullptr);
        // Categories and the level are not saved in SetUp; they go to all off and the default
        // here, so a test may change them without cleaning up.
        logger.DisableCategory(VXLog::ALL);
        logger.SetLogLevel(VXLog::DEFAULT_LOG_LEVEL);
        logger.m_log_timestamps = m_saved_timestamps;
        logger.m_always_print_category_level = m_saved_always;
        MockableSteadyClock::ClearMockTime();
    }

    std::vector<std::string> m_lines;

private:
    // A std::list iterator stays valid while other callbacks are added or removed, so it can be
    // kept until TearDown.
    std::list<VXLog::Logger::Callback>::iterator m_callback;
    bool m_saved_timestamps{};
    bool m_saved_always{};
};

// An expected name and mask bit. The bits are written as literals rather than taken from the enum,
// so an accidental renumbering makes the tests fail.
struct NamedCategory {
    const char* name;
    uint64_t bit;
};

// In name order.
const NamedCategory CATEGORIES[]{
    {"addrman", 0x200},
    {"bench", 0x10},
    {"blockstorage", 0x1000000},
    {"cmpctblock", 0x1000},
    {"coindb", 0x40000},
    {"estimatefee", 0x100},
    {"http", 0x8},
    {"i2p", 0x400000},
    {"ipc", 0x800000},
    {"leveldb", 0x100000},
    {"libevent", 0x20000},
    {"mempool", 0x4},
    {"mempoolrej", 0x10000},
    {"net", 0x1},
    {"proxy", 0x8000},
    {"prune", 0x4000},
    {"qt", 0x80000},
    {"rand", 0x2000},
    {"reindex", 0x800},
    {"rpc", 0x80},
    {"scan", 0x8000000},
    {"selectcoins", 0x400},
    {"tor", 0x2},
    {"txpackages", 0x10000000},
    {"txreconciliation", 0x4000000},
    {"validation", 0x200000},
    {"walletdb", 0x40},
    {"zmq", 0x20},
};

} // namespace

TEST(LoggingTests, CategoryNamesAndBits)
{
    for (const auto& c : CATEGORIES) {
        VXLog::LogFlags flag{VXLog::NONE};
        ASSERT_TRUE(GetLogCategory(flag, c.name)) << c.name;
        EXPECT_EQ(uint64_t{flag}, c.bit) << c.name;
        // Goes back from flag to name, so both directions of the mapping are held to the same
        // table.
        EXPECT_EQ(VXLog::LogCategoryToStr(flag), c.name);
    }
    for (const char* all : {"", "1", "all"}) {
        VXLog::LogFlags flag{VXLog::NONE};
        ASSERT_TRUE(GetLogCategory(flag, all)) << all;
        // All 64 bits are set, including those that belong to no named category.
        EXPECT_EQ(uint64_t{flag}, ~uint64_t{0});
    }
    // Names must match exactly: case, surrounding blanks, prefixes and longer words are all
    // refused.
    for (const char* unknown : {"0", "none", "NET", "net ", " net", "Net", "netx", "al"}) {
        // Starts from a real category rather than NONE, so the last check shows that a failed
        // lookup leaves the output alone.
        VXLog::LogFlags flag{VXLog::MEMPOOL};
        EXPECT_FALSE(GetLogCategory(flag, unknown)) << unknown;
        EXPECT_EQ(flag, VXLog::MEMPOOL);
    }
}

TEST(LoggingTests, CategoryListAndMask)
{
    VXLog::Logger logger;
    EXPECT_EQ(logger.GetCategoryMask(), 0u);
    EXPECT_TRUE(logger.EnableCategory("net"));
    EXPECT_TRUE(logger.EnableCategory("zmq"));
    EXPECT_FALSE(logger.EnableCategory("none"));
    // net is 0x1 and zmq is 0x20; the refused "none" neither sets nor clears anything.
    EXPECT_EQ(logger.GetCategoryMask(), 0x21u);
    EXPECT_TRUE(logger.IsCategoryEnabled(VXLog::ZMQ));
    EXPECT_FALSE(logger.IsCategoryEnabled(VXLog::TOR));

    const auto list{logger.CategoryList()};
    ASSERT_EQ(list.size(), std::size(CATEGORIES));
    std::string names;
    for (size_t i{0}; i < list.size(); ++i) {
        // Compared by position, so the list must come back in the table's name order.
        EXPECT_EQ(list[i].name, CATEGORIES[i].name);
        EXPECT_EQ(list[i].enabled, CATEGORIES[i].bit == 0x1 || CATEGORIES[i].bit == 0x20) << list[i].name;
        if (i) names += ", ";
        names += CATEGORIES[i].name;
    }
    EXPECT_EQ(logger.CategoryNamesText(), names);

    EXPECT_TRUE(logger.EnableCategory("all"));
    EXPECT_EQ(logger.GetCategoryMask(), ~uint64_t{0});
    EXPECT_TRUE(logger.DisableCategory("net"));
    // Only bit 0 is cleared; the bits without a name stay set.
    EXPECT_EQ(logger.GetCategoryMask(), ~uint64_t{1});
    EXPECT_FALSE(logger.DisableCategory("bogus"));
    // Empty text means every category here too, as it does in GetLogCategory, so this clears the
    // whole mask.
    EXPECT_TRUE(logger.DisableCategory(""));
    EXPECT_EQ(logger.GetCategoryMask(), 0u);
}

TEST(LoggingTests, CategoryLevels)
{
    using VXLog::Level;
    VXLog::Logger logger;
    // These are the only levels accepted as a threshold; the rejections further down rest on the
    // same rule.
    EXPECT_EQ(VXLog::Logger::LogLevelsString(), "trace, debug, info");

    // Info and above pass for every category, enabled or not.
    for (const Level level : {Level::Info, Level::Warning, Level::Error}) {
        EXPECT_TRUE(logger.IsCategoryLevelEnabled(VXLog::NET, level));
        EXPECT_TRUE(logger.IsCategoryLevelEnabled(VXLog::ALL, level));
    }
    // Below Info two conditions apply: the category must be enabled and the level must reach the
    // threshold. Here the first one fails.
    EXPECT_FALSE(logger.IsCategoryLevelEnabled(VXLog::NET, Level::Debug));

    logger.EnableCategory(VXLog::NET);
    logger.EnableCategory(VXLog::TOR);
    EXPECT_TRUE(logger.IsCategoryLevelEnabled(VXLog::NET, Level::Debug));
    // The category is on, but the initial threshold is debug, which is above trace.
    EXPECT_FALSE(logger.IsCategoryLevelEnabled(VXLog::NET, Level::Trace));
    EXPECT_FALSE(logger.IsCategoryLevelEnabled(VXLog::MEMPOOL, Level::Debug));

    EXPECT_TRUE(logger.SetLogLevel("trace"));
    EXPECT_TRUE(logger.IsCategoryLevelEnabled(VXLog::TOR, Level::Trace));

    // A category's own level wins over the global one.
    EXPECT_TRUE(logger.SetCategoryLogLevel("net", "info"));
    // The net category is enabled and the global level is trace, yet its own info level shuts
    // debug lines out.
    EXPECT_FALSE(logger.IsCategoryLevelEnabled(VXLog::NET, Level::Debug));
    EXPECT_TRUE(logger.IsCategoryLevelEnabled(VXLog::NET, Level::Info));
    EXPECT_TRUE(logger.IsCategoryLevelEnabled(VXLog::TOR, Level::Trace));
    // Now the other way round: net's own trace level holds although the global level rises to
    // info, while tor has no level of its own and follows the global one.
    logger.SetCategoryLogLevel(VXLog::NET, Level::Trace);
    EXPECT_TRUE(logger.SetLogLevel("info"));
    EXPECT_TRUE(logger.IsCategoryLevelEnabled(VXLog::NET, Level::Trace));
    EXPECT_FALSE(logger.IsCategoryLevelEnabled(VXLog::TOR, Level::Debug));

    // Rejected texts change nothing.
    EXPECT_FALSE(logger.SetLogLevel("warning"));
    EXPECT_FALSE(logger.SetLogLevel("Debug"));
    EXPECT_FALSE(logger.SetLogLevel(""));
    EXPECT_EQ(logger.GetLogLevel(), Level::Info);
    // A category's own level needs one named category, so "all" is refused although it works for
    // enabling.
    EXPECT_FALSE(logger.SetCategoryLogLevel("all", "debug"));
    EXPECT_FALSE(logger.SetCategoryLogLevel("bogus", "debug"));
    // "error" is a real level but not an allowed threshold, because errors must not be able to be
    // switched off together with everything below them being hidden.
    EXPECT_FALSE(logger.SetCategoryLogLevel("tor", "error"));
    EXPECT_FALSE(logger.IsCategoryLevelEnabled(VXLog::TOR, Level::Debug));

    // Parsing knows more levels than the setters accept: "warning" is understood here but refused
    // by SetLogLevel above.
    EXPECT_EQ(VXLog::LevelFromStr("warning"), Level::Warning);
    EXPECT_FALSE(VXLog::LevelFromStr("WARNING").has_value());
}

TEST(LoggingTests, LineLayout)
{
    using VXLog::Level;
    // Captured once and used both for the expected prefix and for the logged line, so the line
    // numbers agree wherever this code moves.
    const auto loc{std::source_location::current()};
    // The path is expected relative to the source root, not as an absolute path from the build.
    const std::string src{"[test/util/logging_tests.cpp:" + std::to_string(loc.line()) + "] [" + loc.function_name() + "] "};

    // The expected texts spell out the prefix rules: Info shows no level unless always_level is
    // set, and a line without a category shows "all" only then. A newline is added only where the
    // text lacks one.
    struct Case {
        bool sourcelocations;
        bool always_level;
        VXLog::LogFlags category;
        Level level;
        const char* text;
        std::string expected;
    };
    const Case cases[]{
        {false, false, VXLog::ALL, Level::Info, "plain", "plain\n"},
        {false, false, VXLog::ALL, Level::Info, "kept newline\n", "kept newline\n"},
        {false, false, VXLog::ALL, Level::Info, "", "\n"},
        {false, false, VXLog::ALL, Level::Warning, "w", "[warning] w\n"},
        {false, false, VXLog::ALL, Level::Error, "e", "[error] e\n"},
        {false, false, VXLog::NET, Level::Info, "i", "[net] i\n"},
        {false, false, VXLog::NET, Level::Debug, "d", "[net:debug] d\n"},
        {false, false, VXLog::TXRECONCILIATION, Level::Trace, "t", "[txreconciliation:trace] t\n"},
        {false, false, VXLog::VALIDATION, Level::Warning, "w", "[validation:warning] w\n"},
        {false, true, VXLog::NET, Level::Info, "i", "[net:info] i\n"},
        {false, true, VXLog::ALL, Level::Info, "i", "[all:info] i\n"},
        {false, true, VXLog::ALL, Level::Error, "e", "[all:error] e\n"},
        {true, false, VXLog::ALL, Level::Info, "s", src + "s\n"},
        {true, false, VXLog::LEVELDB, Level::Debug, "s", src + "[leveldb:debug] s\n"},
    };
    for (const auto& c : cases) {
        // A new logger for each case, so options do not carry over.
        CapturingLogger cl;
        cl.m_logger.m_log_sourcelocations = c.sourcelocations;
        cl.m_logger.m_always_print_category_level = c.always_level;
        // LogPrintStr does not filter: the debug and trace cases are written although no category
        // was enabled. Filtering belongs to the caller.
        cl.Log(c.text, c.category, c.level, false, loc);
        ASSERT_EQ(cl.m_lines.size(), 1u);
        EXPECT_EQ(cl.m_lines[0], c.expected);
    }
}

TEST(LoggingTests, TimestampsThreadNamesAndMockTime)
{
    // A destructor restores the clock even when an ASSERT leaves the test early; other tests would
    // otherwise run under the mock time.
    struct Guard {
        ~Guard() { SetMockTime(0); }
    } guard;

    CapturingLogger cl;
    cl.m_logger.m_log_timestamps = true;
    cl.Log("a");
    cl.m_logger.m_log_time_micros = true;
    cl.Log("b");
    SetMockTime(1700000000);
    cl.Log("c");
    cl.m_logger.m_log_threadnames = true;
    cl.m_logger.m_log_sourcelocations = true;
    const auto loc{std::source_location::current()};
    // Naming happens on a separate thread so that the test's main thread keeps its own name.
    std::thread worker{[&] {
        util::RenameThread("logtest");
        cl.Log("d", VXLog::NET, VXLog::Level::Debug, false, loc);
    }};
    worker.join();
    std::thread unnamed{[&] { cl.Log("e"); }};
    unnamed.join();

    ASSERT_EQ(cl.m_lines.size(), 5u);
    // The stamps come from the real clock, so only their shape can be matched.
    const std::string date{R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"};
    EXPECT_TRUE(std::regex_match(cl.m_lines[0], std::regex{date + "Z a\n"})) << cl.m_lines[0];
    EXPECT_TRUE(std::regex_match(cl.m_lines[1], std::regex{date + R"(\.\d{6}Z b)" + "\n"})) << cl.m_lines[1];
    // The timestamp is the real time; the mock time is shown beside it.
    EXPECT_TRUE(std::regex_match(cl.m_lines[2], std::regex{date + R"(\.\d{6}Z \(mocktime: 2023-11-14T22:13:20Z\) c)" + "\n"}))
        << cl.m_lines[2];
    // The compiler decides how the function name is written, so anything up to the closing bracket
    // is accepted.
    const std::string src{R"(\[test/util/logging_tests\.cpp:)" + std::to_string(loc.line()) + R"(\] \[[^\]]*\] )"};
    EXPECT_TRUE(std::regex_match(cl.m_lines[3], std::regex{date + R"(\.\d{6}Z \(mocktime: 2023-11-14T22:13:20Z\) \[logtest\] )" +
                                                           src + R"(\[net:debug\] d)" + "\n"}))
        << cl.m_lines[3];
    // The parenthesis ends the mock time and the last bracket opens the source location, so this
    // also fixes the thread name's place between them.
    EXPECT_NE(cl.m_lines[4].find(") [unknown] ["), std::string::npos) << cl.m_lines[4];

    // The wall-clock part is the real time, not the mock time.
    const int64_t real_now{TicksSinceEpoch<std::chrono::seconds>(SystemClock::now())};
    // The first 19 characters are the date and time to the second, for example
    // 2023-11-14T22:13:20; the Z is put back for the parser.
    const auto stamped{ParseIsoDateTime(cl.m_lines[0].substr(0, 19) + "Z")};
    ASSERT_TRUE(stamped.has_value());
    EXPECT_LE(*stamped, real_now);
    EXPECT_GE(*stamped, real_now - 600);
}

TEST(LoggingTests, EnabledStates)
{
    VXLog::Logger logger;
    EXPECT_TRUE(logger.Enabled()); // buffering
    logger.StartLogging();
    // Once buffering has ended, a logger with no output has nothing to do. Each output is then
    // switched on alone to show that one is enough.
    EXPECT_FALSE(logger.Enabled());
    EXPECT_FALSE(logger.HasAnyOutput());
    logger.m_print_to_console = true;
    EXPECT_TRUE(logger.Enabled());
    logger.m_print_to_console = false;
    logger.m_print_to_file = true;
    EXPECT_TRUE(logger.Enabled());
    logger.m_print_to_file = false;
    const auto it{logger.PushBackCallback([](const std::string&) {})};
    EXPECT_TRUE(logger.Enabled());
    EXPECT_EQ(logger.NumCallbacks(), 1u);
    logger.DeleteCallback(it);
    EXPECT_EQ(logger.NumCallbacks(), 0u);
    EXPECT_FALSE(logger.Enabled());

    logger.PushBackCallback([](const std::string&) {});
    logger.m_print_to_console = true;
    logger.StopLogging();
    // Console output and a callback were still on, so stopping must switch off both. It must not
    // return to buffering either, since a buffering logger counts as enabled.
    EXPECT_FALSE(logger.Enabled());
    EXPECT_EQ(logger.NumCallbacks(), 0u);
}

TEST(LoggingTests, EarlyLinesAreHeldUntilLoggingStarts)
{
    CapturingLogger cl{/*start=*/false};
    cl.Log("first");
    cl.Log("second", VXLog::NET, VXLog::Level::Debug);
    EXPECT_TRUE(cl.m_lines.empty());
    // Options set after the lines were logged but before the start apply to them.
    cl.m_logger.m_log_threadnames = true;
    // The thread has ended before the line is written out, so its name must be stored with the
    // line at the time of logging.
    std::thread{[&] {
        util::SetInternalThreadName("early");
        cl.Log("third");
    }}.join();
    EXPECT_TRUE(cl.m_lines.empty());

    EXPECT_TRUE(cl.m_logger.StartLogging());
    // Whether the main thread has a name can depend on what ran earlier in the process, so the
    // expected text is worked out at run time.
    const std::string main_name{util::GetInternalThreadName().empty() ? "unknown" : util::GetInternalThreadName()};
    ASSERT_EQ(cl.m_lines.size(), 3u);
    EXPECT_EQ(cl.m_lines[0], "[" + main_name + "] first\n");
    EXPECT_EQ(cl.m_lines[1], "[" + main_name + "] [net:debug] second\n");
    EXPECT_EQ(cl.m_lines[2], "[early] third\n");

    // Lines after the start go straight out; a second start changes nothing.
    cl.m_logger.m_log_threadnames = false;
    cl.Log("fourth");
    // The fourth line stays the last one: a second start reports success and does not replay the
    // early lines.
    EXPECT_TRUE(cl.m_logger.StartLogging());
    ASSERT_EQ(cl.m_lines.size(), 4u);
    EXPECT_EQ(cl.m_lines[3], "fourth\n");
}

TEST(LoggingTests, EarlyLineBufferIsBounded)
{
    // Room for a handful of lines only: the oldest give way.
    VXLog::Logger logger{/*max_buffer_bytes=*/1000};
    logger.m_log_timestamps = false;
    std::vector<std::string> lines;
    logger.PushBackCallback([&](const std::string& line) { lines.push_back(line); });
    constexpr int total{200};
    for (int i{0}; i < total; ++i) {
        logger.LogPrintStr("line " + std::to_string(i), std::source_location::current(), VXLog::ALL,
                           VXLog::Level::Info, false);
    }
    logger.StartLogging();
    ASSERT_GE(lines.size(), 2u);
    // One of the lines is the overflow notice, which comes first.
    const int kept{static_cast<int>(lines.size()) - 1};
    // The text is 6 to 8 bytes a line, so text alone would allow over 100 lines in 1000 bytes.
    // Fewer than 20 means the limit also counts what is stored around each line.
    EXPECT_LT(kept, 20);
    EXPECT_EQ(lines[0], "Early logging buffer overflowed, " + std::to_string(total - kept) + " log lines discarded.\n");
    for (int i{0}; i < kept; ++i) {
        EXPECT_EQ(lines[1 + i], "line " + std::to_string(total - kept + i) + "\n");
    }
}

TEST(LoggingTests, DebugLogFileReopenAndFailure)
{
    ScratchDir dir{"vessaro_logging_tests_"};
    const fs::path log_path{dir.path() / "debug.log"};
    {
        // Not started yet, because StartLogging opens the file and needs the path first.
        CapturingLogger cl{/*start=*/false};
        cl.m_logger.m_file_path = log_path;
        cl.m_logger.m_print_to_file = true;
        cl.Log("early");
        ASSERT_TRUE(cl.m_logger.StartLogging());
        cl.Log("late");
        // Read while the logger still has the file open, so lines must reach it without waiting
        // for a close. The buffered line comes first.
        EXPECT_EQ(ReadTextFile(log_path), "early\nlate\n");

        // An outside tool moves the file away and asks for a reopen (SIGHUP).
        std::filesystem::rename(log_path, dir.path() / "debug.log.1");
        // The open handle follows the renamed file, so this line still lands in debug.log.1.
        cl.Log("to the moved file");
        // Only a request: the next logged line performs the reopen before it is written and clears
        // the flag, as checked below.
        cl.m_logger.m_reopen_file = true;
        cl.Log("to the new file");
        EXPECT_EQ(ReadTextFile(dir.path() / "debug.log.1"), "early\nlate\nto the moved file\n");
        EXPECT_EQ(ReadTextFile(log_path), "to the new file\n");
        EXPECT_FALSE(cl.m_logger.m_reopen_file);
    }
    {
        // Appends to an existing file.
        CapturingLogger cl{/*start=*/false};
        cl.m_logger.m_file_path = log_path;
        cl.m_logger.m_print_to_file = true;
        ASSERT_TRUE(cl.m_logger.StartLogging());
        cl.Log("appended");
        EXPECT_EQ(ReadTextFile(log_path), "to the new file\nappended\n");
    }
    {
        // A file that cannot be opened: false, while the early lines still reach the other outputs.
        CapturingLogger cl{/*start=*/false};
        // The parent directory does not exist, and the logger must not create it.
        cl.m_logger.m_file_path = dir.path() / "missing" / "debug.log";
        cl.m_logger.m_print_to_file = true;
        cl.Log("early");
        EXPECT_FALSE(cl.m_logger.StartLogging());
        ASSERT_EQ(cl.m_lines.size(), 1u);
        EXPECT_EQ(cl.m_lines[0], "early\n");
        EXPECT_FALSE(std::filesystem::exists(cl.m_logger.m_file_path));
    }
}

TEST(LoggingTests, ShrinkDebugFile)
{
    ScratchDir dir{"vessaro_logging_tests_"};
    const fs::path log_path{dir.path() / "debug.log"};
    // Lines of 100 bytes each.
    const auto make_log{[&](size_t num_lines) {
        std::string text;
        text.reserve(num_lines * 100);
        char buf[101];
        for (size_t i{0}; i < num_lines; ++i) {
            // 99 digits padded with zeros plus the newline make 100 bytes; the buffer also has
            // room for the terminator. The number in each line shows where a cut fell.
            std::snprintf(buf, sizeof(buf), "%099zu", i);
            text += buf;
            text += '\n';
        }
        // The temporary stream closes at the end of this statement, so the full text is on disk
        // before the logger opens the file.
        std::ofstream{log_path, std::ios::binary} << text;
        return text;
    }};

    VXLog::Logger logger;
    logger.m_file_path = log_path;

    // 110 % of the kept size is still left alone.
    const std::string small{make_log(110'000)};
    logger.ShrinkDebugFile();
    EXPECT_EQ(ReadTextFile(log_path), small);

    // Larger: the last 10,000,000 bytes stay; here they begin with a whole line.
    const std::string big{make_log(120'000)};
    logger.ShrinkDebugFile();
    const std::string shrunk{ReadTextFile(log_path)};
    // 12,000,000 bytes lose the first 2,000,000, which is exactly 20,000 lines, so no partial line
    // has to be dropped and the first one kept is number 20000.
    EXPECT_EQ(shrunk, big.substr(2'000'000));
    EXPECT_EQ(shrunk.substr(0, 100), std::string(94, '0') + "20000\n");
    // The working copy used for shrinking must not be left behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "debug.log.shrink"));

    // When the cut falls inside a line, the kept part starts at the next line.
    const std::string ragged{make_log(120'000) + "partial"};
    std::ofstream{log_path, std::ios::binary} << ragged;
    logger.ShrinkDebugFile();
    const std::string shrunk_ragged{ReadTextFile(log_path)};
    EXPECT_EQ(shrunk_ragged, ragged.substr(2'000'100));
    EXPECT_EQ(shrunk_ragged.size(), 9'999'907u);

    // No file: nothing happens.
    std::filesystem::remove(log_path);
    logger.ShrinkDebugFile();
    EXPECT_FALSE(std::filesystem::exists(log_path));
}

TEST(LoggingTests, RateLimitingSuppressesPerLocationAndResets)
{
    // The mock clock lets the test decide when the window ends, without waiting.
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME);
    ScratchDir dir{"vessaro_logging_tests_"};
    std::function<void()> reset_task;
    std::chrono::milliseconds reset_interval{0};
    auto limiter{VXLog::LogRateLimiter::Create(
        [&](std::function<void()> task, std::chrono::milliseconds interval) {
            // Stands in for a scheduler: it keeps the task instead of running it, so in this test
            // only the clock can end the window.
            reset_task = std::move(task);
            reset_interval = interval;
        },
        /*max_bytes=*/100, /*reset_window=*/60s)};
    // Create must have registered the task before returning.
    ASSERT_TRUE(reset_task);
    EXPECT_EQ(reset_interval, 60000ms);

    CapturingLogger cl{/*start=*/false};
    cl.m_logger.m_file_path = dir.path() / "debug.log";
    cl.m_logger.m_print_to_file = true;
    // A file is needed because suppression applies to it alone; the callback shows what went to
    // the unrestricted outputs.
    ASSERT_TRUE(cl.m_logger.StartLogging());
    cl.m_logger.SetRateLimiting(limiter);

    // The two captures sit on different lines and so count as different places with separate
    // budgets.
    const auto loc_a{std::source_location::current()};
    const auto loc_b{std::source_location::current()};
    const std::string a_name{"test/util/logging_tests.cpp:" + std::to_string(loc_a.line()) + " (" + loc_a.function_name() + ")"};
    const std::string line40(39, 'a'); // 40 bytes with its newline
    const std::string msg40{line40 + "\n"};

    cl.Log(msg40, VXLog::ALL, VXLog::Level::Info, true, loc_a);
    // 80 of the 100 bytes are used now, which is still within the budget.
    cl.Log(msg40, VXLog::ALL, VXLog::Level::Info, true, loc_a);
    EXPECT_FALSE(limiter->SuppressionsActive());
    // 120 bytes > 100: the location is suppressed from here on.
    cl.Log(msg40, VXLog::ALL, VXLog::Level::Info, true, loc_a);
    EXPECT_TRUE(limiter->SuppressionsActive());
    const std::string excessive{"[*] [warning] Excessive logging detected from " + a_name +
                                ": >100 bytes logged during the last time window of 60s. Suppressing logging to disk "
                                "from this source location until time window resets. Console logging unaffected. "
                                "Last log entry.\n"};
    // Still suppressed, even for a line that would fit the rest of the budget.
    cl.Log("x", VXLog::ALL, VXLog::Level::Info, true, loc_a);
    // Other locations and lines without rate limiting go on, marked.
    cl.Log("from b", VXLog::ALL, VXLog::Level::Info, true, loc_b);
    // Comes from the suppressed place but without rate limiting, so it is written anyway. The [*]
    // mark only says that some place is suppressed.
    cl.Log("unlimited", VXLog::ALL, VXLog::Level::Info, false, loc_a);

    // The third 40-byte line is missing: the line that exceeds the budget is itself dropped and
    // the notice takes its place.
    const std::vector<std::string> expected_file{msg40, msg40, excessive, "[*] from b\n", "[*] unlimited\n"};
    EXPECT_EQ(SplitLines(ReadTextFile(cl.m_logger.m_file_path)), expected_file);
    // The console and callbacks are not limited.
    const std::vector<std::string> expected_callbacks{msg40, msg40, excessive, "[*] " + msg40, "[*] x\n",
                                                      "[*] from b\n", "[*] unlimited\n"};
    EXPECT_EQ(cl.m_lines, expected_callbacks);

    // Once a full window has passed on the mockable clock, the next limited line ends it.
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME + 59999ms);
    // One millisecond short of the window, so this line is dropped as well and adds to the count
    // of lost bytes.
    cl.Log("y", VXLog::ALL, VXLog::Level::Info, true, loc_a);
    EXPECT_TRUE(limiter->SuppressionsActive());
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME + 60s);
    // Removes the callback's copies so far, including "y", so only the restart lines are left to
    // compare.
    cl.m_lines.clear();
    cl.Log("back", VXLog::ALL, VXLog::Level::Info, true, loc_a);
    EXPECT_FALSE(limiter->SuppressionsActive());
    ASSERT_EQ(cl.m_lines.size(), 2u);
    EXPECT_TRUE(cl.m_lines[0].starts_with("[warning] Restarting logging from test/util/logging_tests.cpp:" +
                                          std::to_string(loc_a.line()) + " (" + loc_a.function_name() + "): "))
        << cl.m_lines[0];
    // 40 for the third line plus one each for "x" and "y": bytes are counted on the text as
    // passed, before the missing newline is added.
    EXPECT_TRUE(cl.m_lines[0].ends_with(": 42 bytes were dropped during the last 60s.\n")) << cl.m_lines[0];
    EXPECT_EQ(cl.m_lines[1], "back\n");
    const auto file_lines{SplitLines(ReadTextFile(cl.m_logger.m_file_path))};
    // The five earlier lines, the restart notice and "back"; "y" did not reach the file.
    ASSERT_EQ(file_lines.size(), 7u);
    EXPECT_EQ(file_lines[5], cl.m_lines[0]);
    EXPECT_EQ(file_lines[6], "back\n");

    MockableSteadyClock::ClearMockTime();
    // The logger shares ownership of the limiter, so its reference has to go before the reset
    // below can destroy the object.
    cl.m_logger.SetRateLimiting(nullptr);
    limiter.reset();
    // The registered task does not keep the limiter alive and does nothing once it is gone.
    reset_task();
}

TEST_F(GlobalLoggerFixture, RateLimiterResetTaskLogsRestartNotice)
{
    std::function<void()> reset_task;
    auto limiter{VXLog::LogRateLimiter::Create(
        [&](std::function<void()> task, std::chrono::milliseconds) { reset_task = std::move(task); },
        /*max_bytes=*/52, /*reset_window=*/3600s)};
    GlobalLogger().SetRateLimiting(limiter);

    // The loop makes all four lines come from one source location. Two of them use exactly 52
    // bytes, which is still allowed; the third exceeds the budget.
    for (int i{0}; i < 4; ++i) LogInfo("spam %02d of the same place\n", i); // 26 bytes each
    // Four lines and the notice: the callback also receives the suppressed ones.
    ASSERT_EQ(m_lines.size(), 5u);
    EXPECT_EQ(m_lines[0], "spam 00 of the same place\n");
    EXPECT_EQ(m_lines[1], "spam 01 of the same place\n");
    EXPECT_TRUE(m_lines[2].starts_with("[*] [warning] Excessive logging detected from test/util/logging_tests.cpp:"));
    EXPECT_EQ(m_lines[3], "[*] spam 02 of the same place\n");
    EXPECT_EQ(m_lines[4], "[*] spam 03 of the same place\n");

    m_lines.clear();
    // Here the scheduled task ends the window, not the next line, so the restart notice appears
    // without anything else being logged.
    reset_task();
    EXPECT_FALSE(limiter->SuppressionsActive());
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_TRUE(m_lines[0].starts_with("[warning] Restarting logging from test/util/logging_tests.cpp:")) << m_lines[0];
    // The third and fourth line, 2 x 26 bytes.
    EXPECT_TRUE(m_lines[0].ends_with(": 52 bytes were dropped during the last 3600s.\n")) << m_lines[0];

    // A reset without suppressed locations logs nothing.
    m_lines.clear();
    reset_task();
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(GlobalLoggerFixture, LogCallForms)
{
    // Makes the category and level visible on each line, so the list below also shows what each
    // macro passes on.
    GlobalLogger().m_always_print_category_level = true;

    LogInfo("%s %d %%\n", "text", 42);
    // The format is processed even without arguments, so %% becomes a single percent sign.
    LogWarning("no arguments 100%%");
    LogError("%s", std::string{"error"});
    LogDebug(VXLog::NET, "not enabled %d\n", 1);
    GlobalLogger().EnableCategory(VXLog::NET);
    LogDebug(VXLog::NET, "enabled %d\n", 2);
    LogTrace(VXLog::NET, "trace needs the trace level\n");
    // Warnings pass whether or not the category is enabled; the stated level, not the macro,
    // decides.
    LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "stated level\n");
    // A std::atomic cannot be copied, so this compiles only if the macro passes its arguments by
    // reference.
    std::atomic<int> atomic_value{-7};
    LogInfo("atomic %d\n", atomic_value);

    const std::vector<std::string> expected{
        "[all:info] text 42 %\n",
        "[all:warning] no arguments 100%\n",
        "[all:error] error\n",
        "[net:debug] enabled 2\n",
        "[net:warning] stated level\n",
        "[all:info] atomic -7\n",
    };
    // Comparing the whole list also proves that the disabled debug line and the trace line left
    // nothing behind.
    EXPECT_EQ(m_lines, expected);
}

TEST_F(GlobalLoggerFixture, DisabledConditionalLinesDoNotEvaluateArguments)
{
    // Counts the calls of the argument expression. The check must come before the arguments are
    // evaluated, so code may pass costly expressions but must not rely on their side effects.
    int evaluations{0};
    const auto costly{[&] {
        ++evaluations;
        return std::string{"costly"};
    }};
    LogDebug(VXLog::MEMPOOL, "%s\n", costly());
    LogTrace(VXLog::MEMPOOL, "%s\n", costly());
    EXPECT_EQ(evaluations, 0);
    EXPECT_TRUE(m_lines.empty());
    GlobalLogger().EnableCategory(VXLog::MEMPOOL);
    LogDebug(VXLog::MEMPOOL, "%s\n", costly());
    // Exactly once: an enabled line must not evaluate its arguments twice.
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(m_lines, std::vector<std::string>{"[mempool:debug] costly\n"});
}

TEST_F(GlobalLoggerFixture, RejectedFormatIsLoggedAsError)
{
    // A width taken from a text argument passes the compile-time count but fails in the engine.
    LogWarning("%*d\n", std::string{"wide"}, 5);
    ASSERT_EQ(m_lines.size(), 1u);
    // The failure does not throw to the caller. The line keeps its own level and carries the error
    // and the raw format text, so the place can still be found.
    EXPECT_EQ(m_lines[0], "[warning] Error \"tinyformat: Cannot convert from argument type to integer for use as "
                          "variable width or precision\" while formatting log message: %*d\n");
}

TEST_F(GlobalLoggerFixture, ScopeTimer)
{
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME);
    {
        // The timer logs on construction and again when the scope ends. The last argument decides
        // whether the completion line repeats the message, which is why "Check: completed" below
        // lacks it.
        VXLog::Timer<std::chrono::milliseconds> timer{"FlushStateToDisk", "write block index to disk", VXLog::ALL, true};
        MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME + 2ms);
    }
    {
        // The clock is not set back between the blocks: this timer starts at 2ms and ends at
        // 1502ms, giving 1500.00ms.
        VXLog::Timer<std::chrono::milliseconds> timer{"Check", "long step", VXLog::ALL, false};
        MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME + 1502ms);
    }
    {
        VXLog::Timer<std::chrono::seconds> timer{"WriteUTXOSnapshot", "write", VXLog::ALL, true};
        MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME + 4502ms);
    }
    {
        // Runs from 4502ms to 6002ms. The expected 1.50s shows that a timer in seconds keeps the
        // fraction.
        VXLog::Timer<std::chrono::seconds> timer{"WriteUTXOSnapshot", "write", VXLog::ALL, true};
        MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME + 6002ms);
    }
    const std::vector<std::string> expected{
        "FlushStateToDisk: write block index to disk started\n",
        "FlushStateToDisk: write block index to disk completed (2.00ms)\n",
        "Check: long step started\n",
        "Check: completed (1500.00ms)\n",
        "WriteUTXOSnapshot: write started\n",
        "WriteUTXOSnapshot: write completed (3.00s)\n",
        "WriteUTXOSnapshot: write started\n",
        "WriteUTXOSnapshot: write completed (1.50s)\n",
    };
    EXPECT_EQ(m_lines, expected);
}

TEST_F(GlobalLoggerFixture, ScopeTimerOfACategory)
{
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME);
    {
        VXLog::Timer<std::chrono::milliseconds> timer{"CheckAddrman", "check", VXLog::ADDRMAN, false};
        MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME + 7ms);
    }
    // The category is off at both ends, so neither line is written.
    EXPECT_TRUE(m_lines.empty());
    {
        VXLog::Timer<std::chrono::milliseconds> timer{"CheckAddrman", "check", VXLog::ADDRMAN, false};
        // Enabled between construction and destruction: only the completion line appears.
        GlobalLogger().EnableCategory(VXLog::ADDRMAN);
        // Started at 7ms and ended at 12ms: the time is measured from construction even though the
        // start line was not shown.
        MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME + 12ms);
    }
    EXPECT_EQ(m_lines, std::vector<std::string>{"[addrman:debug] CheckAddrman: completed (5.00ms)\n"});
}

TEST(LoggingTests, ConcurrentLinesStayWhole)
{
    // The limiter should follow the real clock here, whatever an earlier test left set.
    MockableSteadyClock::ClearMockTime();
    std::function<void()> reset_task;
    auto limiter{VXLog::LogRateLimiter::Create(
        [&](std::function<void()> task, std::chrono::milliseconds) { reset_task = std::move(task); },
        /*max_bytes=*/1000, /*reset_window=*/3600s)};
    CapturingLogger cl;
    cl.m_logger.SetRateLimiting(limiter);
    cl.m_logger.EnableCategory(VXLog::NET);

    constexpr int threads{8};
    constexpr int per_thread{300};
    std::atomic<bool> stop{false};
    // Options flip and windows end while lines are written.
    std::thread meddler{[&] {
        while (!stop) {
            cl.m_logger.m_log_threadnames = !cl.m_logger.m_log_threadnames;
            cl.m_logger.SetLogLevel(VXLog::Level::Trace);
            (void)cl.m_logger.IsCategoryLevelEnabled(VXLog::NET, VXLog::Level::Debug);
            cl.m_logger.SetLogLevel(VXLog::Level::Debug);
            // Ends windows while writers are consuming their budget, so suppression starts and
            // stops in the middle of the writing.
            limiter->Reset();
        }
    }};
    std::vector<std::thread> writers;
    for (int t{0}; t < threads; ++t) {
        writers.emplace_back([&, t] {
            util::SetInternalThreadName("writer" + std::to_string(t));
            for (int i{0}; i < per_thread; ++i) {
                // Even-numbered lines are rate limited and odd ones are not, so both paths run
                // side by side.
                cl.Log("line " + std::to_string(t) + "." + std::to_string(i), VXLog::NET, VXLog::Level::Info,
                       /*ratelimit=*/(i % 2) == 0);
            }
        });
    }
    for (auto& w : writers) w.join();
    // Set only after the writers are done, so the options keep changing during all of the writing.
    stop = true;
    meddler.join();

    int lines{0};
    // The mark and the thread name are optional because suppression and the name option change
    // meanwhile. Text from two lines mixed together cannot match.
    const std::regex whole{R"((\[\*\] )?(\[writer\d\] )?\[net\] line \d\.\d+\n)"};
    for (const auto& line : cl.m_lines) {
        if (line.find("[warning] ") != std::string::npos) continue; // the limiter's own notices
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
        ++lines;
    }
    // Callbacks are not rate limited, so all 8 x 300 = 2400 lines must arrive.
    EXPECT_EQ(lines, threads * per_thread);
    cl.m_logger.SetRateLimiting(nullptr);
}
