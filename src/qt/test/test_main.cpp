// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/test_application.h>
#include <qt/test/util.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/state_guard.h>

#include <QSettings>
#include <QString>
#include <QVariant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Qt's offscreen platform plugin never frees its screen objects. Only the full allocation stack
// shows the plugin (Qt's libraries are built without frame pointers), so allocations are unwound
// fully and the one third-party module is named. Compiled in rather than passed through the
// environment, so that every run sees it: the test discovery of CTest runs this program without the
// tests' environment. Options given in ASAN_OPTIONS and LSAN_OPTIONS still apply on top.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

namespace {
/**
 * Gives every test the GUI settings store it found: windows and views write their state into it as
 * they close, so a test would otherwise leave a later one other units, header layouts or fee choices.
 * The store's format and location come back too, for tests that move the store to a directory of
 * their own.
 */
class GuiSettingsRestorer : public testing::EmptyTestEventListener
{
public:
    explicit GuiSettingsRestorer(QString location) : m_location{std::move(location)} {}

private:
    void OnTestStart(const testing::TestInfo&) override
    {
        m_saved.clear();
        const QSettings settings;
        for (const QString& key : settings.allKeys()) m_saved.emplace_back(key, settings.value(key));
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        QSettings::setDefaultFormat(QSettings::NativeFormat);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_location);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_location);
        QSettings settings;
        settings.clear();
        for (const auto& [key, value] : m_saved) settings.setValue(key, value);
        settings.sync();
    }

    const QString m_location;
    std::vector<std::pair<QString, QVariant>> m_saved;
};
} // namespace

// The GUI tests share one application object. Widgets render on the offscreen platform unless the
// environment asks for another (the real-window checks run the same tests on xcb under Xvfb). Like
// every test process, the tests run below a temporary directory of their own, removed at the end.
int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    InstallProcessStateGuard();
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
        // Appended after the state guard, so that it runs before the guard's check at each test's end.
        testing::UnitTest::GetInstance()->listeners().Append(new GuiSettingsRestorer{QString::fromStdString(config)});
        // Loaded first, as the program does: Qt keeps what a font request resolved to, so a test that
        // asked for the embedded font before any other test loaded it would leave the fallback for all.
        EnsureGuiResources();
        result = RUN_ALL_TESTS();
    }
    RemoveScratchTree(std::filesystem::path{root});
    return result;
}
