// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparamsbase.h>
#include <util/chaintype.h>

#include <gtest/gtest.h>

namespace {

/** The RPC server reads the selected chain's default port, as in the node. */
class RPCTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { SelectBaseChainParams(ChainKind::MAIN); }
};

[[maybe_unused]] ::testing::Environment* const g_env{::testing::AddGlobalTestEnvironment(new RPCTestEnvironment)};

} // namespace
