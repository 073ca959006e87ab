// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_COINSTATS_H
#define VESSARO_KERNEL_COINSTATS_H

#include <consensus/amount.h>
#include <crypto/muhash.h>
#include <primitives/transaction.h>
#include <uint256.h>

#include <cstdint>
#include <functional>
#include <optional>

class CCoinsView;
class Coin;
class CScript;
namespace node {
class BlockManager;
} // namespace node

namespace kernel {

/** Which digest of the unspent-output set to compute. */
enum class CoinStatsHashType {
    SERIALIZED_HASH = 0,
    MUHASH = 1,
    NONE = 2,
};

/** Statistics of the unspent-output set as of one block. */
struct CCoinsStats {
    int height{0};
    uint256 hashBlock{};
    uint64_t transaction_count{0};
    uint64_t transaction_output_count{0};
    uint64_t bogo_size{0};
    uint256 utxo_set_hash{};
    uint64_t disk_size{0};
    //! Absent when the sum overflowed.
    std::optional<CAmount> total_amount{0};
    uint64_t coins_count{0};
    bool from_index{false};

    // Cumulative amounts kept by the coin statistics index only.
    CAmount total_subsidy{0};
    CAmount total_unspendable_amount{0};
    CAmount total_prevout_spent_amount{0};
    CAmount total_new_outputs_ex_coinbase_amount{0};
    CAmount total_coinbase_amount{0};
    CAmount total_unspendables_genesis_block{0};
    CAmount total_unspendables_bip30{0};
    CAmount total_unspendables_scripts{0};
    CAmount total_unspendables_unclaimed_rewards{0};

    CCoinsStats() = default;
    CCoinsStats(int block_height, const uint256& block_hash) : height{block_height}, hashBlock{block_hash} {}
};

/** 50 plus the script length: the size metric of one output. */
uint64_t ScriptBogoSize(const CScript& script);

void MuHashAddCoin(MuHash3072& muhash, const COutPoint& outpoint, const Coin& coin);
void MuHashRemoveCoin(MuHash3072& muhash, const COutPoint& outpoint, const Coin& coin);

/**
 * Walks the whole view in database order. `interruption_point`, when set, runs before each
 * record and may throw to stop the walk. Nothing on a read failure.
 */
std::optional<CCoinsStats> ComputeUTXOStats(CoinStatsHashType hash_type, CCoinsView* view, node::BlockManager& blockman,
                                            const std::function<void()>& interruption_point = {});

} // namespace kernel

#endif // VESSARO_KERNEL_COINSTATS_H
