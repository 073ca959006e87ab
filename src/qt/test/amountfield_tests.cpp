// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/util.h>
#include <qt/guiutil.h>
#include <qt/qvaluecombobox.h>
#include <qt/vessaroamountfield.h>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest/QTest>

namespace {
// Drives an amount field through its own child widgets with key presses, focus events and direct
// calls, then checks the text shown, the value in base units and the change signals. Field builds
// the widget and looks up the spin box, its line edit and the unit list inside it. The lookups run
// in declaration order, so the widget must stay first and the spin box must come before the edit.
// A typed amount passes through refusal of bad keys while typing, then through clamping and
// padding when editing ends. Tests share no fixture; a fresh Field starts empty.
struct Field {
    VessaroAmountField field;
    AmountSpinBox* spin{field.findChild<AmountSpinBox*>()};
    QLineEdit* edit{spin->findChild<QLineEdit*>()};
    QValueComboBox* units{field.findChild<QValueComboBox*>()};

    void selectUnit(VessaroUnit unit) { field.selectUnit(unit); }
    // keyClicks sends one key press per character, so the field judges each intermediate text, not
    // just the finished string.
    void type(const QString& keys) { QTest::keyClicks(spin, keys); }
    /** Editing ends when the spin box loses the focus. */
    void finish()
    {
        // Sending the event directly ends editing without a shown window or a second widget to
        // take the focus.
        QFocusEvent out{QEvent::FocusOut, Qt::TabFocusReason};
        QCoreApplication::sendEvent(spin, &out);
    }
    QString text() const { return edit->text(); }
};

TEST(AmountFieldTest, StartsEmpty)
{
    Field f;
    EXPECT_EQ(f.text(), QString{});
    EXPECT_EQ(f.edit->placeholderText(), QStringLiteral("0.00000000"));
    EXPECT_EQ(f.units->value().value<VessaroUnit>(), VessaroUnit::VSR);
    EXPECT_EQ(f.units->toolTip(), QStringLiteral("Vessaros (decimal)"));
    // Starts as the opposite of the expected result, so the check passes only if value() writes
    // the flag. An empty field also returns 0, which makes the flag the way to tell it from a real
    // zero.
    bool valid{true};
    EXPECT_EQ(f.field.value(&valid), 0);
    EXPECT_FALSE(valid);
    EXPECT_EQ(f.spin->maximumWidth(), 240);
    EXPECT_EQ(f.field.focusProxy(), f.spin);
}

TEST(AmountFieldTest, Typing)
{
    Field f;
    QSignalSpy changed{&f.field, &VessaroAmountField::valueChanged};
    f.type(QStringLiteral("1,5"));
    EXPECT_EQ(f.text(), QStringLiteral("1.5"));
    bool valid{false};
    // The comma was taken as a decimal point, and 1.5 at 100000000 base units per whole is
    // 150000000. Three keys gave three change signals.
    EXPECT_EQ(f.field.value(&valid), 150000000);
    EXPECT_TRUE(valid);
    EXPECT_EQ(changed.count(), 3);
    f.finish();
    EXPECT_EQ(f.text(), QStringLiteral("1.50000000"));

    // A lone '-' reads as zero and is accepted while typing; a negative amount is refused.
    Field g;
    g.type(QStringLiteral("-1"));
    EXPECT_EQ(g.text(), QStringLiteral("-"));
    // Letters, a second point and a ninth fraction digit are refused.
    Field h;
    // The 'a' and the second point drop out, leaving "2.1"; then 1 to 7 fill the fraction to eight
    // digits, and 8 and 9 are refused.
    h.type(QStringLiteral("2a.1.123456789"));
    EXPECT_EQ(h.text(), QStringLiteral("2.11234567"));
}

TEST(AmountFieldTest, UnitSwitchRewritesTheText)
{
    Field f;
    f.type(QStringLiteral("1.5"));
    // Made after the typing, so it counts the unit switch alone: one signal, though the amount
    // stays 150000000.
    QSignalSpy changed{&f.field, &VessaroAmountField::valueChanged};
    f.selectUnit(VessaroUnit::mVSR);
    EXPECT_EQ(f.text(), QString::fromUtf8("1\u2009500.00000"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f.units->toolTip(), QString::fromUtf8("Milli-Vessaros (1 / 1\u2009000)"));
    EXPECT_EQ(f.edit->placeholderText(), QStringLiteral("0.00000"));
    f.selectUnit(VessaroUnit::TQV);
    // This unit is written in base 16 with 65536 base units to the whole: 150000000 / 65536 is hex
    // 8F0.D18, with private-use glyphs for the digits F and D.
    EXPECT_EQ(f.text(), QString::fromUtf16(u"8\uE8EF0.\uE8ED18"));
    EXPECT_EQ(f.field.value(), 150000000);
    // Text that is not an amount is cleared.
    f.edit->setText(QStringLiteral("zz"));
    f.selectUnit(VessaroUnit::VSR);
    EXPECT_EQ(f.text(), QString{});
}

TEST(AmountFieldTest, Stepping)
{
    Field f;
    EXPECT_EQ(f.spin->stepEnabled(), QAbstractSpinBox::StepUpEnabled);
    f.spin->stepBy(1);
    EXPECT_EQ(f.text(), QStringLiteral("0.00100000"));
    // Five steps down from 0.001 would end below zero, so the result stops at 0.
    f.spin->stepBy(-5);
    EXPECT_EQ(f.text(), QStringLiteral("0.00000000"));
    Field t;
    t.selectUnit(VessaroUnit::TQV);
    // With no step set, the size depends on the unit: 100000 base units above, 65536 here, which
    // shows as 1. After setStep(3), two steps add 6.
    t.spin->stepBy(1);
    EXPECT_EQ(t.text(), QStringLiteral("1"));
    t.field.setStep(3);
    t.spin->stepBy(2);
    EXPECT_EQ(t.field.value(), 65536 + 6);
    t.field.setMaximum(65540);
    // The value, 65542, is already over the new maximum; stepping up brings it down to 65540 and
    // leaves only the way down enabled.
    t.spin->stepBy(1000);
    EXPECT_EQ(t.field.value(), 65540);
    EXPECT_EQ(t.spin->stepEnabled(), QAbstractSpinBox::StepDownEnabled);
    t.field.setAmountReadOnly(true);
    EXPECT_EQ(t.spin->stepEnabled(), QAbstractSpinBox::StepNone);
}

TEST(AmountFieldTest, FixupClampsAndFills)
{
    Field f;
    f.field.setMaximum(100000000);
    // A value over the maximum can be typed; it is cut to the maximum when editing ends.
    f.type(QStringLiteral("5"));
    f.finish();
    EXPECT_EQ(f.text(), QStringLiteral("1.00000000"));

    Field g;
    g.field.setEmptyAllowed(false);
    g.field.setMinimum(12345);
    // Ending the edit of an empty field that may not be empty fills in the minimum, 12345 base
    // units.
    g.finish();
    EXPECT_EQ(g.text(), QStringLiteral("0.00012345"));

    // setValue applies no bounds; the value stays valid up to the money range.
    f.field.setValue(500000000);
    EXPECT_EQ(f.text(), QStringLiteral("5.00000000"));
    bool valid{false};
    EXPECT_EQ(f.field.value(&valid), 500000000);
    EXPECT_TRUE(valid);
    f.field.setValue(VessaroUnits::maxMoney() + 1);
    // The flag still holds true from the call before, so false must come from this one.
    f.field.value(&valid);
    EXPECT_FALSE(valid);
}

TEST(AmountFieldTest, TonalNineReadsAsTen)
{
    Field f;
    f.selectUnit(VessaroUnit::TQV);
    f.type(QStringLiteral("19"));
    // The typed 9 counts as ten, so "19" is 1 * 16 + 10 = 26 wholes, not 25. Ending the edit swaps
    // in the glyph for ten and must keep the value.
    EXPECT_EQ(f.field.value(), 26 * 65536);
    f.finish();
    EXPECT_EQ(f.text(), QString::fromUtf16(u"1\uE8EA"));
    EXPECT_EQ(f.field.value(), 26 * 65536);
}

TEST(AmountFieldTest, ValidityMarking)
{
    Field f;
    f.field.show();
    f.type(QStringLiteral("1"));
    f.field.setValue(VessaroUnits::maxMoney() + 1);
    EXPECT_FALSE(f.field.checkAmount());
    // The style is set on the next turn of the event loop.
    EXPECT_EQ(f.spin->styleSheet(), QString{});
    QCoreApplication::processEvents();
    EXPECT_EQ(f.spin->styleSheet(), QStringLiteral("border: 3px solid #FF8080"));
    SaveArtifact(f.field.grab().toImage(), "amount_field_invalid.png");
    f.spin->setFocus();
    // setFocus() delivers a focus event only in an active window, so one is sent by hand to clear
    // the mark.
    QFocusEvent focus{QEvent::FocusIn};
    QCoreApplication::sendEvent(f.spin, &focus);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.spin->styleSheet(), QString{});
    EnsureGuiResources();
    f.field.setAmountFont(GUIUtil::MonospaceFont(true));
    f.field.setValue(123456789);
    f.selectUnit(VessaroUnit::TQV);
    SaveArtifact(f.field.grab().toImage(), "amount_field_tqv.png");

    f.field.clear();
    EXPECT_EQ(f.text(), QString{});
    EXPECT_EQ(f.units->currentIndex(), 0);
    QWidget before;
    // The unit list is returned as the end of the chain, for the caller to link its next widget
    // after.
    EXPECT_EQ(f.field.chainTabOrder(&before), f.units);
    f.field.setFieldEnabled(false);
    EXPECT_FALSE(f.spin->isEnabled());
    EXPECT_FALSE(f.units->isEnabled());
}
} // namespace
