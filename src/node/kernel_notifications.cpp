// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/kernel_notifications.h>

#include <chain.h>
#include <common/args.h>
#include <logging.h>
#include <node/abort.h>
#include <node/interface_ui.h>
#include <util/check.h>
#include <util/run_command.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <thread>

namespace node {

namespace {
// Turns validation's reports into UI signals, warnings, notification commands and shutdown
// requests. blockTip stores the new hash under m_tip_mutex and wakes waiters before it signals the
// UI and checks the stop height. Warnings pass through SetKernelWarning, which hands commands to
// m_command_runner, by default the detached thread here. Flush and fatal errors go to AbortNode.
void RunDetached(const std::string& command)
{
    // The thread holds its own copy of the command, so the caller's string may go at once. Without
    // detach, destroying the joinable std::thread would terminate the process.
    std::thread{runCommand, command}.detach();
}
} // namespace

// The callback, exit status and warnings set are held by reference and must outlive this object.
KernelNotifications::KernelNotifications(const std::function<bool()>& shutdown_request, std::atomic<int>& exit_status,
                                         node::Warnings& warnings)
    : m_command_runner{RunDetached}, m_shutdown_request{shutdown_request}, m_exit_status{exit_status},
      m_warnings{warnings}
{
}

kernel::InterruptResult KernelNotifications::blockTip(SynchronizationState state, CBlockIndex& index)
{
    {
        LOCK(m_tip_mutex);
        Assert(index.phashBlock != nullptr);
        m_tip_hash = index.GetBlockHash();
        m_tip_changed.notify_all();
    }
    // Signalled after the lock's scope has ended, so a handler may take m_tip_mutex to read the
    // hash without deadlock.
    g_node_ui_signals.NotifyBlockTip(state, &index);
    // With a stop height of 100, a tip at 100 or above interrupts validation, even when the
    // shutdown request fails.
    if (m_stop_height != 0 && index.nHeight >= m_stop_height) {
        if (!m_shutdown_request()) LogError("Failed to send shutdown signal after reaching stop height\n");
        return kernel::Interrupted{};
    }
    return {};
}

void KernelNotifications::headerTip(SynchronizationState state, int64_t height, int64_t timestamp, bool presync)
{
    g_node_ui_signals.NotifyHeaderTip(state, height, timestamp, presync);
}

void KernelNotifications::progress(const bilingual_str& title, int progress_percent, bool resume_possible)
{
    g_node_ui_signals.ShowProgress(title.translated, progress_percent, resume_possible);
}

std::string AlertNotifyArgument(const bilingual_str& message)
{
    std::string argument{SanitizeToSafeChars(message.original)};
    argument.insert(argument.begin(), '"');
    argument.push_back('"');
    return argument;
}

void KernelNotifications::SetKernelWarning(WarningKey key, const bilingual_str& message, bool update)
{
    // An unchanged set ends here, so repeating a warning does not run the commands again.
    if (!m_warnings.Set(key, message, update)) return;
    if (!g_process_args.IsOptionSet("-alertnotify")) return;
    const std::string argument{AlertNotifyArgument(message)};
    for (std::string command : g_process_args.GetAllValues("-alertnotify")) {
        ReplaceAllMatches(command, "%s", argument);
        m_command_runner(command);
    }
}

void KernelNotifications::warningSet(kernel::Warning id, const bilingual_str& message, bool update)
{
    SetKernelWarning(WarningKey::Kernel(id), message, update);
}

void KernelNotifications::warningUnset(kernel::Warning id)
{
    m_warnings.Unset(WarningKey::Kernel(id));
}

void KernelNotifications::flushError(const bilingual_str& message)
{
    AbortNode(m_shutdown_request, m_exit_status, message, &m_warnings);
}

void KernelNotifications::fatalError(const bilingual_str& message)
{
    // An empty callback stands in for the shutdown request when m_fatal_error_shutdown is off.
    AbortNode(m_fatal_error_shutdown ? m_shutdown_request : std::function<bool()>{}, m_exit_status, message, &m_warnings);
}

void ReadNotificationOptions(const ArgsManager& args, KernelNotifications& notifications)
{
    if (const auto height{args.GetOptionalInt("-stopatheight")}) {
        notifications.m_stop_height = static_cast<int32_t>(*height);
    }
}

} // namespace node
