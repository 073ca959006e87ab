// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_ADDRESSES_H
#define VESSARO_WALLET_RPC_ADDRESSES_H

class RPCHelpMan;

namespace wallet {

// New addresses and the labels of the address book.
RPCHelpMan getnewaddress();
RPCHelpMan getrawchangeaddress();
RPCHelpMan setlabel();
RPCHelpMan getaddressesbylabel();
RPCHelpMan listlabels();

} // namespace wallet

#endif // VESSARO_WALLET_RPC_ADDRESSES_H
