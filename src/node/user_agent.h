// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_USER_AGENT_H
#define VESSARO_NODE_USER_AGENT_H

#include <string>

namespace node {

/** The user agent this node announces to peers, as built from the start-up options. */
std::string GetNodeUserAgent();
/** Set once during start-up, before peers or RPC callers can read it. */
void SetNodeUserAgent(std::string user_agent);

} // namespace node

#endif // VESSARO_NODE_USER_AGENT_H
