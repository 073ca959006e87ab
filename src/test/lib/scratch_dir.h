// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_SCRATCH_DIR_H
#define VESSARO_TEST_LIB_SCRATCH_DIR_H

#include <util/fs.h>

#include <string>

/** Removes a directory and everything in it, restoring the owner's permissions on directories
 *  first so that a test that took them away still leaves nothing behind. Errors are ignored. */
void RemoveScratchTree(const fs::path& dir);

/** A fresh directory under the system's temporary directory, removed with everything in it
 *  (permissions restored first) when the object goes. */
class ScratchDir
{
public:
    /** The directory's name is the prefix followed by six random characters; a prefix with a space
     *  checks that paths given to other programs stay one argument. Throws std::runtime_error when
     *  no directory can be made. */
    explicit ScratchDir(const std::string& prefix = "vessaro_test_");
    /** The same in the folder `parent` rather than the system's temporary directory. */
    ScratchDir(const std::string& prefix, const fs::path& parent);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(const fs::path& p) const { return m_path / p; }

private:
    fs::path m_path;
};

#endif // VESSARO_TEST_LIB_SCRATCH_DIR_H
