// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <rpc/blockchain_snapshot.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <test/fuzz/chainman_fixture.h>
#include <test/fuzz/rpc_call.h>
#include <util/chaintype.h>
#include <util/time.h>

#include <univalue.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

struct Setup {
    std::unique_ptr<ChainmanFixture> chain;
    Setup()
    {
        SelectChainParams(ChainKind::REGTEST);
        SetMockTime(1'760'000'000);
        chain = std::make_unique<ChainmanFixture>(CurrentChainParams(), FuzzScratchDir("rpc_dumptxoutset_args_"));
        chain->MineBlocks(3);
    }
};

} // namespace

// dumptxoutset's arguments from outside, resolved up to the point where files and the chain would be
// touched: a request is either resolved to a block of the chain or refused with one error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    UniValue params;
    if (!params.read(std::string{reinterpret_cast<const char*>(data), size}) || !params.isArray()) return 0;
    JSONRPCRequest request;
    request.params = params;
    const RPCHelpMan self{dumptxoutset()};
    const CBlockIndex* tip{WITH_LOCK(::cs_main, return setup.chain->chainman.ActiveChain().Tip())};
    try {
        const DumpTxOutSetRequest dump{ParseDumpTxOutSetRequest(self, request, setup.chain->chainman, tip)};
        assert(dump.target != nullptr);
        assert(dump.options.text || dump.options.columns.empty());
    } catch (const UniValue& error) {
        AssertErrorObject(error);
    } catch (const std::exception&) {
        // Type errors and the usage error: the dispatcher answers them as errors -3 and -1.
    }
    return 0;
}
