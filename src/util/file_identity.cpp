// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/file_identity.h>

#include <system_error>

#include <sys/stat.h>

namespace util {
namespace {
std::optional<FileIdentity::Node> NodeOf(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0) return std::nullopt;
    return FileIdentity::Node{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}
} // namespace

FileIdentity FileIdentity::Of(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute{fs::absolute(path, ec)};
    if (ec) absolute = path;
    fs::path canonical{fs::weakly_canonical(absolute, ec)};
    if (ec) canonical = absolute.lexically_normal();
    // "dir/" and "dir" are one folder; the separator would otherwise survive as an empty name.
    while (!canonical.has_filename() && canonical.has_relative_path()) canonical = canonical.parent_path();
    return FileIdentity{canonical.native(), NodeOf(path.c_str())};
}

void FileIdentity::Refresh()
{
    // Only a path: an identity made from another kind of key has no file to look at.
    if (!m_node && PathFromUtf8String(m_canonical).is_absolute()) m_node = NodeOf(m_canonical.c_str());
}

} // namespace util
