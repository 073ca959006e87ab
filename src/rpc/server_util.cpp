// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/server_util.h>

#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <interfaces/mining.h>
#include <txmempool.h>
#include <validation.h>

node::NodeContext& EnsureAnyNodeContext(const std::any& context)
{
    // Only a set pointer of exactly this type counts: any_cast of another type yields null.
    auto* const* node_context = std::any_cast<node::NodeContext*>(&context);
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

CTxMemPool& EnsureNodeMempool(const node::NodeContext& node)
{
    if (!node.mempool) throw MakeJSONRPCError(MEMPOOL_UNAVAILABLE, "Mempool disabled or instance not found");
    return *node.mempool;
}

CTxMemPool& EnsureAnyNodeMempool(const std::any& context) { return EnsureNodeMempool(EnsureAnyNodeContext(context)); }

interfaces::Mining& EnsureNodeMining(const node::NodeContext& node)
{
    if (!node.mining) throw MakeJSONRPCError(INTERNAL_ERROR, "Node miner not found");
    return *node.mining;
}
