// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_CONTEXT_H
#define VESSARO_NODE_CONTEXT_H

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class AddrMan;
class ArgsManager;
class BanMan;
class BaseIndex;
class CBlockPolicyEstimator;
class CConnman;
class ChainstateManager;
class CScheduler;
class CTxMemPool;
class MempoolChainstateHooks;
class EllipticCurveContext;
class NetGroupManager;
class PeerManager;
class ValidationSignals;
namespace interfaces {
class Chain;
class ChainClient;
class WalletLoader;
class Mining;
class Init;
} // namespace interfaces
namespace kernel {
class Context;
} // namespace kernel
namespace util {
class SignalInterrupt;
} // namespace util

namespace node {
class KernelNotifications;
class Warnings;

/**
 * Owns or points to the long-lived components of one node process. A member that is empty means
 * the component does not exist (not configured, not yet created, or already released). Shutdown
 * releases the components in its own order; whatever is left is released here in reverse
 * declaration order. Every member is forward-declared so that code which only reads the context
 * needs none of the components' headers.
 */
struct NodeContext {
    std::unique_ptr<kernel::Context> kernel;
    std::unique_ptr<EllipticCurveContext> ecc_context;
    //! The process's init object; not owned.
    interfaces::Init* init{nullptr};
    //! Requests a shutdown; true when the request was delivered.
    std::function<bool()> shutdown_request;
    //! The process-wide shutdown signal; not owned.
    util::SignalInterrupt* shutdown_signal{nullptr};
    std::unique_ptr<AddrMan> addrman;
    std::unique_ptr<CTxMemPool> mempool;
    //! Absent when the node does not relay transactions (-blocksonly).
    std::unique_ptr<CBlockPolicyEstimator> fee_estimator;
    std::unique_ptr<const NetGroupManager> netgroupman;
    //! What the chain states call on the memory pool; released after the chain-state manager.
    std::unique_ptr<MempoolChainstateHooks> mempool_hooks;
    std::unique_ptr<ChainstateManager> chainman;
    //! Its release writes the ban list.
    std::unique_ptr<BanMan> banman;
    //! Created with the other peer components, started last in start-up.
    std::unique_ptr<CConnman> connman;
    //! Created once the chain state is loaded; released before the connection manager.
    std::unique_ptr<PeerManager> peerman;
    //! The process-wide argument manager; not owned.
    ArgsManager* args{nullptr};
    std::unique_ptr<interfaces::Chain> chain;
    //! The clients running over `chain` (the wallet loader), in start-up order; released before it.
    std::vector<std::unique_ptr<interfaces::ChainClient>> chain_clients;
    //! The wallet loader among `chain_clients`; not owned, unusable once the list is emptied.
    interfaces::WalletLoader* wallet_loader{nullptr};
    std::unique_ptr<CScheduler> scheduler;
    //! Raises the "Shutting down" RPC error once the RPC server stopped; does nothing before it started.
    std::function<void()> rpc_interruption_point{[] {}};
    std::unique_ptr<KernelNotifications> notifications;
    std::unique_ptr<ValidationSignals> validation_signals;
    //! Works on the chain state, the pool and the tip notifications above, so it goes first.
    std::unique_ptr<interfaces::Mining> mining;
    //! The process exit value; written from any thread by the fatal-error path.
    std::atomic<int> exit_status{0};
    std::unique_ptr<Warnings> warnings;
    //! The optional indexes that run, in start-up order; owned by their process-wide holders.
    std::vector<BaseIndex*> indexes;
    //! The "initload" thread; joined by Shutdown before the context goes away.
    std::thread background_init_thread;

    NodeContext();
    ~NodeContext();
    NodeContext(const NodeContext&) = delete;
    NodeContext& operator=(const NodeContext&) = delete;
};

} // namespace node

#endif // VESSARO_NODE_CONTEXT_H
