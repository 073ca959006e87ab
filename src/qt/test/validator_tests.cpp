// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <chainparams.h>
#include <key_io.h>
#include <qt/guiutil.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/qvaluecombobox.h>
#include <qt/test/util.h>
#include <qt/vessaroaddressvalidator.h>
#include <test/lib/scoped_chain.h>
#include <uint256.h>

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QRegularExpressionValidator>
#include <QSignalSpy>
#include <QTextCharFormat>
#include <QtTest/QTest>

#include <vector>

namespace {
/** An address of the selected chain, which the callers make the regression-test network. */
std::string RegtestAddress()
{
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return DestinationToAddress(WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{bytes}}});
}

/** Records the input-method events (the character marks) an edit sends itself. */
class MarkRecorder : public QObject
{
public:
    struct Mark {
        int start;
        int length;
        QColor underline;
        QColor foreground;
        int weight;
        QTextCharFormat::UnderlineStyle style;
    };
    std::vector<std::vector<Mark>> events;

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::InputMethod) {
            std::vector<Mark> marks;
            for (const auto& a : static_cast<QInputMethodEvent*>(event)->attributes()) {
                const QTextCharFormat f{a.value.value<QTextFormat>().toCharFormat()};
                marks.push_back({a.start, a.length, f.underlineColor(), f.foreground().color(), f.fontWeight(), f.underlineStyle()});
            }
            events.push_back(marks);
        }
        return false;
    }
};

TEST(AddressValidatorTest, EntryCleansAndMarks)
{
    VessaroAddressEntryValidator entry{nullptr};
    const ScopedChain regtest{ChainKind::REGTEST};
    const std::string address{RegtestAddress()};
    QString pasted{QString::fromUtf8(" ") + QString::fromStdString(address).insert(5, QChar(0x200B)).insert(9, QChar(0xFEFF)) +
                   QStringLiteral("\n\t") + QChar(0x2029) + QChar(0x00A0)};
    std::vector<int> positions;
    EXPECT_EQ(entry.validateWithPositions(pasted, positions), QValidator::Acceptable);
    EXPECT_EQ(pasted, QString::fromStdString(address));
    EXPECT_TRUE(positions.empty());

    QString bad{QStringLiteral("aO  cd-fi0l")};
    positions.clear();
    EXPECT_EQ(entry.validateWithPositions(bad, positions), QValidator::Invalid);
    EXPECT_EQ(bad, QStringLiteral("aOcd-fi0l"));
    EXPECT_EQ(positions, (std::vector<int>{1, 4}));
    QString bad2{QStringLiteral("1O345-Ixyz")};
    int pos{9};
    EXPECT_EQ(entry.validate(bad2, pos), QValidator::Invalid);
    EXPECT_EQ(pos, 1);

    QString empty;
    EXPECT_EQ(entry.validate(empty, pos), QValidator::Intermediate);
    QString blanks{QStringLiteral(" \u200b\n")};
    positions.clear();
    EXPECT_EQ(entry.validateWithPositions(blanks, positions), QValidator::Acceptable);
    EXPECT_TRUE(blanks.isEmpty());
}

TEST(AddressValidatorTest, CheckDecodesForTheActiveChain)
{
    const ScopedChain regtest{ChainKind::REGTEST};
    const QString address{QString::fromStdString(RegtestAddress())};
    VessaroAddressCheckValidator check{nullptr};
    QString text{address};
    int pos{0};
    EXPECT_EQ(check.validate(text, pos), QValidator::Acceptable);
    QString empty;
    EXPECT_EQ(check.validate(empty, pos), QValidator::Invalid);
    // One changed character: the decoder locates it.
    QString typo{address};
    typo[10] = typo[10] == QLatin1Char('q') ? QLatin1Char('p') : QLatin1Char('q');
    std::vector<int> positions;
    EXPECT_EQ(check.validateWithPositions(typo, positions), QValidator::Invalid);
    EXPECT_EQ(positions, std::vector<int>{10});
    // A clean text of another chain passes the entry test and fails the check.
    SelectChainParams(ChainKind::MAIN);
    QString other{address};
    EXPECT_EQ(VessaroAddressEntryValidator{nullptr}.validate(other, pos), QValidator::Acceptable);
    EXPECT_EQ(check.validate(other, pos), QValidator::Invalid);
}

TEST(AddressValidatorTest, ExampleAddressesAreNeverValid)
{
    // Checksums computed in test/models/gui_units.py: none of these verifies.
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    const std::pair<ChainKind, const char*> examples[] = {
        {ChainKind::MAIN, "kv1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tq2jku9f"},
        {ChainKind::TESTNET, "zk1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tqa6qnlg"},
        {ChainKind::SIGNET, "zk1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tqa6qnlg"},
        {ChainKind::TESTNET4, "zk1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tqa6qnlg"},
        {ChainKind::REGTEST, "kvrt1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tqsr2427"},
    };
    for (const auto& [chain, example] : examples) {
        SelectChainParams(chain);
        EXPECT_FALSE(IsValidAddressString(example)) << example;
        EXPECT_EQ(GUIUtil::ExampleAddress(), QLatin1String(example));
    }
    SelectChainParams(ChainKind::REGTEST);
    QWidget parent;
    QValidatedLineEdit edit{&parent};
    GUIUtil::SetupAddressEntryWidget(&edit, &parent);
    EXPECT_EQ(edit.placeholderText(), QStringLiteral("Enter a Vessaro address (e.g. kvrt1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tqsr2427)"));
    EXPECT_EQ(parent.focusProxy(), &edit);
    EXPECT_NE(qobject_cast<const VessaroAddressEntryValidator*>(edit.validator()), nullptr);
}

TEST(ValidatedLineEditTest, StatesAndMarks)
{
    const ScopedChain regtest{ChainKind::REGTEST};
    const QString address{QString::fromStdString(RegtestAddress())};
    QWidget parent;
    QValidatedLineEdit edit{&parent};
    MarkRecorder recorder;
    edit.installEventFilter(&recorder);
    GUIUtil::SetupAddressEntryWidget(&edit, &parent);
    QSignalSpy changes{&edit, &QValidatedLineEdit::validationDidChange};

    // Valid, nothing to redraw: no event at all.
    recorder.events.clear();
    edit.setValid(true);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(edit.styleSheet(), QString{});

    // A typo in a pasted address: red border and marks at the located positions.
    QString typo{address};
    typo[12] = typo[12] == QLatin1Char('q') ? QLatin1Char('p') : QLatin1Char('q');
    edit.setText(typo);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(edit.isValid());
    EXPECT_EQ(edit.styleSheet(), QStringLiteral("QValidatedLineEdit { border: 3px solid #ff0000; }"));
    ASSERT_FALSE(recorder.events.empty());
    const auto& marks{recorder.events.back()};
    ASSERT_EQ(marks.size(), 1U);
    EXPECT_EQ(marks[0].start, 12 - edit.cursorPosition());
    EXPECT_EQ(marks[0].length, 1);
    EXPECT_EQ(marks[0].underline, QColor(0xFF, 0, 0));
    EXPECT_EQ(marks[0].foreground, QColor(0xFF, 0, 0));
    EXPECT_EQ(marks[0].weight, QFont::Bold);
    EXPECT_EQ(marks[0].style, QTextCharFormat::SpellCheckUnderline);
    edit.resize(520, edit.sizeHint().height());
    SaveArtifact(edit.grab().toImage(), "address_edit_invalid.png");

    // Typing marks the edit valid at once and drops the marks.
    edit.setFocus();
    edit.setCursorPosition(12);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.styleSheet(), QString{});
    EXPECT_TRUE(recorder.events.back().empty());

    // The correct address; then the advisory validator objects: yellow border.
    edit.setText(address);
    EXPECT_TRUE(edit.isValid());
    EXPECT_FALSE(edit.hasWarning());
    edit.setWarningValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^nothing$"))));
    EXPECT_TRUE(edit.hasWarning());
    EXPECT_EQ(edit.styleSheet(), QStringLiteral("QValidatedLineEdit { border: 3px solid #FFFF80}"));
    // Empty is always valid, never warned about.
    edit.setText(QString{});
    EXPECT_FALSE(edit.hasWarning());
    EXPECT_EQ(edit.styleSheet(), QString{});

    // From warning to invalid: the warning flag stays until the next valid marking.
    edit.setText(address);
    EXPECT_TRUE(edit.hasWarning());
    edit.setValid(false);
    EXPECT_TRUE(edit.hasWarning());
    // isValid asks the check validator first: the address is valid whatever the last marking.
    EXPECT_TRUE(edit.isValid());

    // Disabling marks the edit valid; enabling checks again.
    edit.setText(typo);
    edit.setEnabled(false);
    EXPECT_EQ(edit.styleSheet(), QString{});
    edit.setCheckValidator(nullptr);
    edit.setValid(true);
    edit.setEnabled(false);
    EXPECT_TRUE(edit.isValid());
    // Enabled again: the input validator accepts the clean text, the advisory one still objects.
    edit.setEnabled(true);
    EXPECT_TRUE(edit.hasWarning());
    EXPECT_EQ(edit.styleSheet(), QStringLiteral("QValidatedLineEdit { border: 3px solid #FFFF80}"));
}

TEST(ValidatedLineEditTest, MarkColours)
{
    struct Case {
        QColor text, base;
        QColor border, mark;
    };
    const Case cases[] = {
        // Text not reddish: the mark is the error colour, light or dark by the base.
        {Qt::black, Qt::white, QColor(0xFF, 0, 0), QColor(0xFF, 0, 0)},
        {Qt::white, Qt::black, QColor(0xFF, 0x80, 0x80), QColor(0xFF, 0x80, 0x80)},
        // Reddish text on a yellowish base: blue on light, cyan on dark.
        {QColor(200, 0, 0), QColor(255, 255, 200), QColor(0xFF, 0, 0), QColor(0, 0, 255)},
        {QColor(255, 90, 90), QColor(60, 50, 10), QColor(0xFF, 0x80, 0x80), QColor(0, 255, 255)},
        // Reddish text on other bases: dark yellow on light, yellow on dark.
        {QColor(200, 0, 0), QColor(220, 220, 255), QColor(0xFF, 0, 0), QColor(128, 128, 0)},
        {QColor(255, 90, 90), QColor(10, 10, 60), QColor(0xFF, 0x80, 0x80), QColor(255, 255, 0)},
    };
    for (const Case& c : cases) {
        QValidatedLineEdit edit{nullptr};
        QPalette palette{edit.palette()};
        palette.setColor(edit.backgroundRole(), c.base);
        palette.setColor(edit.foregroundRole(), c.text);
        edit.setPalette(palette);
        MarkRecorder recorder;
        edit.installEventFilter(&recorder);
        edit.setValid(false, false, {0, 2});
        EXPECT_EQ(edit.styleSheet(), QStringLiteral("QValidatedLineEdit { border: 3px solid %1; }").arg(c.border.name()));
        ASSERT_EQ(recorder.events.size(), 1U);
        ASSERT_EQ(recorder.events[0].size(), 2U);
        EXPECT_EQ(recorder.events[0][1].start, 2);
        EXPECT_EQ(recorder.events[0][0].underline, c.mark) << c.mark.name().toStdString();
        // Invalid again: the border and the marks are applied again.
        edit.setValid(false);
        EXPECT_EQ(recorder.events.size(), 2U);
        EXPECT_TRUE(recorder.events[1].empty());
    }
}

TEST(ValidatedLineEditTest, OtherCheckValidatorMarksItsPosition)
{
    QValidatedLineEdit edit{nullptr};
    MarkRecorder recorder;
    edit.installEventFilter(&recorder);
    // Refuses anything and leaves the position where it was given (0).
    struct Refuser : QValidator {
        State validate(QString&, int&) const override { return Invalid; }
    } refuser;
    edit.setCheckValidator(&refuser);
    edit.setText(QStringLiteral("12a"));
    EXPECT_FALSE(edit.isValid());
    ASSERT_EQ(recorder.events.back().size(), 1U);
    EXPECT_EQ(recorder.events.back()[0].start, 0 - edit.cursorPosition());
}

TEST(ValueComboBoxTest, ValueProperty)
{
    QValueComboBox box;
    box.addItem(QStringLiteral("one"), 1);
    box.addItem(QStringLiteral("two"), QStringLiteral("b"));
    box.addItem(QStringLiteral("three"), QStringLiteral("B"));
    QSignalSpy spy{&box, &QValueComboBox::valueChanged};
    box.setValue(QStringLiteral("B"));
    EXPECT_EQ(box.currentIndex(), 2);
    EXPECT_EQ(spy.count(), 1);
    box.setValue(QStringLiteral("B"));
    EXPECT_EQ(spy.count(), 1);
    box.setValue(QStringLiteral("x"));
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_FALSE(box.value().isValid());
    EXPECT_EQ(spy.count(), 2);
    box.setRole(Qt::DisplayRole);
    box.setValue(QStringLiteral("two"));
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_EQ(box.value(), QVariant(QStringLiteral("two")));
    // The user's choice: one signal per change of the current index.
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(box.currentIndex(), 2);
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(box.metaObject()->userProperty().name(), QByteArray("value"));
}
} // namespace
