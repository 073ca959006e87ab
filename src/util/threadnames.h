// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_THREADNAMES_H
#define VESSARO_UTIL_THREADNAMES_H

#include <string>
#include <string_view>

namespace util {

/** Longest internal thread name kept, in bytes. */
inline constexpr size_t MAX_THREAD_NAME_LENGTH{127};

/**
 * Names the calling thread: the internal name shown in log lines (the first 127 bytes)
 * and the operating system's name of the thread, which the kernel limits to 15 bytes.
 */
void RenameThread(std::string_view name);

/** Sets only the internal name of the calling thread (the first 127 bytes). */
void SetInternalThreadName(std::string_view name);

/** The calling thread's internal name; empty when it was never named. */
std::string GetInternalThreadName();

} // namespace util

#endif // VESSARO_UTIL_THREADNAMES_H
