// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_SERVER_UTIL_H
#define VESSARO_RPC_SERVER_UTIL_H

#include <any>

class ArgsManager;
class ChainstateManager;
class CTxMemPool;
namespace interfaces {
class Mining;
} // namespace interfaces
namespace node {
struct NodeContext;
} // namespace node

/** The node context a request carries; error -32603 "Node context not found" otherwise. */
node::NodeContext& EnsureAnyNodeContext(const std::any& context);
/** The node's argument manager; error -32603 "Node args not found" when it is missing. */
ArgsManager& EnsureNodeArgs(const node::NodeContext& node);
ArgsManager& EnsureAnyNodeArgs(const std::any& context);
/** The node's chainstate manager; error -32603 "Node chainman not found" when it is missing. */
ChainstateManager& EnsureNodeChainman(const node::NodeContext& node);
ChainstateManager& EnsureAnyNodeChainman(const std::any& context);
/** The node's memory pool; error -33 "Mempool disabled or instance not found" when it is missing. */
CTxMemPool& EnsureNodeMempool(const node::NodeContext& node);
CTxMemPool& EnsureAnyNodeMempool(const std::any& context);
/** The node's mining interface; error -32603 "Node miner not found" when it is missing. */
interfaces::Mining& EnsureNodeMining(const node::NodeContext& node);

#endif // VESSARO_RPC_SERVER_UTIL_H
