// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chain.h>
#include <common/args.h>
#include <node/interface_ui.h>
#include <node/kernel_notifications.h>
#include <node/warnings.h>
#include <uint256.h>
#include <util/run_command.h>
#include <util/translation.h>

#include <test/lib/scoped_options.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using node::KernelNotifications;

/** A node's worth of what the notifications report to, with a shutdown request that counts. */
struct Host {
    // Counts the calls of shutdown_request, including those that report failure.
    int requests{0};
    // Read when the callback runs, so a test may change it after the Host is built.
    bool request_succeeds{true};
    // Captures `this`, so a Host has to stay where it was built. The atomic member sees to that,
    // since it leaves Host without a copy or move constructor.
    std::function<bool()> shutdown_request{[this] {
        ++requests;
        return request_succeeds;
    }};
    std::atomic<int> exit_status{0};
    node::Warnings warnings;
    std::vector<std::string> commands;
    // Declared after the members it is given: they are initialised before it and destroyed after
    // it.
    KernelNotifications notifications{shutdown_request, exit_status, warnings};

    Host()
    {
        // Collects the commands instead of running them, so tests can compare their exact text and
        // order.
        notifications.m_command_runner = [this](const std::string& command) { commands.push_back(command); };
    }
};

/** A block record at a height, with its own hash. */
struct Block {
    // The index points at this member, so a Block must outlive every use of its index, and a
    // copied index would still point at the hash of the original.
    uint256 hash;
    CBlockIndex index;

    Block(int height, uint8_t hash_byte)
    {
        // Only the first byte is set, which is enough to give Blocks with different `hash_byte`
        // values different hashes.
        hash.begin()[0] = hash_byte;
        index.nHeight = height;
        index.phashBlock = &hash;
    }
};

TEST(KernelNotifications, StopHeight)
{
    struct Case {
        int32_t stop_height;
        int tip_height;
        bool request_succeeds;
        bool interrupted;
        bool failure_logged;
    };
    // A stop height of 0 means none: even tip 0 does not interrupt, although 0 >= 0. With 100, tip
    // 99 goes on while 100 and 150 interrupt. A failed shutdown request still interrupts and is
    // logged as well.
    const Case cases[]{
        {0, 5, true, false, false},
        {0, 0, true, false, false},
        {100, 99, true, false, false},
        {100, 100, true, true, false},
        {100, 150, true, true, false},
        {100, 100, false, true, true},
        {1, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stop " << c.stop_height << " tip " << c.tip_height);
        // Made anew for each case, as the case after the failing one expects no failure message.
        LogCapture log;
        Host host;
        host.request_succeeds = c.request_succeeds;
        host.notifications.m_stop_height = c.stop_height;
        Block block{c.tip_height, 1};
        EXPECT_EQ(kernel::IsInterrupted(host.notifications.blockTip(SynchronizationState::POST_INIT, block.index)), c.interrupted);
        EXPECT_EQ(host.requests, c.interrupted ? 1 : 0);
        EXPECT_EQ(log.Contains("Failed to send shutdown signal after reaching stop height"), c.failure_logged);
    }
}

// Reaching the height is not remembered as done: with a stop height of 5, tips 5 and 6 each
// interrupt and each send a request, two in all.
TEST(KernelNotifications, EveryTipAtOrAboveTheStopHeightAsksAgain)
{
    Host host;
    host.notifications.m_stop_height = 5;
    Block five{5, 1}, six{6, 2};
    EXPECT_TRUE(kernel::IsInterrupted(host.notifications.blockTip(SynchronizationState::POST_INIT, five.index)));
    EXPECT_TRUE(kernel::IsInterrupted(host.notifications.blockTip(SynchronizationState::POST_INIT, six.index)));
    EXPECT_EQ(host.requests, 2);
}

TEST(KernelNotifications, ReadsStopHeight)
{
    // The first element stands for the program name and is not parsed as an option. Leaving the
    // option out gives the same 0 as setting it to 0.
    for (const auto& [argv, expected] : std::vector<std::pair<std::vector<const char*>, int32_t>>{
             {{"vessarod"}, 0}, {{"vessarod", "-stopatheight=5"}, 5}, {{"vessarod", "-stopatheight=0"}, 0}}) {
        ArgsManager args;
        // The option has to be registered before parsing, or the parser rejects it as unknown.
        args.AddArg("-stopatheight", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
        std::string error;
        ASSERT_TRUE(args.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) << error;
        Host host;
        node::ReadNotificationOptions(args, host.notifications);
        EXPECT_EQ(host.notifications.m_stop_height, expected);
    }
}

TEST(KernelNotifications, TipIsRecordedAndWakesWaitersBeforeTheSignal)
{
    Host host;
    KernelNotifications& n{host.notifications};
    // Until the first blockTip there is no hash at all, which the waiter's predicate below relies
    // on.
    EXPECT_FALSE(WITH_LOCK(n.m_tip_mutex, return n.GetTipHash()));

    // The UI slot sees the hash already recorded: waiters were told before the signal went out.
    std::optional<uint256> seen_by_slot;
    // The slot takes m_tip_mutex itself, on the thread that calls blockTip, so the signal has to
    // go out after that mutex is released.
    auto connection{g_node_ui_signals.ConnectNotifyBlockTip([&](SynchronizationState, const CBlockIndex*) {
        seen_by_slot = WITH_LOCK(n.m_tip_mutex, return n.GetTipHash());
    })};

    Block block{7, 9};
    std::optional<uint256> seen_by_waiter;
    // Atomic because the main thread polls it without holding the mutex.
    std::atomic<bool> waiting{false};
    std::thread waiter{[&] {
        WAIT_LOCK(n.m_tip_mutex, lock);
        waiting = true;
        // The predicate covers spurious wakeups, and also a tip recorded before the wait begins,
        // when no later notification would come.
        n.m_tip_changed.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(n.m_tip_mutex) { return n.GetTipHash().has_value(); });
        seen_by_waiter = n.GetTipHash();
    }};
    // The waiter holds the mutex until it waits, so taking it here means it is waiting or done.
    while (!waiting) std::this_thread::yield();
    EXPECT_FALSE(kernel::IsInterrupted(n.blockTip(SynchronizationState::INIT_DOWNLOAD, block.index)));
    // Joining first makes it sound to read `seen_by_waiter`, a plain variable written by the other
    // thread.
    waiter.join();
    // The signal set is process-wide and the slot refers to locals of this test, so it must be
    // gone before they are.
    connection.disconnect();
    EXPECT_EQ(seen_by_waiter, block.hash);
    EXPECT_EQ(seen_by_slot, block.hash);
    EXPECT_EQ(WITH_LOCK(n.m_tip_mutex, return n.GetTipHash()), block.hash);
}

TEST(KernelNotifications, HeaderTipAndProgressPassThrough)
{
    Host host;
    // Both slots write to one vector, so the final comparison checks the order of the signals as
    // well as their arguments.
    std::vector<std::string> seen;
    auto header{g_node_ui_signals.ConnectNotifyHeaderTip([&](SynchronizationState s, int64_t h, int64_t t, bool p) {
        std::ostringstream out;
        out << static_cast<int>(s) << "/" << h << "/" << t << "/" << p;
        seen.push_back(out.str());
    })};
    auto progress{g_node_ui_signals.ConnectShowProgress([&](const std::string& title, int percent, bool resume) {
        std::ostringstream out;
        out << title << "/" << percent << "/" << resume;
        seen.push_back(out.str());
    })};
    // The height does not fit in 32 bits and the time is negative, so narrowing or a loss of sign
    // on the way would change the recorded text.
    host.notifications.headerTip(SynchronizationState::INIT_REINDEX, 1234567890123, -5, true);
    // The two texts differ to show which one is forwarded: the slot gets the translated title.
    host.notifications.progress(bilingual_str{"Verifying blocks…", "Blöcke prüfen…"}, 42, false);
    header.disconnect();
    progress.disconnect();
    EXPECT_EQ(seen, (std::vector<std::string>{"0/1234567890123/-5/1", "Blöcke prüfen…/42/0"}));
}

TEST(KernelNotifications, AlertNotifyArgumentKeepsOnlySafeCharacters)
{
    struct Case {
        std::string message;
        std::string argument;
    };
    // Characters outside the kept set are removed, not replaced: in "100% & done" the "%" and "&"
    // vanish and both spaces stay, giving "100  done". The quotes around the result are added
    // afterwards, so an empty message still yields an argument, "\"\"".
    const Case cases[]{
        {"plain text", "\"plain text\""},
        {"He said \"hi\" $HOME `cmd` 100% & done", "\"He said hi HOME cmd 100  done\""},
        {"a'b;c|d>e<f\\g\nh", "\"ab;cdefgh\""},
        {"Keep .,;-_/:?@() all", "\"Keep .,;-_/:?@() all\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node::AlertNotifyArgument(Untranslated(c.message)), c.argument) << c.message;
    }
    // The untranslated text is the one sent.
    EXPECT_EQ(node::AlertNotifyArgument(bilingual_str{"english", "deutsch"}), "\"english\"");
}

TEST(KernelNotifications, OneCommandPerNewOrChangedWarning)
{
    // Two commands are configured, so each alert adds two entries. Every %s in a command is filled
    // in, and a command without one runs as written.
    ScopedOptions options{{{"-alertnotify", {"first %s and %s", "second"}}}};
    Host host;
    KernelNotifications& n{host.notifications};
    const auto id{kernel::Warning::UnknownRulesActive};

    n.warningSet(id, Untranslated("text"), false);
    EXPECT_EQ(host.commands, (std::vector<std::string>{"first \"text\" and \"text\"", "second"}));
    // None of these three runs a command: the first repeats the warning, the second allows an
    // update but brings the same text, and the third brings a new text without allowing an update.
    n.warningSet(id, Untranslated("text"), false);
    n.warningSet(id, Untranslated("text"), true);
    n.warningSet(id, Untranslated("other"), false);
    EXPECT_EQ(host.commands.size(), 2u);
    // New text with the update flag set: the count goes from 2 to 4. This also shows that the
    // refused "other" above was not stored, or it would count as unchanged here.
    n.warningSet(id, Untranslated("other"), true);
    ASSERT_EQ(host.commands.size(), 4u);
    EXPECT_EQ(host.commands[2], "first \"other\" and \"other\"");
    // The update replaced the old text under the same id instead of adding a second message.
    EXPECT_EQ(host.warnings.GetMessages().size(), 1u);

    // Removing runs nothing; setting it again afterwards is a new warning.
    n.warningUnset(id);
    EXPECT_TRUE(host.warnings.GetMessages().empty());
    EXPECT_EQ(host.commands.size(), 4u);
    n.warningSet(id, Untranslated("other"), false);
    EXPECT_EQ(host.commands.size(), 6u);
}

TEST(KernelNotifications, NoAlertNotifyRunsNothing)
{
    Host host;
    host.notifications.warningSet(kernel::Warning::UnknownBitsSignalled, Untranslated("text"), false);
    EXPECT_TRUE(host.commands.empty());
    // The warning is recorded even when there is no command to run.
    EXPECT_EQ(host.warnings.GetMessages().size(), 1u);
}

TEST(KernelNotifications, AlertNotifyThroughTheShell)
{
    ScratchDir dir;
    const fs::path out{dir / "alerts"};
    // The %s stands without quotes because the argument brings its own. Since the command appends,
    // a second run would show up as a second line in the file.
    const std::string record{"echo %s >> '" + PathToUtf8String(out) + "'"};
    ScopedOptions options{{{"-alertnotify", {record}}}};
    Host host;
    // Run in the calling thread so that the file is complete when the call returns.
    host.notifications.m_command_runner = runCommand;
    host.notifications.warningSet(kernel::Warning::UnknownRulesActive,
                                  Untranslated("He said \"hi\" $(id) `id` 100% & rm; done"), false);
    std::ifstream in{out};
    std::stringstream text;
    text << in.rdbuf();
    // Quoted, the kept ";" and "(id)" reach echo as text instead of being run.
    EXPECT_EQ(text.str(), "He said hi (id) id 100  rm; done\n");
}

TEST(KernelNotifications, FatalAndFlushErrors)
{
    {
        // Each block has its own Host, so requests, exit status and warnings start afresh.
        Host host;
        host.notifications.flushError(Untranslated("disk full"));
        EXPECT_EQ(host.requests, 1);
        EXPECT_EQ(host.exit_status.load(), 1);
        EXPECT_EQ(host.warnings.GetMessages().size(), 1u);
    }
    {
        Host host;
        host.notifications.fatalError(Untranslated("broken"));
        EXPECT_EQ(host.requests, 1);
        EXPECT_EQ(host.exit_status.load(), 1);
    }
    {
        Host host;
        // Turns off only the shutdown request; the exit status is still set to 1.
        host.notifications.m_fatal_error_shutdown = false;
        host.notifications.fatalError(Untranslated("broken"));
        EXPECT_EQ(host.requests, 0);
        EXPECT_EQ(host.exit_status.load(), 1);
    }
}

} // namespace
