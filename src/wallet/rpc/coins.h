// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_COINS_H
#define VESSARO_WALLET_RPC_COINS_H

class RPCHelpMan;

namespace wallet {

// Balances.
RPCHelpMan getbalance();
RPCHelpMan getunconfirmedbalance();
RPCHelpMan getbalances();

// Received amounts.
RPCHelpMan getreceivedbyaddress();
RPCHelpMan getreceivedbylabel();

// Output locks.
RPCHelpMan listlockunspent();
RPCHelpMan lockunspent();

// Unspent outputs.
RPCHelpMan listunspent();

} // namespace wallet

#endif // VESSARO_WALLET_RPC_COINS_H
