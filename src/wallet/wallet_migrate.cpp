// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/wallet_migrate.h>

#include <key.h>
#include <logging.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

namespace wallet {
namespace {

using Record = std::pair<SecureBytes, SecureBytes>;

bool Allowed(const StorageMoveCheck& check, StorageMoveStep step) { return !check || check(step); }

/** Every record of the database, in cursor order; the buffers are wiped when they go. */
bool ReadAllRecords(WalletDatabase& source, std::vector<Record>& records, bilingual_str& error,
                    const StorageMoveCheck& check)
{
    auto batch{source.CreateBatch()};
    auto cursor{batch->GetNewCursor()};
    if (!cursor) {
        error = TranslateLiteral("Error: Unable to begin reading all records in the database");
        return false;
    }
    DatabaseCursor::Status status;
    while (true) {
        DataStream key, value;
        status = cursor->Next(key, value);
        if (status != DatabaseCursor::Status::MORE) break;
        const auto* key_bytes{reinterpret_cast<const unsigned char*>(key.data())};
        const auto* value_bytes{reinterpret_cast<const unsigned char*>(value.data())};
        records.emplace_back(SecureBytes(key_bytes, key_bytes + key.size()),
                             SecureBytes(value_bytes, value_bytes + value.size()));
    }
    if (status != DatabaseCursor::Status::DONE || !Allowed(check, StorageMoveStep::READ)) {
        error = TranslateLiteral("Error: Unable to read all records in the database");
        return false;
    }
    return true;
}

/** Writes the records into a new SQLite database at `dir` and commits them; the database is
 *  closed when this returns. */
bool WriteNewDatabase(const fs::path& dir, const std::vector<Record>& records, bilingual_str& error,
                      const StorageMoveCheck& check)
{
    DatabaseOptions options;
    options.must_create = true;
    options.required_format = DatabaseFileFormat::Sqlite;
    DatabaseStatus status;
    bilingual_str open_error;
    std::unique_ptr<WalletDatabase> db;
    if (Allowed(check, StorageMoveStep::CREATE)) db = OpenWalletDatabase(dir, options, status, open_error);
    if (!db) {
        error = tinyformat::formatBilingual("Error: Unable to create the SQLite database for the migration: %s",
                                            open_error.original);
        return false;
    }
    auto batch{db->CreateBatch()};
    if (!Allowed(check, StorageMoveStep::BEGIN) || !batch->TxnBegin()) {
        error = TranslateLiteral("Error: Unable to begin a transaction on the new SQLite database");
        return false;
    }
    for (const auto& [key, value] : records) {
        DataStream key_stream{std::as_bytes(std::span{key})};
        DataStream value_stream{std::as_bytes(std::span{value})};
        if (!Allowed(check, StorageMoveStep::WRITE) || !batch->WriteKey(std::move(key_stream), std::move(value_stream))) {
            (void)batch->TxnAbort();
            error = TranslateLiteral("Error: Unable to write a record to the new SQLite database");
            return false;
        }
    }
    if (!Allowed(check, StorageMoveStep::COMMIT) || !batch->TxnCommit()) {
        (void)batch->TxnAbort();
        error = TranslateLiteral("Error: Unable to commit the records to the new SQLite database");
        return false;
    }
    batch.reset();
    db->CloseFile();
    return true;
}

/** Writes the file's content to the disk. */
bool SyncFile(const fs::path& file)
{
    FILE* f{fsbridge::fopen(file, "rb+")};
    if (!f) return false;
    const bool synced{FileCommit(f)};
    return std::fclose(f) == 0 && synced;
}

} // namespace

std::unique_ptr<WalletDatabase> MoveStorageToSQLite(WalletDatabase& source, const fs::path& wallet_path,
                                                    bilingual_str& error, const StorageMoveCheck& check)
{
    std::vector<Record> records;
    if (!ReadAllRecords(source, records, error, check)) return nullptr;

    const fs::path legacy_file{PathFromUtf8String(source.FilePath())};
    // A wallet directory keeps its file name: the new file simply takes the legacy file's place.
    // A bare legacy file in the wallet directory becomes a wallet directory of that name.
    const bool bare_file{legacy_file != SQLiteDataFilePath(wallet_path)};
    const fs::path staging_name{PathFromUtf8String(PathToUtf8String(legacy_file.filename()) + ".migrating")};
    const fs::path staging{fs::path{legacy_file.parent_path()} / staging_name};
    const fs::path staged_file{SQLiteDataFilePath(staging)};
    std::error_code ec;
    if (fs::exists(fs::symlink_status(staging, ec))) {
        // Never removed here: it may be what an interrupted migration left, or anything else.
        error = tinyformat::formatBilingual("Error: %s is in the way of the migration; move it elsewhere first",
                                            PathToUtf8String(staging));
        return nullptr;
    }
    const auto discard_staging{[&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    }};
    if (!WriteNewDatabase(staging, records, error, check)) {
        discard_staging();
        return nullptr;
    }

    bool replaced;
    if (!Allowed(check, StorageMoveStep::REPLACE)) {
        replaced = false;
    } else if (!bare_file) {
        // One rename over the legacy file: the name holds the old file or the complete new one.
        replaced = ReplaceFileByRename(staged_file, legacy_file);
    } else {
        replaced = SyncFile(staged_file) && DirectoryCommit(staging);
        if (replaced) {
            // The legacy file must go before its name can become a directory; the complete new
            // database is already on the disk under the staging name, and the backup beside it.
            replaced = fs::remove(legacy_file, ec) && !ec;
            if (replaced) {
                fs::rename(staging, wallet_path, ec);
                replaced = !ec;
                if (!replaced) {
                    // The legacy file is gone: the staged database is the wallet now, under the
                    // staging name. Leave it there for the user rather than lose it.
                    error = tinyformat::formatBilingual("Error: Unable to move the new SQLite database into place; it is at %s",
                                                        PathToUtf8String(staged_file));
                    return nullptr;
                }
            }
        }
    }
    if (!replaced) {
        discard_staging();
        error = TranslateLiteral("Error: Unable to move the new SQLite database into place");
        return nullptr;
    }
    if (!bare_file) fs::remove_all(staging, ec);
    if (!DirectoryCommit(wallet_path.parent_path()) || (!bare_file && !DirectoryCommit(wallet_path))) {
        LogWarning("Unable to sync the wallet directory after moving %s to SQLite", PathToUtf8String(wallet_path));
    }

    DatabaseOptions options;
    options.must_exist = true;
    options.required_format = DatabaseFileFormat::Sqlite;
    DatabaseStatus status;
    bilingual_str open_error;
    std::unique_ptr<WalletDatabase> db{OpenWalletDatabase(wallet_path, options, status, open_error)};
    if (!db) {
        error = tinyformat::formatBilingual("Error: Unable to open the migrated SQLite database: %s", open_error.original);
    }
    return db;
}

} // namespace wallet
