// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INIT_CONNMAN_H
#define VESSARO_INIT_CONNMAN_H

#include <connman.h>

#include <cstdint>
#include <optional>

namespace node {
struct NodeContext;
} // namespace node

/**
 * Fills the connection manager's options from the command line: limits, binds, white binds and
 * whitelists, the onion service target (set only while "-listenonion" is on and "-torcontrol" not
 * negated), seeds and "-connect".
 * False, with the error reported, when an option cannot be used.
 */
bool FillConnmanOptions(node::NodeContext& node, uint64_t upload_target, CConnman::Options& options,
                        std::optional<CService>& onion_service_target);

/**
 * Fills the options, starts the connection manager and then Tor control for the onion service,
 * unless the listener it would point at could not be bound. False when the start fails (the reason
 * has been reported).
 */
bool StartConnman(node::NodeContext& node, uint64_t upload_target);

#endif // VESSARO_INIT_CONNMAN_H
