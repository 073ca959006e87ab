// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init/vessaro-qt.h>

#include <init.h>
#include <init/node_init.h>
#include <node/context.h>

namespace {

/** Unlike the daemon's, this init object holds the node context itself: the GUI's start-up
 *  routine has no other place that outlives the application object. */
class VessaroQtInit : public init::NodeInit
{
public:
    VessaroQtInit()
    {
        InitContext(m_node);
        m_node.init = this;
    }

protected:
    node::NodeContext& context() override { return m_node; }

private:
    node::NodeContext m_node;
};

} // namespace

namespace interfaces {
std::unique_ptr<Init> MakeGuiProcessInit(int, char*[])
{
    return std::make_unique<VessaroQtInit>();
}
} // namespace interfaces
