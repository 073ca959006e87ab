// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_MINER_H
#define VESSARO_NODE_MINER_H

#include <consensus/amount.h>
#include <kernel/cs_main.h>
#include <policy/feerate.h>
#include <primitives/block.h>
#include <script/script.h>
#include <sync.h>
#include <txmempool.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ArgsManager;
class Chainstate;
class ChainstateManager;
class CBlockIndex;
class CChainParams;
class ValidationSignals;
namespace Consensus {
struct Params;
} // namespace Consensus

namespace node {

inline constexpr uint64_t MAX_BLOCK_SERIALIZED_SIZE{4'000'000};
inline constexpr uint64_t MINIMUM_BLOCK_RESERVED_WEIGHT{2'000};
/** The weight limit of a block while the reduced-data rules are in force. */
inline constexpr uint64_t RDTS_MAX_BLOCK_WEIGHT{800'000};
inline constexpr uint64_t DEFAULT_BLOCK_MAX_WEIGHT{1'200'000};
inline constexpr uint64_t DEFAULT_BLOCK_MAX_SIZE{300'000};
inline constexpr uint64_t DEFAULT_BLOCK_RESERVED_WEIGHT{8'000};
inline constexpr CAmount DEFAULT_BLOCK_MIN_TX_FEE{1'000};
inline constexpr bool DEFAULT_PRINT_PRIORITY{false};

/** A block ready for the proof-of-work search, with what the miner needs to know about it. */
struct CBlockTemplate {
    CBlock block;
    //! Base fee per transaction; entry 0 is minus the sum of the others.
    std::vector<CAmount> tx_fees;
    std::vector<int64_t> tx_sigop_costs;
    //! Filled only when priorities are printed; entry 0 is -1.
    std::vector<double> tx_priorities;
    std::vector<unsigned char> coinbase_commitment;
    //! (modified fee, virtual size) of each package taken in fee-rate order.
    std::vector<std::pair<CAmount, int32_t>> package_fee_rates;
};

/** Size, weight and count of the last assembled block (including the reserved space). */
struct LastBlockStats {
    std::optional<uint64_t> num_txs;
    std::optional<uint64_t> weight;
    std::optional<uint64_t> size;
};
/** Written by every assembly under cs_main; read under cs_main. */
extern LastBlockStats g_last_block_stats GUARDED_BY(cs_main);

/** Builds block templates on the active chain tip from the memory pool. One per request. */
class BlockAssembler
{
public:
    struct Options {
        bool use_mempool{true};
        uint64_t block_reserved_size{1'000};
        uint64_t block_reserved_weight{DEFAULT_BLOCK_RESERVED_WEIGHT};
        uint64_t coinbase_output_max_additional_sigops{400};
        CScript coinbase_output_script{CScript() << OP_1};
        uint64_t block_max_weight{DEFAULT_BLOCK_MAX_WEIGHT};
        uint64_t block_max_size{DEFAULT_BLOCK_MAX_SIZE};
        CFeeRate block_min_fee_rate{DEFAULT_BLOCK_MIN_TX_FEE};
        bool test_block_validity{true};
        bool print_priority{DEFAULT_PRINT_PRIORITY};
    };

    /** `args` supplies -blockprioritysize and -blockversion at each assembly; null: their defaults.
     *  `signals` receives the new-template event; may be null. */
    BlockAssembler(Chainstate& chainstate, const CTxMemPool* mempool, const Options& options,
                   const ArgsManager* args = nullptr, ValidationSignals* signals = nullptr);

    /** A new template; std::runtime_error when it fails its validity test. */
    std::shared_ptr<CBlockTemplate> CreateNewBlock() LOCKS_EXCLUDED(cs_main);

    const Options& GetOptions() const { return m_options; }
    bool NeedsSizeAccounting() const { return need_size_accounting; }

private:
    friend class PriorityView;

    void ResetBlock();
    void AddToBlock(const CTxMemPool& mempool, CTxMemPool::txiter iter) EXCLUSIVE_LOCKS_REQUIRED(mempool.cs);
    bool TestPackageLimits(uint64_t package_size, int64_t package_sigops) const;
    bool TestPackageContents(const CTxMemPool::setEntries& package) const;
    /** Drops the entries already placed in the block. */
    void RemoveEntriesInBlock(CTxMemPool::setEntries& entries) const;
    /** Whether the transaction's scripts pass under this block's rules, which do not yet allow the
     *  unified signature hash; remembered per transaction for the rest of the assembly. */
    bool PassesPreForkScripts(const CTransaction& tx) const;
    void addPackageTxs(const CTxMemPool& mempool, int& packages_selected, int& descendants_updated)
        EXCLUSIVE_LOCKS_REQUIRED(mempool.cs);

    std::shared_ptr<CBlockTemplate> pblocktemplate;

    bool need_size_accounting;
    uint64_t block_weight{0};
    uint64_t block_size{0};
    uint64_t block_tx_count{0};
    uint64_t block_sigops_cost{0};
    CAmount block_fees{0};
    CTxMemPool::setEntries inBlock;

    int height{0};
    int64_t lock_time_cutoff{0};
    //! Below the scheduled fork height the pool may hold spends signed with the unified hash,
    //! which this block cannot carry: each candidate's scripts are checked under these flags.
    bool m_check_pre_fork_scripts{false};
    uint32_t m_pre_fork_script_flags{0};
    mutable std::map<Txid, bool> m_pre_fork_results;
    const CChainParams& chainparams;
    Chainstate& m_chainstate;
    const CTxMemPool* const m_mempool;
    const ArgsManager* const m_args;
    ValidationSignals* const m_signals;

    int last_few_txs{0};
    bool block_finished{false};

    const Options m_options;
    uint64_t max_weight;
};

/** The options with the command-line values laid over them. */
void ApplyArgsManOptions(const ArgsManager& args, BlockAssembler::Options& options);
/** The options with their limits brought into range (NonFatalCheckError for bad reserved values). */
BlockAssembler::Options Clamped(BlockAssembler::Options options);

/** The earliest time the block after `pindexPrev` may carry. */
int64_t MinimumBlockTime(const CBlockIndex* pindexPrev, int64_t difficulty_adjustment_interval);
/** Moves the header time up to the minimum or the node's clock; the change made. */
int64_t UpdateBlockTime(CBlockHeader* pblock, const Consensus::Params& consensus, const CBlockIndex* pindexPrev);
/** Replaces the block's witness commitment for its current transactions and refreshes the merkle root. */
void RebuildCoinbaseCommitment(CBlock& block, const ChainstateManager& chainman);

} // namespace node

#endif // VESSARO_NODE_MINER_H
