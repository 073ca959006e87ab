// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_DBWRAPPER_H
#define VESSARO_DBWRAPPER_H

#include <serialize.h>
#include <streams.h>
#include <util/check.h>
#include <util/fs.h>
#include <util/obfuscation.h>

#include <leveldb/env.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace leveldb {
class Iterator;
class Status;
class WriteBatch;
} // namespace leveldb

/** Bytes reserved for a serialized key and value before serializing, so typical records need no
 *  reallocation. */
static constexpr size_t DBWRAPPER_PREALLOC_KEY_SIZE = 64;
static constexpr size_t DBWRAPPER_PREALLOC_VALUE_SIZE = 1024;

/** Default target size of the table files of a store (64 MiB). */
static constexpr uint64_t DEFAULT_DB_FILE_SIZE = uint64_t{64} << 20;

/** Options of a store that the command line can change. */
struct DBOpenOptions {
    //! Compact the whole store right after opening it.
    bool force_compact{false};
    //! Target size of LevelDB's table files, in bytes.
    uint64_t max_file_size{DEFAULT_DB_FILE_SIZE};
};

/** How to open a store; consulted only while the store is opened. */
struct DBParams {
    //! Directory of the store; its file-name stem names the store in log lines.
    fs::path path;
    //! Memory budget from which the block cache and the write buffer are derived.
    uint64_t cache_bytes{0};
    //! Keep the store in memory only; nothing reaches the disk.
    bool memory_only{false};
    //! Destroy whatever store exists at the path before opening.
    bool wipe_data{false};
    //! Give a newly created, empty store a random obfuscation key.
    bool obfuscate{false};
    DBOpenOptions options{};
};

/** Every database failure other than a missing key. */
class dbwrapper_error : public std::runtime_error
{
public:
    explicit dbwrapper_error(const std::string& msg) : std::runtime_error{msg} {}
};

/**
 * LevelDB's information log: each library message becomes one debug line of category leveldb.
 * Nothing is formatted while that category is off. Stateless, so the library may call it from
 * any of its threads.
 */
class CVessaroLevelDBLogger : public leveldb::Logger
{
public:
    /** Messages longer than this (without the terminator) are cut. */
    static constexpr size_t MAX_MESSAGE_SIZE = 29'999;

    void Logv(const char* format, std::va_list ap) override;
};

/** Does nothing for a good status; otherwise logs it and throws dbwrapper_error with the text
 *  "Fatal LevelDB error: " and the status text. */
void HandleError(const leveldb::Status& status);

/** Start-up check of the database layer. */
bool DatabaseSanityCheck();

/** Destroys the store at the path (its files, and the directory when that leaves it empty);
 *  whether LevelDB reported success. */
[[nodiscard]] bool DestroyDatabase(const std::string& path);

class CDBWrapper;

/** A set of writes and erases applied to one store atomically by CDBWrapper::WriteBatch. */
class CDBBatch
{
    friend class CDBWrapper;

public:
    explicit CDBBatch(const CDBWrapper& parent);
    ~CDBBatch();
    CDBBatch(const CDBBatch&) = delete;
    CDBBatch& operator=(const CDBBatch&) = delete;

    /** Drops every queued operation. */
    void Reset();

    template <typename K, typename V>
    void Put(const K& key, const V& value)
    {
        m_key_stream.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        m_key_stream << key;
        m_value_stream.reserve(DBWRAPPER_PREALLOC_VALUE_SIZE);
        m_value_stream << value;
        PutObfuscated(m_key_stream, m_value_stream);
        m_key_stream.clear();
        m_value_stream.clear();
    }

    /** Queues a write of the serialized key and value; the value's unread bytes are obfuscated
     *  in place with the store's key. */
    void PutObfuscated(std::span<const std::byte> key, DataStream& value);

    template <typename K>
    void Delete(const K& key)
    {
        m_key_stream.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        m_key_stream << key;
        DeleteSerialized(m_key_stream);
        m_key_stream.clear();
    }

    /** Queues an erase of the serialized key. */
    void DeleteSerialized(std::span<const std::byte> key);

    /** Approximate size of LevelDB's encoding of the batch, for callers that cap batch size. */
    uint64_t EstimatedSize() const { return m_size_estimate; }

private:
    const CDBWrapper& m_parent;
    std::unique_ptr<leveldb::WriteBatch> m_batch;
    DataStream m_key_stream;
    DataStream m_value_stream;
    uint64_t m_size_estimate{0};
};

/** Walks the records of one store in key order. Must not outlive the store. */
class CDBIterator
{
public:
    /** Takes ownership of the LevelDB iterator. */
    CDBIterator(const CDBWrapper& parent, leveldb::Iterator* it);
    ~CDBIterator();
    CDBIterator(const CDBIterator&) = delete;
    CDBIterator& operator=(const CDBIterator&) = delete;

    bool IsValid() const;
    void SeekToStart();
    void Advance();

    /** Moves to the first record whose key is not below the serialized key. */
    template <typename K>
    void SeekTo(const K& key)
    {
        DataStream key_stream{};
        key_stream.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        key_stream << key;
        SeekToSerialized(key_stream);
    }
    void SeekToSerialized(std::span<const std::byte> key);

    /** The current key decoded as K; false when its bytes do not decode. */
    template <typename K>
    [[nodiscard]] bool ReadKey(K& key) const
    {
        try {
            SpanReader reader{RawKey()};
            reader >> key;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    /** The current value with the store's obfuscation removed, decoded as V; false when its
     *  bytes do not decode. */
    template <typename V>
    [[nodiscard]] bool ReadValue(V& value) const
    {
        try {
            DataStream value_stream{RawValue()};
            value_stream.ApplyObfuscation(GetObfuscation());
            value_stream >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    /** The current key and value as stored (the value still obfuscated). Valid until the
     *  iterator moves. */
    std::span<const std::byte> RawKey() const;
    std::span<const std::byte> RawValue() const;

private:
    const Obfuscation& GetObfuscation() const;

    const CDBWrapper& m_parent;
    std::unique_ptr<leveldb::Iterator> m_iter;
};

struct DBHandles;

/**
 * A LevelDB store. Keys and values are serialized with the stream serialization; every value
 * is XORed with the store's own 8-byte obfuscation key (keys never are). Every database failure
 * other than a missing key throws dbwrapper_error. Thread safety is LevelDB's: reads, iterators
 * and batch writes may run concurrently; callers order their writes with their own locks.
 */
class CDBWrapper
{
    friend class CDBBatch;
    friend class CDBIterator;

public:
    explicit CDBWrapper(const DBParams& params);
    ~CDBWrapper();
    CDBWrapper(const CDBWrapper&) = delete;
    CDBWrapper& operator=(const CDBWrapper&) = delete;

    /** The raw stored value of a serialized key (still obfuscated); nothing when absent. */
    std::optional<std::string> ReadImpl(std::span<const std::byte> key) const;
    /** Whether the serialized key is stored. */
    bool ExistsImpl(std::span<const std::byte> key) const;

    /** Reads and decodes the value of a key; false when it is absent or does not decode. */
    template <typename K, typename V>
    [[nodiscard]] bool Read(const K& key, V& value) const
    {
        DataStream key_stream{};
        key_stream.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        key_stream << key;
        const std::optional<std::string> raw{ReadImpl(key_stream)};
        if (!raw) return false;
        try {
            DataStream value_stream{std::as_bytes(std::span{*raw})};
            value_stream.ApplyObfuscation(obfuscate_key);
            value_stream >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    template <typename K>
    bool Contains(const K& key) const
    {
        DataStream key_stream{};
        key_stream.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        key_stream << key;
        return ExistsImpl(key_stream);
    }

    template <typename K, typename V>
    [[nodiscard]] bool Store(const K& key, const V& value, bool sync = false)
    {
        CDBBatch batch{*this};
        batch.Put(key, value);
        return WriteBatch(batch, sync);
    }

    template <typename K>
    [[nodiscard]] bool Remove(const K& key, bool sync = false)
    {
        CDBBatch batch{*this};
        batch.Delete(key);
        return WriteBatch(batch, sync);
    }

    /** Applies the batch atomically (synchronously when asked); true, as failures throw. The
     *  batch must belong to this store and is not reset. */
    [[nodiscard]] bool WriteBatch(CDBBatch& batch, bool sync = false);

    /** Whether the store holds no record at all. */
    bool HasNoRecords() const;

    std::unique_ptr<CDBIterator> CreateIterator() const;

    /** LevelDB's approximate on-disk size of the keys in [begin, end). */
    uint64_t EstimateRangeSize(std::span<const std::byte> begin, std::span<const std::byte> end) const;

    /** Compacts the whole key range; may take long. */
    void CompactAll();

    /** A LevelDB property; nothing when LevelDB does not know it. */
    std::optional<std::string> QueryProperty(const std::string& name) const;

    /** LevelDB's approximate memory use; 0 when it cannot be had. */
    uint64_t DynamicMemoryUsage() const;

    /** The key that values are XORed with (all zero when the store has none). */
    const Obfuscation& GetObfuscation() const { return obfuscate_key; }

    /** Key of the record that holds the obfuscation key: "\0obfuscate_key" as a string. */
    static const std::string OBFUSCATION_KEY_KEY;

private:
    DBHandles& DBContext() const { return *Assert(m_db_context); }

    std::unique_ptr<DBHandles> m_db_context;
    std::string m_name;
    Obfuscation obfuscate_key{};
    fs::path m_path;
    bool m_is_memory;
};

#endif // VESSARO_DBWRAPPER_H
