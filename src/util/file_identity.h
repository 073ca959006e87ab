// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_FILE_IDENTITY_H
#define VESSARO_UTIL_FILE_IDENTITY_H

#include <sync.h>
#include <util/fs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace util {

/**
 * A file as the file system knows it, whatever the spelling of its path: its canonical path
 * (absolute, with ".", "..", repeated and trailing separators and symbolic links resolved; for a
 * file that does not exist yet, that of its deepest existing folder joined with the rest), and
 * while it exists its device and inode, which a hard link or a second mount of its folder share,
 * with its birth time where the file system records one: an inode number freed by a deletion is
 * soon given to the next file made, and the birth time tells that file from the one that was.
 * Where statx is refused (a seccomp filter) the device and inode come from stat alone, which the
 * log says once.
 *
 * Two identities name one file when their canonical paths are equal or both have a node and the
 * nodes are equal (and so are their birth times, where both have one): a file made after one
 * identity was taken is still known by its path. An identity taken of a node alone (from a
 * descriptor without a path, or of a folder entry) has no canonical path and is told by its node.
 */
class FileIdentity
{
public:
    using Node = std::pair<uint64_t, uint64_t>;
    //! Seconds and nanoseconds since the epoch.
    using Birth = std::pair<int64_t, uint32_t>;
    //! What kind of file the identity was taken of; UNKNOWN for one made from a record.
    enum class Kind { UNKNOWN, FILE, FOLDER, OTHER };

    FileIdentity(std::string canonical_path, std::optional<Node> node, std::optional<Birth> birth = std::nullopt,
                 Kind kind = Kind::UNKNOWN)
        : m_canonical{std::move(canonical_path)}, m_node{node}, m_birth{node ? birth : std::nullopt}, m_kind{kind} {}

    /** The identity of the file at `path` now, links followed (relative paths start at the working
     *  directory). */
    static FileIdentity Of(const fs::path& path);
    /** The identity of the file open as `fd`, with the canonical path of `path` (none when empty):
     *  what the descriptor has, wherever its path leads later. None when `fd` is no open file. */
    static std::optional<FileIdentity> OfDescriptor(int fd, const fs::path& path = {});
    enum class Links { FOLLOW, KEEP };
    /** The identity of what `path` leads to, by its node alone (no canonical path is looked up);
     *  with Links::KEEP, a symbolic link at its end is the link itself. None when nothing is there. */
    static std::optional<FileIdentity> NodeAt(const fs::path& path, Links links = Links::FOLLOW);
    /** The identity of the folder entry `dir` itself (a link there is not followed), by its node
     *  alone, as marks record it. None when it is no folder. */
    static std::optional<FileIdentity> FolderAt(const fs::path& dir);
    /** Whether `path` leads, now, to this file: by device, inode and birth time, whatever its
     *  spelling. A path that leads to no file is not it, nor is any path while this has no node. */
    bool IsAt(const fs::path& path) const;

    bool SameAs(const FileIdentity& other) const
    {
        return (!m_canonical.empty() && m_canonical == other.m_canonical) || SameNode(other);
    }
    /** Whether the two are one file by device, inode and birth time when both have a node (whatever
     *  their paths: another file now at a path is not the file that was there), else by path. */
    bool SameNodeAs(const FileIdentity& other) const
    {
        if (m_node && other.m_node) return SameNode(other);
        return !m_canonical.empty() && m_canonical == other.m_canonical;
    }
    /** Whether `found`, taken of a file now, is this recorded file: the same node, and where this
     *  holds a birth time, `found` must have one too. A file system that cannot tell a birth time
     *  now cannot tell the recorded file from a newer one given its freed inode. */
    bool FoundAs(const FileIdentity& found) const
    {
        return SameNodeAs(found) && (!m_birth || found.m_birth);
    }
    /** The same file under another canonical path (the one it was opened by). */
    FileIdentity WithCanonicalPath(std::string canonical_path) const
    {
        FileIdentity copy{*this};
        copy.m_canonical = std::move(canonical_path);
        return copy;
    }
    /** Takes the device, inode and birth time of a file made since the identity was taken. */
    void Refresh();
    const std::string& CanonicalPath() const { return m_canonical; }
    const std::optional<Node>& FileNode() const { return m_node; }
    const std::optional<Birth>& BirthTime() const { return m_birth; }
    Kind Type() const { return m_kind; }

    /** The node and birth time as a record's text, its fields split by `separator`: the device and
     *  the inode, then the birth time ("<seconds>.<nanoseconds>") where known. Empty without a node. */
    std::string NodeText(char separator) const;
    /** The node and birth time in a record's text as NodeText writes it; a text without the birth
     *  time (what earlier versions wrote) gives an identity told by device and inode alone. */
    static std::optional<FileIdentity> FromNodeText(std::string_view text, char separator);

private:
    bool SameNode(const FileIdentity& other) const
    {
        if (!m_node || !other.m_node || *m_node != *other.m_node) return false;
        // A file system that records no birth time leaves the device and inode alone to tell.
        return !m_birth || !other.m_birth || *m_birth == *other.m_birth;
    }

    std::string m_canonical;
    std::optional<Node> m_node;
    std::optional<Birth> m_birth;
    Kind m_kind;
};

/**
 * The identity of a file whose descriptor someone else keeps (a library that opens and closes the
 * file as it sees fit), remembered while that descriptor is closed: taken from the descriptor, with
 * the canonical path the file had then. No descriptor is held for it, so once the file is deleted
 * its inode may be given to a new file; the birth time tells that file from the remembered one.
 */
class RememberedFile
{
public:
    /** Remembers the file open as `fd`; false, remembering nothing, when `fd` is no regular file. */
    bool Take(int fd, const fs::path& path) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void Remember(FileIdentity identity) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    bool Known() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** The remembered file's identity; none before a file was taken. */
    std::optional<FileIdentity> Identity() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Whether `fd` is a descriptor of the remembered file. */
    bool IsOpenAs(int fd) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    mutable Mutex m_mutex;
    std::optional<FileIdentity> m_identity GUARDED_BY(m_mutex);
};

} // namespace util

#endif // VESSARO_UTIL_FILE_IDENTITY_H
