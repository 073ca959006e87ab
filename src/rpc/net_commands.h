// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_NET_COMMANDS_H
#define VESSARO_RPC_NET_COMMANDS_H

#include <rpc/util.h>

#include <string>

// Definitions of the network commands kept apart from the peer commands: the ban list and the
// address manager. The network command table registers them.

RPCHelpMan setban();
RPCHelpMan listbanned();
RPCHelpMan clearbanned();
RPCHelpMan getnodeaddresses();
RPCHelpMan addpeeraddress();
RPCHelpMan getaddrmaninfo();
RPCHelpMan getrawaddrman();

/** "ipv4, ipv6, onion, i2p, cjdns": the networks a user can name. */
std::string UserNetworkList();

#endif // VESSARO_RPC_NET_COMMANDS_H
