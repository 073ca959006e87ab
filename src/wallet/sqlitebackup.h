// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_SQLITEBACKUP_H
#define VESSARO_WALLET_SQLITEBACKUP_H

#include <string>

struct sqlite3;

namespace wallet {

/** Copies every page of the main database of `source` into the empty file open for reading and
 *  writing at `fd`, through SQLite's online backup. The copy is written straight into that file,
 *  whatever name it has or lacks (an unnamed file, say): no journal and no other file is made, and
 *  memory stays within SQLite's page cache however large the wallet is. The file is not synced here.
 *  Logs "Unable to begin sqlite backup: %s" or "Unable to continue sqlite backup: %s" and returns
 *  false on failure, with `error` (when empty) set to the cause. */
[[nodiscard]] bool SQLiteBackupIntoFile(sqlite3* source, int fd, std::string& error);

} // namespace wallet

#endif // VESSARO_WALLET_SQLITEBACKUP_H
