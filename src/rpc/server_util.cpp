// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/server_util.h>

#include <addrman.h>
#include <banman.h>
#include <chain.h>
#include <connman.h>
#include <net_processing.h>
#include <node/context.h>
#include <node/miner.h>
#include <pow.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <interfaces/mining.h>
#include <validation.h>

// Turns a node context, or the type-erased pointer to one that a request carries, into references
// to the node's parts, and throws a JSON-RPC error when a part is missing. The functions taking a
// std::any unwrap the context first and then pass it to their NodeContext counterpart, so a bad
// context is reported before a missing part. Callers get references to objects the context already
// points at; nothing is created or copied. BuildNextEmptyBlockIndex stands apart: it derives the
// header values of a block that would follow a given tip.
node::NodeContext& EnsureAnyNodeContext(const std::any& context)
{
    // Only a set pointer of exactly this type counts: any_cast of another type yields null.
    auto* const* node_context = std::any_cast<node::NodeContext*>(&context);
    // The first test covers an any that is empty or holds another type, the second a null pointer
    // of the right type. The order matters, because the second test dereferences the result of the
    // cast.
    if (!node_context || !*node_context) throw MakeJSONRPCError(INTERNAL_ERROR, "Node context not found");
    return **node_context;
}

ArgsManager& EnsureNodeArgs(const node::NodeContext& node)
{
    if (!node.args) throw MakeJSONRPCError(INTERNAL_ERROR, "Node args not found");
    return *node.args;
}

ArgsManager& EnsureAnyNodeArgs(const std::any& context) { return EnsureNodeArgs(EnsureAnyNodeContext(context)); }

ChainstateManager& EnsureNodeChainman(const node::NodeContext& node)
{
    if (!node.chainman) throw MakeJSONRPCError(INTERNAL_ERROR, "Node chainman not found");
    return *node.chainman;
}

ChainstateManager& EnsureAnyNodeChainman(const std::any& context) { return EnsureNodeChainman(EnsureAnyNodeContext(context)); }

BanMan& EnsureNodeBanman(const node::NodeContext& node)
{
    if (!node.banman) throw MakeJSONRPCError(DATABASE_FAILURE, "Error: Ban database not loaded");
    return *node.banman;
}

BanMan& EnsureAnyNodeBanman(const std::any& context) { return EnsureNodeBanman(EnsureAnyNodeContext(context)); }

AddrMan& EnsureNodeAddrman(const node::NodeContext& node)
{
    if (!node.addrman) throw MakeJSONRPCError(P2P_UNAVAILABLE, "Error: Address manager functionality missing or disabled");
    return *node.addrman;
}

AddrMan& EnsureAnyNodeAddrman(const std::any& context) { return EnsureNodeAddrman(EnsureAnyNodeContext(context)); }

CConnman& EnsureNodeConnman(const node::NodeContext& node)
{
    if (!node.connman) throw MakeJSONRPCError(P2P_UNAVAILABLE, "Error: Peer-to-peer functionality missing or disabled");
    return *node.connman;
}

CConnman& EnsureAnyNodeConnman(const std::any& context) { return EnsureNodeConnman(EnsureAnyNodeContext(context)); }

PeerManager& EnsureNodePeerman(const node::NodeContext& node)
{
    // Same code and text as for a missing connection manager, so a client cannot tell from the
    // error which of the two is absent.
    if (!node.peerman) throw MakeJSONRPCError(P2P_UNAVAILABLE, "Error: Peer-to-peer functionality missing or disabled");
    return *node.peerman;
}

CTxMemPool& EnsureNodeMempool(const node::NodeContext& node)
{
    if (!node.mempool) throw MakeJSONRPCError(MEMPOOL_UNAVAILABLE, "Mempool disabled or instance not found");
    return *node.mempool;
}

CTxMemPool& EnsureAnyNodeMempool(const std::any& context) { return EnsureNodeMempool(EnsureAnyNodeContext(context)); }

CBlockPolicyEstimator& EnsureNodeFeeEstimator(const node::NodeContext& node)
{
    if (!node.fee_estimator) throw MakeJSONRPCError(INTERNAL_ERROR, "Fee estimation disabled");
    return *node.fee_estimator;
}

CBlockPolicyEstimator& EnsureAnyNodeFeeEstimator(const std::any& context)
{
    return EnsureNodeFeeEstimator(EnsureAnyNodeContext(context));
}

interfaces::Mining& EnsureNodeMining(const node::NodeContext& node)
{
    if (!node.mining) throw MakeJSONRPCError(INTERNAL_ERROR, "Node miner not found");
    return *node.mining;
}

void BuildNextEmptyBlockIndex(CBlockIndex& tip, const Consensus::Params& consensus, CBlockIndex& next)
{
    CBlockHeader header;
    header.hashPrevBlock = tip.GetBlockHash();
    // The time goes in before the target because NextWorkRequired reads the header: on chains that
    // allow minimum-difficulty blocks after a long gap, the target depends on the block's time.
    node::UpdateBlockTime(&header, consensus, &tip);
    header.nBits = NextWorkRequired(&tip, header, consensus);
    // Only the address of the tip is kept, so the tip must outlive every use of this link.
    next.pprev = &tip;
    next.nTime = header.nTime;
    next.nBits = header.nBits;
    next.nNonce = 0;
    next.nHeight = tip.nHeight + 1;
}
