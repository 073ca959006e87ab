// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/bdb_log.h>

#include <wallet/bdb.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

namespace wallet {

namespace {

/** The number of a log file of the library ("log." and ten digits); nothing for another name. */
std::optional<uint64_t> LogFileNumber(const fs::path& name)
{
    const std::string text{PathToUtf8String(name)};
    if (text.size() != 14 || !text.starts_with("log.")) return std::nullopt;
    uint64_t number{0};
    for (const char c : std::string_view{text}.substr(4)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    return number;
}

/** Cuts a file down to no bytes, through to the disk. */
bool EmptyFile(const fs::path& path)
{
    FILE* f{fsbridge::fopen(path, "r+b")};
    if (!f) return false;
    const bool emptied{TruncateFileTo(f, 0) && FileCommit(f)};
    return std::fclose(f) == 0 && emptied;
}

} // namespace

/** The log files of a folder by number; an unreadable folder gives nothing. */
std::map<uint64_t, fs::path> LogFilesIn(const fs::path& log_dir)
{
    std::map<uint64_t, fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it{log_dir, ec}, end; !ec && it != end; it.increment(ec)) {
        if (const auto number{LogFileNumber(it->path().filename())}) files.emplace(*number, it->path());
    }
    return files;
}

/** Removes every log file numbered below `first_kept`, none of which a recovery needs any more.
 *  One whose removal the system refuses is emptied instead: its records are gone either way,
 *  and the empty file goes at the next open of the environment. False when a file still holds
 *  its bytes, or when the folder could not be read. */
bool ClearEarlierLogFiles(const fs::path& log_dir, uint64_t first_kept)
{
    std::error_code ec;
    if (!fs::is_directory(log_dir, ec) || ec) return false;
    bool cleared{true};
    for (const auto& [number, path] : LogFilesIn(log_dir)) {
        if (number >= first_kept) continue;
        std::error_code remove_ec;
        if (fs::remove(path, remove_ec) || (!remove_ec && !fs::exists(path, remove_ec))) continue;
        if (EmptyFile(path)) {
            LogWarning("Unable to remove the old log file %s (%s): emptied it instead; it is removed at the next open",
                       ShownPath(path), remove_ec.message());
            continue;
        }
        LogWarning("Unable to remove or empty the old log file %s: %s", ShownPath(path), remove_ec.message());
        cleared = false;
    }
    return cleared;
}

/** Removes the empty log files that an earlier retirement could only empty. The library writes a
 *  header into every log file it makes, so an empty one below the newest is none of its own. */
void RemoveEmptiedLogFiles(const fs::path& log_dir)
{
    const std::map<uint64_t, fs::path> files{LogFilesIn(log_dir)};
    if (files.size() < 2) return;
    const uint64_t newest{files.rbegin()->first};
    for (const auto& [number, path] : files) {
        std::error_code ec;
        if (number == newest || fs::file_size(path, ec) != 0 || ec) continue;
        if (!fs::remove(path, ec)) LogWarning("Unable to remove the emptied old log file %s: %s", ShownPath(path), ec.message());
    }
}

/** The state of the log files of the folder: number, size, time of the last change and inode of
 *  each. Nothing when one cannot be looked at. */
std::optional<std::string> LogState(const fs::path& log_dir)
{
    std::string state;
    for (const auto& [number, path] : LogFilesIn(log_dir)) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
        state += tinyformat::formatString("%u:%d:%d.%09d:%u,", number, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                                          int64_t(st.st_mtim.tv_nsec), uint64_t(st.st_ino));
    }
    if (state.empty()) return std::string{"none"};
    return state;
}

/** Where the next record of the log of `handle` goes. */
std::optional<DB_LSN> LogEnd(DbEnv& handle)
{
    DB_LOG_STAT* stat{nullptr};
    const int ret{handle.log_stat(&stat, 0)};
    if (!stat) return std::nullopt;
    const DB_LSN end{stat->st_cur_file, stat->st_cur_offset};
    std::free(stat);
    if (ret != 0) return std::nullopt;
    return end;
}

namespace {

// The library's log records begin with their type, the transaction and the previous record's
// position. A checkpoint carries the id of the environment that wrote it; a file's registration
// the name the file was opened by; a recycling of transaction ids ends every recovery that
// found work.
constexpr uint32_t LOG_RECORD_CHECKPOINT{11};
constexpr uint32_t LOG_RECORD_RECYCLE{14};
constexpr uint32_t LOG_RECORD_FILE_REGISTER{2};
constexpr size_t LOG_RECORD_HEADER{16};
constexpr size_t CHECKPOINT_ENVID_AT{36};

uint32_t RecordWord(const Dbt& record, size_t at)
{
    uint32_t value;
    std::memcpy(&value, static_cast<const char*>(record.get_data()) + at, sizeof(value));
    return value;
}

uint32_t RecordType(const Dbt& record)
{
    // The high bit marks a record logged for debugging.
    return record.get_size() >= 4 ? RecordWord(record, 0) & 0x7fffffff : 0;
}

std::optional<uint32_t> CheckpointEnvironment(const Dbt& record)
{
    if (RecordType(record) != LOG_RECORD_CHECKPOINT || record.get_size() < CHECKPOINT_ENVID_AT + 4) return std::nullopt;
    return RecordWord(record, CHECKPOINT_ENVID_AT);
}

bool Before(const DbLsn& lsn, const DB_LSN& other)
{
    return lsn.file < other.file || (lsn.file == other.file && lsn.offset < other.offset);
}

/** The names of the files that the folder's log registered since the run began, when no other
 *  environment wrote to the log since: nothing when one did (an open with recovery, which
 *  follows a recovered run with a record of its own, or checkpoints of two environments), when
 *  the log is older than the run (made anew), or when it cannot be read. Read with a handle of its
 *  own, before a recovery adds to the log. */
std::optional<std::set<std::string>> FilesLoggedByRun(const fs::path& dir, const fs::path& log_dir, const DB_LSN& run)
{
    const std::map<uint64_t, fs::path> files{LogFilesIn(log_dir)};
    if (files.empty() || files.rbegin()->first < run.file) return std::nullopt;
    DbEnv reader{DB_CXX_NO_EXCEPTIONS};
    reader.set_errcall(LogLibraryMessage);
    reader.set_lg_dir(PathToUtf8String(log_dir).c_str());
    if (reader.open(PathToUtf8String(dir).c_str(), DB_CREATE | DB_INIT_LOG | DB_PRIVATE, S_IRUSR | S_IWUSR) != 0) {
        reader.close(0);
        return std::nullopt;
    }
    std::optional<std::set<std::string>> names;
    DbLogc* cursor{nullptr};
    if (reader.log_cursor(&cursor, 0) == 0 && cursor) {
        names.emplace();
        DbLsn lsn{run};
        Dbt record;
        // The run's first record, or the first one that is left when its file went.
        int ret{cursor->get(&lsn, &record, DB_SET)};
        if (ret != 0) ret = cursor->get(&lsn, &record, DB_FIRST);
        std::optional<uint32_t> envid;
        for (; names && ret == 0; ret = cursor->get(&lsn, &record, DB_NEXT)) {
            if (Before(lsn, run)) continue;
            const uint32_t type{RecordType(record)};
            if (type == LOG_RECORD_RECYCLE) {
                names.reset();
            } else if (const auto ckp_envid{CheckpointEnvironment(record)}) {
                if (envid && *envid != *ckp_envid) names.reset();
                envid = ckp_envid;
            } else if (type == LOG_RECORD_FILE_REGISTER && record.get_size() >= LOG_RECORD_HEADER + 8) {
                const uint32_t size{RecordWord(record, LOG_RECORD_HEADER + 4)};
                if (size > record.get_size() - LOG_RECORD_HEADER - 8) {
                    names.reset();
                    break;
                }
                std::string name{static_cast<const char*>(record.get_data()) + LOG_RECORD_HEADER + 8, size};
                while (!name.empty() && name.back() == '\0') name.pop_back();
                if (name.find('/') != std::string::npos) {
                    names.reset();
                } else if (!name.empty()) {
                    names->insert(name);
                }
            }
        }
        if (ret != 0 && ret != DB_NOTFOUND) names.reset();
        cursor->close(0);
    }
    reader.close(0);
    return names;
}

} // namespace

/** The files that may hold another file's bytes after the end the record tells of: those a scrub
 *  passed over, and after an unclean end those the run opened (by its record and by its log).
 *  Nothing when that cannot be told (no record of this form, a log another environment wrote to
 *  since), and the whole folder is cleared. */
std::optional<RecordedFiles> FilesToScrub(const EnvironmentRecord& record, const fs::path& dir, const fs::path& log_dir)
{
    if (!record.known) return std::nullopt;
    RecordedFiles files;
    for (const std::string& name : record.pending) files.emplace(name, std::nullopt);
    if (record.detached) {
        // No run has written to the log since the clean end: every file is as its detach left it.
        const std::optional<std::string> state{LogState(log_dir)};
        if (!state || *state != *record.detached) return std::nullopt;
        return files;
    }
    if (!record.run) return std::nullopt;
    const std::optional<std::set<std::string>> logged{FilesLoggedByRun(dir, log_dir, *record.run)};
    if (!logged) return std::nullopt;
    for (const std::string& name : *logged) files.emplace(name, std::nullopt);
    for (const auto& [name, node] : record.opened) files[name] = node;
    return files;
}

} // namespace wallet
