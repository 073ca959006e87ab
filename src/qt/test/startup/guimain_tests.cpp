// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The start-up sequence run whole, each case in a child process of its own (one application object
// and one shutdown signal per process). Modal boxes are answered by a hook installed when the
// application object is constructed; it writes each box's text to stderr, where the death-test
// matcher reads it.

// gmock first: a macro of the project's checks shares a name with one of its internals.
#include <gmock/gmock.h>

#include <qt/vessaro.h>
#include <test/lib/scratch_dir.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

int g_answer{QMessageBox::NoButton};

void AnswerModalBoxes()
{
    auto* timer{new QTimer(QCoreApplication::instance())};
    QObject::connect(timer, &QTimer::timeout, [] {
        QWidget* widget{QApplication::activeModalWidget()};
        if (!widget) return;
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            std::fprintf(stderr, "BOX[%s]: %s\n", box->windowTitle().toStdString().c_str(), box->text().toStdString().c_str());
            QAbstractButton* button{g_answer ? box->button(static_cast<QMessageBox::StandardButton>(g_answer)) : nullptr};
            if (!button) button = box->defaultButton();
            if (button) {
                button->click();
            } else {
                box->reject();
            }
        } else if (auto* dialog = qobject_cast<QDialog*>(widget)) {
            std::fprintf(stderr, "DIALOG[%s]\n", dialog->windowTitle().toStdString().c_str());
            dialog->reject();
        }
    });
    timer->start(10);
}
Q_COREAPP_STARTUP_FUNCTION(AnswerModalBoxes)

[[noreturn]] void RunGuiMain(std::vector<std::string> words, int answer = QMessageBox::NoButton)
{
    g_answer = answer;
    words.insert(words.begin(), "vessaro-qt");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::exit(GuiMain(static_cast<int>(words.size()), argv.data()));
}

using testing::ExitedWithCode;

TEST(GuiMainDeathTest, CommandLineErrorsExitOne)
{
    EXPECT_EXIT(RunGuiMain({"-nosuchoption"}), ExitedWithCode(1),
                "BOX\\[Vessaro Tolvy Zund\\]: Error parsing command line arguments: .*nosuchoption");
    EXPECT_EXIT(RunGuiMain({"-regtest", "stray"}), ExitedWithCode(1),
                "BOX\\[Vessaro Tolvy Zund\\]: Command line contains unexpected token 'stray', see vessaro-qt -h for a list of options.");
    EXPECT_EXIT(RunGuiMain({"vessaro:abc", "-min"}), ExitedWithCode(1),
                "BOX\\[Vessaro Tolvy Zund\\]: Options \\('-min'\\) cannot follow a BIP-21 payment URI");
}

TEST(GuiMainDeathTest, WordAfterASecretIsMasked)
{
    EXPECT_EXIT(
        {
            RunGuiMain({"-rpcpassword", "hunter2"});
        },
        ExitedWithCode(1), "unexpected token '\\*\\*\\*\\*'");
    // Nothing of the word reaches stderr (the log, the console handler or the box).
    EXPECT_EXIT(RunGuiMain({"-rpcpassword", "hunter2"}), ExitedWithCode(1), testing::Not(testing::HasSubstr("hunter2")));
}

TEST(GuiMainDeathTest, HelpAndVersionExitZero)
{
    EXPECT_EXIT(RunGuiMain({"-version"}), ExitedWithCode(0), "DIALOG\\[About Vessaro Tolvy Zund\\]");
    EXPECT_EXIT(RunGuiMain({"-help"}), ExitedWithCode(0), "DIALOG\\[Command-line options\\]");
    EXPECT_EXIT(RunGuiMain({"-?"}), ExitedWithCode(0), "DIALOG\\[Command-line options\\]");
    // A payment URI whose scheme is in capitals is a URI, not a stray word.
    EXPECT_EXIT(RunGuiMain({"-version", "VESSARO:abc"}), ExitedWithCode(0), "DIALOG\\[About");
}

TEST(GuiMainDeathTest, AbortAtTheSettingsQuestionExitsOne)
{
    ScratchDir dir;
    fs::create_directories(dir / "regtest");
    std::ofstream{(dir / "regtest" / "settings.json").std::filesystem::path::native()} << "{ not json";
    const std::string datadir{"-datadir=" + (dir.path()).std::filesystem::path::native()};
    EXPECT_EXIT(RunGuiMain({"-regtest", datadir}, QMessageBox::Abort), ExitedWithCode(1),
                "BOX\\[Vessaro Tolvy Zund\\]: .*settings");
}

} // namespace

// Qt's offscreen platform plugin never frees its screen objects, and the start-up sequence runs
// whole in each child; as in the other GUI tests, allocations are unwound fully so that the one
// third-party module can be named.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
