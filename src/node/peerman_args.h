// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_PEERMAN_ARGS_H
#define VESSARO_NODE_PEERMAN_ARGS_H

#include <net_processing.h>
#include <util/result.h>

class ArgsManager;

namespace node {
/**
 * Overlays the peer manager options set on the command line or in the configuration on the
 * record; options not set keep their field. Fails only for a "-blockreconstructionextratxnsize"
 * that is no decimal number, leaving that field alone.
 */
[[nodiscard]] util::Result<void> ApplyArgsManOptions(const ArgsManager& args, PeerManager::Options& options);
} // namespace node

#endif // VESSARO_NODE_PEERMAN_ARGS_H
