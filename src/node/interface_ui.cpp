// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/interface_ui.h>

#include <tinyformat.h>
#include <util/string.h>
#include <util/translation.h>

#include <boost/signals2/optional_last_value.hpp>
#include <boost/signals2/signal.hpp>

// Carries messages and state changes from node code to the slots a front end has connected,
// through one process-wide object. The emitting methods pass their arguments to the matching
// signal in the private Signals struct, and the Connect methods generated by the macro add slots
// to those same signals. The message box and the question bring an answer back; the other signals
// return nothing. The free functions at the end build on the message box and choose its style
// flags. Emitting with no slot connected has no effect, so code may report before a front end
// attaches.
UiSignalInterface g_node_ui_signals;

// Defined here so that the header needs just the connection type and not the full signal headers.
struct UiSignalInterface::Signals {
    // Declared in the order of the interface; destroyed in reverse.
    boost::signals2::signal<ThreadSafeMessageBoxSig, boost::signals2::optional_last_value<bool>> ThreadSafeMessageBox;
    boost::signals2::signal<ThreadSafeQuestionSig, boost::signals2::optional_last_value<bool>> ThreadSafeQuestion;
    boost::signals2::signal<InitMessageSig> InitMessage;
    boost::signals2::signal<InitWalletSig> InitWallet;
    boost::signals2::signal<NotifyNumConnectionsChangedSig> NotifyNumConnectionsChanged;
    boost::signals2::signal<NotifyNetworkActiveChangedSig> NotifyNetworkActiveChanged;
    boost::signals2::signal<NotifyNetworkLocalChangedSig> NotifyNetworkLocalChanged;
    boost::signals2::signal<NotifyAlertChangedSig> NotifyAlertChanged;
    boost::signals2::signal<ShowProgressSig> ShowProgress;
    boost::signals2::signal<NotifyBlockTipSig> NotifyBlockTip;
    boost::signals2::signal<NotifyHeaderTipSig> NotifyHeaderTip;
    boost::signals2::signal<BannedListChangedSig> BannedListChanged;
};

UiSignalInterface::UiSignalInterface() : m_signals{std::make_unique<Signals>()} {}
// Defaulted here and not in the header, because the unique_ptr can destroy Signals just where that
// type is complete.
UiSignalInterface::~UiSignalInterface() = default;

bool UiSignalInterface::ThreadSafeMessageBox(const bilingual_str& message, const std::string& caption, MessageBoxStyle style)
{
    // The combiner yields an empty optional when no slot is connected, which becomes false.
    return m_signals->ThreadSafeMessageBox(message, caption, style).value_or(false);
}

bool UiSignalInterface::ThreadSafeQuestion(const bilingual_str& message, const std::string& noninteractive_message,
                                           const std::string& caption, MessageBoxStyle style)
{
    return m_signals->ThreadSafeQuestion(message, noninteractive_message, caption, style).value_or(false);
}

void UiSignalInterface::ReportInitMessage(const std::string& message) { m_signals->InitMessage(message); }
void UiSignalInterface::InitWallet() { m_signals->InitWallet(); }
void UiSignalInterface::NotifyNumConnectionsChanged(int n) { m_signals->NotifyNumConnectionsChanged(n); }
void UiSignalInterface::NotifyNetworkActiveChanged(bool active) { m_signals->NotifyNetworkActiveChanged(active); }
void UiSignalInterface::NotifyNetworkLocalChanged() { m_signals->NotifyNetworkLocalChanged(); }
void UiSignalInterface::NotifyAlertChanged() { m_signals->NotifyAlertChanged(); }
void UiSignalInterface::ShowProgress(const std::string& title, int progress, bool resume_possible)
{
    m_signals->ShowProgress(title, progress, resume_possible);
}
void UiSignalInterface::NotifyBlockTip(SynchronizationState state, const CBlockIndex* block)
{
    m_signals->NotifyBlockTip(state, block);
}
void UiSignalInterface::NotifyHeaderTip(SynchronizationState state, int64_t height, int64_t timestamp, bool presync)
{
    m_signals->NotifyHeaderTip(state, height, timestamp, presync);
}
void UiSignalInterface::BannedListChanged() { m_signals->BannedListChanged(); }

// Pastes the signal's name into the method, its signature type and the member: InitMessage gives
// ConnectInitMessage, which takes a function of InitMessageSig and connects it to
// m_signals->InitMessage. A new signal needs a line in the list below, or its declared Connect
// method has no definition.
#define VX_UI_CONNECT(name)                                                                  \
    boost::signals2::connection UiSignalInterface::Connect##name(std::function<name##Sig> fn) \
    {                                                                                         \
        return m_signals->name.connect(std::move(fn));                                        \
    }

VX_UI_CONNECT(ThreadSafeMessageBox)
VX_UI_CONNECT(ThreadSafeQuestion)
VX_UI_CONNECT(InitMessage)
VX_UI_CONNECT(InitWallet)
VX_UI_CONNECT(NotifyNumConnectionsChanged)
VX_UI_CONNECT(NotifyNetworkActiveChanged)
VX_UI_CONNECT(NotifyNetworkLocalChanged)
VX_UI_CONNECT(NotifyAlertChanged)
VX_UI_CONNECT(ShowProgress)
VX_UI_CONNECT(NotifyBlockTip)
VX_UI_CONNECT(NotifyHeaderTip)
VX_UI_CONNECT(BannedListChanged)
#undef VX_UI_CONNECT

bool ReportInitError(const bilingual_str& message)
{
    // The slots' answer is dropped on purpose: the result tells a start-up step that it failed,
    // not what the user clicked.
    g_node_ui_signals.ThreadSafeMessageBox(message, "", UiSignalInterface::STYLE_ERROR);
    return false;
}

bool ReportInitError(const bilingual_str& message, const std::vector<std::string>& details)
{
    // Without details the suffix would be a bare colon, so the plain overload takes over.
    if (details.empty()) return ReportInitError(message);
    std::vector<std::string> items;
    items.reserve(details.size());
    for (const std::string& detail : details) items.push_back("- " + detail);
    // The joined list goes in as an argument and not as the format, so a percent sign in a detail
    // stays text.
    const std::string suffix{tinyformat::formatString(":\n%s", Join(items, "\n"))};
    // The details have no translation, so the same list follows both the original and the
    // translated text.
    return ReportInitError(bilingual_str{message.original + suffix, message.translated + suffix});
}

void ReportInitWarning(const bilingual_str& message)
{
    g_node_ui_signals.ThreadSafeMessageBox(message, "", UiSignalInterface::STYLE_WARNING);
}
