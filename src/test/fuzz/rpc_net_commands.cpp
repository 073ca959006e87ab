// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addrman.h>
#include <banman.h>
#include <chainparams.h>
#include <connman.h>
#include <netgroup.h>
#include <node/context.h>
#include <rpc/register.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/rpc_call.h>
#include <util/chaintype.h>

#include <univalue.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

/** A node with a connection manager that has no peers and never connects. */
struct Setup {
    NetGroupManager netgroups{{}};
    CRPCCommandTable table;
    node::NodeContext node;
    Setup()
    {
        SelectChainParams(ChainKind::REGTEST);
        node.addrman = std::make_unique<AddrMan>(netgroups, /*deterministic=*/true, /*consistency_check_ratio=*/0);
        node.banman = std::make_unique<BanMan>(FuzzScratch::Dir() / "banlist", nullptr, /*default_ban_time=*/86400);
        node.connman = std::make_unique<CConnman>(1, 2, *node.addrman, netgroups, CurrentChainParams(),
                                                  /*network_active=*/false);
        CConnman::Options options;
        options.m_max_connections = 125;
        options.m_ban_manager = node.banman.get();
        node.connman->ApplyOptions(options);
        RegisterNetRPCs(table);
        if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
    }
};

// setnetworkactive is left out: switching the network on would let addnode and addconnection dial out.
constexpr std::string_view COMMANDS[]{
    "getconnectioncount", "ping",          "getpeerinfo",    "addnode",        "disconnectnode",
    "getaddednodeinfo",   "getnettotals",  "getnetworkinfo", "setban",         "listbanned",
    "clearbanned",        "getnodeaddresses", "getaddrmaninfo", "addconnection", "addpeeraddress",
    "sendmsgtopeer",      "getrawaddrman",
};

} // namespace

// Every argument comes from outside. Each call ends with one result or one error object, never with
// a crash or another exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1) return 0;
    const std::string_view command{COMMANDS[data[0] % std::size(COMMANDS)]};
    UniValue params;
    if (!params.read(std::string{reinterpret_cast<const char*>(data + 1), size - 1}) || !params.isArray()) return 0;
    RunFuzzedCommand(setup.table, setup.node, command, params);
    return 0;
}
