// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/wallet_migrate.h>

#include <addresstype.h>
#include <key.h>
#include <key_io.h>
#include <logging.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/check.h>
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

// ---------------------------------------------------------------------------------------------
// The wallet's side of the migration

namespace wallet {
namespace {

bilingual_str LegacyDataMissing(int line, std::string_view func)
{
    return Untranslated(FormatInternalBugReport("Error: Legacy wallet data missing", "wallet/wallet", line, func));
}

} // namespace

bool CWallet::ConvertStorageToSQLite(bilingual_str& error, const StorageMoveCheck& check)
{
    WalletLogPrintf("Migrating wallet storage database from BerkeleyDB to SQLite.\n");
    if (m_database->FormatName() == "sqlite") {
        error = TranslateLiteral("Error: This wallet already uses SQLite");
        return false;
    }
    const fs::path wallet_path{JoinAbsolutePath(ResolveWalletDirectory(), PathFromUtf8String(m_name))};
    std::unique_ptr<WalletDatabase> db{MoveStorageToSQLite(*m_database, wallet_path, error, check)};
    if (!db) return false;
    m_database->CloseFile();
    m_database = std::move(db);
    return true;
}

std::optional<MigrationData> CWallet::GetDescriptorsForLegacy(bilingual_str& error)
{
    LegacyDataSPKM* legacy{GetLegacyKeyData()};
    if (!legacy) {
        error = LegacyDataMissing(4255, "GetDescriptorsForLegacy");
        return std::nullopt;
    }
    util::Result<MigrationData> data{legacy->MigrateToDescriptor()};
    if (!data) {
        // The key data says what stopped it (a locked wallet, a script without a descriptor that
        // can be stored); that names the script, which the general text would not.
        error = util::ErrorString(data);
        if (error.empty()) {
            error = TranslateLiteral("Error: Unable to produce descriptors for this legacy wallet. Make sure to provide "
                                     "the wallet's passphrase if it is encrypted.");
        }
        return std::nullopt;
    }
    return std::move(*data);
}

bool CWallet::IsMineTransaction(const CTransaction& tx) const
{
    for (const CTxOut& txout : tx.vout) {
        if (IsMineScript(txout.scriptPubKey) != ISMINE_NO) return true;
    }
    return false;
}

util::Result<void> CWallet::ApplyMigrationData(WalletBatch& batch, MigrationData& data)
{
    AssertLockHeld(m_wallet_mutex);
    LegacyDataSPKM* legacy{GetLegacyKeyData()};
    if (!legacy) return util::Error{LegacyDataMissing(4274, "ApplyMigrationData")};
    const bool spendable{!data.descriptor_managers.empty() || data.hd_master_key.m_key.IsValid()};

    // Destinations of scripts the legacy data held without owning them: their address-book
    // entries have no wallet to go to and are simply dropped.
    std::set<OutputDestination> not_migrated;
    for (const CScript& script : legacy->CandidateScripts()) {
        if (legacy->IsMine(script) != ISMINE_NO) continue;
        OutputDestination dest;
        if (ScriptToDestination(script, dest)) not_migrated.insert(dest);
    }
    for (const CScript& script : legacy->UnownedWatchOnlyScripts()) {
        OutputDestination dest;
        if (ScriptToDestination(script, dest)) not_migrated.insert(dest);
    }

    for (auto& spkm : data.descriptor_managers) {
        const uint256 id{spkm->KeyManagerId()};
        if (m_spk_managers.contains(id)) {
            return util::Error{TranslateLiteral("Error: Duplicate descriptors created during migration. Your wallet may be corrupted.")};
        }
        AddKeyManager(id, std::move(spkm));
    }
    data.descriptor_managers.clear();

    if (!batch.EraseRecordTypes(DBKeys::LEGACY_TYPES)) {
        return util::Error{TranslateLiteral("Error: cannot remove legacy wallet records")};
    }
    for (auto it = m_script_manager_cache.begin(); it != m_script_manager_cache.end();) {
        std::erase(it->second, legacy);
        it = it->second.empty() ? m_script_manager_cache.erase(it) : std::next(it);
    }
    std::erase_if(m_spk_managers, [&](const auto& entry) { return entry.second.get() == legacy; });
    m_external_spk_managers.clear();
    m_internal_spk_managers.clear();

    SetWalletFlagWithDB(batch, WALLET_FLAG_DESCRIPTORS);
    if (spendable && !IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        if (data.hd_master_key.m_key.IsValid()) {
            SetupDescriptorKeyManagersFromMasterKey(batch, data.hd_master_key);
        } else {
            SetupDescriptorKeyManagersFromNewSeed(batch);
        }
    }

    CBlockLocator locator;
    if (!batch.ReadBestBlockLocator(locator)) {
        return util::Error{TranslateLiteral("Error: Unable to read wallet's best block locator record")};
    }

    struct SideWallet {
        std::shared_ptr<CWallet> wallet;
        std::unique_ptr<WalletBatch> batch;
    };
    std::vector<SideWallet> sides;
    const auto begin_side{[&](const std::shared_ptr<CWallet>& side) -> util::Result<void> {
        auto side_batch{std::make_unique<WalletBatch>(side->GetWalletDatabase())};
        if (!side_batch->TxnBegin()) {
            return util::Error{tinyformat::formatBilingual("Error: database transaction cannot be executed for wallet %s",
                                                           side->GetName())};
        }
        sides.push_back({side, std::move(side_batch)});
        return {};
    }};
    if (data.watch_only_wallet) {
        if (auto res{begin_side(data.watch_only_wallet)}; !res) return res;
        CWallet& watch{*data.watch_only_wallet};
        LOCK(watch.m_wallet_mutex);
        watch.m_next_order_pos = m_next_order_pos;
        (void)sides.back().batch->WriteNextOrderPosition(m_next_order_pos);
        if (!sides.back().batch->WriteBestBlockLocator(locator)) {
            return util::Error{TranslateLiteral("Error: Unable to write watchonly wallet best block locator record")};
        }
    }
    if (data.solvables_wallet) {
        if (auto res{begin_side(data.solvables_wallet)}; !res) return res;
        if (!sides.back().batch->WriteBestBlockLocator(locator)) {
            return util::Error{TranslateLiteral("Error: Unable to write solvable wallet best block locator record")};
        }
    }

    // Transactions go to every wallet that owns a part of them; only those this wallet no longer
    // owns leave it.
    std::vector<uint256> leaving;
    for (const auto& [pos, txid] : m_tx_by_order) {
        const CWalletTx& wtx{mapWallet.at(txid)};
        const bool stays{IsMineTransaction(*wtx.tx) || HasOwnedInput(*wtx.tx)};
        if (data.watch_only_wallet) {
            CWallet& watch{*data.watch_only_wallet};
            WalletBatch& watch_batch{*sides.front().batch};
            LOCK(watch.m_wallet_mutex);
            if (watch.IsMineTransaction(*wtx.tx) || watch.HasOwnedInput(*wtx.tx)) {
                const bool inserted{watch.InsertLoadedRecord(txid, [&](CWalletTx& copy, bool new_tx) {
                    if (!new_tx) return false;
                    copy = wtx;
                    return true;
                })};
                if (!inserted) {
                    return util::Error{tinyformat::formatBilingual("Error: Could not add watchonly tx %s to watchonly wallet",
                                                                   txid.GetHex())};
                }
                (void)watch_batch.WriteTxRecord(watch.mapWallet.at(txid));
                if (!stays) leaving.push_back(txid);
                continue;
            }
        }
        if (!stays) {
            return util::Error{tinyformat::formatBilingual(
                "Error: Transaction %s in wallet cannot be identified to belong to migrated wallets", txid.GetHex())};
        }
    }
    if (!leaving.empty()) {
        if (auto res{RemoveTransactionsWithDB(batch, leaving)}; !res) {
            return util::Error{TranslateLiteral("Error: Could not delete watchonly transactions. ") + util::ErrorString(res)};
        }
    }

    // Address book: an entry of a receiving address this wallet no longer owns moves to the first
    // side wallet that owns it; every other entry is copied to each side wallet and stays.
    std::vector<OutputDestination> moved;
    for (const auto& [dest, entry] : m_address_book) {
        const bool transfer{entry.purpose == AddressPurpose::RECEIVE && IsMineDestination(dest) == ISMINE_NO};
        bool taken{false};
        for (SideWallet& side : sides) {
            LOCK(side.wallet->m_wallet_mutex);
            if (transfer && side.wallet->IsMineDestination(dest) == ISMINE_NO) continue;
            side.wallet->m_address_book[dest] = entry;
            const std::string address{DestinationToAddress(dest)};
            if (entry.purpose) (void)side.batch->WritePurposeRecord(address, AddressPurposeName(*entry.purpose));
            if (entry.label) (void)side.batch->WriteNameRecord(address, *entry.label);
            for (const auto& [id, request] : entry.request_records) (void)side.batch->WriteReceiveRequest(dest, id, request);
            if (entry.used) (void)side.batch->WriteUsedFlag(dest, true);
            if (transfer) {
                moved.push_back(dest);
                taken = true;
                break;
            }
        }
        if (transfer && !taken) {
            if (!not_migrated.contains(dest)) {
                return util::Error{TranslateLiteral("Error: Address book data in wallet cannot be identified to belong to migrated wallets")};
            }
            moved.push_back(dest);
        }
    }
    for (SideWallet& side : sides) {
        if (!side.batch->TxnCommit()) {
            return util::Error{tinyformat::formatBilingual("Error: Unable to write data to disk for wallet %s", side.wallet->GetName())};
        }
    }
    for (const OutputDestination& dest : moved) {
        if (!DelAddressBookWithDB(batch, dest)) {
            return util::Error{TranslateLiteral("Error: Unable to remove watchonly address book data")};
        }
    }
    if (!spendable) {
        if (!m_address_book.empty()) return util::Error{TranslateLiteral("Error: Not all address book records were migrated")};
        if (!mapWallet.empty()) return util::Error{TranslateLiteral("Error: Not all transaction records were migrated")};
    }
    return {};
}

} // namespace wallet
