// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_REFUSING_FS_H
#define VESSARO_TEST_FUZZ_FUZZ_REFUSING_FS_H

// A file system, under the program, that refuses what some real ones refuse: unnamed files
// (O_TMPFILE answers EOPNOTSUPP, as on FUSE mounts) and renames with flags (renameat2 answers
// EINVAL, as on FUSE and some network file systems), and, when asked, the removal of a file
// (unlink answers EBUSY, as for a file in use on a network mount). Targets run on tmpfs, which
// accepts all of these, so without this layer the program's other ways are never taken.
//
// The calls are taken over for the whole process by defining them here: this header is included
// by one source file of a target, and only by targets built from one file. Everything not refused
// goes to the kernel unchanged.

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace refusing_fs {

struct Refusals {
    bool unnamed_files{false};
    bool rename_flags{false};
    bool unlink{false};
};

inline Refusals& Current()
{
    static Refusals refusals;
    return refusals;
}

/** What the layer refuses from now on. */
inline void Set(const Refusals& refusals) { Current() = refusals; }

} // namespace refusing_fs

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode{0};
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && refusing_fs::Current().unnamed_files) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned int flags)
{
    if (flags != 0 && refusing_fs::Current().rename_flags) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
}

extern "C" int unlink(const char* path)
{
    if (refusing_fs::Current().unlink) {
        errno = EBUSY;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

#endif // VESSARO_TEST_FUZZ_FUZZ_REFUSING_FS_H
