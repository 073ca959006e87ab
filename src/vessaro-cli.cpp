// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <cli.h>
#include <cli_call.h>
#include <util/exception.h>

#include <event2/event.h>

int main(int argc, char* argv[])
{
    // Arguments arrive as UTF-8 and sockets need no start-up on this platform.
    event_set_log_callback(LibeventLogCallback);
    const int result{RunReportingExceptions([&] { return AppInitRPC(argc, argv); }, "AppInitRPC()")};
    if (result != CLI_CONTINUE) return result;
    return RunReportingExceptions([&] { return CommandLineRPC(argc, argv); }, "CommandLineRPC()");
}
