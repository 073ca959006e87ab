// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain.h>

#include <node/context.h>
#include <rpc/blockchain_filters.h>
#include <rpc/server.h>
#include <test/rpc/node_rpc_caller.h>
#include <test/rpc/rpc_test_util.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

/** The commands on a node context that holds no components at all. */
class EmptyNodeRpc : public ::testing::Test, protected NodeRpcCaller
{
protected:
    EmptyNodeRpc()
    {
        EndRPCWarmup();
        RegisterBlockchainRPCs(table);
    }
};

TEST_F(EmptyNodeRpc, MissingChainmanIsReportedNotRead)
{
    const std::string no_chainman{Error(-32603, "Node chainman not found")};
    const std::pair<std::string, std::string> calls[]{
        {"getblockfileinfo", "[0]"},
        {"getdeploymentinfo", "[]"},
        {"getchaintxstats", "[]"},
        {"getblockstats", "[0]"},
        {"gettxout", R"(["0000000000000000000000000000000000000000000000000000000000000000", 0])"},
        {"gettxoutsetinfo", "[]"},
        {"verifychain", "[]"},
        {"scriptthreadsinfo", "[]"},
        {"pruneblockchain", "[1]"},
        {"listprunelocks", "[]"},
        {"getblocklocations", R"(["00", 1])"},
        {"invalidateblock", R"(["0000000000000000000000000000000000000000000000000000000000000000"])"},
    };
    for (const auto& [method, params] : calls) EXPECT_EQ(Outcome(method, params), no_chainman) << method;
}

TEST_F(EmptyNodeRpc, ScanProbesNeedNoNodeAndLeaveNoReservation)
{
    for (const char* method : {"scantxoutset", "scanblocks"}) {
        EXPECT_EQ(Outcome(method, R"(["status"])"), "ok:null") << method;
        EXPECT_EQ(Outcome(method, R"(["abort"])"), "ok:false") << method;
        EXPECT_EQ(Outcome(method, R"(["Status"])"), Error(-8, "Invalid action 'Status'")) << method;
    }
    // The probes took no reservation: a start proceeds to its own checks.
    EXPECT_EQ(Outcome("scantxoutset", R"(["start"])"), Error(-1, "scanobjects argument is required for the start action"));
    EXPECT_EQ(Outcome("scantxoutset", R"(["start", [{"range": 5}]])"),
              Error(-8, "Descriptor needs to be provided in scan object"));
    EXPECT_EQ(Outcome("scantxoutset", R"(["start", []])"), Error(-32603, "Node chainman not found"));
    EXPECT_EQ(Outcome("scanblocks", R"(["start", [], 0, 1, "Basic"])"), Error(-5, "Unknown filtertype"));
    EXPECT_EQ(Outcome("scanblocks", R"(["start", [], 0, 1, "basic"])"), Error(-1, "Index is not enabled for filtertype basic"));
}

TEST_F(EmptyNodeRpc, BlockScanWhileAnotherRuns)
{
    std::optional<BlockFiltersScanReserver> running{std::in_place};
    ASSERT_TRUE(running->reserve());
    // A second start is refused before any of its own checks; status and abort see the running one.
    EXPECT_EQ(Outcome("scanblocks", R"(["start", [], 0, 1, "basic"])"),
              Error(-8, "Scan already in progress, use action \"abort\" or \"status\""));
    EXPECT_NE(Outcome("scanblocks", R"(["status"])"), "ok:null");
    running.reset();
    EXPECT_EQ(Outcome("scanblocks", R"(["start", [], 0, 1, "basic"])"), Error(-1, "Index is not enabled for filtertype basic"));
}

TEST_F(EmptyNodeRpc, SnapshotCommandsRefuseWalletRestrictedCallers)
{
    // The request of this fixture carries the restriction of a caller without wallet rights.
    const std::string refused{Error(-32601, "Method not available for wallet-restricted RPC users")};
    EXPECT_EQ(Outcome("dumptxoutset", R"(["x.dat", "latest"])"), refused);
    EXPECT_EQ(Outcome("loadtxoutset", R"(["x.dat"])"), refused);
}

/** The help as the help command shows it, its words separated by single blanks. */
std::string FlatHelp(const CRPCCommandTable& table, const std::string& command)
{
    JSONRPCRequest request;
    request.mode = JSONRPCRequest::DESCRIBE_HELP;
    std::istringstream words{table.HelpText(command, request)};
    std::string flat, word;
    while (words >> word) flat += (flat.empty() ? "" : " ") + word;
    return flat;
}

TEST_F(EmptyNodeRpc, HelpTextsInTheirOrder)
{
    // Each row: a command and the texts its help shows, in that order.
    const std::pair<std::string, std::vector<std::string>> rows[]{
        // gettxout names the script type before the optional address.
        {"gettxout", {"\"hex\" : \"hex\", (string) The raw output script bytes, hex-encoded",
                      "\"type\" : \"str\", (string) The type (one of: ",
                      "\"address\" : \"str\" (string, optional) The Vessaro address (only if a well-defined address exists)",
                      "\"coinbase\" : true|false (boolean) Coinbase or not"}},
    };
    for (const auto& [command, texts] : rows) {
        const std::string help{FlatHelp(table, command)};
        size_t from{0};
        for (const std::string& text : texts) {
            const size_t at{help.find(text, from)};
            ASSERT_NE(at, std::string::npos) << command << ": " << text << "\n" << help;
            from = at + text.size();
        }
    }
}

} // namespace
