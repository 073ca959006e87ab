// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCKCHAIN_FILTERS_H
#define VESSARO_RPC_BLOCKCHAIN_FILTERS_H

class RPCHelpMan;

RPCHelpMan getblockfilter();
RPCHelpMan scanblocks();

#endif // VESSARO_RPC_BLOCKCHAIN_FILTERS_H
