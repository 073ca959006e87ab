// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_FILES_H
#define VESSARO_TEST_LIB_FILES_H

#include <util/fs.h>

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

#endif // VESSARO_TEST_LIB_FILES_H
