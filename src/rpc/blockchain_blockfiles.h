// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCKCHAIN_BLOCKFILES_H
#define VESSARO_RPC_BLOCKCHAIN_BLOCKFILES_H

class RPCHelpMan;

RPCHelpMan getblockfrompeer();
RPCHelpMan getblocklocations();
RPCHelpMan getblockfileinfo();

#endif // VESSARO_RPC_BLOCKCHAIN_BLOCKFILES_H
