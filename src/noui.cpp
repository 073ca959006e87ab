// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <noui.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/translation.h>

#include <iostream>

namespace {
// Handles are kept only to switch handlers; dropping them leaves the slots connected.
boost::signals2::connection noui_ThreadSafeMessageBoxConn;
boost::signals2::connection noui_ThreadSafeQuestionConn;
boost::signals2::connection noui_InitMessageConn;
} // namespace

bool noui_ThreadSafeMessageBox(const bilingual_str& message, const std::string& caption,
                               UiSignalInterface::MessageBoxStyle style)
{
    // Remembered now because the next line clears the bit.
    const bool secure{(style & UiSignalInterface::STYLE_SECURE) != 0};
    // The switch compares the whole value. With the secure bit left on, a secure error would match
    // no case and be prefixed with its caption instead of "Error: ".
    style &= ~uint32_t{UiSignalInterface::STYLE_SECURE};

    std::string prefix;
    switch (style) {
    case UiSignalInterface::STYLE_ERROR:
        prefix = "Error: ";
        if (!secure) LogError("%s\n", message.original);
        break;
    case UiSignalInterface::STYLE_WARNING:
        prefix = "Warning: ";
        if (!secure) LogWarning("%s\n", message.original);
        break;
    case UiSignalInterface::STYLE_INFORMATION:
        prefix = "Information: ";
        if (!secure) LogInfo("%s\n", message.original);
        break;
    default:
        // The only branch that uses the caption: "Startup" becomes "Startup: ". Any value other
        // than the three styles above ends here.
        prefix = caption + ": ";
        if (!secure) LogInfo("%s%s\n", prefix, message.original);
        break;
    }
    // Outside the secure checks, so a secure message appears on stderr although it is kept out of
    // the log.
    tinyformat::formatToStream(std::cerr, "%s%s\n", prefix, message.original);
    std::cerr.flush();
    return false;
}

bool noui_ThreadSafeQuestion(const bilingual_str& /* ignored_interactive_message */, const std::string& message,
                             const std::string& caption, UiSignalInterface::MessageBoxStyle style)
{
    // Wrapping the plain text lets questions share the message box's prefixes, its secure handling
    // and its answer of false.
    return noui_ThreadSafeMessageBox(Untranslated(message), caption, style);
}

void noui_InitMessage(const std::string& message)
{
    LogInfo("init message: %s\n", message);
}

void noui_ConnectHandlers()
{
    // Assigning to a handle does not disconnect the slot it held before, so a caller that switches
    // handlers must disconnect first, as noui_RestoreHandlers does.
    noui_ThreadSafeMessageBoxConn = g_node_ui_signals.ConnectThreadSafeMessageBox(noui_ThreadSafeMessageBox);
    noui_ThreadSafeQuestionConn = g_node_ui_signals.ConnectThreadSafeQuestion(noui_ThreadSafeQuestion);
    noui_InitMessageConn = g_node_ui_signals.ConnectInitMessage(noui_InitMessage);
}

bool noui_ThreadSafeMessageBoxRedirect(const bilingual_str& message, const std::string& caption,
                                       UiSignalInterface::MessageBoxStyle style)
{
    // A secure message is dropped entirely here, since this variant has no output but the log.
    if (!(style & UiSignalInterface::STYLE_SECURE)) LogInfo("%s: %s\n", caption, message.original);
    return false;
}

bool noui_ThreadSafeQuestionRedirect(const bilingual_str& /* ignored_interactive_message */, const std::string& message,
                                     const std::string& caption, UiSignalInterface::MessageBoxStyle style)
{
    if (!(style & UiSignalInterface::STYLE_SECURE)) LogInfo("%s: %s\n", caption, message);
    return false;
}

void noui_InitMessageRedirect(const std::string& message)
{
    // The console variant writes only to the log already, so it can be reused as it is.
    noui_InitMessage(message);
}

void noui_ConnectRedirect()
{
    // The old slots go first: once the handles are overwritten below, they could no longer be
    // disconnected through them and would keep printing to stderr.
    noui_ThreadSafeMessageBoxConn.disconnect();
    noui_ThreadSafeQuestionConn.disconnect();
    noui_InitMessageConn.disconnect();
    noui_ThreadSafeMessageBoxConn = g_node_ui_signals.ConnectThreadSafeMessageBox(noui_ThreadSafeMessageBoxRedirect);
    noui_ThreadSafeQuestionConn = g_node_ui_signals.ConnectThreadSafeQuestion(noui_ThreadSafeQuestionRedirect);
    noui_InitMessageConn = g_node_ui_signals.ConnectInitMessage(noui_InitMessageRedirect);
}

void noui_RestoreHandlers()
{
    // Without these, the log-only slots would stay beside the console ones and a message that is
    // not secure would be logged by both. Disconnecting a handle that was never connected does
    // nothing.
    noui_ThreadSafeMessageBoxConn.disconnect();
    noui_ThreadSafeQuestionConn.disconnect();
    noui_InitMessageConn.disconnect();
    noui_ConnectHandlers();
}
