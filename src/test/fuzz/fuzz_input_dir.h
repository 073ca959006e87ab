// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_INPUT_DIR_H
#define VESSARO_TEST_FUZZ_FUZZ_INPUT_DIR_H

#include <test/fuzz/fuzz_scratch.h>
#include <util/fs.h>

#include <filesystem>
#include <string>
#include <system_error>

/**
 * A fresh directory below the process's scratch directory for the life of the object: the files
 * of one input (a wallet, a database) go with it, so that no input finds what an earlier one left
 * and the disk and memory a run uses stay flat.
 */
class FuzzInputDir
{
public:
    explicit FuzzInputDir(const std::string& prefix) : m_path{FuzzScratch::MakeDir(prefix)} {}
    ~FuzzInputDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    FuzzInputDir(const FuzzInputDir&) = delete;
    FuzzInputDir& operator=(const FuzzInputDir&) = delete;

    const fs::path& Path() const { return m_path; }

private:
    const fs::path m_path;
};

#endif // VESSARO_TEST_FUZZ_FUZZ_INPUT_DIR_H
