// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <key.h>
#include <node/context.h>
#include <rpc/register.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <util/chaintype.h>
#include <test/fuzz/rpc_call.h>

#include <univalue.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace {

struct Setup {
    EllipticCurveContext context;
    CRPCCommandTable table;
    node::NodeContext node;
    Setup()
    {
        SelectChainParams(ChainKind::REGTEST);
        RegisterNodeRPCs(table);
        RegisterOutputScriptRPCs(table);
        RegisterSignMessageRPCs(table);
        RegisterTxoutProofRPCs(table);
        if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
    }
};

// Commands whose work is bounded by their input. deriveaddresses is left out: a range of a million
// positions is accepted by design and would only measure the machine.
constexpr std::string_view COMMANDS[]{
    "verifytxoutproof", "gettxoutproof", "validateaddress", "getdescriptorinfo", "createmultisig",
    "verifymessage",    "signmessagewithprivkey", "echo", "echojson", "format", "getmemoryinfo", "getindexinfo",
    "echoipc",
};

} // namespace

// Outside callers choose every argument. Each call ends with exactly one result or one error object,
// never with a crash or another exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1) return 0;
    const std::string_view command{COMMANDS[data[0] % std::size(COMMANDS)]};
    const std::string_view rest{reinterpret_cast<const char*>(data + 1), size - 1};

    std::string_view method{command};
    UniValue params;
    if (!params.read(std::string{rest}) || !params.isArray()) {
        // Not JSON: hand the bytes over as the hex text of a proof, in both layouts.
        params = UniValue{UniValue::VARR};
        params.push_back(std::string{rest});
        if (data[0] & 0x80) {
            UniValue options{UniValue::VOBJ};
            options.pushKV("verify_witness", true);
            params.push_back(options);
        }
        method = "verifytxoutproof";
    }
    RunFuzzedCommand(setup.table, setup.node, method, params);
    return 0;
}
