// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/user_agent.h>

#include <sync.h>

#include <utility>

namespace node {
namespace {
GlobalMutex g_node_user_agent_mutex;
std::string g_node_user_agent GUARDED_BY(g_node_user_agent_mutex);
} // namespace

std::string GetNodeUserAgent()
{
    LOCK(g_node_user_agent_mutex);
    return g_node_user_agent;
}

void SetNodeUserAgent(std::string user_agent)
{
    LOCK(g_node_user_agent_mutex);
    g_node_user_agent = std::move(user_agent);
}

} // namespace node
