// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/interface_ui.h>
#include <util/translation.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how UI signals reach their slots, at two levels. Local UiSignalInterface objects show
// slot order, the choice of return value and the passing of arguments without touching shared
// state. ReportInitError and ReportInitWarning post to the process-wide g_node_ui_signals instead,
// so ReportTest connects a slot there that stores each message box as a Box, and its tests compare
// the stored boxes with what was reported.
struct Box {
    bilingual_str message;
    std::string caption;
    UiSignalInterface::MessageBoxStyle style;
};

TEST(UiSignalInterfaceTest, StyleValues)
{
    EXPECT_EQ(UiSignalInterface::STYLE_BUTTON_MASK, 0x7FD4400u);
    // Warning and error share the bits 0x10000400 and differ only under STYLE_ICON_MASK:
    // 0x10000401 & 0x3 is 1, 0x10000402 & 0x3 is 2. Literals are used so that a changed constant
    // fails here.
    EXPECT_EQ(UiSignalInterface::STYLE_WARNING, 0x10000401u);
    EXPECT_EQ(UiSignalInterface::STYLE_ERROR, 0x10000402u);
    EXPECT_EQ(UiSignalInterface::STYLE_INFORMATION, 0u);
    EXPECT_EQ(UiSignalInterface::STYLE_ICON_MASK, 0x3u);
    // This bit lies outside both masks, so it can be or-ed onto a style without altering its
    // button or icon bits.
    EXPECT_EQ(UiSignalInterface::STYLE_SECURE, 0x40000000u);
}

TEST(UiSignalInterfaceTest, NoSlotAnswersFalse)
{
    UiSignalInterface ui;
    // With no slot there is no answer to pass on, and the result must be false so that silence is
    // not taken for a yes. The two calls without a result only have to return.
    EXPECT_FALSE(ui.ThreadSafeMessageBox(Untranslated("m"), "", UiSignalInterface::STYLE_ERROR));
    EXPECT_FALSE(ui.ThreadSafeQuestion(Untranslated("q"), "q", "", UiSignalInterface::STYLE_ERROR));
    ui.ReportInitMessage("nobody hears this");
    ui.NotifyAlertChanged();
}

TEST(UiSignalInterfaceTest, LastSlotAnswersAndAllAreCalledInOrder)
{
    UiSignalInterface ui;
    std::vector<int> calls;
    // The first slot says true and the second false, so a false result rules out both "first
    // answer wins" and "one yes is enough".
    ui.ConnectThreadSafeMessageBox([&](const bilingual_str&, const std::string&, UiSignalInterface::MessageBoxStyle) {
        calls.push_back(1);
        return true;
    });
    ui.ConnectThreadSafeMessageBox([&](const bilingual_str&, const std::string&, UiSignalInterface::MessageBoxStyle) {
        calls.push_back(2);
        return false;
    });
    EXPECT_FALSE(ui.ThreadSafeMessageBox(Untranslated("m"), "", 0));
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    // The reverse order, false then true: a true result also rules out "all must agree", which
    // leaves the last slot's answer.
    UiSignalInterface ui2;
    ui2.ConnectThreadSafeQuestion([](const bilingual_str&, const std::string&, const std::string&,
                                     UiSignalInterface::MessageBoxStyle) { return false; });
    ui2.ConnectThreadSafeQuestion([](const bilingual_str&, const std::string&, const std::string&,
                                     UiSignalInterface::MessageBoxStyle) { return true; });
    EXPECT_TRUE(ui2.ThreadSafeQuestion(Untranslated("q"), "q", "", 0));
}

TEST(UiSignalInterfaceTest, DisconnectStopsCallsButDroppingTheHandleDoesNot)
{
    UiSignalInterface ui;
    int kept{0};
    int removed{0};
    {
        // The handle dies at the closing brace, yet its slot must stay connected: `kept` counts
        // both notifications, while `removed` stops at the one sent before disconnect().
        auto dropped{ui.ConnectNotifyAlertChanged([&] { ++kept; })};
    }
    auto handle{ui.ConnectNotifyAlertChanged([&] { ++removed; })};
    ui.NotifyAlertChanged();
    handle.disconnect();
    ui.NotifyAlertChanged();
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(removed, 1);
}

TEST(UiSignalInterfaceTest, ArgumentsReachTheSlots)
{
    UiSignalInterface ui;
    std::string init;
    // The starting values differ from those sent below (-1 against 8, false against true), so a
    // slot that never ran is noticed.
    int connections{-1};
    bool active{false};
    std::string title;
    int progress{0};
    bool resume{false};
    int64_t height{0}, timestamp{0};
    bool presync{false};
    int walls{0}, locals{0}, bans{0};
    ui.ConnectInitMessage([&](const std::string& m) { init = m; });
    ui.ConnectInitWallet([&] { ++walls; });
    ui.ConnectNotifyNumConnectionsChanged([&](int n) { connections = n; });
    ui.ConnectNotifyNetworkActiveChanged([&](bool a) { active = a; });
    ui.ConnectNotifyNetworkLocalChanged([&] { ++locals; });
    ui.ConnectShowProgress([&](const std::string& t, int p, bool r) {
        title = t;
        progress = p;
        resume = r;
    });
    ui.ConnectNotifyHeaderTip([&](SynchronizationState, int64_t h, int64_t ts, bool p) {
        height = h;
        timestamp = ts;
        presync = p;
    });
    ui.ConnectBannedListChanged([&] { ++bans; });
    ui.ReportInitMessage("Loading banlist…");
    ui.InitWallet();
    ui.NotifyNumConnectionsChanged(8);
    ui.NotifyNetworkActiveChanged(true);
    ui.NotifyNetworkLocalChanged();
    ui.ShowProgress("Verifying blocks…", 42, true);
    // Height and timestamp have the same type; their different values would expose a swap. The
    // slot ignores the state.
    ui.NotifyHeaderTip(SynchronizationState{2}, 1'000'000, 1'700'000'000, true);
    ui.BannedListChanged();
    EXPECT_EQ(init, "Loading banlist…");
    EXPECT_EQ(walls, 1);
    EXPECT_EQ(connections, 8);
    EXPECT_TRUE(active);
    EXPECT_EQ(locals, 1);
    EXPECT_EQ(title, "Verifying blocks…");
    EXPECT_EQ(progress, 42);
    EXPECT_TRUE(resume);
    EXPECT_EQ(height, 1'000'000);
    EXPECT_EQ(timestamp, 1'700'000'000);
    EXPECT_TRUE(presync);
    EXPECT_EQ(bans, 1);
}

/** Records what the process-wide signal set receives during one test. */
class ReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_conn = g_node_ui_signals.ConnectThreadSafeMessageBox(
            [this](const bilingual_str& m, const std::string& c, UiSignalInterface::MessageBoxStyle s) {
                m_boxes.push_back({m, c, s});
                return true; // a GUI saying yes must not turn an error into success
            });
    }
    // Disconnects when the fixture is destroyed. The slot captures `this` and the signal set
    // outlives the test, so a plain connection would leave a slot pointing at a dead fixture.
    boost::signals2::scoped_connection m_conn;
    std::vector<Box> m_boxes;
};

TEST_F(ReportTest, ErrorIsFalseWithEmptyCaptionAndErrorStyle)
{
    EXPECT_FALSE(ReportInitError(bilingual_str{"bad", "schlecht"}));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].message, (bilingual_str{"bad", "schlecht"}));
    EXPECT_EQ(m_boxes[0].caption, "");
    EXPECT_EQ(m_boxes[0].style, 0x10000402u);
}

TEST_F(ReportTest, WarningHasEmptyCaptionAndWarningStyle)
{
    ReportInitWarning(Untranslated("careful"));
    // Fatal on failure, because the lines below index the first box and must not run on an empty
    // vector.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].message.original, "careful");
    EXPECT_EQ(m_boxes[0].caption, "");
    EXPECT_EQ(m_boxes[0].style, 0x10000401u);
}

TEST_F(ReportTest, ErrorDetailsBecomeAnUntranslatedList)
{
    struct Case {
        std::vector<std::string> details;
        std::string suffix;
    };
    // The list is appended to both texts: "msg" with {"a", "b"} gives "msg:\n- a\n- b", and
    // "Nachricht" gets the same suffix. Without details not even the colon is added.
    const std::vector<Case> cases{
        {{}, ""},
        {{"a"}, ":\n- a"},
        {{"a", "b"}, ":\n- a\n- b"},
    };
    for (const Case& c : cases) {
        // One fixture serves all the cases, so the box of the previous case has to go before the
        // size is checked.
        m_boxes.clear();
        EXPECT_FALSE(ReportInitError(bilingual_str{"msg", "Nachricht"}, c.details));
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].message.original, "msg" + c.suffix);
        EXPECT_EQ(m_boxes[0].message.translated, "Nachricht" + c.suffix);
        EXPECT_EQ(m_boxes[0].style, UiSignalInterface::STYLE_ERROR);
    }
}

} // namespace
