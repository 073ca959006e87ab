// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_FILES_H
#define VESSARO_TEST_LIB_FILES_H

#include <util/fs.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

/** Replaces the file's content with the bytes of the text. A file that cannot be written throws
 *  std::runtime_error naming it: the test's own setup failed, which is not a result. */
void WriteTextFile(const fs::path& path, std::string_view text);
void WriteFileBytes(const fs::path& path, const std::vector<unsigned char>& bytes);

/** The whole content of the file as bytes in a string; a file that cannot be read throws
 *  std::runtime_error naming it. */
std::string ReadTextFile(const fs::path& path);

/** Counts the writes a stream of OpenWithWriteFault hands to the system, and makes the one
 *  numbered `fail_at` (from 1; 0 for none) fail with ENOSPC, as on a disk full for a moment. */
struct WriteFaults {
    int fail_at{0};
    int writes{0};
};

/** Creates (or truncates) the file and returns a stream writing to it whose writes follow
 *  `faults`: those before and after the failing one reach the file. The stream has no
 *  descriptor of its own, so flushing it to the disk fails. Null when the file cannot be made. */
FILE* OpenWithWriteFault(const fs::path& path, WriteFaults& faults);

/** Makes an empty file (or, with `folder`, a folder) at `path`, which must be free, on the inode
 *  numbered `ino` that a deletion freed on the file system of `path`'s folder, as a file made there
 *  later gets it: ext4 gives the lowest free inode of the folder's group to the next file made in
 *  the folder, so each one made that got another is kept aside (renamed into `aside`, an existing
 *  folder of the same file system, made before the deletion so that it cannot take the inode, which
 *  the caller removes) until one gets it. Whether one did; without, what
 *  stands at `path` is a file (or folder) on another inode. */
bool MakeOnFreedInode(const fs::path& path, uint64_t ino, bool folder, const fs::path& aside);

/** Before the file of inode `ino` in `folder` is deleted: takes every free inode below it that the
 *  next files made in `folder` would get first (each kept in `aside`, as MakeOnFreedInode does), so
 *  that the first file made after the deletion gets it before another process can make one. Not for
 *  a folder to be made again: with fewer free inodes its group may no longer be chosen for folders. */
void TakeFreeInodesBelow(const fs::path& folder, uint64_t ino, const fs::path& aside);

#endif // VESSARO_TEST_LIB_FILES_H
