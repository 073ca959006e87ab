// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_SPEND_H
#define VESSARO_WALLET_RPC_SPEND_H

#include <rpc/util.h>

#include <string>

class CRPCCommand;

namespace wallet {

// Signing with the wallet (spend_psbt.cpp).
RPCHelpMan signrawtransactionwithwallet();
RPCHelpMan walletprocesspsbt();

/** The node's sweepprivkeys entry, which the blockchain table holds in wallet builds (sweep.cpp). */
const CRPCCommand& SweepPrivKeysCommand();
RPCHelpMan sweepprivkeys();

} // namespace wallet

#endif // VESSARO_WALLET_RPC_SPEND_H
