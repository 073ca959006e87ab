// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/util.h>
#include <qt/guiutil.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <limits>

namespace {
// Compares the texts that GUIUtil builds for sizes, rates, times, peers, wallets, HTML and fonts
// with exact strings. Many tests walk a table of input and expected text, with values on both
// sides of a change of unit, and print the input when a row fails. MockTime fixes the clock while
// it lives and sets it back to 0, which means real time, so that no later test runs on a frozen
// clock.
struct MockTime {
    explicit MockTime(int64_t seconds) { SetMockTime(seconds); }
    ~MockTime() { SetMockTime(0); }
};

TEST(GuiTextTest, Bytes)
{
    // Units step by 1000 and the division drops the rest: 999999 / 1000 gives 999 kB, not 1 MB. GB
    // is the largest unit, so even the largest 64-bit value stays in it.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"}, {999, "999 B"}, {1000, "1 kB"}, {999999, "999 kB"}, {1000000, "1 MB"}, {999999999, "999 MB"},
        {1000000000, "1 GB"}, {std::numeric_limits<uint64_t>::max(), "18446744073 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(GUIUtil::FormatBytes(bytes), QLatin1String(text)) << bytes;
}

TEST(GuiTextTest, ByteRate)
{
    // Rates are rounded, unlike sizes, to about three digits and without trailing zeros: 56789 is
    // 56.789 kB and shows as 56.8, and 9.999 becomes 10. The step to GB comes late: 5e9 is still
    // 5000 MB/s, while 1e10 is 10 GB/s.
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0 B/s"}, {1.5f, "1.5 B/s"}, {2.0f, "2 B/s"}, {9.999f, "10 B/s"}, {10.0f, "10 B/s"}, {12.34f, "12.3 B/s"},
        {999.4f, "999 B/s"}, {1000.0f, "1 kB/s"}, {1234.0f, "1.23 kB/s"}, {56789.0f, "56.8 kB/s"}, {456789.0f, "457 kB/s"},
        {1500000.0f, "1.5 MB/s"}, {25000000.0f, "25 MB/s"}, {5e9f, "5000 MB/s"}, {1e10f, "10 GB/s"}, {2.5e11f, "250 GB/s"},
    };
    for (const auto& [rate, text] : cases) EXPECT_EQ(GUIUtil::FormatByteRate(rate), QLatin1String(text)) << rate;
}

TEST(GuiTextTest, Durations)
{
    // Hours, days and weeks start only at two of the unit, so 7199 s is 119 minutes and 7200 s is
    // 2 hours. Minutes and years start at one. In the last row the 5 seconds beyond 3 whole weeks
    // are dropped.
    const std::pair<int64_t, const char*> words[] = {
        {0, "0 second(s)"}, {59, "59 second(s)"}, {60, "1 minute(s)"}, {7199, "119 minute(s)"}, {7200, "2 hour(s)"},
        {172799, "47 hour(s)"}, {172800, "2 day(s)"}, {1209599, "13 day(s)"}, {1209600, "2 week(s)"},
        {31556951, "52 week(s)"}, {31556952, "1 year(s) and 0 week(s)"}, {2 * 31556952 + 3 * 604800 + 5, "2 year(s) and 3 week(s)"},
    };
    for (const auto& [secs, text] : words) EXPECT_EQ(GUIUtil::FormatDurationText(secs), QLatin1String(text)) << secs;
    // Parts that are zero are left out: 86460 is 86400 + 60 and gives "1 d 1 m". Zero as a whole
    // still gives "0 s" and not an empty text.
    const std::pair<int64_t, const char*> parts[] = {
        {0, "0 s"}, {5, "5 s"}, {60, "1 m"}, {3725, "1 h 2 m 5 s"}, {86400, "1 d"}, {90061, "1 d 1 h 1 m 1 s"}, {86460, "1 d 1 m"},
    };
    for (const auto& [secs, text] : parts) EXPECT_EQ(GUIUtil::FormatDurationParts(secs), QLatin1String(text)) << secs;
}

TEST(GuiTextTest, TimeSinceFollowsMockTime)
{
    const MockTime mock{1'700'000'000};
    // Only the largest whole unit is shown, so 86399 s is 23 h. A time 5 s ahead of the clock
    // gives a negative age.
    const std::pair<int64_t, const char*> ages[] = {
        {86400, "1 d"}, {86399, "23 h"}, {3600, "1 h"}, {3599, "59 m"}, {60, "1 m"}, {59, "59 s"}, {0, "0 s"}, {-5, "-5 s"},
        {10 * 86400 + 5, "10 d"},
    };
    for (const auto& [age, text] : ages) EXPECT_EQ(GUIUtil::FormatTimeSince(1'700'000'000 - age), QLatin1String(text)) << age;
}

TEST(GuiTextTest, PingAndOffset)
{
    EXPECT_EQ(GUIUtil::FormatPingTime(0), QStringLiteral("N/A"));
    EXPECT_EQ(GUIUtil::FormatPingTime(std::numeric_limits<int64_t>::max()), QStringLiteral("N/A"));
    // The input is in microseconds and is cut to whole milliseconds: 1999 gives 1. A ping of 999
    // shows as 0 ms, which differs from the N/A for an input of 0.
    EXPECT_EQ(GUIUtil::FormatPingTime(1999), QStringLiteral("1 ms"));
    EXPECT_EQ(GUIUtil::FormatPingTime(999), QStringLiteral("0 ms"));
    EXPECT_EQ(GUIUtil::FormatPingTime(123456789), QStringLiteral("123456 ms"));
    EXPECT_EQ(GUIUtil::FormatTimeOffset(-42), QStringLiteral("-42 s"));
}

TEST(GuiTextTest, Peers)
{
    // An inbound peer has no type to name, so without the direction the text is empty.
    EXPECT_EQ(GUIUtil::ConnectionTypeText(ConnectionType::INBOUND, false), QString{});
    EXPECT_EQ(GUIUtil::ConnectionTypeText(ConnectionType::INBOUND, true), QStringLiteral("Inbound"));
    EXPECT_EQ(GUIUtil::ConnectionTypeText(ConnectionType::BLOCK_RELAY, true), QStringLiteral("Outbound Block Relay"));
    EXPECT_EQ(GUIUtil::ConnectionTypeText(ConnectionType::OUTBOUND_FULL_RELAY, false), QStringLiteral("Full Relay"));
    EXPECT_EQ(GUIUtil::ConnectionTypeText(ConnectionType::MANUAL, true), QStringLiteral("Outbound Manual"));
    EXPECT_EQ(GUIUtil::ConnectionTypeText(ConnectionType::FEELER, false), QStringLiteral("Feeler"));
    EXPECT_EQ(GUIUtil::ConnectionTypeText(ConnectionType::ADDR_FETCH, true), QStringLiteral("Outbound Address Fetch"));
    EXPECT_EQ(GUIUtil::NetworkName(NET_UNROUTABLE), QStringLiteral("Unroutable"));
    EXPECT_EQ(GUIUtil::NetworkName(NET_ONION), QStringLiteral("Onion"));
    EXPECT_EQ(GUIUtil::NetworkName(NET_INTERNAL), QStringLiteral("Internal"));
    EXPECT_EQ(GUIUtil::ServiceFlagsText(0), QStringLiteral("None"));
}

TEST(GuiTextTest, WalletNames)
{
    EXPECT_EQ(GUIUtil::DisplayNameForWallet(QString{}), QStringLiteral("[default wallet]"));
    EXPECT_EQ(GUIUtil::DisplayNameForWallet(std::string{"w1.dat"}), QStringLiteral("w1"));
    // The placeholder is for a name that is empty to begin with, not for one that becomes empty
    // when ".dat" is cut off. The suffix must match in lower case.
    EXPECT_EQ(GUIUtil::DisplayNameForWallet(QStringLiteral(".dat")), QString{});
    EXPECT_EQ(GUIUtil::DisplayNameForWallet(QStringLiteral("w1.DAT")), QStringLiteral("w1.DAT"));
    EXPECT_EQ(GUIUtil::DisplayNameForWallet(std::string{"K\xc3\xa4se"}), QString::fromUtf8("K\u00e4se"));
}

TEST(GuiTextTest, Html)
{
    // The line break is added before the newline, which stays, and only after escaping; otherwise
    // the tag itself would be escaped.
    EXPECT_EQ(GUIUtil::EscapeHtml(QStringLiteral("a<b\n"), true), QStringLiteral("a&lt;b<br>\n"));
    EXPECT_EQ(GUIUtil::EscapeHtml(QStringLiteral("a<b\n"), false), QStringLiteral("a&lt;b\n"));
    EXPECT_EQ(GUIUtil::EscapeHtml(std::string{"\"x\" & <y> \xc3\xa9"}), QString::fromUtf8("&quot;x&quot; &amp; &lt;y&gt; \u00e9"));
    EXPECT_EQ(GUIUtil::LinkifyText(QStringLiteral("see Link and Link, not link"), QStringLiteral("Link")),
              QStringLiteral("see <a href=\"Link\">Link</a> and <a href=\"Link\">Link</a>, not link"));

    // The link target is the plain URL, while the visible text has word joiners (U+2060) around
    // the colon and slashes.
    const QString anchor{QStringLiteral("<a href=\"https://ex.org/a-b\">https&#x2060;:&#x2060;/&#x2060;/&#x2060;ex.org/a-b</a>")};
    // A full stop that ends a sentence and a following tag stay outside the link. Plain http, a
    // letter directly before the scheme, or a query string leaves the whole text unlinked.
    const std::pair<QString, QString> urls[] = {
        {QStringLiteral("see https://ex.org/a-b"), QStringLiteral("see ") + anchor},
        {QStringLiteral("https://ex.org/a-b."), anchor + QStringLiteral(".")},
        {QStringLiteral("<p>https://ex.org/a-b</p>"), QStringLiteral("<p>") + anchor + QStringLiteral("</p>")},
        {QStringLiteral("at https://ex.org/a-b. Next"), QStringLiteral("at ") + anchor + QStringLiteral(". Next")},
        {QStringLiteral("see http://ex.org/a-b"), QStringLiteral("see http://ex.org/a-b")},
        {QStringLiteral("xhttps://ex.org/a-b"), QStringLiteral("xhttps://ex.org/a-b")},
        {QStringLiteral("https://ex.org/a-b?q=1"), QStringLiteral("https://ex.org/a-b?q=1")},
    };
    for (const auto& [in, out] : urls) EXPECT_EQ(GUIUtil::LinkifyUrls(in), out) << in.toStdString();
}

TEST(GuiTextTest, FontToCss)
{
    QFont plain{QStringLiteral("A")};
    plain.setPointSize(10);
    EXPECT_EQ(GUIUtil::FontToCss(plain),
              QStringLiteral("font-family:\"A\";font-size:10pt;font-weight:400;font-style:normal;text-decoration:none;"));
    QFont fancy;
    // Quotes and backslashes in a family name are escaped, or they would end the quoted CSS string
    // early. A size set in pixels is written in px, and bold as 600.
    fancy.setFamilies({QStringLiteral("Q\"uo\\te"), QStringLiteral("B")});
    fancy.setPixelSize(13);
    fancy.setBold(true);
    fancy.setItalic(true);
    fancy.setUnderline(true);
    fancy.setStrikeOut(true);
    EXPECT_EQ(GUIUtil::FontToCss(fancy), QStringLiteral("font-family:\"Q\\\"uo\\\\te\", \"B\";font-size:13px;font-weight:600;"
                                                        "font-style:italic;text-decoration: underline line-through;"));
}

TEST(GuiTextTest, Dates)
{
    const QDateTime t{QDate(2026, 12, 17), QTime(18, 3, 41)};
    // Seconds are cut, not rounded: 18:03:41 shows as 18:03. The date part is taken from
    // FormatDate, so the test does not depend on its format.
    EXPECT_EQ(GUIUtil::FormatDateTime(t), GUIUtil::FormatDate(t.date()) + QStringLiteral(" 18:03"));
    EXPECT_EQ(GUIUtil::FormatDateTime(t.toSecsSinceEpoch()), GUIUtil::FormatDateTime(t));
    EXPECT_EQ(GUIUtil::DayStart(QDate(2026, 12, 17)).time(), QTime(0, 0));
}
} // namespace
