// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_SERVER_UTIL_H
#define VESSARO_RPC_SERVER_UTIL_H

#include <any>

class AddrMan;
class ArgsManager;
class BanMan;
class CBlockIndex;
class ChainstateManager;
class CBlockPolicyEstimator;
class CConnman;
class CTxMemPool;
class PeerManager;
namespace Consensus {
struct Params;
} // namespace Consensus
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
/** The node's chain-state manager; error -32603 "Node chainman not found" when it is missing. */
ChainstateManager& EnsureNodeChainman(const node::NodeContext& node);
ChainstateManager& EnsureAnyNodeChainman(const std::any& context);
/** The node's ban manager; error -20 "Error: Ban database not loaded" when it is missing. */
BanMan& EnsureNodeBanman(const node::NodeContext& node);
BanMan& EnsureAnyNodeBanman(const std::any& context);
/** The node's address manager; error -31 "Error: Address manager functionality missing or disabled" otherwise. */
AddrMan& EnsureNodeAddrman(const node::NodeContext& node);
AddrMan& EnsureAnyNodeAddrman(const std::any& context);
/** The node's connection manager; error -31 "Error: Peer-to-peer functionality missing or disabled" otherwise. */
CConnman& EnsureNodeConnman(const node::NodeContext& node);
CConnman& EnsureAnyNodeConnman(const std::any& context);
/** The node's peer manager; error -31 "Error: Peer-to-peer functionality missing or disabled" otherwise. */
PeerManager& EnsureNodePeerman(const node::NodeContext& node);

/** The node's memory pool; error -33 "Mempool disabled or instance not found" when it has none. */
CTxMemPool& EnsureNodeMempool(const node::NodeContext& node);
CTxMemPool& EnsureAnyNodeMempool(const std::any& context);
/** The node's fee estimator; error -32603 "Fee estimation disabled" when it has none. */
CBlockPolicyEstimator& EnsureNodeFeeEstimator(const node::NodeContext& node);
CBlockPolicyEstimator& EnsureAnyNodeFeeEstimator(const std::any& context);
/** The node's mining interface; error -32603 "Node miner not found" when it has none. */
interfaces::Mining& EnsureNodeMining(const node::NodeContext& node);

/** Fills `next` as the block after `tip` that an empty template would start: previous pointer,
 *  time, compact target, nonce 0 and height; its other fields stay as the caller made them. */
void BuildNextEmptyBlockIndex(CBlockIndex& tip, const Consensus::Params& consensus, CBlockIndex& next);

#endif // VESSARO_RPC_SERVER_UTIL_H
