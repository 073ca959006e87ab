// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <clientversion.h>
#include <common/args.h>
#include <common/init.h>
#include <chainparams.h>
#include <init.h>
#include <interfaces/init.h>
#include <kernel/context.h>
#include <key.h>
#include <logging.h>
#include <node/context.h>
#include <node/interface_ui.h>
#include <node/warnings.h>
#include <noui.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/exception.h>
#include <util/string.h>
#include <util/threadnames.h>
#include <util/translation.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

// Runs the daemon from its arguments to its exit status. main creates the node context, which the
// later steps share and fill. ParseArgs registers and reads the options, ProcessInitCommands
// answers a help or version request and so ends the run, and AppInit brings the node up. If that
// succeeds, main blocks until shutdown is signalled. Interrupt and shutdown follow in either case,
// so a start-up that stopped halfway is taken down too.
static bool ParseArgs(node::NodeContext& node, int argc, char* argv[])
{
    ArgsManager& args{*Assert(node.args)};
    AddNodeOptions(args, Assert(node.init)->canListenIpc());

    std::string error;
    if (!args.ParseCommandLine(argc, argv, error)) {
        return ReportInitError(Untranslated(tinyformat::formatString("Error parsing command line arguments: %s", error)));
    }
    if (auto config_error{common::InitConfig(args, SelectChainParams)}) {
        return ReportInitError(config_error->text, config_error->detail_lines);
    }
    // Only "-" starts an option on this platform ("/?" aside, the one slash form of help): any
    // other word is a mistake, reported as such. A word after a secret's option name may be the
    // secret, so it is not shown.
    for (int i = 1; i < argc; ++i) {
        const std::string word{argv[i]};
        if (word.starts_with('-') || word == "/?") continue;
        // For i = 1 the word before is the program's name, not an option.
        const bool secret{i > 1 && args.NamesSensitiveOption(argv[i - 1])};
        return ReportInitError(Untranslated(tinyformat::formatString(
            "Command line contains unexpected token '%s', see vessarod -h for a list of options.", secret ? "****" : word)));
    }
    return true;
}

static bool ProcessInitCommands(const ArgsManager& args)
{
    // False means that neither text was asked for and start-up goes on.
    if (!args.IsHelpRequested() && !args.GetBoolOption("-version", false)) return false;
    std::string text{"Vessaro Tolvy Zund daemon version " + FullVersionString() + "\n"};
    // With both options given, the licence text is printed and no help is built.
    if (args.GetBoolOption("-version", false)) {
        text += WrapParagraph(LicenseInfoText(), 79, 0);
    } else {
        text += "\nThe Vessaro Tolvy Zund daemon (vessarod) is a headless program that connects to the Vessaro network to "
                "validate and relay transactions and blocks, as well as relaying addresses.\n\nIt provides the backbone of "
                "the Vessaro network and its RPC, REST and ZMQ services can provide various transaction, block and "
                "address-related services.\n\nThere is an optional wallet component which provides transaction "
                "services.\n\nIt can be used in a headless environment or as part of a server setup.\n\nUsage: vessarod "
                "[options]\n\n";
        text += args.BuildHelpText();
    }
    tinyformat::formatToStream(std::cout, "%s", text);
    std::cout.flush();
    return true;
}

static bool AppInit(node::NodeContext& node)
{
    ArgsManager& args{*Assert(node.args)};
    try {
        // A soft set yields to a value already given, so -server=0 still holds. It has to come
        // before the steps that read the option.
        args.SoftSetBoolOption("-server", true);
        SetupLogging(args);
        InitParameterInteraction(args);
        if (!InitBasicEnvironment(args, node.exit_status)) return false;
        if (!AppInitParameterInteraction(args)) return false;
        node.warnings = std::make_unique<node::Warnings>();
        // The sanity checks below are handed this context, so it must exist by then.
        node.kernel = std::make_unique<kernel::Context>();
        node.ecc_context = std::make_unique<EllipticCurveContext>();
        if (!InitSanityChecks(*node.kernel)) return false;
        if (args.GetBoolOption("-daemon", false) || args.GetBoolOption("-daemonwait", false)) {
            return ReportInitError(Untranslated("-daemon is not supported on this operating system"));
        }
        // The locks are taken before the interfaces and the main start-up, so that a refused lock
        // ends the run ahead of both.
        if (!InitLockDirectories()) return false;
        if (!InitNodeInterfaces(node)) return false;
        return AppInitMain(node);
    } catch (const std::exception& e) {
        // The exception goes no further: control falls through to the false below, and main still
        // reaches Shutdown.
        PrintExceptionContinue(&e, "AppInit()");
    } catch (...) {
        PrintExceptionContinue(nullptr, "AppInit()");
    }
    return false;
}

int main(int argc, char* argv[])
{
    node::NodeContext node;
    int exit_status;
    // Declared after node and therefore destroyed before it, which matters because MakeNodeInit
    // was given a reference to node.
    std::unique_ptr<interfaces::Init> init{interfaces::MakeNodeInit(node, argc, argv, exit_status)};
    if (!init) return exit_status;

    noui_ConnectHandlers();
    util::SetInternalThreadName("init");

    if (!ParseArgs(node, argc, argv)) return 1;
    if (ProcessInitCommands(*node.args)) return 0;

    if (AppInit(node)) {
        // A failed wait also makes the exit status 1; a successful one leaves the status as it is.
        if (!Assert(node.shutdown_signal)->Wait()) node.exit_status.store(1);
    } else {
        node.exit_status.store(1);
    }
    InterruptNode(node);
    Shutdown(node);
    // Read last, so that a status stored during the shutdown is returned as well.
    return node.exit_status.load();
}
