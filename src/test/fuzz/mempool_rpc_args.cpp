// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <kernel/mempool_options.h>
#include <node/context.h>
#include <rpc/mempool.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/fuzz/chainman_fixture.h>
#include <test/fuzz/rpc_call.h>
#include <txmempool.h>
#include <util/chaintype.h>
#include <util/check.h>
#include <util/translation.h>

#include <univalue.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

/** A regtest chain at its genesis block with an empty pool, reached the way the commands reach them. */
struct Setup {
    CRPCCommandTable table;
    std::unique_ptr<ChainmanFixture> fixture;
    node::NodeContext node;

    Setup()
    {
        SelectChainParams(ChainKind::REGTEST);
        RegisterMempoolRPCs(table);
        if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
        bilingual_str error;
        node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        fixture = std::make_unique<ChainmanFixture>(CurrentChainParams(), FuzzScratchDir("mempool_rpc_args"));
        // The context only borrows the fixture's manager.
        node.chainman.reset(&fixture->chainman);
    }
    ~Setup() { (void)node.chainman.release(); }
};

// Commands that read outside input: the histogram floors, outpoint objects, raw transactions and packages.
constexpr std::string_view COMMANDS[]{
    "getmempoolinfo", "gettxspendingprevout", "testmempoolaccept", "submitpackage", "sendrawtransaction",
    "getrawmempool",  "getmempoolentry",      "getmempoolancestors", "listmempooltransactions",
};

} // namespace

// Every call ends with one reply or one error object (or a JSON type or range error the dispatcher
// reports), never with an internal-bug report or a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1) return 0;
    std::string_view method{COMMANDS[data[0] % std::size(COMMANDS)]};
    const std::string rest{reinterpret_cast<const char*>(data + 1), size - 1};
    UniValue params;
    if (!params.read(rest) || !params.isArray()) {
        // Not JSON: the bytes as one raw transaction for the submission commands.
        params = UniValue{UniValue::VARR};
        UniValue txs{UniValue::VARR};
        txs.push_back(rest);
        params.push_back(data[0] & 0x80 ? txs : UniValue{rest});
        method = data[0] & 0x80 ? "testmempoolaccept" : "sendrawtransaction";
    }
    try {
        RunFuzzedCommand(setup.table, setup.node, method, params);
    } catch (const NonFatalCheckError&) {
        assert(false);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
