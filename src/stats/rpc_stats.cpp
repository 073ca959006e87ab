// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <stats/rpc_stats.h>

#include <rpc/server.h>
#include <rpc/util.h>
#include <stats/stats.h>

#include <univalue.h>

#include <cstdint>
#include <vector>

// Serves the recorded mempool history over RPC. The command asks the process-wide recorder for
// everything it holds and turns each sample into a four-number array, wrapped in an object with
// the times of the first and last sample. It only reads, so a call neither switches recording on
// nor changes the memory target. The command is reachable once its entry has been appended to the
// RPC table.
RPCHelpMan getmempoolstats()
{
    return RPCHelpMan{
        "getmempoolstats",
        "\nReturns the collected mempool statistics (non-linear non-interpolated samples).\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::TIMESTAMP, "time_from", "Timestamp, first sample"},
                      {RPCResult::Type::TIMESTAMP, "time_to", "Timestamp, last sample"},
                      {RPCResult::Type::ARR, "samples", "",
                       {
                           {RPCResult::Type::ARR_TUPLE, "", "",
                            {
                                {RPCResult::Type::NUM, "", "Sample time in seconds (relative to other sample times only)"},
                                {RPCResult::Type::NUM, "", "Number of transactions in the memory pool"},
                                {RPCResult::Type::NUM, "", "Memory usage by memory pool"},
                                {RPCResult::Type::NUM, "", "Minimum fee per kB"},
                            }},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("getmempoolstats", "") + RpcHelpExample("getmempoolstats", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            // Two zero bounds request the full history, and GetSamples overwrites them with the
            // real times. When recording is off or nothing is stored they stay 0 and the list is
            // empty.
            uint64_t from{0};
            uint64_t to{0};
            const std::vector<MempoolSample> samples = MempoolStatsRecorder::Instance().GetSamples(from, to);
            UniValue list(UniValue::VARR);
            for (const MempoolSample& sample : samples) {
                UniValue entry(UniValue::VARR);
                // Counted from the recorder's start time, not from time_from. With a start of 1000
                // and older samples trimmed, a first entry of 60 goes with a time_from of 1060.
                entry.push_back(static_cast<uint64_t>(sample.time_delta));
                entry.push_back(sample.tx_count);
                entry.push_back(sample.dynamic_usage);
                entry.push_back(sample.min_fee_per_k);
                list.push_back(entry);
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("time_from", from);
            result.pushKV("time_to", to);
            result.pushKV("samples", list);
            return result;
        },
    };
}

void RegisterStatsRPCs(CRPCCommandTable& table)
{
    // Static storage keeps the addresses handed to the table valid after this function returns.
    static const CRPCCommand commands[]{
        {"stats", &getmempoolstats},
    };
    for (const CRPCCommand& c : commands) table.appendCommand(c.name, &c);
}
