// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_BDB_LOG_H
#define VESSARO_WALLET_BDB_LOG_H

#include <util/fs.h>
#include <wallet/bdb_record.h>

#include <db_cxx.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace wallet {

/** The log files of a folder by number; an unreadable folder gives nothing. */
std::map<uint64_t, fs::path> LogFilesIn(const fs::path& log_dir);

/** Removes every log file numbered below `first_kept`, none of which a recovery needs any more
 *  (see the definition for a removal the system refuses). */
bool ClearEarlierLogFiles(const fs::path& log_dir, uint64_t first_kept);

/** Removes the empty log files that an earlier retirement could only empty. */
void RemoveEmptiedLogFiles(const fs::path& log_dir);

/** The state of the log files of the folder: number, size, time of the last change and inode of
 *  each. Nothing when one cannot be looked at. */
std::optional<std::string> LogState(const fs::path& log_dir);

/** Where the next record of the log of `handle` goes. */
std::optional<DB_LSN> LogEnd(DbEnv& handle);

/** The files that may hold another file's bytes after the end the record tells of; nothing when
 *  that cannot be told, and the whole folder is cleared. */
std::optional<RecordedFiles> FilesToScrub(const EnvironmentRecord& record, const fs::path& dir, const fs::path& log_dir);

} // namespace wallet

#endif // VESSARO_WALLET_BDB_LOG_H
