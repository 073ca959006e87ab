// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The client's conversion rows against the argument definitions of the commands the node
// registers, the wallet's included, so that the two cannot drift apart. A row of a command that is
// not registered fails unless the command is listed as not built yet.

#include <config/vessaro-config.h> // IWYU pragma: keep (ENABLE_WALLET)
#include <rpc/blockchain.h>
#include <rpc/client.h>
#include <rpc/fees.h>
#include <rpc/mempool.h>
#include <rpc/mining.h>
#include <rpc/register.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <stats/rpc_stats.h>
#ifdef ENABLE_WALLET
#include <wallet/rpc/spend.h>
#include <wallet/rpc/wallet.h>
#endif

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace {

/** Appends the (method, index, name) rows a command reports when asked for its arguments. */
void AddDescribedArguments(const UniValue& described, std::set<std::string>& methods,
                           std::set<std::tuple<std::string, int, std::string>>& arguments)
{
    for (const UniValue& row : described.getValues()) {
        methods.insert(row[0].get_str());
        arguments.emplace(row[0].get_str(), row[1].get_int(), row[2].get_str());
    }
}

TEST(ClientConversionTableTest, RowsNameDeclaredArguments)
{
    // Every group the node registers at start, in a table of this test's own.
    CRPCCommandTable table;
#ifdef ENABLE_WALLET
    RegisterBlockchainRPCs(table, &wallet::SweepPrivKeysCommand());
#else
    RegisterBlockchainRPCs(table);
#endif
    RegisterFeeRPCs(table);
    RegisterMempoolRPCs(table);
    RegisterMiningRPCs(table);
    RegisterNodeRPCs(table);
    RegisterNetRPCs(table);
    RegisterOutputScriptRPCs(table);
    RegisterRawTransactionRPCs(table);
    RegisterSignMessageRPCs(table);
    RegisterSignerRPCs(table);
    RegisterTxoutProofRPCs(table);
    RegisterStatsRPCs(table);
    JSONRPCRequest request;
    std::set<std::string> methods;
    std::set<std::tuple<std::string, int, std::string>> arguments;
    AddDescribedArguments(table.DescribeAllArguments(request), methods, arguments);
    ASSERT_TRUE(methods.count("stop"));
#ifdef ENABLE_WALLET
    request.mode = JSONRPCRequest::DESCRIBE_ARGS;
    for (const CRPCCommand& command : wallet::WalletRpcCommandTable()) {
        UniValue described;
        ASSERT_TRUE(command.actor(request, described, /*last_handler=*/true)) << command.name;
        AddDescribedArguments(described, methods, arguments);
    }
#endif
    for (const RpcArgConversionRow& row : RPC_ARG_CONVERSION_ROWS) {
        if (!methods.count(row.method_name)) {
#ifdef ENABLE_WALLET
            ADD_FAILURE() << row.method_name << " is not registered";
#endif
            continue;
        }
        EXPECT_TRUE(arguments.count({row.method_name, row.param_index, row.param_name}))
            << row.method_name << " " << row.param_index << " " << row.param_name;
    }
}

} // namespace
