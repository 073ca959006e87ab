// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <banman.h>

#include <common/settings.h>
#include <netbase.h>
#include <node/interface_ui.h>
#include <scheduler.h>
#include <test/p2p/p2p_test_util.h>
#include <test/util/log_capture.h>
#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <univalue.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>

namespace {

// Exercises ban storage, expiry and change signals against a list file in a scratch directory,
// with the clock pinned so that ban ends can be compared to the exact second. A restart is played
// by destroying one BanMan and building another on the same base path, and some tests write or
// read the JSON file directly to separate what is on disk from what is in memory. Where signals
// matter, the UI object and its counter are declared before the manager, so they outlive it. The
// last test runs a real scheduler thread and has to move two clocks in step.
constexpr int64_t NOW{1700000000};
// The length that Ban falls back to for a zero or negative offset: a ban made at NOW then ends at
// 1700086400.
constexpr int64_t DEFAULT_BAN{86400};

class BanManTest : public ::testing::Test
{
protected:
    void SetUp() override { SetMockTime(NOW); }
    // Releases the pinned time so that tests run later in the same process do not inherit it.
    void TearDown() override { SetMockTime(0); }

    // BanMan is given the path without an extension; the file it loads and writes is the one that
    // Json() names.
    fs::path Base() const { return m_dir / fs::path{"banlist"}; }
    fs::path Json() const { return m_dir / fs::path{"banlist.json"}; }

    // Not a passive read: GetBanned takes the ban lock and drops expired entries first, signalling
    // if it removed some, so calling this can change what a signal count shows.
    banmap_t Banned(BanMan& banman)
    {
        banmap_t m;
        banman.GetBanned(m);
        return m;
    }

    // A new fixture object is made for each test, so no list file carries over between tests.
    // Managers built within one test do share it.
    ScratchDir m_dir;
};

/** Counts BannedListChanged and lets a test wait for a number of them. */
struct SignalCounter {
    // Guards count, because in the scheduler test the signal is raised on the service thread while
    // the test thread reads.
    std::mutex mutex;
    std::condition_variable cv;
    int count{0};
    // Kept for the destructor: the handler captures this and must not be called once the counter
    // is gone.
    boost::signals2::connection conn;

    explicit SignalCounter(UiSignalInterface& ui)
    {
        conn = ui.ConnectBannedListChanged([this] {
            std::lock_guard lock{mutex};
            ++count;
            cv.notify_all();
        });
    }
    ~SignalCounter() { conn.disconnect(); }
    int Get()
    {
        std::lock_guard lock{mutex};
        return count;
    }
    // The condition is "at least n", so a signal that came before the wait began still counts. The
    // limit is 30 seconds of real time, unaffected by the mock clock; a missing signal gives false
    // instead of a hang.
    bool WaitFor(int n)
    {
        std::unique_lock lock{mutex};
        return cv.wait_for(lock, std::chrono::seconds{30}, [&] { return count >= n; });
    }
};

} // namespace

TEST_F(BanManTest, BanTimeRules)
{
    const struct {
        // Seconds from now, or an absolute time when since_epoch is set. The row with max - NOW +
        // 1 is the smallest relative offset that overflows: adding NOW gives max + 1, which is
        // clamped to max.
        int64_t offset;
        bool since_epoch;
        int64_t until;
    } cases[] = {
        {0, false, NOW + DEFAULT_BAN},
        {0, true, NOW + DEFAULT_BAN},   // the flag is ignored for the default
        {-5, true, NOW + DEFAULT_BAN},
        {3600, false, NOW + 3600},
        {NOW + 7200, true, NOW + 7200},
        {std::numeric_limits<int64_t>::max(), false, std::numeric_limits<int64_t>::max()}, // saturates
        {std::numeric_limits<int64_t>::max() - NOW + 1, false, std::numeric_limits<int64_t>::max()},
        {std::numeric_limits<int64_t>::max(), true, std::numeric_limits<int64_t>::max()},
    };
    for (const auto& c : cases) {
        BanMan banman{Base(), nullptr, DEFAULT_BAN};
        // The cases share one list file, so the previous ban would be loaded again here. Since a
        // shorter ban does not replace a longer one, the 3600 row would otherwise keep the end at
        // NOW + 86400 left by the row before it.
        banman.ClearBanned();
        const CSubNet net = ParseSubnet("192.0.2.0/24");
        banman.Ban(net, c.offset, c.since_epoch);
        const banmap_t bans = Banned(banman);
        ASSERT_EQ(bans.size(), 1u) << c.offset;
        EXPECT_EQ(bans.at(net).banned_until, c.until) << c.offset << " " << c.since_epoch;
        EXPECT_EQ(bans.at(net).ban_created, NOW);
        EXPECT_TRUE(banman.IsBanned(TestAddr("192.0.2.200")));
    }
}

TEST_F(BanManTest, AbsolutePastBanIsStoredThenSwept)
{
    UiSignalInterface ui;
    SignalCounter signals{ui};
    BanMan banman{Base(), &ui, DEFAULT_BAN};
    // Taken after construction, so that signals raised while loading do not enter the comparison.
    const int before = signals.Get();
    // The end is 1699999990, already past. Ban does the adding, the write and the sweep before it
    // returns, which is why the count can be checked without waiting.
    banman.Ban(TestAddr("192.0.2.7"), NOW - 10, /*since_unix_epoch=*/true);
    // One signal for the addition, one for the sweep of the write that follows at once.
    EXPECT_EQ(signals.Get(), before + 2);
    EXPECT_TRUE(Banned(banman).empty());
    EXPECT_FALSE(banman.IsBanned(TestAddr("192.0.2.7")));
}

TEST_F(BanManTest, ExactKeyAndContainment)
{
    BanMan banman{Base(), nullptr, DEFAULT_BAN};
    banman.Ban(ParseSubnet("192.0.2.0/24"), 1000);
    // A subnet query looks for an entry with exactly that key, so the /25 is not found although
    // the banned /24 covers it. An address query tests containment instead.
    EXPECT_TRUE(banman.IsBanned(ParseSubnet("192.0.2.0/24")));
    EXPECT_FALSE(banman.IsBanned(ParseSubnet("192.0.2.0/25")));
    EXPECT_TRUE(banman.IsBanned(TestAddr("192.0.2.5")));
    EXPECT_FALSE(banman.IsBanned(TestAddr("192.0.3.5")));

    // The ban ends exactly at its ban-until second.
    SetMockTime(NOW + 999);
    // The end is 1700001000. At 1700000999 the ban still holds, and at 1700001000 it is over, so a
    // ban is in force while now is strictly less than its end.
    EXPECT_TRUE(banman.IsBanned(TestAddr("192.0.2.5")));
    SetMockTime(NOW + 1000);
    EXPECT_FALSE(banman.IsBanned(TestAddr("192.0.2.5")));
    EXPECT_FALSE(banman.IsBanned(ParseSubnet("192.0.2.0/24")));
    EXPECT_TRUE(Banned(banman).empty());
}

TEST_F(BanManTest, LongerBansReplaceShorterOnesOnly)
{
    UiSignalInterface ui;
    SignalCounter signals{ui};
    BanMan banman{Base(), &ui, DEFAULT_BAN};
    const CSubNet net = ParseSubnet("2001:db8::/32");
    banman.Ban(net, 5000);
    const int after_first = signals.Get();
    SetMockTime(NOW + 10);
    // NOW + 10 + 4990 equals the stored end of NOW + 5000. A tie does not replace the entry, and
    // the next call, ending at NOW + 110, does not either.
    banman.Ban(net, 4990); // ends at the same second: nothing changes
    banman.Ban(net, 100);
    EXPECT_EQ(signals.Get(), after_first);
    // An unchanged creation time shows that the entry itself was left alone, not rewritten with
    // the same end.
    EXPECT_EQ(Banned(banman).at(net).ban_created, NOW);
    banman.Ban(net, 6000);
    EXPECT_EQ(Banned(banman).at(net).ban_created, NOW + 10);
    EXPECT_EQ(Banned(banman).at(net).banned_until, NOW + 6010);

    // Lifting needs the exact key: a /48 inside the banned /32 matches nothing, returns false and
    // leaves the ban in place.
    EXPECT_FALSE(banman.Unban(ParseSubnet("2001:db8::/48")));
    EXPECT_TRUE(banman.Unban(net));
    EXPECT_TRUE(Banned(banman).empty());
}

TEST_F(BanManTest, DiscouragementIsSeparate)
{
    BanMan banman{Base(), nullptr, DEFAULT_BAN};
    banman.Discourage(TestAddr("198.51.100.1"));
    banman.Ban(TestAddr("198.51.100.2"));
    EXPECT_TRUE(banman.IsDiscouraged(TestAddr("198.51.100.1")));
    EXPECT_FALSE(banman.IsDiscouraged(TestAddr("198.51.100.2")));
    EXPECT_FALSE(banman.IsBanned(TestAddr("198.51.100.1")));
    // Clears bans only; the discouraged address lives in a separate record and stays.
    banman.ClearBanned();
    EXPECT_TRUE(banman.IsDiscouraged(TestAddr("198.51.100.1")));
    EXPECT_FALSE(banman.IsBanned(TestAddr("198.51.100.2")));
}

TEST_F(BanManTest, BansSurviveRestart)
{
    {
        // The inner scope destroys this manager before the next one opens the same file.
        BanMan banman{Base(), nullptr, DEFAULT_BAN};
        banman.Ban(ParseSubnet("192.0.2.0/24"), 1000);
        banman.Ban(TestAddr("2001:db8::1"), 500);
    }
    BanMan banman{Base(), nullptr, DEFAULT_BAN};
    const banmap_t bans = Banned(banman);
    ASSERT_EQ(bans.size(), 2u);
    EXPECT_EQ(bans.at(ParseSubnet("192.0.2.0/24")).banned_until, NOW + 1000);
    // Expired while the node was down: gone at start-up, and from the file.
    SetMockTime(NOW + 600);
    {
        BanMan later{Base(), nullptr, DEFAULT_BAN};
        // The single address ended at NOW + 500 and is gone at NOW + 600; the /24 runs until NOW +
        // 1000 and remains.
        EXPECT_EQ(Banned(later).size(), 1u);
    }
    std::map<std::string, common::SettingValue> values;
    std::vector<std::string> errors;
    // Read straight from disk, since the count above could be right in memory while the file still
    // held the expired entry.
    ASSERT_TRUE(ReadSettingsJson(Json(), values, errors));
    EXPECT_EQ(values.at("banned_nets").size(), 1u);
}

TEST_F(BanManTest, SingleAddressBansOfEveryNetworkSurviveRestart)
{
    // The text each ban is written under, and how an operator names it to lift it.
    const struct {
        CNetAddr addr;
        // IPv4 and IPv6 addresses carry a full-length prefix, /32 or /128; the onion, I2P and
        // fc00::7 entries are written without one.
        std::string text;
    } cases[] = {
        {TestAddr("192.0.2.7"), "192.0.2.7/32"},
        {TestAddr("2a01:4f8::7"), "2a01:4f8::7/128"},
        {TestAddr("aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion"),
         "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion"},
        {TestAddr("mrswmz3infvgw3dnnzxxa4lson2hk5txpb4xu634pv7h7aebqkbq.b32.i2p"),
         "mrswmz3infvgw3dnnzxxa4lson2hk5txpb4xu634pv7h7aebqkbq.b32.i2p"},
        {AddrFromV2(6, {0xfc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}), "fc00::7"},
    };
    {
        BanMan banman{Base(), nullptr, DEFAULT_BAN};
        for (const auto& c : cases) banman.Ban(c.addr, 1000);
    }
    BanMan banman{Base(), nullptr, DEFAULT_BAN};
    const banmap_t bans = Banned(banman);
    ASSERT_EQ(bans.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(banman.IsBanned(c.addr));
        // A single-address ban is stored under the subnet made from that address, so both forms of
        // the query find it.
        EXPECT_TRUE(banman.IsBanned(CSubNet{c.addr}));
        ASSERT_TRUE(bans.contains(CSubNet{c.addr}));
        EXPECT_EQ(bans.find(CSubNet{c.addr})->first.ToSubnetString(), c.text);
        // The text has to parse back to an equal key, because Unban finds entries by exact key.
        EXPECT_EQ(ParseSubnet(c.text), CSubNet{c.addr});
    }
    // Lifted by the text an operator reads in the list; nothing else is touched.
    for (const auto& c : cases) EXPECT_TRUE(banman.Unban(ParseSubnet(c.text))) << c.text;
    EXPECT_TRUE(Banned(banman).empty());
}

TEST_F(BanManTest, BanListFileEntries)
{
    // A version 2 element and an unparseable address are dropped; a later duplicate wins.
    WriteTextFile(Json(), R"({"banned_nets": [
            {"version": 1, "ban_created": 1, "banned_until": 1800000000, "address": "192.0.2.0/24"},
            {"version": 2, "ban_created": 1, "banned_until": 1800000000, "address": "192.0.2.1/32"},
            {"version": 1, "ban_created": 1, "banned_until": 1800000000, "address": "not an address"},
            {"version": 1, "ban_created": 2, "banned_until": 1800000001, "address": "192.0.2.0/24"}]})");
    // Capturing starts before the manager is built, so that messages logged while it loads the
    // file are caught.
    LogCapture log;
    BanMan banman{Base(), nullptr, DEFAULT_BAN};
    const banmap_t bans = Banned(banman);
    ASSERT_EQ(bans.size(), 1u);
    // The first element ends at 1800000000 and the last, for the same subnet, at 1800000001, so
    // this value tells which one was kept. Both lie after NOW, so neither is lost to expiry.
    EXPECT_EQ(bans.begin()->second.banned_until, 1800000001);
    EXPECT_TRUE(log.Contains("Dropping entry with unknown version (2) from ban list"));
    EXPECT_TRUE(log.Contains("Dropping entry with unparseable address or subnet (not an address) from ban list"));
}

TEST_F(BanManTest, MalformedBanListIsKeptAside)
{
    // Valid JSON of the wrong shape: a string stands where an array is expected, so parsing
    // succeeds and the list itself is refused.
    const std::string bad = R"({"banned_nets": "not a list"})";
    WriteTextFile(Json(), bad);
    LogCapture log;
    BanMan banman{Base(), nullptr, DEFAULT_BAN};
    EXPECT_TRUE(Banned(banman).empty());
    EXPECT_TRUE(log.Contains("Recreating the banlist database"));
    // The unusable file is kept under another name and named in a warning.
    fs::path aside;
    for (const auto& e : fs::directory_iterator(m_dir.path())) {
        const std::string name = PathToUtf8String(e.path().filename());
        // The middle of the name is not fixed, so the file is found by its two ends. The live
        // banlist.json does not match, having no dot after "json".
        if (name.starts_with("banlist.json.") && name.ends_with(".bad")) aside = e.path();
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(ReadTextFile(aside), bad);
    EXPECT_TRUE(log.Contains("Unusable ban list moved aside to " + QuotedPath(aside)));
    // A fresh, empty list replaced it.
    std::map<std::string, common::SettingValue> values;
    std::vector<std::string> errors;
    ASSERT_TRUE(ReadSettingsJson(Json(), values, errors));
    EXPECT_TRUE(values.at("banned_nets").isArray());
    EXPECT_EQ(values.at("banned_nets").size(), 0u);
}

TEST_F(BanManTest, HandlerMayReadTheListWhenASweepSignals)
{
    UiSignalInterface ui;
    BanMan banman{Base(), &ui, DEFAULT_BAN};
    banman.Ban(TestAddr("192.0.2.9"), 100);
    // A start value that differs from both possible sizes, 0 and 1, so a handler that never ran is
    // noticed.
    size_t seen_in_handler = 99;
    auto conn = ui.ConnectBannedListChanged([&] {
        banmap_t m;
        banman.GetBanned(m); // takes the ban lock: deadlocks or aborts if the sweep still held it
        seen_in_handler = m.size();
    });
    SetMockTime(NOW + 100);
    // The chain is GetBanned, sweep, signal, handler, then GetBanned again on the same thread. The
    // inner call finds nothing left to expire, so it does not signal again.
    EXPECT_TRUE(Banned(banman).empty());
    EXPECT_EQ(seen_in_handler, 0u);
    // A plain connection does not end by itself, and the handler refers to locals of this test, so
    // it is cut before they are destroyed.
    conn.disconnect();
}

TEST_F(BanManTest, ScheduledSweepsAtEachExpiry)
{
    UiSignalInterface ui;
    SignalCounter signals{ui};
    CScheduler scheduler;
    // Sweeps run on this thread, so their signals arrive asynchronously and the test has to wait
    // for them.
    scheduler.m_service_thread = std::thread([&] { scheduler.ServiceQueue(); });
    {
        BanMan banman{Base(), &ui, DEFAULT_BAN};
        banman.SetScheduler(scheduler);
        banman.Ban(TestAddr("192.0.2.1"), 100); // T1
        banman.Ban(TestAddr("192.0.2.2"), 200); // T2
        // Two bans exist before sweeps are enabled and one is added after, which covers both
        // scheduling from the stored list and moving an already scheduled sweep earlier.
        banman.EnableScheduledSweeps();
        banman.Ban(TestAddr("192.0.2.3"), 50); // T0 < T1 brings the sweep forward
        // Each expiry in turn: the sweep runs then, removes that ban alone and signals.
        const struct {
            int64_t at;
            const char* gone;
            const char* left; // nullptr: nothing left
        } steps[] = {{50, "192.0.2.3", "192.0.2.1"}, {100, "192.0.2.1", "192.0.2.2"}, {200, "192.0.2.2", nullptr}};
        int64_t now = 0;
        for (const auto& step : steps) {
            // Read before the clocks move: a sweep that signalled sooner would be counted in n,
            // and the wait for n + 1 would then run out.
            const int n = signals.Get();
            // The ban clock moves first. If the scheduler were advanced before it, the sweep could
            // run while the ban was still in force and remove nothing.
            SetMockTime(NOW + step.at);
            // This clock takes a step, not an absolute time: the steps are 50, 50 and 100 seconds
            // for ends at 50, 100 and 200.
            scheduler.AdvanceMockTime(std::chrono::seconds{step.at - now});
            now = step.at;
            ASSERT_TRUE(signals.WaitFor(n + 1)) << step.at;
            EXPECT_FALSE(banman.IsBanned(TestAddr(step.gone))) << step.at;
            if (step.left) {
                EXPECT_TRUE(banman.IsBanned(TestAddr(step.left))) << step.at;
            }
        }
        banmap_t left;
        banman.GetBanned(left);
        EXPECT_TRUE(left.empty());
        // The scheduler stops before the ban manager goes.
        scheduler.Stop();
    }
}
