// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_VESSAROUNITS_H
#define VESSARO_QT_VESSAROUNITS_H

#include <consensus/amount.h>

#include <QAbstractListModel>
#include <QDataStream>
#include <QFont>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

/**
 * The digits of the tonal (base 16) units. Nine to fifteen are written with private-use glyphs
 * that the embedded monospace font draws; zero to eight stay ASCII. On the way in an ASCII '9'
 * reads as ten, since nine has its own glyph.
 */
class TonalDigits
{
public:
    /** The sixteen characters written for the tonal digits, fifteen first. */
    static const QList<QChar> DIGIT_CHARS;

    /** Base-16 digit text to glyph text, in place, length kept. */
    static void toGlyphs(QString& text);
    /** Glyph text (and typed ASCII) to base-16 digit text, in place, length kept. */
    static void fromGlyphs(QString& text);
    /** Whether the font shows every tonal digit at the size of its '0'. */
    static bool fontHasGlyphs(const QFont& font);
};

/**
 * The display units of amounts: static helpers for labels, factors, formatting, parsing and
 * storage, and at the same time the list model of the units a user can choose.
 */
class VessaroUnits : public QAbstractListModel
{
    Q_OBJECT

public:
    enum class Unit {
        VSR,
        mVSR,
        uVSR,
        QNT,
        bTQV,
        sTQV,
        TQV,
    };
    Q_ENUM(Unit)

    enum class DigitGrouping {
        GROUP_NONE,
        GROUP_OVER_FOUR,
        GROUP_OVER_THREE,
    };
    static constexpr DigitGrouping GROUP_NONE = DigitGrouping::GROUP_NONE;
    static constexpr DigitGrouping GROUP_OVER_FOUR = DigitGrouping::GROUP_OVER_FOUR;
    static constexpr DigitGrouping GROUP_OVER_THREE = DigitGrouping::GROUP_OVER_THREE;

    /** The model role that carries the unit itself. */
    static constexpr int UnitRole = Qt::UserRole;

    explicit VessaroUnits(QObject* parent);

    /** Registers the unit's stream operators, so that it can be kept in the settings store inside
     *  a QVariant. The application calls it once at start-up. */
    static void registerStreamOperators();

    static QList<Unit> selectableUnits();

    static QString longLabel(Unit unit);
    static QString shortLabel(Unit unit);
    static QString description(Unit unit);
    static qint64 factor(Unit unit);
    static int decimals(Unit unit);
    static int radix(Unit unit);
    static int numberSystem(Unit unit);
    static bool isTonal(Unit unit) { return numberSystem(unit) != 0; }
    static int maxDigits(Unit unit);
    static CAmount defaultStep(Unit unit);
    static CAmount maxMoney();
    /** The sum of `amounts` when each of them and every partial sum lies in the money range;
     *  nothing otherwise. Sums of what the user typed go through it, so that no total can leave
     *  the range unnoticed or overflow. */
    static std::optional<CAmount> sumInMoneyRange(const QList<CAmount>& amounts);

    static QString formatAmount(Unit unit, CAmount amount, bool plus_sign = false,
                                DigitGrouping grouping = GROUP_OVER_FOUR, bool justify = false);
    static QString formatAmountWithUnit(Unit unit, CAmount amount, bool plus_sign = false,
                                        DigitGrouping grouping = GROUP_OVER_FOUR);
    static QString formatAmountHtmlWithUnit(const QFont& font, Unit unit, CAmount amount, bool plus_sign = false,
                                            DigitGrouping grouping = GROUP_OVER_FOUR);
    static QString formatAmountWithPrivacy(Unit unit, CAmount amount, DigitGrouping grouping, bool privacy);
    /** Reads an amount written in the unit; false (output untouched when the text is empty) when
     *  the text is not one. Negative amounts parse. */
    static bool parseAmount(Unit unit, const QString& text, CAmount* out);
    static QString amountColumnTitle(Unit unit);

    /** How a unit is kept in the settings: 0..3 for the decimal units, a text for the tonal ones. */
    static std::variant<qint8, QString> storageId(Unit unit);
    static Unit fromStorageText(const QString& text, Unit fallback);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<Unit> m_unit_list;
};

using VessaroUnit = VessaroUnits::Unit;

QDataStream& operator<<(QDataStream& out, const VessaroUnit& unit);
QDataStream& operator>>(QDataStream& in, VessaroUnit& unit);

#endif // VESSARO_QT_VESSAROUNITS_H
