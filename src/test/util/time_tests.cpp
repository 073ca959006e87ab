// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/time.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

// Expected calendar texts were computed with Python's datetime module (proleptic Gregorian;
// dates outside its years 1..9999 shifted by whole 400-year cycles of 146097 days).

namespace {

// Pairs seconds since the Unix epoch with the full text expected; the date-only and time-only
// texts are cut from that one string.
struct DateCase {
    int64_t seconds;
    const char* date_time;
};

// Negative years are padded to four characters with the sign counted, so year -1 is "-001", while
// longer years take the room they need. Several rows sit on both sides of a border: -86400 is the
// first second of 1969-12-31 and -86401 the last one of the day before. The two int64_t limits
// require the conversion to cover the whole range without overflow.
const DateCase DATE_CASES[]{
    {0, "1970-01-01T00:00:00Z"},
    {1234567890, "2009-02-13T23:31:30Z"},
    {1700000000, "2023-11-14T22:13:20Z"},
    {-1, "1969-12-31T23:59:59Z"},
    {-86400, "1969-12-31T00:00:00Z"},
    {-86401, "1969-12-30T23:59:59Z"},
    {951782400, "2000-02-29T00:00:00Z"},
    {951868799, "2000-02-29T23:59:59Z"},
    {4102444800, "2100-01-01T00:00:00Z"},
    {253402300799, "9999-12-31T23:59:59Z"},
    {-62135596800, "0001-01-01T00:00:00Z"},
    {-62135596801, "0000-12-31T23:59:59Z"},
    {-62167219200, "0000-01-01T00:00:00Z"},
    {-62167219201, "-001-12-31T23:59:59Z"},
    {-62198755200, "-001-01-01T00:00:00Z"},
    {std::numeric_limits<int64_t>::max(), "292277026596-12-04T15:30:07Z"},
    {std::numeric_limits<int64_t>::min(), "-292277022657-01-27T08:29:52Z"},
};

// Puts both clocks back on real time however the test leaves its scope; a mock time outlives the
// test that set it and would otherwise leak into later ones.
class MockTimeGuard
{
public:
    ~MockTimeGuard()
    {
        SetMockTime(0);
        MockableSteadyClock::ClearMockTime();
    }
};

} // namespace

TEST(TimeTests, FormatIsoDateTimeDateAndTime)
{
    for (const auto& c : DATE_CASES) {
        const std::string expected{c.date_time};
        // The date text is what precedes the 'T'; the time text is what follows it and keeps the
        // 'Z'.
        const auto t_pos{expected.rfind('T')};
        EXPECT_EQ(FormatIsoDateTime(c.seconds), expected) << c.seconds;
        EXPECT_EQ(FormatIsoDate(c.seconds), expected.substr(0, t_pos)) << c.seconds;
        EXPECT_EQ(FormatIsoTime(c.seconds), expected.substr(t_pos + 1)) << c.seconds;
    }
}

TEST(TimeTests, ParseIsoDateTimeRoundTripsFourDigitYears)
{
    for (const auto& c : DATE_CASES) {
        const std::string text{c.date_time};
        // Only four-digit years are parsed back. The size test drops the two int64_t limits, but
        // "-001-12-31T23:59:59Z" also has 20 characters, so the sign needs its own test.
        if (text.size() != 20 || text[0] == '-') continue;
        EXPECT_EQ(ParseIsoDateTime(text), c.seconds) << text;
    }
}

TEST(TimeTests, ParseIsoDateTimeRejects)
{
    // Length alone cannot reject all of these: "2023-1-01T00:00:00Z0" has the right 20 characters,
    // but its separators are shifted by one.
    const char* const bad[]{
        "",
        "2023-02-29T00:00:00Z", // not a leap year
        "1900-02-29T00:00:00Z", // century, not a leap year
        "2023-04-31T00:00:00Z",
        "2023-13-01T00:00:00Z",
        "2023-00-10T00:00:00Z",
        "2023-01-00T00:00:00Z",
        "2023-01-01T24:00:00Z",
        "2023-01-01T00:60:00Z",
        "2023-01-01T00:00:60Z",
        "2023-01-01t00:00:00Z",
        "2023-01-01T00:00:00z",
        "2023-01-01T00:00:00",
        "2023-01-01T00:00:00Z ",
        " 2023-01-01T00:00:00Z",
        "2023-01-01 00:00:00Z",
        "+023-01-01T00:00:00Z",
        "2023-1-01T00:00:00Z0",
        "2023/01/01T00:00:00Z",
        "20230101T000000Z",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(ParseIsoDateTime(text).has_value()) << text;
    }
    // Leap days that exist (Python: calendar.timegm).
    EXPECT_EQ(ParseIsoDateTime("2024-02-29T12:34:56Z"), 1709210096);
    EXPECT_EQ(ParseIsoDateTime("2000-02-29T00:00:00Z"), 951782400);
    // Times before 1970 come out negative: 165 days back and 73060 seconds into that day is 73060
    // - 165 * 86400 = -14182940.
    EXPECT_EQ(ParseIsoDateTime("1969-07-20T20:17:40Z"), -14182940);
}

TEST(TimeTests, NodeClockFollowsMockTime)
{
    MockTimeGuard guard;
    SetMockTime(1700000000);
    EXPECT_EQ(GetMockTime(), std::chrono::seconds{1700000000});
    EXPECT_EQ(NodeClock::now().time_since_epoch(), std::chrono::seconds{1700000000});
    EXPECT_EQ(NodeTimeSeconds(), 1700000000);
    EXPECT_EQ(GetTime<std::chrono::milliseconds>(), std::chrono::milliseconds{1700000000000});
    EXPECT_EQ(NodeClock::to_time_t(NodeClock::now()), 1700000000);
    EXPECT_EQ(NodeClock::from_time_t(5).time_since_epoch(), 5s);

    SetMockTime(std::chrono::seconds{42});
    EXPECT_EQ(NodeTimeSeconds(), 42);

    // 0 switches mocking off: the node clock is the system clock again.
    SetMockTime(0);
    EXPECT_EQ(GetMockTime(), 0s);
    // A running clock cannot be compared for equality, so the node reading is bracketed between
    // two system readings.
    const auto before{SystemClock::now().time_since_epoch()};
    const auto node{NodeClock::now().time_since_epoch()};
    const auto after{SystemClock::now().time_since_epoch()};
    EXPECT_LE(before, node);
    EXPECT_LE(node, after);
}

TEST(TimeTests, NegativeMockTimeIsAProgrammingError)
{
    MockTimeGuard guard;
    // The death test runs the call in a child process, so the failed check does not end the test
    // run; the text is matched against the child's stderr.
    EXPECT_DEATH(SetMockTime(-1), "mock_time_in >= 0s");
}

TEST(TimeTests, MockableSteadyClock)
{
    MockTimeGuard guard;
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME);
    EXPECT_EQ(MockableSteadyNow().time_since_epoch(), 1h);
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME + 1500ms);
    EXPECT_EQ(MockableSteadyClock::now().time_since_epoch(), 3601500ms);

    // The node clock's mock time is independent of the steady one.
    EXPECT_EQ(GetMockTime(), 0s);

    MockableSteadyClock::ClearMockTime();
    const auto before{SteadyClock::now()};
    const auto mockable{MockableSteadyClock::now()};
    const auto after{SteadyClock::now()};
    EXPECT_LE(before, mockable);
    EXPECT_LE(mockable, after);
}

TEST(TimeTests, TicksHelpers)
{
    EXPECT_EQ(Ticks<std::chrono::seconds>(90min), 5400);
    EXPECT_EQ(Ticks<std::chrono::milliseconds>(std::chrono::microseconds{2999}), 2);
    // The conversion cuts toward zero: -1500 ms gives -1 s, where rounding down would give -2.
    EXPECT_EQ(Ticks<std::chrono::seconds>(std::chrono::milliseconds{-1500}), -1);
    EXPECT_EQ(TicksSinceEpoch<std::chrono::seconds>(NodeSeconds{100s}), 100);
    EXPECT_EQ(count_seconds(2min), 120);
    EXPECT_EQ(count_milliseconds(3s), 3000);
    EXPECT_EQ(count_microseconds(4ms), 4000);
}

TEST(TimeTests, MillisecondsToTimeval)
{
    struct Case {
        int64_t ms;
        long sec;
        long usec;
    };
    // Both fields carry the sign of the input: -1500 ms is -1 s and -500000 us, while -1 ms has no
    // whole second, so only tv_usec is negative.
    const Case cases[]{
        {0, 0, 0},
        {999, 0, 999000},
        {1000, 1, 0},
        {1500, 1, 500000},
        {-1500, -1, -500000},
        {-1, 0, -1000},
        {86400123, 86400, 123000},
    };
    for (const auto& c : cases) {
        const timeval tv{MillisecondsToTimeval(c.ms)};
        EXPECT_EQ(tv.tv_sec, c.sec) << c.ms;
        EXPECT_EQ(tv.tv_usec, c.usec) << c.ms;
    }
    const timeval tv{MillisecondsToTimeval(2345ms)};
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 345000);
}

TEST(TimeTests, UptimeAndThreadCpuTimeMoveForward)
{
    const auto up1{GetUptime()};
    const auto cpu1{GetThreadCpuTime()};
    EXPECT_GT(up1, 0ns);
    EXPECT_GE(cpu1, 0ns);
    // volatile keeps the compiler from removing the loop, which is there only to use up some CPU
    // time.
    volatile uint64_t sink{0};
    for (uint64_t i{0}; i < 2'000'000; ++i) sink = sink + i;
    // Equal readings are allowed, since a coarse clock may not tick between the two.
    EXPECT_GE(GetUptime(), up1);
    EXPECT_GE(GetThreadCpuTime(), cpu1);
}

TEST(TimeTests, SleepUninterruptible)
{
    const auto start{SteadyClock::now()};
    SleepUninterruptible(0us);
    SleepUninterruptible(int64_t{-5'000'000});
    // Bare integers count microseconds, so this is 20 ms. Only a lower bound is checked below,
    // because the scheduler can make a sleep run longer.
    SleepUninterruptible(int64_t{20'000});
    EXPECT_GE(SteadyClock::now() - start, 20ms);
}
