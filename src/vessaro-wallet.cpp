// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <interfaces/init.h>
#include <key.h>
#include <random.h>
#include <tinyformat.h>
#include <util/exception.h>
#include <util/string.h>
#include <wallet/wallettool.h>

#include <iostream>
#include <memory>
#include <optional>

// Runs one wallet tool command and returns its exit status. The process interface is made first,
// and without one the run ends with the status left in exit_status. Argument handling follows,
// then the check that a command was given with no further words, and last the command itself.
int main(int argc, char* argv[])
{
    // Arguments arrive as UTF-8 and the console speaks it on this platform.
    int exit_status{1};
    const std::unique_ptr<interfaces::Init> init_interfaces{interfaces::MakeWalletToolInit(argc, argv, exit_status)};
    if (!init_interfaces) return exit_status;
    ReportHardwareRand();
    ArgsManager& args{g_process_args};
    const int init{RunReportingExceptions(
        [&] {
            const std::optional<int> status{wallet::WalletAppInit(args, argc, argv)};
            // An empty status means carry on, which -1 stands for, as the callable returns a plain
            // int. A status of 0 ends the program below.
            return status ? *status : -1;
        },
        "WalletAppInit()")};
    if (init != -1) return init;

    const std::optional<ToolCommand> command{args.GetToolCommand()};
    if (!command) {
        tinyformat::formatToStream(std::cerr, "No method provided. Run `vessaro-wallet -help` for valid methods.\n");
        return 1;
    }
    if (!command->args.empty()) {
        tinyformat::formatToStream(std::cerr, "Error: Additional arguments provided (%s). Methods do not take arguments. Please refer to `-help`.\n",
                                   Join(command->args, ", "));
        return 1;
    }
    return RunReportingExceptions(
        [&] {
            // Lives until the lambda returns, and so spans the whole command.
            EllipticCurveContext ecc_context{};
            return wallet::ExecuteWalletCommand(args, command->command) ? 0 : 1;
        },
        "ExecuteWalletCommand()");
}
