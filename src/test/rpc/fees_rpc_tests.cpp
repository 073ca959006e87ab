// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/fees.h>

#include <kernel/mempool_options.h>
#include <node/context.h>
#include <policy/fees.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/lib/scratch_dir.h>
#include <test/rpc/rpc_test_util.h>
#include <txmempool.h>
#include <util/task_runner.h>
#include <util/translation.h>
#include <validationinterface.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

class FeeRpcTest : public ::testing::Test
{
protected:
    ScratchDir dir;
    node::NodeContext node;
    CRPCCommandTable table;

    void SetUp() override
    {
        EndRPCWarmup();
        node.validation_signals = std::make_unique<ValidationSignals>(std::make_unique<util::ImmediateTaskRunner>());
        kernel::MemPoolOptions opts;
        opts.signals = node.validation_signals.get();
        bilingual_str error;
        node.mempool = std::make_unique<CTxMemPool>(std::move(opts), error);
        node.fee_estimator = std::make_unique<CBlockPolicyEstimator>(dir / "fee_estimates.dat", false);
        RegisterFeeRPCs(table);
    }

    UniValue Call(const std::string& method, const std::string& params_json)
    {
        JSONRPCRequest request;
        request.method = method;
        request.params.read(params_json);
        request.context = &node;
        return table.RunMethod(method, request);
    }

    /** The error object a failing call throws. */
    UniValue CallError(const std::string& method, const std::string& params_json)
    {
        try {
            Call(method, params_json);
        } catch (const UniValue& error) {
            return error;
        }
        ADD_FAILURE() << method << " " << params_json << " did not fail";
        return UniValue{};
    }
};

} // namespace

TEST_F(FeeRpcTest, FreshNodeHasNoEstimate)
{
    EXPECT_EQ(Call("estimatesmartfee", "[1]").write(), R"({"errors":["Insufficient data or no feerate found"],"blocks":0})");
    EXPECT_EQ(Call("estimatesmartfee", R"([6, "CONSERVATIVE"])").write(),
              R"({"errors":["Insufficient data or no feerate found"],"blocks":0})");
    for (const char* params : {"[0]", "[1009]"}) {
        const UniValue error = CallError("estimatesmartfee", params);
        EXPECT_EQ(error["code"].get_int(), -8);
        EXPECT_EQ(error["message"].get_str(), "Invalid conf_target, must be between 1 and 1008");
    }
    EXPECT_EQ(CallError("estimatesmartfee", R"([6, "fast"])")["code"].get_int(), -8);
}

TEST_F(FeeRpcTest, RawEstimateShowsOnlyHorizonsThatTrackTheTarget)
{
    const UniValue at13 = Call("estimaterawfee", "[13]");
    EXPECT_FALSE(at13.exists("short"));
    EXPECT_TRUE(at13.exists("medium"));
    EXPECT_TRUE(at13.exists("long"));
    const UniValue at49 = Call("estimaterawfee", "[49]");
    EXPECT_EQ(at49.getKeys(), std::vector<std::string>{"long"});
    const UniValue at6 = Call("estimaterawfee", "[6, 1]");
    const UniValue& shorter = at6["short"];
    EXPECT_EQ(shorter["decay"].get_real(), 0.962);
    EXPECT_EQ(shorter["scale"].get_int(), 1);
    EXPECT_EQ(shorter["fail"]["startrange"].get_real(), 0);
    EXPECT_EQ(shorter["fail"]["endrange"].get_real(), 1e99);
    EXPECT_EQ(shorter["errors"][0].get_str(), "Insufficient data or no feerate found which meets threshold");
    (void)Call("estimaterawfee", "[6, 0]");
    const UniValue error = CallError("estimaterawfee", "[6, 2]");
    EXPECT_EQ(error["code"].get_int(), -8);
    EXPECT_EQ(error["message"].get_str(), "Invalid threshold");
}

TEST_F(FeeRpcTest, SaveWritesTheFileAndDisabledEstimationFails)
{
    EXPECT_TRUE(Call("savefeeestimates", "[]").isNull());
    EXPECT_TRUE(fs::exists(dir / "fee_estimates.dat"));
    node.fee_estimator.reset();
    for (const char* method : {"estimatesmartfee", "estimaterawfee", "savefeeestimates"}) {
        const UniValue error = CallError(method, std::string{method} == "savefeeestimates" ? "[]" : "[6]");
        EXPECT_EQ(error["code"].get_int(), -32603) << method;
        EXPECT_EQ(error["message"].get_str(), "Fee estimation disabled") << method;
    }
}
