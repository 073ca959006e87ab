// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_CONNECTION_TYPES_H
#define VESSARO_NODE_CONNECTION_TYPES_H

#include <cstdint>
#include <string>

/** Why a connection exists; decides how it is used and what it may be evicted for. */
enum class ConnectionType : uint8_t {
    //! opened by a remote peer
    INBOUND = 0,
    //! automatic outbound, relays blocks, transactions and addresses
    OUTBOUND_FULL_RELAY = 1,
    //! asked for by the user ("-connect", "-addnode", RPC)
    MANUAL = 2,
    //! short automatic test connection
    FEELER = 3,
    //! automatic outbound that relays blocks only
    BLOCK_RELAY = 4,
    //! short automatic connection to fetch addresses
    ADDR_FETCH = 5,
};

/** How the bytes of a connection are carried. */
enum class TransportKind : uint8_t {
    //! a v2-capable transport before the peer's first packet was understood
    DETECTING = 0,
    V1 = 1,
    V2 = 2,
};

/** "inbound", "outbound-full-relay", "manual", "feeler", "block-relay-only" or "addr-fetch". */
std::string ConnectionTypeToString(ConnectionType conn_type);

/** "detecting", "v1" or "v2". */
std::string TransportTypeToString(TransportKind transport_type);

#endif // VESSARO_NODE_CONNECTION_TYPES_H
