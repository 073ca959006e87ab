// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <util/chaintype.h>

#include <gtest/gtest.h>

namespace {

/** The RPC server reads the selected chain's default port and addresses are shown for it, as in the node. */
class RPCTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { SelectChainParams(ChainKind::MAIN); }
};

[[maybe_unused]] ::testing::Environment* const g_env{::testing::AddGlobalTestEnvironment(new RPCTestEnvironment)};

} // namespace
