// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_SQLITEVFS_H
#define VESSARO_WALLET_SQLITEVFS_H

struct sqlite3;

namespace wallet {

/**
 * The file layer of wallet connections: every call goes to SQLite's default file layer of the
 * moment (a test's layer too, when one is the default), and the descriptor with which that layer
 * opened a main database file is noted, so that the database knows the file it has open without
 * opening another descriptor of it.
 *
 * Returns the layer's name for sqlite3_open_v2, registering it on the first call; nullptr when the
 * library refuses it. Call it where the library's set-up is serialised (before the first open).
 */
const char* WalletVfsName();

/** The descriptor the library opened the main database file of `db` with, while `db` is open
 *  through the wallet layer; -1 when that is not known (another layer, or the library reused a
 *  descriptor it already had without opening the file again). The descriptor stays the library's:
 *  never close it, and use it only while the connection is open. */
int MainFileDescriptor(sqlite3* db);

/** The system's error with which the library's open of the main database file of `db` for writing
 *  was refused, when the library opened it for reading only instead; 0 otherwise. */
int MainFileWriteRefusal(sqlite3* db);

/** The system's error of the last write, length change, sync, open or lock of a wallet file (its
 *  journal, say) that failed on this thread since the last call (ENOSPC for a write the full disk cut short);
 *  0 when none failed. */
int TakeFileFailure();

/** The system's error with which the file system refused the last lock of a wallet file on this
 *  thread, where no other process held the file (a mount that takes no lock, say); 0 when the last
 *  lock was taken or met another's hold. Clears it. */
int TakeLockRefusal();

} // namespace wallet

#endif // VESSARO_WALLET_SQLITEVFS_H
