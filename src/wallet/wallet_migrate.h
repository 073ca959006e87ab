// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_WALLET_MIGRATE_H
#define VESSARO_WALLET_WALLET_MIGRATE_H

#include <support/allocators/secure.h>
#include <util/fs.h>
#include <util/result.h>
#include <util/translation.h>

#include <functional>
#include <memory>
#include <string>

namespace interfaces {
class Chain;
} // namespace interfaces

namespace wallet {

class CWallet;
class WalletDatabase;
struct WalletContext;

/** The steps of moving a wallet's records into SQLite, in their order. */
enum class StorageMoveStep {
    READ,    //!< every record of the legacy database read into memory
    CREATE,  //!< the new database created under its temporary name
    BEGIN,   //!< its transaction begun
    WRITE,   //!< one record written (checked once per record)
    COMMIT,  //!< the transaction committed
    REPLACE, //!< the new file synced and moved into the legacy file's place
    DISCARD, //!< a bare legacy file, exchanged for the new wallet directory, removed
};

/** Test seam: asked before each step; false makes that step fail as a failing disk would. */
using StorageMoveCheck = std::function<bool(StorageMoveStep step)>;

/**
 * Copies every record of `source` (a legacy wallet's database) byte for byte into a new SQLite
 * database for the wallet at `wallet_path`, and puts it where the wallet is loaded from.
 *
 * The new database is written and committed under a temporary name beside the legacy file and
 * synced; only then does it replace the legacy file, and the directory is synced. Any failure
 * before that removes what was created and returns null with `error`, leaving the legacy file as
 * it was. A crash at any moment leaves a complete wallet file under the wallet's name. Returns the
 * new database, open.
 */
std::unique_ptr<WalletDatabase> MoveStorageToSQLite(WalletDatabase& source, const fs::path& wallet_path,
                                                    bilingual_str& error, const StorageMoveCheck& check = nullptr);

/** The name the wallet `name` leads to is known by in a migration, whatever its spelling: its
 *  path relative to the wallet directory with ".", "..", repeated and trailing separators and
 *  symbolic links resolved; a wallet folder's data file ("lw/wallet.dat", or a link to it) names
 *  the folder's wallet; "" for the default wallet (also when named "wallet.dat"); the canonical
 *  absolute path for a wallet outside the wallet directory. A name that is no path (or one without
 *  a wallet directory) is returned as it is. */
std::string CanonicalWalletName(const std::string& name);

/** A migrated wallet, loaded in the node's context. */
struct MigrationResult {
    std::string wallet_name;
    /** The migrated wallet; when it was left with nothing, the first side wallet reloaded. */
    std::shared_ptr<CWallet> wallet;
    std::shared_ptr<CWallet> watched_side_wallet;
    std::shared_ptr<CWallet> solvable_side_wallet;
    fs::path backup_path;
};

/**
 * Turns the legacy wallet `name` into a descriptor wallet stored in SQLite, under the same name,
 * with the scripts it only watched or could only solve in the side wallets "<name>_watchonly" and
 * "<name>_solvables". A loaded wallet is unloaded first and loaded again whatever the outcome.
 * On failure everything the migration made is removed and the legacy wallet is as it was.
 */
util::Result<MigrationResult> MigrateLegacyWalletByName(const std::string& name, const SecureString& passphrase,
                                                        WalletContext& context, const StorageMoveCheck& check = nullptr);
/** The same for a wallet object opened on the read-only reader in a context of its own (the call
 *  takes it). `check` is the storage move's test seam in both. */
util::Result<MigrationResult> MigrateLegacyToDescriptor(std::shared_ptr<CWallet> wallet, const SecureString& passphrase,
                                                        WalletContext& context, bool was_loaded,
                                                        const StorageMoveCheck& check = nullptr);

/**
 * Finishes or undoes what a migration of the wallet `name` that the end of its process cut off left,
 * each part known by the marks the migration writes: its staging folder goes; a wallet whose
 * migration committed is finished (the old database environment retired, the marks removed); one
 * whose storage moved but whose migration never committed gets its legacy file back (the one the
 * move replaced or the migration's backup), and its side wallets go. A wallet with no mark is left
 * alone; side wallets that go leave the start-up list too when `chain` is given. Called before the
 * wallet is loaded or migrated.
 *
 * A side wallet's migration is that of its main wallet, which the loads of the main wallet and of
 * each side wallet all settle: given the `context` of the claims, a migration is settled only under
 * the claims of its main wallet and of its side wallets (which an undo removes), each waited for
 * with `wait`, otherwise taken at once or refused with the text of what holds it (the error).
 * Without a context (the start-up check, before any other operation can run) no claim is taken.
 */
util::Result<void> RecoverInterruptedMigration(const std::string& name, interfaces::Chain* chain, WalletContext* context,
                                               bool wait);

} // namespace wallet

#endif // VESSARO_WALLET_WALLET_MIGRATE_H
