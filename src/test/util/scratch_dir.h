// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_UTIL_SCRATCH_DIR_H
#define VESSARO_TEST_UTIL_SCRATCH_DIR_H

#include <util/fs.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

/** A fresh directory under the system's temporary directory, removed with everything in it
 *  (permissions restored first) when the object goes. */
class ScratchDir
{
public:
    ScratchDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vessaro_test_XXXXXX").native();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = std::filesystem::path(tmpl);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            }
        }
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(const fs::path& p) const { return m_path / p; }

private:
    fs::path m_path;
};

#endif // VESSARO_TEST_UTIL_SCRATCH_DIR_H
