// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/timeoffsets.h>

#include <logging.h>
#include <node/warnings.h>
#include <tinyformat.h>
#include <util/translation.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace node {

// Keeps a sliding window of peers' clock offsets and turns its median into a warning about the
// local clock. Add fills the window, MedianOffset reduces it to one number, and WarnIfOutOfSync
// compares that number with the threshold and sets or clears the warning. The window is guarded by
// one mutex, which each method takes for itself, so callers must not hold it.
void TimeOffsets::Add(std::chrono::seconds offset)
{
    LOCK(m_mutex);
    if (m_offsets.size() >= MAX_SIZE) m_offsets.pop_front();
    m_offsets.push_back(offset);
    LogDebug(VXLog::LogFlags::NET, "Added time offset %+ds, total samples %d\n", offset.count(), m_offsets.size());
}

int64_t TimeOffsets::MedianOffset() const
{
    LOCK(m_mutex);
    if (m_offsets.size() < MIN_SAMPLES) return 0;
    // Sorting a copy keeps the deque in order of arrival, which Add relies on to drop the oldest
    // sample.
    std::vector<std::chrono::seconds> sorted(m_offsets.begin(), m_offsets.end());
    std::sort(sorted.begin(), sorted.end());
    // With -3, 1, 4, 9 and 700 the index is 5 / 2 = 2 and the result 4, so a single wild offset
    // does not move it far. Six samples give index 3.
    return sorted[sorted.size() / 2].count();
}

bool TimeOffsets::WarnIfOutOfSync() const
{
    // The window's lock is released before the warnings set takes its own.
    const int64_t median{MedianOffset()};
    // Ten minutes become 600 seconds, the unit of the median. An offset of exactly 600 or -600
    // raises no warning; 601 does.
    const int64_t threshold{std::chrono::seconds{WARN_THRESHOLD}.count()};
    // The most negative value has no magnitude of its own; it is surely out of step.
    if (median == std::numeric_limits<int64_t>::min() || median > threshold || median < -threshold) {
        bilingual_str msg{tinyformat::formatBilingual(
            TranslatableFormat<1>{"Your computer's date and time appear to be more than %d minutes out of sync with the network, "
                                  "this may lead to consensus failure. After you've confirmed your computer's clock, this message "
                                  "should no longer appear when you restart your node. Without a restart, it should stop showing "
                                  "automatically after you've connected to a sufficient number of new outbound peers, which may "
                                  "take some time. You can inspect the `timeoffset` field of the `getpeerinfo` and `getnetworkinfo` "
                                  "RPC methods to get more info."},
            int64_t{WARN_THRESHOLD.count()})};
        LogWarning("%s\n", msg.original);
        // The message is moved away here, so it has to be logged first.
        m_warnings.Set(NodeWarning::CLOCK_SKEW, std::move(msg));
        return true;
    }
    // Too few samples give a median of 0 and so also end up here, clearing the warning.
    m_warnings.Unset(NodeWarning::CLOCK_SKEW);
    return false;
}

} // namespace node
