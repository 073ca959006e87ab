// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_ABORT_H
#define VESSARO_NODE_ABORT_H

#include <atomic>
#include <functional>

struct bilingual_str;

namespace node {
class Warnings;

/**
 * The node's reaction to an error it cannot continue after: keeps the first such message as a
 * node warning, tells the user (naming the debug log), sets the exit status to failure and asks
 * for an orderly shutdown. Safe from any thread; the caller returns its own error afterwards.
 */
void AbortNode(const std::function<bool()>& shutdown_request, std::atomic<int>& exit_status,
               const bilingual_str& message, node::Warnings* warnings);

} // namespace node

#endif // VESSARO_NODE_ABORT_H
