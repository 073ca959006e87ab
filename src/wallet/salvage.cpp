// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/salvage.h>

#include <common/args.h>
#include <hash.h>
#include <pubkey.h>
#include <serialize.h>
#include <streams.h>
#include <support/allocators/secure.h>
#include <support/cleanse.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/crypter.h>
#include <wallet/db.h>
#include <wallet/keymetadata.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#ifdef USE_BDB
#include <wallet/bdb.h>
#endif

#include <sys/stat.h>

#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace wallet {
namespace {

using SecureStringStream = std::basic_stringstream<char, std::char_traits<char>, secure_allocator<char>>;

constexpr std::string_view HEADER_END{"HEADER=END"};
constexpr std::string_view DATA_END{"DATA=END"};

SecureBytes DecodeLine(const SecureString& line)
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
    void ReopenEnvironment() override {}
    std::string FilePath() const override { return "dummy"; }
    std::vector<fs::path> ListFiles() override { return {}; }
    std::string FormatName() const override { return "dummy"; }
    std::unique_ptr<DatabaseBatch> CreateBatch(bool) override { return std::make_unique<DummyBatch>(); }
};

/**
 * A throw-away wallet with a legacy key store of its own: each salvaged key record is loaded into
 * it first, so that only records the wallet can read again are written to the new file.
 */
class TrialLoader
{
public:
    TrialLoader() : m_wallet{nullptr, "", std::make_unique<DummyDatabase>()}, m_keys{m_wallet} {}

    /** True when the record of this type loads; `error` says why not. */
    bool Load(const std::string& type, DataStream& key, DataStream& value, std::string& error)
    {
        try {
            if (type == DBKeys::KEY) return LoadPlainKey(key, value, error);
            if (type == DBKeys::CRYPTED_KEY) return LoadEncryptedKey(key, value, error);
            if (type == DBKeys::MASTER_KEY) return LoadMasterKey(key, value, error);
            if (type == DBKeys::HDCHAIN) return LoadHDChain(value);
        } catch (const std::exception& e) {
            if (error.empty()) error = e.what();
        }
        return false;
    }

private:
    static bool ReadPubKey(DataStream& key, CPubKey& pubkey, std::string& error)
    {
        key >> pubkey;
        if (!pubkey.IsValid()) {
            error = "Error reading wallet database: CPubKey corrupt";
            return false;
        }
        return true;
    }

    bool LoadPlainKey(DataStream& key, DataStream& value, std::string& error)
    {
        CPubKey pubkey;
        if (!ReadPubKey(key, pubkey, error)) return false;
        SecureBytes der;
        value >> der;
        uint256 check;
        bool checked{false};
        if (!value.empty()) {
            value >> check;
            if (!check.IsNull()) {
                HashWriter hasher{};
                hasher.write(std::as_bytes(std::span{pubkey.data(), pubkey.size()}));
                hasher.write(std::as_bytes(std::span{der}));
                if (hasher.DoubleHash() != check) {
                    error = "Error reading wallet database: CPubKey/CPrivKey corrupt";
                    return false;
                }
                checked = true;
            }
        }
        CKey secret;
        if (!secret.LoadFromDer(der, pubkey, /*skip_check=*/checked)) {
            error = "Error reading wallet database: CPrivKey corrupt";
            return false;
        }
        if (!m_keys.LoadKey(secret, pubkey)) {
            error = "Error reading wallet database: LegacyDataSPKM::LoadKey failed";
            return false;
        }
        return true;
    }

    bool LoadEncryptedKey(DataStream& key, DataStream& value, std::string& error)
    {
        CPubKey pubkey;
        if (!ReadPubKey(key, pubkey, error)) return false;
        std::vector<unsigned char> secret;
        value >> secret;
        bool checksum_valid{false};
        if (!value.empty()) {
            uint256 check;
            value >> check;
            HashWriter hasher{};
            hasher.write(std::as_bytes(std::span{secret}));
            if (hasher.DoubleHash() != check) {
                error = "Error reading wallet database: Encrypted key corrupt";
                return false;
            }
            checksum_valid = true;
        }
        if (!m_keys.LoadCryptedKey(pubkey, secret, checksum_valid)) {
            error = "Error reading wallet database: LegacyDataSPKM::LoadCryptedKey failed";
            return false;
        }
        return true;
    }

    bool LoadMasterKey(DataStream& key, DataStream& value, std::string& error)
    {
        uint32_t id;
        key >> id;
        CMasterKey master_key;
        value >> master_key;
        if (!m_wallet.LoadMasterKey(id, master_key)) {
            error = tinyformat::formatString("Error reading wallet database: duplicate CMasterKey id %u", id);
            return false;
        }
        return true;
    }

    bool LoadHDChain(DataStream& value)
    {
        HDChainState chain;
        value >> chain;
        m_keys.LoadActiveHDChain(chain);
        return true;
    }

    CWallet m_wallet;
    LegacyDataSPKM m_keys;
};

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

} // namespace

SalvageText ParseSalvageOutput(std::istream& text, std::vector<bilingual_str>& warnings)
{
    SalvageText result;
    SecureString line;
    while (!text.eof()) {
        std::getline(text, line);
        if (line == HEADER_END) break;
    }
    SecureString key_line;
    while (!text.eof() && key_line != DATA_END) {
        std::getline(text, key_line);
        if (key_line == DATA_END) break;
        if (text.eof()) break;
        SecureString value_line;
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
    if (!env->Open(error)) return false;

    const std::string file_name{PathToUtf8String(berkeley->m_file_name)};
    const int64_t now{NodeTimeSeconds()};
    const std::string backup_path{tinyformat::formatString("%s.%d.bak", file_path, now)};
    const std::string backup_name{tinyformat::formatString("%s.%d.bak", file_name, now)};
    {
        LOCK(g_berkeley_lock);
        // The wallet database object must not hold the file open while it is renamed.
        env->CloseDatabaseHandle(berkeley->m_file_name);
        if (env->Handle()->dbrename(nullptr, file_name.c_str(), nullptr, backup_name.c_str(), DB_AUTO_COMMIT) != 0) {
            error = Untranslated(tinyformat::formatString("Failed to rename %s to %s", file_path, backup_path));
            return false;
        }
    }

    SecureStringStream dump;
    int verify_result;
    {
        Db salvage_db{env->Handle(), 0};
        // The handle is gone after verify, whatever the result; it must not be closed again.
        verify_result = salvage_db.verify(backup_name.c_str(), nullptr, &dump, DB_SALVAGE | DB_AGGRESSIVE);
    }
    if (verify_result == DB_VERIFY_BAD) {
        warnings.push_back(Untranslated("Salvage: Database salvage found errors, all data may not be recoverable."));
    } else if (verify_result != 0) {
        error = Untranslated(tinyformat::formatString("Salvage: Database salvage failed with result %d.", verify_result));
        return false;
    }
    SalvageText salvaged{ParseSalvageOutput(dump, warnings)};
    bool success{salvaged.complete && verify_result == 0};
    if (salvaged.rows.empty()) {
        error = Untranslated(tinyformat::formatString("Salvage(aggressive) found no records in %s.", backup_path));
        return false;
    }

    // Wallet files hold private keys: only their owner may read the new one.
    Db new_db{env->Handle(), 0};
    if (new_db.open(nullptr, file_name.c_str(), "main", DB_BTREE, DB_CREATE, S_IRUSR | S_IWUSR) > 0) {
        error = Untranslated(tinyformat::formatString("Cannot create database file %s", file_path));
        new_db.close(0);
        return false;
    }
    DbTxn* txn{env->BeginTransaction(DB_TXN_WRITE_NOSYNC)};
    if (!txn) {
        // Without a transaction no row may be written: the new file would hold a part of them.
        error = Untranslated(tinyformat::formatString("Cannot begin a database transaction for %s", file_path));
        new_db.close(0);
        return false;
    }
    TrialLoader trial;
    for (const auto& [key_bytes, value_bytes] : salvaged.rows) {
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
        if (!trial.Load(*type, key, value, load_error)) {
            warnings.push_back(Untranslated(tinyformat::formatString("WARNING: WalletBatch::Recover skipping %s: %s", *type, load_error)));
            continue;
        }
        ScrubbedDbt db_key{std::as_bytes(std::span{key_bytes})};
        ScrubbedDbt db_value{std::as_bytes(std::span{value_bytes})};
        if (new_db.put(txn, db_key.get(), db_value.get(), DB_NOOVERWRITE) > 0) success = false;
    }
    if (txn->commit(0) != 0) success = false;
    if (new_db.close(0) != 0) success = false;
    {
        LOCK(g_berkeley_lock);
        // Once checkpointed the new file holds all its records and needs no log to be read.
        if (!env->CheckpointFile(file_name)) success = false;
    }
    return success;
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
