// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_KERNEL_NOTIFICATIONS_H
#define VESSARO_NODE_KERNEL_NOTIFICATIONS_H

#include <kernel/notifications_interface.h>
#include <node/warnings.h>
#include <sync.h>
#include <uint256.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class ArgsManager;
class CBlockIndex;

namespace node {

/**
 * The node's host side of the validation code's reports: tip changes become UI signals and wake
 * the threads that wait for a tip, warnings go to the node's warnings set (and to -alertnotify),
 * -stopatheight ends the node, and flush and fatal errors take the fatal-error path.
 *
 * A waiter for a tip locks m_tip_mutex and loops over GetTipHash, waiting on m_tip_changed until
 * the hash suits it or a shutdown was requested; the shutdown request and the interrupt step of
 * shutdown notify m_tip_changed so that every waiter rechecks.
 */
class KernelNotifications : public kernel::Notifications
{
public:
    /** Runs one notification command; the default starts a detached thread through the shell. */
    using CommandRunner = std::function<void(const std::string& command)>;

    KernelNotifications(const std::function<bool()>& shutdown_request, std::atomic<int>& exit_status,
                        node::Warnings& warnings);

    kernel::InterruptResult blockTip(SynchronizationState state, CBlockIndex& index) override EXCLUSIVE_LOCKS_REQUIRED(!m_tip_mutex);
    void headerTip(SynchronizationState state, int64_t height, int64_t timestamp, bool presync) override;
    void progress(const bilingual_str& title, int progress_percent, bool resume_possible) override;
    void warningSet(kernel::Warning id, const bilingual_str& message, bool update) override;
    void warningUnset(kernel::Warning id) override;
    void flushError(const bilingual_str& message) override;
    void fatalError(const bilingual_str& message) override;

    /** Sets a warning under any kernel-family key and runs -alertnotify when the set changed. */
    void SetKernelWarning(WarningKey key, const bilingual_str& message, bool update);

    /** The hash of the last tip reported, empty before the first. */
    std::optional<uint256> GetTipHash() const EXCLUSIVE_LOCKS_REQUIRED(m_tip_mutex) { return m_tip_hash; }

    //! Height at which blockTip asks for shutdown; 0 for none.
    int32_t m_stop_height{0};
    //! Whether a fatal error requests shutdown (it always reports and sets the exit status).
    bool m_fatal_error_shutdown{true};

    mutable Mutex m_tip_mutex;
    std::condition_variable_any m_tip_changed;

    //! Where -alertnotify commands go; replaceable before the object is handed to validation.
    CommandRunner m_command_runner;

private:
    const std::function<bool()>& m_shutdown_request;
    std::atomic<int>& m_exit_status;
    node::Warnings& m_warnings;
    std::optional<uint256> m_tip_hash GUARDED_BY(m_tip_mutex);
};

/** Copies -stopatheight into the notifications. */
void ReadNotificationOptions(const ArgsManager& args, KernelNotifications& notifications);

/** The -alertnotify argument for a warning: its safe characters only, in double quotes. */
std::string AlertNotifyArgument(const bilingual_str& message);

} // namespace node

#endif // VESSARO_NODE_KERNEL_NOTIFICATIONS_H
