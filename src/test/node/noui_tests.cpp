// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <noui.h>

#include <node/interface_ui.h>
#include <test/util/log_capture.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Printed {
    std::string err;
    std::vector<std::string> log;
};

template <typename F>
Printed Capture(F f)
{
    LogCapture log;
    ::testing::internal::CaptureStderr();
    f();
    return {::testing::internal::GetCapturedStderr(), log.Lines()};
}

bool LogHas(const Printed& p, const std::string& text)
{
    for (const std::string& line : p.log) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(NoUiTest, MessageBoxPrefixAndLogLevelByStyle)
{
    struct Case {
        uint32_t style;
        std::string caption;
        std::string err;
        std::string log; // the line after its time stamp; empty: nothing logged
    };
    const std::vector<Case> cases{
        {0x10000402, "", "Error: text\n", "[error] text\n"},
        {0x10000401, "", "Warning: text\n", "[warning] text\n"},
        {0, "", "Information: text\n", "text\n"},
        {0x402, "Error", "Error: text\n", "Error: text\n"},
        {0x401, "", ": text\n", ": text\n"},
        {0x10040402, "Rebuild", "Rebuild: text\n", "Rebuild: text\n"},
        {0x10000402 | 0x40000000, "", "Error: text\n", ""},
        {0x40000000, "", "Information: text\n", ""},
        {0x402 | 0x40000000, "Error", "Error: text\n", ""},
    };
    for (const Case& c : cases) {
        const Printed p{Capture([&] {
            EXPECT_FALSE(noui_ThreadSafeMessageBox(bilingual_str{"text", "Text"}, c.caption, c.style));
        })};
        EXPECT_EQ(p.err, c.err) << c.style;
        if (c.log.empty()) {
            EXPECT_FALSE(LogHas(p, "text")) << c.style;
        } else {
            ASSERT_EQ(p.log.size(), 1u) << c.style;
            EXPECT_EQ(p.log[0].substr(p.log[0].find(' ') + 1), c.log) << c.style;
        }
    }
}

TEST(NoUiTest, QuestionPrintsTheNonInteractiveText)
{
    const Printed p{Capture([] {
        EXPECT_FALSE(noui_ThreadSafeQuestion(Untranslated("Do you want to rebuild?"), "Rebuild not possible", "",
                                             UiSignalInterface::STYLE_ERROR));
    })};
    EXPECT_EQ(p.err, "Error: Rebuild not possible\n");
    EXPECT_FALSE(LogHas(p, "Do you want"));
}

TEST(NoUiTest, InitMessageIsOnlyLogged)
{
    const Printed p{Capture([] { noui_InitMessage("Loading wallet…"); })};
    EXPECT_EQ(p.err, "");
    EXPECT_TRUE(LogHas(p, "init message: Loading wallet…\n"));
}

TEST(NoUiTest, RedirectLogsOnlyAndRestorePrintsOnce)
{
    noui_ConnectHandlers();
    Printed p{Capture([] { ReportInitError(Untranslated("first")); })};
    EXPECT_EQ(p.err, "Error: first\n");

    noui_ConnectRedirect();
    p = Capture([] {
        ReportInitError(Untranslated("second"));
        g_node_ui_signals.ThreadSafeQuestion(Untranslated("ask"), "told", "Caption", 0);
        g_node_ui_signals.ThreadSafeMessageBox(Untranslated("hidden"), "Caption", UiSignalInterface::STYLE_SECURE);
        g_node_ui_signals.ReportInitMessage("progress");
    });
    EXPECT_EQ(p.err, "");
    EXPECT_TRUE(LogHas(p, ": second\n"));
    EXPECT_TRUE(LogHas(p, "Caption: told\n"));
    EXPECT_FALSE(LogHas(p, "hidden"));
    EXPECT_TRUE(LogHas(p, "init message: progress\n"));

    noui_RestoreHandlers();
    p = Capture([] { ReportInitWarning(Untranslated("third")); });
    EXPECT_EQ(p.err, "Warning: third\n");

    // Leave the process-wide set as other tests expect it: no console handlers.
    noui_ConnectRedirect();
    noui_ConnectRedirect();
}

} // namespace
