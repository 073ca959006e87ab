// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <index/blockfilterindex.h>

#include <chain.h>
#include <common/args.h>
#include <index/height_records.h>
#include <crypto/common.h>
#include <hash.h>
#include <kernel/cs_main.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <serialize.h>
#include <streams.h>
#include <tinyformat.h>
#include <undo.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/syserror.h>
#include <validation.h>

#include <cerrno>
#include <map>
#include <stdexcept>

namespace {

using index_records::DB_BLOCK_HASH;
using index_records::DB_BLOCK_HEIGHT;
constexpr uint8_t DB_FILTER_POS{'P'};

constexpr unsigned int FLTR_FILE_CHUNK_SIZE = 0x100000; // 1 MiB
constexpr size_t CF_HEADERS_CACHE_MAX_SZ{2000};
constexpr int CFCHECKPT_INTERVAL{1000};

using DBVal = BlockFilterIndex::DBVal;

constexpr char HEIGHT_KEY_ERROR[] = "Invalid format for block filter index DB height key";
using DBHeightKey = index_records::HeightKey<HEIGHT_KEY_ERROR>;
using DBHashKey = index_records::HashKey;

bool LookupOne(const CDBWrapper& db, const CBlockIndex* block_index, DBVal& result)
{
    std::pair<uint256, DBVal> read_out;
    if (!db.Read(DBHeightKey(block_index->nHeight), read_out)) return false;
    if (read_out.first == block_index->GetBlockHash()) {
        result = std::move(read_out.second);
        return true;
    }
    return db.Read(DBHashKey(block_index->GetBlockHash()), result);
}

bool LookupRange(const CDBWrapper& db, const std::string& index_name, int start_height, const CBlockIndex* stop_index,
                 std::vector<DBVal>& results)
{
    if (start_height < 0) {
        LogError("%s: start height (%d) is negative\n", "LookupRange", start_height);
        return false;
    }
    if (start_height > stop_index->nHeight) {
        LogError("%s: start height (%d) is greater than stop height (%d)\n", "LookupRange", start_height, stop_index->nHeight);
        return false;
    }
    const size_t results_size = static_cast<size_t>(stop_index->nHeight - start_height + 1);
    std::vector<std::pair<uint256, DBVal>> values(results_size);

    DBHeightKey key(start_height);
    std::unique_ptr<CDBIterator> db_it(db.CreateIterator());
    db_it->SeekTo(DBHeightKey(start_height));
    for (int height = start_height; height <= stop_index->nHeight; ++height) {
        if (!db_it->IsValid() || !db_it->ReadKey(key) || key.height != height) return false;
        const size_t i = static_cast<size_t>(height - start_height);
        if (!db_it->ReadValue(values[i])) {
            LogError("%s: unable to read value in %s at key (%c, %d)\n", "LookupRange", index_name,
                     static_cast<char>(DB_BLOCK_HEIGHT), height);
            return false;
        }
        db_it->Advance();
    }

    results.resize(results_size);
    // Walking back from the stop block follows its branch where the height records describe another.
    for (const CBlockIndex* block_index = stop_index; block_index && block_index->nHeight >= start_height;
         block_index = block_index->pprev) {
        const uint256 block_hash = block_index->GetBlockHash();
        const size_t i = static_cast<size_t>(block_index->nHeight - start_height);
        if (block_hash == values[i].first) {
            results[i] = std::move(values[i].second);
            continue;
        }
        if (!db.Read(DBHashKey(block_hash), results[i])) {
            LogError("%s: unable to read value in %s at key (%c, %s)\n", "LookupRange", index_name,
                     static_cast<char>(DB_BLOCK_HASH), block_hash.ToString());
            return false;
        }
    }
    return true;
}

std::string IndexName(BlockFilterType filter_type)
{
    const std::string& type_name = NameOfBlockFilterType(filter_type);
    if (type_name.empty()) throw std::invalid_argument("unknown filter_type");
    return type_name + " block filter index";
}

} // namespace

BlockFilterIndex::BlockFilterIndex(std::unique_ptr<interfaces::Chain> chain, BlockFilterType filter_type,
                                   size_t n_cache_size, bool f_memory, bool f_wipe, unsigned int max_file_size)
    : BaseIndex{std::move(chain), IndexName(filter_type)}, m_filter_type{filter_type}, m_max_file_size{max_file_size}
{
    const fs::path path = g_process_args.GetDataDirectory(/*net_specific=*/true) / "indexes" / "blockfilter" /
                          PathFromUtf8String(NameOfBlockFilterType(filter_type));
    fs::create_directories(path);
    m_db = std::make_unique<IndexDB>(path / "db", n_cache_size, f_memory, f_wipe, /*f_obfuscate=*/false);
    m_filter_fileseq = std::make_unique<FlatFileSeq>(path, "fltr", FLTR_FILE_CHUNK_SIZE);
}

BlockFilterIndex::~BlockFilterIndex()
{
    // The base destructor runs after the database and files are gone; stop the thread first.
    InterruptSync();
    StopSync();
}

bilingual_str BlockFilterIndex::DisableOptionHint() const
{
    const std::string& name = NameOfBlockFilterType(m_filter_type);
    const TranslatableLiteral literal{"remove \"%s\" from -blockfilterindex"};
    return {tinyformat::formatString("remove \"%s\" from -blockfilterindex", name),
            tinyformat::detail::formatStringUnchecked(literal.Translated().c_str(), name)};
}

IndexDB& BlockFilterIndex::GetDatabase() const
{
    return *m_db;
}

bool BlockFilterIndex::CustomInit(const std::optional<interfaces::BlockRef>& block)
{
    if (!m_db->Read(DB_FILTER_POS, m_next_filter_pos)) {
        if (m_db->Contains(DB_FILTER_POS)) {
            LogError("%s: Cannot read current %s state; index may be corrupted\n", "CustomInit", GetName());
            return false;
        }
        m_next_filter_pos = FlatFilePos{0, 0};
    }
    if (block) {
        const auto op_last_header = ReadFilterHeader(block->height, block->hash);
        if (!op_last_header) {
            LogError("Cannot read last block filter header; index may be corrupted\n");
            return false;
        }
        m_last_header = *op_last_header;
    }
    return true;
}

bool BlockFilterIndex::CustomCommit(CDBBatch& batch)
{
    const FlatFilePos& pos = m_next_filter_pos;
    AutoFile file{m_filter_fileseq->Open(pos)};
    if (file.IsNull()) {
        LogError("%s: Failed to open filter file %d\n", "CustomCommit", pos.nFile);
        return false;
    }
    if (!file.Commit()) {
        LogError("%s: Failed to commit filter file %d\n", "CustomCommit", pos.nFile);
        (void)file.fclose();
        return false;
    }
    if (file.fclose() != 0) {
        LogError("Failed to close filter file %d after commit: %s", pos.nFile, SystemErrorText(errno));
        return false;
    }
    batch.Put(DB_FILTER_POS, pos);
    return true;
}

bool BlockFilterIndex::ReadFilterFromDisk(const FlatFilePos& pos, const uint256& hash, BlockFilter& filter) const
{
    AutoFile filein{m_filter_fileseq->Open(pos, true)};
    if (filein.IsNull()) return false;
    uint256 block_hash;
    std::vector<uint8_t> encoded_filter;
    try {
        filein >> block_hash >> encoded_filter;
        HashWriter hasher;
        hasher.write(std::as_bytes(std::span{encoded_filter}));
        if (hasher.DoubleHash() != hash) {
            LogError("Checksum mismatch in filter decode.\n");
            return false;
        }
        filter = BlockFilter(GetFilterType(), block_hash, std::move(encoded_filter), /*skip_decode_check=*/true);
    } catch (const std::exception& e) {
        LogError("%s: Failed to deserialize block filter from disk: %s\n", "ReadFilterFromDisk", e.what());
        return false;
    }
    return true;
}

size_t BlockFilterIndex::WriteFilterToDisk(FlatFilePos& pos, const BlockFilter& filter)
{
    Assert(filter.GetFilterType() == GetFilterType());
    const size_t data_size = GetSerializeSize(filter.GetBlockHash()) + GetSerializeSize(filter.GetEncodedFilter());

    if (pos.nPos + data_size > m_max_file_size) {
        AutoFile last_file{m_filter_fileseq->Open(pos)};
        if (last_file.IsNull()) {
            LogInfo("%s: Failed to open filter file %d\n", "WriteFilterToDisk", pos.nFile);
            return 0;
        }
        if (!last_file.TruncateTo(pos.nPos)) {
            LogInfo("%s: Failed to truncate filter file %d\n", "WriteFilterToDisk", pos.nFile);
            return 0;
        }
        if (!last_file.Commit()) {
            LogInfo("%s: Failed to commit filter file %d\n", "WriteFilterToDisk", pos.nFile);
            (void)last_file.fclose();
            return 0;
        }
        if (last_file.fclose() != 0) {
            LogError("Failed to close filter file %d after commit: %s", pos.nFile, SystemErrorText(errno));
            return 0;
        }
        pos.nFile++;
        pos.nPos = 0;
    }

    bool out_of_space;
    (void)m_filter_fileseq->Allocate(pos, data_size, out_of_space);
    if (out_of_space) {
        LogInfo("%s: out of disk space\n", "WriteFilterToDisk");
        return 0;
    }
    AutoFile fileout{m_filter_fileseq->Open(pos)};
    if (fileout.IsNull()) {
        LogInfo("%s: Failed to open filter file %d\n", "WriteFilterToDisk", pos.nFile);
        return 0;
    }
    fileout << filter.GetBlockHash() << filter.GetEncodedFilter();
    if (fileout.fclose() != 0) {
        LogError("Failed to close filter file %d: %s", pos.nFile, SystemErrorText(errno));
        return 0;
    }
    return data_size;
}

std::optional<uint256> BlockFilterIndex::ReadFilterHeader(int height, const uint256& expected_block_hash)
{
    std::pair<uint256, DBVal> read_out;
    if (!m_db->Read(DBHeightKey(height), read_out)) return std::nullopt;
    if (read_out.first != expected_block_hash) {
        // A reorganisation followed since the last commit may have given the height to another
        // block; the record of this one is then kept under its hash.
        DBVal by_hash;
        if (m_db->Read(DBHashKey(expected_block_hash), by_hash)) return by_hash.header;
        LogError("%s: previous block header belongs to unexpected block %s; expected %s\n", "ReadFilterHeader",
                 read_out.first.ToString(), expected_block_hash.ToString());
        return std::nullopt;
    }
    return read_out.second.header;
}

bool BlockFilterIndex::CustomAppend(const interfaces::BlockInfo& block)
{
    CBlockUndo block_undo;
    if (block.height > 0) {
        const CBlockIndex* pindex = WITH_LOCK(cs_main, return m_chainstate->m_blockman.LookupBlockIndex(block.hash));
        if (!pindex || !m_chainstate->m_blockman.ReadBlockUndo(block_undo, *pindex)) return false;
    }
    Assert(block.data);
    const BlockFilter filter(m_filter_type, *block.data, block_undo);
    const uint256 header = filter.FilterHeader(m_last_header);
    const bool res = StoreFilter(filter, block.height, header);
    if (res) m_last_header = header;
    return res;
}

bool BlockFilterIndex::StoreFilter(const BlockFilter& filter, int height, const uint256& filter_header)
{
    const size_t bytes_written = WriteFilterToDisk(m_next_filter_pos, filter);
    if (bytes_written == 0) return false;
    const std::pair<uint256, DBVal> value{filter.GetBlockHash(), DBVal{filter.FilterHash(), filter_header, m_next_filter_pos}};
    if (!m_db->Store(DBHeightKey(height), value)) return false;
    m_next_filter_pos.nPos += static_cast<unsigned int>(bytes_written);
    return true;
}

bool BlockFilterIndex::CustomRewind(const interfaces::BlockRef& current_tip, const interfaces::BlockRef& new_tip)
{
    CDBBatch batch(*m_db);
    std::unique_ptr<CDBIterator> db_it(m_db->CreateIterator());
    // The height records about to be overwritten stay reachable by block hash.
    if (!index_records::CopyHeightIndexToHashIndex<DBHeightKey, DBVal>(*db_it, batch, GetName(), new_tip.height, current_tip.height)) return false;
    batch.Put(DB_FILTER_POS, m_next_filter_pos);
    if (!m_db->WriteBatch(batch)) return false;
    const auto header = ReadFilterHeader(new_tip.height, new_tip.hash);
    Assert(header.has_value(), "ReadFilterHeader(new_tip.height, new_tip.hash)");
    m_last_header = *header;
    return true;
}

bool BlockFilterIndex::GetFilter(const CBlockIndex* block_index, BlockFilter& filter_out) const
{
    DBVal entry;
    if (!LookupOne(*m_db, block_index, entry)) return false;
    return ReadFilterFromDisk(entry.pos, entry.hash, filter_out);
}

bool BlockFilterIndex::GetFilterHeader(const CBlockIndex* block_index, uint256& header_out)
{
    LOCK(m_cs_headers_cache);
    const bool is_checkpoint{block_index->nHeight % CFCHECKPT_INTERVAL == 0};
    if (is_checkpoint) {
        const auto header = m_headers_cache.find(block_index->GetBlockHash());
        if (header != m_headers_cache.end()) {
            header_out = header->second;
            return true;
        }
    }
    DBVal entry;
    if (!LookupOne(*m_db, block_index, entry)) return false;
    if (is_checkpoint && m_headers_cache.size() < CF_HEADERS_CACHE_MAX_SZ) {
        m_headers_cache.emplace(block_index->GetBlockHash(), entry.header);
    }
    header_out = entry.header;
    return true;
}

bool BlockFilterIndex::GetFilterRange(int start_height, const CBlockIndex* stop_index, std::vector<BlockFilter>& filters_out) const
{
    std::vector<DBVal> entries;
    if (!LookupRange(*m_db, GetName(), start_height, stop_index, entries)) return false;
    filters_out.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!ReadFilterFromDisk(entries[i].pos, entries[i].hash, filters_out[i])) return false;
    }
    return true;
}

bool BlockFilterIndex::GetFilterHashRange(int start_height, const CBlockIndex* stop_index, std::vector<uint256>& hashes_out) const
{
    std::vector<DBVal> entries;
    if (!LookupRange(*m_db, GetName(), start_height, stop_index, entries)) return false;
    hashes_out.clear();
    hashes_out.reserve(entries.size());
    for (const DBVal& entry : entries) hashes_out.push_back(entry.hash);
    return true;
}

std::map<BlockFilterType, BlockFilterIndex> g_block_filter_indexes;

bool CreateBlockFilterIndex(const std::function<std::unique_ptr<interfaces::Chain>()>& make_chain,
                            BlockFilterType filter_type, size_t n_cache_size, bool f_memory, bool f_wipe)
{
    std::unique_ptr<interfaces::Chain> chain{Assert(make_chain, "make_chain")()};
    // A second index of the type is never opened: it would reach for the registered one's files.
    if (g_block_filter_indexes.contains(filter_type)) return false;
    g_block_filter_indexes.emplace(std::piecewise_construct, std::forward_as_tuple(filter_type),
                                   std::forward_as_tuple(std::move(chain), filter_type, n_cache_size, f_memory,
                                                         f_wipe));
    return true;
}

BlockFilterIndex* FindBlockFilterIndex(BlockFilterType filter_type)
{
    const auto it = g_block_filter_indexes.find(filter_type);
    return it != g_block_filter_indexes.end() ? &it->second : nullptr;
}

void VisitBlockFilterIndexes(const std::function<void(BlockFilterIndex&)>& fn)
{
    for (auto& [type, index] : g_block_filter_indexes) fn(index);
}

bool DeleteBlockFilterIndex(BlockFilterType filter_type)
{
    return g_block_filter_indexes.erase(filter_type) > 0;
}

void DeleteAllBlockFilterIndexes()
{
    g_block_filter_indexes.clear();
}
