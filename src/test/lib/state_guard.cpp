// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/state_guard.h>

#include <logging.h>
#include <util/check.h>
#include <util/fs.h>
#include <util/time.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {
struct Probe {
    std::string name;
    std::function<std::string()> read;
};

std::vector<Probe>& Probes()
{
    static std::vector<Probe> probes;
    return probes;
}

std::vector<std::string> ReadAll()
{
    std::vector<std::string> texts;
    for (const Probe& probe : Probes()) texts.push_back(probe.read());
    return texts;
}

/** Reads every probe when a test starts (before its fixture is made) and again when it ends (after
 *  its fixture is gone), and fails the test for each state that differs. */
class StateGuard : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override { m_before = ReadAll(); }
    void OnTestEnd(const testing::TestInfo&) override
    {
        const std::vector<std::string> after{ReadAll()};
        for (size_t i{0}; i < after.size() && i < m_before.size(); ++i) {
            if (after[i] != m_before[i]) {
                ADD_FAILURE() << "The test left the process-wide " << Probes()[i].name << " changed: it found \""
                              << m_before[i] << "\" and left \"" << after[i] << "\"";
            }
        }
    }

    std::vector<std::string> m_before;
};

std::string Flag(bool value) { return value ? "1" : "0"; }

/** The name of the callable's type: a replacement made by a test has another type than the one it replaced. */
template <typename F>
std::string TargetType(const std::function<F>& f)
{
    return f ? f.target_type().name() : "none";
}

const ProcessStateProbe g_mock_time{"mock time", [] { return std::to_string(GetMockTime().count()); }};
const ProcessStateProbe g_steady_mock{"mocked steady clock", [] {
    // Unmocked it moves on its own; only a mocked value stays put, read after read.
    const auto first{MockableSteadyClock::now()};
    for (int i{0}; i < 3; ++i) {
        if (MockableSteadyClock::now() != first) return std::string{"not mocked"};
        std::this_thread::yield();
    }
    return std::to_string(first.time_since_epoch().count());
}};
const ProcessStateProbe g_log_categories{"log categories", [] { return std::to_string(GlobalLogger().GetCategoryMask()); }};
const ProcessStateProbe g_log_settings{"logger settings", [] {
    const VXLog::Logger& log{GlobalLogger()};
    return "level " + std::to_string(static_cast<int>(log.GetLogLevel())) + " console " + Flag(log.m_print_to_console) +
           " file " + Flag(log.m_print_to_file) + " timestamps " + Flag(log.m_log_timestamps) + " micros " +
           Flag(log.m_log_time_micros) + " threadnames " + Flag(log.m_log_threadnames) + " sourcelocations " +
           Flag(log.m_log_sourcelocations) + " always category level " + Flag(log.m_always_print_category_level) +
           " peer addresses " + Flag(g_log_peer_addresses) + " path " + PathToUtf8String(log.m_file_path);
}};
const ProcessStateProbe g_check_throw{"check failure mode", [] { return Flag(g_check_failures_throw); }};
const ProcessStateProbe g_translation{"translation callback", [] { return TargetType(g_translation_callback); }};
// Relative paths of every later test resolve against it.
const ProcessStateProbe g_working_dir{"working directory", [] {
    std::error_code ec;
    const std::filesystem::path cwd{std::filesystem::current_path(ec)};
    return ec ? "unreadable: " + ec.message() : cwd.native();
}};
} // namespace

void AddProcessStateProbe(std::string name, std::function<std::string()> read)
{
    Probes().push_back({std::move(name), std::move(read)});
}

void InstallProcessStateGuard()
{
    testing::UnitTest::GetInstance()->listeners().Append(new StateGuard);
}
