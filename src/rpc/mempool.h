// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_MEMPOOL_H
#define VESSARO_RPC_MEMPOOL_H

#include <txmempool.h>

#include <univalue.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ChainstateManager;
class CRPCCommandTable;
class CTxMemPoolEntry;
class RPCHelpMan;
struct OrphanSnapshot;
struct RPCResult;

/** The fee-rate floors (qnt/vB) of the default fee histogram, shared with the REST summary. */
extern const std::vector<int64_t> DEFAULT_FEE_HISTOGRAM_FLOORS;

/** Appends the fourteen memory pool commands to the dispatch table; called once before the server starts. */
void RegisterMempoolRPCs(CRPCCommandTable& t);

/** The help description of one pool entry object. */
std::vector<RPCResult> MempoolEntryResultFields();

/**
 * Fills `info` with the fields of one pool entry; `height` is the height at which the current
 * coin-age priority is evaluated (the next block's).
 */
void MempoolEntryToJSON(const CTxMemPool& pool, UniValue& info, const CTxMemPoolEntry& e, int32_t height)
    EXCLUSIVE_LOCKS_REQUIRED(pool.cs);

/** The whole pool: txids, txids with the pool sequence, or an object of entry objects. */
UniValue MempoolContentsToJSON(ChainstateManager& chainman, const CTxMemPool& pool, bool verbose = false,
                               bool include_mempool_sequence = false);

/** The pool summary, with a fee histogram over the given strictly increasing floors when present. */
UniValue MempoolSummaryToJSON(const CTxMemPool& pool, const std::optional<std::vector<int64_t>>& histogram_floors);

/** The pool's transactions whose entry sequence is at least `start_sequence`, with the pool's sequence. */
UniValue MempoolTransactionsToJSON(const CTxMemPool& pool, bool verbose, uint64_t start_sequence);

/** One orphan of the peer manager's orphan pool as getorphantxs shows it. */
UniValue OrphanRecordToJSON(const OrphanSnapshot& orphan);

/** The "dustdynamic" text of a dynamic dust target and multiplier (thousandths). */
std::string DustDynamicText(int32_t target, int32_t multiplier);

#endif // VESSARO_RPC_MEMPOOL_H
