// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_BDB_RECORD_H
#define VESSARO_WALLET_BDB_RECORD_H

#include <util/file_identity.h>

#include <db_cxx.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace wallet {

/** Files of the directory as the environment's record names them: each name, with the device and
 *  inode the file had when it was opened (none for a file the open was to make). */
using RecordedFiles = std::map<std::string, std::optional<util::FileIdentity::Node>>;

/** What the directory's lock file records of its environment, for the next open to know which
 *  files may hold bytes of another file (see ScrubDirectoryFiles):
 *    the header line (a record of this form);
 *    "open <dev> <ino> <name>" for every file opened since the last clean end, written and synced
 *      before the library opens it;
 *    "pending <name>" for every file a scrub passed over or could not clear;
 *    "run <log file> <offset>": where the log ended when the environment opened, after which
 *      come its own records (written with its first file's open);
 *    "detached <log state>" after a close that left every file detached and cleared, with the
 *      size, time and inode of every log file: any later run that wrote the log (one of an older
 *      build, whose lock never touches the file's content) makes it no mark.
 *  Names are written in hexadecimal. A lock file without the header (empty after a kill of an
 *  older build, made by one, or copied) has the next open clear the whole folder. */
constexpr std::string_view RECORD_HEADER{"vessaro-bdb-environment 1"};

struct EnvironmentRecord {
    bool known{false};
    RecordedFiles opened;
    std::set<std::string> pending;
    std::optional<std::string> detached;
    std::optional<DB_LSN> run;
};

/** The record in the lock file's text; one that is not of this form, or has a line it cannot
 *  read (cut short by a kill), is unknown. */
EnvironmentRecord ParseEnvironmentRecord(const std::optional<std::string>& text);

/** The record's line for a file opened with the given device and inode (none: made by the open). */
std::string OpenLine(const std::string& name, const std::optional<util::FileIdentity::Node>& node);

std::string FormatEnvironmentRecord(const EnvironmentRecord& record);

} // namespace wallet

#endif // VESSARO_WALLET_BDB_RECORD_H
