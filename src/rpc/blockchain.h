// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCKCHAIN_H
#define VESSARO_RPC_BLOCKCHAIN_H

#include <core_write.h>
#include <kernel/cs_main.h>
#include <primitives/block.h>
#include <sync.h>
#include <undo.h>
#include <uint256.h>

#include <univalue.h>

#include <cstdint>
#include <optional>

class CBlockIndex;
class ChainstateManager;
class CRPCCommand;
class CRPCCommandTable;
class IndexedChain;
namespace node {
class BlockManager;
} // namespace node

class RPCHelpMan;
struct RPCResult;

/** The result description of "warnings": a string under -deprecatedrpc=warnings, else an array. */
RPCResult WarningsResultDoc();

/** The definition of getblockchaininfo, also run by the REST chain summary. */
RPCHelpMan getblockchaininfo();
/** The getblock command (also run directly by its benchmark). */
RPCHelpMan getblock();

/** Appends the blockchain commands to the dispatch table, then `wallet_command` (the wallet build's
 *  sweepprivkeys) when given; called once before the server starts. */
void RegisterBlockchainRPCs(CRPCCommandTable& t, const CRPCCommand* wallet_command = nullptr);

/** A block index entry from a height on the active chain or a block hash (never null). */
const CBlockIndex* ParseHashOrHeight(const UniValue& param, ChainstateManager& chainman);

/** Throws the error that tells why a block's data (or undo data) is not stored, if it is not. */
void CheckBlockDataAvailable(const node::BlockManager& blockman, const CBlockIndex& blockindex, bool check_for_undo)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);
CBlock ReadBlockOrThrow(const node::BlockManager& blockman, const CBlockIndex& blockindex);
CBlockUndo ReadBlockUndoOrThrow(const node::BlockManager& blockman, const CBlockIndex& blockindex);

/** The highest block below the unbroken run of blocks with data and undo data up to the tip. */
std::optional<int> GetPruneHeight(const node::BlockManager& blockman, const IndexedChain& chain)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** The difficulty of the entry's compact target as a multiple of the minimum difficulty. */
double GetDifficulty(const CBlockIndex& blockindex);

/** The JSON form of an entry's header; `tip` is the active tip as the caller saw it. */
UniValue WriteBlockHeaderJSON(const CBlockIndex& tip, const CBlockIndex& blockindex, const uint256& pow_limit)
    LOCKS_EXCLUDED(cs_main);

/** The JSON form of a stored block: the header object, the three sizes and the transactions. */
UniValue WriteBlockJSON(const node::BlockManager& blockman, const CBlock& block, const CBlockIndex& tip,
                        const CBlockIndex& blockindex, TxVerbosity verbosity, const uint256& pow_limit)
    LOCKS_EXCLUDED(cs_main);

/** Adds the length of the compact-size encoding of `value`. */
void CountCompactSize(uint64_t& size, uint64_t value);
/** Adds the serialized length of the transaction, with its witness data when asked and present. */
void CountTransactionSize(uint64_t& size, const CTransaction& tx, bool include_witness);

#endif // VESSARO_RPC_BLOCKCHAIN_H
