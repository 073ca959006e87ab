// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/system.h>

#include <util/check.h>

#include <algorithm>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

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
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY) return std::max(min_fd, 1 << 20);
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
