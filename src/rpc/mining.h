// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_MINING_H
#define VESSARO_RPC_MINING_H

#include <primitives/block.h>
#include <script/script.h>

#include <univalue.h>

#include <cstdint>
#include <memory>
#include <string>

class ChainstateManager;
class CRPCCommandTable;
namespace interfaces {
class Mining;
} // namespace interfaces

/** Proof-of-work attempts a generation request may spend unless the caller says otherwise. */
inline constexpr uint64_t DEFAULT_GENERATE_MAX_TRIES{1'000'000};

/** Appends the mining commands to the dispatch table; called once before the server starts. */
void RegisterMiningRPCs(CRPCCommandTable& t);

/** The one output script of a descriptor text; false with the parser's message when it is none. */
bool getScriptFromDescriptor(const std::string& descriptor, CScript& script, std::string& error);

/**
 * Searches the nonce of `block` within `max_tries`. True with `block_out` set: found (and, with
 * `process_new_block`, accepted); true with it empty: the nonce range ended; false: out of tries
 * or shutting down.
 */
bool MineOneBlock(ChainstateManager& chainman, CBlock&& block, uint64_t& max_tries, std::shared_ptr<const CBlock>& block_out,
                  bool process_new_block);

/** Mines `nGenerate` blocks paying to `coinbase_script`; the hashes of those found. */
UniValue generateBlocks(ChainstateManager& chainman, interfaces::Mining& miner, const CScript& coinbase_script,
                        int nGenerate, uint64_t nMaxTries);

#endif // VESSARO_RPC_MINING_H
