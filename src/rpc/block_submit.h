// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCK_SUBMIT_H
#define VESSARO_RPC_BLOCK_SUBMIT_H

#include <univalue.h>

class BlockValidationState;
class RPCHelpMan;

/** The BIP 22 answer of a block check: null when valid, the reject reason (or "rejected") when
 *  invalid; a node failure is error -25 with the state's text. */
UniValue BlockStateToBip22Result(const BlockValidationState& state);

RPCHelpMan submitblock();
RPCHelpMan submitheader();

#endif // VESSARO_RPC_BLOCK_SUBMIT_H
