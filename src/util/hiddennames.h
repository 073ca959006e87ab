// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_HIDDENNAMES_H
#define VESSARO_UTIL_HIDDENNAMES_H

#include <util/file_identity.h>
#include <util/fs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

/** Where the hidden names of one file are recorded: a record file of their own, or (`group` not 0)
 *  a group of entries in the long-lived record `file` that the process keeps for its replacements. */
struct HiddenNameRecord {
    fs::path file;
    uint64_t group{0};
};

/**
 * The record keeping of the hidden names that AnonymousFile gives its files
 * (".<name>.vx-<16 hex>.part").
 *
 * Every such name is first written, synced, into a record in the program's record folder
 * (SetRecordFolder), as an absolute path, with the file's identity (device, inode and birth time where
 * known) and its folder's, and the process that made it, which holds a lock on the record, and one on
 * each file it names, while the file is in flight. A copy's names go into one record the process keeps
 * while it runs, whose content alone is rewritten and synced for each (a folder's probe takes a record
 * of its own); what it still names once a publication is done names nothing left, and the removal of a
 * replaced file's hidden name waits for the folder's next sync there, its record meanwhile still
 * leading to it should a power failure undo it. What a kill or a refused removal leaves there is
 * removed by that record at the next AnonymousFile::Create() or RemoveRecordedLeftovers(), and only
 * while the name (or the same name in its folder renamed beside its old name, found by its identity)
 * still leads to that very file. A record whose lock is held is left to its owner, whatever pid it
 * names; so is a file whose lock is held, whatever record leads to it (a copy of the record folder,
 * made with a copy of the data folder, is nobody's, but names the same files). Nothing is ever removed
 * because its name looks like a hidden one, nor by a record that holds no identity or names a file of
 * another shape; what a record names but cannot be reached (its folder moved elsewhere) is said in the
 * log once in every run.
 *
 * The functions here take the records' lock themselves: callers hold none.
 */
namespace hidden_names {

//! The names tried, each of new random hex, before a hidden name or a record is given up with EEXIST.
inline constexpr int NAME_ATTEMPTS{8};

/** A record's line of the file's identity: its device, inode and birth time in nanoseconds since
 *  the epoch (0 where the file system keeps none). */
std::string IdText(const FileIdentity& id);

/** The folder a file `dest` is in ("." for a bare name). */
fs::path FolderOf(const fs::path& dest);

/** A new hidden name beside `dest`: ".<name>.vx-<16 hex>.part". */
fs::path NewHiddenName(const fs::path& dest);

/** Syncs the folder's entries to the disk; false with errno set. */
bool SyncFolder(const fs::path& folder);

/** Marks the open file `fd` as in flight for as long as its open description lives: a settle led to
 *  the file by any record (a copy of the record folder too, whose own lock nobody holds) finds the
 *  lock held and leaves the file. Where the file system takes no lock, the record alone tells. */
void HoldInFlight(int fd);

/** The in-flight lock of a file that a replacement keeps under a hidden name (what stood at the
 *  destination), held through a descriptor of its own until the replacement is done. */
class KeptFileLock
{
public:
    explicit KeptFileLock(const fs::path& path);
    ~KeptFileLock();
    KeptFileLock(const KeptFileLock&) = delete;
    KeptFileLock& operator=(const KeptFileLock&) = delete;

private:
    int m_fd{-1};
};

/** Writes every byte of `text` to `fd` (retrying short writes); false with errno set. */
bool WriteAll(int fd, std::string_view text);

/** The lines of a record that name one hidden name: its path, its folder's identity, whether it is a
 *  probe, and the file's identity where known. */
std::string EntryText(const fs::path& hidden, const std::optional<FileIdentity>& id, bool probe = false);

/** Writes the record of `hidden` (with the file's identity where known). */
bool WriteRecord(const fs::path& hidden, const std::optional<FileIdentity>& id, std::optional<HiddenNameRecord>& record, bool probe = false);

/** Writes the record of a publication's hidden names (`text`) as a group of the slot; where the slot
 *  has no room for it, as a record file of its own. True without a record where no record folder is
 *  set. */
bool WriteSlotRecord(const std::string& text, std::optional<HiddenNameRecord>& record);

/** Adds lines to a record on the disk: the record's file is there already, so only its content is
 *  synced. */
bool AppendToRecord(const HiddenNameRecord& record, std::string_view text);

/** The hidden name is gone for good: its record goes too. */
void DropRecord(std::optional<HiddenNameRecord>& record);

/** The slot's kept copies removed in `folder` before its sync that just went through: their removal
 *  is on the disk, and their groups are of no more use. */
void FolderSynced(const fs::path& folder);

/** Removes a hidden name this process made and its record, or leaves the record where the removal
 *  cannot be known to last. */
void RemoveHidden(const fs::path& hidden, std::optional<HiddenNameRecord>& record);

/** Removes the kept copy `hidden` after its replacement succeeded, without syncing its folder again:
 *  its group stays in the slot until a later sync of the folder puts the removal on the disk (should
 *  a power failure undo the removal, the record still removes the copy). A record of its own is
 *  removed as RemoveHidden does. */
void RemoveKeptLater(const fs::path& hidden, std::optional<HiddenNameRecord>& record);

/** As AnonymousFile::SetRecordFolder. */
void SetRecordFolder(const fs::path& folder);

/** The record folder set now, if any. */
std::optional<fs::path> RecordFolder();

/** As AnonymousFile::RemoveRecordedLeftovers. */
void RemoveRecordedLeftovers();

} // namespace hidden_names
} // namespace util

#endif // VESSARO_UTIL_HIDDENNAMES_H
