// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <coins.h>
#include <key.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/register.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <script/signingprovider.h>
#include <util/chaintype.h>
#include <crypto/hex_base.h>
#include <util/strencodings.h>
#include <test/fuzz/rpc_call.h>

#include <univalue.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <span>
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
        RegisterRawTransactionRPCs(table);
        if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
    }
};

// The commands that need no node: their work depends on the arguments alone.
constexpr std::string_view COMMANDS[]{
    "decoderawtransaction", "decodescript", "decodepsbt",   "analyzepsbt",          "finalizepsbt",
    "combinepsbt",          "joinpsbts",    "converttopsbt", "createpsbt",          "createrawtransaction",
};

/** The "prevtxs" objects of signrawtransactionwithkey, read into a key store and a coin map. */
void ParsePrevouts(const UniValue& prevtxs)
{
    FlatSigningProvider keystore;
    std::map<COutPoint, Coin> coins;
    try {
        ParsePrevoutCoins(prevtxs, &keystore, coins);
    } catch (const UniValue& error) {
        AssertErrorObject(error);
    } catch (const std::runtime_error&) {
        // Wrong JSON types surface as the value library's errors, as the dispatcher would report them.
    }
}

} // namespace

// Outside callers choose every argument. Each call ends with exactly one result or one error object,
// never with a crash or another exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1) return 0;
    const uint8_t selector{data[0]};
    const std::span<const unsigned char> bytes{data + 1, size - 1};
    const std::string_view rest{reinterpret_cast<const char*>(data + 1), size - 1};

    UniValue params;
    if (params.read(std::string{rest}) && params.isArray()) {
        if (selector == 0xff) {
            if (!params.empty()) ParsePrevouts(params[0]);
            return 0;
        }
        RunFuzzedCommand(setup.table, setup.node, COMMANDS[selector % std::size(COMMANDS)], params);
        return 0;
    }
    // Not JSON: the bytes as a hex transaction or script, or as a base64 PSBT.
    UniValue args{UniValue::VARR};
    switch (selector % 4) {
    case 0:
        args.push_back(HexStrOf(bytes));
        if (selector & 0x80) args.push_back((selector & 0x40) != 0);
        RunFuzzedCommand(setup.table, setup.node, "decoderawtransaction", args);
        break;
    case 1:
        args.push_back(HexStrOf(bytes));
        RunFuzzedCommand(setup.table, setup.node, "decodescript", args);
        break;
    case 2:
        args.push_back(Base64Encode(bytes));
        RunFuzzedCommand(setup.table, setup.node, "decodepsbt", args);
        RunFuzzedCommand(setup.table, setup.node, "analyzepsbt", args);
        RunFuzzedCommand(setup.table, setup.node, "finalizepsbt", args);
        break;
    default:
        args.push_back(HexStrOf(bytes));
        args.push_back(true);
        RunFuzzedCommand(setup.table, setup.node, "converttopsbt", args);
        break;
    }
    return 0;
}
