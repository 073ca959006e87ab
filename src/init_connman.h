// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INIT_CONNMAN_H
#define VESSARO_INIT_CONNMAN_H

#include <connman.h>

#include <cstdint>

namespace node {
struct NodeContext;
} // namespace node

/**
 * Fills the connection manager's options from the command line: limits, binds, white binds and
 * whitelists, the onion service target (starting Tor control when wanted), seeds and "-connect".
 * False, with the error reported, when an option cannot be used.
 */
bool FillConnmanOptions(node::NodeContext& node, uint64_t upload_target, CConnman::Options& options);

#endif // VESSARO_INIT_CONNMAN_H
