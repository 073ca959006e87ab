// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_FILE_IDENTITY_H
#define VESSARO_UTIL_FILE_IDENTITY_H

#include <util/fs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace util {

/**
 * A file as the file system knows it, whatever the spelling of its path: its canonical path
 * (absolute, with ".", "..", repeated and trailing separators and symbolic links resolved; for a
 * file that does not exist yet, that of its deepest existing folder joined with the rest), and
 * while it exists its device and inode, which a hard link or a second mount of its folder share.
 *
 * Two identities name one file when their canonical paths are equal or both have a node and the
 * nodes are equal: a file made after one identity was taken is still known by its path.
 */
class FileIdentity
{
public:
    using Node = std::pair<uint64_t, uint64_t>;

    FileIdentity(std::string canonical_path, std::optional<Node> node)
        : m_canonical{std::move(canonical_path)}, m_node{node} {}

    /** The identity of the file at `path` now (relative paths start at the working directory). */
    static FileIdentity Of(const fs::path& path);

    bool SameAs(const FileIdentity& other) const
    {
        return m_canonical == other.m_canonical || (m_node && other.m_node && *m_node == *other.m_node);
    }
    /** Whether the two are one file by device and inode when both have them (whatever their
     *  paths: another file now at a path is not the file that was there), else by path. */
    bool SameNodeAs(const FileIdentity& other) const
    {
        if (m_node && other.m_node) return *m_node == *other.m_node;
        return m_canonical == other.m_canonical;
    }
    /** Takes the device and inode of a file made since the identity was taken. */
    void Refresh();
    const std::string& CanonicalPath() const { return m_canonical; }
    const std::optional<Node>& FileNode() const { return m_node; }

private:
    std::string m_canonical;
    std::optional<Node> m_node;
};

} // namespace util

#endif // VESSARO_UTIL_FILE_IDENTITY_H
