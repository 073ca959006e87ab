// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCKCHAIN_UTXO_H
#define VESSARO_RPC_BLOCKCHAIN_UTXO_H

#include <kernel/coinstats.h>
#include <primitives/transaction.h>
#include <script/script.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

class CBlockIndex;
class CCoinsView;
class CCoinsViewCursor;
class Coin;
class RPCHelpMan;
struct RPCArg;
namespace node {
class BlockManager;
} // namespace node

/** "hash_serialized_3", "muhash" or "none"; anything else is error -8. */
kernel::CoinStatsHashType ParseStatsHashType(const std::string& hash_type_input);

/** Statistics of the coin set at `pindex` (the view's best block when null): from the coin statistics
 *  index when it exists, is wanted and the digest is not the serialized hash, else by walking `view`. */
std::optional<kernel::CCoinsStats> GetUTXOStats(CCoinsView* view, node::BlockManager& blockman,
                                                kernel::CoinStatsHashType hash_type,
                                                const std::function<void()>& interruption_point,
                                                const CBlockIndex* pindex = nullptr, bool index_requested = true);

/**
 * Walks the cursor to its end, gathering the coins whose script is wanted. Progress (percent, from
 * the first two stored txid bytes) is stored every 256 coins; the interruption point runs and the
 * abort flag is read every 8,192 coins. False when a record cannot be read or the walk was aborted.
 */
bool FindScriptPubKey(std::atomic<int>& scan_progress, const std::atomic<bool>& should_abort, int64_t& count,
                      CCoinsViewCursor& cursor, const std::set<CScript>& needles, std::map<COutPoint, Coin>& out_results,
                      const std::function<void()>& interruption_point);

/** The "scanobjects" argument of the coin-set scan, the filter scan and the descriptor activity;
 *  the scans make it optional (the "status" and "abort" actions need none). */
RPCArg ScanObjectsArg(bool required = false,
                      const std::string& description = "Array of scan objects. Required for \"start\" action\nEvery scan "
                                                       "object is either a string descriptor or an object:");

RPCHelpMan gettxout();
RPCHelpMan gettxoutsetinfo();
RPCHelpMan scantxoutset();

#endif // VESSARO_RPC_BLOCKCHAIN_UTXO_H
