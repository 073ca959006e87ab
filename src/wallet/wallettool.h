// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_WALLETTOOL_H
#define VESSARO_WALLET_WALLETTOOL_H

#include <optional>
#include <string>

class ArgsManager;

namespace wallet {

/** Registers the offline wallet tool's options and commands. */
void SetupWalletToolOptions(ArgsManager& args);

/** Parses the command line, answers help and version, checks the data directory and selects the
 *  chain; an exit status ends the program, nothing means: run the command. */
std::optional<int> WalletAppInit(ArgsManager& args, int argc, const char* const argv[]);

/** Runs one command of the tool; true on success. Messages go to standard error, reports to
 *  standard output. */
bool ExecuteWalletCommand(const ArgsManager& args, const std::string& command);

} // namespace wallet

#endif // VESSARO_WALLET_WALLETTOOL_H
