// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_RPCCONSOLEPARSER_H
#define VESSARO_QT_RPCCONSOLEPARSER_H

#include <QString>

#include <string>
#include <string_view>

namespace interfaces {
class Node;
} // namespace interfaces

/**
 * Reads one console line: a command in the plain form, or parenthesised calls that may nest and
 * whose results may be narrowed by [key] paths. With `execute` each completed call goes to the node
 * (at `wallet_endpoint`, empty for none); without it only the syntax is checked. The filtered copy
 * replaces everything after the name of a command that can carry secrets by "(…)".
 *
 * Returns false when the line ends inside quotes or a result key. Throws std::runtime_error
 * "Invalid Syntax" or "Invalid result query", and passes the node's and the argument conversion's
 * errors through.
 *
 * The line may hold passphrases and keys: every copy of a piece of it that the parse makes is wiped
 * before it is given back. The filtered copy may hold masked bytes past its end (wipe its capacity).
 */
bool ParseConsoleCommandLine(interfaces::Node* node, std::string& result, std::string_view line, bool execute,
                             std::string* filtered = nullptr, const std::string& wallet_endpoint = {});

/** Overwrites the whole storage of the text (what a shorter text left past its end too), then
 *  empties it. */
void WipeConsoleText(std::string& text);

/** Whether the command's arguments are kept out of the console history (case ignored). */
bool IsHistoryFilteredCommand(const std::string& name);

/** The endpoint of a wallet: "/wallet/" and its name, percent-encoded. */
std::string WalletEndpoint(const QString& wallet_name);

#endif // VESSARO_QT_RPCCONSOLEPARSER_H
