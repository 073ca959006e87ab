// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCKCHAIN_STATS_H
#define VESSARO_RPC_BLOCKCHAIN_STATS_H

#include <consensus/amount.h>
#include <kernel/cs_main.h>
#include <sync.h>
#include <uint256.h>

#include <univalue.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CBlock;
class CBlockIndex;
class CBlockUndo;
class CScript;
class RPCHelpMan;

/** The median of the values, the mean of the middle two (truncated) for an even count; 0 when empty. */
int64_t TruncatedMedian(std::vector<int64_t>& values);

/** Fee rates at the 10th, 25th, 50th, 75th and 90th percentile of weight; untouched without pairs. */
void WeightedFeeRatePercentiles(std::array<int64_t, 5>& result, std::vector<std::pair<int64_t, int64_t>>& rates_and_weights,
                                int64_t total_weight);

/** What a stored coin of this script costs the unspent-output index: its serialized output size plus 41. */
int64_t OutputSizeRecord(const CScript& script);

/** The block facts the statistics report besides what they compute from the transactions. */
struct BlockStatsFacts {
    uint256 hash;
    int height{0};
    int64_t time{0};
    int64_t mediantime{0};
    CAmount subsidy{0};
    /** Its coinbase outputs never entered the set (overwritten by an earlier identical coinbase). */
    bool duplicate_coinbase{false};
};

/** The getblockstats answer: every statistic for an empty selection, else the selected ones in name
 *  order; an unknown name is refused after the computation. */
UniValue ComputeBlockStats(const CBlock& block, const CBlockUndo& undo, const BlockStatsFacts& facts,
                           const std::set<std::string>& selection);

/** The getchaintxstats answer for a window ending at `end`; the default window is 30 days of blocks. */
UniValue ChainTxStatsJSON(const CBlockIndex& end, std::optional<int32_t> nblocks, int64_t target_spacing)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

RPCHelpMan getchaintxstats();
RPCHelpMan getblockstats();

#endif // VESSARO_RPC_BLOCKCHAIN_STATS_H
