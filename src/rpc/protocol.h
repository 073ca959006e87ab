// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_PROTOCOL_H
#define VESSARO_RPC_PROTOCOL_H

/** The error codes of JSON-RPC replies. -2, -7, -17 and -21 are not used. */
enum JSONRPCErrorCode {
    // Standard JSON-RPC 2.0 codes.
    PARSE_ERROR = -32700,
    INVALID_REQUEST = -32600,
    METHOD_NOT_FOUND = -32601,
    INVALID_PARAMS = -32602,
    INTERNAL_ERROR = -32603,

    // General application codes.
    GENERAL_FAILURE = -1,
    WRONG_TYPE = -3,
    BAD_ADDRESS_OR_KEY = -5,
    BAD_PARAMETER = -8,
    DATABASE_FAILURE = -20,
    DECODE_FAILED = -22,
    VERIFY_FAILED = -25,
    REJECTED = -26,
    ALREADY_IN_CHAIN = -27,
    WARMING_UP = -28,
    DEPRECATED_USE = -32,

    // Peer-to-peer client codes.
    NOT_CONNECTED = -9,
    INITIAL_DOWNLOAD = -10,
    PEER_ALREADY_ADDED = -23,
    PEER_NOT_ADDED = -24,
    PEER_NOT_CONNECTED = -29,
    BAD_IP_OR_SUBNET = -30,
    P2P_UNAVAILABLE = -31,
    MEMPOOL_UNAVAILABLE = -33,
    CONNECTION_LIMIT_REACHED = -34,

    // Wallet codes.
    WALLET_FAILURE = -4,
    FUNDS_TOO_LOW = -6,
    BAD_LABEL = -11,
    KEYPOOL_EXHAUSTED = -12,
    WALLET_LOCKED = -13,
    WRONG_PASSPHRASE = -14,
    WRONG_ENCRYPTION_STATE = -15,
    ENCRYPTION_FAILED = -16,
    WALLET_UNKNOWN = -18,
    WALLET_UNSPECIFIED = -19,
    WALLET_ALREADY_LOADED = -35,
    WALLET_ALREADY_EXISTS = -36,
};

#endif // VESSARO_RPC_PROTOCOL_H
