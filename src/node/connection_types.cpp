// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/connection_types.h>

#include <util/check.h>

// Turns the connection and transport enums into fixed names, each switch listing its enumerators
// without a default so that compilers can warn about a new one left out.
std::string ConnectionTypeToString(ConnectionType conn_type)
{
    switch (conn_type) {
    case ConnectionType::INBOUND: return "inbound";
    case ConnectionType::MANUAL: return "manual";
    case ConnectionType::FEELER: return "feeler";
    case ConnectionType::OUTBOUND_FULL_RELAY: return "outbound-full-relay";
    case ConnectionType::BLOCK_RELAY: return "block-relay-only";
    case ConnectionType::ADDR_FETCH: return "addr-fetch";
    }
    // Reached only by a value outside the enumerators, which stops the program; the return after
    // it satisfies the signature.
    Assert(false);
    return {};
}

std::string TransportTypeToString(TransportKind transport_type)
{
    switch (transport_type) {
    case TransportKind::DETECTING: return "detecting";
    case TransportKind::V1: return "v1";
    case TransportKind::V2: return "v2";
    }
    Assert(false);
    return {};
}
