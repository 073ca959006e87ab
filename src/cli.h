// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CLI_H
#define VESSARO_CLI_H

#include <univalue.h>

#include <cstdint>
#include <string>

class ArgsManager;

/** What AppInitRPC returns when the command flow is to run next. */
inline constexpr int CLI_CONTINUE{-1};

/** Registers the client's options and report commands. */
void SetupCliOptions(ArgsManager& args);

/** Options, help and version, data directory and configuration files: CLI_CONTINUE or an exit status. */
int AppInitRPC(int argc, const char* const argv[]);

/** The text and exit status for a JSON-RPC error value; the status keeps the low 8 bits meaningful. */
void FormatRpcError(const UniValue& error, std::string& text, int& status);

/** The exit status of a JSON-RPC error code: its absolute value, 1 when the low 8 bits are 0. */
int RpcErrorExitStatus(int64_t code);

/** Reads standard input where asked, runs the command and prints the outcome; the exit status. */
int CommandLineRPC(int argc, const char* const argv[]);

#endif // VESSARO_CLI_H
