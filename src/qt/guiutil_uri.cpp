// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Payment URIs: "vessaro:" ADDRESS [ "?" key "=" value *( "&" key "=" value ) ].

#include <qt/guiutil.h>

#include <chainparams.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/vessarounits.h>

#include <QUrlQuery>

#include <algorithm>

namespace GUIUtil {

namespace {
// Appending more zeros than this makes any non-zero digit text overflow 64 bits in either base,
// so padding is capped there: a huge exponent then fails (or reads 0) without a huge text.
constexpr int MAX_PADDING{40};
} // namespace

// Reads an amount into base units using integer digits only, so no floating-point rounding can
// creep in. The text may start with "x" for hexadecimal and may end with "x" and an exponent. The
// point is removed and the digits are padded or cut to the implied precision. Failure returns -1,
// and ok, which may be null, tells the outcome.
CAmount ParseUriAmount(const std::string& text, bool* ok)
{
    bool parsed{false};
    CAmount result{-1};
    const auto finish = [&]() {
        if (ok) *ok = parsed;
        return parsed ? result : CAmount{-1};
    };

    QString number{QString::fromStdString(text)};
    int base{10};
    // This is the power of the base applied when no exponent is written: "1.5" becomes 15 plus
    // seven zeros, 150000000. In hexadecimal it is 4, so "x1.8" becomes 0x18000, or 98304.
    int implied_digits{8};
    if (number.startsWith(QLatin1Char('x')) || number.startsWith(QLatin1Char('X'))) {
        number.remove(0, 1);
        base = 16;
        implied_digits = 4;
    }
    int marker{-1};
    // The search starts at 1 because an exponent needs at least one character before it.
    for (int i = 1; i < number.size(); ++i) {
        if (number[i] == QLatin1Char('x') || number[i] == QLatin1Char('X')) {
            marker = i;
            break;
        }
    }
    if (marker >= 0) {
        bool exponent_ok{false};
        // The exponent is read in the same base as the digits and replaces the implied precision:
        // "1x3" gives 1000. It may be negative, so "100x-2" gives 1.
        const int exponent{number.mid(marker + 1).toInt(&exponent_ok, base)};
        if (!exponent_ok) return finish();
        implied_digits = exponent;
        number.truncate(marker);
    }
    const int point{static_cast<int>(number.indexOf(QLatin1Char('.')))};
    const QString fraction{point >= 0 ? number.mid(point + 1) : QString{}};
    // Only the first point is removed. A second one stays among the digits and makes the final
    // conversion fail, as in "1.2.3".
    QString digits{(point >= 0 ? number.left(point) : number) + fraction};
    const qint64 written{fraction.size()};
    if (implied_digits > written) {
        digits.append(QString(static_cast<int>(std::min<qint64>(implied_digits - written, MAX_PADDING)), QLatin1Char('0')));
    } else if (implied_digits < written) {
        // Digits beyond the precision may only be zeros: the amount is taken exactly or not at all.
        const qint64 excess{written - implied_digits};
        // Cutting more digits than there are would leave no number, so this fails before the cut
        // is taken.
        if (excess > digits.size()) return finish();
        const QString cut{digits.right(static_cast<int>(excess))};
        if (std::any_of(cut.begin(), cut.end(), [](QChar c) { return c != QLatin1Char('0'); })) return finish();
        digits.chop(static_cast<int>(excess));
    }
    const qlonglong value{digits.toLongLong(&parsed, base)};
    // A number that fits 64 bits can still be outside the money range, and counts as a failure
    // too.
    if (parsed && !MoneyRange(value)) parsed = false;
    result = value;
    return finish();
}

// Works on a local recipient and copies it to out only at the end, so a rejected URI leaves out
// untouched. A null out just checks the URI. Where a key is repeated, the last value wins.
bool ParseUri(const QUrl& uri, SendCoinsRecipient* out)
{
    if (!uri.isValid() || uri.scheme() != QLatin1String("vessaro")) return false;

    SendCoinsRecipient rv;
    rv.address = uri.path(QUrl::FullyDecoded);
    // One trailing slash is tolerated and is not part of the address.
    if (rv.address.endsWith(QLatin1Char('/'))) rv.address.chop(1);
    rv.amount = 0;

    const QUrlQuery query{uri};
    for (auto [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        bool required{false};
        // The "req-" prefix marks a parameter the reader must understand. Known keys act the same
        // with or without it; an unknown key is ignored without it and rejects the whole URI with
        // it.
        if (key.startsWith(QLatin1String("req-"))) {
            key.remove(0, 4);
            required = true;
        }
        if (key == QLatin1String("label")) {
            rv.label = value;
        } else if (key == QLatin1String("message")) {
            rv.message = value;
        } else if (key == QLatin1String("amount")) {
            // An empty amount is skipped rather than parsed, leaving the amount as it was, which
            // is 0 unless an earlier parameter set it.
            if (value.isEmpty()) continue;
            bool ok{false};
            const CAmount amount{ParseUriAmount(value.toStdString(), &ok)};
            if (!ok) return false;
            rv.amount = amount;
        } else if (required) {
            return false;
        }
    }
    if (out) *out = rv;
    return true;
}

bool ParseUri(const QString& uri, SendCoinsRecipient* out)
{
    return ParseUri(QUrl{uri, QUrl::TolerantMode}, out);
}

QString FormatUri(const SendCoinsRecipient& info)
{
    const QString bech32_prefix{QString::fromStdString(CurrentChainParams().Bech32Hrp()) + QLatin1Char('1')};
    // Bech32 is valid in all upper case, which QR codes can store in their denser alphanumeric
    // mode. Other address formats are case-sensitive and stay as they are.
    const QString address{info.address.startsWith(bech32_prefix) ? info.address.toUpper() : info.address};
    QString ret{QStringLiteral("vessaro:%1").arg(address)};
    bool param_written{false};
    const auto append = [&](const QString& key, const QString& value) {
        ret += (param_written ? QLatin1Char('&') : QLatin1Char('?')) + key + QLatin1Char('=') + value;
        param_written = true;
    };
    // Zero means no amount requested and is left out; ParseUri starts from 0, so the meaning
    // survives a round trip.
    if (info.amount != 0) {
        append(QStringLiteral("amount"), VessaroUnits::formatAmount(VessaroUnit::VSR, info.amount, false, VessaroUnits::GROUP_NONE));
    }
    // Encoding keeps "&", "=" and "#" in the user's text from being read as URI syntax. The result
    // is pure ASCII, so fromLatin1 loses nothing.
    if (!info.label.isEmpty()) append(QStringLiteral("label"), QString::fromLatin1(QUrl::toPercentEncoding(info.label)));
    if (!info.message.isEmpty()) append(QStringLiteral("message"), QString::fromLatin1(QUrl::toPercentEncoding(info.message)));
    return ret;
}

} // namespace GUIUtil
