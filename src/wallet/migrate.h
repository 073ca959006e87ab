// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_MIGRATE_H
#define VESSARO_WALLET_MIGRATE_H

#include <wallet/db.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wallet {

/** The refusal of a file whose pages still point into an environment's log: it was not detached. */
inline constexpr std::string_view LSNS_NOT_RESET{"LSNs are not reset, this database is not completely flushed. Please reopen "
                                                 "then close the database with a version that has BDB support"};

/** Bytes of a record read from a wallet file. */
using RecordBytes = std::pmr::vector<std::byte>;
using RecordMap = std::pmr::map<RecordBytes, RecordBytes>;

/** Memory that is wiped when it goes back (records hold private keys). */
class WipingMemoryResource : public std::pmr::memory_resource
{
private:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* p, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

/** Every live record of a flushed Berkeley DB wallet file's bytes; throws std::runtime_error with
 *  the message of the first check the file fails. Work and memory stay proportional to the
 *  file's size whatever its links say. */
RecordMap ParseBerkeleyFile(std::span<const std::byte> bytes, std::pmr::memory_resource* resource = std::pmr::get_default_resource());

/** A legacy Berkeley DB wallet file read without the library: every record is loaded into memory
 *  when the file is opened, and the file is never written. */
class BerkeleyRODatabase : public WalletDatabase
{
public:
    /** Parses the file unless `open` is false; throws std::runtime_error with the parse message. */
    explicit BerkeleyRODatabase(const fs::path& filepath, bool open = true);
    ~BerkeleyRODatabase() override = default;

    void Open() override;
    void AcquireUse() override {}
    void ReleaseUse() override {}
    bool Rewrite(const std::optional<std::string>& = std::nullopt) override { return false; }
    bool Backup(const std::string& dest) const override;
    void FlushToDisk() override {}
    void CloseFile() override {}
    bool PeriodicFlush() override { return false; }
    void BumpUpdateCounter() override {}
    bool ReopenEnvironment() override { return true; }
    std::string FilePath() const override { return PathToUtf8String(m_file_path); }
    std::vector<fs::path> ListFiles() override { return {m_file_path}; }
    std::string FormatName() const override { return "bdb_ro"; }
    /** The file the records were read from (its device and inode when it was read). */
    std::optional<util::FileIdentity> OpenFileIdentity() const override { return m_read_file; }
    std::unique_ptr<DatabaseBatch> CreateBatch(bool flush_on_close = true) override;

    const fs::path m_file_path;

private:
    std::optional<util::FileIdentity> m_read_file;
    // The records live in one arena, allocated by bumping a pointer and wiped as a whole.
    WipingMemoryResource m_wiping_resource;
    std::pmr::monotonic_buffer_resource m_arena{&m_wiping_resource};

public:
    RecordMap m_records_by_key{&m_arena};
};

class BerkeleyROCursor : public DatabaseCursor
{
public:
    BerkeleyROCursor(const BerkeleyRODatabase& database, std::span<const std::byte> prefix = {});
    /** Clears both streams and fills them with the next record; never FAIL. */
    Status Next(DataStream& key, DataStream& value) override;

private:
    const BerkeleyRODatabase& m_owner;
    RecordMap::const_iterator m_position;
    RecordMap::const_iterator m_end;
};

/** Reads the records; writes are accepted and dropped, erasures and transactions refused. */
class BerkeleyROBatch : public DatabaseBatch
{
public:
    explicit BerkeleyROBatch(const BerkeleyRODatabase& database) : m_owner{database} {}

    bool ReadKey(DataStream&& key, DataStream& value) override;
    bool WriteKey(DataStream&&, DataStream&&, bool = true) override { return true; }
    bool EraseRecordKey(DataStream&&) override { return false; }
    bool HasRecordKey(DataStream&& key) override;

    void FlushBatch() override {}
    void Close() override {}
    bool EraseKeyPrefix(std::span<const std::byte>) override { return false; }
    std::unique_ptr<DatabaseCursor> GetNewCursor() override { return std::make_unique<BerkeleyROCursor>(m_owner); }
    std::unique_ptr<DatabaseCursor> GetPrefixCursor(std::span<const std::byte> prefix) override
    {
        return std::make_unique<BerkeleyROCursor>(m_owner, prefix);
    }
    bool TxnBegin() override { return false; }
    bool TxnCommit() override { return false; }
    bool TxnAbort() override { return false; }
    bool HasActiveTxn() override { return false; }

private:
    const BerkeleyRODatabase& m_owner;
};

/** The read-only opener of OpenWalletDatabase. */
std::unique_ptr<BerkeleyRODatabase> OpenBerkeleyReadOnlyDatabase(const fs::path& path, const DatabaseOptions& options,
                                                           DatabaseStatus& status, bilingual_str& error);

} // namespace wallet

#endif // VESSARO_WALLET_MIGRATE_H
