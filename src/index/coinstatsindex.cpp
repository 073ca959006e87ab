// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <index/coinstatsindex.h>

#include <chain.h>
#include <coins.h>
#include <common/args.h>
#include <index/height_records.h>
#include <kernel/cs_main.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <serialize.h>
#include <undo.h>
#include <util/check.h>
#include <validation.h>

namespace {

constexpr uint8_t DB_MUHASH{'M'};
constexpr char HEIGHT_KEY_ERROR[] = "Invalid format for coinstatsindex DB height key";
using DBHeightKey = index_records::HeightKey<HEIGHT_KEY_ERROR>;
using DBHashKey = index_records::HashKey;

struct CoinStatsDBValue {
    uint256 muhash;
    uint64_t transaction_output_count{0};
    uint64_t bogo_size{0};
    CAmount total_amount{0};
    CAmount total_subsidy{0};
    CAmount total_unspendable_amount{0};
    CAmount total_prevout_spent_amount{0};
    CAmount total_new_outputs_ex_coinbase_amount{0};
    CAmount total_coinbase_amount{0};
    CAmount total_unspendables_genesis_block{0};
    CAmount total_unspendables_bip30{0};
    CAmount total_unspendables_scripts{0};
    CAmount total_unspendables_unclaimed_rewards{0};

    SERIALIZE_METHODS(CoinStatsDBValue, obj)
    {
        READWRITE(obj.muhash, obj.transaction_output_count, obj.bogo_size, obj.total_amount, obj.total_subsidy,
                  obj.total_unspendable_amount, obj.total_prevout_spent_amount, obj.total_new_outputs_ex_coinbase_amount,
                  obj.total_coinbase_amount, obj.total_unspendables_genesis_block, obj.total_unspendables_bip30,
                  obj.total_unspendables_scripts, obj.total_unspendables_unclaimed_rewards);
    }
};

std::optional<CoinStatsDBValue> FindBlockEntry(const CDBWrapper& db, const interfaces::BlockRef& block)
{
    std::pair<uint256, CoinStatsDBValue> read_out;
    if (!db.Read(DBHeightKey(block.height), read_out)) return std::nullopt;
    if (read_out.first == block.hash) return read_out.second;
    CoinStatsDBValue value;
    if (!db.Read(DBHashKey(block.hash), value)) return std::nullopt;
    return value;
}

/** The stored state of the block before this one, found by height or, off the chain, by hash. */
std::optional<CoinStatsDBValue> ReadPrevious(const CDBWrapper& db, int height, const uint256& expected_hash, const char* caller)
{
    std::pair<uint256, CoinStatsDBValue> read_out;
    if (!db.Read(DBHeightKey(height - 1), read_out)) return std::nullopt;
    if (read_out.first == expected_hash) return read_out.second;
    LogInfo("WARNING: previous block header belongs to unexpected block %s; expected %s\n", read_out.first.ToString(),
            expected_hash.ToString());
    CoinStatsDBValue value;
    if (!db.Read(DBHashKey(expected_hash), value)) {
        LogError("%s: previous block header not found; expected %s\n", caller, expected_hash.ToString());
        return std::nullopt;
    }
    return value;
}

bool HasUnspendableBip30Coinbase(const CBlockIndex& index)
{
    return (index.nHeight == 91722 &&
            index.GetBlockHash() == uint256{"00000000000271a2dc26e7667f8419f2e15416dc6955e5a6c6cdf3f2574dd08e"}) ||
           (index.nHeight == 91812 &&
            index.GetBlockHash() == uint256{"00000000000af0aed4792b1acee3d966af36cf5def14935db8de83d6f9306f2f"});
}

} // namespace

std::unique_ptr<CoinStatsIndex> g_coin_statistics_index;

CoinStatsIndex::CoinStatsIndex(std::unique_ptr<interfaces::Chain> chain, size_t n_cache_size, bool f_memory,
                               bool f_wipe)
    : BaseIndex{std::move(chain), "coinstatsindex"}
{
    const fs::path path = g_process_args.GetDataDirectory(/*net_specific=*/true) / "indexes" / "coinstats";
    fs::create_directories(path);
    m_db = std::make_unique<IndexDB>(path / "db", n_cache_size, f_memory, f_wipe, /*f_obfuscate=*/false);
}

CoinStatsIndex::~CoinStatsIndex()
{
    // The base destructor runs after the database is gone; stop the thread first.
    InterruptSync();
    StopSync();
}

bilingual_str CoinStatsIndex::DisableOptionHint() const
{
    return TranslateLiteral("set -coinstatsindex=0");
}

IndexDB& CoinStatsIndex::GetDatabase() const
{
    return *m_db;
}

bool CoinStatsIndex::CustomAppend(const interfaces::BlockInfo& block)
{
    const CAmount block_subsidy = CalculateBlockSubsidy(block.height, Chainman().GetConsensus());
    m_total_subsidy += block_subsidy;

    if (block.height == 0) {
        m_total_unspendable_amount += block_subsidy;
        m_total_unspendables_genesis_block += block_subsidy;
    } else {
        const CBlockIndex* pindex = WITH_LOCK(cs_main, return m_chainstate->m_blockman.LookupBlockIndex(block.hash));
        CBlockUndo block_undo;
        if (!pindex || !m_chainstate->m_blockman.ReadBlockUndo(block_undo, *pindex)) return false;
        Assert(block.prev_hash);
        if (!ReadPrevious(*m_db, block.height, *block.prev_hash, "CustomAppend")) return false;
        Assert(block.data);
        const bool bip30 = HasUnspendableBip30Coinbase(*pindex);
        for (size_t i = 0; i < block.data->vtx.size(); ++i) {
            const CTransaction& tx = *block.data->vtx[i];
            if (bip30 && tx.IsCoinBase()) {
                m_total_unspendable_amount += block_subsidy;
                m_total_unspendables_bip30 += block_subsidy;
                continue;
            }
            for (uint32_t j = 0; j < tx.vout.size(); ++j) {
                const CTxOut& out = tx.vout[j];
                const Coin coin{out, static_cast<uint32_t>(block.height), tx.IsCoinBase()};
                if (IsUnspendableScript(out.scriptPubKey)) {
                    m_total_unspendable_amount += out.nValue;
                    m_total_unspendables_scripts += out.nValue;
                    continue;
                }
                kernel::MuHashAddCoin(m_running_muhash, COutPoint{tx.GetHash(), j}, coin);
                (tx.IsCoinBase() ? m_total_coinbase_amount : m_total_new_outputs_ex_coinbase_amount) += out.nValue;
                ++m_transaction_output_count;
                m_total_amount += out.nValue;
                m_bogo_size += kernel::ScriptBogoSize(out.scriptPubKey);
            }
            if (!tx.IsCoinBase()) {
                const TxUndo& tx_undo = block_undo.vtxundo.at(i - 1);
                for (size_t j = 0; j < tx_undo.vprevout.size(); ++j) {
                    const Coin& coin = tx_undo.vprevout[j];
                    kernel::MuHashRemoveCoin(m_running_muhash, tx.vin[j].prevout, coin);
                    m_total_prevout_spent_amount += coin.out.nValue;
                    --m_transaction_output_count;
                    m_total_amount -= coin.out.nValue;
                    m_bogo_size -= kernel::ScriptBogoSize(coin.out.scriptPubKey);
                }
            }
        }
    }

    const CAmount unclaimed_rewards = (m_total_prevout_spent_amount + m_total_subsidy) -
                                      (m_total_new_outputs_ex_coinbase_amount + m_total_coinbase_amount + m_total_unspendable_amount);
    m_total_unspendable_amount += unclaimed_rewards;
    m_total_unspendables_unclaimed_rewards += unclaimed_rewards;

    CoinStatsDBValue value;
    m_running_muhash.Finalize(value.muhash);
    value.transaction_output_count = m_transaction_output_count;
    value.bogo_size = m_bogo_size;
    value.total_amount = m_total_amount;
    value.total_subsidy = m_total_subsidy;
    value.total_unspendable_amount = m_total_unspendable_amount;
    value.total_prevout_spent_amount = m_total_prevout_spent_amount;
    value.total_new_outputs_ex_coinbase_amount = m_total_new_outputs_ex_coinbase_amount;
    value.total_coinbase_amount = m_total_coinbase_amount;
    value.total_unspendables_genesis_block = m_total_unspendables_genesis_block;
    value.total_unspendables_bip30 = m_total_unspendables_bip30;
    value.total_unspendables_scripts = m_total_unspendables_scripts;
    value.total_unspendables_unclaimed_rewards = m_total_unspendables_unclaimed_rewards;

    CDBBatch batch(*m_db);
    batch.Put(DBHeightKey(block.height), std::make_pair(block.hash, value));
    return m_db->WriteBatch(batch);
}

bool CoinStatsIndex::CustomRewind(const interfaces::BlockRef& current_tip, const interfaces::BlockRef& new_tip)
{
    {
        CDBBatch batch(*m_db);
        std::unique_ptr<CDBIterator> db_it(m_db->CreateIterator());
        if (!index_records::CopyHeightIndexToHashIndex<DBHeightKey, CoinStatsDBValue>(*db_it, batch, GetName(), new_tip.height,
                                                                                       current_tip.height)) {
            return false;
        }
        if (!m_db->WriteBatch(batch)) return false;
    }
    LOCK(cs_main);
    const CBlockIndex* iter_tip = m_chainstate->m_blockman.LookupBlockIndex(current_tip.hash);
    const CBlockIndex* new_tip_index = m_chainstate->m_blockman.LookupBlockIndex(new_tip.hash);
    do {
        CBlock block;
        if (!m_chainstate->m_blockman.ReadBlockForIndex(block, *iter_tip)) {
            LogError("%s: Failed to read block %s from disk\n", "CustomRewind", iter_tip->GetBlockHash().ToString());
            return false;
        }
        if (!ReverseBlock(block, iter_tip)) return false;
        iter_tip = iter_tip->GetAncestor(iter_tip->nHeight - 1);
    } while (new_tip_index != iter_tip);
    return true;
}

bool CoinStatsIndex::ReverseBlock(const CBlock& block, const CBlockIndex* pindex)
{
    const CAmount block_subsidy = CalculateBlockSubsidy(pindex->nHeight, Chainman().GetConsensus());
    m_total_subsidy -= block_subsidy;

    CBlockUndo block_undo;
    std::optional<CoinStatsDBValue> previous;
    if (pindex->nHeight > 0) {
        if (!m_chainstate->m_blockman.ReadBlockUndo(block_undo, *pindex)) return false;
        previous = ReadPrevious(*m_db, pindex->nHeight, pindex->pprev->GetBlockHash(), "ReverseBlock");
        if (!previous) return false;
    }
    const bool bip30 = HasUnspendableBip30Coinbase(*pindex);
    for (size_t i = 0; i < block.vtx.size(); ++i) {
        const CTransaction& tx = *block.vtx[i];
        if (bip30 && tx.IsCoinBase()) {
            m_total_unspendable_amount -= block_subsidy;
            m_total_unspendables_bip30 -= block_subsidy;
            continue;
        }
        for (uint32_t j = 0; j < tx.vout.size(); ++j) {
            const CTxOut& out = tx.vout[j];
            if (IsUnspendableScript(out.scriptPubKey)) {
                m_total_unspendable_amount -= out.nValue;
                m_total_unspendables_scripts -= out.nValue;
                continue;
            }
            const Coin coin{out, static_cast<uint32_t>(pindex->nHeight), tx.IsCoinBase()};
            kernel::MuHashRemoveCoin(m_running_muhash, COutPoint{tx.GetHash(), j}, coin);
            (tx.IsCoinBase() ? m_total_coinbase_amount : m_total_new_outputs_ex_coinbase_amount) -= out.nValue;
            --m_transaction_output_count;
            m_total_amount -= out.nValue;
            m_bogo_size -= kernel::ScriptBogoSize(out.scriptPubKey);
        }
        if (!tx.IsCoinBase()) {
            const TxUndo& tx_undo = block_undo.vtxundo.at(i - 1);
            for (size_t j = 0; j < tx_undo.vprevout.size(); ++j) {
                const Coin& coin = tx_undo.vprevout[j];
                kernel::MuHashAddCoin(m_running_muhash, tx.vin[j].prevout, coin);
                m_total_prevout_spent_amount -= coin.out.nValue;
                ++m_transaction_output_count;
                m_total_amount += coin.out.nValue;
                m_bogo_size += kernel::ScriptBogoSize(coin.out.scriptPubKey);
            }
        }
    }
    const CAmount unclaimed_rewards = (m_total_new_outputs_ex_coinbase_amount + m_total_coinbase_amount + m_total_unspendable_amount) -
                                      (m_total_prevout_spent_amount + m_total_subsidy);
    m_total_unspendables_unclaimed_rewards -= unclaimed_rewards;
    m_total_unspendable_amount -= unclaimed_rewards;

    // Each figure must come back to the previous block's record; the report texts call that
    // record read_out.second.
    if (previous) {
        uint256 out;
        m_running_muhash.Finalize(out);
        Assert(previous->muhash == out, "read_out.second.muhash == out");
        Assert(m_transaction_output_count == previous->transaction_output_count,
               "m_transaction_output_count == read_out.second.transaction_output_count");
        Assert(m_total_amount == previous->total_amount, "m_total_amount == read_out.second.total_amount");
        Assert(m_bogo_size == previous->bogo_size, "m_bogo_size == read_out.second.bogo_size");
        Assert(m_total_subsidy == previous->total_subsidy, "m_total_subsidy == read_out.second.total_subsidy");
        Assert(m_total_unspendable_amount == previous->total_unspendable_amount,
               "m_total_unspendable_amount == read_out.second.total_unspendable_amount");
        Assert(m_total_prevout_spent_amount == previous->total_prevout_spent_amount,
               "m_total_prevout_spent_amount == read_out.second.total_prevout_spent_amount");
        Assert(m_total_new_outputs_ex_coinbase_amount == previous->total_new_outputs_ex_coinbase_amount,
               "m_total_new_outputs_ex_coinbase_amount == read_out.second.total_new_outputs_ex_coinbase_amount");
        Assert(m_total_coinbase_amount == previous->total_coinbase_amount,
               "m_total_coinbase_amount == read_out.second.total_coinbase_amount");
        Assert(m_total_unspendables_genesis_block == previous->total_unspendables_genesis_block,
               "m_total_unspendables_genesis_block == read_out.second.total_unspendables_genesis_block");
        Assert(m_total_unspendables_bip30 == previous->total_unspendables_bip30,
               "m_total_unspendables_bip30 == read_out.second.total_unspendables_bip30");
        Assert(m_total_unspendables_scripts == previous->total_unspendables_scripts,
               "m_total_unspendables_scripts == read_out.second.total_unspendables_scripts");
        Assert(m_total_unspendables_unclaimed_rewards == previous->total_unspendables_unclaimed_rewards,
               "m_total_unspendables_unclaimed_rewards == read_out.second.total_unspendables_unclaimed_rewards");
    }
    return true;
}

bool CoinStatsIndex::CustomCommit(CDBBatch& batch)
{
    batch.Put(DB_MUHASH, m_running_muhash);
    return true;
}

bool CoinStatsIndex::CustomInit(const std::optional<interfaces::BlockRef>& block)
{
    if (!m_db->Read(DB_MUHASH, m_running_muhash) && m_db->Contains(DB_MUHASH)) {
        LogError("%s: Cannot read current %s state; index may be corrupted\n", "CustomInit", GetName());
        return false;
    }
    if (block) {
        const std::optional<CoinStatsDBValue> entry = FindBlockEntry(*m_db, *block);
        uint256 out;
        m_running_muhash.Finalize(out);
        if (!entry || entry->muhash != out) {
            LogError("%s: Cannot read current %s state; index may be corrupted\n", "CustomInit", GetName());
            return false;
        }
        m_transaction_output_count = entry->transaction_output_count;
        m_bogo_size = entry->bogo_size;
        m_total_amount = entry->total_amount;
        m_total_subsidy = entry->total_subsidy;
        m_total_unspendable_amount = entry->total_unspendable_amount;
        m_total_prevout_spent_amount = entry->total_prevout_spent_amount;
        m_total_new_outputs_ex_coinbase_amount = entry->total_new_outputs_ex_coinbase_amount;
        m_total_coinbase_amount = entry->total_coinbase_amount;
        m_total_unspendables_genesis_block = entry->total_unspendables_genesis_block;
        m_total_unspendables_bip30 = entry->total_unspendables_bip30;
        m_total_unspendables_scripts = entry->total_unspendables_scripts;
        m_total_unspendables_unclaimed_rewards = entry->total_unspendables_unclaimed_rewards;
    }
    return true;
}

std::optional<kernel::CCoinsStats> CoinStatsIndex::GetStats(const CBlockIndex& block_index) const
{
    kernel::CCoinsStats stats{block_index.nHeight, block_index.GetBlockHash()};
    stats.from_index = true;
    const std::optional<CoinStatsDBValue> entry = FindBlockEntry(*m_db, {block_index.GetBlockHash(), block_index.nHeight});
    if (!entry) return std::nullopt;
    stats.utxo_set_hash = entry->muhash;
    stats.transaction_output_count = entry->transaction_output_count;
    stats.bogo_size = entry->bogo_size;
    stats.total_amount = entry->total_amount;
    stats.total_subsidy = entry->total_subsidy;
    stats.total_unspendable_amount = entry->total_unspendable_amount;
    stats.total_prevout_spent_amount = entry->total_prevout_spent_amount;
    stats.total_new_outputs_ex_coinbase_amount = entry->total_new_outputs_ex_coinbase_amount;
    stats.total_coinbase_amount = entry->total_coinbase_amount;
    stats.total_unspendables_genesis_block = entry->total_unspendables_genesis_block;
    stats.total_unspendables_bip30 = entry->total_unspendables_bip30;
    stats.total_unspendables_scripts = entry->total_unspendables_scripts;
    stats.total_unspendables_unclaimed_rewards = entry->total_unspendables_unclaimed_rewards;
    return stats;
}
