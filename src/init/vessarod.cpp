// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>
#include <interfaces/chain.h>
#include <interfaces/echo.h>
#include <interfaces/node.h>
#include <interfaces/init.h>
#include <node/context.h>

#include <memory>

namespace {

/** The daemon's init object: no inter-process interface. */
class VessarodInit : public interfaces::Init
{
public:
    explicit VessarodInit(node::NodeContext& node) : m_node{node}
    {
        InitContext(m_node);
        m_node.init = this;
    }
    std::unique_ptr<interfaces::Node> makeNode() override { return interfaces::MakeNode(m_node); }
    std::unique_ptr<interfaces::Chain> makeChain() override { return interfaces::MakeChain(m_node); }
    std::unique_ptr<interfaces::Echo> makeEcho() override { return interfaces::MakeEcho(); }

private:
    node::NodeContext& m_node;
};

} // namespace

namespace interfaces {
std::unique_ptr<Init> MakeNodeInit(node::NodeContext& node, int, char*[], int&)
{
    return std::make_unique<VessarodInit>(node);
}
} // namespace interfaces
