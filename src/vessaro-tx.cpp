// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <tx_editor.h>
#include <util/exception.h>

#include <exception>

int main(int argc, char* argv[])
{
    // The console already speaks UTF-8 on this platform, and arguments arrive as UTF-8.
    int result{1};
    try {
        result = AppInitRawTx(argc, argv);
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "AppInitRawTx()");
        return 1;
    } catch (...) {
        PrintExceptionContinue(nullptr, "AppInitRawTx()");
        return 1;
    }
    if (result != RAW_TX_CONTINUE) return result;
    try {
        return CommandLineRawTx(argc, argv);
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "CommandLineRawTx()");
    } catch (...) {
        PrintExceptionContinue(nullptr, "CommandLineRawTx()");
    }
    return 1;
}
