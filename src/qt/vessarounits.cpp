// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/vessarounits.h>

#include <qt/guiutil.h>
#include <util/check.h>

#include <QFontMetrics>
#include <QMetaType>
#include <QRawFont>
#include <QRegularExpression>
#include <QStringList>

namespace {
// Groups digits in formatted amounts; parseAmount strips it again, so grouped text reads back.
constexpr QChar THIN_SP = QChar(0x2009);
const QString THIN_SP_HTML = QStringLiteral("<span style='white-space: nowrap; font-size: 6pt'> </span>");

constexpr char16_t GLYPH_BASE{0xE8E0};     // written digits 0..15 (0..8 are written as ASCII)
constexpr char16_t ALT_GLYPH_BASE{0xE9D0}; // a second range read as digits 0..15

// In each row, factor equals the radix raised to decimals, for example 10^5 for mVSR and 16^4 for
// TQV. formatAmount divides by factor while parseAmount only pads to decimals digits, so the two
// agree only as long as this holds.
struct UnitInfo {
    const char* long_label;
    const char* short_label;
    const char* description;
    qint64 factor;
    int decimals;
    bool tonal;
};

// Indexed by the unit's value. The labels are UTF-8 and not translated.
const UnitInfo UNIT_INFO[] = {
    {"VSR", "VSR", "Vessaros (decimal)", 100000000, 8, false},
    {"mVSR", "mVSR", "Milli-Vessaros (1 / 1\u2009000)", 100000, 5, false},
    {"\u00B5VSR (bits)", "bits", "Micro-Vessaros (bits) (1 / 1\u2009000\u2009000)", 100, 2, false},
    {"Quintar (qnt)", "qnt", "Quintar (qnt) (1 / 100\u2009000\u2009000)", 1, 0, false},
    {"\u1D47TQV", "\u1D47TQV", "Bong-Vessaros (1,0000 tonal)", qint64{1} << 32, 8, true},
    {"\u02E2TQV", "\u02E2TQV", "San-Vessaros (100 tonal)", qint64{1} << 24, 6, true},
    {"TQV", "TQV", "Vessaros (tonal)", qint64{1} << 16, 4, true},
};

// The bound is tied to TQV being the highest unit value: a unit added after it needs a new table
// row and a new bound here, and the row order must follow the enum.
const UnitInfo& Info(VessaroUnit unit)
{
    const int value{static_cast<int>(unit)};
    Assert(value >= 0 && value <= static_cast<int>(VessaroUnit::TQV), "unit in range");
    return UNIT_INFO[value];
}

// Runs from digit 15 down to 0, so index i holds digit 15 - i: seven glyphs for 15 to 9, then
// ASCII 8 to 0.
QList<QChar> BuildDigitChars()
{
    QList<QChar> chars;
    for (int digit = 15; digit >= 9; --digit) chars.append(QChar(char16_t(GLYPH_BASE + digit)));
    for (char digit = '8'; digit >= '0'; --digit) chars.append(QChar::fromLatin1(digit));
    return chars;
}
} // namespace

const QList<QChar> TonalDigits::DIGIT_CHARS{BuildDigitChars()};

// Expects hexadecimal text, where '9' means nine. Digits 0 to 8, spaces and signs pass through
// unchanged.
void TonalDigits::toGlyphs(QString& text)
{
    for (QChar& c : text) {
        const char16_t u{c.unicode()};
        if (u == '9') {
            c = QChar(char16_t(GLYPH_BASE + 9));
        } else if (u >= 'a' && u <= 'f') {
            c = QChar(char16_t(GLYPH_BASE + 10 + (u - 'a')));
        } else if (u >= 'A' && u <= 'F') {
            c = QChar(char16_t(GLYPH_BASE + 10 + (u - 'A')));
        }
    }
}

// Yields hexadecimal text that toLongLong can read in base 16. An ASCII '9' in tonal text means
// ten, hence 'a', while nine has its own glyph. Run it only once on a text: the glyph for nine
// becomes '9', which a second pass would turn into 'a'.
void TonalDigits::fromGlyphs(QString& text)
{
    for (QChar& c : text) {
        const char16_t u{c.unicode()};
        if (u == '9') {
            c = QLatin1Char('a');
        } else if (u >= GLYPH_BASE && u <= GLYPH_BASE + 9) {
            c = QLatin1Char(char('0' + (u - GLYPH_BASE)));
        } else if (u >= GLYPH_BASE + 10 && u <= GLYPH_BASE + 15) {
            c = QLatin1Char(char('a' + (u - GLYPH_BASE - 10)));
        } else if (u >= ALT_GLYPH_BASE && u <= ALT_GLYPH_BASE + 9) {
            c = QLatin1Char(char('0' + (u - ALT_GLYPH_BASE)));
        } else if (u >= ALT_GLYPH_BASE + 10 && u <= ALT_GLYPH_BASE + 15) {
            c = QLatin1Char(char('A' + (u - ALT_GLYPH_BASE - 10)));
        }
    }
}

// Demands that three copies of every digit measure the same as "000", so a font whose tonal digits
// differ in size from its zero is refused too.
bool TonalDigits::fontHasGlyphs(const QFont& font)
{
    const QFontMetrics metrics{font};
    // The font's own glyphs: the metrics would also find a glyph in a fallback font.
    const QRawFont raw{QRawFont::fromFont(font)};
    const QSize reference{metrics.size(Qt::TextSingleLine, QStringLiteral("000"))};
    for (const QChar& c : DIGIT_CHARS) {
        if (!raw.supportsCharacter(c)) return false;
        if (metrics.size(Qt::TextSingleLine, QString(3, c)) != reference) return false;
    }
    return true;
}

VessaroUnits::VessaroUnits(QObject* parent)
    : QAbstractListModel(parent), m_unit_list(selectableUnits())
{
}

// QVariant streams a custom type under its registered name, so values already saved depend on this
// string staying the same.
void VessaroUnits::registerStreamOperators()
{
    qRegisterMetaTypeStreamOperators<VessaroUnit>("VessaroUnits::Unit");
}

// bTQV and sTQV are not offered for selection, yet formatting, parsing and storage still handle
// them.
QList<VessaroUnit> VessaroUnits::selectableUnits()
{
    static const QList<Unit> units{Unit::VSR, Unit::mVSR, Unit::uVSR, Unit::QNT, Unit::TQV};
    return units;
}

QString VessaroUnits::longLabel(Unit unit) { return QString::fromUtf8(Info(unit).long_label); }
QString VessaroUnits::shortLabel(Unit unit) { return QString::fromUtf8(Info(unit).short_label); }
QString VessaroUnits::description(Unit unit) { return QString::fromUtf8(Info(unit).description); }
qint64 VessaroUnits::factor(Unit unit) { return Info(unit).factor; }
int VessaroUnits::decimals(Unit unit) { return Info(unit).decimals; }
// Decimal units give 0, which is what radix, maxDigits and defaultStep test for.
int VessaroUnits::numberSystem(Unit unit) { return Info(unit).tonal ? 6 : 0; }
int VessaroUnits::radix(Unit unit) { return numberSystem(unit) == 0 ? 10 : 16; }
int VessaroUnits::maxDigits(Unit unit) { return numberSystem(unit) == 0 ? 16 : 13; }
// Counted in the smallest unit: 100000 is 0.001 VSR, and 65536 is exactly 1 TQV.
CAmount VessaroUnits::defaultStep(Unit unit) { return numberSystem(unit) == 0 ? 100000 : 65536; }
CAmount VessaroUnits::maxMoney() { return MAX_MONEY; }

// An empty list sums to 0; the first amount that AddMoney refuses ends the sum without a value.
std::optional<CAmount> VessaroUnits::sumInMoneyRange(const QList<CAmount>& amounts)
{
    CAmount total{0};
    for (const CAmount amount : amounts) {
        if (!AddMoney(total, amount)) return std::nullopt;
    }
    return total;
}

// Splits the magnitude into whole and fraction by the unit's factor. As mVSR, 1234567890 gives
// 12345 and 67890, so "12345.67890" before grouping; as TQV, 98304 (hexadecimal 18000) gives
// "1.8".
QString VessaroUnits::formatAmount(Unit unit, CAmount amount, bool plus_sign, DigitGrouping grouping, bool justify)
{
    const quint64 f{static_cast<quint64>(factor(unit))};
    const int d{decimals(unit)};
    const int base{radix(unit)};
    // Through the unsigned type, so that the most negative amount has a magnitude too.
    const quint64 magnitude{amount < 0 ? quint64{0} - static_cast<quint64>(amount) : static_cast<quint64>(amount)};
    QString whole{QString::number(magnitude / f, base)};
    // maxDigits counts the fraction digits too, so the whole part is padded to 16 - 8 = 8 places
    // for VSR and 13 - 4 = 9 for TQV. Longer numbers are not cut.
    if (justify) whole = whole.rightJustified(maxDigits(unit) - d, QLatin1Char(' '));
    // Leading zeros must be restored, as 5 % 100000 prints as "5" but means ".00005". Without the
    // test for d, a unit with no decimals would end in ".0".
    QString fraction{d == 0 ? QString{} : QString::number(magnitude % f, base).rightJustified(d, QLatin1Char('0'))};

    if (isTonal(unit)) {
        static const QRegularExpression trailing_zeros{QStringLiteral("0+$")};
        fraction.remove(trailing_zeros);
        TonalDigits::toGlyphs(whole);
        TonalDigits::toGlyphs(fraction);
    } else {
        const int length{static_cast<int>(whole.size())};
        // The length includes any padding, so justified values get separators at the same places
        // whatever their size. Inserting from the right keeps the remaining positions valid.
        if ((grouping == GROUP_OVER_THREE && length > 3) || (grouping == GROUP_OVER_FOUR && length > 4)) {
            for (int pos = length - 3; pos > 0; pos -= 3) whole.insert(pos, THIN_SP);
        }
    }

    if (amount < 0) {
        whole.insert(0, QLatin1Char('-'));
    } else if (amount > 0 && plus_sign) {
        whole.insert(0, QLatin1Char('+'));
    }
    return fraction.isEmpty() ? whole : whole + QLatin1Char('.') + fraction;
}

QString VessaroUnits::formatAmountWithUnit(Unit unit, CAmount amount, bool plus_sign, DigitGrouping grouping)
{
    return formatAmount(unit, amount, plus_sign, grouping) + QLatin1Char(' ') + shortLabel(unit);
}

QString VessaroUnits::formatAmountHtmlWithUnit(const QFont& font, Unit unit, CAmount amount, bool plus_sign,
                                               DigitGrouping grouping)
{
    QString text{formatAmountWithUnit(unit, amount, plus_sign, grouping)};
    text.replace(THIN_SP, THIN_SP_HTML);
    return QStringLiteral("<span style='white-space:nowrap;%2'>%1</span>").arg(text).arg(GUIUtil::FontToCss(font));
}

// When masked, zero is formatted in place of the amount, so the text reveals neither its digits
// nor its length. VSR shows "#.########" after the padding, while tonal units show a single "#"
// because their zero fraction is dropped.
QString VessaroUnits::formatAmountWithPrivacy(Unit unit, CAmount amount, DigitGrouping grouping, bool privacy)
{
    Assert(amount >= 0, "amount >= 0");
    QString value;
    if (privacy) {
        value = formatAmount(unit, 0, false, grouping, true).replace(QLatin1Char('0'), QLatin1Char('#'));
    } else {
        value = formatAmount(unit, amount, false, grouping, true);
    }
    value += QLatin1Char(' ') + shortLabel(unit);
    value.replace(THIN_SP, THIN_SP_HTML);
    return QStringLiteral("<span style='white-space: nowrap;'>%1</span>").arg(value);
}

// Works on digits alone, with no floating point: "1.5" in mVSR becomes "1" followed by "50000",
// that is 150000. The early returns leave out untouched, whereas a failed conversion sets it to 0,
// so callers must go by the result.
bool VessaroUnits::parseAmount(Unit unit, const QString& text, CAmount* out)
{
    if (text.isEmpty()) return false;
    QString cleaned{text};
    cleaned.remove(QLatin1Char(' '));
    cleaned.remove(THIN_SP);
    const QStringList parts{cleaned.split(QLatin1Char('.'))};
    if (parts.size() > 2) return false;
    const int d{decimals(unit)};
    const QString whole{parts[0]};
    const QString fraction{parts.size() > 1 ? parts[1] : QString{}};
    // Excess decimals are rejected, not rounded, even when they are zeros.
    if (fraction.size() > d) return false;
    QString digits{whole + fraction.leftJustified(d, QLatin1Char('0'))};
    if (isTonal(unit)) {
        // Fifteen hexadecimal digits stay below 2^60, and the 18 decimal places allowed below stay
        // under 10^18, so the conversion cannot overflow 64 bits. A sign counts towards the limit.
        if (digits.size() > 15) return false;
        TonalDigits::fromGlyphs(digits);
    } else if (digits.size() > 18) {
        return false;
    }
    bool ok{false};
    const qlonglong value{digits.toLongLong(&ok, radix(unit))};
    if (out) *out = ok ? value : 0;
    return ok;
}

QString VessaroUnits::amountColumnTitle(Unit unit)
{
    return QObject::tr("Amount") + QStringLiteral(" (") + shortLabel(unit) + QLatin1Char(')');
}

// These values are a storage format and must not change: decimal units are numbers, tonal units
// are text.
std::variant<qint8, QString> VessaroUnits::storageId(Unit unit)
{
    switch (unit) {
    case Unit::VSR: return qint8{0};
    case Unit::mVSR: return qint8{1};
    case Unit::uVSR: return qint8{2};
    case Unit::QNT: return qint8{3};
    case Unit::bTQV: return QStringLiteral("bTQV");
    case Unit::sTQV: return QStringLiteral("sTQV");
    case Unit::TQV: return QStringLiteral("TQV");
    }
    ASSERT_UNREACHABLE("unit in range");
}

// The numeric texts are not enum values: "4" means sTQV here, while value 4 is bTQV in the unit
// table.
VessaroUnit VessaroUnits::fromStorageText(const QString& text, Unit fallback)
{
    static const std::pair<const char*, Unit> texts[] = {
        {"0", Unit::VSR}, {"1", Unit::mVSR}, {"2", Unit::uVSR}, {"3", Unit::QNT},
        // Settings written with an earlier numbering of the tonal units read back this way.
        {"4", Unit::sTQV}, {"5", Unit::TQV},
        {"bTQV", Unit::bTQV}, {"sTQV", Unit::sTQV}, {"TQV", Unit::TQV},
    };
    for (const auto& [name, unit] : texts) {
        if (text == QLatin1String(name)) return unit;
    }
    return fallback;
}

int VessaroUnits::rowCount(const QModelIndex&) const
{
    return m_unit_list.size();
}

QVariant VessaroUnits::data(const QModelIndex& index, int role) const
{
    const int row{index.row()};
    // An invalid index has row -1 and yields an empty QVariant.
    if (row < 0 || row >= m_unit_list.size()) return {};
    const Unit unit{m_unit_list.at(row)};
    switch (role) {
    case Qt::EditRole:
    case Qt::DisplayRole: return longLabel(unit);
    case Qt::ToolTipRole: return description(unit);
    // Views need this role because a row is not a unit value: row 4 holds TQV, whose value is 6.
    case UnitRole: return QVariant::fromValue(unit);
    }
    return {};
}

// A tonal unit is written as a zero byte followed by its text, so a reader that takes only the
// byte sees VSR.
QDataStream& operator<<(QDataStream& out, const VessaroUnit& unit)
{
    const auto id{VessaroUnits::storageId(unit)};
    if (const qint8* number = std::get_if<qint8>(&id)) return out << *number;
    return out << qint8{0} << std::get<QString>(id);
}

// The unit must be the last item in its stream. A decimal unit has no text after its byte, so
// whatever followed it would be read as a unit's text.
QDataStream& operator>>(QDataStream& in, VessaroUnit& unit)
{
    qint8 number{0};
    in >> number;
    switch (number) {
    case 1: unit = VessaroUnit::mVSR; break;
    case 2: unit = VessaroUnit::uVSR; break;
    case 3: unit = VessaroUnit::QNT; break;
    default: unit = VessaroUnit::VSR; break;
    }
    if (!in.atEnd()) {
        QString text;
        in >> text;
        // Unknown text keeps the unit already chosen from the byte.
        unit = VessaroUnits::fromStorageText(text, unit);
    }
    return in;
}
