// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_SCOPED_WORKING_DIR_H
#define VESSARO_TEST_LIB_SCOPED_WORKING_DIR_H

#include <filesystem>
#include <system_error>

/** The process's working directory changed to `dir` while the object lives, however the scope
 *  ends. */
class ScopedWorkingDir
{
public:
    explicit ScopedWorkingDir(const std::filesystem::path& dir) : m_saved{std::filesystem::current_path()}
    {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDir()
    {
        // A destructor may run while an exception unwinds; a failure shows as the guard's report.
        std::error_code ec;
        std::filesystem::current_path(m_saved, ec);
    }
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    const std::filesystem::path m_saved;
};

#endif // VESSARO_TEST_LIB_SCOPED_WORKING_DIR_H
