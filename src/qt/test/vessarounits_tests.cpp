// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/util.h>
#include <qt/guiutil.h>
#include <qt/test/vessarounits_vectors.h>
#include <qt/vessarounits.h>
#include <random.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDataStream>
#include <QFontDatabase>

#include <limits>

namespace {
using Unit = VessaroUnits::Unit;

// Checks VessaroUnits and TonalDigits: amount formatting and parsing, labels, stored and streamed
// forms of a unit, the unit list model, and the swapping of base-16 digits with tonal glyphs.
// Formatting and parsing are first compared one by one with the tables in units_vectors, then run
// against each other on random amounts. The later tests pin exact strings, numbers and bytes, so a
// change to wording, scaling or storage shows up here.
QString U16(const char16_t* text) { return QString::fromUtf16(text); }

// Kept by hand and walked by the round-trip and stream tests; a unit left out of this array is
// skipped by both without any failure.
const Unit ALL_UNITS[] = {Unit::VSR, Unit::mVSR, Unit::uVSR, Unit::QNT, Unit::bTQV, Unit::sTQV, Unit::TQV};

TEST(VessaroUnitsTest, FormatsEveryUnitAsTheModel)
{
    for (const auto& c : units_vectors::FORMAT_CASES) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.unit) << " " << c.amount << " plus=" << c.plus_sign
                                        << " grouping=" << static_cast<int>(c.grouping) << " justify=" << c.justify);
        EXPECT_EQ(VessaroUnits::formatAmount(c.unit, c.amount, c.plus_sign, c.grouping, c.justify), U16(c.text));
    }
}

TEST(VessaroUnitsTest, ParsesAsTheModel)
{
    for (const auto& c : units_vectors::PARSE_CASES) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        // -77 marks an output that was not written. When a vector carries no amount, value_or(-77)
        // below demands that parseAmount left the caller's variable as it was.
        CAmount out{-77};
        EXPECT_EQ(VessaroUnits::parseAmount(c.unit, U16(c.text), &out), c.ok);
        EXPECT_EQ(out, c.amount.value_or(-77));
    }
}

TEST(VessaroUnitsTest, FormatWithUnitAndRichText)
{
    // The largest amount is 2100000000000000 base units, and one VSR is 100000000 of them, which
    // gives 21000000 with eight decimals. The groups are split by U+2009, a thin space, not by an
    // ordinary blank.
    EXPECT_EQ(VessaroUnits::formatAmountWithUnit(Unit::VSR, VessaroUnits::maxMoney(), false, VessaroUnits::GROUP_OVER_THREE),
              QString::fromUtf8("21\u2009000\u2009000.00000000 VSR"));
    QFont font{QStringLiteral("A")};
    font.setPointSize(10);
    const QString span{QStringLiteral("<span style='white-space: nowrap; font-size: 6pt'> </span>")};
    // 12345 has five digits, so it is split into 12 and 345. In the HTML form the separator is a
    // span holding a plain space at a smaller font size, here 6pt for the 10-point font.
    EXPECT_EQ(VessaroUnits::formatAmountHtmlWithUnit(font, Unit::QNT, 12345, false, VessaroUnits::GROUP_OVER_FOUR),
              QStringLiteral("<span style='white-space:nowrap;") + GUIUtil::FontToCss(font) + QStringLiteral("'>12") + span +
                  QStringLiteral("345 qnt</span>"));
    // Justified, with the digits masked when private; the padding's separators become spans too.
    EXPECT_EQ(VessaroUnits::formatAmountWithPrivacy(Unit::VSR, 150000000, VessaroUnits::GROUP_NONE, false),
              QStringLiteral("<span style='white-space: nowrap;'>       1.50000000 VSR</span>"));
    // Masking replaces digits one for one and keeps the padding, the point and the unit, so
    // 1.50000000 turns into #.######## and the width of the text stays the same.
    EXPECT_EQ(VessaroUnits::formatAmountWithPrivacy(Unit::VSR, 150000000, VessaroUnits::GROUP_NONE, true),
              QStringLiteral("<span style='white-space: nowrap;'>       #.######## VSR</span>"));
    // The spans go in from the highest index down: each insertion lengthens only the text to its
    // right, so 10, 7, 4 and 1 still point at the original characters. Working upwards would need
    // shifted positions.
    EXPECT_EQ(VessaroUnits::formatAmountWithPrivacy(Unit::QNT, 5, VessaroUnits::GROUP_OVER_FOUR, true),
              QStringLiteral("<span style='white-space: nowrap;'>") + QStringLiteral("               #").insert(13, span).insert(10, span)
                  .insert(7, span).insert(4, span).insert(1, span) + QStringLiteral(" qnt</span>"));
    // A negative amount breaks the function's precondition and must end the process with this
    // text. Where death tests are not supported, the macro skips the check.
    EXPECT_DEATH_IF_SUPPORTED(VessaroUnits::formatAmountWithPrivacy(Unit::VSR, -1, VessaroUnits::GROUP_NONE, false), "amount >= 0");
}

TEST(VessaroUnitsTest, FormatParseRoundTripInEveryUnit)
{
    // The deterministic generator yields the same 2000 amounts on each run, so a failure can be
    // reproduced.
    FastRandomContext rng{/*deterministic=*/true};
    for (int i = 0; i < 2000; ++i) {
        // RandomBelow excludes its upper bound, so the added 1 lets maxMoney() itself be drawn.
        // The range is 0 to maxMoney() inclusive.
        const CAmount amount{static_cast<CAmount>(rng.RandomBelow(static_cast<uint64_t>(VessaroUnits::maxMoney()) + 1))};
        for (const Unit unit : ALL_UNITS) {
            for (const auto grouping : {VessaroUnits::GROUP_NONE, VessaroUnits::GROUP_OVER_THREE}) {
                for (const bool justify : {false, true}) {
                    // Drawn amounts are not negative, so -1 can't pass for a parsed result.
                    CAmount back{-1};
                    const QString text{VessaroUnits::formatAmount(unit, amount, false, grouping, justify)};
                    // The text may hold group separators and leading padding, so parseAmount has
                    // to accept whatever formatAmount adds. ASSERT stops at the first bad text
                    // instead of repeating a failure over 2000 x 7 x 2 x 2 = 56000 combinations.
                    ASSERT_TRUE(VessaroUnits::parseAmount(unit, text, &back)) << text.toStdString();
                    ASSERT_EQ(back, amount) << text.toStdString();
                }
            }
        }
    }
}

TEST(VessaroUnitsTest, LabelsAndConstants)
{
    EXPECT_EQ(VessaroUnits::longLabel(Unit::uVSR), QString::fromUtf8("\u00B5VSR (bits)"));
    EXPECT_EQ(VessaroUnits::shortLabel(Unit::uVSR), QStringLiteral("bits"));
    EXPECT_EQ(VessaroUnits::shortLabel(Unit::bTQV), QString::fromUtf8("\u1D47TQV"));
    EXPECT_EQ(VessaroUnits::shortLabel(Unit::sTQV), QString::fromUtf8("\u02E2TQV"));
    EXPECT_EQ(VessaroUnits::description(Unit::mVSR), QString::fromUtf8("Milli-Vessaros (1 / 1\u2009000)"));
    EXPECT_EQ(VessaroUnits::description(Unit::bTQV), QStringLiteral("Bong-Vessaros (1,0000 tonal)"));
    EXPECT_EQ(VessaroUnits::amountColumnTitle(Unit::VSR), QStringLiteral("Amount (VSR)"));
    // The int64_t operand matters: shifting a 32-bit int by 32 places is undefined.
    EXPECT_EQ(VessaroUnits::factor(Unit::bTQV), int64_t{1} << 32);
    EXPECT_EQ(VessaroUnits::radix(Unit::TQV), 16);
    EXPECT_EQ(VessaroUnits::numberSystem(Unit::QNT), 0);
    EXPECT_EQ(VessaroUnits::numberSystem(Unit::sTQV), 6);
    // 2100000000000000 lies between 16^12 and 16^13, so the largest amount takes 13 base-16
    // digits.
    EXPECT_EQ(VessaroUnits::maxDigits(Unit::TQV), 13);
    // For mVSR the step is one whole unit, 100000000 / 1000 = 100000. For bTQV it is a small part
    // of one: 2^32 / 65536 = 65536 steps make a unit.
    EXPECT_EQ(VessaroUnits::defaultStep(Unit::mVSR), 100000);
    EXPECT_EQ(VessaroUnits::defaultStep(Unit::bTQV), 65536);
    EXPECT_DEATH_IF_SUPPORTED(VessaroUnits::factor(static_cast<Unit>(7)), "unit in range");
}

TEST(VessaroUnitsTest, StoredIdentity)
{
    // std::get throws when the variant holds the other alternative, so these two lines check the
    // kind of identity as well as its value: a number for QNT, a text for sTQV.
    EXPECT_EQ(std::get<qint8>(VessaroUnits::storageId(Unit::QNT)), 3);
    EXPECT_EQ(std::get<QString>(VessaroUnits::storageId(Unit::sTQV)), QStringLiteral("sTQV"));
    // Tonal units are read both from a number and from their name, while storageId gives the name.
    // Names must match exactly: wrong case, a leading blank, an unknown number and an empty text
    // all end in the fallback passed below, uVSR.
    const std::pair<const char*, Unit> cases[] = {
        {"0", Unit::VSR}, {"1", Unit::mVSR}, {"2", Unit::uVSR}, {"3", Unit::QNT}, {"4", Unit::sTQV},
        {"5", Unit::TQV}, {"bTQV", Unit::bTQV}, {"sTQV", Unit::sTQV}, {"TQV", Unit::TQV},
        {"btqv", Unit::uVSR}, {"6", Unit::uVSR}, {"", Unit::uVSR}, {" TQV", Unit::uVSR},
    };
    for (const auto& [text, unit] : cases) {
        EXPECT_EQ(VessaroUnits::fromStorageText(QString::fromLatin1(text), Unit::uVSR), unit) << text;
    }
}

TEST(VessaroUnitsTest, StreamForm)
{
    // Streaming a QVariant goes through the operators known to Qt's meta-type system, so they are
    // registered before the first one is written.
    VessaroUnits::registerStreamOperators();
    for (const Unit unit : ALL_UNITS) {
        QByteArray bytes;
        {
            QDataStream out{&bytes, QIODevice::WriteOnly};
            out << QVariant::fromValue(unit);
        }
        QDataStream in{bytes};
        QVariant back;
        in >> back;
        EXPECT_EQ(back.value<Unit>(), unit);
    }
    // The payload itself: one byte for a decimal unit; byte 0 and the text for a tonal one.
    QByteArray tonal;
    {
        QDataStream out{&tonal, QIODevice::WriteOnly};
        out << Unit::TQV;
    }
    QByteArray expected;
    {
        QDataStream out{&expected, QIODevice::WriteOnly};
        // Building the expected bytes with QDataStream leaves the encoding of the string to Qt, so
        // only the order, a zero byte and then the name, is fixed here.
        out << qint8{0} << QStringLiteral("TQV");
    }
    EXPECT_EQ(tonal, expected);
    // A reader that knows only the byte sees VSR; an unknown byte is VSR too.
    for (const char byte : {char{0}, char{5}, char{-1}}) {
        // The stream holds a single byte, so after 0 there is no name left to read. Byte 5 gives
        // VSR here, although the stored text "5" means TQV. Starting from TQV proves that the
        // operator wrote the result.
        QDataStream in{QByteArray(1, byte)};
        Unit unit{Unit::TQV};
        in >> unit;
        EXPECT_EQ(unit, Unit::VSR);
    }
    QDataStream in{QByteArray(1, char{2})};
    Unit unit{Unit::VSR};
    in >> unit;
    EXPECT_EQ(unit, Unit::uVSR);
}

TEST(VessaroUnitsTest, ListModel)
{
    VessaroUnits model{nullptr};
    // In Warning mode the tester logs breaches of the model contract as they happen; they don't
    // fail the test by themselves.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
    // Five rows for seven units: the list does not offer all that can be formatted and stored.
    // ASSERT is used because the lines below address rows by number.
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.data(model.index(2, 0)).toString(), QString::fromUtf8("\u00B5VSR (bits)"));
    EXPECT_EQ(model.data(model.index(2, 0), Qt::EditRole).toString(), QString::fromUtf8("\u00B5VSR (bits)"));
    EXPECT_EQ(model.data(model.index(4, 0), Qt::ToolTipRole).toString(), QStringLiteral("Vessaros (tonal)"));
    EXPECT_EQ(model.data(model.index(4, 0), VessaroUnits::UnitRole).value<Unit>(), Unit::TQV);
    EXPECT_EQ(model.data(model.index(0, 0), VessaroUnits::UnitRole).value<Unit>(), Unit::VSR);
    EXPECT_FALSE(model.data(model.index(5, 0)).isValid());
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::DecorationRole).isValid());
    // QDataStream writes the type name of a custom type held in a QVariant, so this string is part
    // of the saved form; renaming the type would make earlier data unreadable.
    EXPECT_EQ(QMetaType::typeName(qMetaTypeId<Unit>()), QByteArray("VessaroUnits::Unit"));
}

TEST(TonalDigitsTest, Conversions)
{
    // Digits 0 to 8 stay as they are, 9 and a to f in either case move to U+E8E9 to U+E8EF, and
    // other characters pass through.
    const std::pair<const char16_t*, const char16_t*> to_glyphs[] = {
        {u"19a", u"1\uE8E9\uE8EA"}, {u"-1.f", u"-1.\uE8EF"}, {u"012345678", u"012345678"},
        {u"ABCDEF", u"\uE8EA\uE8EB\uE8EC\uE8ED\uE8EE\uE8EF"}, {u"+ 9", u"+ \uE8E9"}, {u"g", u"g"},
    };
    for (const auto& [in, out] : to_glyphs) {
        QString text{U16(in)};
        TonalDigits::toGlyphs(text);
        EXPECT_EQ(text, U16(out));
    }
    // The way back is not symmetric. U+E8EA to U+E8EF give lowercase letters and U+E9DA to U+E9DF
    // uppercase ones, while a plain 9 becomes a, because 9 itself has the glyph U+E8E9. The last
    // entry holds the neighbours just outside both ranges, which must not change.
    const std::pair<const char16_t*, const char16_t*> from_glyphs[] = {
        {u"\uE8E0", u"0"}, {u"\uE9DF", u"F"}, {u"9", u"a"}, {u"a", u"a"}, {u"8", u"8"}, {u"\uE8E9", u"9"},
        {u"\uE8EA\uE8EF", u"af"}, {u"\uE9D0\uE9D9\uE9DA", u"09A"}, {u"\uE8DF\uE8F0\uE9CF\uE9E0", u"\uE8DF\uE8F0\uE9CF\uE9E0"},
    };
    for (const auto& [in, out] : from_glyphs) {
        QString text{U16(in)};
        TonalDigits::fromGlyphs(text);
        EXPECT_EQ(text, U16(out));
    }
    // Every lowercase base-16 text comes back.
    QString all{QStringLiteral("0123456789abcdef.-")};
    // The order matters: toGlyphs first turns 9 into U+E8E9, which comes back as 9, whereas a
    // plain 9 given straight to fromGlyphs would become a.
    TonalDigits::toGlyphs(all);
    TonalDigits::fromGlyphs(all);
    EXPECT_EQ(all, QStringLiteral("0123456789abcdef.-"));
    ASSERT_EQ(TonalDigits::DIGIT_CHARS.size(), 16);
    // The digits run from the highest value down to 0. The size is asserted first because front()
    // and back() need a non-empty string.
    EXPECT_EQ(TonalDigits::DIGIT_CHARS.front(), QChar(0xE8EF));
    EXPECT_EQ(TonalDigits::DIGIT_CHARS.back(), QLatin1Char('0'));
}
} // namespace
