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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

TEST(GuiMainDeathTest, ASecondInstanceWithoutAUriShowsOnlyTheLockError)
{
    // The running instance: it holds the lock of the network's data directory and listens for
    // URIs at the socket that two instances of one data directory share.
    ScratchDir dir;
    ScratchDir runtime;
    ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
    const fs::path network_dir{dir.path() / "regtest"};
    fs::create_directories(network_dir);
    // Locked by hand: this process's own record of the locks it holds would be copied into the
    // child, which would then count the lock as its own.
    const int lock_file{open(PathToUtf8String(network_dir / ".lock").c_str(), O_RDWR | O_CREAT, 0600)};
    ASSERT_GE(lock_file, 0);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(lock_file, F_SETLK, &lock), 0);
    // The server name: "VessaroQt" and the string hash h = 31 * h + u (modulo 2^32) over the
    // network directory's text (ASCII here, so each byte is one UTF-16 unit).
    uint32_t h{0};
    for (const char c : PathToUtf8String(network_dir)) h = 31 * h + static_cast<unsigned char>(c);
    const std::string socket_path{PathToUtf8String(runtime.path()) + "/VessaroQt" + std::to_string(h)};
    const int listener{socket(AF_UNIX, SOCK_STREAM, 0)};
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    // A second instance without a URI has nothing to hand over; it stops at the lock, and the
    // running instance's URI handler is none of its business.
    const char* const old_runtime{std::getenv("XDG_RUNTIME_DIR")};
    const std::string kept_runtime{old_runtime ? old_runtime : ""};
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), /*overwrite=*/1);
    // The child is forked, not started anew: started anew it would run this set-up again, with
    // directories of its own. Should it get past the lock, the alarm ends it.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string datadir{"-datadir=" + PathToUtf8String(dir.path())};
    EXPECT_EXIT(
        {
            alarm(120);
            RunGuiMain({"-regtest", datadir, "-dnsseed=0", "-fixedseeds=0", "-natpmp=0", "-upnp=0", "-listenonion=0",
                        "-discover=0", "-listen=0"});
        },
        ExitedWithCode(1),
                testing::AllOf(testing::ContainsRegex("BOX\\[.*\\]: Error: Cannot obtain a lock on directory " + PathToUtf8String(network_dir) +
                                                       "\\. Vessaro Tolvy Zund is probably already running\\."),
                               testing::Not(testing::HasSubstr("click-to-pay"))));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (old_runtime) {
        setenv("XDG_RUNTIME_DIR", kept_runtime.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    close(listener);
    unlink(socket_path.c_str());
    close(lock_file);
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
