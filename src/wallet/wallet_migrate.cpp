// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/wallet_migrate.h>

#include <addresstype.h>
#include <key.h>
#include <key_io.h>
#include <logging.h>
#include <random.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/anonymousfile.h>
#include <util/check.h>
#include <util/file_identity.h>
#include <util/fs_helpers.h>
#include <wallet/db.h>
#include <wallet/migrate.h>
#include <script/descriptor.h>
#include <wallet/context.h>
#include <wallet/wallet.h>
#include <wallet/walletname.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <list>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace wallet {

std::string CanonicalWalletName(const std::string& name)
{
    const util::Result<fs::path> wallet_dir{WalletDirectory()};
    if (!wallet_dir) return name;
    std::error_code ec;
    const fs::path dir{fs::weakly_canonical(*wallet_dir, ec)};
    if (ec || dir.empty()) return name;
    fs::path canonical;
    try {
        canonical = fs::weakly_canonical(JoinAbsolutePath(dir, PathFromUtf8String(name)), ec);
    } catch (const std::exception&) {
        return name;
    }
    if (ec) return name;
    if (canonical.filename().empty()) canonical = canonical.parent_path();
    // The data file of a wallet folder, named by its path or by a link to it, is that folder's wallet;
    // the wallet directory's own is the default wallet.
    if (canonical.filename() == "wallet.dat" && fs::is_regular_file(canonical, ec)) canonical = canonical.parent_path();
    if (canonical == dir) return "";
    const fs::path relative{canonical.lexically_relative(dir)};
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") return PathToUtf8String(canonical);
    return PathToUtf8String(relative);
}

namespace {

using Record = std::pair<SecureBytes, SecureBytes>;

bool Allowed(const StorageMoveCheck& check, StorageMoveStep step) { return !check || check(step); }

/** The migration's marks. Beside the legacy file ("<file>.migration"): written before anything
 *  else, removed when the migration has finished or been rolled back; names the backup and the side
 *  wallets whose names were free, so that whatever a kill leaves under those names and under the
 *  temporary names of the copies is known. In the staging folder and in each side wallet's folder:
 *  written when the folder is made, before anything goes in. */
constexpr std::string_view MIGRATION_LABEL{"legacy wallet migration of"};
constexpr std::string_view STAGING_LABEL{"staging folder of the migration of"};
constexpr std::string_view SIDE_LABEL{"side wallet of the migration of"};
constexpr std::string_view BACKUP_LABEL{"backup"};
constexpr std::string_view SIDE_LINE_LABEL{"side"};
/** What was migrated ("folder": a wallet folder's data file; "file": a bare file of the wallet
 *  directory) and the wallet's canonical path: the recovery goes by these, never by the spelling
 *  of the name the next load is given. A mark without them is one of an earlier version. */
constexpr std::string_view KIND_LABEL{"kind"};
constexpr std::string_view FOLDER_KIND{"folder"};
constexpr std::string_view FILE_KIND{"file"};
constexpr std::string_view PATH_LABEL{"path"};
/** "<device>:<inode> <token> <name>": a side wallet's folder, added when the migration has made it;
 *  the side wallet's own mark holds the token too ("made <token>"), which a copy of the folder keeps.
 *  Only a folder of that identity, or holding that token, is the migration's to remove. */
constexpr std::string_view MADE_LABEL{"made"};
constexpr const char* STAGING_MARK{".migration-staging"};
constexpr const char* SIDE_MARK{".migration-side"};

fs::path WithSuffix(const fs::path& path, std::string_view suffix)
{
    return fs::path{path.parent_path()} / PathFromUtf8String(PathToUtf8String(path.filename()) + std::string{suffix});
}

fs::path BesideMark(const fs::path& legacy_file) { return WithSuffix(legacy_file, ".migration"); }

fs::path StagingOf(const fs::path& legacy_file) { return WithSuffix(legacy_file, ".migrating"); }

/** Where a copy of the migration to `dest` is written before it is renamed there. */
fs::path CopyTemporaryOf(const fs::path& dest) { return WithSuffix(dest, ".migration-copy"); }

std::string MarkText(std::string_view label, const std::string& of) { return std::string{label} + " " + of + "\n"; }

bool MarkNames(const fs::path& mark, std::string_view label, const std::string& of)
{
    return ReadMarkLine(mark, label) == of;
}

/** A file name a mark may give: one name in the folder of the mark, never a path out of it. */
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool Exists(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

/** Whether the file `mark` is what a kill left of a mark that was to begin with `first_line`:
 *  nothing, or the start of that line. */
bool IsCutShortMark(const fs::path& mark, const std::string& first_line)
{
    const std::optional<std::string> text{ReadMarkFile(mark)};
    return text && text->size() < first_line.size() && first_line.starts_with(*text);
}

/** Whether the legacy file is where the wallet is loaded from, whole: never moved, or put back. */
bool LegacyFileHome(const fs::path& legacy_file, const fs::path& wallet_path, bool bare)
{
    std::error_code ec;
    if (bare && !fs::is_regular_file(fs::symlink_status(wallet_path, ec))) return false;
    return IsBDBFile(legacy_file);
}

/** Whether nothing is left at `path`: removed now, or not there. A refused removal is logged; the
 *  caller keeps the mark that makes the next open try again. */
bool RemoveQuietly(const fs::path& path)
{
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) LogWarning("Unable to remove %s: %s", PathToUtf8String(path), ec.message());
    return !ec;
}

void RecoverMigrationOf(const std::string& name, const fs::path& wallet_path, const fs::path& legacy_file, bool bare,
                        interfaces::Chain* chain);

bool RemoveMadeFolder(const fs::path& dir, const char* mark_name);

/** Removes what is left under the staging name once the wallet is whole under its own: the staging
 *  folder, or the legacy file that a bare file's exchange of names put there; whether nothing is. */
bool StagingGone(const fs::path& legacy_file)
{
    const fs::path staging{StagingOf(legacy_file)};
    std::error_code ec;
    const fs::file_status st{fs::symlink_status(staging, ec)};
    if (st.type() == fs::file_type::not_found) return true;
    if (fs::is_directory(st)) return RemoveMadeFolder(staging, STAGING_MARK);
    return IsBDBFile(staging) && fs::remove(staging, ec) && !ec;
}

/** Set while this thread migrates: the migration's own loads of its wallets find its marks, which
 *  are no leftovers. */
thread_local bool t_migrating{false};

/** The side wallets a migration of the wallet of canonical name `name` makes. */
std::vector<std::string> SideWalletNames(const std::string& name)
{
    const std::string base{name.empty() ? std::string{"default_wallet"} : name};
    return {base + "_watchonly", base + "_solvables"};
}

/** Whether a file that an SQLite database of a wallet folder may have beside its data file is one:
 *  its journals, and the node's own probe of whether the folder is writable (".tmp_<digits>"). */
bool IsDatabaseCompanion(const std::string& name)
{
    for (const char* suffix : {"wallet.dat", "wallet.dat-journal", "wallet.dat-wal", "wallet.dat-shm"}) {
        if (name == suffix) return true;
    }
    constexpr std::string_view probe{".tmp_"};
    return name.size() > probe.size() && name.starts_with(probe) &&
           std::all_of(name.begin() + probe.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/** Whether the wallet database in the folder `dir` holds a private key or a master key; nullopt
 *  when there is a data file that cannot be read as an SQLite wallet. */
std::optional<bool> HoldsPrivateKeys(const fs::path& dir);

/** Removes a folder a migration made, with only the files of a database and its mark in it, by
 *  name; a folder holding anything else stays, and so does its mark. */
bool RemoveMadeFolder(const fs::path& dir, const char* mark_name)
{
    // What the node's own probe of the folder could not remove, where the file system has no unnamed
    // files, is recorded: it goes first, by its record (a refusal leaves it, and the folder stays
    // marked).
    util::AnonymousFile::RemoveRecordedLeftovers();
    std::error_code ec;
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string file{PathToUtf8String(entry.path().filename())};
        if (file == mark_name) continue;
        if (!IsDatabaseCompanion(file) || !fs::is_regular_file(entry.symlink_status(ec))) {
            LogWarning("Unable to remove %s: it holds %s, which the migration did not make", PathToUtf8String(dir), file);
            return false;
        }
        made.push_back(entry.path());
    }
    if (ec) return false;
    bool removed{true};
    for (const fs::path& file : made) removed &= RemoveQuietly(file);
    // The mark last, and only once the rest went: a folder left holding files keeps what says it is
    // the migration's.
    if (!removed || !RemoveQuietly(dir / mark_name)) return false;
    return fs::remove(dir, ec) && !ec;
}

/** Whether the identity a mark recorded (with or without the birth time, which earlier versions did
 *  not write) is that of `folder`. */
bool RecordedIdentityIs(const std::string& recorded, const util::FileIdentity& folder)
{
    const std::optional<util::FileIdentity> named{util::FileIdentity::FromNodeText(recorded, ':')};
    return named && named->SameNodeAs(folder);
}

/** A side wallet the migration's mark records as made. */
struct MadeSideWallet {
    std::string name;
    std::string identity;
    std::string token;

    /** Whether the folder `dir` is the one made: its own mark holds the token the migration wrote
     *  into it. An identity alone proves nothing (a freed inode is given to the next folder made). */
    bool Is(const fs::path& dir) const
    {
        return ReadMarkLine(dir / SIDE_MARK, MADE_LABEL) == token;
    }
};

std::vector<MadeSideWallet> MadeSideWallets(const fs::path& mark)
{
    std::vector<MadeSideWallet> made;
    for (const std::string& line : ReadMarkLines(mark, MADE_LABEL)) {
        const size_t first{line.find(' ')};
        const size_t second{first == std::string::npos ? first : line.find(' ', first + 1)};
        if (second == std::string::npos || first == 0 || second == first + 1 || second + 1 == line.size()) continue;
        made.push_back({line.substr(second + 1), line.substr(0, first), line.substr(first + 1, second - first - 1)});
    }
    return made;
}

/** Whether the side wallet's own mark names the migration of the wallet of canonical name `name`,
 *  under whichever spelling the mark was written. */
bool SideMarkNames(const fs::path& dir, const std::string& name)
{
    const std::optional<std::string> of{ReadMarkLine(dir / SIDE_MARK, SIDE_LABEL)};
    return of && CanonicalWalletName(*of) == name;
}

/** Whether the folder `dir`, of the identity the migration's `mark` records for its side wallet
 *  `side`, holds nothing but that side wallet's mark cut short by a kill while it was written (not
 *  yet holding its token): what the migration made of it, and nothing else. */
bool HoldsOnlyCutShortSideMark(const fs::path& dir, const fs::path& mark, const std::string& side, const util::FileIdentity& identity)
{
    const std::optional<std::string> of{ReadMarkLine(mark, PATH_LABEL)};
    if (!of) return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().filename() != SIDE_MARK) return false;
    }
    if (ec) return false;
    for (const MadeSideWallet& made : MadeSideWallets(mark)) {
        if (made.name != side || !RecordedIdentityIs(made.identity, identity)) continue;
        if (IsCutShortMark(dir / SIDE_MARK, MarkText(SIDE_LABEL, *of) + MarkText(MADE_LABEL, made.token))) return true;
    }
    return false;
}

/** Removes the side-wallet marks of the migration that `mark` records (of the wallet of canonical
 *  name `name`), and with `remove_wallets` the side wallets that migration made, and (given the
 *  chain) their entries in the start-up list; whether everything it meant to remove went (a refused
 *  removal is retried by the next open, which finds the caller's mark).
 *
 *  Only the names this migration gives its side wallets are looked at: a line of the mark naming
 *  anything else (another wallet, a path out of the wallets folder) names nothing of it. A folder is
 *  the migration's only when its own mark holds the token the migration wrote into it (recorded in
 *  the migration's mark too): a folder of the recorded identity but without it is not (a freed inode
 *  is given to the next folder made), and a mark of an earlier version, which wrote no token, never
 *  makes a folder with anything in it go. A name listed free whose folder is empty goes: the kill
 *  fell between its making and its record, and an empty folder holds nothing of anybody's. */
bool ClearSideWallets(const std::string& name, const fs::path& mark, bool remove_wallets, interfaces::Chain* chain = nullptr)
{
    const std::vector<std::string> listed{ReadMarkLines(mark, SIDE_LINE_LABEL)};
    const std::vector<MadeSideWallet> made_sides{MadeSideWallets(mark)};
    const std::vector<std::string> sides{SideWalletNames(name)};
    const auto is_side{[&](const std::string& side) { return std::find(sides.begin(), sides.end(), side) != sides.end(); }};
    std::vector<std::string> named{listed};
    for (const MadeSideWallet& made : made_sides) named.push_back(made.name);
    for (const std::string& other : named) {
        if (!is_side(other)) {
            LogWarning("Leaving %s alone: the migration's mark %s names it, but it is no side wallet of that migration", other,
                       PathToUtf8String(mark));
        }
    }
    const auto take_out_of_startup_list{[&](const std::string& side) {
        // Out of the start-up list first: a folder that went while still listed would stop every start.
        std::vector<bilingual_str> warnings;
        if (chain) UpdateLoadOnStartupSetting(*chain, side, false, warnings);
    }};
    bool cleared{true};
    for (const std::string& side : sides) {
        const util::Result<fs::path> dir{ResolveWalletPath(side)};
        if (!dir) continue;
        std::error_code ec;
        const std::optional<util::FileIdentity> identity{util::FileIdentity::FolderAt(*dir)};
        if (!identity) continue;
        bool made{std::any_of(made_sides.begin(), made_sides.end(),
                              [&](const MadeSideWallet& entry) { return entry.name == side && entry.Is(*dir); })};
        // Once the migration is whole, a side wallet's mark is only a mark: it goes by what it says.
        if (!made && !remove_wallets && SideMarkNames(*dir, name)) made = true;
        if (!made) {
            if (!remove_wallets || std::find(named.begin(), named.end(), side) == named.end()) continue;
            const bool free_then{std::find(listed.begin(), listed.end(), side) != listed.end()};
            if (free_then && fs::is_empty(*dir, ec) && !ec) {
                take_out_of_startup_list(side);
                cleared &= RemoveQuietly(*dir);
            } else if (free_then && HoldsOnlyCutShortSideMark(*dir, mark, side, *identity)) {
                take_out_of_startup_list(side);
                cleared &= RemoveQuietly(*dir / SIDE_MARK) && RemoveQuietly(*dir);
            } else {
                LogWarning("Leaving %s alone: nothing in it shows the interrupted migration made it", PathToUtf8String(*dir));
            }
            continue;
        }
        if (!remove_wallets) {
            if (Exists(*dir / SIDE_MARK)) cleared &= RemoveQuietly(*dir / SIDE_MARK);
            continue;
        }
        // What the migration made holds no private key unless something else put it there; what
        // cannot be read is what a kill left of its making, unless it is a legacy file.
        if (HoldsPrivateKeys(*dir) == true || IsBDBFile(SQLiteDataFilePath(*dir))) {
            LogWarning("Leaving %s alone: it holds a wallet with private keys, which no migration makes",
                       PathToUtf8String(*dir));
            continue;
        }
        take_out_of_startup_list(side);
        if (!RemoveMadeFolder(*dir, SIDE_MARK)) {
            LogWarning("Unable to remove %s, made by an interrupted migration", PathToUtf8String(*dir));
            cleared = false;
        }
    }
    return cleared;
}

/** An entry the wallet made in memory for an output's destination, with nothing stored for it. */
bool OnlyReceivedMark(const AddressBookEntry& entry)
{
    return !entry.label && !entry.purpose && !entry.used && entry.request_records.empty();
}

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

/** The SQLite wallet database that exists at `path`. */
std::unique_ptr<WalletDatabase> OpenExistingSQLite(const fs::path& path, bilingual_str& error)
{
    DatabaseOptions options;
    options.must_exist = true;
    options.required_format = DatabaseFileFormat::Sqlite;
    DatabaseStatus status;
    return OpenWalletDatabase(path, options, status, error);
}

std::optional<bool> HoldsPrivateKeys(const fs::path& dir)
{
    const fs::path data{SQLiteDataFilePath(dir)};
    std::error_code ec;
    if (!Exists(data)) return false;
    if (fs::is_regular_file(fs::symlink_status(data, ec)) && fs::file_size(data, ec) == 0 && !ec) return false;
    // A file that no wallet load would take holds no wallet: what a kill or a full disk left of the
    // database's creation before it was ever a wallet file.
    if (!IsSQLiteFile(data)) return IsBDBFile(data) ? std::nullopt : std::optional<bool>{false};
    bilingual_str error;
    std::unique_ptr<WalletDatabase> db{OpenExistingSQLite(dir, error)};
    if (!db) return std::nullopt;
    bool found{false};
    {
        auto batch{db->CreateBatch()};
        for (const std::string* type : {&DBKeys::KEY, &DBKeys::CRYPTED_KEY, &DBKeys::MASTER_KEY, &DBKeys::WALLETDESCRIPTORKEY,
                                        &DBKeys::WALLETDESCRIPTORCKEY, &DBKeys::HDCHAIN}) {
            DataStream prefix;
            prefix << *type;
            auto cursor{batch->GetPrefixCursor(std::as_bytes(std::span{prefix.data(), prefix.size()}))};
            DataStream key, value;
            if (!cursor || cursor->Next(key, value) != DatabaseCursor::Status::DONE) found = true;
            if (found) break;
        }
    }
    db->CloseFile();
    return found;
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
    const auto discard_staging{[&] { (void)RemoveMadeFolder(staging, STAGING_MARK); }};
    const bool made{fs::create_directory(staging, ec) && !ec};
    if (!made || !WriteMarkFile(staging / STAGING_MARK, MarkText(STAGING_LABEL, PathToUtf8String(legacy_file.filename())))) {
        const int err{ec ? ec.value() : errno};
        if (made) discard_staging();
        error = tinyformat::formatBilingual("Error: Unable to create %s for the migration: %s", PathToUtf8String(staging),
                                            err != 0 ? WriteFailureCause(err) : std::string{"unknown error"});
        return nullptr;
    }
    if (!WriteNewDatabase(staging, records, error, check)) {
        discard_staging();
        return nullptr;
    }

    bool replaced;
    // The system's error of the step that kept the new database from its place, for the answer.
    int move_error{0};
    if (!Allowed(check, StorageMoveStep::REPLACE)) {
        replaced = false;
    } else if (!bare_file) {
        // One rename over the legacy file: the name holds the old file or the complete new one.
        replaced = ReplaceFileByRename(staged_file, legacy_file);
        if (!replaced) move_error = errno;
    } else {
        replaced = SyncFile(staged_file) && DirectoryCommit(staging);
        if (!replaced) move_error = errno;
        // One exchange of the two names: the wallet's name holds the legacy file or the complete
        // new directory at every moment, and the legacy file ends under the staging name.
        const int exchanged{replaced ? ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, wallet_path.c_str(), RENAME_EXCHANGE) : -1};
        if (replaced && exchanged != 0) move_error = errno;
        const bool no_exchange{replaced && exchanged != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)};
        if (exchanged == 0) {
            // The exchange reaches the disk before the legacy file goes.
            (void)DirectoryCommit(wallet_path.parent_path());
            if (!Allowed(check, StorageMoveStep::DISCARD) || !fs::remove(staging, ec) || ec) {
                LogWarning("Unable to remove the replaced legacy file, now at %s", PathToUtf8String(staging));
            }
        } else if (!no_exchange) {
            replaced = false;
        } else {
            // A file system without the exchange: the legacy file must go before its name can
            // become a directory; the complete new database is already on the disk under the
            // staging name, and the backup beside it.
            replaced = fs::remove(legacy_file, ec) && !ec;
            move_error = replaced ? 0 : ec ? ec.value() : errno;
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
        if (move_error != 0) error += Untranslated(": " + WriteFailureCause(move_error));
        return nullptr;
    }
    if (!bare_file) discard_staging();
    // The new wallet directory of a bare file came from the staging folder, mark and all.
    if (bare_file) RemoveQuietly(wallet_path / STAGING_MARK);
    if (!DirectoryCommit(wallet_path.parent_path()) || (!bare_file && !DirectoryCommit(wallet_path))) {
        LogWarning("Unable to sync the wallet directory after moving %s to SQLite", PathToUtf8String(wallet_path));
    }

    bilingual_str open_error;
    std::unique_ptr<WalletDatabase> db{OpenExistingSQLite(wallet_path, open_error)};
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
    const util::Result<fs::path> wallet_dir{WalletDirectory()};
    if (!wallet_dir) {
        error = util::ErrorString(wallet_dir);
        return false;
    }
    const fs::path wallet_path{JoinAbsolutePath(*wallet_dir, PathFromUtf8String(m_name))};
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
    const bool spendable{!data.descriptor_key_managers.empty() || data.master_ext_key.m_key.IsValid()};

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

    for (auto& spkm : data.descriptor_key_managers) {
        const uint256 id{spkm->KeyManagerId()};
        if (m_spk_managers.contains(id)) {
            return util::Error{TranslateLiteral("Error: Duplicate descriptors created during migration. Your wallet may be corrupted.")};
        }
        AddKeyManager(id, std::move(spkm));
    }
    data.descriptor_key_managers.clear();

    LastWriteFailure() = 0;
    if (!batch.EraseRecordTypes(WALLET_LEGACY_RECORD_TYPES)) {
        bilingual_str refused{TranslateLiteral("Error: cannot remove legacy wallet records")};
        if (const int err{LastWriteFailure()}; err != 0) refused += Untranslated(": " + WriteFailureCause(err));
        return util::Error{refused};
    }
    m_script_manager_cache.EraseOwnersIf([&](const ScriptOwner& owner) { return owner.spkm == legacy; },
                                         /*remove_emptied=*/true);
    std::erase_if(m_spk_managers, [&](const auto& entry) { return entry.second.get() == legacy; });
    NewKeyManagerGeneration();
    // What the wallet owns is now what the descriptors say: no amount computed before holds.
    ClearCachedAmounts();
    m_external_spk_managers.clear();
    m_internal_spk_managers.clear();

    SetWalletFlagWithDB(batch, WALLET_FLAG_DESCRIPTORS);
    if (spendable && !IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        if (data.master_ext_key.m_key.IsValid()) {
            SetupDescriptorKeyManagersFromMasterKey(batch, data.master_ext_key);
        } else {
            SetupDescriptorKeyManagersFromNewSeed(batch);
        }
    }

    // A wallet that never saw a chain (made offline by the wallet tool) has no locator: the side
    // wallets then start without one too, and scan from the beginning.
    CBlockLocator locator;
    const bool has_locator{batch.GetDatabaseBatch().Exists(DBKeys::BESTBLOCK) ||
                           batch.GetDatabaseBatch().Exists(DBKeys::BESTBLOCK_NOMERKLE)};
    if (has_locator && !batch.ReadBestBlockLocator(locator)) {
        return util::Error{TranslateLiteral("Error: Unable to read wallet's best block locator record")};
    }

    struct SideWallet {
        std::shared_ptr<CWallet> wallet;
        std::unique_ptr<WalletBatch> batch;
    };
    // A side wallet's lock is held while its transaction is open, as every wallet's is; declared
    // first, the locks go after the batches.
    std::list<LockTypeFor<RecursiveMutex>> side_locks;
    std::vector<SideWallet> sides;
    const auto begin_side{[&](const std::shared_ptr<CWallet>& side) -> util::Result<void> {
        side_locks.emplace_back(side->m_wallet_mutex);
        auto side_batch{std::make_unique<WalletBatch>(side->GetWalletDatabase())};
        if (!side_batch->TxnBegin()) {
            return util::Error{tinyformat::formatBilingual("Error: database transaction cannot be executed for wallet %s",
                                                           side->GetName())};
        }
        sides.push_back({side, std::move(side_batch)});
        return {};
    }};
    if (data.watched_side_wallet) {
        if (auto res{begin_side(data.watched_side_wallet)}; !res) return res;
        CWallet& watch{*data.watched_side_wallet};
        LOCK(watch.m_wallet_mutex);
        watch.m_next_order_pos = m_next_order_pos;
        (void)sides.back().batch->WriteNextOrderPosition(m_next_order_pos);
        if (!sides.back().batch->WriteBestBlockLocator(locator)) {
            return util::Error{TranslateLiteral("Error: Unable to write watchonly wallet best block locator record")};
        }
    }
    if (data.solvable_side_wallet) {
        if (auto res{begin_side(data.solvable_side_wallet)}; !res) return res;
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
        if (data.watched_side_wallet) {
            CWallet& watch{*data.watched_side_wallet};
            WalletBatch& watch_batch{*sides.front().batch};
            LOCK(watch.m_wallet_mutex);
            if (watch.IsMineTransaction(*wtx.tx) || watch.HasOwnedInput(*wtx.tx)) {
                const bool inserted{watch.InsertLoadedRecord(txid, [&](CWalletTx& copy, bool new_tx) {
                    if (!new_tx) return false;
                    copy = wtx;
                    // Amounts computed by this wallet's ownership are not the side wallet's.
                    copy.ResetCachedAmounts();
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
        if (auto res{RemoveTxs(batch, leaving)}; !res) {
            return util::Error{TranslateLiteral("Error: Could not delete watchonly transactions. ") + util::ErrorString(res)};
        }
    }

    // Address book: an entry of a receiving address this wallet no longer owns moves to the first
    // side wallet that owns it; every other entry is copied to each side wallet and stays. Entries
    // that only say an output paid the destination are not records: each wallet marks its own
    // transactions' outputs, so they are neither copied nor counted.
    std::vector<OutputDestination> moved;
    for (const auto& [dest, entry] : m_address_book) {
        if (OnlyReceivedMark(entry)) continue;
        const bool transfer{entry.purpose == AddressPurpose::RECEIVE && IsMineDestination(dest) == ISMINE_NO};
        bool taken{false};
        for (SideWallet& side : sides) {
            LOCK(side.wallet->m_wallet_mutex);
            if (transfer && side.wallet->IsMineDestination(dest) == ISMINE_NO) continue;
            side.wallet->m_address_book[dest] = entry;
            side.wallet->NewAddressBookGeneration();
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
        if (!std::ranges::all_of(m_address_book, [](const auto& item) { return OnlyReceivedMark(item.second); })) {
            return util::Error{TranslateLiteral("Error: Not all address book records were migrated")};
        }
        // The leaving records go from memory only when the migration's database transaction commits.
        if (mapWallet.size() != leaving.size()) {
            return util::Error{TranslateLiteral("Error: Not all transaction records were migrated")};
        }
    }
    return {};
}

} // namespace wallet

// ---------------------------------------------------------------------------------------------
// The migration flow

namespace wallet {
namespace {

DatabaseOptions ReloadOptions()
{
    DatabaseOptions options;
    options.must_exist = true;
    return options;
}

/** Creates the side wallet `name` holding the descriptors, its folder recorded in the migration's
 *  `mark` and marked as a side wallet of the migration of `of`, and adds it to the node's
 *  load-on-startup setting. */
std::shared_ptr<CWallet> MakeSideWallet(CWallet& wallet, WalletContext& context, const fs::path& mark,
                                        const std::string& name, const std::string& of,
                                        const std::vector<std::pair<std::string, int64_t>>& descriptors,
                                        bilingual_str& error)
{
    uint64_t flags{WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_DESCRIPTORS};
    for (const uint64_t inherited : {WALLET_FLAG_AVOID_REUSE, WALLET_FLAG_KEY_ORIGIN_METADATA}) {
        if (wallet.IsWalletFlagSet(inherited)) flags |= inherited;
    }
    DatabaseOptions options;
    options.must_create = true;
    options.required_format = DatabaseFileFormat::Sqlite;
    // The folder is the migration's own: made here, where the migration's mark knew the name free,
    // and marked before anything goes in. A folder already there is never used, for the undo
    // removes what it finds in the side wallet's folder.
    const util::Result<fs::path> side_dir{ResolveWalletPath(name)};
    if (!side_dir) {
        error = tinyformat::formatBilingual("Wallet file creation failed: %s", util::ErrorString(side_dir).original);
        return nullptr;
    }
    const std::vector<std::string> free_names{ReadMarkLines(mark, SIDE_LINE_LABEL)};
    std::error_code ec;
    if (Exists(*side_dir) || std::find(free_names.begin(), free_names.end(), name) == free_names.end()) {
        error = tinyformat::formatBilingual("Wallet file creation failed: %s already exists", PathToUtf8String(*side_dir));
        return nullptr;
    }
    if (!fs::create_directories(*side_dir, ec) || ec) {
        error = tinyformat::formatBilingual("Wallet file creation failed: unable to make %s", PathToUtf8String(*side_dir));
        return nullptr;
    }
    // Recorded before anything goes in: from here the folder is the migration's, whatever a kill
    // leaves of it, and no folder made later under its name is.
    const std::optional<util::FileIdentity> identity{util::FileIdentity::FolderAt(*side_dir)};
    const std::string token{tinyformat::formatString("%016x", FastRandomContext{}.RandomU64())};
    if (!identity || !AppendMarkLine(mark, MarkText(MADE_LABEL, identity->NodeText(':') + " " + token + " " + name)) ||
        !WriteMarkFile(*side_dir / SIDE_MARK, MarkText(SIDE_LABEL, of) + MarkText(MADE_LABEL, token))) {
        (void)fs::remove(*side_dir, ec);
        error = tinyformat::formatBilingual("Wallet file creation failed: unable to write in %s", PathToUtf8String(*side_dir));
        return nullptr;
    }
    DatabaseStatus status;
    bilingual_str open_error;
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(*side_dir, options, status, open_error)};
    if (!database) {
        // What the refused creation left goes before the mark, which shows the next open whose it is.
        (void)RemoveMadeFolder(*side_dir, SIDE_MARK);
        error = tinyformat::formatBilingual("Wallet file creation failed: %s", open_error.original);
        return nullptr;
    }
    WalletContext empty_context;
    empty_context.args = context.args;
    bilingual_str create_error;
    std::vector<bilingual_str> warnings;
    std::shared_ptr<CWallet> side{CWallet::Create(empty_context, name, std::move(database), flags, create_error, warnings)};
    if (!side) {
        error = TranslateLiteral("Error: Failed to create new watchonly wallet");
        return nullptr;
    }
    {
        LOCK(side->m_wallet_mutex);
        for (const auto& [text, creation_time] : descriptors) {
            FlatSigningProvider keys;
            std::string parse_error;
            std::vector<std::unique_ptr<Descriptor>> descs{ParseDescriptor(text, keys, parse_error, /*require_checksum=*/true)};
            // A script must never be dropped silently: a descriptor that does not come back as
            // one plain descriptor stops the migration, naming it.
            if (descs.size() != 1 || descs.front()->IsRange()) {
                error = tinyformat::formatBilingual("Error: the migrated descriptor %s cannot be stored: %s", text,
                                                    descs.empty() ? parse_error : std::string{"it is not one plain descriptor"});
                return nullptr;
            }
            WalletDescriptor desc{std::move(descs.front()), creation_time, 0, 0, 0};
            (void)side->AddOrUpdateWalletDescriptor(desc, keys, "", /*internal=*/false);
        }
    }
    if (context.chain) UpdateLoadOnStartupSetting(*context.chain, name, true, warnings);
    return side;
}

/** Creates the side wallets (named `sides`, their marks naming the migration of `of`) and applies
 *  the migration data to the wallet in one transaction. */
bool DoMigration(CWallet& wallet, WalletContext& context, const fs::path& mark, const std::vector<std::string>& sides,
                 const std::string& of, bilingual_str& error, MigrationResult& res)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    std::optional<MigrationData> data{wallet.GetDescriptorsForLegacy(error)};
    if (!data) return false;
    if (!data->watched_descriptors.empty()) {
        wallet.WalletLogPrintf("Making a new watchonly wallet containing the watched scripts\n");
        data->watched_side_wallet = MakeSideWallet(wallet, context, mark, sides.at(0), of, data->watched_descriptors, error);
        if (!data->watched_side_wallet) return false;
        res.watched_side_wallet = data->watched_side_wallet;
    }
    if (!data->solvable_descriptors.empty()) {
        wallet.WalletLogPrintf("Making a new watchonly wallet containing the unwatched solvable scripts\n");
        data->solvable_side_wallet = MakeSideWallet(wallet, context, mark, sides.at(1), of, data->solvable_descriptors, error);
        if (!data->solvable_side_wallet) return false;
        res.solvable_side_wallet = data->solvable_side_wallet;
    }
    return RunWithinTxn(wallet.GetWalletDatabase(), "apply migration process", [&](WalletBatch& batch) {
        AssertLockHeld(wallet.m_wallet_mutex);
        util::Result<void> applied{wallet.ApplyMigrationData(batch, *data)};
        if (!applied) {
            error = util::ErrorString(applied);
            return false;
        }
        wallet.WalletLogPrintf("Wallet migration complete.\n");
        return true;
    });
}

/** Whether the node is stopping: a load it cut short is answered with the stop and what it left,
 *  not with the bare "Error loading". */
bool NodeStopping(const WalletContext& context)
{
    return context.chain && context.chain->shutdownRequested();
}

/** Whether the wallet `name` leads, at this moment, to the data file `wallet` has open. */
bool NameLeadsToOpenFile(const CWallet& wallet, const std::string& name)
{
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) return false;
    std::error_code ec;
    const fs::path data_file{fs::is_regular_file(*path, ec) ? *path : *path / "wallet.dat"};
    return wallet.GetWalletDatabase().PathLeadsToOpenFile(data_file);
}

/** Loads the wallet `name` into the node's context when the name leads to the file `own` (the one
 *  that was unloaded), and only then: a wallet whose name leads elsewhere now (its folder swapped,
 *  renamed or replaced meanwhile) is left unloaded, nothing is loaded in its place, and the error
 *  says so and where its file was. */
std::shared_ptr<CWallet> LoadOwnFile(WalletContext& context, const std::string& name, const util::FileIdentity& own,
                                     const std::string& own_path, bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    const auto left_unloaded{[&] {
        error = tinyformat::formatBilingual("The wallet \"%s\" was left unloaded: its file %s is no longer where its name "
                                            "leads (moved, renamed or replaced meanwhile), and what is there now is not "
                                            "loaded in its place. Load the wallet from where its file is now.",
                                            name, own_path);
        LogWarning("%s", error.original);
        return nullptr;
    }};
    if (!WalletFileIdentity(name).SameNodeAs(own)) return left_unloaded();
    DatabaseStatus status;
    std::shared_ptr<CWallet> wallet{LoadWalletByName(context, name, std::nullopt, ReloadOptions(), status, error, warnings)};
    if (!wallet) return nullptr;
    // Swapped between the look and the load: what was loaded is not the wallet, and goes again.
    if (const std::optional<util::FileIdentity> loaded{wallet->GetWalletDatabase().OpenFileIdentity()};
        !loaded || !loaded->SameNodeAs(own)) {
        std::vector<bilingual_str> unload_warnings;
        if (RemoveWalletFromContext(context, wallet, std::nullopt, unload_warnings)) UnloadWalletAndWait(std::move(wallet));
        return left_unloaded();
    }
    return wallet;
}

/** Releases the wallet object and loads the wallet of its name into the node's context: the file
 *  the object had open, or the one the migration put back in its place (`put_back`), and only that
 *  (`LoadOwnFile`). */
bool ReloadIntoContext(WalletContext& context, std::shared_ptr<CWallet>& wallet, bilingual_str& error,
                       std::vector<bilingual_str>& warnings, const std::optional<util::FileIdentity>& put_back = std::nullopt)
{
    Assert(wallet.use_count() == 1, "to_reload.use_count() == 1");
    const std::string name{wallet->GetName()};
    const std::string own_path{wallet->GetWalletDatabase().FilePath()};
    const std::optional<util::FileIdentity> own{put_back ? put_back : wallet->GetWalletDatabase().OpenFileIdentity()};
    wallet.reset();
    if (own) {
        wallet = LoadOwnFile(context, name, *own, own_path, error, warnings);
    } else {
        DatabaseStatus status;
        wallet = LoadWalletByName(context, name, std::nullopt, ReloadOptions(), status, error, warnings);
    }
    if (!wallet) {
        LogError("Failed to load wallet '%s' after migration. Rolling back migration to preserve consistency. Error cause: %s\n",
                 name, error.original);
        return false;
    }
    return true;
}

} // namespace

util::Result<MigrationResult> MigrateLegacyToDescriptor(std::shared_ptr<CWallet> wallet, const SecureString& passphrase,
                                                        WalletContext& context, bool was_loaded,
                                                        const StorageMoveCheck& check)
{
    MigrationResult res;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    const std::string name{wallet->GetName()};
    t_migrating = true;
    const auto migrated{[](void*) { t_migrating = false; }};
    const std::unique_ptr<void, decltype(migrated)> migrating{&t_migrating, migrated};
    // The legacy file as the migration's own undo put it back, when it did.
    std::optional<util::FileIdentity> put_back;
    const auto give_up{[&](bilingual_str message) -> util::Result<MigrationResult> {
        if (was_loaded && wallet) {
            bilingual_str reload_error;
            if (!ReloadIntoContext(context, wallet, reload_error, warnings, put_back)) {
                return util::Error{message + Untranslated(" The wallet was unloaded, and loading it again failed: ") + reload_error};
            }
        }
        return util::Error{std::move(message)};
    }};

    if (wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        return give_up(TranslateLiteral("Error: This wallet is already a descriptor wallet"));
    }
    // Refused before the backup: a migration whose result no load would accept must not start.
    if (const LegacyDataSPKM* legacy{wallet->GetLegacyKeyData()}) {
        if (util::Result<void> migratable{legacy->CheckMigratable()}; !migratable) return give_up(util::ErrorString(migratable));
    }
    wallet->m_shutdown_chain = context.chain;
    // The side wallets and the backup are named after the wallet, never after the spelling of its path.
    const std::string canonical{CanonicalWalletName(name)};
    const std::vector<std::string> sides{SideWalletNames(canonical)};
    const std::string prefix{canonical.empty() ? std::string{"default_wallet"}
                                               : PathToUtf8String(PathFromUtf8String(canonical).filename())};
    const fs::path legacy_file{fs::absolute(PathFromUtf8String(wallet->GetWalletDatabase().FilePath()))};
    // A backup of an earlier attempt in the same second is the user's too: the next free name.
    std::string backup_name{tinyformat::formatString("%s_%d.legacy.bak", prefix, NodeTimeSeconds())};
    for (int attempt{1}; attempt < 100; ++attempt) {
        res.backup_path = fs::path{legacy_file.parent_path()} / PathFromUtf8String(backup_name);
        if (!Exists(res.backup_path) && !Exists(CopyTemporaryOf(res.backup_path))) break;
        backup_name = tinyformat::formatString("%s_%d-%d.legacy.bak", prefix, NodeTimeSeconds(), attempt);
    }

    // From here a cut-off migration is finished or undone at the next load, by this mark, written
    // before anything else; every name it makes known must be free, or what is there would be
    // taken for the migration's and removed.
    const fs::path mark{BesideMark(legacy_file)};
    const std::string file_name{PathToUtf8String(legacy_file.filename())};
    const auto in_the_way{[&](const fs::path& taken) {
        return give_up(tinyformat::formatBilingual("Error: %s is in the way of the migration; move it elsewhere first",
                                                   PathToUtf8String(taken)));
    }};
    if (Exists(mark) && !IsCutShortMark(mark, MarkText(MIGRATION_LABEL, file_name))) return in_the_way(mark);
    for (const fs::path& taken : {res.backup_path, CopyTemporaryOf(res.backup_path), CopyTemporaryOf(legacy_file),
                                  CopyTemporaryOf(StagingOf(legacy_file))}) {
        if (Exists(taken)) return in_the_way(taken);
    }
    const util::Result<fs::path> wallet_dir{WalletDirectory()};
    if (!wallet_dir) return give_up(util::ErrorString(wallet_dir));
    const fs::path wallet_path{JoinAbsolutePath(*wallet_dir, PathFromUtf8String(name))};
    const bool bare{legacy_file != SQLiteDataFilePath(wallet_path)};
    std::error_code canonical_ec;
    const std::string canonical_path{PathToUtf8String(fs::weakly_canonical(bare ? legacy_file : fs::path{legacy_file.parent_path()}, canonical_ec))};
    std::string mark_text{MarkText(MIGRATION_LABEL, file_name) + MarkText(BACKUP_LABEL, backup_name) +
                          MarkText(KIND_LABEL, std::string{bare ? FILE_KIND : FOLDER_KIND}) + MarkText(PATH_LABEL, canonical_path)};
    for (const std::string& side : sides) {
        const util::Result<fs::path> side_path{ResolveWalletPath(side)};
        if (side_path && !Exists(*side_path)) mark_text += MarkText(SIDE_LINE_LABEL, side);
    }
    if (!WriteMarkFile(mark, mark_text)) {
        const int err{errno};
        return give_up(tinyformat::formatBilingual("Error: Unable to write %s for the migration: %s", PathToUtf8String(mark),
                                                   err != 0 ? WriteFailureCause(err) : std::string{"unknown error"}));
    }
    std::string copy_error;
    if (!CopyFileDurably(legacy_file, res.backup_path, CopyTemporaryOf(res.backup_path), copy_error)) {
        // The copy's text says which step failed; the system's error says why, where the text does not.
        if (const int err{errno}; err != 0 && copy_error.find(std::generic_category().message(err)) == std::string::npos) {
            copy_error += ": " + WriteFailureCause(err);
        }
        LogWarning("Unable to copy %s to %s: %s", PathToUtf8String(legacy_file), PathToUtf8String(res.backup_path), copy_error);
        RemoveQuietly(mark);
        return give_up(TranslateLiteral("Error: Unable to make a backup of your wallet") + Untranslated(": " + copy_error));
    }
    LogInfo("copied %s to %s\n", PathToUtf8String(legacy_file), PathToUtf8String(res.backup_path));
    if (wallet->HasMasterKeys() && wallet->IsMasterKeyAbsent() && !wallet->UnlockWithPassphrase(passphrase)) {
        RemoveQuietly(mark);
        if (passphrase.find('\0') != SecureString::npos) {
            return give_up(Untranslated(
                "Error: Wallet decryption failed, the wallet passphrase entered was incorrect. The passphrase contains a "
                "null character (ie - a zero byte). If this passphrase was set with a version of this software prior to "
                "25.0, please try again with only the characters up to — but not including — the first null character."));
        }
        return give_up(Untranslated("Error: Wallet decryption failed, the wallet passphrase was not provided or was incorrect."));
    }

    bool converted;
    bool success{false};
    bool empty_main{false};
    {
        LOCK(wallet->m_wallet_mutex);
        converted = wallet->ConvertStorageToSQLite(error, check);
    }
    // With the storage move staged, a failure there leaves the legacy file whole: the wallet is
    // given up like after any other early failure.
    if (!converted) {
        if (LegacyFileHome(legacy_file, wallet_path, bare)) {
            RemoveQuietly(mark);
        } else {
            // The storage moved but its new file could not be opened: the legacy file comes back
            // now, or at the next load, which finds the mark.
            RecoverMigrationOf(canonical, wallet_path, legacy_file, bare, context.chain);
            put_back = util::FileIdentity::Of(legacy_file);
        }
        return give_up(error);
    }
    {
        LOCK(wallet->m_wallet_mutex);
        const fs::path new_dir{fs::absolute(PathFromUtf8String(wallet->GetWalletDatabase().FilePath())).parent_path()};
        const fs::path moved_backup{new_dir / fs::path{res.backup_path.filename()}};
        if (moved_backup != res.backup_path) {
            std::error_code ec;
            fs::rename(res.backup_path, moved_backup, ec);
            if (!ec) res.backup_path = moved_backup;
        }
        if (wallet->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET)) {
            wallet->SetWalletFlag(WALLET_FLAG_DESCRIPTORS);
            success = true;
        } else {
            success = DoMigration(*wallet, context, mark, sides, canonical_path, error, res);
            empty_main = wallet->GetAllKeyManagers().empty();
        }
    }

    std::set<fs::path> files_to_remove;
    std::set<fs::path> dirs_to_remove;
    const auto track_for_cleanup{[&](CWallet& w) {
        for (const fs::path& file : w.GetWalletDatabase().ListFiles()) files_to_remove.insert(file);
        if (w.GetName() != name) {
            const fs::path dir{fs::path{PathFromUtf8String(w.GetWalletDatabase().FilePath())}.parent_path()};
            dirs_to_remove.insert(dir);
        }
    }};

    bool stopped{false};
    if (success) {
        if (empty_main) {
            const std::vector<fs::path> files{wallet->GetWalletDatabase().ListFiles()};
            wallet.reset();
            for (const fs::path& file : files) {
                std::error_code ec;
                fs::remove(file, ec);
            }
        }
        LogInfo("Loading new wallets after migration...\n");
        for (std::shared_ptr<CWallet>* held : {&wallet, &res.watched_side_wallet, &res.solvable_side_wallet}) {
            if (!*held) continue;
            track_for_cleanup(**held);
            std::shared_ptr<CWallet> reloading{std::move(*held)};
            if (!ReloadIntoContext(context, reloading, error, warnings)) {
                // The stop, not the load it cut short, is what the answer names once the roll-back is done.
                if (NodeStopping(context)) {
                    error = Untranslated("Error: the migration was stopped by a shutdown request while its wallets were "
                                         "being loaded");
                    stopped = true;
                }
                success = false;
                break;
            }
            if (!res.wallet) {
                res.wallet_name = reloading->GetName();
                res.wallet = std::move(reloading);
            } else {
                *held = std::move(reloading);
            }
        }
        if (success) {
            // Only once every wallet is in place: a roll-back puts the legacy file back beside its
            // environment, whose log the file may still need.
            const bool retired{RetireLegacyEnvironment(legacy_file)};
            // What the storage move could not remove (the staging folder, a bare file's staging mark
            // in its new folder), a side wallet's mark, or an old log that still holds the legacy
            // wallet's keys, stays known by the mark, and goes at the next load; the mark goes last.
            const bool sides_clear{ClearSideWallets(canonical, mark, /*remove_wallets=*/false)};
            const bool staging_gone{StagingGone(legacy_file) && (!bare || RemoveQuietly(wallet_path / STAGING_MARK))};
            if (!retired) {
                LogWarning("The old environment of %s may still hold its keys; the next load of the wallet retires it", PathToUtf8String(legacy_file));
            }
            if (!staging_gone || !sides_clear) {
                LogWarning("Unable to remove what the migration of %s left; the next load of the wallet removes it",
                           PathToUtf8String(legacy_file));
            }
            if (retired && staging_gone && sides_clear) RemoveQuietly(mark);
            return res;
        }
    }

    // Roll back: every wallet the migration holds goes, the main one too when it was already
    // reloaded (it must be out of the context, and gone, before its files are deleted).
    std::vector<std::shared_ptr<CWallet>> held;
    for (std::shared_ptr<CWallet>* w : {&res.wallet, &wallet, &res.watched_side_wallet, &res.solvable_side_wallet}) {
        if (*w) held.push_back(std::move(*w));
    }
    for (const auto& w : held) {
        track_for_cleanup(*w);
        // A side wallet made but never loaded was put in the start-up list all the same.
        if (w->GetName() != name && context.chain) UpdateLoadOnStartupSetting(*context.chain, w->GetName(), false, warnings);
    }
    for (auto& w : held) {
        if (FindLoadedWallet(context, w->GetName()) == w) {
            const bool side{w->GetName() != name};
            if (!RemoveWalletFromContext(context, w, side ? std::optional<bool>{false} : std::nullopt, warnings)) {
                error += TranslateLiteral("\nUnable to cleanup failed migration");
                return util::Error{error};
            }
        } else {
            Assert(w.use_count() == 1);
        }
        UnloadWalletAndWait(std::move(w));
    }
    for (const fs::path& file : files_to_remove) {
        std::error_code ec;
        fs::remove(file, ec);
    }
    for (const fs::path& dir : dirs_to_remove) {
        std::error_code ec;
        // A side wallet's mark goes last, once nothing else is left: a folder that keeps a file keeps
        // what shows the next open that the migration made it.
        bool only_mark{true};
        for (const auto& entry : fs::directory_iterator(dir, ec)) only_mark &= entry.path().filename() == SIDE_MARK;
        if (!ec && only_mark && (!Exists(dir / SIDE_MARK) || RemoveQuietly(dir / SIDE_MARK)) && fs::is_empty(dir, ec) && !ec) {
            fs::remove(dir, ec);
        } else {
            LogInfo("Failed migration cleanup: Directory %s is not empty; leaving it alone\n", PathToUtf8String(dir));
        }
    }
    bilingual_str restore_error;
    DatabaseStatus status;
    std::shared_ptr<CWallet> restored;
    if (bare) {
        // A bare file comes back as the bare file it was, not as a wallet folder of its name: the
        // undo of an interrupted migration does exactly that, from the mark.
        RecoverMigrationOf(canonical, wallet_path, legacy_file, /*bare=*/true, context.chain);
        if (Exists(mark) || !IsBDBFile(legacy_file)) {
            restore_error = tinyformat::formatBilingual("Error: Unable to put %s back; the next load of the wallet tries again",
                                                        PathToUtf8String(legacy_file));
        } else {
            res.backup_path = fs::path{legacy_file.parent_path()} / fs::path{res.backup_path.filename()};
            if (was_loaded) {
                restored = LoadWalletByName(context, name, std::nullopt, ReloadOptions(), status, restore_error, warnings);
            }
        }
    } else {
        restored = RestoreWallet(context, res.backup_path, name, std::nullopt, status, restore_error, warnings,
                                 /*load_after_restore=*/was_loaded);
    }
    if (!restore_error.empty()) {
        // The mark stays: the next load tries again.
        if (stopped) error += Untranslated(". ");
        error += restore_error + TranslateLiteral("\nUnable to restore backup of wallet.");
        return util::Error{error};
    }
    RemoveQuietly(mark);
    Assert(was_loaded == (restored != nullptr), "was_loaded == wallet_reloaded");
    if (stopped) {
        error += Untranslated("; it was undone, and the wallet is left as it was, a legacy wallet. The node is shutting "
                              "down.");
    }
    return util::Error{error};
}

util::Result<MigrationResult> MigrateLegacyWalletByName(const std::string& typed_name, const SecureString& passphrase,
                                                        WalletContext& context, const StorageMoveCheck& check)
{
    // A refusal this thread met before the command is not the command's to name.
    LastWriteFailure() = 0;
    if (const util::Result<fs::path> dir{WalletDirectory()}; !dir) return util::Error{util::ErrorString(dir)};
    // What an interrupted migration of an unloaded wallet left is settled before the wallet is
    // claimed: undoing it puts another file (the legacy one again) under the name, which is then
    // the file claimed and migrated. The settling holds the claims it needs itself.
    if (!FindLoadedWalletByFile(context, typed_name)) {
        if (util::Result<void> recovered{RecoverInterruptedMigration(typed_name, context.chain, &context, /*wait=*/false)}; !recovered) {
            return util::Error{util::ErrorString(recovered)};
        }
    }
    // Held to the end, reload and restore included: nothing else adds, removes or migrates the
    // wallet meanwhile. It is the claim of the file the name leads to, or of the loaded wallet's
    // own file, and only that file is migrated.
    const util::Result<WalletClaim> claim{WalletClaim::Try(context, typed_name, WalletClaimKind::MIGRATING)};
    if (!claim) return util::Error{util::ErrorString(claim)};
    // Every spelling of the wallet's path (the default wallet's "wallet.dat" among them) migrates
    // the wallet it is, under its canonical name: a bare file's name must never turn the default
    // wallet into a folder, nor "lw/" put the side wallets inside the wallet's own folder.
    std::string name{CanonicalWalletName(typed_name)};
    // Loaded under whichever spelling: it comes back under its canonical name. Everything that could
    // refuse the migration is asked before the wallet is unloaded.
    std::shared_ptr<CWallet> loaded{FindLoadedWalletByFile(context, typed_name)};
    if (loaded) {
        if (loaded->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
            return util::Error{TranslateLiteral("Error: This wallet is already a descriptor wallet")};
        }
        // The name is resolved from the wallet's own file: the path it was opened at, else its
        // name, else the spelling, whichever still leads there. What a path leads to now instead
        // (a link repointed, the folder renamed, moved or deleted) is never migrated in its place.
        const std::string own_path{loaded->GetWalletDatabase().FilePath()};
        const auto own_name{[&]() -> std::optional<std::string> {
            for (const std::string& spelling : {own_path, loaded->GetName(), typed_name}) {
                const std::string candidate{CanonicalWalletName(spelling)};
                if (NameLeadsToOpenFile(*loaded, candidate)) return candidate;
            }
            return std::nullopt;
        }()};
        if (!own_name) return util::Error{WalletFileMovedError(own_path)};
        name = *own_name;
    }
    // The side wallets too, from before they are made until they are loaded or removed.
    std::vector<WalletClaim> side_claims;
    for (const std::string& side_name : SideWalletNames(name)) {
        util::Result<WalletClaim> side{WalletClaim::Try(context, side_name, WalletClaimKind::MIGRATING)};
        if (!side) return util::Error{util::ErrorString(side)};
        side_claims.push_back(std::move(*side));
    }
    if (!loaded) {
        util::Result<fs::path> path{ResolveWalletPath(name)};
        if (!path) return util::Error{util::ErrorString(path)};
        std::error_code ec;
        const fs::file_status st{fs::status(*path, ec)};
        if (ec || st.type() == fs::file_type::not_found) return util::Error{TranslateLiteral("Error: Wallet does not exist")};
        if (!IsBDBFile(BerkeleyDataFilePath(*path))) {
            return util::Error{TranslateLiteral("Error: This wallet is already a descriptor wallet")};
        }
    }
    // A data file with another name (a hard link) would stay a legacy wallet with every old key
    // under that name, whatever the migration makes of this one.
    if (const util::Result<fs::path> path{ResolveWalletPath(name)}) {
        const fs::path data_file{BerkeleyDataFilePath(*path)};
        struct stat st;
        if (::lstat(data_file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
            return util::Error{tinyformat::formatBilingual(
                "Error: The wallet file \"%s\" has %u names (hard links): migrating it would leave each other name a "
                "legacy wallet with every old key. Remove the other names first; nothing was migrated.",
                PathToUtf8String(data_file), static_cast<unsigned long long>(st.st_nlink))};
        }
    }
    const bool was_loaded{loaded != nullptr};
    const std::string loaded_path{was_loaded ? loaded->GetWalletDatabase().FilePath() : std::string{}};
    if (loaded) {
        std::vector<bilingual_str> warnings;
        if (!RemoveWalletFromContext(context, loaded, std::nullopt, warnings)) {
            return util::Error{TranslateLiteral("Unable to unload the wallet before migrating")};
        }
        UnloadWalletAndWait(std::move(loaded));
    }
    // A refusal after the unload puts the wallet back, from its own file only.
    const auto refuse{[&](bilingual_str message) -> util::Result<MigrationResult> {
        if (!was_loaded) return util::Error{std::move(message)};
        if (!WalletFileIdentity(name).SameNodeAs(claim->Identity())) {
            return util::Error{message + Untranslated(" The wallet was unloaded and is not loaded again.")};
        }
        bilingual_str reload_error;
        std::vector<bilingual_str> warnings;
        if (!LoadOwnFile(context, name, claim->Identity(), loaded_path, reload_error, warnings)) {
            return util::Error{message + Untranslated(" The wallet was unloaded, and loading it again failed: ") +
                               reload_error};
        }
        return util::Error{std::move(message)};
    }};
    const auto moved{[&] {
        if (was_loaded) return WalletFileMovedError(loaded_path);
        return tinyformat::formatBilingual("Error: The file of the wallet \"%s\" changed as its migration began (moved, "
                                           "renamed, replaced, or a link on its path repointed); nothing was migrated.",
                                           typed_name);
    }};
    WalletContext empty_context;
    empty_context.args = context.args;
    DatabaseOptions options;
    options.must_exist = true;
    options.required_format = DatabaseFileFormat::BerkeleyReadOnly;
    DatabaseStatus status;
    bilingual_str error;
    std::unique_ptr<WalletDatabase> database;
    try {
        database = OpenWalletDatabaseByName(name, options, status, error);
    } catch (const std::exception& e) {
        error = Untranslated(e.what());
    }
    if (!database) {
        // A file left undetached by the close just before (the unload), which the disk refused: that
        // refusal is why, and is named before the wallet is loaded again.
        if (error.original.find(LSNS_NOT_RESET) != std::string::npos) {
            if (const int err{LastWriteFailure()}; err != 0) error += Untranslated(". Its last close was refused: " + WriteFailureCause(err) + ".");
        }
        return refuse(Untranslated("Wallet file verification failed.") + Untranslated(" ") + error);
    }
    // What was read is the claimed file, or the path changed in between.
    const std::optional<util::FileIdentity> opened{database->OpenFileIdentity()};
    if (!opened || !opened->SameNodeAs(claim->Identity())) {
        database.reset();
        return refuse(moved());
    }
    std::vector<bilingual_str> warnings;
    std::shared_ptr<CWallet> wallet{CWallet::Create(empty_context, name, std::move(database), 0, error, warnings,
                                                    WalletSetup::EXISTING)};
    if (!wallet) return refuse(Untranslated("Wallet loading failed.") + Untranslated(" ") + error);
    return MigrateLegacyToDescriptor(std::move(wallet), passphrase, context, was_loaded, check);
}

namespace {
/** Whether the SQLite wallet at `wallet_path` holds the migration's commit (the descriptor flag);
 *  nullopt when it cannot be read. */
std::optional<bool> MigrationCommitted(const fs::path& wallet_path)
{
    bilingual_str error;
    std::unique_ptr<WalletDatabase> db{OpenExistingSQLite(wallet_path, error)};
    if (!db) return std::nullopt;
    uint64_t flags{0};
    bool committed;
    {
        auto batch{db->CreateBatch()};
        committed = batch->Read(DBKeys::FLAGS, flags) && (flags & WALLET_FLAG_DESCRIPTORS) != 0;
    }
    db->CloseFile();
    return committed;
}

void RemoveJournalsOf(const fs::path& legacy_file)
{
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const fs::path journal{WithSuffix(legacy_file, suffix)};
        if (Exists(journal)) RemoveQuietly(journal);
    }
}

/** Each step is decided from what is on disk, and the mark stays until the wallet is whole under
 *  its name, so that a recovery cut off at any point is taken up by the next. */
void RecoverMigrationOf(const std::string& name, const fs::path& guessed_wallet_path, const fs::path& legacy_file,
                        bool guessed_bare, interfaces::Chain* chain)
{
    const fs::path mark{BesideMark(legacy_file)};
    const std::string file_name{PathToUtf8String(legacy_file.filename())};
    if (IsCutShortMark(mark, MarkText(MIGRATION_LABEL, file_name))) {
        // Cut short before the migration made anything.
        RemoveQuietly(mark);
        return;
    }
    if (!MarkNames(mark, MIGRATION_LABEL, file_name)) return;
    // The mark says what was migrated; only a mark of an earlier version leaves it to where it lies.
    const std::optional<std::string> kind{ReadMarkLine(mark, KIND_LABEL)};
    if (kind && *kind != FOLDER_KIND && *kind != FILE_KIND) {
        LogWarning("Leaving the interrupted migration of %s alone: its mark %s says it migrated a %s",
                   PathToUtf8String(legacy_file), PathToUtf8String(mark), *kind);
        return;
    }
    const bool bare{kind ? *kind == FILE_KIND : guessed_bare};
    const fs::path wallet_path{kind ? (bare ? legacy_file : fs::path{legacy_file.parent_path()}) : guessed_wallet_path};
    LogInfo("Recovering the interrupted migration of %s (%s)\n", PathToUtf8String(legacy_file),
            ReadMarkLine(mark, PATH_LABEL).value_or(PathToUtf8String(wallet_path)));
    const fs::path folder{legacy_file.parent_path()};
    const std::optional<std::string> backup_name{ReadMarkLine(mark, BACKUP_LABEL)};
    // An empty name is no file of the folder either: such a mark is left, with its wallet, as it is.
    if (backup_name && !IsPlainFileName(*backup_name)) {
        LogWarning("Leaving the interrupted migration of %s alone: its mark %s names the backup %s, which is not a "
                   "file of that folder", PathToUtf8String(legacy_file), PathToUtf8String(mark), *backup_name);
        return;
    }
    std::error_code ec;
    const fs::path staging{StagingOf(legacy_file)};
    // The copies' temporary files were named before they were made: what is there is the migration's.
    std::vector<fs::path> temporaries{CopyTemporaryOf(legacy_file), CopyTemporaryOf(staging)};
    if (backup_name) temporaries.push_back(CopyTemporaryOf(folder / PathFromUtf8String(*backup_name)));
    for (const fs::path& temporary : temporaries) {
        if (fs::is_regular_file(fs::symlink_status(temporary, ec))) RemoveQuietly(temporary);
    }
    // The staging folder's name was free when the mark was written: a folder there is the
    // migration's, marked or cut off before its mark.
    if (fs::is_directory(fs::symlink_status(staging, ec))) {
        if (bare && !Exists(wallet_path) && IsSQLiteFile(SQLiteDataFilePath(staging))) {
            // Without an exchange of names the bare legacy file went before the new directory
            // took its name: the staging folder is the wallet now.
            fs::rename(staging, wallet_path, ec);
            if (!ec) RemoveQuietly(wallet_path / STAGING_MARK);
        } else if (!RemoveMadeFolder(staging, STAGING_MARK)) {
            ec = std::make_error_code(std::errc::directory_not_empty);
        }
        if (ec) {
            LogWarning("Unable to remove %s, left by an interrupted migration: %s", PathToUtf8String(staging), ec.message());
            return;
        }
    }
    // A bare file's exchange leaves the new directory under the wallet's name and the legacy file
    // under the staging name; so does an undo from the backup until its last step.
    const bool legacy_at_staging{bare && fs::is_regular_file(fs::symlink_status(staging, ec)) && IsBDBFile(staging)};
    if (LegacyFileHome(legacy_file, wallet_path, bare)) {
        // Never moved, or put back: what is left goes (a journal beside the file is that of the
        // SQLite file that an undo replaced).
        if (!bare) RemoveJournalsOf(legacy_file);
        if (ClearSideWallets(name, mark, /*remove_wallets=*/true, chain)) RemoveQuietly(mark);
        return;
    }
    const bool moved{fs::is_directory(fs::symlink_status(wallet_path, ec)) && IsSQLiteFile(SQLiteDataFilePath(wallet_path))};
    if (moved) {
        const std::optional<bool> committed{MigrationCommitted(wallet_path)};
        if (!committed) {
            LogWarning("Unable to read %s to recover its interrupted migration", PathToUtf8String(wallet_path));
            return;
        }
        if (*committed) {
            if (!StagingGone(legacy_file)) return;
            if (bare && !RemoveQuietly(wallet_path / STAGING_MARK)) return;
            // The mark is the only record that the old log may hold the legacy wallet's keys.
            if (!RetireLegacyEnvironment(legacy_file)) return;
            if (!ClearSideWallets(name, mark, /*remove_wallets=*/false)) return;
            RemoveQuietly(mark);
            LogInfo("Finished the interrupted migration of %s\n", PathToUtf8String(legacy_file));
            return;
        }
    }
    // The migration never committed (or an undo was cut off): the legacy file comes back, from
    // where the exchange put it or from the migration's backup (in the new directory or beside the
    // legacy file).
    fs::path source{staging};
    if (!legacy_at_staging) {
        source.clear();
        for (const fs::path& dir : {wallet_path, folder}) {
            if (backup_name && IsBDBFile(dir / PathFromUtf8String(*backup_name))) {
                source = dir / PathFromUtf8String(*backup_name);
                break;
            }
        }
        if (source.empty()) {
            LogWarning("Unable to undo the interrupted migration of %s: its backup is gone", PathToUtf8String(legacy_file));
            return;
        }
    }
    std::string copy_error;
    if (!bare) {
        if (!CopyFileDurably(source, legacy_file, CopyTemporaryOf(legacy_file), copy_error)) {
            LogWarning("Unable to undo the interrupted migration of %s: %s", PathToUtf8String(legacy_file), copy_error);
            return;
        }
        RemoveJournalsOf(legacy_file);
    } else {
        if (!legacy_at_staging) {
            // The backup is the user's file: it moves beside the directory before that goes.
            const fs::path kept{folder / fs::path{source.filename()}};
            if (source != kept) {
                if (Exists(kept)) {
                    LogWarning("Unable to undo the interrupted migration of %s: %s is in the way", PathToUtf8String(legacy_file),
                               PathToUtf8String(kept));
                    return;
                }
                fs::rename(source, kept, ec);
                if (ec) return;
            }
            if (!CopyFileDurably(kept, staging, CopyTemporaryOf(staging), copy_error)) {
                LogWarning("Unable to undo the interrupted migration of %s: %s", PathToUtf8String(legacy_file), copy_error);
                return;
            }
        } else if (backup_name) {
            const fs::path inside{wallet_path / PathFromUtf8String(*backup_name)};
            const fs::path kept{folder / PathFromUtf8String(*backup_name)};
            if (Exists(inside) && !Exists(kept)) {
                fs::rename(inside, kept, ec);
                if (ec) return;
            }
        }
        if (Exists(wallet_path) && !RemoveMadeFolder(wallet_path, STAGING_MARK)) {
            LogWarning("Unable to undo the interrupted migration of %s: %s holds more than the migration made",
                       PathToUtf8String(legacy_file), PathToUtf8String(wallet_path));
            return;
        }
        fs::rename(staging, wallet_path, ec);
        if (ec) return;
        (void)DirectoryCommit(folder);
    }
    if (ClearSideWallets(name, mark, /*remove_wallets=*/true, chain)) RemoveQuietly(mark);
    LogInfo("Undid the interrupted migration of %s; it is a legacy wallet again\n", PathToUtf8String(legacy_file));
}
} // namespace

util::Result<void> RecoverInterruptedMigration(const std::string& name, interfaces::Chain* chain, WalletContext* context,
                                               bool wait)
{
    if (t_migrating) return {};
    // Whatever the spelling: the marks, the side wallets and the claims are those of the wallet.
    const std::string canonical{CanonicalWalletName(name)};
    const util::Result<fs::path> path{ResolveWalletPath(canonical)};
    if (!path) return {};
    // Held to the end of the recovery; re-entrant, so the claims this thread already holds (its own
    // operation's) are no obstacle.
    std::vector<WalletClaim> claims;
    const auto claim{[&](const std::string& of) -> util::Result<void> {
        if (!context) return {};
        if (wait) {
            claims.push_back(WalletClaim::Wait(*context, of, WalletClaimKind::LOADING));
            return {};
        }
        util::Result<WalletClaim> held{WalletClaim::Try(*context, of, WalletClaimKind::LOADING)};
        if (!held) return util::Error{util::ErrorString(held)};
        claims.push_back(std::move(*held));
        return {};
    }};
    const auto marks_of{[](const fs::path& wallet_path) {
        return std::array<fs::path, 2>{BesideMark(wallet_path / "wallet.dat"), BesideMark(wallet_path)};
    }};
    try {
        // A side wallet of an interrupted migration is settled with that migration first: an undo
        // removes it, and it must not be open in the node when that happens. Its main wallet is the
        // one its own mark names, or (a kill before that mark) the one its name is made from.
        std::vector<std::string> mains;
        if (const std::optional<std::string> of{ReadMarkLine(*path / SIDE_MARK, SIDE_LABEL)}) mains.push_back(CanonicalWalletName(*of));
        for (const std::string_view suffix : {std::string_view{"_watchonly"}, std::string_view{"_solvables"}}) {
            if (!canonical.ends_with(suffix)) continue;
            const std::string base{canonical.substr(0, canonical.size() - suffix.size())};
            mains.push_back(base);
            if (base == "default_wallet") mains.push_back("");
        }
        for (const std::string& of : mains) {
            const std::vector<std::string> sides{SideWalletNames(of)};
            if (of == canonical || std::find(sides.begin(), sides.end(), canonical) == sides.end()) continue;
            const util::Result<fs::path> main_path{ResolveWalletPath(of)};
            if (!main_path) continue;
            const auto main_marks{marks_of(*main_path)};
            if (std::none_of(main_marks.begin(), main_marks.end(), [&](const fs::path& m) { return Exists(m); })) continue;
            // The main wallet's load, or the other side wallet's, settles the same marks and
            // files: one of them at a time, under the main wallet's claim.
            if (util::Result<void> held{claim(of)}; !held) return held;
            if (util::Result<void> main{RecoverInterruptedMigration(of, chain, context, wait)}; !main) return main;
            break;
        }
        // An undo removes the side wallets: none of them is being loaded meanwhile.
        std::vector<std::string> sides{SideWalletNames(canonical)};
        bool marked{false};
        for (const fs::path& mark : marks_of(*path)) {
            if (!Exists(mark)) continue;
            marked = true;
            for (std::string side : ReadMarkLines(mark, SIDE_LINE_LABEL)) sides.push_back(std::move(side));
            for (MadeSideWallet& made : MadeSideWallets(mark)) sides.push_back(std::move(made.name));
        }
        if (marked) {
            for (const std::string& side : sides) {
                if (util::Result<void> held{claim(side)}; !held) return held;
            }
        }
        // The legacy file was the wallet directory's data file, or the wallet's path itself (the
        // mark, where it says which, decides).
        RecoverMigrationOf(canonical, *path, *path / "wallet.dat", /*bare=*/false, chain);
        RecoverMigrationOf(canonical, *path, *path, /*bare=*/true, chain);
    } catch (const fs::filesystem_error& e) {
        LogWarning("Unable to recover the interrupted migration of wallet %s: %s", name, e.what());
    }
    return {};
}

} // namespace wallet
