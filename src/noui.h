// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NOUI_H
#define VESSARO_NOUI_H

#include <node/interface_ui.h>

#include <string>

struct bilingual_str;

/** Prints the message on stderr with a prefix chosen by its style and logs it unless it is secure.
 *  A headless node cannot show a box: answers false. */
bool noui_ThreadSafeMessageBox(const bilingual_str& message, const std::string& caption,
                               UiSignalInterface::MessageBoxStyle style);
/** A headless node cannot ask: prints the non-interactive text like a message box and answers false. */
bool noui_ThreadSafeQuestion(const bilingual_str& ignored_interactive_message, const std::string& message,
                             const std::string& caption, UiSignalInterface::MessageBoxStyle style);
/** Logs a start-up progress text. */
void noui_InitMessage(const std::string& message);

// Log-only variants; nothing reaches stderr.
bool noui_ThreadSafeMessageBoxRedirect(const bilingual_str& message, const std::string& caption,
                                       UiSignalInterface::MessageBoxStyle style);
bool noui_ThreadSafeQuestionRedirect(const bilingual_str& ignored_interactive_message, const std::string& message,
                                     const std::string& caption, UiSignalInterface::MessageBoxStyle style);
void noui_InitMessageRedirect(const std::string& message);

/** Connects the console handlers to the process's UI signals. Called once per process. */
void noui_ConnectHandlers();
/** Replaces the console handlers with the log-only ones. */
void noui_ConnectRedirect();
/** Returns from the log-only handlers to the console handlers. */
void noui_RestoreHandlers();

#endif // VESSARO_NOUI_H
