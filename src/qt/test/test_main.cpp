// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/test_application.h>
#include <qt/test/util.h>
#include <test/lib/scratch_dir.h>

#include <QSettings>
#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Qt's offscreen platform plugin never frees its screen objects. Only the full allocation stack
// shows the plugin (Qt's libraries are built without frame pointers), so allocations are unwound
// fully and the one third-party module is named. Compiled in rather than passed through the
// environment, so that every run sees it: the test discovery of CTest runs this program without the
// tests' environment. Options given in ASAN_OPTIONS and LSAN_OPTIONS still apply on top.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

// The GUI tests share one application object. Widgets render on the offscreen platform unless the
// environment asks for another (the real-window checks run the same tests on xcb under Xvfb). Like
// every test process, the tests run below a temporary directory of their own, removed at the end.
int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    // Qt starts threads of its own before any test runs, and a death check's forked child can block
    // on a lock one of them held at the fork: every death check starts its child as a new process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    std::string root = (std::filesystem::temp_directory_path() / "vessaro_run_XXXXXX").native();
    if (mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return EXIT_FAILURE;
    }
    if (setenv("TMPDIR", root.c_str(), /*overwrite=*/1) != 0) {
        std::perror("setenv");
        RemoveScratchTree(std::filesystem::path{root});
        return EXIT_FAILURE;
    }
    // The GUI settings store lives below the same directory: CTest runs the tests of this program
    // as processes side by side, and a store shared through the user's configuration folder let one
    // test see the values another test was writing.
    const std::string config{root + "/config"};
    if (setenv("XDG_CONFIG_HOME", config.c_str(), /*overwrite=*/1) != 0) {
        std::perror("setenv");
        RemoveScratchTree(std::filesystem::path{root});
        return EXIT_FAILURE;
    }
    int result{EXIT_FAILURE};
    {
        TestApplication app{argc, argv};
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(config));
        app.setApplicationName(QStringLiteral("Vessaro-Qt-test"));
        // Loaded first, as the program does: Qt keeps what a font request resolved to, so a test that
        // asked for the embedded font before any other test loaded it would leave the fallback for all.
        EnsureGuiResources();
        result = RUN_ALL_TESTS();
    }
    RemoveScratchTree(std::filesystem::path{root});
    return result;
}
