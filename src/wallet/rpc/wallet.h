// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_WALLET_H
#define VESSARO_WALLET_RPC_WALLET_H

#include <span>

class CRPCCommand;

namespace wallet {

/** The wallet's RPC commands, in table order; the loader registers a wrapped copy of each. */
std::span<const CRPCCommand> WalletRpcCommandTable();

} // namespace wallet

#endif // VESSARO_WALLET_RPC_WALLET_H
