// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <cli.h>
#include <util/exception.h>

#include <event2/event.h>

#include <exception>

int main(int argc, char* argv[])
{
    // Arguments arrive as UTF-8 and sockets need no start-up on this platform.
    event_set_log_callback(LibeventLogCallback);
    int result{1};
    try {
        result = AppInitRPC(argc, argv);
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "AppInitRPC()");
        return 1;
    } catch (...) {
        PrintExceptionContinue(nullptr, "AppInitRPC()");
        return 1;
    }
    if (result != CLI_CONTINUE) return result;
    try {
        return CommandLineRPC(argc, argv);
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "CommandLineRPC()");
    } catch (...) {
        PrintExceptionContinue(nullptr, "CommandLineRPC()");
    }
    return 1;
}
