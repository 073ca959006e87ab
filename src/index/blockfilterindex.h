// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INDEX_BLOCKFILTERINDEX_H
#define VESSARO_INDEX_BLOCKFILTERINDEX_H

#include <blockfilter.h>
#include <flatfile.h>
#include <index/base.h>
#include <serialize.h>
#include <sync.h>
#include <uint256.h>
#include <util/hasher.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

/** Largest filter file; an entry that would cross it starts the next file. */
inline constexpr unsigned int MAX_FLTR_FILE_SIZE = 0x1000000; // 16 MiB

/** The hash of a block hash key: its first 8 bytes. */
struct FilterHeaderHasher {
    size_t operator()(const uint256& hash) const { return static_cast<size_t>(ReadLE64(hash.begin())); }
};

/**
 * Keeps the compact block filter of one type, its hash and its header for every block the index
 * has processed: filters in flat files, records by height for the indexed chain and by hash for
 * blocks a reorganisation disconnected.
 */
class BlockFilterIndex final : public BaseIndex
{
public:
    /** What the database holds for one stored filter (after the block hash in a height record). */
    struct DBVal {
        uint256 hash;   //!< double SHA-256 of the encoded filter
        uint256 header; //!< the filter header, chained over the previous block's
        FlatFilePos pos;

        SERIALIZE_METHODS(DBVal, obj) { READWRITE(obj.hash, obj.header, obj.pos); }
    };

    /** Throws std::invalid_argument "unknown filter_type" for a type without a name. */
    BlockFilterIndex(std::unique_ptr<interfaces::Chain> chain, BlockFilterType filter_type, size_t n_cache_size,
                     bool f_memory = false, bool f_wipe = false, unsigned int max_file_size = MAX_FLTR_FILE_SIZE);
    ~BlockFilterIndex() override;

    BlockFilterType GetFilterType() const { return m_filter_type; }

    bool GetFilter(const CBlockIndex* block_index, BlockFilter& filter_out) const;
    bool GetFilterHeader(const CBlockIndex* block_index, uint256& header_out) EXCLUSIVE_LOCKS_REQUIRED(!m_cs_headers_cache);
    bool GetFilterRange(int start_height, const CBlockIndex* stop_index, std::vector<BlockFilter>& filters_out) const;
    bool GetFilterHashRange(int start_height, const CBlockIndex* stop_index, std::vector<uint256>& hashes_out) const;

    bool AllowPrune() const override { return true; }
    bilingual_str DisableOptionHint() const override;

    /** Filter file of a position (for callers that check the files). */
    fs::path FilterFileName(const FlatFilePos& pos) const { return m_filter_fileseq->FileName(pos); }
    FlatFilePos NextFilterPos() const { return m_next_filter_pos; }

protected:
    bool CustomInit(const std::optional<interfaces::BlockRef>& block) override;
    bool CustomCommit(CDBBatch& batch) override;
    bool CustomAppend(const interfaces::BlockInfo& block) override;
    bool CustomRewind(const interfaces::BlockRef& current_tip, const interfaces::BlockRef& new_tip) override;
    IndexDB& GetDatabase() const override;

private:
    //! Reaches the database and the header cache, whose limit no lookup result shows.
    friend class BlockFilterIndexTestAccess;

    size_t WriteFilterToDisk(FlatFilePos& pos, const BlockFilter& filter);
    bool ReadFilterFromDisk(const FlatFilePos& pos, const uint256& hash, BlockFilter& filter) const;
    bool StoreFilter(const BlockFilter& filter, int height, const uint256& filter_header);
    std::optional<uint256> ReadFilterHeader(int height, const uint256& expected_block_hash);

    const BlockFilterType m_filter_type;
    std::unique_ptr<IndexDB> m_db;
    FlatFilePos m_next_filter_pos;
    std::unique_ptr<FlatFileSeq> m_filter_fileseq;
    const unsigned int m_max_file_size;
    Mutex m_cs_headers_cache;
    std::unordered_map<uint256, uint256, FilterHeaderHasher> m_headers_cache GUARDED_BY(m_cs_headers_cache);
    uint256 m_last_header;
};

/** The running filter indexes, at most one per type, in type order. */
extern std::map<BlockFilterType, BlockFilterIndex> g_block_filter_indexes;

/** Builds and registers the index of a type over a chain interface that `make_chain` makes (called
 *  once); false when that type is already registered (the registered index goes on unchanged). */
bool CreateBlockFilterIndex(const std::function<std::unique_ptr<interfaces::Chain>()>& make_chain,
                            BlockFilterType filter_type, size_t n_cache_size, bool f_memory = false,
                            bool f_wipe = false);
/** The registered index of the type, or null. */
BlockFilterIndex* FindBlockFilterIndex(BlockFilterType filter_type);
/** Calls fn for every registered index in ascending type order. */
void VisitBlockFilterIndexes(const std::function<void(BlockFilterIndex&)>& fn);
/** Removes and destroys the index of the type; whether there was one. */
bool DeleteBlockFilterIndex(BlockFilterType filter_type);
/** Removes and destroys every registered index (after they were stopped). */
void DeleteAllBlockFilterIndexes();

#endif // VESSARO_INDEX_BLOCKFILTERINDEX_H
