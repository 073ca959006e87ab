// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <stats/rpc_stats.h>
#include <stats/stats.h>
#include <util/time.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {
// Calls the command object directly, so no command table or node context takes part; the empty
// array stands for a call without arguments.
UniValue CallGetMempoolStats()
{
    JSONRPCRequest request;
    request.method = "getmempoolstats";
    request.params = UniValue(UniValue::VARR);
    return getmempoolstats().HandleRequest(request);
}
} // namespace

TEST(MempoolStatsRpc, OffAndThenThreeSamples)
{
    MempoolStatsRecorder& recorder = MempoolStatsRecorder::Instance();
    // The recorder is one instance for the whole process, so the test first sets the state it
    // needs; a limit of 0 gives zero times and no samples.
    recorder.SetMaxMemory(0);
    EXPECT_EQ(CallGetMempoolStats().write(), R"({"time_from":0,"time_to":0,"samples":[]})");

    recorder.SetMaxMemory(DEFAULT_STATS_MAX_MEMORY_TARGET);
    const int64_t start = 1'800'000'000;
    for (int i = 0; i < 3; ++i) {
        SetMockTime(start + 10 * i);
        recorder.AddSample(i + 1, 1000 * (i + 1), 1000);
    }
    // The clock leaves the mocked time before the query, so a time_to of start + 20 must come from
    // the last sample.
    SetMockTime(0);
    const UniValue result = CallGetMempoolStats();
    // The reply is already held in result; switching off here keeps a failed ASSERT below from
    // leaving the recorder on for later tests.
    recorder.SetMaxMemory(0);
    // The collector may have started earlier in this process: the deltas are relative to its start.
    const int64_t base = result["samples"][0][0].get_int64();
    EXPECT_EQ(result["time_from"].get_int64(), start);
    EXPECT_EQ(result["time_to"].get_int64(), start + 20);
    ASSERT_EQ(result["samples"].size(), 3u);
    EXPECT_EQ(result["samples"][1][0].get_int64(), base + 10);
    std::string expected{"["};
    expected += std::to_string(base + 20);
    expected += ",3,3000,1000]";
    EXPECT_EQ(result["samples"][2].write(), expected);
}

TEST(MempoolStatsRpc, RegisteredInTheStatsCategory)
{
    CRPCCommandTable table;
    RegisterStatsRPCs(table);
    const auto names = table.ListCommandNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "getmempoolstats"), names.end());
}
