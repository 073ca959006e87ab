// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/held_file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace util {

HeldFile::~HeldFile()
{
    Release();
}

bool HeldFile::Take(int fd, const fs::path& path)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        Release();
        return false;
    }
    FileIdentity identity{FileIdentity::Of(path).CanonicalPath(),
                          FileIdentity::Node{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
    int old_fd;
    {
        LOCK(m_mutex);
        old_fd = std::exchange(m_fd, fd);
        m_identity = std::move(identity);
    }
    if (old_fd >= 0) ::close(old_fd);
    return true;
}

bool HeldFile::Duplicate(int fd, const fs::path& path)
{
    return Take(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0), path);
}

void HeldFile::Release()
{
    int old_fd;
    {
        LOCK(m_mutex);
        old_fd = std::exchange(m_fd, -1);
        m_identity.reset();
    }
    if (old_fd >= 0) ::close(old_fd);
}

std::optional<FileIdentity> HeldFile::Identity() const
{
    LOCK(m_mutex);
    return m_identity;
}

} // namespace util
