// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/wallet.h>

#include <rpc/server.h>

namespace wallet {

std::span<const CRPCCommand> WalletRpcCommandTable()
{
    // The wallet commands join this table as they are built; the loader wraps whatever it holds.
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
