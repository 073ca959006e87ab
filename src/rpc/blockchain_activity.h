// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCKCHAIN_ACTIVITY_H
#define VESSARO_RPC_BLOCKCHAIN_ACTIVITY_H

class RPCHelpMan;

RPCHelpMan getdescriptoractivity();

#endif // VESSARO_RPC_BLOCKCHAIN_ACTIVITY_H
