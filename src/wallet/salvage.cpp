// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/salvage.h>

#include <common/args.h>
#include <serialize.h>
#include <streams.h>
#include <support/allocators/secure.h>
#include <support/allocators/zeroafterfree.h>
#include <support/cleanse.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/syserror.h>
#include <util/time.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletload.h>
#include <wallet/walletstage.h>

#ifdef USE_BDB
#include <wallet/bdb.h>
#endif

#include <cerrno>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

namespace wallet {
namespace {

// The salvage text holds private keys in hexadecimal. It can be far larger than the locked pool
// hands out at once, so it lives in ordinary memory that is wiped when released.
using WipedString = std::basic_string<char, std::char_traits<char>, zero_after_free_allocator<char>>;
using WipedStringStream = std::basic_stringstream<char, std::char_traits<char>, zero_after_free_allocator<char>>;

constexpr std::string_view HEADER_END{"HEADER=END"};
constexpr std::string_view DATA_END{"DATA=END"};

SecureBytes DecodeLine(const WipedString& line)
{
    std::vector<unsigned char> plain{HexToBytes(std::string_view{line.data(), line.size()})};
    SecureBytes bytes(plain.begin(), plain.end());
    WipeMemory(plain.data(), plain.size());
    return bytes;
}

/** A database that keeps nothing: the trial loads of salvaged records run against it. */
class DummyBatch final : public DatabaseBatch
{
public:
    bool ReadKey(DataStream&&, DataStream&) override { return true; }
    bool WriteKey(DataStream&&, DataStream&&, bool) override { return true; }
    bool EraseRecordKey(DataStream&&) override { return true; }
    bool HasRecordKey(DataStream&&) override { return true; }
    void FlushBatch() override {}
    void Close() override {}
    bool EraseKeyPrefix(std::span<const std::byte>) override { return true; }
    std::unique_ptr<DatabaseCursor> GetNewCursor() override { return std::make_unique<DatabaseCursor>(); }
    std::unique_ptr<DatabaseCursor> GetPrefixCursor(std::span<const std::byte>) override
    {
        return std::make_unique<DatabaseCursor>();
    }
    bool TxnBegin() override { return true; }
    bool TxnCommit() override { return true; }
    bool TxnAbort() override { return true; }
    bool HasActiveTxn() override { return false; }
};

class DummyDatabase final : public WalletDatabase
{
public:
    void Open() override {}
    void AcquireUse() override {}
    void ReleaseUse() override {}
    bool Rewrite(const std::optional<std::string>&) override { return true; }
    bool Backup(const std::string&) const override { return true; }
    void FlushToDisk() override {}
    void CloseFile() override {}
    bool PeriodicFlush() override { return true; }
    void BumpUpdateCounter() override {}
    bool ReopenEnvironment() override { return true; }
    std::string FilePath() const override { return "dummy"; }
    std::vector<fs::path> ListFiles() override { return {}; }
    std::string FormatName() const override { return "dummy"; }
    std::unique_ptr<DatabaseBatch> CreateBatch(bool) override { return std::make_unique<DummyBatch>(); }
};

/** The record loaders of a throw-away wallet: each salvaged key record is loaded there first, so
 *  that only records a wallet can read again are written to the new file. */
bool TrialLoad(CWallet& wallet, const std::string& type, DataStream& key, DataStream& value, std::string& error)
{
    if (type == DBKeys::KEY) return LoadPlainKeyRecord(wallet, key, value, error);
    if (type == DBKeys::CRYPTED_KEY) return LoadEncryptedKeyRecord(wallet, key, value, error);
    if (type == DBKeys::MASTER_KEY) return LoadMasterKeyRecord(wallet, key, value, error);
    return LoadHDChainRecord(wallet, value, error);
}

/** The record type at the start of a key, or nothing when the key does not begin with one. */
std::optional<std::string> ReadRecordType(DataStream& key)
{
    try {
        std::string type;
        key >> type;
        return type;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

#ifdef USE_BDB
/** Keeps the original file under a backup name no other file has: "<file>.<seconds>.bak", or with a
 *  count after the seconds when a salvage of the same second (one cut off, say) kept its own. As a
 *  second name of the same file where the file system allows hard links, else as a copy made whole in
 *  the salvage's marked folder first. The backup's name, or nothing with `error` set. */
std::optional<std::string> KeepOriginal(const fs::path& data_file, const std::string& file_path, int64_t now,
                                        const fs::path& staged_folder, bilingual_str& error)
{
    for (int count{0}; count < 1000; ++count) {
        const std::string name{count == 0 ? tinyformat::formatString("%s.%d.bak", file_path, now)
                                          : tinyformat::formatString("%s.%d.%d.bak", file_path, now, count)};
        const fs::path backup{PathFromUtf8String(name)};
        if (::link(data_file.c_str(), backup.c_str()) == 0) return name;
        const int err{errno};
        if (err == EEXIST) continue;
        if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK && err != EXDEV) {
            error = Untranslated(tinyformat::formatString("Failed to keep the original %s as %s: %s", file_path, name, SystemErrorText(err)));
            return std::nullopt;
        }
        std::error_code ec;
        if (fs::symlink_status(backup, ec).type() != fs::file_type::not_found) continue;
        std::string copy_error;
        if (!CopyFileDurably(data_file, backup, staged_folder / "original.copy", copy_error)) {
            error = Untranslated(tinyformat::formatString("Failed to copy the original %s to %s: %s", file_path, name, copy_error));
            return std::nullopt;
        }
        return name;
    }
    error = Untranslated(tinyformat::formatString("Failed to find a free backup name for %s", file_path));
    return std::nullopt;
}
#endif

} // namespace

SalvageText ParseSalvageOutput(std::istream& text, std::vector<bilingual_str>& warnings)
{
    SalvageText result;
    WipedString line;
    bool header_done{false};
    while (std::getline(text, line)) {
        if (line == HEADER_END) {
            header_done = true;
            break;
        }
    }
    WipedString key_line;
    while (header_done) {
        // A line that cannot be read ends the text like its end does.
        if (!std::getline(text, key_line) || key_line == DATA_END || text.eof()) break;
        WipedString value_line;
        // A key line followed only by the end of the text has no value: it is no row.
        if (!std::getline(text, value_line)) break;
        if (value_line == DATA_END) {
            warnings.push_back(Untranslated("Salvage: WARNING: Number of keys in data does not match number of values."));
            break;
        }
        result.rows.emplace_back(DecodeLine(key_line), DecodeLine(value_line));
    }
    result.complete = key_line == DATA_END;
    if (!result.complete) {
        warnings.push_back(Untranslated("Salvage: WARNING: Unexpected end of file while reading salvage output."));
    }
    return result;
}

#ifdef USE_BDB
bool RecoverWalletFile(const ArgsManager& args, const fs::path& path, bilingual_str& error,
                       std::vector<bilingual_str>& warnings)
{
    DatabaseOptions options;
    LoadDatabaseOptionsFromArgs(args, options);
    options.must_exist = true;
    options.verify = false;
    options.required_format = DatabaseFileFormat::Berkeley;
    DatabaseStatus status;
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(path, options, status, error)};
    if (!database) return false;
    auto* berkeley{dynamic_cast<BerkeleyDatabase*>(database.get())};
    if (!berkeley) {
        error = Untranslated(tinyformat::formatString("Failed to load database path '%s'. Data is not in required format.",
                                                      PathToUtf8String(path)));
        return false;
    }
    const std::string file_path{berkeley->FilePath()};
    const std::shared_ptr<BerkeleyEnvironment> env{berkeley->m_env};
    const std::string file_name{PathToUtf8String(berkeley->m_file_name)};
    const fs::path data_file{env->Directory() / berkeley->m_file_name};
    const int64_t now{NodeTimeSeconds()};
    WipedStringStream dump;
    int verify_result;
    {
        // The environment's open and the library's read of the file under the environment's lock.
        LOCK(env->m_mutex);
        if (!env->Open(error)) return false;
        // The original stays under its name, untouched, until the salvaged file is whole: it is read
        // where it is, and the new file is made in a marked folder and renamed over it at the end.
        env->CloseDatabaseHandle(berkeley->m_file_name);
        Db salvage_db{env->Handle(), 0};
        // The handle is gone after verify, whatever the result; it must not be closed again.
        verify_result = salvage_db.verify(file_name.c_str(), nullptr, &dump, DB_SALVAGE | DB_AGGRESSIVE);
    }
    if (verify_result == DB_VERIFY_BAD) {
        warnings.push_back(Untranslated("Salvage: Database salvage found errors, all data may not be recoverable."));
    } else if (verify_result != 0) {
        error = Untranslated(tinyformat::formatString("Salvage: Database salvage failed with result %d.", verify_result));
        return false;
    }
    SalvageText salvaged{ParseSalvageOutput(dump, warnings)};
    const bool complete{salvaged.complete && verify_result == 0};
    if (salvaged.rows.empty()) {
        error = Untranslated(tinyformat::formatString("Salvage(aggressive) found no records in %s.", file_path));
        return false;
    }

    CWallet trial{nullptr, "", std::make_unique<DummyDatabase>()};
    std::vector<size_t> kept;
    for (size_t row{0}; row < salvaged.rows.size(); ++row) {
        const auto& [key_bytes, value_bytes] = salvaged.rows[row];
        DataStream key{std::as_bytes(std::span{key_bytes})};
        DataStream value{std::as_bytes(std::span{value_bytes})};
        const std::optional<std::string> type{ReadRecordType(key)};
        if (!type) {
            warnings.push_back(Untranslated("WARNING: WalletBatch::Recover skipping a record whose key has no readable type"));
            continue;
        }
        if (*type != DBKeys::KEY && *type != DBKeys::CRYPTED_KEY && *type != DBKeys::MASTER_KEY && *type != DBKeys::HDCHAIN) {
            continue;
        }
        std::string load_error;
        if (!TrialLoad(trial, *type, key, value, load_error)) {
            warnings.push_back(Untranslated(tinyformat::formatString("WARNING: WalletBatch::Recover skipping %s: %s", *type, load_error)));
            continue;
        }
        kept.push_back(row);
    }
    // The original's environment lets go of the directory before the new file takes its place.
    database.reset();
    berkeley = nullptr;

    RemoveStagedLeftovers(fs::path{data_file.parent_path()});
    std::optional<StagedWallet> staged{StagedWallet::BeginReplacing(data_file, error)};
    if (!staged) return false;
    bool duplicates{false};
    {
        DatabaseOptions new_options{options};
        new_options.must_exist = false;
        new_options.must_create = true;
        new_options.verify = false;
        std::unique_ptr<WalletDatabase> new_db{OpenWalletDatabase(staged->Folder(), new_options, status, error)};
        if (!new_db) return false;
        const auto unwritten{[&] {
            error = Untranslated(tinyformat::formatString("Salvage: Unable to write the salvaged records of %s to a new file; "
                                                          "the wallet file is left as it was.", file_path));
            return false;
        }};
        {
            const std::unique_ptr<DatabaseBatch> batch{new_db->CreateBatch(/*flush_on_close=*/false)};
            if (!batch->TxnBegin()) return unwritten();
            for (const size_t row : kept) {
                const auto& [key_bytes, value_bytes] = salvaged.rows[row];
                // A key found twice keeps its first value, as the salvage found it first.
                if (batch->HasRecordKey(DataStream{std::as_bytes(std::span{key_bytes})})) {
                    duplicates = true;
                    continue;
                }
                if (!batch->WriteKey(DataStream{std::as_bytes(std::span{key_bytes})},
                                     DataStream{std::as_bytes(std::span{value_bytes})}, /*overwrite=*/false)) {
                    batch->TxnAbort();
                    return unwritten();
                }
            }
            if (!batch->TxnCommit()) return unwritten();
        }
        // Closed and detached from its log: the file alone holds every record.
        try {
            new_db->CloseFile();
        } catch (const std::exception&) {
            return unwritten();
        }
    }
    // The original is kept under a backup name before the new file replaces it under its name.
    const std::optional<std::string> backup_path{KeepOriginal(data_file, file_path, now, staged->Folder(), error)};
    if (!backup_path) return false;
    if (!staged->Publish(error)) {
        std::error_code ec;
        fs::remove(PathFromUtf8String(*backup_path), ec);
        return false;
    }
    if (!complete || duplicates) {
        error = Untranslated(tinyformat::formatString("Salvage: Not every record of %s could be recovered; the records found "
                                                      "are in the new wallet file, the original is kept in %s.",
                                                      file_path, *backup_path));
        return false;
    }
    return true;
}
#else
bool RecoverWalletFile(const ArgsManager& args, const fs::path& path, bilingual_str& error,
                       std::vector<bilingual_str>& warnings)
{
    DatabaseOptions options;
    LoadDatabaseOptionsFromArgs(args, options);
    options.must_exist = true;
    options.verify = false;
    options.required_format = DatabaseFileFormat::Berkeley;
    DatabaseStatus status;
    (void)warnings;
    // Without Berkeley DB the open fails with the build's own message.
    const std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(path, options, status, error)};
    return false;
}
#endif

} // namespace wallet
