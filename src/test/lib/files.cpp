// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/files.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <iterator>
#include <stdexcept>

namespace {

// The one check at the end covers opening, writing and closing: a failed open leaves the stream in
// a failed state, and closing first flushes buffered bytes, so an error that shows only then still
// throws.
void Write(const fs::path& path, const char* data, size_t size)
{
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    file.write(data, static_cast<std::streamsize>(size));
    file.close();
    if (!file) throw std::runtime_error("cannot write test file " + PathToUtf8String(path));
}

} // namespace

void WriteTextFile(const fs::path& path, std::string_view text)
{
    Write(path, text.data(), text.size());
}

void WriteFileBytes(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    Write(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string ReadTextFile(const fs::path& path)
{
    std::ifstream file{path, std::ios::binary};
    if (!file) throw std::runtime_error("cannot read test file " + PathToUtf8String(path));
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

FILE* OpenWithWriteFault(const fs::path& path, WriteFaults& faults)
{
    // Lives on the heap because the callbacks outlast this call. The stream owns it and its
    // descriptor until the close callback releases both; `faults` stays the caller's and must
    // outlive the stream.
    struct Cookie {
        int fd;
        WriteFaults& faults;
    };
    const int fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (fd < 0) return nullptr;
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        // Counts calls of this callback, which stdio's buffering may make fewer than the caller's
        // writes. With `fail_at` 2, the first call passes, the second fails and the third passes
        // again; 0 never matches, as the count is already 1 at the first comparison.
        auto& c{*static_cast<Cookie*>(cookie)};
        // A cookie stream's write reports an error by writing nothing, never by a negative count.
        if (++c.faults.writes == c.faults.fail_at) {
            errno = ENOSPC;
            return 0;
        }
        size_t done{0};
        while (done < size) {
            const ssize_t n{::write(c.fd, data + done, size - done)};
            if (n < 0 && errno == EINTR) continue;
            // Ends with a short count, which stdio takes as a write error.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(done);
    };
    io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
        const off_t pos{::lseek(static_cast<Cookie*>(cookie)->fd, static_cast<off_t>(*offset), whence)};
        if (pos < 0) return -1;
        *offset = pos;
        return 0;
    };
    io.close = [](void* cookie) -> int {
        auto* c{static_cast<Cookie*>(cookie)};
        const int rc{::close(c->fd)};
        delete c;
        return rc;
    };
    auto* cookie{new Cookie{fd, faults}};
    FILE* file{fopencookie(cookie, "w", io)};
    // Without a stream the close callback never runs, so the descriptor and the cookie are
    // released here.
    if (file == nullptr) {
        ::close(fd);
        delete cookie;
    }
    return file;
}

bool MakeOnFreedInode(const fs::path& path, uint64_t ino, bool folder, const fs::path& aside)
{
    // Far more than the free inodes a group has below a freed one. Another process that makes a file
    // meanwhile may take the inode itself: then no try gets it.
    constexpr int TRIES{10000};
    for (int n{0}; n < TRIES; ++n) {
        if (folder) {
            if (::mkdir(path.c_str(), 0700) != 0) return false;
        } else {
            // O_EXCL makes sure a new inode is allocated; opening an existing file would just
            // return its old one.
            const int fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
            if (fd < 0) return false;
            ::close(fd);
        }
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return false;
        if (static_cast<uint64_t>(st.st_ino) == ino) return true;
        // The last miss stays at `path` instead of moving aside.
        if (n + 1 == TRIES) break;
        // Renaming keeps the unwanted inode in use; deleting the file would let the next try get
        // it again.
        if (::rename(path.c_str(), (aside / PathFromUtf8String(std::to_string(n))).c_str()) != 0) return false;
    }
    return false;
}

void TakeFreeInodesBelow(const fs::path& folder, uint64_t ino, const fs::path& aside)
{
    constexpr int TRIES{10000};
    const fs::path probe{folder / ".inode-probe"};
    for (int n{0}; n < TRIES; ++n) {
        const int fd{::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
        if (fd < 0) return;
        ::close(fd);
        struct stat st;
        // With `ino` 120 and 115, 118 and 130 free, handed out in that order, the first two are
        // kept aside and the probe on 130 ends the loop, to be unlinked below.
        if (::lstat(probe.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_ino) > ino) break;
        if (::rename(probe.c_str(), (aside / PathFromUtf8String(".below-" + std::to_string(n))).c_str()) != 0) break;
    }
    (void)::unlink(probe.c_str());
}
