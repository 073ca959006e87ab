// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/sendconfirmationdialog.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {
//! Runs the box and, once it is up, does what the test says to it.
int RunAnd(SendConfirmationDialog& box, const std::function<void(SendConfirmationDialog&)>& act)
{
    // The zero timeout fires only once an event loop runs, which exec() starts on the next line,
    // so act meets a box that is already running. exec() blocks until the box is finished, so act
    // has to end it by a click, a key, close() or reject(). Capturing act by reference is fine
    // because this function does not return before exec() does.
    QTimer::singleShot(0, &box, [&] { act(box); });
    return box.exec();
}

TEST(SendConfirmationDialogTest, CountdownCaptions)
{
    SendConfirmationDialog box{"Confirm send coins", "Sure?", "", "", /*sec_delay=*/3, /*enable_send=*/true,
                               /*always_show_unsigned=*/true};
    QStringList yes, psbt;
    std::vector<bool> enabled;
    RunAnd(box, [&](SendConfirmationDialog& b) {
        // Each pass samples the captions before it calls countDown(), so the four samples stand
        // for 3, 2, 1 and 0 seconds left. Calling countDown() directly spares the test the real
        // seconds.
        for (int tick = 0; tick < 4; ++tick) {
            yes << b.yesButton()->text();
            psbt << b.psbtButton()->text();
            enabled.push_back(b.yesButton()->isEnabled());
            b.countDown();
        }
        b.reject();
    });
    EXPECT_EQ(yes, (QStringList{"Send (3)", "Send (2)", "Send (1)", "Send"}));
    EXPECT_EQ(psbt, (QStringList{"Create Unsigned (3)", "Create Unsigned (2)", "Create Unsigned (1)", "Create Unsigned"}));
    EXPECT_EQ(enabled, (std::vector<bool>{false, false, false, true}));
}

TEST(SendConfirmationDialogTest, SendingDisabledOffersOnlyTheUnsignedTransaction)
{
    SendConfirmationDialog box{"t", "x", "", "", 2, /*enable_send=*/false, /*always_show_unsigned=*/false};
    const int result{RunAnd(box, [](SendConfirmationDialog& b) {
        // With sending disabled the caption carries no countdown, although two seconds are still
        // to run.
        EXPECT_EQ(b.yesButton()->text(), "Send");
        // Two calls use up the delay of 2, so a yes button that is still disabled afterwards is
        // held back by enable_send and not by the countdown.
        b.countDown();
        b.countDown();
        EXPECT_FALSE(b.yesButton()->isEnabled());
        ASSERT_TRUE(b.psbtButton());
        EXPECT_TRUE(b.psbtButton()->isEnabled());
        b.psbtButton()->click();
    })};
    EXPECT_EQ(result, QMessageBox::Save);
}

TEST(SendConfirmationDialogTest, Results)
{
    struct Case {
        const char* what;
        std::function<void(SendConfirmationDialog&)> act;
        int expected;
    };
    const Case cases[]{
        {"yes", [](SendConfirmationDialog& b) { b.yesButton()->click(); }, QMessageBox::Yes},
        {"save", [](SendConfirmationDialog& b) { b.psbtButton()->click(); }, QMessageBox::Save},
        {"cancel", [](SendConfirmationDialog& b) { b.button(QMessageBox::Cancel)->click(); }, QMessageBox::Cancel},
        {"escape", [](SendConfirmationDialog& b) { QTest::keyClick(&b, Qt::Key_Escape); }, QMessageBox::Cancel},
        {"close", [](SendConfirmationDialog& b) { b.close(); }, QMessageBox::Cancel},
    };
    for (const Case& c : cases) {
        // A zero delay matters here: click() on a disabled button does nothing, and the box would
        // stay open.
        SendConfirmationDialog box{"t", "x", "", "", /*sec_delay=*/0};
        EXPECT_EQ(RunAnd(box, c.act), c.expected) << c.what;
    }
    // Without the unsigned option and with sending allowed there is no third button.
    SendConfirmationDialog plain{"t", "x", "", "", 0, true, /*always_show_unsigned=*/false};
    EXPECT_EQ(RunAnd(plain, [](SendConfirmationDialog& b) {
        EXPECT_EQ(b.psbtButton(), nullptr);
        b.yesButton()->click();
    }), QMessageBox::Yes);
}

TEST(SendConfirmationDialogTest, OverrideAndOkPair)
{
    for (const bool confirm : {true, false}) {
        SendConfirmationDialog box{"Address already used", "x", "", "", 0, true, false};
        // The ids and the caption are set after construction but before the box runs. They change
        // which buttons appear, not the result: the caller still gets Yes or Cancel, never Ignore
        // or Ok.
        box.m_yes_button_id = QMessageBox::Ignore;
        box.m_cancel_button_id = QMessageBox::Ok;
        box.m_confirm_button_text = "Override";
        const int result{RunAnd(box, [confirm](SendConfirmationDialog& b) {
            EXPECT_EQ(b.yesButton()->text(), "Override");
            (confirm ? b.yesButton() : b.escapeButton())->click();
        })};
        EXPECT_EQ(result, confirm ? QMessageBox::Yes : QMessageBox::Cancel);
    }
    // An empty confirm caption takes the button's own.
    SendConfirmationDialog box{"t", "x"};
    box.m_confirm_button_text.clear();
    RunAnd(box, [](SendConfirmationDialog& b) {
        EXPECT_EQ(b.yesButton()->text(), "&Yes");
        b.reject();
    });
}
} // namespace
