// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/fees.h>

#include <consensus/amount.h>
#include <kernel/mempool_options.h>
#include <node/context.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <primitives/transaction.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/lib/fee_market.h>
#include <test/lib/scratch_dir.h>
#include <test/rpc/rpc_test_util.h>
#include <txmempool.h>
#include <tinyformat.h>
#include <util/task_runner.h>
#include <util/translation.h>
#include <validationinterface.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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
        MakePool(kernel::MemPoolOptions{});
        node.fee_estimator = std::make_unique<CBlockPolicyEstimator>(dir / "fee_estimates.dat", false);
        RegisterFeeRPCs(table);
    }

    void MakePool(kernel::MemPoolOptions opts)
    {
        opts.signals = node.validation_signals.get();
        bilingual_str error;
        node.mempool = std::make_unique<CTxMemPool>(std::move(opts), error);
        ASSERT_TRUE(error.empty()) << error.original;
    }

    void FeedSteadyMarket(CAmount rate, unsigned int blocks) { test::FeedSteadyFeeMarket(*node.fee_estimator, rate, blocks); }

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

TEST_F(FeeRpcTest, FoundEstimateIsRaisedToThePoolAndRelayMinimums)
{
    FeedSteadyMarket(25'000, 60);
    FeeEstimateDetails details;
    const CAmount estimate{node.fee_estimator->EstimateSmartFee(2, &details, false).GetFeePerK()};
    ASSERT_GT(estimate, 1'000);
    ASSERT_LT(estimate, 40'000);
    // Rates per kvB in quintars; zero leaves the pool's rolling minimum unset.
    const struct {
        std::string what;
        CAmount pool_minimum;
        CAmount relay_minimum;
        CAmount expected;
    } cases[]{
        {"estimate above both", 0, 1'000, estimate},
        {"pool minimum above the estimate", 60'000, 1'000, 60'000},
        {"relay minimum above the estimate", 0, 50'000, 50'000},
        {"pool minimum highest", 60'000, 50'000, 60'000},
        {"relay minimum highest", 45'000, 50'000, 50'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kernel::MemPoolOptions opts;
        opts.min_relay_fee_rate = CFeeRate{c.relay_minimum};
        MakePool(std::move(opts));
        if (c.pool_minimum != 0) {
            LOCK(node.mempool->cs);
            node.mempool->RaiseRollingMinFee(CFeeRate{c.pool_minimum});
        }
        const UniValue result{Call("estimatesmartfee", "[2]")};
        EXPECT_EQ(result["feerate"].getValStr(), tinyformat::formatString("0.%08d", c.expected));
        EXPECT_FALSE(result.exists("errors"));
        EXPECT_EQ(result["blocks"].get_int(), details.returnedTarget);
    }
}

TEST_F(FeeRpcTest, UnwritableEstimatesFileFailsTheSave)
{
    // The estimates file would go into a directory that does not exist.
    node.fee_estimator = std::make_unique<CBlockPolicyEstimator>(dir / "missing" / "fee_estimates.dat", false);
    const UniValue error{CallError("savefeeestimates", "[]")};
    EXPECT_EQ(error["code"].get_int(), -1);
    EXPECT_EQ(error["message"].get_str(), "Unable to dump fee estimates to disk");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}
