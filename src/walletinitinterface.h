// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLETINITINTERFACE_H
#define VESSARO_WALLETINITINTERFACE_H

class ArgsManager;
class CRPCCommand;
namespace node {
struct NodeContext;
} // namespace node

/** How start-up reaches the wallet component, or learns that the program has none. */
class WalletInitInterface
{
public:
    virtual ~WalletInitInterface() = default;
    /** Whether the program was built with wallet support. */
    virtual bool IsWalletBuilt() const = 0;
    /** Registers the wallet options. */
    virtual void RegisterWalletOptions(ArgsManager& args) const = 0;
    /** Adjusts and checks the wallet options; false when start-up must stop (already reported). */
    virtual bool ParameterInteraction() const = 0;
    /** Creates the wallet loader in the node context unless wallets are disabled. */
    virtual void Construct(node::NodeContext& node) const = 0;
    /** The wallet command of the node's blockchain table (sweepprivkeys); none without the wallet. */
    virtual const CRPCCommand* BlockchainTableCommand() const = 0;
};

/** The process's wallet init object. */
extern const WalletInitInterface& g_wallet_init;

#endif // VESSARO_WALLETINITINTERFACE_H
