// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_FS_HELPERS_H
#define VESSARO_UTIL_FS_HELPERS_H

#include <util/fs.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

/** Writes the C library's buffers of the file and then the system's buffers to the disk.
 *  Logs "fflush failed: %s" or "FlushFileBuffers failed: %s" and returns false on failure. */
[[nodiscard]] bool FileCommit(FILE* file);

/** Hands the C library's buffers of the file to the system and asks it to start writing the
 *  file's changed bytes to the disk without waiting for them, so that a FileCommit later has
 *  less left to wait for. The request is only a hint (where the system offers none, nothing
 *  happens beyond the flush), but a failed hand-over is not: the C library drops the bytes it
 *  could not write, and a later flush succeeds without them. False then; the file lacks bytes. */
[[nodiscard]] bool StartFileWriteback(FILE* file);

/** Writes a directory's entries (files created, renamed or removed in it) to the disk. */
[[nodiscard]] bool DirectoryCommit(const fs::path& dirname);

/** Sets the length of the file. Buffered writes are flushed first, so none of them lands
 *  beyond the new end afterwards. */
[[nodiscard]] bool TruncateFileTo(FILE* file, uint64_t length);

/** The system offers no per-file I/O priority here; always false. */
bool LowerFileIoPriority(FILE* file);

/** Makes sure the file reserves space up to offset + length; a longer file is left as it is. */
void AllocateFileRange(FILE* file, uint64_t offset, uint64_t length);

/** Free space that must stay available on the volume of the node's data. */
inline constexpr uint64_t MIN_DISK_SPACE = 52428800; // 50 MiB

/** True when the volume holding the directory has at least MIN_DISK_SPACE plus the extra bytes
 *  free for this user. False as well when the free space cannot be determined. */
bool HasFreeDiskSpace(const fs::path& dir, uint64_t additional_bytes = 0);

/** Takes a lock on the whole open file `fd` without waiting: one that belongs to the open file (not to
 *  the process), so that it tells its holder from anyone else, in this process too and whatever pid
 *  namespace the holder runs in, and that goes when the holder closes the file or ends. Where the file
 *  system refuses fcntl locks, a whole-file flock. False with errno EAGAIN or EACCES where another holds it, and
 *  with another errno where the file system takes no lock. */
[[nodiscard]] bool TryLockWholeFile(int fd);

/** Whether a file can be created in the directory: an unnamed file is made there and closed (where
 *  the file system cannot make unnamed files, a hidden one is created and removed, and what a kill
 *  leaves of it goes at the next probe: util::AnonymousFile).
 *  Throws std::runtime_error "Path %s is not a directory" when it is not a directory. */
[[nodiscard]] bool CheckDirectoryWritable(const fs::path& dir);
/** CheckDirectoryWritable, saying on failure why: "directory is not writable" where the directory
 *  itself refuses a new file, "the disk is full" where its disk is, and the cause with the folder that
 *  refused where that is the folder in which the program records its hidden names. */
[[nodiscard]] bool CheckDirectoryWritable(const fs::path& dir, std::string& why);

/** Whether a rename may put a file at `dest`: nothing is there, or a file, or a link (the rename
 *  replaces the link itself, not its target). A directory, a device, a pipe or a socket is not
 *  replaced: a backup to /dev/null would otherwise swap the device for a plain file wherever the
 *  directory is writable, as /dev is for root. */
[[nodiscard]] bool IsReplaceableByRename(const fs::path& dest);
/** Renames src over dest in one step, replacing a file (or a link) at dest; anything else at dest
 *  (see IsReplaceableByRename) is left alone and the call fails. The content of src is
 *  written to the disk before the rename and the directory entries after it, so a crash
 *  leaves either the old or the complete new file at dest. False on any failure, never
 *  throws. */
[[nodiscard]] bool ReplaceFileByRename(const fs::path& src, const fs::path& dest);
/** ReplaceFileByRename for a source whose content the caller has already flushed to the disk
 *  (AutoFile::Commit): renames and syncs the directories without flushing the file again. */
[[nodiscard]] bool ReplaceCommittedFileByRename(const fs::path& src, const fs::path& dest);

/** Creates the directory and its missing parents. True when anything was created, false when
 *  the directory (or a link to one) already existed; other failures raise filesystem_error. */
bool EnsureDirectoryExists(const fs::path& dir);

/** Permission bits named by text: "owner" 0600, "group" 0640, "all" 0644, or three or four octal
 *  digits; nothing for anything else. */
std::optional<fs::perms> ParsePermissionText(std::string_view text);

/** Nine characters rwx for owner, group and others ("-" for a missing bit; s/S and t/T show the
 *  set-id and sticky bits in the execute places). */
std::string SymbolicPermissionsText(fs::perms perms);

/** Deletes a file: false when it did not exist; filesystem_error when deletion fails. */
inline bool RemoveFile(const fs::path& p) { return fs::remove(p); }

/** True when the path itself is a symbolic link. Raises filesystem_error "Unable to get file
 *  attributes" when the path cannot be examined. */
bool IsReparsePoint(const fs::path& p);

/** Reads a whole file, up to max_size bytes: (true, contents), or (false, "") when the file
 *  cannot be opened or read. */
[[nodiscard]] std::pair<bool, std::string> ReadBinaryFile(const fs::path& filename,
                                            size_t max_size = std::numeric_limits<size_t>::max());

/** Writes the bytes to the file, created or truncated, readable and writable by this user
 *  only (the files written this way hold private keys). True only when every byte reached
 *  the disk and the file closed cleanly. */
[[nodiscard]] bool WriteBinaryFile(const fs::path& filename, const std::string& data);

/** The number of bytes in the file, counted up to max_size; 0 when it cannot be opened. */
uint64_t FileSizeCapped(const fs::path& filename, uint64_t max_size);

/** Folder numbers understood by GetSpecialFolderPath. */
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;

/**
 * A per-user folder: the home directory ($HOME) for CSIDL_APPDATA and CSIDL_LOCAL_APPDATA,
 * the desktop autostart folder ($XDG_CONFIG_HOME/autostart, by default $HOME/.config/autostart)
 * for CSIDL_STARTUP. The folder is created when create is set. When it cannot be found (HOME
 * unset, empty or not absolute) or created, an error is logged and the result is an empty path,
 * never a relative one.
 */
fs::path GetSpecialFolderPath(int folder, bool create = true);

namespace util {

enum class LockResult {
    Success = 0,
    ErrorWrite = 1, //!< the lock file could not be created or opened
    ErrorLock = 2,  //!< another process holds the lock
};

/** A lock file this process holds, known by its device and inode: its lock is found again through
 *  the descriptor that holds it, wherever the file's folder has been moved since, and never in
 *  another file now at its path. */
struct HeldLockId {
    uint64_t dev{0};
    uint64_t ino{0};
    bool operator==(const HeldLockId&) const = default;
};

/**
 * Takes an exclusive lock on the file lockfile_name inside the directory (created empty when
 * missing). A lock this process already holds on that file, under this name or another one (a
 * link, a second mount), counts as success. With probe_only a newly taken lock is released at
 * once; otherwise it is held until ReleaseDirectoryLock or the end of the process.
 */
LockResult LockDirectory(const fs::path& directory, const fs::path& lockfile_name, bool probe_only = false);
/** LockDirectory, telling on success which lock file is held (the one taken, or the one already held). */
LockResult LockDirectory(const fs::path& directory, const fs::path& lockfile_name, HeldLockId& held);

/**
 * The content of a lock file this process holds (taken with LockDirectory), read through the
 * descriptor that holds the lock: opening the file again could drop a per-process lock at its
 * close. Nothing when the lock is not held or the file cannot be read.
 */
std::optional<std::string> ReadHeldLockFile(const fs::path& directory, const fs::path& lockfile_name);
std::optional<std::string> ReadHeldLockFile(const HeldLockId& lock);

/**
 * Replaces the content of a held lock file by `text` (or, with `append`, adds it at the end),
 * through the descriptor that holds the lock, and (with `sync`) syncs it. Whether the text was
 * written (and reached the disk).
 */
bool WriteHeldLockFile(const fs::path& directory, const fs::path& lockfile_name, std::string_view text, bool append, bool sync = true);
bool WriteHeldLockFile(const HeldLockId& lock, std::string_view text, bool append, bool sync = true);

} // namespace util

/** Releases a lock taken with util::LockDirectory, named by any name of its file; nothing when
 *  none is held. */
void ReleaseDirectoryLock(const fs::path& directory, const fs::path& lockfile_name);
/** Releases the lock on that file, if it is held. */
void ReleaseDirectoryLock(const util::HeldLockId& lock);

/** A path as users read it: one that goes through a descriptor this process holds
 *  ("/proc/self/fd/N/...") is shown from where the descriptor's file is now. */
std::string ShownPath(const fs::path& path);

/** Releases every lock taken with util::LockDirectory. */
void ReleaseDirectoryLocks();

#endif // VESSARO_UTIL_FS_HELPERS_H
