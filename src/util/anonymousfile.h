// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_ANONYMOUSFILE_H
#define VESSARO_UTIL_ANONYMOUSFILE_H

#include <util/fs.h>
#include <util/hiddennames.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace util {

/**
 * A file that appears under the name it is meant for whole or not at all: a backup, a dump, any copy
 * of a wallet's secrets written into a folder the user chose.
 *
 * The file is made without a name in the destination's folder (O_TMPFILE), so that a kill while it is
 * written leaves nothing behind. Publish() writes its bytes to the disk, links it under the
 * destination's name and syncs the folder. Where the file system cannot make unnamed files, and for
 * the moment a replacement needs a name to rename from, the file stands under a hidden name of its own
 * (".<name>.vx-<16 hex>.part"). Every such name is first written, synced, into a record in the
 * program's record folder (SetRecordFolder), and what a kill or a refused removal leaves under one is
 * removed by that record at the next Create() or RemoveRecordedLeftovers(), and only while the name
 * still leads to that very file (util/hiddennames.h tells how). A file not published is removed (or,
 * unnamed, simply vanishes) when the object goes.
 */
class AnonymousFile
{
public:
    enum class Publication {
        NoReplace, //!< the name must be free; a file there makes Publish fail with EEXIST
        Replace,   //!< a file (or a link) at the name is replaced in one rename; nothing else is
    };

    /** Opens the file beside `dest` (mode 0600), after removing what the records say earlier cut-off
     *  publications left. A relative `dest` is taken from the working folder now, once: the file is
     *  published there whatever the working folder is later. With allow_unnamed false the
     *  hidden-name way is taken at once (the way of file systems without unnamed files). Nothing,
     *  with errno set, when no file can be made. */
    static std::optional<AnonymousFile> Create(const fs::path& dest, bool allow_unnamed = true);

    /** Whether a file can be made in the folder `dir`: one is made there, empty, and dropped (with
     *  allow_unnamed false, under a hidden name at once, as Create()). Where it
     *  needs a hidden name, its record says that it holds nothing, so that a record whose folder is
     *  gone (removed with what was in it) is forgotten without a warning; a folder renamed beside its
     *  old name is found by its identity, as for every record. On failure (errno set) `refused_in`,
     *  when given, names the record folder where that folder refused the record, and is empty where
     *  `dir` refused the file. */
    static bool ProbeFolder(const fs::path& dir, bool allow_unnamed = true, fs::path* refused_in = nullptr);

    AnonymousFile(AnonymousFile&& other) noexcept;
    AnonymousFile& operator=(AnonymousFile&&) = delete;
    AnonymousFile(const AnonymousFile&) = delete;
    AnonymousFile& operator=(const AnonymousFile&) = delete;
    ~AnonymousFile();

    /** The open descriptor, read and write, for callers that write through their own means. */
    int Fd() const { return m_fd; }
    /** Whether the file was made without a name (false: under its hidden name). */
    bool Unnamed() const { return !m_made_hidden; }

    /** Appends every byte (retrying short writes); false with errno set on failure. */
    [[nodiscard]] bool Write(std::span<const std::byte> bytes);

    /** Syncs the content, puts the file under the destination's name and syncs the folder. False
     *  with errno set on any failure; the destination then holds what it held before: a name taken
     *  while free is given up again, and a file replaced is kept under a recorded hidden name until
     *  the folder's sync after the rename succeeds, and put back when it does not. Only where that
     *  cannot be done does the new file stand at the destination after a failure: NewFileInPlace()
     *  then says so. Both are done only while the name still leads to this file: where another
     *  writer has changed it since, it is left to that writer, and ChangedMeanwhile() says so.
     *  After a successful call the object no longer owns a name. Call at most once. */
    [[nodiscard]] bool Publish(Publication publication);

    /** After a failed Publish(): the new file stands whole under the destination's name all the same
     *  (the folder's sync was refused and what stood there before could not be put back). */
    bool NewFileInPlace() const { return m_new_in_place; }
    /** After a failed Publish(): another writer changed the destination's name after this call took
     *  it (put its own file there, or removed it); the name is left as that writer left it, holding
     *  neither this file nor what stood there before. */
    bool ChangedMeanwhile() const { return m_changed_meanwhile; }

    /** Where this program keeps the records of its hidden names: a folder of its own (made when the
     *  first record is written) that every run of the program looks at. Until one is set (or after
     *  the empty path is set), hidden names are made without a record, and what a kill leaves under
     *  one stays. */
    static void SetRecordFolder(const fs::path& folder);
    /** Removes, by their records, the hidden names that ended processes (or this one, for a name
     *  whose removal was refused) left; the records of names in use stay. */
    static void RemoveRecordedLeftovers();

private:
    static std::optional<AnonymousFile> Make(const fs::path& dest, bool allow_unnamed, bool probe, fs::path* refused_in);
    AnonymousFile(int fd, fs::path dest, std::optional<fs::path> hidden, std::optional<HiddenNameRecord> record)
        : m_fd{fd}, m_dest{std::move(dest)}, m_hidden{std::move(hidden)}, m_record{std::move(record)}, m_made_hidden{m_hidden.has_value()} {}
    /** What the destination's name leads to now. */
    enum class AtDest { ThisFile, Other, Nothing };
    AtDest WhatIsAtDest() const;
    /** Gives the unnamed file a recorded hidden name; `keep_entry` joins its record (the entry of the
     *  name that will keep what the file replaces). */
    bool LinkHidden(const std::string& keep_entry);
    /** What stands at the destination now: nothing (`was_free`), or what a replacement keeps under
     *  the hidden name `keep_as` until it is done, whose record entry is `keep_entry`. */
    bool PlanKeep(std::optional<fs::path>& keep_as, std::string& keep_entry, bool& was_free) const;
    bool Replace(const std::optional<fs::path>& keep_as, bool was_free);
    /** The hidden name no longer stands (renamed or removed): its record goes. */
    void ForgetHidden();
    /** Gives up the destination's name, taken while it was free, after the folder's sync failed. */
    void GiveNameBack();

    int m_fd{-1};
    fs::path m_dest;
    std::optional<fs::path> m_hidden; //!< the hidden name the file stands under, when it has one
    std::optional<HiddenNameRecord> m_record; //!< the record of m_hidden, when a record folder is set
    bool m_made_hidden{false};
    bool m_published{false};
    bool m_new_in_place{false};
    bool m_changed_meanwhile{false};
    //! The hidden name recorded at the creation for what stood at the destination then, and that
    //! file's identity as a record's text: a replacement of that same file uses it.
    std::optional<fs::path> m_planned_keep;
    std::string m_planned_keep_id;
};

/** Renames a file from `from` to `to` without ever replacing what stands at `to` (EEXIST then).
 *  Where the file system refuses the no-replace rename, a hard link and the removal of `from` do the
 *  same; a kill between them leaves both names on the one complete file. False with errno set. */
[[nodiscard]] bool PublishFileNoReplace(const fs::path& from, const fs::path& to);

} // namespace util

#endif // VESSARO_UTIL_ANONYMOUSFILE_H
