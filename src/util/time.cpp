// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/check.h>
#include <util/time.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// Supplies wall-clock, steady and per-thread CPU time, and converts epoch seconds to and from ISO
// text. Both mockable clocks read process-wide atomics, so a value set on one thread moves the
// time that other threads see; a zero in this one means that the system clock is used. The
// formatters go through Split and CivilFromDays, while ParseIsoDateTime checks its text first and
// then goes the opposite way through DaysFromCivil.
std::atomic<std::chrono::seconds> g_mock_time{0s};
std::atomic<std::chrono::milliseconds> g_mock_steady_time{0ms};
// The steady clock needs its own flag because 0ms is an accepted mock value there, so zero cannot
// also mean "off".
std::atomic<bool> g_use_mock_steady_time{false};

// Recorded during static initialisation, which is as close to process start as the
// library can get without help from main().
const SteadyClock::time_point g_startup_time{SteadyClock::now()};

// Floor division for the calendar arithmetic below (C++ division truncates toward zero).
constexpr int64_t FloorDiv(int64_t a, int64_t b)
{
    // For a = -1 and b = 146097 the quotient is 0 with a remainder of -1; the signs differ, so the
    // result becomes -1. Exact quotients need no correction.
    const int64_t q{a / b};
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct CivilDate {
    int64_t year;
    unsigned month; // 1..12
    unsigned day;   // 1..31
};

// Days since 1970-01-01 to a proleptic Gregorian date. The calendar repeats every 400
// years (146097 days); shifting the year to start in March puts the leap day last, so
// the day of the year maps to a month with one linear formula.
constexpr CivilDate CivilFromDays(int64_t days)
{
    // Day 0 becomes 719468, which gives era 4, doe 135080, yoe 369, doy 306 and mp 10; that is day
    // 1, month 1 and year 369 + 1600 + 1 = 1970.
    days += 719468; // 0000-03-01 to 1970-01-01
    const int64_t era{FloorDiv(days, 146097)};
    const int64_t doe{days - era * 146097};                                 // [0, 146096]
    // Takes the leap days out before dividing by 365, so that the last day of a leap year stays in
    // its own year: doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const int64_t yoe{(doe - doe / 1460 + doe / 36524 - doe / 146096) / 365}; // [0, 399]
    const int64_t doy{doe - (365 * yoe + yoe / 4 - yoe / 100)};             // [0, 365]
    // The five months from March to July have 153 days together, and the pattern of lengths then
    // repeats, so this division finds the month without a table.
    const int64_t mp{(5 * doy + 2) / 153};                                  // [0, 11], March first
    const unsigned day{static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1)};
    const unsigned month{static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9)};
    // January and February close the March-based year, so the civil year is one higher for them.
    const int64_t year{yoe + era * 400 + (month <= 2 ? 1 : 0)};
    return {year, month, day};
}

// The inverse of CivilFromDays.
constexpr int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era{FloorDiv(year, 400)};
    const int64_t yoe{year - era * 400};
    const int64_t mp{month > 2 ? month - 3 : month + 9};
    // For 2000-02-29 the year is shifted to 1999, so yoe is 399, mp is 11 and doy is 365; doe is
    // then 146096, the last day of the era, and the result is 11016.
    const int64_t doy{(153 * mp + 2) / 5 + day - 1};
    const int64_t doe{yoe * 365 + yoe / 4 - yoe / 100 + doy};
    return era * 146097 + doe - 719468;
}

constexpr bool IsLeapYear(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, because it indexes the table directly; ParseIsoDateTime tests it
// before calling.
constexpr unsigned DaysInMonth(int64_t year, unsigned month)
{
    constexpr unsigned days[]{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

struct SplitTime {
    CivilDate date;
    int hours;
    int minutes;
    int seconds;
};

SplitTime Split(int64_t seconds_since_epoch)
{
    // Written so that no step overflows, even for the extremes of int64_t.
    int64_t days{seconds_since_epoch / 86400};
    int64_t secs_of_day{seconds_since_epoch % 86400};
    // One second before the epoch gives day 0 and -1 seconds, which becomes day -1 and second
    // 86399: 1969-12-31, 23:59:59.
    if (secs_of_day < 0) {
        secs_of_day += 86400;
        --days;
    }
    return {CivilFromDays(days), static_cast<int>(secs_of_day / 3600),
            static_cast<int>(secs_of_day / 60 % 60), static_cast<int>(secs_of_day % 60)};
}

} // namespace

NodeClock::time_point NodeClock::now() noexcept
{
    // Read once into a local, so that the test for zero and the value used agree even when another
    // thread changes the mock time in between.
    const std::chrono::seconds mocktime{g_mock_time.load(std::memory_order_relaxed)};
    const auto ret{mocktime.count() ? mocktime : SystemClock::now().time_since_epoch()};
    Assert(ret > 0s);
    return time_point{ret};
}

MockableSteadyClock::time_point MockableSteadyClock::now() noexcept
{
    if (g_use_mock_steady_time.load(std::memory_order_relaxed)) {
        return time_point{g_mock_steady_time.load(std::memory_order_relaxed)};
    }
    return SteadyClock::now();
}

void MockableSteadyClock::SetMockTime(std::chrono::milliseconds mock_time_in)
{
    Assert(mock_time_in >= 0s);
    g_mock_steady_time.store(mock_time_in, std::memory_order_relaxed);
    g_use_mock_steady_time.store(true, std::memory_order_relaxed);
}

void MockableSteadyClock::ClearMockTime()
{
    // The stored value stays behind, but now() ignores it while the flag is false.
    g_use_mock_steady_time.store(false, std::memory_order_relaxed);
}

void SetMockTime(int64_t mock_time_seconds) { SetMockTime(std::chrono::seconds{mock_time_seconds}); }

void SetMockTime(std::chrono::seconds mock_time_in)
{
    Assert(mock_time_in >= 0s);
    g_mock_time.store(mock_time_in, std::memory_order_relaxed);
}

std::chrono::seconds GetMockTime() { return g_mock_time.load(std::memory_order_relaxed); }

int64_t NodeTimeSeconds() { return TicksSinceEpoch<std::chrono::seconds>(NodeClock::now()); }

// Reads the real steady clock, so neither mock time affects the uptime.
std::chrono::nanoseconds GetUptime() { return SteadyClock::now() - g_startup_time; }

std::chrono::nanoseconds GetThreadCpuTime()
{
    struct timespec ts {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0ns;
    return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

void SleepUninterruptible(std::chrono::microseconds duration)
{
    // sleep_for restarts the underlying nanosleep when a signal interrupts it.
    if (duration > 0us) std::this_thread::sleep_for(duration);
}

void SleepUninterruptible(int64_t duration_microseconds)
{
    SleepUninterruptible(std::chrono::microseconds{duration_microseconds});
}

std::string FormatIsoDateTime(int64_t seconds_since_epoch)
{
    const SplitTime t{Split(seconds_since_epoch)};
    // Every log line and every tip line carries one: four-digit years are written digit by digit,
    // without the format parser.
    if (t.date.year >= 0 && t.date.year <= 9999) {
        std::string text(20, '\0');
        // Fills a field from its last digit backwards, which gives the leading zeros: put(5, 7, 2)
        // writes "07". Digits beyond the width would be dropped, hence the test of the year's
        // range above.
        const auto put{[&text](size_t pos, unsigned value, size_t width) {
            for (size_t i{width}; i > 0; --i, value /= 10) text[pos + i - 1] = static_cast<char>('0' + value % 10);
        }};
        put(0, static_cast<unsigned>(t.date.year), 4);
        text[4] = '-';
        put(5, t.date.month, 2);
        text[7] = '-';
        put(8, t.date.day, 2);
        text[10] = 'T';
        put(11, static_cast<unsigned>(t.hours), 2);
        text[13] = ':';
        put(14, static_cast<unsigned>(t.minutes), 2);
        text[16] = ':';
        put(17, static_cast<unsigned>(t.seconds), 2);
        text[19] = 'Z';
        return text;
    }
    // The extremes of int64_t reach years of twelve digits with a sign, which still fit.
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04lld-%02u-%02uT%02i:%02i:%02iZ", static_cast<long long>(t.date.year),
                  t.date.month, t.date.day, t.hours, t.minutes, t.seconds);
    return buf;
}

std::string FormatIsoDate(int64_t seconds_since_epoch)
{
    const CivilDate d{Split(seconds_since_epoch).date};
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month, d.day);
    return buf;
}

std::string FormatIsoTime(int64_t seconds_since_epoch)
{
    const SplitTime t{Split(seconds_since_epoch)};
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%02i:%02i:%02iZ", t.hours, t.minutes, t.seconds);
    return buf;
}

std::optional<int64_t> ParseIsoDateTime(std::string_view text)
{
    // YYYY-MM-DDThh:mm:ssZ
    constexpr std::string_view layout{"dddd-dd-ddTdd:dd:ddZ"};
    if (text.size() != layout.size()) return std::nullopt;
    for (size_t i{0}; i < layout.size(); ++i) {
        // After this loop each 'd' position holds a digit, so num needs no error path and cannot
        // return a negative value.
        if (layout[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != layout[i]) return std::nullopt;
    }
    const auto num{[&](size_t pos, size_t len) {
        int value{0};
        for (size_t i{pos}; i < pos + len; ++i) value = value * 10 + (text[i] - '0');
        return value;
    }};
    const int year{num(0, 4)};
    const int month{num(5, 2)};
    const int day{num(8, 2)};
    const int hours{num(11, 2)};
    const int minutes{num(14, 2)};
    const int seconds{num(17, 2)};
    // Must come before the day test, since DaysInMonth may not be called with a month outside 1 to
    // 12.
    if (month < 1 || month > 12) return std::nullopt;
    if (day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, month)) return std::nullopt;
    if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
    return DaysFromCivil(year, month, day) * 86400 + hours * 3600 + minutes * 60 + seconds;
}

struct timeval MillisecondsToTimeval(int64_t milliseconds)
{
    struct timeval tv {};
    tv.tv_sec = milliseconds / 1000;
    // The remainder keeps the sign of the input: 1500 gives 1 s and 500000 us, -1500 gives -1 s
    // and -500000 us.
    tv.tv_usec = (milliseconds - tv.tv_sec * 1000) * 1000;
    return tv;
}

struct timeval MillisecondsToTimeval(std::chrono::milliseconds ms)
{
    return MillisecondsToTimeval(count_milliseconds(ms));
}
