// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_TIMEOFFSETS_H
#define VESSARO_NODE_TIMEOFFSETS_H

#include <sync.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace node {
class Warnings;

/**
 * Clock offsets reported by outbound peers. Their median only drives a warning about the local
 * clock; it never adjusts the node's own time.
 */
class TimeOffsets
{
public:
    explicit TimeOffsets(Warnings& warnings) : m_warnings{warnings} {}

    static constexpr size_t MAX_SIZE{50};
    static constexpr size_t MIN_SAMPLES{5};
    static constexpr std::chrono::minutes WARN_THRESHOLD{10};

    /** Adds one peer's offset, pushing out the oldest once the window is full. */
    void Add(std::chrono::seconds offset) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /** The median of the window (the upper middle value for an even count); 0 with too few samples. */
    int64_t MedianOffset() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /** Raises the clock warning when the median is beyond the threshold, clears it otherwise.
     *  Returns whether it was raised. */
    bool WarnIfOutOfSync() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    mutable Mutex m_mutex;
    std::deque<std::chrono::seconds> m_offsets GUARDED_BY(m_mutex);
    Warnings& m_warnings;
};

} // namespace node

#endif // VESSARO_NODE_TIMEOFFSETS_H
