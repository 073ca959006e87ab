// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The client's conversion rows against the argument definitions of the commands the node
// registers, so that the two cannot drift apart. Rows of commands the node does not register
// (the wallet's, the mining and chain commands of later parts) are checked once those exist.

#include <rpc/client.h>
#include <rpc/request.h>
#include <rpc/server.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace {

TEST(ClientConversionTableTest, RowsNameDeclaredArguments)
{
    JSONRPCRequest request;
    const UniValue described{g_rpc_command_table.DescribeAllArguments(request)};
    std::set<std::string> methods;
    std::set<std::tuple<std::string, int, std::string>> arguments;
    for (const UniValue& row : described.getValues()) {
        methods.insert(row[0].get_str());
        arguments.emplace(row[0].get_str(), row[1].get_int(), row[2].get_str());
    }
    ASSERT_TRUE(methods.count("stop"));
    size_t checked{0};
    for (const RpcArgConversionRow& row : RPC_ARG_CONVERSION_ROWS) {
        if (!methods.count(row.method_name)) continue;
        ++checked;
        EXPECT_TRUE(arguments.count({row.method_name, row.param_index, row.param_name}))
            << row.method_name << " " << row.param_index << " " << row.param_name;
    }
    EXPECT_GE(checked, 1U);
}

} // namespace
