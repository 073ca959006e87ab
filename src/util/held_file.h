// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_HELD_FILE_H
#define VESSARO_UTIL_HELD_FILE_H

#include <sync.h>
#include <util/file_identity.h>
#include <util/fs.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace util {

/**
 * A descriptor kept open on a file that a database has open, and the identity taken from it: the
 * device and inode of the descriptor (never of the path looked at again later), with the canonical
 * path the file had when it was taken. While the descriptor is held the file's inode cannot be
 * given to another file, so a file moved, replaced or removed meanwhile is never mistaken for a
 * new one, and a spelling of the path that now leads elsewhere is not the file.
 *
 * Closing a descriptor lets go of every POSIX record lock the process holds on the file: a holder
 * of a file that a library locks that way lets go only after the library has closed the file.
 */
class HeldFile
{
public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    /** Takes over `fd`, a descriptor of the file opened as `path`, in place of what was held.
     *  False, holding nothing, when `fd` is not a descriptor of a file (then it is closed). */
    bool Take(int fd, const fs::path& path) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Holds a duplicate of `fd`; the caller keeps `fd`. */
    bool Duplicate(int fd, const fs::path& path) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Closes the descriptor; no identity is held afterwards. */
    void Release() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** The held file's identity; none while nothing is held. */
    std::optional<FileIdentity> Identity() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    mutable Mutex m_mutex;
    int m_fd GUARDED_BY(m_mutex){-1};
    std::optional<FileIdentity> m_identity GUARDED_BY(m_mutex);
};

/**
 * The identity of a file whose descriptor someone else keeps (a library that opens and closes the
 * file as it sees fit), remembered while that descriptor is closed: the device and inode taken
 * from the descriptor, with the canonical path the file had then, and the file's birth time where
 * the file system records one. No descriptor is held for it, so once the file is deleted its inode
 * may be given to a new file; the birth time tells that file from the remembered one.
 */
class RememberedFile
{
public:
    /** What tells one file from another: its identity and, where known, its birth time. */
    struct Stamp {
        FileIdentity identity;
        std::optional<std::pair<int64_t, uint32_t>> birth;
        /** The same device and inode, and the same birth time when both have one. */
        bool SameFileAs(const Stamp& other) const;
    };
    /** The stamp of the file open as `fd`, which was opened as `path`; none when `fd` is no file. */
    static std::optional<Stamp> OfDescriptor(int fd, const fs::path& path);
    /** The stamp of the file `path` leads to now; none when it leads to no file. */
    static std::optional<Stamp> OfPath(const fs::path& path);

    /** Remembers the file open as `fd`; false, remembering nothing, when `fd` is no file. */
    bool Take(int fd, const fs::path& path) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void Remember(Stamp stamp) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    bool Known() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** The remembered file's identity; none before a file was taken. */
    std::optional<FileIdentity> Identity() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Whether `path` leads, now, to the remembered file. */
    bool IsAt(const fs::path& path) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Whether `fd` is a descriptor of the remembered file. */
    bool IsOpenAs(int fd) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    bool Is(const std::optional<Stamp>& other) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    mutable Mutex m_mutex;
    std::optional<Stamp> m_stamp GUARDED_BY(m_mutex);
};

} // namespace util

#endif // VESSARO_UTIL_HELD_FILE_H
