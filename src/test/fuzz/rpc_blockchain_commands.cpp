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

struct Setup {
    CRPCCommandTable table;
    std::unique_ptr<ChainmanFixture> chain;
    node::NodeContext node;
    Setup()
    {
        SelectChainParams(ChainKind::REGTEST);
        SetMockTime(1'760'000'000);
        chain = std::make_unique<ChainmanFixture>(CurrentChainParams(), FuzzScratchDir("rpc_blockchain_"));
        chain->MineBlocks(3);
        node.chainman.reset(&chain->chainman);
        RegisterBlockchainRPCs(table);
        if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
    }
    ~Setup() { (void)node.chainman.release(); }
};

// The commands that read the chain and write no files; each call must end with one reply or one error.
constexpr std::string_view COMMANDS[]{
    "getblockstats", "getchaintxstats", "getdeploymentinfo", "gettxout",     "gettxoutsetinfo",
    "getblockfilter", "getblocklocations", "getblockfileinfo", "listprunelocks", "setprunelock",
    "scantxoutset",  "scanblocks",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1) return 0;
    UniValue params;
    if (!params.read(std::string{reinterpret_cast<const char*>(data + 1), size - 1}) || !params.isArray()) return 0;
    RunFuzzedCommand(setup.table, setup.node, COMMANDS[data[0] % std::size(COMMANDS)], params);
    return 0;
}
