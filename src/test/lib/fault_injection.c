/* Copyright (c) The Vessaro developers
 * Distributed under the MIT software license.
 *
 * A library for LD_PRELOAD that ends the process, or fails the call with a chosen error, at the K-th call
 * of chosen file-system functions, so that tests meet a kill or a refused write inside a command's steps
 * (in SQLite, Berkeley DB, the standard library and our own code alike) rather than only between steps
 * a test seam was put at.
 *
 * Settings, read from the environment at the first intercepted call:
 *   VESSARO_FAULT_CALLS   groups of functions counted, separated by commas: open, write, sync, rename,
 *                         unlink, mkdir, rmdir, truncate, link, or all (the default). open counts the
 *                         opens of unnamed files (O_TMPFILE) too; rename counts renameat2; link counts
 *                         link, linkat, symlink and symlinkat (the call that names an unnamed file).
 *                         renameat2 names that one function alone (it is in rename too).
 *   VESSARO_FAULT_AT      K: the K-th counted call is the one that faults. 0 (the default) only counts,
 *                         and keeps the number counted so far in the report file.
 *   VESSARO_FAULT_ACTION  kill (SIGKILL before the call runs, the default) or an errno name: ENOSPC, EIO,
 *                         EDQUOT, EACCES, EROFS, EPERM, EINVAL, ENOSYS. The faulting call then returns -1 with that errno
 *                         (NULL for fopen, 0 for fwrite) without doing anything. pause: the K-th call (and only
 *                         that one) waits, once its fault is reported, until a file exists at
 *                         VESSARO_FAULT_RELEASE, and then runs as usual, so that a test can act at that point
 *                         of a command (ask the node to stop, say) before the command goes on.
 *   VESSARO_FAULT_PERSIST 1: every counted call from the K-th on fails (a disk that stays full); else only
 *                         the K-th does.
 *   VESSARO_FAULT_THREAD  counts only calls of threads whose name starts with this text.
 *   VESSARO_FAULT_UNDER   counts only calls on paths that start with this text (for calls on a file
 *                         descriptor, the path it was opened as).
 *   VESSARO_FAULT_ARM     a path: nothing is counted until a file exists there (checked at each call until
 *                         it does), so that a test can start a program and then aim at one command.
 *   VESSARO_FAULT_REPORT  a path: "count N" is kept there while only counting; a fault appends
 *                         "fault K <function> <path>" before it acts.
 *   VESSARO_FAULT_REARM   1: the arm file is looked at in every call, not only until it first exists, so
 *                         that one program can be aimed at one command after another: nothing is counted
 *                         while it is absent, and each new arm file (another inode or modification time)
 *                         starts the count again from 0, with K taken from the file when it begins with
 *                         a number (else K stays as it was). Without it, the arm file works as above.
 *
 *   VESSARO_FAULT_TRACE   a path: while only counting, each counted call appends "K <function> <path>" there, so
 *                         that a test can aim at the calls of one step of a command (its publication, say).
 *   ofdlock, flock        groups outside all: fcntl's open-file locks (F_OFD_SETLK, F_OFD_SETLKW) and flock,
 *                         for a file system that takes no lock (ENOLCK, as a network mount without its lock
 *                         service answers).
 *   posixlock             outside all too: fcntl's per-process locks (F_SETLK, F_SETLKW, F_GETLK), which with
 *                         ofdlock makes a file system that takes flock only.
 *   statx                 outside all too: statx, which a seccomp filter may refuse while stat passes.
 *
 *   VESSARO_FAULT_REFUSE  <group>:<errno name>: every call of that group fails with that errno, uncounted
 *                         and whatever the other settings say (a file system that refuses a call for good,
 *                         e.g. renameat2:EINVAL for one that refuses its flags), while the count and its
 *                         fault go on as set for the other calls.
 *
 * Calls inside the C library (a buffered fwrite's own write, for instance) are not seen; the functions the
 * programs and their libraries call by name are.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum {
    G_OPEN = 1 << 0,
    G_WRITE = 1 << 1,
    G_SYNC = 1 << 2,
    G_RENAME = 1 << 3,
    G_UNLINK = 1 << 4,
    G_MKDIR = 1 << 5,
    G_RMDIR = 1 << 6,
    G_TRUNCATE = 1 << 7,
    G_LINK = 1 << 8,
    G_ALL = (1 << 9) - 1,
    /* Not part of all: renameat2 is counted in rename too. */
    G_RENAMEAT2 = 1 << 16,
    /* Not part of all either: locks are no change to a file system. */
    G_OFDLOCK = 1 << 17,
    G_FLOCK = 1 << 18,
    G_POSIXLOCK = 1 << 19,
    /* Outside all: statx, which a seccomp filter may refuse (EPERM) where stat is allowed. */
    G_STATX = 1 << 20,
};

static int g_ready;       /* settings read */
static int g_groups = G_ALL;
static long g_at;
static int g_errno;       /* 0: kill, or pause */
static int g_pause;
static const char* g_release;
static int g_persist;
static const char* g_thread;
static const char* g_under;
static size_t g_under_len;
static const char* g_arm;
static const char* g_report;
static const char* g_trace;
static int g_armed;
static int g_rearm;
static long long g_arm_stamp; /* inode and modification time of the arm file counting started from */
static long g_count;
static int g_fired;
static int g_refuse_groups;
static int g_refuse_errno;

static int ErrnoNamed(const char* name)
{
    static const struct { const char* name; int value; } table[] = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT}, {"EACCES", EACCES}, {"EROFS", EROFS}, {"EPERM", EPERM},
        {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"ENOLCK", ENOLCK},
    };
    for (size_t i = 0; i < sizeof(table) / sizeof(table[0]); ++i) {
        if (strcmp(name, table[i].name) == 0) return table[i].value;
    }
    return 0;
}

static int GroupsNamed(const char* text)
{
    static const struct { const char* name; int bits; } table[] = {
        {"open", G_OPEN}, {"write", G_WRITE}, {"sync", G_SYNC}, {"rename", G_RENAME}, {"unlink", G_UNLINK},
        {"mkdir", G_MKDIR}, {"rmdir", G_RMDIR}, {"truncate", G_TRUNCATE}, {"link", G_LINK}, {"all", G_ALL},
        {"renameat2", G_RENAMEAT2}, {"ofdlock", G_OFDLOCK}, {"flock", G_FLOCK},
        {"posixlock", G_POSIXLOCK}, {"statx", G_STATX},
    };
    int bits = 0;
    const char* p = text;
    while (*p) {
        const char* end = strchr(p, ',');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        for (size_t i = 0; i < sizeof(table) / sizeof(table[0]); ++i) {
            if (strlen(table[i].name) == len && strncmp(p, table[i].name, len) == 0) bits |= table[i].bits;
        }
        if (!end) break;
        p = end + 1;
    }
    return bits ? bits : G_ALL;
}

static void ReadSettings(void)
{
    if (__atomic_load_n(&g_ready, __ATOMIC_ACQUIRE)) return;
    const char* v;
    if ((v = getenv("VESSARO_FAULT_CALLS")) && *v) g_groups = GroupsNamed(v);
    if ((v = getenv("VESSARO_FAULT_AT")) && *v) g_at = strtol(v, NULL, 10);
    if ((v = getenv("VESSARO_FAULT_ACTION")) && *v && strcmp(v, "pause") == 0) {
        g_pause = 1;
    } else if (v && *v && strcmp(v, "kill") != 0) {
        g_errno = ErrnoNamed(v);
    }
    if ((v = getenv("VESSARO_FAULT_RELEASE")) && *v) g_release = v;
    if ((v = getenv("VESSARO_FAULT_PERSIST")) && strcmp(v, "1") == 0) g_persist = 1;
    if ((v = getenv("VESSARO_FAULT_THREAD")) && *v) g_thread = v;
    if ((v = getenv("VESSARO_FAULT_UNDER")) && *v) {
        g_under = v;
        g_under_len = strlen(v);
    }
    if ((v = getenv("VESSARO_FAULT_ARM")) && *v) g_arm = v;
    if ((v = getenv("VESSARO_FAULT_REPORT")) && *v) g_report = v;
    if ((v = getenv("VESSARO_FAULT_TRACE")) && *v) g_trace = v;
    if ((v = getenv("VESSARO_FAULT_REARM")) && strcmp(v, "1") == 0) g_rearm = 1;
    if ((v = getenv("VESSARO_FAULT_REFUSE")) && *v) {
        const char* colon = strchr(v, ':');
        char group[32] = {0};
        if (colon && (size_t)(colon - v) < sizeof(group)) {
            memcpy(group, v, (size_t)(colon - v));
            g_refuse_errno = ErrnoNamed(colon + 1);
            if (g_refuse_errno) g_refuse_groups = GroupsNamed(group);
        }
    }
    if (!g_arm) g_armed = 1;
    __atomic_store_n(&g_ready, 1, __ATOMIC_RELEASE);
}

/* Raw system calls below, so that the library's own work is never counted. */
static void Report(const char* text, int append)
{
    if (!g_report) return;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = (int)syscall(SYS_openat, AT_FDCWD, g_report, flags, 0644);
    if (fd < 0) return;
    syscall(SYS_write, fd, text, strlen(text));
    if (append) syscall(SYS_fdatasync, fd);
    syscall(SYS_close, fd);
}

/* A new arm file of a re-armed run: the count starts again, aimed at the K the file names. */
static void Rearm(const struct stat* st)
{
    long long stamp = (long long)st->st_ino * 1000003LL + (long long)st->st_mtim.tv_sec * 1000000000LL + st->st_mtim.tv_nsec;
    long long seen = __atomic_load_n(&g_arm_stamp, __ATOMIC_ACQUIRE);
    if (stamp == seen || !__atomic_compare_exchange_n(&g_arm_stamp, &seen, stamp, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
    char text[32] = {0};
    int fd = (int)syscall(SYS_openat, AT_FDCWD, g_arm, O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
        syscall(SYS_read, fd, text, sizeof(text) - 1);
        syscall(SYS_close, fd);
    }
    if (text[0] >= '0' && text[0] <= '9') __atomic_store_n(&g_at, strtol(text, NULL, 10), __ATOMIC_RELEASE);
    __atomic_store_n(&g_count, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_fired, 0, __ATOMIC_RELEASE);
}

static int Armed(void)
{
    if (!g_arm || (!g_rearm && __atomic_load_n(&g_armed, __ATOMIC_ACQUIRE))) return 1;
    struct stat st;
    if (syscall(SYS_newfstatat, AT_FDCWD, g_arm, &st, 0) != 0) return 0;
    if (g_rearm) Rearm(&st);
    __atomic_store_n(&g_armed, 1, __ATOMIC_RELEASE);
    return 1;
}

static int ThreadMatches(void)
{
    if (!g_thread) return 1;
    char name[17] = {0};
    if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0) return 0;
    return strncmp(name, g_thread, strlen(g_thread) < 16 ? strlen(g_thread) : 15) == 0;
}

static int PathMatches(const char* path)
{
    if (!g_under) return 1;
    if (!path) return 0;
    char absolute[4096];
    if (path[0] != '/') {
        long n = syscall(SYS_getcwd, absolute, sizeof(absolute) - 1);
        if (n <= 0) return 0;
        size_t len = strlen(absolute);
        if (len + 1 + strlen(path) >= sizeof(absolute)) return 0;
        absolute[len] = '/';
        strcpy(absolute + len + 1, path);
        path = absolute;
    }
    return strncmp(path, g_under, g_under_len) == 0;
}

static int DirFdPath(int dirfd, const char* path, char* out, size_t size)
{
    if (!path) return 0;
    if (path[0] == '/' || dirfd == AT_FDCWD) {
        snprintf(out, size, "%s", path);
        return 1;
    }
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", dirfd);
    long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
    if (n <= 0) return 0;
    out[n] = 0;
    snprintf(out + n, size - (size_t)n, "/%s", path);
    return 1;
}

static int FdPath(int fd, char* out, size_t size)
{
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
    if (n <= 0) return 0;
    out[n] = 0;
    /* Pipes, sockets and anonymous files ("pipe:[12]", "anon_inode:...") are on no path. */
    return out[0] == '/';
}

/* A path through a descriptor of a folder ("/proc/self/fd/N/name", as the wallet gives its database library)
 * named from where that folder is now: plans and reports name files by their folders' paths. */
static const char* ThroughHeldFolder(const char* path, char* out, size_t size)
{
    static const char held[] = "/proc/self/fd/";
    if (!path || strncmp(path, held, sizeof(held) - 1) != 0) return path;
    const char* digits = path + sizeof(held) - 1;
    const char* end = digits;
    while (*end >= '0' && *end <= '9') ++end;
    if (end == digits || (*end != '/' && *end != 0) || (size_t)(end - path) >= 64) return path;
    char link[64];
    memcpy(link, path, (size_t)(end - path));
    link[end - path] = 0;
    long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
    if (n <= 0 || out[0] != '/' || (size_t)n + strlen(end) >= size) return path;
    strcpy(out + n, end);
    return out;
}

/* Whether this call faults; sets errno when it is to fail. Kills the process when that is the action. */
static int Fault(int group, const char* function, const char* given_path)
{
    char resolved[4096];
    const char* path = ThroughHeldFolder(given_path, resolved, sizeof(resolved));
    ReadSettings();
    if (g_refuse_groups & group) {
        errno = g_refuse_errno;
        return 1;
    }
    if (!(g_groups & group)) return 0;
    if (!Armed() || !ThreadMatches() || !PathMatches(path)) return 0;
    long n = __atomic_add_fetch(&g_count, 1, __ATOMIC_ACQ_REL);
    if (g_at <= 0) {
        char text[64];
        snprintf(text, sizeof(text), "count %ld\n", n);
        Report(text, 0);
        if (g_trace) {
            char line[4352];
            snprintf(line, sizeof(line), "%ld %s %s\n", n, function, path ? path : "-");
            int fd = (int)syscall(SYS_openat, AT_FDCWD, g_trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                syscall(SYS_write, fd, line, strlen(line));
                syscall(SYS_close, fd);
            }
        }
        return 0;
    }
    if (n < g_at || (n > g_at && (!g_persist || g_pause))) return 0;
    if (!__atomic_exchange_n(&g_fired, 1, __ATOMIC_ACQ_REL) || g_errno == 0) {
        char text[4352];
        snprintf(text, sizeof(text), "fault %ld %s %s\n", n, function, path ? path : "-");
        Report(text, 1);
    }
    if (g_pause) {
        const int saved = errno;
        const struct timespec step = {0, 10 * 1000 * 1000};
        while (!g_release || syscall(SYS_faccessat, AT_FDCWD, g_release, F_OK, 0) != 0) nanosleep(&step, NULL);
        errno = saved;
        return 0;
    }
    if (g_errno == 0) {
        syscall(SYS_kill, getpid(), SIGKILL);
        for (;;) pause();
    }
    errno = g_errno;
    return 1;
}

static int FaultFd(int group, const char* function, int fd)
{
    char path[4096];
    ReadSettings();
    if (g_refuse_groups & group) {
        errno = g_refuse_errno;
        return 1;
    }
    if (g_under) {
        if (!(g_groups & group) || !Armed()) return 0;
        if (!FdPath(fd, path, sizeof(path))) return 0;
        return Fault(group, function, path);
    }
    return Fault(group, function, NULL);
}

static int FaultAt(int group, const char* function, int dirfd, const char* path)
{
    char full[4096];
    if (g_under && DirFdPath(dirfd, path, full, sizeof(full))) return Fault(group, function, full);
    return Fault(group, function, path);
}

#define NEXT(name) \
    static __typeof__(&name) next_##name; \
    if (!next_##name) next_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

static int OpenWrites(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

/* The name a fault report gives an open: an unnamed file's open (O_TMPFILE, whose path is its folder) and a
 * read-only open are told apart from an open that may write a named file. */
static const char* OpenName(int flags, const char* writes, const char* unnamed, const char* reads)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) return unnamed;
    return OpenWrites(flags) ? writes : reads;
}

/* The mode argument is there only when the flags create a file. */
#define MODE_ARGUMENT(flags, last) \
    mode_t mode = 0; \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
        va_list ap; \
        va_start(ap, last); \
        mode = va_arg(ap, mode_t); \
        va_end(ap); \
    }

#define DEFINE_OPEN(name) \
    int name(const char* path, int flags, ...) \
    { \
        NEXT(name); \
        MODE_ARGUMENT(flags, flags) \
        if (FaultAt(G_OPEN, OpenName(flags, #name, #name "-tmpfile", #name "-read"), AT_FDCWD, path)) return -1; \
        return next_##name(path, flags, mode); \
    }

#define DEFINE_OPENAT(name) \
    int name(int dirfd, const char* path, int flags, ...) \
    { \
        NEXT(name); \
        MODE_ARGUMENT(flags, flags) \
        if (FaultAt(G_OPEN, OpenName(flags, #name, #name "-tmpfile", #name "-read"), dirfd, path)) return -1; \
        return next_##name(dirfd, path, flags, mode); \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

int creat(const char* path, mode_t mode)
{
    NEXT(creat);
    if (FaultAt(G_OPEN, "creat", AT_FDCWD, path)) return -1;
    return next_creat(path, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    NEXT(fopen);
    if (FaultAt(G_OPEN, strpbrk(mode, "wa+") ? "fopen" : "fopen-read", AT_FDCWD, path)) return NULL;
    return next_fopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    NEXT(fopen64);
    if (FaultAt(G_OPEN, strpbrk(mode, "wa+") ? "fopen" : "fopen-read", AT_FDCWD, path)) return NULL;
    return next_fopen64(path, mode);
}

ssize_t write(int fd, const void* buf, size_t count)
{
    NEXT(write);
    if (FaultFd(G_WRITE, "write", fd)) return -1;
    return next_write(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset)
{
    NEXT(pwrite);
    if (FaultFd(G_WRITE, "pwrite", fd)) return -1;
    return next_pwrite(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset)
{
    NEXT(pwrite64);
    if (FaultFd(G_WRITE, "pwrite64", fd)) return -1;
    return next_pwrite64(fd, buf, count, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt)
{
    NEXT(writev);
    if (FaultFd(G_WRITE, "writev", fd)) return -1;
    return next_writev(fd, iov, iovcnt);
}

ssize_t pwritev(int fd, const struct iovec* iov, int iovcnt, off_t offset)
{
    NEXT(pwritev);
    if (FaultFd(G_WRITE, "pwritev", fd)) return -1;
    return next_pwritev(fd, iov, iovcnt, offset);
}

size_t fwrite(const void* ptr, size_t size, size_t n, FILE* stream)
{
    NEXT(fwrite);
    if (size && n && FaultFd(G_WRITE, "fwrite", fileno(stream))) {
        /* fwrite reports failures through the stream's error flag: fail as a full buffer would. */
        return 0;
    }
    return next_fwrite(ptr, size, n, stream);
}

int fflush(FILE* stream)
{
    NEXT(fflush);
    if (stream && FaultFd(G_WRITE, "fflush", fileno(stream))) return EOF;
    return next_fflush(stream);
}

int fallocate(int fd, int mode, off_t offset, off_t len)
{
    NEXT(fallocate);
    if (FaultFd(G_WRITE, "fallocate", fd)) return -1;
    return next_fallocate(fd, mode, offset, len);
}

int posix_fallocate(int fd, off_t offset, off_t len)
{
    NEXT(posix_fallocate);
    if (FaultFd(G_WRITE, "posix_fallocate", fd)) return errno;
    return next_posix_fallocate(fd, offset, len);
}

ssize_t copy_file_range(int in_fd, off64_t* in_off, int out_fd, off64_t* out_off, size_t len, unsigned int flags)
{
    NEXT(copy_file_range);
    if (FaultFd(G_WRITE, "copy_file_range", out_fd)) return -1;
    return next_copy_file_range(in_fd, in_off, out_fd, out_off, len, flags);
}

ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t count)
{
    NEXT(sendfile);
    if (FaultFd(G_WRITE, "sendfile", out_fd)) return -1;
    return next_sendfile(out_fd, in_fd, offset, count);
}

int fsync(int fd)
{
    NEXT(fsync);
    if (FaultFd(G_SYNC, "fsync", fd)) return -1;
    return next_fsync(fd);
}

int fdatasync(int fd)
{
    NEXT(fdatasync);
    if (FaultFd(G_SYNC, "fdatasync", fd)) return -1;
    return next_fdatasync(fd);
}

int rename(const char* from, const char* to)
{
    NEXT(rename);
    if (FaultAt(G_RENAME, "rename", AT_FDCWD, to)) return -1;
    return next_rename(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to)
{
    NEXT(renameat);
    if (FaultAt(G_RENAME, "renameat", tofd, to)) return -1;
    return next_renameat(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags)
{
    NEXT(renameat2);
    if (FaultAt(G_RENAME | G_RENAMEAT2, "renameat2", tofd, to)) return -1;
    return next_renameat2(fromfd, from, tofd, to, flags);
}

int link(const char* from, const char* to)
{
    NEXT(link);
    if (FaultAt(G_LINK, "link", AT_FDCWD, to)) return -1;
    return next_link(from, to);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags)
{
    NEXT(linkat);
    if (FaultAt(G_LINK, "linkat", tofd, to)) return -1;
    return next_linkat(fromfd, from, tofd, to, flags);
}

int symlink(const char* target, const char* path)
{
    NEXT(symlink);
    if (FaultAt(G_LINK, "symlink", AT_FDCWD, path)) return -1;
    return next_symlink(target, path);
}

int symlinkat(const char* target, int dirfd, const char* path)
{
    NEXT(symlinkat);
    if (FaultAt(G_LINK, "symlinkat", dirfd, path)) return -1;
    return next_symlinkat(target, dirfd, path);
}

int unlink(const char* path)
{
    NEXT(unlink);
    if (FaultAt(G_UNLINK, "unlink", AT_FDCWD, path)) return -1;
    return next_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags)
{
    NEXT(unlinkat);
    const int rmdir_call = (flags & AT_REMOVEDIR) != 0;
    if (FaultAt(rmdir_call ? G_RMDIR : G_UNLINK, rmdir_call ? "unlinkat-dir" : "unlinkat", dirfd, path)) return -1;
    return next_unlinkat(dirfd, path, flags);
}

int remove(const char* path)
{
    NEXT(remove);
    if (FaultAt(G_UNLINK, "remove", AT_FDCWD, path)) return -1;
    return next_remove(path);
}

int mkdir(const char* path, mode_t mode)
{
    NEXT(mkdir);
    if (FaultAt(G_MKDIR, "mkdir", AT_FDCWD, path)) return -1;
    return next_mkdir(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode)
{
    NEXT(mkdirat);
    if (FaultAt(G_MKDIR, "mkdirat", dirfd, path)) return -1;
    return next_mkdirat(dirfd, path, mode);
}

int rmdir(const char* path)
{
    NEXT(rmdir);
    if (FaultAt(G_RMDIR, "rmdir", AT_FDCWD, path)) return -1;
    return next_rmdir(path);
}

int ftruncate(int fd, off_t length)
{
    NEXT(ftruncate);
    if (FaultFd(G_TRUNCATE, "ftruncate", fd)) return -1;
    return next_ftruncate(fd, length);
}

int ftruncate64(int fd, off64_t length)
{
    NEXT(ftruncate64);
    if (FaultFd(G_TRUNCATE, "ftruncate64", fd)) return -1;
    return next_ftruncate64(fd, length);
}

int truncate(const char* path, off_t length)
{
    NEXT(truncate);
    if (FaultAt(G_TRUNCATE, "truncate", AT_FDCWD, path)) return -1;
    return next_truncate(path, length);
}

/* Only the lock commands are looked at; every other command passes through with its argument, which is an
 * integer or a pointer as the command says (both fit the pointer-sized slot read here, as the C library's
 * own wrapper reads it). */
#define DEFINE_FCNTL(name) \
    int name(int fd, int cmd, ...) \
    { \
        NEXT(name); \
        va_list ap; \
        va_start(ap, cmd); \
        void* arg = va_arg(ap, void*); \
        va_end(ap); \
        if ((cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW) && FaultFd(G_OFDLOCK, #name, fd)) return -1; \
        if ((cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK) && FaultFd(G_POSIXLOCK, #name, fd)) return -1; \
        return next_##name(fd, cmd, arg); \
    }
DEFINE_FCNTL(fcntl)
DEFINE_FCNTL(fcntl64)

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* buf)
{
    NEXT(statx);
    if (FaultAt(G_STATX, "statx", dirfd, path)) return -1;
    return next_statx(dirfd, path, flags, mask, buf);
}

int flock(int fd, int operation)
{
    NEXT(flock);
    if (!(operation & LOCK_UN) && FaultFd(G_FLOCK, "flock", fd)) return -1;
    return next_flock(fd, operation);
}
