// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <chainparamsbase.h>
#include <common/args.h>
#include <node/interface_ui.h>
#include <test/common/args_test_util.h>
#include <test/lib/scoped_chain.h>
#include <test/util/log_capture.h>
#include <test/lib/scratch_dir.h>
#include <util/translation.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Checks that the process id file is written, located and removed as the -pid option says. The
// fixture uses a scratch data directory on the main chain and records error messages. The
// process-wide flag g_pid_file_created ties the steps together: a successful write sets it, while
// a write that failed or was switched off leaves it false. Options therefore have to be parsed
// before writing, and writing comes before removal.
class PidFileTest : public ::testing::Test
{
protected:
    const ScopedBaseChain m_base_chain;
    void SetUp() override
    {
        // Process-wide, so a value left by an earlier test must not count as a file written here.
        g_pid_file_created = false;
        m_conn = g_node_ui_signals.ConnectThreadSafeMessageBox(
            [this](const bilingual_str& message, const std::string&, UiSignalInterface::MessageBoxStyle) {
                m_errors.push_back(message.original);
                return true;
            });
    }
    void TearDown() override { g_pid_file_created = false; }
    void Parse(std::vector<std::string> words) { ParseInto(m_args, std::move(words)); }
    // Takes the argument set as a parameter so that one test can try several options on separate
    // sets. A failed ASSERT leaves only this helper, and the calling test goes on.
    void ParseInto(TestArgsManager& args, std::vector<std::string> words)
    {
        AddNodeOptions(args, false);
        words.push_back("-datadir=" + PathToUtf8String(m_dir.path()));
        ASSERT_TRUE(args.Parse(words));
        SelectBaseChainParams(ChainKind::MAIN);
    }
    // A file that cannot be opened yields empty text and no error, so comparing it with the
    // expected content fails.
    static std::string Read(const fs::path& path)
    {
        std::ifstream file{path};
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

    ScratchDir m_dir;
    TestArgsManager m_args;
    std::vector<std::string> m_errors;
    // Last member, hence destroyed first: the handler is gone before the error list it fills.
    boost::signals2::scoped_connection m_conn;
};

TEST_F(PidFileTest, HoldsTheProcessIdAndALineFeed)
{
    Parse({});
    ASSERT_TRUE(WritePidFile(m_args));
    EXPECT_TRUE(g_pid_file_created);
    EXPECT_EQ(PidFilePath(m_args), m_dir.path() / "vessarod.pid");
    EXPECT_EQ(Read(m_dir.path() / "vessarod.pid"), std::to_string(getpid()) + "\n");
    RemovePidFile(m_args);
    EXPECT_FALSE(fs::exists(m_dir.path() / "vessarod.pid"));
}

TEST_F(PidFileTest, RelativeNameGoesIntoTheNetworkDataDirectory)
{
    Parse({"-pid=other.pid"});
    ASSERT_TRUE(WritePidFile(m_args));
    EXPECT_TRUE(fs::exists(m_dir.path() / "other.pid"));
}

TEST_F(PidFileTest, NegatedWritesAndRemovesNothing)
{
    // The value 0 switches the pid file off like the negation; it names no file "0".
    for (const char* option : {"-nopid", "-pid=0"}) {
        SCOPED_TRACE(option);
        g_pid_file_created = false;
        // A new set for each option, so that -nopid does not remain in force when -pid=0 is tried.
        TestArgsManager args;
        ParseInto(args, {option});
        ASSERT_TRUE(WritePidFile(args));
        EXPECT_FALSE(g_pid_file_created);
        EXPECT_FALSE(fs::exists(m_dir.path() / "vessarod.pid"));
        EXPECT_FALSE(fs::exists(m_dir.path() / "0"));
        // A file of the same name that this process did not write stays.
        std::ofstream{m_dir.path() / "vessarod.pid"} << "1\n";
        // The flag is still false, and that is what keeps the foreign file in place although its
        // name is the default one.
        RemovePidFile(args);
        EXPECT_TRUE(fs::exists(m_dir.path() / "vessarod.pid"));
        // Clears the way for the next option, whose check expects no such file after writing.
        fs::remove(m_dir.path() / "vessarod.pid");
    }
}

TEST_F(PidFileTest, FailuresAreReported)
{
    Parse({"-pid=/nonexistent/vessaro/x.pid"});
    EXPECT_FALSE(WritePidFile(m_args));
    EXPECT_FALSE(g_pid_file_created);
    EXPECT_EQ(m_errors, std::vector<std::string>{"Unable to create the PID file '/nonexistent/vessaro/x.pid': No such file or "
                                                 "directory (2)"});
}

TEST_F(PidFileTest, FailedWriteIsNotSuccess)
{
    // This device can be opened but refuses data with "no space left", so the failure appears only
    // on writing, unlike the missing directory in the test above.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Parse({"-pid=/dev/full"});
    EXPECT_FALSE(WritePidFile(m_args));
    EXPECT_FALSE(g_pid_file_created);
    EXPECT_EQ(m_errors, std::vector<std::string>{"Unable to create the PID file '/dev/full': No space left on device (28)"});
}

TEST_F(PidFileTest, RemovedBySomeoneElseIsLogged)
{
    Parse({});
    ASSERT_TRUE(WritePidFile(m_args));
    // Deleted behind the program's back while the flag still says it was created, so removal is
    // attempted, fails and is logged.
    fs::remove(m_dir.path() / "vessarod.pid");
    LogCapture log;
    RemovePidFile(m_args);
    EXPECT_TRUE(log.Contains("Unable to remove PID file (" + PathToUtf8String(m_dir.path() / "vessarod.pid") +
                             "): File does not exist"));
}

} // namespace
