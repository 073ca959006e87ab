// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/system.h>

#include <logging.h>
#include <util/check.h>

#include <algorithm>
#include <thread>

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

// Turns figures from the operating system into answers the rest of the program can act on: usable
// file descriptors, physical memory, hardware threads and memory shortage. The two globals hold
// settings; the expiry and low-memory checks read them without a lock and treat zero as switched
// off.
uint64_t g_lowmem_threshold_bytes{0};
int64_t g_software_expiry_time{DEFAULT_SOFTWARE_EXPIRY};

bool IsSoftwareExpired(int64_t now_seconds)
{
    return g_software_expiry_time > 0 && g_software_expiry_time < now_seconds;
}

int RaiseFileDescriptorLimit(int nMinFD)
{
    Assert(nMinFD >= 0);
    const int min_fd{nMinFD};
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return min_fd;
    const rlim_t wanted{static_cast<rlim_t>(min_fd)};
    if (limit.rlim_cur < wanted) {
        // Raising the hard limit needs privileges, so the request stops there: with a soft limit
        // of 1024, a hard limit of 4096 and min_fd 8192 it asks for 4096.
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back so that the result is what the system granted, even when setrlimit failed.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY) return std::max(min_fd, 1 << 20);
    // The cap keeps the cast to int from overflowing.
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 30));
}

std::optional<size_t> TotalSystemMemory()
{
    static const std::optional<size_t> total{[]() -> std::optional<size_t> {
        const long pages{sysconf(_SC_PHYS_PAGES)};
        const long page_size{sysconf(_SC_PAGESIZE)};
        if (pages <= 0 || page_size <= 0) return std::nullopt;
        return static_cast<size_t>(pages) * static_cast<size_t>(page_size);
    }()};
    return total;
}

int GetHardwareThreadCount()
{
    return static_cast<int>(std::thread::hardware_concurrency());
}

bool SystemNeedsMemoryReleased()
{
    const uint64_t threshold{g_lowmem_threshold_bytes};
    if (threshold == 0) return false;
    struct sysinfo info {};
    if (sysinfo(&info) != 0 || info.totalram == 0) return false;
    const uint64_t unit{info.mem_unit ? info.mem_unit : 1};
    const uint64_t total{uint64_t{info.totalram} * unit};
    const uint64_t avail_phys{(uint64_t{info.freeram} + uint64_t{info.bufferram}) * unit};
    const uint64_t avail_virt{avail_phys + uint64_t{info.freeswap} * unit};
    // Whole percent: 1 GiB available of 4 GiB gives 75. The test against 98 is met once less than
    // 2 percent is available.
    const uint64_t load_percent{100 - avail_phys * 100 / total};
    if (load_percent > 98 || avail_phys < threshold || avail_virt < threshold) {
        LogInfo("%s: YES: %s%% memory load; %s available physical memory; %s available virtual memory\n",
                "SystemNeedsMemoryReleased", load_percent, avail_phys, avail_virt);
        return true;
    }
    return false;
}
