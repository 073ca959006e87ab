// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_RUN_COMMAND_H
#define VESSARO_UTIL_RUN_COMMAND_H

#include <chrono>
#include <string>

class UniValue;

/** How long RunCommandParseJSON lets a program run. External signers wait for the user to
 *  confirm on the device, so this is generous. */
inline constexpr std::chrono::seconds DEFAULT_RUN_COMMAND_TIMEOUT{300};

/**
 * Runs a program and parses the first line of its standard output as JSON.
 *
 * The command line is split into the program and its arguments without a shell
 * (subprocess::SplitCommandLine). The standard input text, when not empty, is written to the
 * program as it is. Standard output and standard error are read together until the program
 * ends; only their first lines are kept. An empty command line starts nothing and gives a
 * null value.
 *
 * Throws std::runtime_error "RunCommandParseJSON error: process(%s) returned %d: %s\n" (command
 * line, exit code, first line of standard error) when the exit code is not 0, "Unable to parse
 * JSON: " and the line when it is not JSON, and an error naming the timeout when the program
 * has not ended by then (it is killed). Failures to start or wait for the program throw
 * subprocess::OSError.
 */
UniValue RunCommandParseJSON(const std::string& str_command, const std::string& str_std_in = {},
                             std::chrono::milliseconds timeout = DEFAULT_RUN_COMMAND_TIMEOUT);

/**
 * Runs a command line through the system shell (/bin/sh -c), with this process's standard
 * streams, and waits for it. An empty command does nothing. A non-zero exit status is logged
 * as "runCommand error: system(%s) returned %d".
 */
void runCommand(const std::string& str_command);

#endif // VESSARO_UTIL_RUN_COMMAND_H
