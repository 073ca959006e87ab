// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <config/vessaro-config.h> // IWYU pragma: keep (ENABLE_WALLET)

#include <init/vessaro-qt.h>

#include <init.h>
#include <init/node_init.h>
#include <node/context.h>
#include <util/check.h>
#ifdef ENABLE_WALLET
#include <interfaces/wallet.h>
#endif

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

#ifdef ENABLE_WALLET
    std::unique_ptr<interfaces::WalletLoader> makeWalletLoader(interfaces::Chain& chain) override
    {
        return wallet::CreateWalletLoader(chain, *Assert(m_node.args));
    }
#endif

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
