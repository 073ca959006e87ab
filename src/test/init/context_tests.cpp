// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/context.h>
#include <node/context.h>

#include <test/util/log_capture.h>

#include <gtest/gtest.h>

#include <string>

namespace {

size_t ShaLines(LogCapture& log)
{
    size_t n{0};
    for (const std::string& line : log.Lines()) n += line.find("SHA256 implementation") != std::string::npos;
    return n;
}

TEST(KernelContext, SetUpRunsOncePerProcess)
{
    // Whatever other tests of this process constructed before, the first construction after the
    // reset sets up, and only that one.
    kernel::Context::ResetForTesting();
    LogCapture log;
    kernel::Context first;
    EXPECT_EQ(ShaLines(log), 1u);
    kernel::Context second;
    EXPECT_EQ(ShaLines(log), 1u);
}

TEST(NodeContext, StartsEmpty)
{
    node::NodeContext node;
    EXPECT_FALSE(node.kernel);
    EXPECT_FALSE(node.ecc_context);
    EXPECT_EQ(node.init, nullptr);
    EXPECT_FALSE(node.shutdown_request);
    EXPECT_EQ(node.shutdown_signal, nullptr);
    EXPECT_EQ(node.args, nullptr);
    EXPECT_FALSE(node.warnings);
    EXPECT_EQ(node.exit_status.load(), 0);
    node.rpc_interruption_point();
}

} // namespace
