// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The GUI's texts of times, sizes, rates, peers, rich text and wallet names.

#include <qt/guiutil.h>

#include <protocol.h>
#include <util/check.h>
#include <util/time.h>

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTextDocument>

#include <cmath>
#include <limits>

namespace GUIUtil {

// Converts plain values into display strings without keeping state between calls, so the functions
// can be used in any order except where HTML is built up. The overloads taking epoch seconds or
// std::string convert their argument and hand it to the overload taking a Qt type, which holds the
// formatting rule. Sizes, rates and ages pick a unit by testing thresholds in sequence, and each
// test relies on the earlier ones having failed. Text meant as HTML goes through EscapeHtml before
// LinkifyText or LinkifyUrls, because escaping afterwards would turn their anchor tags into
// visible characters.
QString FormatDate(const QDate& date)
{
    return QLocale{}.toString(date, QLocale::ShortFormat);
}

QString FormatDate(qint64 seconds_since_epoch)
{
    return FormatDate(QDateTime::fromSecsSinceEpoch(seconds_since_epoch).date());
}

QString FormatDateTime(const QDateTime& date_time)
{
    // The date follows the locale's short format, but the time is fixed: without an AM/PM marker
    // "hh" counts 00 to 23.
    return FormatDate(date_time.date()) + QLatin1Char(' ') + date_time.toString(QStringLiteral("hh:mm"));
}

QString FormatDateTime(qint64 seconds_since_epoch)
{
    return FormatDateTime(QDateTime::fromSecsSinceEpoch(seconds_since_epoch));
}

QDateTime DayStart(const QDate& date)
{
    // startOfDay gives the first moment that exists on that date, which is later than 00:00 where
    // a clock change skips midnight.
    return date.startOfDay();
}

QString FormatTimeSince(qint64 time)
{
    // The age is in whole seconds. A time ahead of the node's clock gives a negative age, which
    // fails the three tests below and is shown as negative seconds.
    const qint64 age{TicksSinceEpoch<std::chrono::seconds>(NodeClock::now()) - time};
    // Only the largest unit is kept and the rest is cut off: an age of 7199 seconds reads "1 h",
    // not "2 h".
    if (age >= 86400) return QObject::tr("%1 d").arg(age / 86400);
    if (age >= 3600) return QObject::tr("%1 h").arg(age / 3600);
    if (age >= 60) return QObject::tr("%1 m").arg(age / 60);
    return QObject::tr("%1 s").arg(age);
}

QString FormatDurationText(qint64 seconds)
{
    // YEAR is 365.2425 days, the mean Gregorian year, so year counts do not drift with leap days.
    constexpr qint64 HOUR{3600}, DAY{86400}, WEEK{604800}, YEAR{31556952};
    if (seconds < 60) return QObject::tr("%n second(s)", "", int(seconds));
    // A unit takes over only once two of it have passed, which keeps the rounding error small:
    // 7199 seconds reads as 119 minutes, and 7200 as 2 hours. Weeks are the exception and run up
    // to a full year.
    if (seconds < 2 * HOUR) return QObject::tr("%n minute(s)", "", int(seconds / 60));
    if (seconds < 2 * DAY) return QObject::tr("%n hour(s)", "", int(seconds / HOUR));
    if (seconds < 2 * WEEK) return QObject::tr("%n day(s)", "", int(seconds / DAY));
    if (seconds < YEAR) return QObject::tr("%n week(s)", "", int(seconds / WEEK));
    // The weeks come from what is left after the whole years: 40000000 seconds is 1 year with
    // 8443048 seconds over, which makes 13 weeks.
    return QObject::tr("%1 and %2")
        .arg(QObject::tr("%n year(s)", "", int(seconds / YEAR)))
        .arg(QObject::tr("%n week(s)", "", int((seconds % YEAR) / WEEK)));
}

QString FormatDurationParts(qint64 seconds)
{
    // Each remainder drops the larger units before dividing, so the parts add up to the input:
    // 90061 seconds splits into 1 d, 1 h, 1 m and 1 s.
    const qint64 days{seconds / 86400};
    const qint64 hours{(seconds % 86400) / 3600};
    const qint64 minutes{(seconds % 3600) / 60};
    const qint64 secs{seconds % 60};
    QStringList parts;
    if (days) parts << QObject::tr("%1 d").arg(days);
    if (hours) parts << QObject::tr("%1 h").arg(hours);
    if (minutes) parts << QObject::tr("%1 m").arg(minutes);
    // Zero parts are left out, so 86405 reads "1 d 5 s". Seconds are still written when nothing
    // else was, so that 0 gives "0 s" and not an empty text.
    if (secs || parts.isEmpty()) parts << QObject::tr("%1 s").arg(secs);
    return parts.join(QLatin1Char(' '));
}

QString FormatPingTime(qint64 ping_usec)
{
    // Zero and the largest qint64 both stand for a missing measurement here, so neither is shown
    // as a duration.
    if (ping_usec == 0 || ping_usec == std::numeric_limits<qint64>::max()) return QObject::tr("N/A");
    // Microseconds are cut to whole milliseconds, so a ping of 999 reads "0 ms".
    return QObject::tr("%1 ms").arg(QString::number(static_cast<int>(ping_usec / 1000), 10));
}

QString FormatTimeOffset(int32_t offset_seconds)
{
    return QObject::tr("%1 s").arg(QString::number(offset_seconds, 10));
}

// Plain numbers: digit separators confuse the extraction of translatable texts.
QString FormatBytes(uint64_t bytes)
{
    // Units are decimal, and the integer division rounds down: 1999 bytes reads "1 kB". Anything
    // from 1000000000 up stays in GB, however large.
    if (bytes < 1000) return QObject::tr("%1 B").arg(bytes);
    if (bytes < 1000000) return QObject::tr("%1 kB").arg(bytes / 1000);
    if (bytes < 1000000000) return QObject::tr("%1 MB").arg(bytes / 1000000);
    return QObject::tr("%1 GB").arg(bytes / 1000000000);
}

namespace {
// Rounds in single precision as the rate display always has: add one half and truncate.
QString Hundredths(float x) { return QString::number(static_cast<double>(std::trunc(x * 100.0f + 0.5f) * 0.01f), 'g', 6); }
// For 12.34 the sum is 123.9, cut to 123 and scaled back to 12.3. Six significant digits hide the
// noise of widening a float to double, and the 'g' format drops trailing zeros.
QString Tenths(float x) { return QString::number(static_cast<double>(std::trunc(x * 10.0f + 0.5f) * 0.1f), 'g', 6); }
// The conversion to an integer does the truncating, so adding one half rounds non-negative rates
// to the nearest whole: 123.5 becomes 124.
QString Whole(float x) { return QString::number(static_cast<qint64>(x + 0.5f)); }
} // namespace

QString FormatByteRate(float x)
{
    // Decimals shrink as the number grows, which keeps about three significant digits: 1234 reads
    // "1.23 kB/s" and 12340 reads "12.3 kB/s". The unit is chosen before rounding, so 9.999 passes
    // this test and still reads "10 B/s".
    if (x < 10.0f) return QObject::tr("%1 B/s").arg(Hundredths(x));
    if (x < 100.0f) return QObject::tr("%1 B/s").arg(Tenths(x));
    if (x < 1000.0f) return QObject::tr("%1 B/s").arg(Whole(x));
    if (x < 1e4f) return QObject::tr("%1 kB/s").arg(Hundredths(x / 1e3f));
    if (x < 1e5f) return QObject::tr("%1 kB/s").arg(Tenths(x / 1e3f));
    if (x < 1e6f) return QObject::tr("%1 kB/s").arg(Whole(x / 1e3f));
    if (x < 1e7f) return QObject::tr("%1 MB/s").arg(Hundredths(x / 1e6f));
    if (x < 1e8f) return QObject::tr("%1 MB/s").arg(Tenths(x / 1e6f));
    // Whole MB/s run on to 1e10 rather than 1e9, so 5e9 reads "5000 MB/s" and GB/s starts at 10.
    if (x < 1e10f) return QObject::tr("%1 MB/s").arg(Whole(x / 1e6f));
    return QObject::tr("%1 GB/s").arg(Whole(x / 1e9f));
}

QString NetworkName(Network net)
{
    switch (net) {
    case NET_UNROUTABLE: return QObject::tr("Unroutable");
    case NET_IPV4: return QObject::tr("IPv4", "network name");
    case NET_IPV6: return QObject::tr("IPv6", "network name");
    case NET_ONION: return QObject::tr("Onion", "network name");
    case NET_I2P: return QObject::tr("I2P", "network name");
    case NET_CJDNS: return QObject::tr("CJDNS", "network name");
    case NET_INTERNAL: return QStringLiteral("Internal");
    // NET_MAX is a count, not a network, and ends in the assertion below. With no default case,
    // the compiler can warn when a new enumerator is not handled.
    case NET_MAX: break;
    }
    ASSERT_UNREACHABLE();
}

QString ConnectionTypeText(ConnectionType type, bool prepend_direction)
{
    QString prefix;
    if (prepend_direction) {
        // The separating space belongs to the outbound prefix alone, because a type name follows
        // it. Inbound has none, so its prefix is the complete text, and is empty when no direction
        // was asked for.
        prefix = type == ConnectionType::INBOUND ? QObject::tr("Inbound") : QObject::tr("Outbound") + QLatin1Char(' ');
    }
    switch (type) {
    case ConnectionType::INBOUND: return prefix;
    case ConnectionType::OUTBOUND_FULL_RELAY: return prefix + QObject::tr("Full Relay");
    case ConnectionType::BLOCK_RELAY: return prefix + QObject::tr("Block Relay");
    case ConnectionType::MANUAL: return prefix + QObject::tr("Manual");
    case ConnectionType::FEELER: return prefix + QObject::tr("Feeler");
    case ConnectionType::ADDR_FETCH: return prefix + QObject::tr("Address Fetch");
    }
    ASSERT_UNREACHABLE();
}

QString ServiceFlagsText(uint64_t flags)
{
    QStringList names;
    for (const std::string& name : ServiceFlagNames(flags)) names.append(QString::fromStdString(name));
    // No names at all gives "None" rather than an empty text.
    return names.isEmpty() ? QObject::tr("None") : names.join(QStringLiteral(", "));
}

QString EscapeHtml(const QString& text, bool multi_line)
{
    QString escaped{text.toHtmlEscaped()};
    // Line breaks go in after escaping, or the inserted tags would be escaped too. The newline
    // itself is kept behind each tag.
    if (multi_line) escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>\n"));
    return escaped;
}

QString EscapeHtml(const std::string& text, bool multi_line)
{
    return EscapeHtml(QString::fromStdString(text), multi_line);
}

QString LinkifyText(const QString& text, const QString& link)
{
    QString result{text};
    // Both %1 markers take the link, as target and as visible text, and every occurrence in the
    // text is replaced. Neither argument is escaped here.
    result.replace(link, QStringLiteral("<a href=\"%1\">%1</a>").arg(link));
    return result;
}

QString LinkifyUrls(const QString& text)
{
    static const QRegularExpression url_pattern{QStringLiteral(R"(([\s>]|^)((https)://([\w./-]+))(?=\.?[\s<]|\.?$))"),
                                                QRegularExpression::InvertedGreedinessOption};
    QString result{text};
    // Group 1 puts back the character before the address, group 2 is the whole address and the
    // target. The visible text has invisible word joiners around the colon and slashes, so it
    // differs from the target when copied.
    result.replace(url_pattern, QStringLiteral(R"(\1<a href="\2">\3&#x2060;:&#x2060;/&#x2060;/&#x2060;\4</a>)"));
    return result;
}

QString FontToCss(const QFont& font)
{
    QStringList families{font.families()};
    // The single family name is a fallback for a font whose family list is empty.
    if (families.isEmpty() && !font.family().isEmpty()) families.append(font.family());
    QString css;
    if (!families.isEmpty()) {
        QStringList quoted;
        for (QString family : families) {
            // Backslashes are doubled first. Done second, this would also double the backslash put
            // before each quote and so end the CSS string early.
            family.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
            family.replace(QLatin1Char('"'), QStringLiteral("\\\""));
            quoted.append(QLatin1Char('"') + family + QLatin1Char('"'));
        }
        css += QStringLiteral("font-family:") + quoted.join(QStringLiteral(", ")) + QLatin1Char(';');
    }
    // Qt reports -1 for whichever size unit the font was not set in, so at most one font-size is
    // written.
    if (font.pointSizeF() > 0) {
        css += QStringLiteral("font-size:%1pt;").arg(font.pointSizeF());
    } else if (font.pixelSize() > 0) {
        css += QStringLiteral("font-size:%1px;").arg(font.pixelSize());
    }
    css += QStringLiteral("font-weight:%1;").arg(font.weight() * 8);
    switch (font.style()) {
    case QFont::StyleItalic: css += QStringLiteral("font-style:italic;"); break;
    case QFont::StyleOblique: css += QStringLiteral("font-style:oblique;"); break;
    case QFont::StyleNormal: css += QStringLiteral("font-style:normal;"); break;
    }
    QString decoration;
    if (font.underline()) decoration += QStringLiteral(" underline");
    if (font.overline()) decoration += QStringLiteral(" overline");
    if (font.strikeOut()) decoration += QStringLiteral(" line-through");
    // Each decoration brings its own leading space, so several join into one valid value, such as
    // "text-decoration: underline line-through;".
    css += QStringLiteral("text-decoration:") + (decoration.isEmpty() ? QStringLiteral("none") : decoration) + QLatin1Char(';');
    return css;
}

QString DisplayNameForWallet(const QString& wallet_name)
{
    // The suffix match is case-sensitive and drops exactly its four characters: "savings.dat" is
    // shown as "savings".
    if (wallet_name.endsWith(QLatin1String(".dat"))) return wallet_name.chopped(4);
    if (!wallet_name.isEmpty()) return wallet_name;
    // The empty name denotes the default wallet. The brackets set this label apart from a wallet
    // really named that way.
    return QLatin1Char('[') + QObject::tr("default wallet") + QLatin1Char(']');
}

QString DisplayNameForWallet(const std::string& wallet_name)
{
    return DisplayNameForWallet(QString::fromStdString(wallet_name));
}

} // namespace GUIUtil
