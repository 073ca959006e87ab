// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_ANONYMOUSFILE_H
#define VESSARO_UTIL_ANONYMOUSFILE_H

#include <util/fs.h>

#include <cstddef>
#include <optional>
#include <span>

namespace util {

/**
 * A file that appears under the name it is meant for whole or not at all: a backup, a dump, any copy
 * of a wallet's secrets written into a folder the user chose.
 *
 * The file is made without a name in the destination's folder (O_TMPFILE), so that a kill while it is
 * written leaves nothing behind. Publish() writes its bytes to the disk, links it under the
 * destination's name and syncs the folder. Where the file system cannot make unnamed files, it is made
 * under a hidden name of its own (".<name>.vx-<16 hex>.part"), which the next AnonymousFile for the
 * same destination removes; what a kill leaves there is therefore known and goes at the next run.
 * A file not published is removed (or, unnamed, simply vanishes) when the object goes.
 */
class AnonymousFile
{
public:
    enum class Publication {
        NoReplace, //!< the name must be free; a file there makes Publish fail with EEXIST
        Replace,   //!< a file (or a link) at the name is replaced in one rename; nothing else is
    };

    /** Opens the file beside `dest` (mode 0600) after removing the leftovers of earlier cut-off
     *  publications to `dest`. With allow_unnamed false the hidden-name way is taken at once (the way
     *  of file systems without unnamed files). Nothing, with errno set, when no file can be made. */
    static std::optional<AnonymousFile> Create(const fs::path& dest, bool allow_unnamed = true);

    AnonymousFile(AnonymousFile&& other) noexcept;
    AnonymousFile& operator=(AnonymousFile&&) = delete;
    AnonymousFile(const AnonymousFile&) = delete;
    AnonymousFile& operator=(const AnonymousFile&) = delete;
    ~AnonymousFile();

    /** The open descriptor, read and write, for callers that write through their own means. */
    int Fd() const { return m_fd; }
    /** Whether the file was made without a name (false: under its hidden name). */
    bool Unnamed() const { return !m_hidden.has_value(); }

    /** Appends every byte (retrying short writes); false with errno set on failure. */
    [[nodiscard]] bool Write(std::span<const std::byte> bytes);

    /** Syncs the content, puts the file under the destination's name and syncs the folder. False
     *  with errno set on any failure; the destination then still holds what it held before (a name
     *  taken without replacing is given up again when the folder's final sync fails), except when
     *  only the folder's final sync of a replacement failed: then the new file stands there whole.
     *  After a successful call the object no longer owns a name. Call at most once. */
    [[nodiscard]] bool Publish(Publication publication);

    /** Removes the hidden files that cut-off publications to `dest` left in its folder. */
    static void RemoveLeftovers(const fs::path& dest);

private:
    AnonymousFile(int fd, fs::path dest, std::optional<fs::path> hidden) : m_fd{fd}, m_dest{std::move(dest)}, m_hidden{std::move(hidden)} {}
    bool LinkHidden(fs::path& hidden_out);

    int m_fd{-1};
    fs::path m_dest;
    std::optional<fs::path> m_hidden; //!< the hidden name the file stands under, when it has one
    bool m_published{false};
};

/** Renames a file from `from` to `to` without ever replacing what stands at `to` (EEXIST then).
 *  Where the file system refuses the no-replace rename, a hard link and the removal of `from` do the
 *  same; a kill between them leaves both names on the one complete file. False with errno set. */
[[nodiscard]] bool PublishFileNoReplace(const fs::path& from, const fs::path& to);

} // namespace util

#endif // VESSARO_UTIL_ANONYMOUSFILE_H
