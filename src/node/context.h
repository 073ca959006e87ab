// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_CONTEXT_H
#define VESSARO_NODE_CONTEXT_H

#include <functional>

class ArgsManager;

namespace node {

/**
 * The owner of the node's components, handed to RPC and REST requests as a pointer. Components
 * that are not built yet are added here as their subsystems arrive; until then a command that
 * needs one reports it missing.
 */
struct NodeContext {
    ArgsManager* args{nullptr};
    /** Asks for an orderly shutdown; answers whether the request was made. May be unset. */
    std::function<bool()> shutdown_request;
    /** Throws once the RPC server is interrupted, so long-running commands end early. */
    std::function<void()> rpc_interruption_point = [] {};
};

} // namespace node

#endif // VESSARO_NODE_CONTEXT_H
