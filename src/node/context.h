// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_CONTEXT_H
#define VESSARO_NODE_CONTEXT_H

#include <atomic>
#include <functional>
#include <memory>

class ArgsManager;
class ChainstateManager;
class CTxMemPool;
class ValidationSignals;
class EllipticCurveContext;
namespace interfaces {
class Init;
class Mining;
} // namespace interfaces
namespace kernel {
class Context;
} // namespace kernel
namespace util {
class SignalInterrupt;
} // namespace util

namespace node {
class Warnings;

/**
 * Owns or points to the long-lived components of one node process. A member that is empty means
 * the component does not exist (not configured, not yet created, or already released). Members
 * are released in reverse declaration order.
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
    std::unique_ptr<ChainstateManager> chainman;
    std::unique_ptr<CTxMemPool> mempool;
    //! Works on the chain state and the pool above, so it goes first.
    std::unique_ptr<interfaces::Mining> mining;
    //! The process-wide argument manager; not owned.
    ArgsManager* args{nullptr};
    std::function<void()> rpc_interruption_point{[] {}};
    std::unique_ptr<ValidationSignals> validation_signals;
    //! The process exit value; written from any thread by the fatal-error path.
    std::atomic<int> exit_status{0};
    std::unique_ptr<Warnings> warnings;

    NodeContext();
    ~NodeContext();
    NodeContext(const NodeContext&) = delete;
    NodeContext& operator=(const NodeContext&) = delete;
};

} // namespace node

#endif // VESSARO_NODE_CONTEXT_H
