// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/scratch_dir.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

// Makes uniquely named directories and deletes them with their contents: both constructors end in
// mkdtemp, and the destructor passes the stored path to RemoveScratchTree.
ScratchDir::ScratchDir(const std::string& prefix) : ScratchDir{prefix, std::filesystem::temp_directory_path()} {}

ScratchDir::ScratchDir(const std::string& prefix, const fs::path& parent)
{
    // mkdtemp overwrites the six X's in this buffer, so m_path is taken from it only after the
    // call.
    std::string tmpl = (std::filesystem::path{parent} / (prefix + "XXXXXX")).native();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = std::filesystem::path(tmpl);
}

void RemoveScratchTree(const fs::path& dir)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Access is added before increment opens the directory to descend. Symlinks are skipped
        // because permissions would follow them and change the target.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    // Runs even if the walk stopped early; the error_code overload reports filesystem errors
    // without throwing, which matters in the destructor.
    std::filesystem::remove_all(dir, ec);
}

ScratchDir::~ScratchDir() { RemoveScratchTree(m_path); }
