// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_FILES_H
#define VESSARO_TEST_LIB_FILES_H

#include <util/fs.h>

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

#endif // VESSARO_TEST_LIB_FILES_H
