// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TXDB_H
#define VESSARO_TXDB_H

#include <chain.h>
#include <coins.h>
#include <dbwrapper.h>
#include <kernel/chainstatemanager_opts.h>
#include <kernel/cs_main.h>
#include <primitives/block.h>
#include <serialize.h>
#include <sync.h>
#include <uint256.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Consensus {
struct Params;
} // namespace Consensus
namespace node {
struct PruneLockInfo;
} // namespace node
namespace util {
class SignalInterrupt;
} // namespace util

/**
 * The stored form of one block index entry: the entry's height, status, transaction count and
 * the file positions its status says exist, then the block header in its wire form. The header's
 * previous-block hash links the entry to its parent; a version-2 header's height field carries
 * the entry's height.
 */
class CDiskBlockIndex
{
public:
    /** Written in front of every record; ignored when reading. */
    static constexpr int RECORD_VERSION = 259900;

    int nHeight{0};
    uint32_t nStatus{0};
    uint32_t nTx{0};
    int nFile{0};
    uint32_t nDataPos{0};
    uint32_t nUndoPos{0};
    CBlockHeader header;

    CDiskBlockIndex() = default;
    /** The record of an entry; the entry's parent, if any, must have its hash set. */
    explicit CDiskBlockIndex(const CBlockIndex& index);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const int version{RECORD_VERSION};
        s << VARINT_MODE(version, VarIntMode::NonNegativeSigned);
        s << VARINT_MODE(nHeight, VarIntMode::NonNegativeSigned);
        s << VARINT(nStatus) << VARINT(nTx);
        if (nStatus & BLOCK_HAVE_MASK) s << VARINT_MODE(nFile, VarIntMode::NonNegativeSigned);
        if (nStatus & BLOCK_HAVE_DATA) s << VARINT(nDataPos);
        if (nStatus & BLOCK_HAVE_UNDO) s << VARINT(nUndoPos);
        s << header;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        int version{0};
        s >> VARINT_MODE(version, VarIntMode::NonNegativeSigned);
        s >> VARINT_MODE(nHeight, VarIntMode::NonNegativeSigned);
        s >> VARINT(nStatus) >> VARINT(nTx);
        nFile = 0;
        nDataPos = 0;
        nUndoPos = 0;
        if (nStatus & BLOCK_HAVE_MASK) s >> VARINT_MODE(nFile, VarIntMode::NonNegativeSigned);
        if (nStatus & BLOCK_HAVE_DATA) s >> VARINT(nDataPos);
        if (nStatus & BLOCK_HAVE_UNDO) s >> VARINT(nUndoPos);
        s >> header;
        // The record's height is the one that counts; a version-1 header has no height field.
        header.height = header.is_v2 ? static_cast<uint32_t>(nHeight) : 0;
    }
};

namespace kernel {

/** Block file statistics to store, by file number. */
using BlockFileInfoList = std::vector<std::pair<int, const CBlockFileInfo*>>;
/** Prune locks by name, as the block manager keeps them. */
using PruneLockMap = std::unordered_map<std::string, node::PruneLockInfo>;
/** Block index records to store, each with the block hash it is stored under. */
using BlockIndexRecordList = std::vector<std::pair<uint256, CDiskBlockIndex>>;

/**
 * The records of block index entries, in list order. An entry's status and positions are guarded
 * by the validation lock, which the caller holds; this database never takes it.
 */
BlockIndexRecordList BlockIndexRecords(const std::vector<const CBlockIndex*>& entries);

/**
 * The block tree database: one record per known block header, the statistics of every block
 * file, the number of the last block file, the reindex marker, named flags and the stored prune
 * locks. Database failures throw (dbwrapper_error); the false results below are about missing or
 * unreadable records.
 */
class BlockTreeDB : public CDBWrapper
{
public:
    using CDBWrapper::CDBWrapper;

    /** Writes file statistics, the last file number, block index records and the non-temporary
     *  prune locks in one synchronous batch. */
    [[nodiscard]] bool CommitIndexBatch(const BlockFileInfoList& file_info, int last_file,
                                        const BlockIndexRecordList& block_info, const PruneLockMap& prune_locks);

    [[nodiscard]] bool LoadFileInfo(int file, CBlockFileInfo& info) const;
    [[nodiscard]] bool LoadLastFileNumber(int& file) const;

    /** Sets (true) or erases (false) the reindex marker. */
    [[nodiscard]] bool SetReindexFlag(bool reindexing);
    bool HasReindexFlag() const;

    [[nodiscard]] bool StoreFlag(const std::string& name, bool value);
    /** On success value becomes the stored flag; otherwise it is left as it was. */
    [[nodiscard]] bool LoadFlag(const std::string& name, bool& value) const;

    /** Stores a non-temporary lock; a temporary one is not written (and that succeeds). */
    [[nodiscard]] bool StorePruneLockRecord(const std::string& name, const node::PruneLockInfo& lock_info);
    /** Erases a lock's record, whether or not it exists. */
    [[nodiscard]] bool ErasePruneLockRecord(const std::string& name);

    /**
     * Reads every block index record. Each entry is keyed by the hash of its stored header (not
     * by the hash in the record's key) and gets its parent link, height, positions, header
     * fields, status and transaction count; derived fields are left to the caller. False when a
     * record does not decode, a header fails its proof of work (the chain's own genesis block
     * excepted) or the interrupt is set.
     */
    [[nodiscard]] bool LoadBlockIndexGuts(const Consensus::Params& consensus_params,
                            const std::function<CBlockIndex*(const uint256&)>& insert_block_index,
                            const util::SignalInterrupt& interrupt);

    /** Reads every stored prune lock into the map (as non-temporary locks). False when one does
     *  not decode or the interrupt is set. */
    [[nodiscard]] bool LoadPruneLocks(PruneLockMap& prune_locks, const util::SignalInterrupt& interrupt);
};

} // namespace kernel

/**
 * The persistent unspent-output set of a chain state ("chainstate" directory). A flush larger
 * than one batch first replaces the best-block record by the pair (new block, old block), so
 * that an interrupted flush can be recognised and replayed; the last batch restores the
 * best-block record.
 *
 * A record that is present but does not decode is corruption: reads throw dbwrapper_error, which
 * the read-error catcher above turns into a node stop, rather than reporting a missing coin.
 *
 * The wrapper is replaced only by ResizeCache, under the main lock and with m_mutex held
 * exclusively. Point reads and writes come from validation under the main lock, so they never
 * meet a replacement. Everything that reads the wrapper without the main lock holds m_mutex
 * shared while it does: a cursor for its whole life, the size queries and a compaction for their
 * run. A resize waits for them to let go, so a cursor holder must not wait for the main lock, nor
 * take m_mutex again (a second cursor, a size query), while it keeps its cursor.
 */
class CCoinsViewDB final : public CCoinsView
{
public:
    CCoinsViewDB(DBParams db_params, CoinsDBWriteOptions options);
    ~CCoinsViewDB() override;

    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override;
    bool HaveCoin(const COutPoint& outpoint) const override;
    /** The stored best block; zero when there is none (a new database or a flush in transit). */
    uint256 GetBestBlock() const override;
    /** [new, old] while a flush is in transit; empty otherwise. */
    std::vector<uint256> GetHeadBlockHashes() const override;
    bool BatchWrite(CoinsViewCacheCursor& cursor, const uint256& hash_block) override;
    /** Holds m_mutex shared until the cursor is destroyed. */
    std::unique_ptr<CCoinsViewCursor> Cursor() const override EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Approximate on-disk bytes of the coin records. */
    size_t EstimatedSize() const override EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /** Whether the database holds records of a format this node cannot read. */
    bool HasUnsupportedFormat() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Reopens the database with another cache size; nothing for an in-memory database. Waits
     *  for every live cursor and a running compaction to end first. When the reopen fails its
     *  error propagates and the view is left closed: every later use throws dbwrapper_error. */
    void ResizeCache(size_t new_cache_size) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex, ::cs_main);
    /** False once a failed reopen left the view closed, until a resize opens it again. */
    bool IsOpen() const EXCLUSIVE_LOCKS_REQUIRED(::cs_main) { return m_db != nullptr; }
    /** Starts a full compaction on the "utxocompact" thread unless one runs; its handle. */
    std::shared_future<void> CompactFull() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    const DBParams& GetParams() const { return m_db_params; }
    const CoinsDBWriteOptions& GetWriteOptions() const { return m_options; }

private:
    /** The open wrapper; throws dbwrapper_error when a failed reopen left none. */
    CDBWrapper& Db() const;

    DBParams m_db_params;
    CoinsDBWriteOptions m_options;
    //! Exclusive while ResizeCache or the destructor closes the wrapper; shared by the readers
    //! that run without the main lock (cursors, size queries, a compaction).
    mutable SharedMutex m_mutex;
    std::unique_ptr<CDBWrapper> m_db;
    std::shared_future<void> m_compaction;
};

#endif // VESSARO_TXDB_H
