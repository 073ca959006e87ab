// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_SIGNMESSAGE_H
#define VESSARO_WALLET_RPC_SIGNMESSAGE_H

#include <rpc/util.h>

namespace wallet {

RPCHelpMan signmessage();

} // namespace wallet

#endif // VESSARO_WALLET_RPC_SIGNMESSAGE_H
