// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INIT_NODE_INIT_H
#define VESSARO_INIT_NODE_INIT_H

#include <interfaces/chain.h>
#include <interfaces/echo.h>
#include <interfaces/init.h>
#include <interfaces/mining.h>
#include <interfaces/node.h>
#include <node/context.h>
#include <node/mining.h>

namespace init {

/** The factories that every program running a node in its own process shares: each interface
 *  made anew over the process's node context. */
class NodeInit : public interfaces::Init
{
public:
    std::unique_ptr<interfaces::Node> makeNode() override { return interfaces::MakeNode(context()); }
    std::unique_ptr<interfaces::Chain> makeChain() override { return interfaces::MakeChain(context()); }
    std::unique_ptr<interfaces::Mining> makeMining() override { return node::MakeMining(context()); }
    std::unique_ptr<interfaces::Echo> makeEcho() override { return interfaces::MakeEcho(); }

protected:
    virtual node::NodeContext& context() = 0;
};

} // namespace init

#endif // VESSARO_INIT_NODE_INIT_H
