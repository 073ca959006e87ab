// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <walletinitinterface.h>

namespace {

/** Stands in while the program has no wallet: registers no wallet option, so a wallet option
 *  given anyway is refused as unknown instead of being silently ignored. */
class DummyWalletInit : public WalletInitInterface
{
public:
    bool IsWalletBuilt() const override { return false; }
    void RegisterWalletOptions(ArgsManager&) const override {}
    bool ParameterInteraction() const override { return true; }
    void Construct(node::NodeContext&) const override {}
    const CRPCCommand* BlockchainTableCommand() const override { return nullptr; }
};

const DummyWalletInit g_dummy_wallet_init;

} // namespace

const WalletInitInterface& g_wallet_init = g_dummy_wallet_init;
