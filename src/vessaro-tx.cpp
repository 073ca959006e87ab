// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <tx_editor.h>
#include <util/exception.h>

int main(int argc, char* argv[])
{
    // The console already speaks UTF-8 on this platform, and arguments arrive as UTF-8.
    const int result{RunReportingExceptions([&] { return AppInitRawTx(argc, argv); }, "AppInitRawTx()")};
    if (result != RAW_TX_CONTINUE) return result;
    return RunReportingExceptions([&] { return CommandLineRawTx(argc, argv); }, "CommandLineRawTx()");
}
