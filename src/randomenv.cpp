// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <randomenv.h>

#include <crypto/sha512.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <thread>
#include <type_traits>

#include <fcntl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

extern char** environ;

namespace {

/** Hashes the object representation of a value. Structures are zero-initialised before the system
 *  fills them, so their padding is defined. */
template <typename T>
void AddValue(CSHA512& hasher, const T& value) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    hasher.Write(reinterpret_cast<const unsigned char*>(&value), sizeof(value));
}

/** Hashes a text with its length, so that neighbouring texts cannot run into each other. */
void AddText(CSHA512& hasher, std::string_view text) noexcept
{
    AddValue(hasher, static_cast<uint64_t>(text.size()));
    hasher.Write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void AddClock(CSHA512& hasher, clockid_t clock) noexcept
{
    struct timespec ts{};
    if (clock_gettime(clock, &ts) == 0) AddValue(hasher, ts);
}

/** Hashes up to max_bytes of a small file of the proc file system; a missing file adds nothing. */
void AddFile(CSHA512& hasher, const char* path, size_t max_bytes) noexcept
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    unsigned char buf[4096];
    size_t total = 0;
    while (total < max_bytes) {
        const size_t want = std::min(sizeof(buf), max_bytes - total);
        const ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        hasher.Write(buf, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
    }
    AddValue(hasher, static_cast<uint64_t>(total));
    close(fd);
}

} // namespace

void AddDynamicEnvironment(CSHA512& hasher) noexcept
{
    AddClock(hasher, CLOCK_REALTIME);
    AddClock(hasher, CLOCK_MONOTONIC);
    AddClock(hasher, CLOCK_BOOTTIME);
    AddClock(hasher, CLOCK_PROCESS_CPUTIME_ID);
    AddClock(hasher, CLOCK_THREAD_CPUTIME_ID);

    struct rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) AddValue(hasher, usage);

    // Scheduler and memory counters of the process: a few hundred bytes that move constantly.
    AddFile(hasher, "/proc/self/stat", 4096);

    const void* stack = &usage;
    AddValue(hasher, stack);
}

void AddStaticEnvironment(CSHA512& hasher) noexcept
{
    AddValue(hasher, getpid());
    AddValue(hasher, getppid());
    AddValue(hasher, getsid(0));
    AddValue(hasher, getpgid(0));
    AddValue(hasher, getuid());
    AddValue(hasher, geteuid());
    AddValue(hasher, getgid());
    AddValue(hasher, getegid());
    AddValue(hasher, pthread_self());

    struct utsname name{};
    if (uname(&name) == 0) {
        AddText(hasher, {name.sysname, strnlen(name.sysname, sizeof(name.sysname))});
        AddText(hasher, {name.nodename, strnlen(name.nodename, sizeof(name.nodename))});
        AddText(hasher, {name.release, strnlen(name.release, sizeof(name.release))});
        AddText(hasher, {name.version, strnlen(name.version, sizeof(name.version))});
        AddText(hasher, {name.machine, strnlen(name.machine, sizeof(name.machine))});
    }

    // The kernel hands every process 16 random bytes at start; the other entries reveal where
    // address-space randomisation put the program, the interpreter and the vDSO.
    if (const unsigned long at_random = getauxval(AT_RANDOM); at_random != 0) {
        hasher.Write(reinterpret_cast<const unsigned char*>(at_random), 16);
    }
    AddValue(hasher, getauxval(AT_HWCAP));
    AddValue(hasher, getauxval(AT_HWCAP2));
    AddValue(hasher, getauxval(AT_PHDR));
    AddValue(hasher, getauxval(AT_BASE));
    AddValue(hasher, getauxval(AT_ENTRY));
    AddValue(hasher, getauxval(AT_SYSINFO_EHDR));

    // More addresses placed by address-space randomisation: code, static data, stack, heap.
    AddValue(hasher, reinterpret_cast<uintptr_t>(&AddStaticEnvironment));
    AddValue(hasher, reinterpret_cast<uintptr_t>(&environ));
    AddValue(hasher, reinterpret_cast<uintptr_t>(&name));
    if (void* heap = std::malloc(1)) {
        AddValue(hasher, reinterpret_cast<uintptr_t>(heap));
        std::free(heap);
    }

    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) != nullptr) AddText(hasher, cwd);

    // The environment, up to a fixed total so that a huge one cannot slow the start down.
    size_t budget = 64 * 1024;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text{*entry, strnlen(*entry, budget)};
        AddText(hasher, text);
        if (text.size() >= budget) break;
        budget -= text.size();
    }

    AddValue(hasher, std::thread::hardware_concurrency());
    AddValue(hasher, sysconf(_SC_PHYS_PAGES));
    AddValue(hasher, sysconf(_SC_AVPHYS_PAGES));
}
