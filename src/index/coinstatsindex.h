// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INDEX_COINSTATSINDEX_H
#define VESSARO_INDEX_COINSTATSINDEX_H

#include <consensus/amount.h>
#include <crypto/muhash.h>
#include <index/base.h>
#include <kernel/coinstats.h>

#include <memory>
#include <optional>

class CBlock;
class CBlockIndex;

/**
 * Keeps, for every block of the chain, the MuHash digest of the unspent-output set and the
 * running totals that explain where every coin came from, so that the set's statistics at any
 * block are answered without walking the coins database.
 */
class CoinStatsIndex final : public BaseIndex
{
public:
    CoinStatsIndex(std::unique_ptr<interfaces::Chain> chain, size_t n_cache_size, bool f_memory = false,
                   bool f_wipe = false);
    ~CoinStatsIndex() override;

    std::optional<kernel::CCoinsStats> GetStats(const CBlockIndex& block_index) const;

    bool AllowPrune() const override { return true; }
    bilingual_str DisableOptionHint() const override;

protected:
    bool CustomInit(const std::optional<interfaces::BlockRef>& block) override;
    bool CustomAppend(const interfaces::BlockInfo& block) override;
    bool CustomCommit(CDBBatch& batch) override;
    bool CustomRewind(const interfaces::BlockRef& current_tip, const interfaces::BlockRef& new_tip) override;
    IndexDB& GetDatabase() const override;

private:
    bool ReverseBlock(const CBlock& block, const CBlockIndex* pindex);

    std::unique_ptr<IndexDB> m_db;
    MuHash3072 m_running_muhash;
    uint64_t m_transaction_output_count{0};
    uint64_t m_bogo_size{0};
    CAmount m_total_amount{0};
    CAmount m_total_subsidy{0};
    CAmount m_total_unspendable_amount{0};
    CAmount m_total_prevout_spent_amount{0};
    CAmount m_total_new_outputs_ex_coinbase_amount{0};
    CAmount m_total_coinbase_amount{0};
    CAmount m_total_unspendables_genesis_block{0};
    CAmount m_total_unspendables_bip30{0};
    CAmount m_total_unspendables_scripts{0};
    CAmount m_total_unspendables_unclaimed_rewards{0};
};

/** The one coin statistics index of the process; empty when -coinstatsindex is off. */
extern std::unique_ptr<CoinStatsIndex> g_coin_statistics_index;

#endif // VESSARO_INDEX_COINSTATSINDEX_H
