// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCKCHAIN_OVERRIDES_H
#define VESSARO_RPC_BLOCKCHAIN_OVERRIDES_H

#include <kernel/cs_main.h>
#include <sync.h>

class ChainstateManager;
class RPCHelpMan;
class uint256;

/** Marks the block failed and activates the best remaining chain; -5 or -20 on failure. */
void InvalidateBlockByHash(ChainstateManager& chainman, const uint256& block_hash) LOCKS_EXCLUDED(cs_main);
/** Clears the failure marks of the block, its ancestors and descendants, then activates the best chain. */
void ReconsiderBlockByHash(ChainstateManager& chainman, const uint256& block_hash) LOCKS_EXCLUDED(cs_main);

RPCHelpMan verifychain();
RPCHelpMan scriptthreadsinfo();
RPCHelpMan setscriptthreadsenabled();
RPCHelpMan preciousblock();
RPCHelpMan invalidateblock();
RPCHelpMan reconsiderblock();

#endif // VESSARO_RPC_BLOCKCHAIN_OVERRIDES_H
