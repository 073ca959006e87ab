// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_PARALLEL_H
#define VESSARO_UTIL_PARALLEL_H

#include <cstddef>
#include <functional>

namespace util {

/**
 * Into how many parts a job over `items` items is best split to run at once: no part smaller than
 * `min_items_per_part`, no more parts than `max_parts` or the machine's hardware threads, and at
 * least one.
 */
unsigned ParallelParts(size_t items, size_t min_items_per_part, unsigned max_parts);

/**
 * Runs part(p) for every p below `parts` and returns once all have returned: part 0 on the calling
 * thread, each other part on a thread of its own, or on the calling thread after part 0 where a
 * thread cannot be started. Once all have ended, the exception of the lowest part that threw one is
 * rethrown.
 */
void RunInParallel(unsigned parts, const std::function<void(unsigned)>& part);

} // namespace util

#endif // VESSARO_UTIL_PARALLEL_H
