// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <dbwrapper.h>

#include <crypto/hex_base.h>
#include <dbwrapper_tasks.h>
#include <logging.h>
#include <random.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/helpers/memenv.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/slice.h>
#include <leveldb/status.h>
#include <leveldb/write_batch.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace {

leveldb::Slice ToSlice(std::span<const std::byte> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::byte> FromSlice(const leveldb::Slice& slice)
{
    return {reinterpret_cast<const std::byte*>(slice.data()), slice.size()};
}

std::string KeyHex(const Obfuscation& key)
{
    const Obfuscation::KeyBytes bytes{key.GetKeyBytes()};
    return HexStrOf(std::span<const std::byte>{bytes});
}

} // namespace

const std::string CDBWrapper::OBFUSCATION_KEY_KEY{"\000obfuscate_key", 14};

/** The LevelDB objects of one open store. Released in the order the destructor lists, which is
 *  also what runs when opening fails half way. */
struct DBHandles {
    std::unique_ptr<leveldb::Env> penv;
#ifdef VESSARO_ORDER_LEVELDB_TASKS
    std::unique_ptr<TaskOrderEnv> task_env;
#endif
    leveldb::Options options;
    leveldb::ReadOptions readoptions;
    leveldb::ReadOptions iteroptions;
    leveldb::WriteOptions writeoptions;
    leveldb::WriteOptions syncoptions;
    std::unique_ptr<leveldb::DB> pdb;

    DBHandles()
    {
        readoptions.verify_checksums = true;
        iteroptions.verify_checksums = true;
        iteroptions.fill_cache = false;
        syncoptions.sync = true;
    }

    ~DBHandles()
    {
        // The database uses the other objects until it is closed.
        AwaitIdleBeforeClose();
        pdb.reset();
        delete options.filter_policy;
        options.filter_policy = nullptr;
        delete options.info_log;
        options.info_log = nullptr;
        delete options.block_cache;
        options.block_cache = nullptr;
#ifdef VESSARO_ORDER_LEVELDB_TASKS
        task_env.reset();
#endif
        penv.reset();
        options.env = nullptr;
    }

    /** Runs the store on an env that orders its background work for ThreadSanitizer (in other
     *  builds the env stays as it is). */
    void OrderBackgroundWork()
    {
#ifdef VESSARO_ORDER_LEVELDB_TASKS
        task_env = std::make_unique<TaskOrderEnv>(options.env);
        options.env = task_env.get();
#endif
    }

    /** After a call that waited for LevelDB's background work: orders the rest of this thread
     *  after all of that work (for ThreadSanitizer; nothing in other builds). */
    void AwaitBackgroundWork()
    {
#ifdef VESSARO_ORDER_LEVELDB_TASKS
        if (task_env) task_env->AwaitScheduled();
#endif
    }

    /** Lets the background work the store has in hand finish before it is closed (for
     *  ThreadSanitizer, which cannot follow LevelDB's own wait for it; nothing in other builds). */
    void AwaitIdleBeforeClose()
    {
#ifdef VESSARO_ORDER_LEVELDB_TASKS
        if (task_env && pdb) task_env->AwaitIdle();
#endif
    }

    DBHandles(const DBHandles&) = delete;
    DBHandles& operator=(const DBHandles&) = delete;
};

void HandleError(const leveldb::Status& status)
{
    if (status.ok()) return;
    const std::string errmsg{"Fatal LevelDB error: " + status.ToString()};
    LogError("%s", errmsg);
    LogInfo("You can use -debug=leveldb to get more complete diagnostic messages");
    throw dbwrapper_error(errmsg);
}

namespace {

/** Formats into buf; the length the whole text needs (0 when formatting fails). */
size_t FormatInto(char* buf, size_t size, const char* format, std::va_list ap)
{
    std::va_list copy;
    va_copy(copy, ap);
    const int len{std::vsnprintf(buf, size, format, copy)};
    va_end(copy);
    if (len < 0) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(len);
}

} // namespace

void CVessaroLevelDBLogger::Logv(const char* format, std::va_list ap)
{
    if (!LogAcceptCategory(VXLog::LEVELDB, VXLog::Level::Debug)) return;
    // Most messages fit on the stack; only long ones take the large buffer.
    std::array<char, 500> small;
    std::unique_ptr<char[]> large;
    char* base{small.data()};
    size_t size{small.size()};
    size_t len{FormatInto(base, size, format, ap)};
    if (len >= size) {
        size = MAX_MESSAGE_SIZE + 1;
        large = std::make_unique_for_overwrite<char[]>(size);
        base = large.get();
        len = std::min(FormatInto(base, size, format, ap), size - 1);
    }
    std::string text{base, len};
    // The line gets its newline from the log format; the message's own one is dropped.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    LogDebug(VXLog::LEVELDB, "%s\n", text);
}

bool DatabaseSanityCheck()
{
    return true;
}

bool DestroyDatabase(const std::string& path)
{
    return leveldb::DestroyDB(path, {}).ok();
}

namespace {

void FillOptions(leveldb::Options& options, uint64_t cache_bytes, const DBOpenOptions& open_options)
{
    const size_t cache{static_cast<size_t>(cache_bytes)};
    options.block_cache = leveldb::NewLRUCache(cache / 2);
    // Up to two write buffers may be held at once.
    options.write_buffer_size = cache / 4;
    options.filter_policy = leveldb::NewBloomFilterPolicy(10);
    options.compression = leveldb::kNoCompression;
    options.info_log = new CVessaroLevelDBLogger();
    options.paranoid_checks = true;
    // The library's default number of open files is kept; the line records it for diagnosing
    // file-handle shortages.
    LogDebug(VXLog::LEVELDB, "LevelDB using max_open_files=%d (default=%d)\n", options.max_open_files, options.max_open_files);
    options.create_if_missing = true;
    options.max_file_size = static_cast<size_t>(open_options.max_file_size);
}

} // namespace

CDBWrapper::CDBWrapper(const DBParams& params)
    : m_db_context{std::make_unique<DBHandles>()},
      m_name{PathToUtf8String(params.path.stem())},
      m_path{params.path},
      m_is_memory{params.memory_only}
{
    DBHandles& ctx{DBContext()};
    FillOptions(ctx.options, params.cache_bytes, params.options);
    const std::string path_text{PathToUtf8String(params.path)};
    if (params.memory_only) {
        ctx.penv.reset(leveldb::NewMemEnv(leveldb::Env::Default()));
        ctx.options.env = ctx.penv.get();
    } else {
        if (params.wipe_data) {
            LogInfo("Wiping LevelDB in %s\n", path_text);
            HandleError(leveldb::DestroyDB(path_text, ctx.options));
        }
        EnsureDirectoryExists(params.path);
        LogInfo("Opening LevelDB in %s\n", path_text);
    }
    ctx.OrderBackgroundWork();
    leveldb::DB* db{nullptr};
    const leveldb::Status status{leveldb::DB::Open(ctx.options, path_text, &db)};
    ctx.pdb.reset(db);
    HandleError(status);
    LogInfo("Opened LevelDB successfully\n");

    if (params.options.force_compact) {
        LogInfo("Starting database compaction of %s\n", path_text);
        CompactAll();
        LogInfo("Finished database compaction of %s\n", path_text);
    }

    // Values are read with the key in force, which must still be the zero key here so that the
    // key record itself reads back as stored.
    Assert(!obfuscate_key);
    const bool have_key{Read(OBFUSCATION_KEY_KEY, obfuscate_key)};
    if (!have_key && params.obfuscate && HasNoRecords()) {
        // Only a new store gets a key: records written earlier without one would become
        // unreadable.
        std::array<std::byte, Obfuscation::KEY_SIZE> bytes;
        FastRandomContext{}.FillRandom(bytes);
        const Obfuscation new_key{bytes};
        CDBBatch batch{*this};
        batch.Put(OBFUSCATION_KEY_KEY, new_key);
        // Failures of the write throw (HandleError); the result is always true.
        (void)WriteBatch(batch, /*sync=*/false);
        // Records must never be written under a key other than the stored one: they would not
        // read back after the next start.
        if (!Read(OBFUSCATION_KEY_KEY, obfuscate_key)) {
            const std::string errmsg{"Fatal LevelDB error: the new obfuscation key of " + path_text + " does not read back"};
            LogError("%s", errmsg);
            throw dbwrapper_error(errmsg);
        }
        LogInfo("Wrote new obfuscation key for %s: %s", path_text, KeyHex(obfuscate_key));
    }
    LogInfo("Using obfuscation key for %s: %s", path_text, KeyHex(obfuscate_key));
}

CDBWrapper::~CDBWrapper() = default;

std::optional<std::string> CDBWrapper::ReadImpl(std::span<const std::byte> key) const
{
    std::string value;
    const leveldb::Status status{DBContext().pdb->Get(DBContext().readoptions, ToSlice(key), &value)};
    if (!status.ok()) {
        if (status.IsNotFound()) return std::nullopt;
        LogError("LevelDB read failure: %s", status.ToString());
        HandleError(status);
    }
    return value;
}

bool CDBWrapper::ExistsImpl(std::span<const std::byte> key) const
{
    std::string value;
    const leveldb::Status status{DBContext().pdb->Get(DBContext().readoptions, ToSlice(key), &value)};
    if (!status.ok()) {
        if (status.IsNotFound()) return false;
        LogError("LevelDB read failure: %s", status.ToString());
        HandleError(status);
    }
    return true;
}

bool CDBWrapper::WriteBatch(CDBBatch& batch, bool sync)
{
    // A batch carries the obfuscation of the store it was made for.
    Assert(&batch.m_parent == this);
    const bool log_memory{LogAcceptCategory(VXLog::LEVELDB, VXLog::Level::Debug)};
    double mem_before{0};
    if (log_memory) mem_before = static_cast<double>(DynamicMemoryUsage()) / 1024.0 / 1024.0;
    DBHandles& ctx{DBContext()};
    HandleError(ctx.pdb->Write(sync ? ctx.syncoptions : ctx.writeoptions, batch.m_batch.get()));
    if (log_memory) {
        const double mem_after{static_cast<double>(DynamicMemoryUsage()) / 1024.0 / 1024.0};
        LogDebug(VXLog::LEVELDB, "WriteBatch memory usage: db=%s, before=%.1fMiB, after=%.1fMiB\n", m_name, mem_before, mem_after);
    }
    return true;
}

bool CDBWrapper::HasNoRecords() const
{
    const std::unique_ptr<CDBIterator> it{CreateIterator()};
    it->SeekToStart();
    return !it->IsValid();
}

std::unique_ptr<CDBIterator> CDBWrapper::CreateIterator() const
{
    return std::make_unique<CDBIterator>(*this, DBContext().pdb->NewIterator(DBContext().iteroptions));
}

uint64_t CDBWrapper::EstimateRangeSize(std::span<const std::byte> begin, std::span<const std::byte> end) const
{
    const leveldb::Range range{ToSlice(begin), ToSlice(end)};
    uint64_t size{0};
    DBContext().pdb->GetApproximateSizes(&range, 1, &size);
    return size;
}

void CDBWrapper::CompactAll()
{
    DBContext().pdb->CompactRange(nullptr, nullptr);
    DBContext().AwaitBackgroundWork();
}

std::optional<std::string> CDBWrapper::QueryProperty(const std::string& name) const
{
    std::string value;
    if (!DBContext().pdb->GetProperty(name, &value)) return std::nullopt;
    return value;
}

uint64_t CDBWrapper::DynamicMemoryUsage() const
{
    const std::optional<std::string> text{QueryProperty("leveldb.approximate-memory-usage")};
    const std::optional<uint64_t> usage{text ? ParseIntegral<uint64_t>(*text) : std::nullopt};
    if (!usage) {
        LogDebug(VXLog::LEVELDB, "Failed to get approximate-memory-usage property\n");
        return 0;
    }
    return *usage;
}

CDBBatch::CDBBatch(const CDBWrapper& parent) : m_parent{parent}, m_batch{std::make_unique<leveldb::WriteBatch>()}
{
    Reset();
}

CDBBatch::~CDBBatch() = default;

void CDBBatch::Reset()
{
    m_batch->Clear();
    // LevelDB's batch header: an 8-byte sequence number and a 4-byte count.
    m_size_estimate = 12;
}

void CDBBatch::PutObfuscated(std::span<const std::byte> key, DataStream& value)
{
    value.ApplyObfuscation(m_parent.obfuscate_key);
    m_batch->Put(ToSlice(key), ToSlice(value));
    // A type byte and a varint length in front of key and value; lengths up to 127 take one
    // byte, longer ones are counted as two.
    m_size_estimate += 3 + (key.size() > 127) + key.size() + (value.size() > 127) + value.size();
}

void CDBBatch::DeleteSerialized(std::span<const std::byte> key)
{
    m_batch->Delete(ToSlice(key));
    m_size_estimate += 2 + (key.size() > 127) + key.size();
}

CDBIterator::CDBIterator(const CDBWrapper& parent, leveldb::Iterator* it) : m_parent{parent}, m_iter{it} {}

CDBIterator::~CDBIterator() = default;

bool CDBIterator::IsValid() const
{
    return m_iter->Valid();
}

void CDBIterator::SeekToStart()
{
    m_iter->SeekToFirst();
}

void CDBIterator::Advance()
{
    m_iter->Next();
}

void CDBIterator::SeekToSerialized(std::span<const std::byte> key)
{
    m_iter->Seek(ToSlice(key));
}

std::span<const std::byte> CDBIterator::RawKey() const
{
    Assert(m_iter->Valid());
    return FromSlice(m_iter->key());
}

std::span<const std::byte> CDBIterator::RawValue() const
{
    Assert(m_iter->Valid());
    return FromSlice(m_iter->value());
}

const Obfuscation& CDBIterator::GetObfuscation() const
{
    return m_parent.GetObfuscation();
}
