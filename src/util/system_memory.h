// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_SYSTEM_MEMORY_H
#define VESSARO_UTIL_SYSTEM_MEMORY_H

#include <atomic>
#include <cstdint>

/** Low-memory threshold in bytes (-lowmem); 0 switches the check off. */
extern std::atomic<uint64_t> g_low_memory_threshold;

/**
 * With a threshold set: whether the system is short of memory (load above 98 %, or available
 * physical or virtual memory below the threshold); logs why when it is. False without a
 * threshold or when the memory status cannot be read.
 */
bool SystemNeedsMemoryReleased();

#endif // VESSARO_UTIL_SYSTEM_MEMORY_H
