// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_THREAD_H
#define VESSARO_UTIL_THREAD_H

#include <functional>
#include <string_view>

namespace util {

/**
 * The body of a named thread: names the calling thread, logs "<name> thread start", runs
 * `thread_func` and logs "<name> thread exit". An exception that escapes `thread_func` is
 * reported with PrintExceptionContinue and passed on.
 */
void TraceThread(std::string_view thread_name, std::function<void()> thread_func);

} // namespace util

#endif // VESSARO_UTIL_THREAD_H
