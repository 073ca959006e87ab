// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <util/time.h>
#include <node/context.h>
#include <rpc/blockchain.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/fuzz/chainman_fixture.h>
#include <test/fuzz/rpc_call.h>
#include <util/chaintype.h>

#include <univalue.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

/**
 * A node of three blocks for one input. Some commands leave state behind (prune locks, database
 * writes): a chain shared by all inputs would grow input after input, and later inputs would find
 * what earlier ones left.
 */
struct InputNode {
    ChainmanFixture chain{CurrentChainParams(), FuzzScratchDir("rpc_blockchain_")};
    node::NodeContext node;
    InputNode()
    {
        chain.MineBlocks(3);
        // The context only borrows the fixture's manager.
        node.chainman.reset(&chain.chainman);
    }
    ~InputNode() { (void)node.chainman.release(); }
};

// The commands that read the chain (and at most set prune locks); each call must end with one reply or
// one error.
constexpr std::string_view COMMANDS[]{
    "getblockstats", "getchaintxstats", "getdeploymentinfo", "gettxout",     "gettxoutsetinfo",
    "getblockfilter", "getblocklocations", "getblockfileinfo", "listprunelocks", "setprunelock",
    "scantxoutset",  "scanblocks",
};

CRPCCommandTable* g_table{nullptr};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    SetMockTime(1'760'000'000);
    static CRPCCommandTable table;
    RegisterBlockchainRPCs(table);
    if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
    g_table = &table;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    UniValue params;
    if (!params.read(std::string{reinterpret_cast<const char*>(data + 1), size - 1}) || !params.isArray()) return 0;
    InputNode input;
    RunFuzzedCommand(*g_table, input.node, COMMANDS[data[0] % std::size(COMMANDS)], params);
    return 0;
}
