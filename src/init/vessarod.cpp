// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <config/vessaro-config.h> // IWYU pragma: keep (ENABLE_WALLET)

#include <init.h>
#include <init/node_init.h>
#include <interfaces/init.h>
#include <node/context.h>
#include <util/check.h>
#ifdef ENABLE_WALLET
#include <interfaces/wallet.h>
#endif

#include <memory>

namespace {

/** The daemon's init object: no inter-process interface. */
class VessarodInit : public init::NodeInit
{
public:
    explicit VessarodInit(node::NodeContext& node) : m_node{node}
    {
        InitContext(m_node);
        m_node.init = this;
    }

#ifdef ENABLE_WALLET
    std::unique_ptr<interfaces::WalletLoader> makeWalletLoader(interfaces::Chain& chain) override
    {
        return wallet::CreateWalletLoader(chain, *Assert(m_node.args));
    }
#endif

protected:
    node::NodeContext& context() override { return m_node; }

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
