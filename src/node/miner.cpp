// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/miner.h>

#include <chain.h>
#include <common/args.h>
#include <common/init.h>
#include <consensus/consensus.h>
#include <consensus/merkle.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <kernel/chainparams.h>
#include <kernel/mempool_entry.h>
#include <logging.h>
#include <policy/coin_age_priority.h>
#include <pow.h>
#include <script/interpreter.h>
#include <script/sigchecker.h>
#include <serialize.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>

#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace node {

LastBlockStats g_last_block_stats;

namespace {
constexpr int PACKAGE_FAILURE_LIMIT{1000};
constexpr uint64_t BLOCK_FULL_WEIGHT_MARGIN{4000};
constexpr uint64_t BLOCK_FULL_SIZE_MARGIN{1000};
constexpr uint64_t MAX_BLOCK_SIGOPS{static_cast<uint64_t>(MAX_BLOCK_SIGOPS_COST)};

bool TxidLess(const CTransaction& a, const CTransaction& b)
{
    return std::memcmp(a.GetHash().data(), b.GetHash().data(), 32) < 0;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Options

void ApplyArgsManOptions(const ArgsManager& args, BlockAssembler::Options& options)
{
    const bool weight_set{args.IsOptionSet("-blockmaxweight")};
    if (weight_set) {
        options.block_max_weight = static_cast<uint64_t>(args.GetIntOption("-blockmaxweight", DEFAULT_BLOCK_MAX_WEIGHT));
        options.block_max_size = MAX_BLOCK_SERIALIZED_SIZE;
    }
    if (args.IsOptionSet("-blockmaxsize")) {
        options.block_max_size = static_cast<uint64_t>(args.GetIntOption("-blockmaxsize", DEFAULT_BLOCK_MAX_SIZE));
        if (!weight_set) options.block_max_weight = static_cast<uint64_t>(MAX_BLOCK_WEIGHT);
    }
    if (const auto fee{args.GetOptionalString("-blockmintxfee")}) {
        if (const auto amount{ParseMoneyAmount(*fee)}) options.block_min_fee_rate = CFeeRate{*amount};
    }
    options.print_priority = args.GetBoolOption("-printpriority", options.print_priority);
    options.block_reserved_weight = static_cast<uint64_t>(
        args.GetIntOption("-blockreservedweight", static_cast<int64_t>(options.block_reserved_weight)));
}

BlockAssembler::Options Clamped(BlockAssembler::Options options)
{
    constexpr uint64_t MAX_BLOCK_WEIGHT{static_cast<uint64_t>(::MAX_BLOCK_WEIGHT)};
    CHECK_NONFATAL(options.block_reserved_size <= MAX_BLOCK_SERIALIZED_SIZE);
    CHECK_NONFATAL(options.block_reserved_weight <= MAX_BLOCK_WEIGHT);
    CHECK_NONFATAL(options.block_reserved_weight >= MINIMUM_BLOCK_RESERVED_WEIGHT);
    CHECK_NONFATAL(options.coinbase_output_max_additional_sigops <= MAX_BLOCK_SIGOPS,
                   "options.coinbase_output_max_additional_sigops <= MAX_BLOCK_SIGOPS_COST");
    options.block_max_size = std::min(std::max(options.block_max_size, options.block_reserved_size), MAX_BLOCK_SERIALIZED_SIZE);
    options.block_max_weight = std::min(std::max(options.block_max_weight, options.block_reserved_weight), MAX_BLOCK_WEIGHT);
    return options;
}

BlockAssembler::BlockAssembler(Chainstate& chainstate, const CTxMemPool* mempool, const Options& options,
                               const ArgsManager* args, ValidationSignals* signals)
    : need_size_accounting{options.block_max_size < MAX_BLOCK_SERIALIZED_SIZE},
      chainparams{chainstate.m_chainman.GetParams()},
      m_chainstate{chainstate},
      m_mempool{options.use_mempool ? mempool : nullptr},
      m_args{args},
      m_signals{signals},
      m_options{Clamped(options)},
      max_weight{m_options.block_max_weight}
{
}

// ---------------------------------------------------------------------------------------------
// Block times and the coinbase commitment

int64_t MinimumBlockTime(const CBlockIndex* pindexPrev, int64_t difficulty_adjustment_interval)
{
    int64_t result{pindexPrev->MedianTimePast() + 1};
    // A block that starts a retarget period may not move the time back more than ten minutes.
    if (difficulty_adjustment_interval > 0 && (pindexPrev->nHeight + 1) % difficulty_adjustment_interval == 0) {
        result = std::max<int64_t>(result, static_cast<int64_t>(pindexPrev->nTime) - 600);
    }
    return result;
}

int64_t UpdateBlockTime(CBlockHeader* pblock, const Consensus::Params& consensus, const CBlockIndex* pindexPrev)
{
    const int64_t old_time{static_cast<int64_t>(pblock->nTime)};
    const int64_t now{NodeTimeSeconds()};
    const int64_t minimum{MinimumBlockTime(pindexPrev, consensus.nTargetTimespan / consensus.nTargetSpacing)};
    const int64_t new_time{std::max(minimum, now)};
    if (old_time < new_time) pblock->nTime = static_cast<uint32_t>(new_time);
    if (consensus.fAllowMinDifficultyBlocks) pblock->nBits = NextWorkRequired(pindexPrev, *pblock, consensus);
    return new_time - old_time;
}

void RebuildCoinbaseCommitment(CBlock& block, const ChainstateManager& chainman)
{
    CMutableTransaction coinbase{*block.vtx.at(0)};
    for (size_t i = coinbase.vout.size(); i-- > 0;) {
        const CScript& script{coinbase.vout[i].scriptPubKey};
        if (script.size() >= 38 && script[0] == 0x6a && script[1] == 0x24 && script[2] == 0xaa && script[3] == 0x21 &&
            script[4] == 0xa9 && script[5] == 0xed) {
            coinbase.vout.erase(coinbase.vout.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    const CBlockIndex* prev{WITH_LOCK(cs_main, return chainman.m_blockman.LookupBlockIndex(block.hashPrevBlock))};
    (void)chainman.AddWitnessCommitment(block, prev);
    block.txcount = block.is_v2 ? static_cast<uint16_t>(block.vtx.size()) : 0;
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
}

// ---------------------------------------------------------------------------------------------
// Shared tests and the append

void BlockAssembler::ResetBlock()
{
    inBlock.clear();
    block_weight = m_options.block_reserved_weight;
    block_size = m_options.block_reserved_size;
    block_sigops_cost = m_options.coinbase_output_max_additional_sigops;
    block_tx_count = 0;
    block_fees = 0;
    last_few_txs = 0;
    block_finished = false;
}

bool BlockAssembler::TestPackageLimits(uint64_t package_size, int64_t package_sigops) const
{
    if (block_weight + static_cast<uint64_t>(WITNESS_SCALE_FACTOR) * package_size >= max_weight) return false;
    if (block_sigops_cost + static_cast<uint64_t>(package_sigops) >= MAX_BLOCK_SIGOPS) return false;
    return true;
}

bool BlockAssembler::TestPackageContents(const CTxMemPool::setEntries& package) const
{
    uint64_t running_size{block_size};
    for (const CTxMemPool::txiter it : package) {
        if (!IsTransactionFinal(it->GetTx(), height, lock_time_cutoff)) return false;
        if (m_check_pre_fork_scripts && !PassesPreForkScripts(it->GetTx())) return false;
        if (need_size_accounting) {
            running_size += GetSerializeSize(TX_WITH_WITNESS(it->GetTx()));
            if (running_size >= m_options.block_max_size) return false;
        }
    }
    return true;
}

void BlockAssembler::RemoveEntriesInBlock(CTxMemPool::setEntries& entries) const
{
    std::erase_if(entries, [&](const CTxMemPool::txiter it) { return inBlock.contains(it); });
}

bool BlockAssembler::PassesPreForkScripts(const CTransaction& tx) const
{
    AssertLockHeld(cs_main);
    AssertLockHeld(Assert(m_mempool)->cs);
    if (const auto it{m_pre_fork_results.find(tx.GetHash())}; it != m_pre_fork_results.end()) return it->second;
    std::vector<CTxOut> spent;
    spent.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) {
        if (const CTransactionRef parent{m_mempool->get(txin.prevout.hash)}) {
            if (txin.prevout.n >= parent->vout.size()) return false;
            spent.push_back(parent->vout[txin.prevout.n]);
        } else if (const std::optional<Coin> coin{m_chainstate.CoinsTip().GetCoin(txin.prevout)}) {
            spent.push_back(coin->out);
        } else {
            return false;
        }
    }
    PrecomputedTransactionData txdata;
    txdata.Prepare(tx, std::vector<CTxOut>{spent});
    bool valid{true};
    for (unsigned int i = 0; valid && i < tx.vin.size(); ++i) {
        const GenericTransactionSignatureChecker<CTransaction> checker{&tx, i, spent[i].nValue, txdata,
                                                                       MissingDataBehavior::RETURN_FALSE};
        valid = VerifyInputScript(tx.vin[i].scriptSig, spent[i].scriptPubKey, &tx.vin[i].scriptWitness,
                                  m_pre_fork_script_flags, checker);
    }
    m_pre_fork_results.emplace(tx.GetHash(), valid);
    return valid;
}

void BlockAssembler::AddToBlock(const CTxMemPool& mempool, CTxMemPool::txiter iter)
{
    pblocktemplate->block.vtx.push_back(iter->GetSharedTx());
    pblocktemplate->tx_fees.push_back(iter->GetFee());
    pblocktemplate->tx_sigop_costs.push_back(iter->GetSigOpCost());
    if (need_size_accounting) block_size += GetSerializeSize(TX_WITH_WITNESS(iter->GetTx()));
    block_weight += static_cast<uint64_t>(iter->GetTxWeight());
    ++block_tx_count;
    block_sigops_cost += static_cast<uint64_t>(iter->GetSigOpCost());
    block_fees += iter->GetFee();
    inBlock.insert(iter);

    if (m_options.print_priority) {
        double priority_delta{0};
        FeeTotal fee_delta{0};
        mempool.LookupDeltas(iter->GetTx().GetHash(), priority_delta, fee_delta);
        const double priority{iter->GetCoinAgePriority(height) + priority_delta};
        LogInfo("priority %.1f fee rate %s txid %s\n", priority,
                CFeeRate(iter->GetModifiedFeeTotal(), static_cast<uint32_t>(iter->GetTxSize())).ToString(),
                iter->GetTx().GetHash().GetHex());
        pblocktemplate->tx_priorities.push_back(priority);
    }
}

// ---------------------------------------------------------------------------------------------
// The priority phase's view of this assembler

/** What the coin-age priority phase reads and writes of an assembly in progress. */
class PriorityView
{
public:
    using Entry = CTxMemPool::txiter;

    PriorityView(BlockAssembler& a, const CTxMemPool& pool)
        : block_size{a.block_size}, block_weight{a.block_weight}, block_sigops_cost{a.block_sigops_cost},
          max_weight{a.max_weight}, height{a.height}, need_size_accounting{a.need_size_accounting},
          block_finished{a.block_finished}, last_few_txs{a.last_few_txs}, m_assembler{a}, m_pool{pool}
    {
    }

    uint64_t& block_size;
    uint64_t& block_weight;
    uint64_t& block_sigops_cost;
    const uint64_t& max_weight;
    const int& height;
    bool& need_size_accounting;
    bool& block_finished;
    int& last_few_txs;

    uint64_t BlockMaxSize() const { return m_assembler.m_options.block_max_size; }
    std::vector<Entry> PoolEntries() const
    {
        AssertLockHeld(m_pool.cs);
        std::vector<Entry> entries;
        entries.reserve(m_pool.mapTx.size());
        for (auto it = m_pool.mapTx.begin(); it != m_pool.mapTx.end(); ++it) entries.push_back(it);
        return entries;
    }
    const CTransaction& EntryTx(const Entry& e) const { return e->GetTx(); }
    // The entry's own fee: fee deltas reach this phase only through the priority delta.
    CAmount EntryFee(const Entry& e) const { return e->GetFee(); }
    int64_t EntryWeight(const Entry& e) const { return e->GetTxWeight(); }
    int64_t EntryExtraWeight(const Entry& e) const { return e->GetExtraWeight(); }
    int64_t EntrySigOpCost(const Entry& e) const { return e->GetSigOpCost(); }
    int64_t EntrySizeWithAncestors(const Entry& e) const { return e->GetSizeWithAncestors(); }
    int64_t EntrySigOpCostWithAncestors(const Entry& e) const { return e->GetSigOpCostWithAncestors(); }
    const CoinAgePriority& EntryCoinAge(const Entry& e) const { return e->GetCoinAge(); }
    double PriorityDelta(const Entry& e) const
    {
        AssertLockHeld(m_pool.cs);
        double priority_delta{0};
        FeeTotal fee_delta{0};
        m_pool.LookupDeltas(e->GetTx().GetHash(), priority_delta, fee_delta);
        return priority_delta;
    }
    std::vector<Entry> Parents(const Entry& e) const { return Relatives(e->GetMemPoolParentsConst()); }
    std::vector<Entry> Children(const Entry& e) const { return Relatives(e->GetMemPoolChildrenConst()); }
    bool IsPoolEntry(const Entry& e) const
    {
        AssertLockHeld(m_pool.cs);
        const auto it{m_pool.GetIter(e->GetTx().GetHash())};
        return it && *it == e;
    }
    bool InBlock(const Entry& e) const { return m_assembler.inBlock.contains(e); }
    bool TestPackageLimits(uint64_t size, int64_t sigops) const { return m_assembler.TestPackageLimits(size, sigops); }
    bool TestPackageContents(const Entry& e) const { return m_assembler.TestPackageContents(CTxMemPool::setEntries{e}); }
    void AddToBlock(const Entry& e)
    {
        AssertLockHeld(m_pool.cs);
        m_assembler.AddToBlock(m_pool, e);
    }

private:
    std::vector<Entry> Relatives(const CTxMemPoolEntry::Parents& relatives) const
    {
        AssertLockHeld(m_pool.cs);
        std::vector<Entry> out;
        out.reserve(relatives.size());
        for (const CTxMemPoolEntry& relative : relatives) out.push_back(*m_pool.GetIter(relative.GetTx().GetHash()));
        return out;
    }

    BlockAssembler& m_assembler;
    const CTxMemPool& m_pool;
};

// ---------------------------------------------------------------------------------------------
// Package selection

namespace {

/** A pool entry whose ancestor figures leave out the ancestors already in the block. */
struct ModifiedEntry {
    CTxMemPool::txiter iter;
    uint64_t size_with_ancestors;
    //! Exact: the fees of the ancestors placed are taken off it, and a total clamped before that
    //! would leave the rest of the package with a figure it does not pay (a parent prioritised to
    //! the top of the range would take its child's own fee away with it).
    FeeTotal mod_fees_with_ancestors;
    int64_t sigop_cost_with_ancestors;

    explicit ModifiedEntry(CTxMemPool::txiter it)
        : iter{it}, size_with_ancestors{static_cast<uint64_t>(it->GetSizeWithAncestors())},
          mod_fees_with_ancestors{it->GetModFeesWithAncestorsTotal()}, sigop_cost_with_ancestors{it->GetSigOpCostWithAncestors()}
    {
    }
};

/** Best first: the lower of the entry's own and its package's fee rate, ties by txid. */
struct CompareByAncestorScore {
    static std::pair<double, double> Score(const ModifiedEntry& e)
    {
        const double own_fee{static_cast<double>(e.iter->GetModifiedFeeTotal())};
        const double own_size{static_cast<double>(e.iter->GetTxSize())};
        const double anc_fee{static_cast<double>(e.mod_fees_with_ancestors)};
        const double anc_size{static_cast<double>(e.size_with_ancestors)};
        if (own_fee * anc_size > anc_fee * own_size) return {anc_fee, anc_size};
        return {own_fee, own_size};
    }
    bool operator()(const ModifiedEntry& a, const ModifiedEntry& b) const
    {
        const auto [fa, sa] = Score(a);
        const auto [fb, sb] = Score(b);
        const double lhs{fa * sb};
        const double rhs{fb * sa};
        if (lhs != rhs) return lhs > rhs;
        return TxidLess(a.iter->GetTx(), b.iter->GetTx());
    }
};

struct CompareTxIterByEntry {
    bool operator()(const CTxMemPool::txiter& a, const CTxMemPool::txiter& b) const { return &*a < &*b; }
};

struct ModifiedIterKey {
    using result_type = CTxMemPool::txiter;
    result_type operator()(const ModifiedEntry& e) const { return e.iter; }
};

struct by_entry {};
struct by_modified_score {};

using ModifiedEntrySet = boost::multi_index_container<
    ModifiedEntry,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<by_entry>, ModifiedIterKey, CompareTxIterByEntry>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<by_modified_score>,
                                               boost::multi_index::identity<ModifiedEntry>, CompareByAncestorScore>>>;

int UpdateModifiedDescendants(const CTxMemPool& mempool, const CTxMemPool::setEntries& added, ModifiedEntrySet& modified)
    EXCLUSIVE_LOCKS_REQUIRED(mempool.cs)
{
    int count{0};
    for (const CTxMemPool::txiter it : added) {
        CTxMemPool::setEntries descendants;
        mempool.CollectDescendants(it, descendants);
        for (const CTxMemPool::txiter desc : descendants) {
            if (added.contains(desc)) continue;
            auto& index{modified.get<by_entry>()};
            auto pos{index.find(desc)};
            if (pos == index.end()) pos = index.insert(ModifiedEntry{desc}).first;
            index.modify(pos, [&](ModifiedEntry& e) {
                e.mod_fees_with_ancestors -= it->GetModifiedFeeTotal();
                e.size_with_ancestors -= static_cast<uint64_t>(it->GetTxSize());
                e.sigop_cost_with_ancestors -= it->GetSigOpCost();
            });
            ++count;
        }
    }
    return count;
}

/** Parents before children: fewer ancestors first, ties by txid. */
std::vector<CTxMemPool::txiter> SortPackageForBlock(const CTxMemPool::setEntries& package)
{
    std::vector<CTxMemPool::txiter> sorted(package.begin(), package.end());
    std::sort(sorted.begin(), sorted.end(), [](const CTxMemPool::txiter& a, const CTxMemPool::txiter& b) {
        if (a->GetCountWithAncestors() != b->GetCountWithAncestors()) {
            return a->GetCountWithAncestors() < b->GetCountWithAncestors();
        }
        return TxidLess(a->GetTx(), b->GetTx());
    });
    return sorted;
}

} // namespace

void BlockAssembler::addPackageTxs(const CTxMemPool& mempool, int& packages_selected, int& descendants_updated)
{
    ModifiedEntrySet modified;
    CTxMemPool::setEntries failed;
    descendants_updated += UpdateModifiedDescendants(mempool, inBlock, modified);

    const auto& by_score{mempool.mapTx.get<by_ancestor_score>()};
    auto walk{by_score.begin()};
    int failures{0};
    const auto as_iter = [&](decltype(walk) pos) EXCLUSIVE_LOCKS_REQUIRED(mempool.cs) { return mempool.mapTx.project<0>(pos); };

    while (true) {
        while (walk != by_score.end()) {
            const CTxMemPool::txiter it{as_iter(walk)};
            if (modified.get<by_entry>().count(it) || inBlock.contains(it) || failed.contains(it)) {
                ++walk;
                continue;
            }
            break;
        }
        if (walk == by_score.end() && modified.empty()) break;

        bool from_modified{false};
        std::optional<ModifiedEntry> candidate;
        if (walk == by_score.end()) {
            candidate = *modified.get<by_modified_score>().begin();
            from_modified = true;
        } else {
            const ModifiedEntry walk_entry{as_iter(walk)};
            if (!modified.empty() && CompareByAncestorScore{}(*modified.get<by_modified_score>().begin(), walk_entry)) {
                candidate = *modified.get<by_modified_score>().begin();
                from_modified = true;
            } else {
                candidate = walk_entry;
                ++walk;
            }
        }
        const CTxMemPool::txiter iter{candidate->iter};
        Assert(!inBlock.contains(iter), "!inBlock.count(iter)");

        const uint64_t package_size{candidate->size_with_ancestors};
        const FeeTotal package_fees{candidate->mod_fees_with_ancestors};
        const int64_t package_sigops{candidate->sigop_cost_with_ancestors};

        // Every remaining package pays a lower rate.
        if (package_fees < m_options.block_min_fee_rate.FeeForSize(static_cast<uint32_t>(package_size))) break;

        const auto drop_candidate = [&] {
            if (!from_modified) return;
            modified.get<by_entry>().erase(iter);
            failed.insert(iter);
        };

        if (!TestPackageLimits(package_size, package_sigops)) {
            drop_candidate();
            ++failures;
            if (failures > PACKAGE_FAILURE_LIMIT && max_weight < block_weight + BLOCK_FULL_WEIGHT_MARGIN) break;
            continue;
        }

        CTxMemPool::setEntries ancestors{mempool.AssumeCalculateMemPoolAncestors(
            "addPackageTxs", *iter, CTxMemPool::Limits::NoLimits(), /*search_for_parents=*/false)};
        RemoveEntriesInBlock(ancestors);
        ancestors.insert(iter);

        if (!TestPackageContents(ancestors)) {
            drop_candidate();
            if (need_size_accounting) {
                ++failures;
                if (failures > PACKAGE_FAILURE_LIMIT && m_options.block_max_size - BLOCK_FULL_SIZE_MARGIN < block_size) break;
            }
            continue;
        }

        for (const CTxMemPool::txiter entry : SortPackageForBlock(ancestors)) {
            AddToBlock(mempool, entry);
            modified.get<by_entry>().erase(entry);
        }
        ++packages_selected;
        pblocktemplate->package_fee_rates.emplace_back(ClampFeeTotal(package_fees), static_cast<int32_t>(package_size));
        descendants_updated += UpdateModifiedDescendants(mempool, ancestors, modified);
        failures = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Assembly

std::shared_ptr<CBlockTemplate> BlockAssembler::CreateNewBlock()
{
    const auto time_start{SteadyClock::now()};
    ResetBlock();
    pblocktemplate = std::make_shared<CBlockTemplate>();
    CBlock& block{pblocktemplate->block};
    block.vtx.emplace_back();
    pblocktemplate->tx_fees.push_back(-1);
    pblocktemplate->tx_sigop_costs.push_back(-1);
    if (m_options.print_priority) pblocktemplate->tx_priorities.push_back(-1);

    LOCK(cs_main);
    CBlockIndex* pindexPrev{Assert(m_chainstate.m_chain.Tip())};
    height = pindexPrev->nHeight + 1;
    max_weight = m_options.block_max_weight;
    const Consensus::Params& consensus{chainparams.GetConsensus()};
    if (height >= consensus.nBlake2bHeight && pindexPrev->MedianTimePast() < consensus.nRdtsExpiryTime) {
        max_weight = std::min(max_weight, RDTS_MAX_BLOCK_WEIGHT);
    }

    block.is_v2 = height >= consensus.nBlake2bHeight;
    m_check_pre_fork_scripts = m_mempool && height < consensus.nBlake2bHeight && IsSighashForkScheduled(consensus.nBlake2bHeight);
    m_pre_fork_script_flags = BlockScriptFlagsAfter(pindexPrev, consensus);
    m_pre_fork_results.clear();
    block.nVersion = m_chainstate.m_chainman.m_versionbits_cache.ComputeVersionToMine(pindexPrev, consensus);
    if (consensus.fNoRetargeting && m_args) {
        block.nVersion = static_cast<int32_t>(m_args->GetIntOption("-blockversion", block.nVersion));
    }
    block.nTime = static_cast<uint32_t>(NodeTimeSeconds());
    lock_time_cutoff = pindexPrev->MedianTimePast();

    int packages_selected{0};
    int descendants_updated{0};
    if (m_mempool) {
        LOCK(m_mempool->cs);
        const int64_t priority_size{m_args ? m_args->GetIntOption("-blockprioritysize", DEFAULT_BLOCK_PRIORITY_SIZE)
                                           : DEFAULT_BLOCK_PRIORITY_SIZE};
        PriorityView view{*this, *m_mempool};
        AddPriorityTransactions(view, priority_size, packages_selected);
        addPackageTxs(*m_mempool, packages_selected, descendants_updated);
    }
    const auto time_selected{SteadyClock::now()};

    g_last_block_stats.num_txs = block_tx_count;
    g_last_block_stats.weight = block_weight;
    g_last_block_stats.size = need_size_accounting ? std::optional<uint64_t>{block_size} : std::nullopt;

    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint{});
    coinbase.vin[0].scriptSig = CScript{}.PushInteger(height);
    coinbase.vin[0].scriptSig << OP_0;
    if (height == consensus.nBlake2bHeight) {
        coinbase.vin[0].scriptSig.Insert(coinbase.vin[0].scriptSig.end(), consensus.blake2b_headline.begin(),
                                         consensus.blake2b_headline.end());
    }
    coinbase.vout.emplace_back(block_fees + CalculateBlockSubsidy(height, consensus), m_options.coinbase_output_script);
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    pblocktemplate->coinbase_commitment = m_chainstate.m_chainman.AddWitnessCommitment(block, pindexPrev);
    pblocktemplate->tx_fees[0] = -block_fees;

    const uint64_t size{GetSerializeSize(TX_WITH_WITNESS(block))};
    const uint64_t stripped{GetSerializeSize(TX_NO_WITNESS(block))};
    LogInfo("CreateNewBlock(): total size: %u block weight: %u txs: %u fees: %ld sigops %d\n", size,
            stripped * 3 + size, block_tx_count, block_fees, block_sigops_cost);

    block.hashPrevBlock = pindexPrev->GetBlockHash();
    block.height = block.is_v2 ? static_cast<uint32_t>(height) : 0;
    UpdateBlockTime(&block, consensus, pindexPrev);
    block.txcount = block.is_v2 ? static_cast<uint16_t>(block.vtx.size()) : 0;
    block.nBits = NextWorkRequired(pindexPrev, block, consensus);
    block.nNonce = 0;
    pblocktemplate->tx_sigop_costs[0] = WITNESS_SCALE_FACTOR * static_cast<int64_t>(CountLegacySigOps(*block.vtx[0]));

    BlockValidationState state;
    if (m_options.test_block_validity &&
        !TestBlockValidity(state, chainparams, m_chainstate, block, pindexPrev, /*fCheckPOW=*/false,
                           /*fCheckMerkleRoot=*/false)) {
        throw std::runtime_error(tinyformat::formatString("%s: TestBlockValidity failed: %s", "CreateNewBlock", state.ToString()));
    }
    const auto time_end{SteadyClock::now()};
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    LogDebug(VXLog::BENCH,
             "CreateNewBlock() packages: %.2fms (%d packages, %d updated descendants), validity: %.2fms (total %.2fms)\n",
             ms(time_selected - time_start), packages_selected, descendants_updated, ms(time_end - time_selected),
             ms(time_end - time_start));

    if (m_signals) m_signals->NewBlockTemplate(pblocktemplate);
    return std::move(pblocktemplate);
}

} // namespace node
