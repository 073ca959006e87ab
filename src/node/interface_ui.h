// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_INTERFACE_UI_H
#define VESSARO_NODE_INTERFACE_UI_H

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CBlockIndex;
enum class SynchronizationState;
struct bilingual_str;

/**
 * The node's one-to-many channel towards whatever front end is attached: the daemon's console
 * handlers or the GUI. Node code emits; it never knows who listens. Every signal has its own lock,
 * so any thread may connect, disconnect or emit; slots run on the emitting thread in connection
 * order.
 */
class UiSignalInterface
{
public:
    /** Flags of a message box. The button bits are the GUI toolkit's standard button values, so a
     *  graphical handler can hand them to its message box unchanged. */
    enum MessageBoxFlags : uint32_t {
        STYLE_ICON_WARNING = 0x1,
        STYLE_ICON_ERROR = 0x2,
        STYLE_ICON_MASK = STYLE_ICON_WARNING | STYLE_ICON_ERROR,

        STYLE_BUTTON_OK = 0x400,
        STYLE_BUTTON_YES = 0x4000,
        STYLE_BUTTON_NO = 0x10000,
        STYLE_BUTTON_ABORT = 0x40000,
        STYLE_BUTTON_RETRY = 0x80000,
        STYLE_BUTTON_IGNORE = 0x100000,
        STYLE_BUTTON_CLOSE = 0x200000,
        STYLE_BUTTON_CANCEL = 0x400000,
        STYLE_BUTTON_DISCARD = 0x800000,
        STYLE_BUTTON_HELP = 0x1000000,
        STYLE_BUTTON_APPLY = 0x2000000,
        STYLE_BUTTON_RESET = 0x4000000,
        STYLE_BUTTON_MASK = STYLE_BUTTON_OK | STYLE_BUTTON_YES | STYLE_BUTTON_NO | STYLE_BUTTON_ABORT |
                            STYLE_BUTTON_RETRY | STYLE_BUTTON_IGNORE | STYLE_BUTTON_CLOSE | STYLE_BUTTON_CANCEL |
                            STYLE_BUTTON_DISCARD | STYLE_BUTTON_HELP | STYLE_BUTTON_APPLY | STYLE_BUTTON_RESET,

        STYLE_MODAL = 0x10000000,
        //! The text may hold sensitive data: handlers must not write it to the log.
        STYLE_SECURE = 0x40000000,

        STYLE_INFORMATION = 0,
        STYLE_WARNING = STYLE_ICON_WARNING | STYLE_BUTTON_OK | STYLE_MODAL,
        STYLE_ERROR = STYLE_ICON_ERROR | STYLE_BUTTON_OK | STYLE_MODAL,
    };
    using MessageBoxStyle = uint32_t;

    using ThreadSafeMessageBoxSig = bool(const bilingual_str& message, const std::string& caption, MessageBoxStyle style);
    using ThreadSafeQuestionSig = bool(const bilingual_str& message, const std::string& noninteractive_message,
                                       const std::string& caption, MessageBoxStyle style);
    using InitMessageSig = void(const std::string& message);
    using InitWalletSig = void();
    using NotifyNumConnectionsChangedSig = void(int new_num_connections);
    using NotifyNetworkActiveChangedSig = void(bool network_active);
    using NotifyNetworkLocalChangedSig = void();
    using NotifyAlertChangedSig = void();
    using ShowProgressSig = void(const std::string& title, int progress, bool resume_possible);
    using NotifyBlockTipSig = void(SynchronizationState state, const CBlockIndex* block);
    using NotifyHeaderTipSig = void(SynchronizationState state, int64_t height, int64_t timestamp, bool presync);
    using BannedListChangedSig = void();

    UiSignalInterface();
    ~UiSignalInterface();
    UiSignalInterface(const UiSignalInterface&) = delete;
    UiSignalInterface& operator=(const UiSignalInterface&) = delete;

    //! A message to show; the result is the last slot's answer, false without slots.
    bool ThreadSafeMessageBox(const bilingual_str& message, const std::string& caption, MessageBoxStyle style);
    //! A yes/no question; the result is the last slot's answer, false without slots.
    bool ThreadSafeQuestion(const bilingual_str& message, const std::string& noninteractive_message,
                            const std::string& caption, MessageBoxStyle style);
    //! A start-up progress text.
    void ReportInitMessage(const std::string& message);
    void InitWallet();
    void NotifyNumConnectionsChanged(int new_num_connections);
    void NotifyNetworkActiveChanged(bool network_active);
    void NotifyNetworkLocalChanged();
    void NotifyAlertChanged();
    void ShowProgress(const std::string& title, int progress, bool resume_possible);
    void NotifyBlockTip(SynchronizationState state, const CBlockIndex* block);
    void NotifyHeaderTip(SynchronizationState state, int64_t height, int64_t timestamp, bool presync);
    void BannedListChanged();

    // Each returns a handle whose destruction leaves the slot connected; disconnect() removes it.
    boost::signals2::connection ConnectThreadSafeMessageBox(std::function<ThreadSafeMessageBoxSig> fn);
    boost::signals2::connection ConnectThreadSafeQuestion(std::function<ThreadSafeQuestionSig> fn);
    boost::signals2::connection ConnectInitMessage(std::function<InitMessageSig> fn);
    boost::signals2::connection ConnectInitWallet(std::function<InitWalletSig> fn);
    boost::signals2::connection ConnectNotifyNumConnectionsChanged(std::function<NotifyNumConnectionsChangedSig> fn);
    boost::signals2::connection ConnectNotifyNetworkActiveChanged(std::function<NotifyNetworkActiveChangedSig> fn);
    boost::signals2::connection ConnectNotifyNetworkLocalChanged(std::function<NotifyNetworkLocalChangedSig> fn);
    boost::signals2::connection ConnectNotifyAlertChanged(std::function<NotifyAlertChangedSig> fn);
    boost::signals2::connection ConnectShowProgress(std::function<ShowProgressSig> fn);
    boost::signals2::connection ConnectNotifyBlockTip(std::function<NotifyBlockTipSig> fn);
    boost::signals2::connection ConnectNotifyHeaderTip(std::function<NotifyHeaderTipSig> fn);
    boost::signals2::connection ConnectBannedListChanged(std::function<BannedListChangedSig> fn);

private:
    struct Signals;
    std::unique_ptr<Signals> m_signals;
};

/** Reports an error through the message box signal; always false, whatever the slots answered,
 *  so a start-up step can return it to fail. */
bool ReportInitError(const bilingual_str& message);

/** As above, with the details appended as a list: ":\n- a\n- b". */
bool ReportInitError(const bilingual_str& message, const std::vector<std::string>& details);

/** Reports a warning through the message box signal; start-up continues. */
void ReportInitWarning(const bilingual_str& message);

extern UiSignalInterface g_node_ui_signals;

#endif // VESSARO_NODE_INTERFACE_UI_H
