// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_TIME_H
#define VESSARO_UTIL_TIME_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <sys/time.h>

using namespace std::chrono_literals;

// The monotonic clock: measures elapsed time, never jumps with the wall clock.
using SteadyClock = std::chrono::steady_clock;
using MonotonicClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

using SteadySeconds = std::chrono::time_point<SteadyClock, std::chrono::seconds>;
using SteadyMilliseconds = std::chrono::time_point<SteadyClock, std::chrono::milliseconds>;
using SteadyMicroseconds = std::chrono::time_point<SteadyClock, std::chrono::microseconds>;

/**
 * The node's clock: wall-clock time since the Unix epoch, replaced by the mock time
 * (whole seconds) while one is set with SetMockTime. Every consensus-free notion of
 * "now" in the node (address times, ban times, wallet record times) reads this clock,
 * so that tests can move it.
 */
struct NodeClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<NodeClock>;
    static constexpr bool is_steady = false;

    static time_point now() noexcept;
    static std::time_t to_time_t(const time_point& tp) noexcept
    {
        return std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count();
    }
    static time_point from_time_t(std::time_t t) noexcept
    {
        return time_point{std::chrono::seconds{t}};
    }
};
using NodeSeconds = std::chrono::time_point<NodeClock, std::chrono::seconds>;

/**
 * A monotonic clock that tests can freeze and move (in whole milliseconds). Socket
 * deadlines, the log rate limiter's window and the scope timer read it; without a mock
 * value it is the platform's steady clock.
 */
struct MockableSteadyClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<SteadyClock, duration>;
    static constexpr bool is_steady = true;

    // A convenient start value for tests; far from zero so that subtracting
    // a window from it stays positive.
    static constexpr std::chrono::milliseconds INITIAL_MOCK_TIME{1h};

    static time_point now() noexcept;
    // Freezes the clock at the given value (counted from the steady clock's epoch).
    static void SetMockTime(std::chrono::milliseconds mock_time_in);
    // Returns to the platform's steady clock.
    static void ClearMockTime();
};

// The monotonic time that socket waits and receive deadlines read.
inline MockableSteadyClock::time_point MockableSteadyNow() noexcept { return MockableSteadyClock::now(); }

/** Duration in the given unit as a plain count, e.g. Ticks<std::chrono::seconds>(d). */
template <typename Dur, typename Dur2>
constexpr auto Ticks(Dur2 d)
{
    return std::chrono::duration_cast<Dur>(d).count();
}
template <typename Dur, typename Timepoint>
constexpr auto TicksSinceEpoch(Timepoint t)
{
    return Ticks<Dur>(t.time_since_epoch());
}
constexpr int64_t count_seconds(std::chrono::seconds t) { return t.count(); }
constexpr int64_t count_milliseconds(std::chrono::milliseconds t) { return t.count(); }
constexpr int64_t count_microseconds(std::chrono::microseconds t) { return t.count(); }

/** The greatest mock time: the greatest whole second whose nanosecond count still fits a signed
 *  64-bit integer. */
inline constexpr int64_t MAX_MOCK_TIME{std::numeric_limits<int64_t>::max() / 1'000'000'000};

/**
 * Sets the process-wide mock time of NodeClock in whole seconds since the epoch.
 * 0 switches mocking off; a negative value is a programming error.
 */
void SetMockTime(int64_t mock_time_seconds);
void SetMockTime(std::chrono::seconds mock_time_in);
/** The current mock time, 0s when mocking is off. */
std::chrono::seconds GetMockTime();

/** NodeClock's current time in whole seconds since the epoch. */
int64_t NodeTimeSeconds();

/** NodeClock's current time since the epoch in the given unit (seconds, milliseconds, ...). */
template <typename T>
T GetTime()
{
    return std::chrono::duration_cast<T>(NodeClock::now().time_since_epoch());
}

/** Monotonic time elapsed since the process started. */
std::chrono::nanoseconds GetUptime();

/** The calling thread's consumed processor time; 0 when the per-thread CPU clock cannot be read. */
std::chrono::nanoseconds GetThreadCpuTime();

/**
 * Sleeps for the given time, resuming after interruptions by signals; returns at once for
 * zero or a negative duration. Not interruptible by the node's shutdown: callers that must
 * react to shutdown wait on their interrupt object instead.
 */
void SleepUninterruptible(std::chrono::microseconds duration);
void SleepUninterruptible(int64_t duration_microseconds);

/**
 * UTC texts of seconds since the epoch, on the proleptic Gregorian calendar. Days are
 * floored, so a negative count falls on the dates before 1970-01-01.
 *   FormatIsoDateTime  "%04i-%02u-%02uT%02i:%02i:%02iZ"
 *   FormatIsoDate      "%04i-%02u-%02u"
 *   FormatIsoTime      "%02i:%02i:%02iZ"
 */
std::string FormatIsoDateTime(int64_t seconds_since_epoch);
std::string FormatIsoDate(int64_t seconds_since_epoch);
std::string FormatIsoTime(int64_t seconds_since_epoch);

/**
 * Reads exactly the 20-character form "YYYY-MM-DDThh:mm:ssZ" with a valid calendar date
 * (Gregorian leap years) and a valid time of day (hours 0-23, minutes and seconds 0-59).
 * Returns seconds since the epoch, or nothing for any other text.
 */
[[nodiscard]] std::optional<int64_t> ParseIsoDateTime(std::string_view text);

/** Milliseconds as a platform time value: seconds truncated toward zero, remainder in microseconds. */
struct timeval MillisecondsToTimeval(int64_t milliseconds);
struct timeval MillisecondsToTimeval(std::chrono::milliseconds ms);

#endif // VESSARO_UTIL_TIME_H
