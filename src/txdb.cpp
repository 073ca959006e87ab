// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <txdb.h>

#include <consensus/params.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <util/signalinterrupt.h>

#include <memory>

namespace {

// Record kinds: the first byte of every key.
constexpr uint8_t DB_BLOCK_FILES{'f'};
constexpr uint8_t DB_BLOCK_INDEX{'b'};
constexpr uint8_t DB_FLAG{'F'};
constexpr uint8_t DB_REINDEX_FLAG{'R'};
constexpr uint8_t DB_LAST_BLOCK{'l'};
constexpr uint8_t DB_PRUNE_LOCK{'L'};

constexpr uint8_t FLAG_TRUE{'1'};
constexpr uint8_t FLAG_FALSE{'0'};

/** The stored form of a prune lock: description, first and last height. Whether a lock is
 *  temporary is never stored; stored locks are not. */
struct PruneLockRecord {
    node::PruneLockInfo& info;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << info.desc << VARINT(info.height_first) << VARINT(info.height_last);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> info.desc >> VARINT(info.height_first) >> VARINT(info.height_last);
    }
};

/** A read-only view for writing. */
struct ConstPruneLockRecord {
    const node::PruneLockInfo& info;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << info.desc << VARINT(info.height_first) << VARINT(info.height_last);
    }
};

} // namespace

CDiskBlockIndex::CDiskBlockIndex(const CBlockIndex& index)
    : nHeight{index.nHeight},
      nStatus{index.nStatus},
      nTx{index.nTx},
      nFile{index.nFile},
      nDataPos{index.nDataPos},
      nUndoPos{index.nUndoPos}
{
    header.HeaderFields() = index.HeaderFields();
    header.hashPrevBlock = index.pprev ? index.pprev->GetBlockHash() : uint256{};
    header.height = index.is_v2 ? static_cast<uint32_t>(index.nHeight) : 0;
}

namespace kernel {

BlockIndexRecordList BlockIndexRecords(const std::vector<const CBlockIndex*>& entries)
{
    BlockIndexRecordList records;
    records.reserve(entries.size());
    for (const CBlockIndex* index : entries) records.emplace_back(index->GetBlockHash(), CDiskBlockIndex{*index});
    return records;
}

bool BlockTreeDB::CommitIndexBatch(const BlockFileInfoList& file_info, int last_file,
                                   const BlockIndexRecordList& block_info, const PruneLockMap& prune_locks)
{
    CDBBatch batch{*this};
    for (const auto& [file, info] : file_info) {
        batch.Put(std::make_pair(DB_BLOCK_FILES, file), *info);
    }
    batch.Put(DB_LAST_BLOCK, last_file);
    for (const auto& [hash, record] : block_info) {
        batch.Put(std::make_pair(DB_BLOCK_INDEX, hash), record);
    }
    for (const auto& [name, lock_info] : prune_locks) {
        if (lock_info.temporary) continue;
        batch.Put(std::make_pair(DB_PRUNE_LOCK, name), ConstPruneLockRecord{lock_info});
    }
    return WriteBatch(batch, /*sync=*/true);
}

bool BlockTreeDB::LoadFileInfo(int file, CBlockFileInfo& info) const
{
    return Read(std::make_pair(DB_BLOCK_FILES, file), info);
}

bool BlockTreeDB::LoadLastFileNumber(int& file) const
{
    return Read(DB_LAST_BLOCK, file);
}

bool BlockTreeDB::SetReindexFlag(bool reindexing)
{
    if (reindexing) return Store(DB_REINDEX_FLAG, FLAG_TRUE);
    return Remove(DB_REINDEX_FLAG);
}

bool BlockTreeDB::HasReindexFlag() const
{
    return Contains(DB_REINDEX_FLAG);
}

bool BlockTreeDB::StoreFlag(const std::string& name, bool value)
{
    return Store(std::make_pair(DB_FLAG, name), value ? FLAG_TRUE : FLAG_FALSE);
}

bool BlockTreeDB::LoadFlag(const std::string& name, bool& value) const
{
    uint8_t stored{0};
    if (!Read(std::make_pair(DB_FLAG, name), stored)) return false;
    value = stored == FLAG_TRUE;
    return true;
}

bool BlockTreeDB::StorePruneLockRecord(const std::string& name, const node::PruneLockInfo& lock_info)
{
    if (lock_info.temporary) return true;
    return Store(std::make_pair(DB_PRUNE_LOCK, name), ConstPruneLockRecord{lock_info});
}

bool BlockTreeDB::ErasePruneLockRecord(const std::string& name)
{
    return Remove(std::make_pair(DB_PRUNE_LOCK, name));
}

bool BlockTreeDB::LoadBlockIndexGuts(const Consensus::Params& consensus_params,
                                     const std::function<CBlockIndex*(const uint256&)>& insert_block_index,
                                     const util::SignalInterrupt& interrupt)
{
    const std::unique_ptr<CDBIterator> cursor{CreateIterator()};
    cursor->SeekTo(std::make_pair(DB_BLOCK_INDEX, uint256{}));
    for (; cursor->IsValid(); cursor->Advance()) {
        if (interrupt.IsTriggered()) return false;
        std::pair<uint8_t, uint256> key;
        if (!cursor->ReadKey(key) || key.first != DB_BLOCK_INDEX) return true;

        CDiskBlockIndex record;
        if (!cursor->ReadValue(record)) {
            LogError("%s: failed to read value\n", "LoadBlockIndexGuts");
            return false;
        }
        // The entry is keyed by the hash of the header as stored, whatever the record's key says.
        const CBlockHeader& header{record.header};
        const uint256 hash{header.GetHash()};
        CBlockIndex* index{insert_block_index(hash)};
        index->pprev = insert_block_index(header.hashPrevBlock);
        index->nHeight = record.nHeight;
        index->nFile = record.nFile;
        index->nDataPos = record.nDataPos;
        index->nUndoPos = record.nUndoPos;
        index->HeaderFields() = header.HeaderFields();
        index->nStatus = record.nStatus;
        index->nTx = record.nTx;

        // The chain's own first block is taken as it is: some chains' genesis bits lie above
        // their proof-of-work limit, so no hash could pass the check.
        if (hash != consensus_params.hashGenesisBlock &&
            !CheckProofOfWork(index->GetBlockHash(), index->nBits, consensus_params)) {
            LogError("%s: CheckProofOfWork failed: %s\n", "LoadBlockIndexGuts", index->ToString());
            return false;
        }
    }
    return true;
}

bool BlockTreeDB::LoadPruneLocks(PruneLockMap& prune_locks, const util::SignalInterrupt& interrupt)
{
    const std::unique_ptr<CDBIterator> cursor{CreateIterator()};
    cursor->SeekTo(DB_PRUNE_LOCK);
    for (; cursor->IsValid(); cursor->Advance()) {
        if (interrupt.IsTriggered()) return false;
        std::pair<uint8_t, std::string> key;
        if (!cursor->ReadKey(key) || key.first != DB_PRUNE_LOCK) return true;

        const std::string& name{key.second};
        node::PruneLockInfo lock_info;
        PruneLockRecord record{lock_info};
        if (!cursor->ReadValue(record)) {
            LogError("%s: failed to %s prune lock '%s'\n", "LoadPruneLocks", "read", name);
            return false;
        }
        lock_info.temporary = false;
        prune_locks[name] = std::move(lock_info);
    }
    return true;
}

} // namespace kernel
