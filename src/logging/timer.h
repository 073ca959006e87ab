// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_LOGGING_TIMER_H
#define VESSARO_LOGGING_TIMER_H

#include <logging.h>
#include <tinyformat.h>
#include <util/time.h>

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>

namespace VXLog {

/**
 * Logs how long a scope takes: "<label>: <activity> started" when created and
 * "<label>: <activity> completed (12.34ms)" (or "<label>: completed (...)") when destroyed.
 * With category ALL the lines are unconditional; otherwise they are debug lines of the
 * category, written only when it is enabled at that moment.
 */
template <typename TimeType>
class Timer
{
    static_assert(std::is_same_v<TimeType, std::chrono::milliseconds> || std::is_same_v<TimeType, std::chrono::seconds>,
                  "the timer reports in milliseconds or seconds");

public:
    Timer(std::string label, std::string activity, LogFlags category, bool repeat_activity)
        : m_label{std::move(label)}, m_activity{std::move(activity)}, m_category{category},
          m_repeat_activity{repeat_activity}
    {
        Log(tinyformat::formatString("%s started", m_activity));
        m_start_time = MockableSteadyClock::now();
    }

    ~Timer()
    {
        if (m_repeat_activity) {
            Log(tinyformat::formatString("%s completed", m_activity));
        } else {
            Log("completed");
        }
    }

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void Log(const std::string& msg)
    {
        const auto end_time{MockableSteadyClock::now()};
        std::string full_msg;
        if (!m_start_time) {
            full_msg = tinyformat::formatString("%s: %s", m_label, msg);
        } else {
            const double elapsed{static_cast<double>(Ticks<std::chrono::nanoseconds>(end_time - *m_start_time))};
            if constexpr (std::is_same_v<TimeType, std::chrono::milliseconds>) {
                full_msg = tinyformat::formatString("%s: %s (%.2fms)", m_label, msg, elapsed / 1000000.0);
            } else {
                full_msg = tinyformat::formatString("%s: %s (%.2fs)", m_label, msg, elapsed / 1000000000.0);
            }
        }

        if (m_category == LogFlags::ALL) {
            LogInfo("%s\n", full_msg);
        } else {
            LogDebug(m_category, "%s\n", full_msg);
        }
    }

private:
    std::optional<MockableSteadyClock::time_point> m_start_time;
    const std::string m_label;
    const std::string m_activity;
    const LogFlags m_category;
    const bool m_repeat_activity;
};

} // namespace VXLog

#endif // VESSARO_LOGGING_TIMER_H
