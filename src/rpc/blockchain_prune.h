// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCKCHAIN_PRUNE_H
#define VESSARO_RPC_BLOCKCHAIN_PRUNE_H

class RPCHelpMan;

RPCHelpMan pruneblockchain();
RPCHelpMan listprunelocks();
RPCHelpMan setprunelock();

#endif // VESSARO_RPC_BLOCKCHAIN_PRUNE_H
