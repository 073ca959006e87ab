// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The console's executor against the node's own RPC table in this process.

#include <qt/rpcexecutor.h>

#include <chainparams.h>
#include <common/args.h>
#include <init.h>
#include <interfaces/node.h>
#include <node/context.h>
#include <rpc/server.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {
// Runs console commands through an RPCExecutor on a real node interface built for regtest in this
// process, and checks the category and text of the recorded replies. The arguments and the
// interrupt have to be set in the context before the node is made and used.
TEST(ConsoleAgainstNode, RunsCommandsOfTheNodesTable)
{
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    ScratchDir dir;
    ArgsManager args;
    AddNodeOptions(args, false);
    std::string error;
    const char* argv[]{"test", "-regtest", nullptr};
    ASSERT_TRUE(args.ParseCommandLine(2, argv, error)) << error;
    args.ForceSetOption("-datadir", PathToUtf8String(dir.path()));
    util::SignalInterrupt interrupt;
    node::NodeContext context;
    // The context keeps plain pointers, so args and interrupt are declared before it and outlive
    // it.
    context.args = &args;
    context.shutdown_signal = &interrupt;
    const std::unique_ptr<interfaces::Node> node{interfaces::MakeNode(context)};
    // Warmup is a process-wide state that another test may have ended already, hence the check.
    if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();

    RPCExecutor executor{*node};
    QSignalSpy replies{&executor, &RPCExecutor::reply};
    executor.request("uptime", {});
    executor.request("help-console", {});
    executor.request("nosuchcommand", {});
    // No event loop runs in between, so all three replies were emitted during the requests.
    ASSERT_EQ(replies.count(), 3);
    EXPECT_EQ(replies.at(0).at(0).toInt(), CONSOLE_REPLY);
    bool numeric{false};
    replies.at(0).at(1).toString().toLongLong(&numeric);
    EXPECT_TRUE(numeric) << replies.at(0).at(1).toString().toStdString();
    EXPECT_EQ(replies.at(2).at(0).toInt(), CONSOLE_ERROR);
    // -32601 is the JSON-RPC code for an unknown method.
    EXPECT_TRUE(replies.at(2).at(1).toString().endsWith(" (code -32601)")) << replies.at(2).at(1).toString().toStdString();
}
} // namespace
