// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/system_memory.h>

#include <logging.h>

#include <sys/sysinfo.h>

std::atomic<uint64_t> g_low_memory_threshold{0};

bool SystemNeedsMemoryReleased()
{
    const uint64_t threshold{g_low_memory_threshold.load(std::memory_order_relaxed)};
    if (threshold == 0) return false;
    struct sysinfo info {};
    if (sysinfo(&info) != 0 || info.totalram == 0) return false;
    const uint64_t unit{info.mem_unit ? info.mem_unit : 1};
    const uint64_t total{uint64_t{info.totalram} * unit};
    const uint64_t avail_phys{(uint64_t{info.freeram} + uint64_t{info.bufferram}) * unit};
    const uint64_t avail_virt{avail_phys + uint64_t{info.freeswap} * unit};
    const uint64_t load_percent{100 - avail_phys * 100 / total};
    if (load_percent > 98 || avail_phys < threshold || avail_virt < threshold) {
        LogInfo("%s: YES: %s%% memory load; %s available physical memory; %s available virtual memory\n",
                "SystemNeedsMemoryReleased", load_percent, avail_phys, avail_virt);
        return true;
    }
    return false;
}
