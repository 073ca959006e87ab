// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_SQLITE_FAULT_VFS_H
#define VESSARO_WALLET_TEST_SQLITE_FAULT_VFS_H

#include <atomic>

struct sqlite3_vfs;

namespace wallet {

/** While it lives, SQLite's default file layer is one that passes every call to the library's own,
 *  except that truncating a rollback journal fails with an I/O error whenever `fail_journal_truncate`
 *  is set, and syncing one fails whenever `fail_journal_sync` is set (only while the journal is
 *  empty, that is after a commit truncated it, when `fail_journal_sync_when_empty` is also set).
 *  Connections opened while it lives use it; the library's own layer is the default again
 *  afterwards. */
class ScopedJournalFaults
{
public:
    ScopedJournalFaults();
    ~ScopedJournalFaults();
    ScopedJournalFaults(const ScopedJournalFaults&) = delete;
    ScopedJournalFaults& operator=(const ScopedJournalFaults&) = delete;

    std::atomic<bool> fail_journal_truncate{false};
    std::atomic<bool> fail_journal_sync{false};
    std::atomic<bool> fail_journal_sync_when_empty{false};
    /** Journal truncations and syncs refused so far. */
    std::atomic<int> refused{0};

private:
    sqlite3_vfs* m_original;
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_SQLITE_FAULT_VFS_H
