// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <txdb.h>

#include <consensus/params.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <util/signalinterrupt.h>

#include <random.h>
#include <util/threadnames.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <shared_mutex>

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
      nUndoPos{index.nUndoPos},
      header{index.GetBlockHeader()}
{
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

namespace {

// Records of the coins database: the first byte of every key.
constexpr uint8_t DB_COIN{'C'};
constexpr uint8_t DB_BEST_BLOCK{'B'};
constexpr uint8_t DB_HEAD_BLOCKS{'H'};
//! Keys of this prefix (with a 32-byte hash) belong to a layout this node does not read.
constexpr uint8_t DB_UNSUPPORTED_COINS{'c'};

/** Key of one coin: 'C', the transaction hash, VARINT of the output index. */
struct CoinKey {
    uint8_t key{DB_COIN};
    COutPoint* outpoint;

    explicit CoinKey(const COutPoint* ptr) : outpoint{const_cast<COutPoint*>(ptr)} {}

    SERIALIZE_METHODS(CoinKey, obj)
    {
        READWRITE(obj.key, obj.outpoint->hash, VARINT(obj.outpoint->n));
    }
};

/** Decodes a stored value; throws dbwrapper_error naming the record when it does not decode. */
template <typename T>
void DecodeRecord(const std::string& raw, const Obfuscation& obfuscation, T& value, const char* record)
{
    try {
        DataStream stream{std::as_bytes(std::span{raw})};
        stream.ApplyObfuscation(obfuscation);
        stream >> value;
    } catch (const std::exception& e) {
        throw dbwrapper_error(tinyformat::formatString("Unreadable %s record in the coins database: %s", record, e.what()));
    }
}

/** Reads a record of the coins database: false when absent, throws when it does not decode. */
template <typename K, typename T>
bool ReadCoinsRecord(const CDBWrapper& db, const K& key, T& value, const char* record)
{
    DataStream key_stream{};
    key_stream.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
    key_stream << key;
    const std::optional<std::string> raw{db.ReadImpl(key_stream)};
    if (!raw) return false;
    DecodeRecord(*raw, db.GetObfuscation(), value, record);
    return true;
}

/** Cursor over the coin records, in key order; it ends at the first record of another kind. */
class CCoinsViewDBCursor final : public CCoinsViewCursor
{
public:
    CCoinsViewDBCursor(std::shared_lock<SharedMutex> hold, std::unique_ptr<CDBIterator> it, const uint256& best_block)
        : CCoinsViewCursor{best_block}, m_hold{std::move(hold)}, m_it{std::move(it)}
    {
    }

    bool ReadKey(COutPoint& key) const override
    {
        if (m_prefix != DB_COIN) return false;
        key = m_outpoint;
        return true;
    }

    bool ReadValue(Coin& coin) const override { return m_it->ReadValue(coin); }

    bool IsValid() const override { return m_prefix == DB_COIN; }

    void Advance() override
    {
        m_it->Advance();
        if (!m_it->IsValid() || !DecodeKey()) m_prefix = 0;
    }

    /** Caches the current record's key. A short key keeps its first byte as the prefix with the
     *  parts not read unchanged; false only when the key cannot be read at all. */
    bool DecodeKey()
    {
        const std::span<const std::byte> raw{m_it->RawKey()};
        if (raw.empty()) {
            m_prefix = DB_COIN;
            return true;
        }
        m_prefix = std::to_integer<uint8_t>(raw[0]);
        try {
            SpanReader reader{raw.subspan(1)};
            uint256 hash;
            reader >> hash;
            m_outpoint.hash = Txid::FromUint256(hash);
            uint32_t n{0};
            reader >> VARINT(n);
            m_outpoint.n = n;
        } catch (const std::exception&) {
        }
        return true;
    }

private:
    //! The view's wrapper stays open while this is held; declared first so that it is released
    //! after the iterator is gone.
    std::shared_lock<SharedMutex> m_hold;
    std::unique_ptr<CDBIterator> m_it;
    uint8_t m_prefix{0};
    COutPoint m_outpoint;
};

/** The generator of simulated crashes, shared by every coins database of the process. */
FastRandomContext& CrashSimulationRandom()
{
    static FastRandomContext rng;
    return rng;
}
Mutex g_crash_random_mutex;

} // namespace

CCoinsViewDB::CCoinsViewDB(DBParams db_params, CoinsDBWriteOptions options)
    : m_db_params{std::move(db_params)}, m_options{options}, m_db{std::make_unique<CDBWrapper>(m_db_params)}
{
}

CCoinsViewDB::~CCoinsViewDB()
{
    if (m_compaction.valid()) {
        if (m_compaction.wait_for(std::chrono::seconds{0}) != std::future_status::ready) {
            LogInfo("Waiting for background chainstate compaction of %s", PathToUtf8String(m_db_params.path));
        }
        m_compaction.wait();
    }
    m_compaction = {};
    LOCK(m_mutex);
    m_db.reset();
}

std::optional<Coin> CCoinsViewDB::GetCoin(const COutPoint& outpoint) const
{
    Coin coin;
    if (!ReadCoinsRecord(Db(), CoinKey{&outpoint}, coin, "coin")) return std::nullopt;
    return coin;
}

bool CCoinsViewDB::HaveCoin(const COutPoint& outpoint) const
{
    DataStream key_stream{};
    key_stream.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
    key_stream << CoinKey{&outpoint};
    return Db().ExistsImpl(key_stream);
}

uint256 CCoinsViewDB::GetBestBlock() const
{
    uint256 hash;
    if (!ReadCoinsRecord(Db(), DB_BEST_BLOCK, hash, "best block")) return uint256{};
    return hash;
}

std::vector<uint256> CCoinsViewDB::GetHeadBlockHashes() const
{
    std::vector<uint256> hashes;
    if (!ReadCoinsRecord(Db(), DB_HEAD_BLOCKS, hashes, "head blocks")) return {};
    return hashes;
}

bool CCoinsViewDB::BatchWrite(CoinsViewCacheCursor& cursor, const uint256& hash_block)
{
    CDBBatch batch{Db()};
    size_t changed{0};
    size_t count{0};
    Assert(!hash_block.IsNull());

    uint256 old_tip{GetBestBlock()};
    if (old_tip.IsNull()) {
        // A flush that was cut off between batches left the pair (new, old) behind; only a
        // replay of that same flush may continue from it.
        const std::vector<uint256> old_heads{GetHeadBlockHashes()};
        if (old_heads.size() == 2) {
            if (old_heads[0] != hash_block) {
                LogPrintLevel(VXLog::LogFlags::COINDB, VXLog::Level::Error, "The coins database detected an inconsistent state, likely due to a previous crash or shutdown. You will need to restart vessarod with the -reindex-chainstate or -reindex configuration option.\n");
                throw std::runtime_error("The coins database detected an inconsistent state");
            }
            old_tip = old_heads[1];
        }
    }

    batch.Delete(DB_BEST_BLOCK);
    batch.Put(DB_HEAD_BLOCKS, std::vector<uint256>{hash_block, old_tip});

    for (CoinsCachePair* it{cursor.First()}; it != cursor.End();) {
        if (it->second.IsDirty()) {
            const CoinKey key{&it->first};
            if (it->second.coin.IsSpent()) {
                batch.Delete(key);
            } else {
                batch.Put(key, it->second.coin);
            }
            ++changed;
        }
        ++count;
        it = cursor.NextEntry(*it);
        if (batch.EstimatedSize() > m_options.batch_write_bytes) {
            LogDebug(VXLog::LogFlags::COINDB, "Writing partial batch of %.2f MiB\n",
                     static_cast<double>(batch.EstimatedSize()) * (1.0 / 1048576.0));
            if (!Db().WriteBatch(batch)) return false;
            batch.Reset();
            if (m_options.simulate_crash_ratio > 0) {
                bool crash;
                {
                    LOCK(g_crash_random_mutex);
                    crash = CrashSimulationRandom().RandomBelow(static_cast<uint64_t>(m_options.simulate_crash_ratio)) == 0;
                }
                if (crash) {
                    LogError("Simulating a crash. Goodbye.");
                    std::_Exit(0);
                }
            }
        }
    }

    batch.Delete(DB_HEAD_BLOCKS);
    batch.Put(DB_BEST_BLOCK, hash_block);

    LogDebug(VXLog::LogFlags::COINDB, "Writing final batch of %.2f MiB\n",
             static_cast<double>(batch.EstimatedSize()) * (1.0 / 1048576.0));
    const bool ret{Db().WriteBatch(batch)};
    LogDebug(VXLog::LogFlags::COINDB, "Committed %u changed transaction outputs (out of %u) to coin database...\n",
             changed, count);
    return ret;
}

std::unique_ptr<CCoinsViewCursor> CCoinsViewDB::Cursor() const
{
    // Walks run without the main lock, so a resize may come while one is part-way; the hold that
    // the cursor keeps makes the resize wait instead of closing the wrapper under its iterator.
    std::shared_lock hold{m_mutex};
    auto it{Db().CreateIterator()};
    it->SeekTo(DB_COIN);
    const bool on_record{it->IsValid()};
    auto cursor{std::make_unique<CCoinsViewDBCursor>(std::move(hold), std::move(it), GetBestBlock())};
    if (on_record) cursor->DecodeKey();
    return cursor;
}

size_t CCoinsViewDB::EstimatedSize() const
{
    const std::array<std::byte, 1> begin{std::byte{DB_COIN}};
    const std::array<std::byte, 1> end{std::byte{DB_COIN + 1}};
    READ_LOCK(m_mutex);
    return static_cast<size_t>(Db().EstimateRangeSize(begin, end));
}

bool CCoinsViewDB::HasUnsupportedFormat() const
{
    READ_LOCK(m_mutex);
    const auto it{Db().CreateIterator()};
    it->SeekTo(std::make_pair(DB_UNSUPPORTED_COINS, uint256{}));
    return it->IsValid();
}

void CCoinsViewDB::ResizeCache(size_t new_cache_size)
{
    AssertLockHeld(::cs_main);
    // Reopening an in-memory database would lose every coin.
    if (m_db_params.memory_only) return;
    LOCK(m_mutex);
    m_db.reset();
    m_db_params.cache_bytes = new_cache_size;
    m_db_params.wipe_data = false;
    // When the open throws, the view stays without a wrapper and every later use fails as a
    // database error; a later resize tries the open again.
    m_db = std::make_unique<CDBWrapper>(m_db_params);
}

CDBWrapper& CCoinsViewDB::Db() const
{
    if (!m_db) throw dbwrapper_error("The coins database is closed: its reopen failed");
    return *m_db;
}

std::shared_future<void> CCoinsViewDB::CompactFull()
{
    if (m_compaction.valid() && m_compaction.wait_for(std::chrono::seconds{0}) != std::future_status::ready) {
        return m_compaction;
    }
    m_compaction = std::async(std::launch::async, [this] {
                       util::RenameThread("utxocompact");
                       try {
                           READ_LOCK(m_mutex);
                           const std::string path{PathToUtf8String(m_db_params.path)};
                           LogDebug(VXLog::LogFlags::COINDB, "Starting chainstate compaction of %s", path);
                           Db().CompactAll();
                           LogDebug(VXLog::LogFlags::COINDB, "Finished chainstate compaction of %s", path);
                       } catch (const std::exception& e) {
                           LogWarning("Failed chainstate compaction (%s)", e.what());
                       }
                   }).share();
    return m_compaction;
}
