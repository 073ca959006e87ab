// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMMON_SYSTEM_H
#define VESSARO_COMMON_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <optional>

/**
 * Raises the process's open-file limit toward min_fd (which must not be negative) and returns
 * how many descriptors the process may use afterwards.
 */
int RaiseFileDescriptorLimit(int min_fd);

/** Total physical memory in bytes, asked of the system once per process; nothing when unknown. */
std::optional<size_t> TotalSystemMemory();

/** Hardware threads the system reports; 0 when it does not tell. */
int GetHardwareThreadCount();

/** Free memory below which caches are flushed, in bytes; 0 turns the check off. Written once by
 *  start-up before other threads exist. */
extern uint64_t g_lowmem_threshold_bytes;

/**
 * With a threshold set: whether the system is short of memory (load above 98 %, or available
 * physical or virtual memory below the threshold); logs why when it is. False without a
 * threshold or when the memory status cannot be read.
 */
bool SystemNeedsMemoryReleased();

/** Default of -softwareexpiry: 2028-11-06 19:24:40 UTC. */
inline constexpr int64_t DEFAULT_SOFTWARE_EXPIRY{1857151480};

/** Seconds since the epoch after which the software refuses to run; 0 or less never expires.
 *  Written once by start-up before other threads exist. */
extern int64_t g_software_expiry_time;

/** Whether the software expiry time lies strictly before the given time. */
bool IsSoftwareExpired(int64_t now_seconds);

#endif // VESSARO_COMMON_SYSTEM_H
