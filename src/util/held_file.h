// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_HELD_FILE_H
#define VESSARO_UTIL_HELD_FILE_H

#include <sync.h>
#include <util/file_identity.h>
#include <util/fs.h>

#include <optional>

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

} // namespace util

#endif // VESSARO_UTIL_HELD_FILE_H
