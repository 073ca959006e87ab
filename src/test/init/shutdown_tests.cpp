// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <chainparams.h>
#include <common/args.h>
#include <interfaces/chain.h>
#include <interfaces/mining.h>
#include <kernel/context.h>
#include <node/context.h>
#include <node/kernel_notifications.h>
#include <node/warnings.h>
#include <scheduler.h>
#include <sync.h>
#include <test/common/args_test_util.h>
#include <test/lib/recording_chain_client.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_options.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/signalinterrupt.h>
#include <util/fs.h>
#include <util/task_runner.h>
#include <util/time.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

/** The process's chain and data directory point at a scratch directory: stopping the RPC server
 *  looks for its cookie there. */
class ShutdownTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};

    ScratchDir m_dir;
    ScopedOptions m_datadir{{{"-datadir", {PathToUtf8String(m_dir.path())}}}};
};

size_t Count(LogCapture& log, const std::string& text)
{
    size_t n{0};
    for (const std::string& line : log.Lines()) n += line.find(text) != std::string::npos;
    return n;
}

TEST_F(ShutdownTest, EmptyContextLogsBothLinesAndReleasesNothing)
{
    LogCapture log;
    ArgsManager args;
    node::NodeContext node;
    node.args = &args;
    node.warnings = std::make_unique<node::Warnings>();
    g_pid_file_created = false;
    Shutdown(node);
    EXPECT_EQ(Count(log, "Shutdown: In progress..."), 1u);
    EXPECT_EQ(Count(log, "Shutdown: done"), 1u);
    EXPECT_EQ(Count(log, "PID file"), 0u);
    // Members shutdown leaves in place are still there for the context's destructor.
    EXPECT_TRUE(node.warnings);
}

TEST_F(ShutdownTest, SecondConcurrentCallReturnsAtOnce)
{
    LogCapture log;
    ArgsManager args;
    node::NodeContext node;
    node.args = &args;
    g_pid_file_created = false;
    // An "initload" thread that only ends when told to keeps the first shutdown inside its sequence.
    std::promise<void> release;
    std::shared_future<void> released{release.get_future()};
    node.background_init_thread = std::thread{[released] { released.wait(); }};

    std::thread first{[&] { Shutdown(node); }};
    while (Count(log, "Shutdown: In progress...") == 0) std::this_thread::yield();
    Shutdown(node); // must not wait for the first one
    EXPECT_EQ(Count(log, "Shutdown: In progress..."), 1u);
    EXPECT_EQ(Count(log, "Shutdown: done"), 0u);
    release.set_value();
    first.join();
    EXPECT_EQ(Count(log, "Shutdown: In progress..."), 1u);
    EXPECT_EQ(Count(log, "Shutdown: done"), 1u);
    EXPECT_FALSE(node.background_init_thread.joinable());
}

/** A mining interface that journals, when it is released, which of the components it works on
 *  are still there. */
class JournalledMining final : public interfaces::Mining
{
public:
    JournalledMining(const node::NodeContext& node, std::shared_ptr<std::vector<std::string>> journal)
        : m_node{node}, m_journal{std::move(journal)} {}
    ~JournalledMining() override
    {
        // Only members declared before `mining` are read: the others are gone by now.
        m_journal->push_back(std::string{"mining:released with"} + (m_node.notifications ? " notifications" : "") +
                             (m_node.chain ? " chain" : "") + (m_node.validation_signals ? " signals" : ""));
    }
    bool isTestChain() override { return true; }
    bool isInitialBlockDownload() override { return true; }
    std::optional<interfaces::BlockRef> getTip() override { return std::nullopt; }
    std::optional<interfaces::BlockRef> waitTipChanged(uint256, double) override { return std::nullopt; }
    std::unique_ptr<interfaces::BlockTemplate> createNewBlock(const node::BlockAssembler::Options&) override { return nullptr; }
    std::unique_ptr<interfaces::BlockTemplate> createNewBlockWithAssemblerOptions(const node::BlockAssembler::Options&) override
    {
        return nullptr;
    }
    node::NodeContext* context() override { return nullptr; }

private:
    const node::NodeContext& m_node;
    std::shared_ptr<std::vector<std::string>> m_journal;
};

TEST_F(ShutdownTest, AfterAFailedStartTheContextReleasesWhatIsLeftDependentsFirst)
{
    // A start that failed after the node interfaces, the wallet loader, the scheduler and the
    // notifications were made, and before the chain state was loaded.
    const auto journal{std::make_shared<std::vector<std::string>>()};
    ArgsManager args;
    auto node{std::make_unique<node::NodeContext>()};
    node->args = &args;
    node->shutdown_request = [] { return true; };
    node->warnings = std::make_unique<node::Warnings>();
    node->kernel = std::make_unique<kernel::Context>();
    node->chain = interfaces::MakeChain(*node);
    node->mining = std::make_unique<JournalledMining>(*node, journal);
    node->chain_clients.push_back(std::make_unique<RecordingChainClient>("wallet", journal));
    node->scheduler = std::make_unique<CScheduler>();
    node->validation_signals = std::make_unique<ValidationSignals>(std::make_unique<SerialTaskRunner>(*node->scheduler));
    node->notifications = std::make_unique<node::KernelNotifications>(node->shutdown_request, node->exit_status, *node->warnings);
    node->exit_status.store(1);
    g_pid_file_created = false;

    Shutdown(*node);
    EXPECT_EQ(*journal, (std::vector<std::string>{"wallet:flush", "wallet:stop", "wallet:released"}));
    EXPECT_TRUE(node->chain_clients.empty());
    EXPECT_FALSE(node->validation_signals);
    EXPECT_FALSE(node->scheduler);
    EXPECT_FALSE(node->kernel);
    // Left for the destructor: the mining interface goes while the chain interface and the
    // notifications it waits on are still there.
    EXPECT_TRUE(node->mining && node->chain && node->notifications && node->warnings);
    node.reset();
    EXPECT_EQ(journal->back(), "mining:released with notifications chain");
    EXPECT_EQ(journal->size(), 4u);
}

TEST_F(ShutdownTest, StopsTheSchedulerAndDeliversQueuedNotifications)
{
    ArgsManager args;
    node::NodeContext node;
    node.args = &args;
    node.kernel = std::make_unique<kernel::Context>();
    node.scheduler = std::make_unique<CScheduler>();
    node.validation_signals = std::make_unique<ValidationSignals>(std::make_unique<SerialTaskRunner>(*node.scheduler));
    // Nothing services the scheduler, so the queued callback can only run in shutdown's flush.
    bool delivered{false};
    node.validation_signals->CallFunctionInValidationInterfaceQueue([&] { delivered = true; });
    g_pid_file_created = false;
    Shutdown(node);
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(node.validation_signals);
    EXPECT_FALSE(node.scheduler);
    EXPECT_FALSE(node.kernel);
}

TEST_F(ShutdownTest, NotifyCommandsStartTogetherAndAHangingOneIsLeftBehind)
{
    const std::string dir{PathToUtf8String(m_dir.path())};
    const auto exists{[&](const char* name) { return fs::exists(m_dir.path() / name); }};
    TestArgsManager args;
    AddNodeOptions(args, false);
    // The first command ends only once the second has run: waited for one after the other, they
    // would never end. The third ends only when the test lets it.
    ASSERT_TRUE(args.Parse({"-shutdownnotify=until [ -e '" + dir + "/b' ]; do sleep 0.05; done; touch '" + dir + "/a'",
                            "-shutdownnotify=touch '" + dir + "/b'",
                            "-shutdownnotify=until [ -e '" + dir + "/release' ]; do sleep 0.05; done; touch '" + dir + "/released'"}));
    constexpr int64_t START{2'000'000'000};
    SetMockTime(START);
    LogCapture log;
    auto run{std::async(std::launch::async, [&] { RunShutdownNotifyCommands(args); })};
    while (!exists("a") || !exists("b")) std::this_thread::sleep_for(std::chrono::milliseconds{10});
    SetMockTime(START + SHUTDOWN_NOTIFY_LIMIT.count() - 1);
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds{300}), std::future_status::timeout);
    SetMockTime(START + SHUTDOWN_NOTIFY_LIMIT.count());
    EXPECT_EQ(run.wait_for(std::chrono::seconds{30}), std::future_status::ready);
    EXPECT_EQ(Count(log, "-shutdownnotify command still running after 60 seconds, shutdown goes on without it: until [ -e"), 1u);
    EXPECT_EQ(Count(log, "still running"), 1u);
    // The command left behind still ends, before the directory it watches goes away.
    std::ofstream{m_dir.path() / "release"}.put('\n');
    while (!exists("released")) std::this_thread::sleep_for(std::chrono::milliseconds{10});
    SetMockTime(0);
}

TEST_F(ShutdownTest, InterruptWakesTipWaiters)
{
    util::SignalInterrupt signal;
    ArgsManager args;
    node::NodeContext node;
    node.args = &args;
    node.shutdown_signal = &signal;
    node.warnings = std::make_unique<node::Warnings>();
    node.shutdown_request = [] { return true; };
    node.notifications = std::make_unique<node::KernelNotifications>(node.shutdown_request, node.exit_status, *node.warnings);
    node::KernelNotifications& n{*node.notifications};

    std::atomic<bool> waiting{false};
    std::thread waiter{[&] {
        WAIT_LOCK(n.m_tip_mutex, lock);
        waiting = true;
        // Woken without a tip: the waiter rechecks and finds the shutdown state.
        n.m_tip_changed.wait(lock, [&] { return signal.IsTriggered(); });
    }};
    while (!waiting) std::this_thread::yield();
    ASSERT_TRUE(signal.Trigger());
    // The waiter is blocked until someone notifies: the interrupt step does.
    InterruptNode(node);
    waiter.join();
}

} // namespace
