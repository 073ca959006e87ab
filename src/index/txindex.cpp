// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <index/txindex.h>

#include <common/args.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <streams.h>
#include <util/check.h>
#include <validation.h>

namespace {
// Keeps one record per transaction, keyed by its id, and finds transactions through it.
// CustomAppend walks a connected block, works out where each transaction begins and passes the
// positions to WriteTxPositions as one batch; FindTx reads a position back, opens the block file
// there and deserializes the header and the transaction. The records hold positions and not the
// transactions themselves, so the index depends on the block files staying on disk.
constexpr uint8_t DB_TXINDEX{'t'};
} // namespace

std::unique_ptr<TxIndex> g_transaction_index;

TxIndexDB::TxIndexDB(size_t n_cache_size, bool f_memory, bool f_wipe)
    : IndexDB{g_process_args.GetDataDirectory(/*net_specific=*/true) / "indexes" / "txindex", n_cache_size, f_memory,
              f_wipe, /*f_obfuscate=*/false}
{
}

bool TxIndexDB::ReadTxPosition(const Txid& txid, CDiskTxPos& pos) const
{
    try {
        return Read(std::make_pair(DB_TXINDEX, txid.ToUint256()), pos);
    } catch (const std::exception&) {
        return false;
    }
}

bool TxIndexDB::WriteTxPositions(const std::vector<std::pair<Txid, CDiskTxPos>>& v_pos)
{
    auto batch{NewAppendBatch()};
    for (const auto& [txid, pos] : v_pos) batch->Put(std::make_pair(DB_TXINDEX, txid.ToUint256()), pos);
    return WriteAppended(std::move(batch));
}

TxIndex::TxIndex(std::unique_ptr<interfaces::Chain> chain, size_t n_cache_size, bool f_memory, bool f_wipe)
    : BaseIndex{std::move(chain), "txindex"}, m_db{std::make_unique<TxIndexDB>(n_cache_size, f_memory, f_wipe)}
{
}

TxIndex::~TxIndex()
{
    // The base destructor runs after the database is gone; stop the thread while it exists.
    InterruptSync();
    StopSync();
}

bilingual_str TxIndex::DisableOptionHint() const
{
    return TranslateLiteral("set -txindex=0");
}

IndexDB& TxIndex::GetDatabase() const
{
    return *m_db;
}

bool TxIndex::CustomAppend(const interfaces::BlockInfo& block)
{
    if (block.height == 0) return true;
    Assert(block.data);
    // Offsets count from the end of the block header, so the first transaction lies behind the
    // transaction count. In a block of 300 transactions the count takes 3 bytes, giving offset 3;
    // if that transaction is 250 bytes long, the next one is at 253.
    CDiskTxPos pos{FlatFilePos{block.file_number, block.data_pos}, static_cast<uint32_t>(CompactSizeLength(block.data->vtx.size()))};
    std::vector<std::pair<Txid, CDiskTxPos>> v_pos;
    v_pos.reserve(block.data->vtx.size());
    for (const auto& tx : block.data->vtx) {
        v_pos.emplace_back(tx->GetHash(), pos);
        pos.nTxOffset += static_cast<uint32_t>(GetSerializeSize(TX_WITH_WITNESS(*tx)));
    }
    return m_db->WriteTxPositions(v_pos);
}

bool TxIndex::FindTx(const Txid& tx_hash, uint256& block_hash, CTransactionRef& tx) const
{
    CDiskTxPos postx;
    if (!m_db->ReadTxPosition(tx_hash, postx)) return false;

    AutoFile file{m_chainstate->m_blockman.OpenBlockFile(postx, true)};
    if (file.IsNull()) {
        LogError("%s: OpenBlockFile failed\n", "FindTx");
        return false;
    }
    CBlockHeader header;
    try {
        file >> header;
        // Reading the header left the file exactly where the stored offset is measured from, hence
        // the relative seek.
        file.seek(postx.nTxOffset, SEEK_CUR);
        file >> TX_WITH_WITNESS(tx);
    } catch (const std::exception& e) {
        LogError("%s: Deserialize or I/O error - %s\n", "FindTx", e.what());
        return false;
    }
    // A wrong position can still deserialize into some other transaction; comparing the ids turns
    // that into a failed lookup.
    if (tx->GetHash() != tx_hash) {
        LogError("%s: txid mismatch\n", "FindTx");
        return false;
    }
    block_hash = header.GetHash();
    return true;
}
