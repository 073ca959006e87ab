// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/abort.h>

#include <logging.h>
#include <node/interface_ui.h>
#include <node/warnings.h>
#include <test/util/log_capture.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

/** Collects the messages shown through the UI's message box signal; restores the log path. */
class AbortNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved_path = GlobalLogger().m_file_path;
        GlobalLogger().m_file_path = fs::path{"/data/node/logs/debug.log"};
        m_conn = g_node_ui_signals.ConnectThreadSafeMessageBox(
            [this](const bilingual_str& message, const std::string&, unsigned int) {
                shown.push_back(message.original);
                return false;
            });
    }
    void TearDown() override
    {
        m_conn.disconnect();
        GlobalLogger().m_file_path = m_saved_path;
    }

    std::vector<std::string> shown;

private:
    boost::signals2::connection m_conn;
    fs::path m_saved_path;
};

} // namespace

TEST_F(AbortNodeTest, WithoutWarningsOrShutdown)
{
    std::atomic<int> exit_status{0};
    node::AbortNode({}, exit_status, Untranslated("Disk full"), nullptr);
    EXPECT_EQ(exit_status.load(), 1);
    // Only the file name of the log path is shown.
    EXPECT_EQ(shown, std::vector<std::string>{"A fatal internal error occurred, see debug.log for details: Disk full"});
}

TEST_F(AbortNodeTest, FirstWarningKeptEveryMessageShown)
{
    std::atomic<int> exit_status{0};
    node::Warnings warnings;
    int requests{0};
    const auto request = [&] {
        ++requests;
        return true;
    };
    node::AbortNode(request, exit_status, Untranslated("first"), &warnings);
    node::AbortNode(request, exit_status, Untranslated("second"), &warnings);
    EXPECT_EQ(exit_status.load(), 1);
    EXPECT_EQ(requests, 2);
    const std::vector<bilingual_str> messages = warnings.GetMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].original, "first");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "A fatal internal error occurred, see debug.log for details: second");
}

TEST_F(AbortNodeTest, FailedShutdownRequestIsLoggedOncePerCall)
{
    LogCapture capture;
    std::atomic<int> exit_status{0};
    for (int i = 0; i < 2; ++i) node::AbortNode([] { return false; }, exit_status, Untranslated("x"), nullptr);
    int failures{0};
    for (const std::string& line : capture.Lines()) {
        if (line.find("Failed to send shutdown signal") != std::string::npos) ++failures;
    }
    EXPECT_EQ(failures, 2);
}
