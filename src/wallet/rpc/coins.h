// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_COINS_H
#define VESSARO_WALLET_RPC_COINS_H

#include <rpc/util.h>

namespace wallet {

RPCHelpMan getreceivedbyaddress();
RPCHelpMan getreceivedbylabel();
RPCHelpMan listlockunspent();
RPCHelpMan lockunspent();

} // namespace wallet

#endif // VESSARO_WALLET_RPC_COINS_H
